/*
 * Keeps one program data object and one language tree for the whole process, held in file-level
 * variables. The object's constructor settles the folders, then reads the options, and these
 * decide which language file becomes the tree. Text lookups go through a hook that reads the tree,
 * so they return their defaults until GetProgramData has first run. FinalizeProgramData takes this
 * down in reverse: hook first, then object and tree, then the hook's context.
 */
#include "encoding/ProgramData.h"

#include <sys/stat.h>

#include "core/DateUtils.h"
#include "core/FileInfo.h"
#include "core/PathMacros.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "shell/DialogFilters.h"
#include "shell/Localize.h"

namespace qv {

namespace {

TProgramData* TheProgramData = nullptr;
std::u16string CurrentLanguage;
TIniFile* LanguageTree = nullptr;
TRefObject* Translator = nullptr;

// What the installed "Settings.ini" names; also the folders when it is missing, so
// that nothing is ever built on the root folder.
const std::u16string kDefaultCommonFolder = u"..\\Common";
const std::u16string kDefaultUserFolder = u"%APPDATA%\\Quorvane";

// An empty value in the file counts as missing. The default passes through the macro expansion
// too, which is why it may hold %APPDATA%. One trailing separator is cut, while a path of a single
// character stays whole.
std::u16string SettingsFolder(TIniFile* settings, const std::u16string& key, const std::u16string& def) {
  std::u16string value = settings->ReadString(u"Params", key, std::u16string());
  if (value.empty()) value = def;
  value = ExpandPathMacros(value);
  if (value.size() > 1 && IsPathSeparator(value.back())) value.pop_back();
  return value;
}

// Language files are a few kilobytes; one far larger is not read.
constexpr int64_t kMaxLanguageFile = 4 << 20;

// A language is the name of a file in the program folder: a name that could lead to
// another folder is none.
bool IsLanguageName(const std::u16string& name) {
  // Two dots are refused anywhere, even inside a name such as "a..b". An empty name passes, since
  // LoadLanguage reads it as English.
  if (name.find_first_of(u"/\\") != std::u16string::npos || name.find(u"..") != std::u16string::npos) return false;
  for (char16_t c : name)
    if (c < 32) return false;
  return true;
}

// A regular file of sane size: a FIFO or a device is never read as a language.
bool IsLanguageFile(const std::u16string& file) {
  struct stat st;
  // The limit is 4 << 20 = 4194304 bytes, and a file of exactly that size still passes.
  return stat(PathToSystem(file).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxLanguageFile;
}

// A TRefObject without fields of its own: the lookup's context.
class TTranslator : public TRefObject {
  QV_CLASS(TTranslator, TRefObject)
};

}  // namespace

// Each name is also a file name: "Nederlands 2" stands for "Nederlands 2.ini" in the program
// folder.
const char16_t* const KnownLanguages[16] = {
    u"English", u"Arabic",    u"Chinese Simplified", u"Chinese Traditional", u"Farsi",   u"French",
    u"German",  u"Hungarian", u"Italian",            u"Korean",              u"Nederlands", u"Nederlands 2",
    u"Slovak",  u"Russian",   u"Slovenian",          u"Spanish"};

TProgramData::TProgramData() {
  // MajorVersion "1" gives "1.0"; a value that already has a dot is kept.
  FVersionText = MajorVersion;
  if (FVersionText.find(u'.') == std::u16string::npos) FVersionText += u".0";
  FProgramFolder = ExcludeTrailingBackslash(qv::ProgramFolder);
  FDocumentsFolder = ExcludeTrailingBackslash(GetSpecialFolder(CSIDL_PERSONAL));

  Ref<TIniFile> settings = MakeRef<TIniFile>();
  std::u16string settingsFile = CombinePath(FProgramFolder, u"Settings.ini");
  if (FileExists(settingsFile)) settings->LoadFromFile(settingsFile);
  FCommonFolder = SettingsFolder(settings.Get(), u"ConfigCommon", kDefaultCommonFolder);
  FUserDataFolder = SettingsFolder(settings.Get(), u"Config", kDefaultUserFolder);

  // Holds just the languages whose file is present, so an index into this list is not an index
  // into KnownLanguages.
  FLanguages = Create<TStringList>();
  for (const char16_t* name : KnownLanguages)
    if (FileExists(CombinePath(FProgramFolder, std::u16string(name) + u".ini"))) FLanguages->Add(name);

  // LoadOptions fills FOptions and builds its path from FUserDataFolder, so both must be set
  // before it is called.
  FOptions = Create<TIniFile>();
  ForceDirectories(FCommonFolder);
  ForceDirectories(FUserDataFolder);
  LoadOptions();
}

// The language tree is not the object's own: ReleaseProgramData frees it.
void TProgramData::Destroy() {
  TRefObject::Free(FOptions);
  FOptions = nullptr;
  TRefObject::Free(FLanguages);
  FLanguages = nullptr;
  TRefObject::Destroy();
}

std::u16string TProgramData::GetProgramName() const {
  if (GetTranslateHook()) return Translate(u"Common", u"ProgName", ProgramName);
  return ProgramName;
}

std::u16string TProgramData::GetCreditsText() const {
  // Kept as UTF-8 with a byte-order mark, as the about box's text file would be.
  static const char kCredits[] =
      "\xEF\xBB\xBF"
      "Quorvane\r\n"
      "Developed by:\r\n"
      "The Quorvane team\r\n"
      "Special thanks:\r\n"
      "Video decoding and encoding: FFmpeg (LGPL)\r\n"
      "Compression: zlib\r\n"
      "Colour management: Little CMS\r\n"
      "MP3 decoding: libmpg123\r\n"
      "JPEG: libjpeg-turbo\r\n"
      "Windows and sound: SDL\r\n"
      "Text: FreeType, HarfBuzz, FriBidi, fontconfig\r\n"
      "Translators:\r\n"
      "English: the Quorvane team\r\n";
  // Steps over the three bytes of the byte-order mark, which would otherwise become a character of
  // the text.
  return UTF8ToUnicode(std::string_view(kCredits + 3));
}

std::u16string TProgramData::GetTaskFolder() const {
  return IncludeTrailingBackslash(IncludeTrailingBackslash(FUserDataFolder) + u"TaksList");
}

// The folder may have gone since the start, so it is made again. A failure to make it shows only
// through the result of SaveToFile.
bool TProgramData::SaveOptions() {
  if (!DirectoryExists(FUserDataFolder)) ForceDirectories(FUserDataFolder);
  return FOptions->SaveToFile(CombinePath(FUserDataFolder, u"apr.ini"));
}

void TProgramData::LoadOptions() {
  std::u16string file = CombinePath(FUserDataFolder, u"apr.ini");
  if (FileExists(file)) FOptions->LoadFromFile(file);
  std::u16string system = LanguageName(u"English");
  std::u16string language = FOptions->ReadString(u"Options", u"CurrentLanguage", system);
  if (language.empty()) language = system;
  // Set before LoadLanguage, which changes it to "English" when the file cannot be used. In the
  // other order the rejected name would overwrite that correction.
  CurrentLanguage = language;
  LoadLanguage(language);
}

// On success CurrentLanguage is left alone, so a caller that switches language sets it with
// SetCurrentLanguage as well.
void TProgramData::LoadLanguage(const std::u16string& name) {
  std::u16string file = CombinePath(FProgramFolder, (name.empty() ? std::u16string(u"English") : name) + u".ini");
  // The name is tested first, so a path leading out of the program folder is never even looked up.
  if (!IsLanguageName(name) || !IsLanguageFile(file)) {
    file = CombinePath(FProgramFolder, u"English.ini");
    CurrentLanguage = u"English";
  }
  // The new tree is loaded before the old one is released, so LanguageTree never points to a
  // half-read tree. A pointer taken earlier from GetLanguageTree must be fetched again.
  TIniFile* tree = Create<TIniFile>();
  tree->LoadFromFile(file);  // a missing file leaves the tree empty: every lookup takes its default
  TRefObject::Free(LanguageTree);
  LanguageTree = tree;
}

TProgramData* GetProgramData() {
  // The pointer is set only after the constructor returns, so code the constructor runs must not
  // call GetProgramData.
  if (!TheProgramData) TheProgramData = Create<TProgramData>();
  return TheProgramData;
}

// CurrentLanguage keeps its value here; the next LoadOptions sets it again.
void ReleaseProgramData() {
  TRefObject::Free(TheProgramData);
  TheProgramData = nullptr;
  TRefObject::Free(LanguageTree);
  LanguageTree = nullptr;
}

std::u16string GetCurrentLanguage() { return CurrentLanguage; }
// Only records the name; the texts stay as they are until LoadLanguage is called.
void SetCurrentLanguage(const std::u16string& name) { CurrentLanguage = name; }
TIniFile* GetLanguageTree() { return LanguageTree; }

bool FilterVideoFiles(TStringList* files, std::vector<std::u16string>* leftOut) {
  for (int32_t i = 0; i < files->GetCount();) {
    if (ExtensionIndex(files->GetString(i), VideoExtensions) >= 0) {
      ++i;
      continue;
    }
    // Must come before Delete, after which index i names the following entry. That is also why i
    // does not advance here: for video, text, video it runs 0, 1, 1, 2.
    if (leftOut) leftOut->push_back(files->GetString(i));
    files->Delete(i);
  }
  return files->GetCount() > 0;
}

void TranslateFromLanguageFiles(void*, std::u16string& result, const std::u16string& section,
                                const std::u16string& name, const std::u16string& defaultText) {
  const std::u16string kMissing = u"_Error_";
  // The marker tells "not found" from any real text, so each step below runs only if the one
  // before found nothing. An empty section goes straight to [Common].
  result = kMissing;
  if (!section.empty() && LanguageTree) result = LanguageTree->ReadString(section, name, kMissing);
  if (result == kMissing && LanguageTree) result = LanguageTree->ReadString(u"Common", name, kMissing);
  if (result == kMissing) result = defaultText;
}

// A second call reuses the same context object. No language is loaded here.
void InitProgramData() {
  if (!Translator) Translator = Create<TTranslator>();
  SetTranslateHook(&TranslateFromLanguageFiles, Translator);
}

void FinalizeProgramData() {
  // The hook goes first, so that no lookup reaches a freed context. A hook that someone else has
  // installed since then stays.
  if (GetTranslateHook() == &TranslateFromLanguageFiles) SetTranslateHook(nullptr, nullptr);
  ReleaseProgramData();
  TRefObject::Free(Translator);
  Translator = nullptr;
}

}  // namespace qv
