/*
 * Builds the process-wide settings object, works out its folders and file names, and loads its
 * options and language texts. The constructor registers itself as the instance and settles the
 * base folders before it reads the options file. On a first run it starts the settings import, and
 * LoadSettings waits for ImportFinished; otherwise LoadSettings runs at once. LoadSettings ends
 * with the Loaded callback. ReleaseKroProgram frees the object first, which takes the translate
 * hook away, and then the language trees that the hook reads.
 */
#include "project/KroProgram.h"

#include <fstream>

#include "core/CommandOptions.h"
#include "core/FileInfo.h"
#include "core/PathMacros.h"
#include "core/Paths.h"
#include "core/TempFolders.h"
#include "core/UString.h"
#include "data/ColorCacheHook.h"
#include "data/IniFile.h"
#include "data/StartupConfig.h"
#include "data/Translate.h"
#include "project/ImportSettings.h"
#include "project/ProgContext.h"

namespace qv {

std::u16string WaveCacheFolder;
std::u16string ShadowSettingsFile;

const char16_t* const KroLanguageNames[13] = {
    u"English", u"Chinese Simplified", u"French",       u"German",  u"Hungarian", u"Italian", u"Korean",
    u"Nederlands", u"Nederlands 2",    u"Russian",      u"Slovak",  u"Slovenian", u"Spanish"};

namespace {

TKroProgram* Instance = nullptr;
// The language files this module loaded, so that it frees only its own.
TIniFile* OwnCurrentLanguage = nullptr;
TIniFile* OwnFallbackLanguage = nullptr;

std::u16string In(const std::u16string& folder, const std::u16string& name) {
  return IncludeTrailingBackslash(folder) + name;
}

// An absolute folder that is not a root: the only kind whose content may be deleted
// on the strength of a settings file.
bool IsDeletableFolder(const std::u16string& folder) {
  // "..\Common" has no root and is refused, "C:\" is itself a root and is refused,
  // "C:\Data\Common" passes.
  return !folder.empty() && GetPathRootLength(folder) > 0 && !IsRootPath(folder);
}

// Localised texts from the language files this module loads.
void LanguageLookup(void*, std::u16string& result, const std::u16string& section, const std::u16string& name,
                    const std::u16string& defaultText) {
  result = GetLngText(section, name, defaultText);
}

std::vector<std::u16string> ReadLines(const std::u16string& fileName) {
  std::vector<std::u16string> lines;
  // Binary mode hands over CR LF unchanged, so the loop cuts the CR itself. Empty lines are
  // dropped, and an empty file or one that cannot be opened gives an empty list.
  std::ifstream in(UnicodeToUTF8(fileName), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The byte order mark can stand only before the first text, so it is looked for until a line
    // has been kept. A line holding nothing else becomes empty and is dropped.
    if (lines.empty() && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (!line.empty()) lines.push_back(UTF8ToUnicode(line));
  }
  return lines;
}

}  // namespace

TKroProgram::TKroProgram(TKroProgramLoaded loaded) {
  // Registered before anything else, because code called from here, such as the Loaded callback,
  // may ask GetKroProgram for the instance and would otherwise start a second one.
  Instance = this;
  SetTranslateHook(&LanguageLookup, nullptr);
  Loaded = loaded;
  MajorVersion = u"12";
  // "12" has no point and becomes "12.0"; a major version such as "12.5" would stay as it is.
  Version = MajorVersion.find(u'.') == std::u16string::npos ? MajorVersion + u".0" : MajorVersion;
  MinorVersion = u"0";
  PreReleaseText = u"Beta 1";
  PreReleaseLabel = u"Alpha 1";
  VersionWithPreRelease = PreReleaseText.empty() ? Version : Version + u" " + PreReleaseText;
  ProductName = u"Glimmerdeck";
  FullName = ProductName + u" Pro";
  PlatformSuffix = u" (64-bit)";
  std::u16string pre = PreReleaseText.empty() ? std::u16string() : u" " + PreReleaseText;
  ShortTitle = FullName + u" " + MajorVersion + pre;
  // Version and MinorVersion are joined without a separator: "12.0" and "0" give "12.00", so this
  // title ends in "12.00 Beta 1" while the short one ends in "12 Beta 1".
  LongTitle = FullName + u" " + Version + MinorVersion + pre;
  for (const char16_t* name : KroLanguageNames) Languages.push_back(name);

  ProgramFolder = ExcludeTrailingBackslash(qv::ProgramFolder);
  CommonProgramFolder = IncludeTrailingBackslash(In(ExtractFileDir(ProgramFolder, false), u"Common"));
  AllFolder = In(ProgramFolder, u"All");
  ButtonsFolder = In(AllFolder, u"Buttons");
  ButtonsFolderSlash = IncludeTrailingBackslash(ButtonsFolder);
  DialogsFolder = IncludeTrailingBackslash(In(AllFolder, u"Dialogs"));
  ViewerExe = In(ProgramFolder, u"KroViewerX.exe");
  ExecutableData = In(ProgramFolder, u"PCExecutable.dat");
  if (!FileExists(ExecutableData)) ExecutableData = ViewerExe;
  ViewerApp = In(ProgramFolder, u"KroViewerX.app");

  ReadConfigFolders(CommonFolder, UserFolder, In(ProgramFolder, u"Settings.ini"));
  // Without "Settings.ini" (or with empty entries) the installed layout's folders
  // apply; an empty folder would otherwise put everything at the file-system root.
  if (CommonFolder.empty()) CommonFolder = ExcludeTrailingBackslash(ExpandPathMacros(u"..\\Common"));
  if (UserFolder.empty()) UserFolder = ExcludeTrailingBackslash(ExpandPathMacros(u"%APPDATA%\\Quorvane"));
  // Must be asked before the folders are made below; afterwards the user folder exists and no run
  // would count as the first.
  FirstRun = !DirectoryExists(UserFolder);
  ForceDirectories(CommonFolder);
  ForceDirectories(UserFolder);

  WaveCacheFolder = IncludeTrailingBackslash(In(CommonFolder, u"Quorvane-WaveCache"));
  DocumentsFolder = GetDocumentsFolder(false, true);
  if (!DocumentsFolder.empty()) DocumentsFolder = IncludeTrailingBackslash(DocumentsFolder + u"Glimmerdeck");
  OptionsFile = In(UserFolder, u"apr.ini");
  ShadowSettingsFile = In(UserFolder, u"apr_shadows.ini");
  UpdateFolder = In(CommonFolder, u"UpdatedVersion");
  // The common folder can come from "Settings.ini", so the update folder is deleted only below an
  // absolute folder that is not a root.
  if (IsDeletableFolder(CommonFolder) && DirectoryExists(UpdateFolder)) DeleteFolder(UpdateFolder);
  SampleProject = In(In(AllFolder, u"Examples"), u"Sample Project");

  Options = new TIniFile();
  // Ini is the tree the base class works on and Options is the same object, so values read through
  // either come from one place.
  Ini = Options;
  ToolbarFile = In(UserFolder, u"Toolbar.ini");
  DefaultToolbarFile = In(ProgramFolder, u"toolbar-default.ini");
  DefaultEditorToolbarFile = In(ProgramFolder, u"toolbar-editor-default.ini");
  ConvertedImagesFolder = In(UserFolder, u"ConvertedImages");
  ForceDirectories(ConvertedImagesFolder);
  MusicTimesFolder = In(UserFolder, u"MusicTimes");
  ForceDirectories(MusicTimesFolder);
  DefaultProject = In(UserFolder, u"DefaultProject.kro");
  if (ColorCacheHook) ColorCacheHook(Options->GetSection(u"ColorCache"));
  VideoToolFolder = In(UserFolder, u"Reelsmith");
  VideoToolExe = In(In(VideoToolFolder, u"Main"), u"Reelsmith.exe");
  // An empty name tells callers that the tool is not installed.
  if (!FileExists(VideoToolExe)) VideoToolExe.clear();

  if (FirstRun) {
    // The stored language is not known before the import ends, so the texts start in the system's
    // language. LoadSettings chooses again later.
    LoadLanguage(SystemLanguageName());
    Importer = new TKroImportSettings();
    Importer->OnFinished = TImportSettingsFinished::Bind<&TKroProgram::ImportFinished>(this);
    Importer->Run(UserFolder, GetVersionText(false),
                  PreReleaseText.empty() ? std::u16string() : Version + u" Beta");
  } else {
    LoadSettings();
  }
}

void TKroProgram::Destroy() {
  // The hook was given a section of Options, so it has to let go before that tree is freed.
  if (ColorCacheHook) ColorCacheHook(nullptr);
  // Ini points to the same tree as Options. Clearing it here leaves the base class no pointer to a
  // freed object.
  Ini = nullptr;
  TRefObject::Free(Options);
  Options = nullptr;
  TRefObject::Free(Importer);
  Importer = nullptr;
  if (Instance == this) Instance = nullptr;
  // Removed only while it is still this module's lookup; a hook installed later by other code
  // stays.
  if (GetTranslateHook() == &LanguageLookup) SetTranslateHook(nullptr, nullptr);
  TIniOptionsStore::Destroy();
}

void TKroProgram::ImportFinished(TKroImportSettings*) { LoadSettings(); }

void TKroProgram::LoadSettings() {
  if (FileExists(OptionsFile)) Options->LoadFromFile(OptionsFile);
  // The constructor passed this section while Options was still empty; it is passed again now that
  // the file has been read.
  if (ColorCacheHook) ColorCacheHook(Options->GetSection(u"ColorCache"));
  BuiltinStylesAndTransitions = In(AllFolder, u"StylesAndTransitions");
  std::u16string documentsDefault = DocumentsFolder;
  UserStylesAndTransitions =
      Options->ReadString(u"Main", u"StylesAndEffectsFolder", documentsDefault + u"Styles and Transitions");
  TemplatesFolder = Options->ReadString(u"Main", u"TemplatesFolder", documentsDefault + u"Templates");
  StylePacks.clear();
  std::u16string packs = In(In(CommonFolder, u"StylePacks"), u"StylePacks.txt");
  if (FileExists(packs)) StylePacks = ReadLines(packs);
  // The command line wins over the stored setting, and "dark" wins over "light". Without either,
  // Appearance 0 or a missing value gives 1 (dark) and any other number gives 0.
  if (FindCommandOption(u"dark"))
    DarkThemeFlag = 1;
  else if (FindCommandOption(u"light"))
    DarkThemeFlag = 0;
  else
    DarkThemeFlag = Options->ReadInteger(u"Options", u"Appearance", 0) == 0 ? 1 : 0;
  CurrentLanguageName = Options->ReadString(u"Options", u"CurrentLanguage", std::u16string());
  // A stored language counts only when the file says that detection has taken place; otherwise the
  // system's language replaces it.
  if (!Options->ReadBool(u"Options", u"Language_Detected", false)) CurrentLanguageName = SystemLanguageName();
  LanguageDetected = true;
  LoadLanguage(CurrentLanguageName);
  if (Loaded) Loaded(this);
}

void TKroProgram::LoadLanguage(const std::u16string& name) {
  std::u16string language = LanguageOrDefault(name);
  std::u16string file = In(ProgramFolder, language + u".ini");
  if (!FileExists(file)) {
    file = In(ProgramFolder, u"English.ini");
    language = u"English";
  }
  // Holds the language really loaded, so it reads "English" after the fallback even when another
  // name was asked for.
  CurrentLanguageName = language;
  TIniFile* tree = new TIniFile();
  tree->LoadFromFile(file);
  TIniFile* previous = OwnCurrentLanguage;
  // The new tree is in place before the old one is freed, so the global pointer does not refer to
  // a freed tree in between.
  CurrentLanguageFile = OwnCurrentLanguage = tree;
  TRefObject::Free(previous);
  // Loaded once and kept over later language changes; a fallback set by other code is left alone.
  if (!FallbackLanguageFile) {
    FallbackLanguageFile = OwnFallbackLanguage = new TIniFile();
    OwnFallbackLanguage->LoadFromFile(In(ProgramFolder, u"English.ini"));
  }
}

// The folder behind this and the next getter is set by LoadSettings; before that it is empty and
// the result is no usable path.
std::u16string TKroProgram::GetBuiltinTransitionsFolder() const {
  return IncludeTrailingBackslash(In(BuiltinStylesAndTransitions, u"Transitions"));
}
std::u16string TKroProgram::GetBuiltinStylesFolder() const {
  return IncludeTrailingBackslash(In(BuiltinStylesAndTransitions, u"Slide Styles"));
}
std::u16string TKroProgram::GetUserStylesAndTransitionsFolder() const {
  return IncludeTrailingBackslash(UserStylesAndTransitions);
}
std::u16string TKroProgram::GetUserTransitionsFolder() const {
  return GetUserStylesAndTransitionsFolder() + u"Transitions/";
}
std::u16string TKroProgram::GetUserStylesFolder() const { return GetUserStylesAndTransitionsFolder() + u"Slide Styles/"; }

std::u16string TKroProgram::GetTempFolder() {
  if (TempFolder.empty() || !DirectoryExists(TempFolder)) {
    // The preview project lies inside the temporary folder, so both names are renewed together
    // when the folder has vanished.
    TempFolder = CreateTempFolder(true);
    PreviewProject = TempFolder + u"PreviewKroProject.kro";
  }
  return TempFolder;
}

std::u16string TKroProgram::GetVersionText(bool withMinor) const {
  // Gives "12.0 Beta 1", or "12.00 Beta 1" with the minor version.
  std::u16string text = Version;
  if (withMinor) text += MinorVersion;
  if (!PreReleaseText.empty()) text += u" " + PreReleaseText;
  return text;
}

TKroProgram* GetKroProgram(TKroProgramLoaded loaded) {
  if (!Instance) {
    // On a first run the callback may still be waiting for the import when this returns. It is
    // also kept in the object, so each later LoadSettings calls it again.
    new TKroProgram(loaded);  // becomes the instance
  } else if (loaded) {
    loaded(Instance);
  }
  return Instance;
}

TKroProgram* KroProgramInstance() { return Instance; }

void ReleaseKroProgram() {
  TKroProgram* p = Instance;
  if (p) p->Free();
  Instance = nullptr;
  // The global pointers are cleared before the trees are freed, and only where they still refer to
  // this module's own trees.
  if (CurrentLanguageFile == OwnCurrentLanguage) CurrentLanguageFile = nullptr;
  if (FallbackLanguageFile == OwnFallbackLanguage) FallbackLanguageFile = nullptr;
  TRefObject::Free(OwnCurrentLanguage);
  TRefObject::Free(OwnFallbackLanguage);
  OwnCurrentLanguage = OwnFallbackLanguage = nullptr;
}

}  // namespace qv
