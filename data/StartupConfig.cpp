/*
 * Holds the start-up state for language and configuration, with the functions that fill and query
 * it. InitStartupConfig resets the locale, applies the thread's locale id and builds the two
 * built-in texts. Language names are then derived from that locale, while text lookups use the two
 * language files that the application sets. Reading the configuration folders depends on none of
 * this state.
 */
#include "data/StartupConfig.h"

#include "core/PathMacros.h"
#include "core/Paths.h"
#include "core/SysUtils.h"

namespace qv {

TSystemLocale SystemLocale;
std::u16string CurrentLanguageName;
TIniFile* CurrentLanguageFile = nullptr;
TIniFile* FallbackLanguageFile = nullptr;
// Compared by content, so a translation with exactly this text would count as a miss.
const char16_t* const kLngMissMarker = u"-errornostring-";
TKroLngConsts KroLngConsts;

namespace {

TByteString Credits;
TByteString AspectList;

const char kCreditsText[] =
    "\xEF\xBB\xBF"
    "Quorvane Video Converter\r\n"
    "\r\n"
    "Developed by:\r\n"
    "The Quorvane team\r\n"
    "\r\n"
    "Special thanks:\r\n"
    "The developers of the libraries the program uses\r\n"
    "\r\n"
    "Translators:\r\n"
    "The Quorvane translators\r\n";

const char kAspectListText[] =
    "[AspectList]\r\n"
    "item1=Auto\r\n"
    "item2=800x600\r\n"
    "item3=1024x768\r\n"
    "item4=1280x720\r\n"
    "item5=1280x960\r\n"
    "item6=1440x1080\r\n"
    "item7=1920x1080\r\n"
    "item8=3840x2160\r\n"
    "item9=Custom\r\n";

struct TLanguageEntry {
  int32_t Primary;
  const char16_t* Name;
};

const TLanguageEntry kLanguages[] = {
    {9, u"English"}, {25, u"Russian"},   {19, u"Nederlands"}, {16, u"Italian"}, {14, u"Hungarian"},
    {36, u"Slovenian"}, {7, u"German"}, {12, u"French"},     {10, u"Spanish"}, {21, u"Polish"},
    {18, u"Korean"},    {27, u"Slovak"},
};

}  // namespace

void SetSystemLocaleId(uint32_t localeId) {
  if (localeId == 0) return;
  SystemLocale.LocaleId = static_cast<int32_t>(localeId);
  // For 1033 (0x409) the low 10 bits give 9 and the next 6 give 1. An id such as 0x10000 replaces
  // LocaleId but leaves both language fields as they were.
  if (localeId & 0xFFFF) {
    SystemLocale.PrimaryLanguage = static_cast<int32_t>(localeId & 0x3FF);
    SystemLocale.SubLanguage = static_cast<int32_t>((localeId >> 10) & 0x3F);
  }
}

std::u16string LanguageOrDefault(const std::u16string& name) { return name.empty() ? u"English" : name; }

std::u16string LanguageNameOf(int32_t primaryLanguage, int32_t subLanguage) {
  // The table has no sub-language column, so language 4 is settled before it: 2052 (0x804) splits
  // into 4 and 2 and gives the simplified name.
  if (primaryLanguage == 4) return subLanguage == 2 ? u"Chinese Simplified" : u"Chinese Traditional";
  for (const TLanguageEntry& e : kLanguages)
    if (e.Primary == primaryLanguage) return e.Name;
  return u"English";
}

std::u16string SystemLanguageName() {
  return LanguageNameOf(SystemLocale.PrimaryLanguage, SystemLocale.SubLanguage);
}

std::u16string GetLngText(const std::u16string& section, const std::u16string& key, const std::u16string& def) {
  if (section.empty() && key.empty()) return CurrentLanguageName.empty() ? def : CurrentLanguageName;
  if (!CurrentLanguageFile || !FallbackLanguageFile) return def;
  std::u16string text = CurrentLanguageFile->ReadString(section, key, kLngMissMarker);
  if (text == kLngMissMarker) text = FallbackLanguageFile->ReadString(section, key, def);
  return text;
}

void ReadConfigFolders(std::u16string& commonFolder, std::u16string& userFolder, const std::u16string& fileName) {
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  // Without a file, or after a failed load, the lookups below still run on the INI object; a
  // missing key gives an empty folder.
  if (!fileName.empty() && FileExists(fileName)) ini->LoadFromFile(fileName);
  auto folder = [&](const char16_t* key) {
    std::u16string value = ini->ReadString(u"Params", key, std::u16string());
    if (value.empty()) return value;
    return ExcludeTrailingBackslash(ExpandPathMacros(value));
  };
  commonFolder = folder(u"ConfigCommon");
  userFolder = folder(u"Config");
}

const TByteString& CreditsText() {
  // The explicit length leaves out the literal's closing zero byte.
  if (Credits.IsEmpty()) Credits = TByteString::FromBytes(std::string_view(kCreditsText, sizeof(kCreditsText) - 1));
  return Credits;
}

const TByteString& DefaultAspectListText() {
  if (AspectList.IsEmpty())
    AspectList = TByteString::FromBytes(std::string_view(kAspectListText, sizeof(kAspectListText) - 1));
  return AspectList;
}

void InitStartupConfig() {
  // The reset comes first because SetSystemLocaleId leaves fields alone for some ids; a repeated
  // start would otherwise keep old values.
  SystemLocale = TSystemLocale();
  SetSystemLocaleId(PosixLocaleToLangId(ThreadLocaleName()));
  CreditsText();
  DefaultAspectListText();
}

void FinalizeStartupConfig() {
  // Swapping with a temporary gives the storage back, which clear() need not do. The language
  // files are not touched, as the application owns them.
  for (std::u16string& text : KroLngConsts.Texts) std::u16string().swap(text);
  Credits.Clear();
  AspectList.Clear();
}

}  // namespace qv
