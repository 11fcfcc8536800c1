// Start-up helpers: the system locale and the program's name for the user's
// language, the lookup of localised texts (current language file, then the English
// fallback), the two configuration folders named in "Settings.ini", and a few
// built-in texts.
#pragma once
#include <cstdint>
#include <string>

#include "core/ByteString.h"
#include "data/IniFile.h"

namespace qv {

// Set when the module starts, from the thread locale.
struct TSystemLocale {
  int32_t LocaleId = 1033;
  int32_t PrimaryLanguage = 9;
  int32_t SubLanguage = 1;
};
extern TSystemLocale SystemLocale;
// Applies a Windows locale id: a non-zero id replaces the locale; when its low 16
// bits are not zero, the primary language is its low 10 bits and the sub-language
// the next 6.
void SetSystemLocaleId(uint32_t localeId);

// The current language name, read and set by the application.
extern std::u16string CurrentLanguageName;
// The current and the fallback language files; loaded and owned by the
// application, either may be nil.
extern TIniFile* CurrentLanguageFile;
extern TIniFile* FallbackLanguageFile;

// The default a lookup in the current language file is asked with, so that a miss
// can be told from an empty translation.
extern const char16_t* const kLngMissMarker;

// A global record of localised texts; the application fills some of them at start.
struct TKroLngConsts {
  static constexpr int32_t kCount = 109;
  std::u16string Texts[kCount];
};
extern TKroLngConsts KroLngConsts;

// The name, or "English" when it is empty.
std::u16string LanguageOrDefault(const std::u16string& name);
// The program's language name for a primary language and sub-language.
std::u16string LanguageNameOf(int32_t primaryLanguage, int32_t subLanguage);
// LanguageNameOf the system locale.
std::u16string SystemLanguageName();
// With a section or a key: the current file's text (an empty one included), else
// the fallback file's, else def; def when a language file is missing. With neither:
// the current language name, or def when it is empty.
std::u16string GetLngText(const std::u16string& section, const std::u16string& key, const std::u16string& def);
// [Params] "ConfigCommon" and "Config" of the file (when it exists), path macros
// expanded and one trailing separator removed; empty when missing.
void ReadConfigFolders(std::u16string& commonFolder, std::u16string& userFolder, const std::u16string& fileName);

// The credits text (UTF-8 with the mark EF BB BF).
const TByteString& CreditsText();
// The default aspect list of the converter window: an INI text with [AspectList]
// item1 .. item9, lines ending in CR LF.
const TByteString& DefaultAspectListText();

void InitStartupConfig();
void FinalizeStartupConfig();

}  // namespace qv
