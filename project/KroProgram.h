// The slideshow program settings: a process-wide options store over "apr.ini" in the
// user folder, with the folders, files, version texts and languages of the program
// family. Made on first use; the folders come from "Settings.ini" in the program folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "data/OptionsStore.h"

namespace qv {

class TIniFile;
class TKroProgram;
class TKroImportSettings;

using TKroProgramLoaded = TMethod<void(TKroProgram* program)>;

class TKroProgram : public TIniOptionsStore {
  QV_CLASS(TKroProgram, TIniOptionsStore)
 public:
  explicit TKroProgram(TKroProgramLoaded loaded = TKroProgramLoaded());
  void Destroy() override;

  // Loads "apr.ini", the folders that depend on it, the theme and the language.
  void LoadSettings();
  // "<name>.ini" of the program folder, "English.ini" when that file is missing.
  void LoadLanguage(const std::u16string& name);

  std::u16string GetBuiltinTransitionsFolder() const;
  std::u16string GetBuiltinStylesFolder() const;
  std::u16string GetUserStylesAndTransitionsFolder() const;
  std::u16string GetUserTransitionsFolder() const;
  std::u16string GetUserStylesFolder() const;
  // A private folder under the temporary root, made again when it was removed.
  std::u16string GetTempFolder();
  std::u16string GetVersionText(bool withMinor) const;

  TIniFile* Options = nullptr;  // owned
  bool FirstRun = false;
  TKroImportSettings* Importer = nullptr;  // owned
  TKroProgramLoaded Loaded;
  std::u16string TemplatesFolder;
  bool LanguageDetected = false;
  std::vector<std::u16string> Languages;
  std::u16string TempFolder;
  std::u16string PreviewProject;
  std::u16string VideoToolFolder;
  std::u16string VideoToolExe;
  std::u16string ButtonsFolder;
  std::u16string ButtonsFolderSlash;
  std::u16string DialogsFolder;
  std::u16string CommonFolder;
  std::u16string UserFolder;
  std::u16string DocumentsFolder;
  std::u16string ConvertedImagesFolder;
  std::u16string MusicTimesFolder;
  std::u16string OptionsFile;
  std::u16string ToolbarFile;
  std::u16string DefaultToolbarFile;
  std::u16string DefaultEditorToolbarFile;
  std::u16string ViewerExe;
  std::u16string ExecutableData;
  std::u16string ViewerApp;
  std::u16string UpdateFolder;
  std::u16string SampleProject;
  std::u16string CommonProgramFolder;
  std::u16string ProgramFolder;
  std::u16string AllFolder;
  std::u16string BuiltinStylesAndTransitions;
  std::vector<std::u16string> StylePacks;
  std::u16string UserStylesAndTransitions;
  std::u16string ProductName, FullName, PlatformSuffix, ShortTitle, LongTitle;
  std::u16string MajorVersion;
  std::u16string Version;
  std::u16string VersionWithPreRelease;
  std::u16string MinorVersion;
  std::u16string PreReleaseText;
  std::u16string PreReleaseLabel;
  std::u16string DefaultProject;

 private:
  void ImportFinished(TKroImportSettings* importer);
};

// Made on first use with the callback, which runs once the options are loaded; when the
// instance exists the callback runs at once.
TKroProgram* GetKroProgram(TKroProgramLoaded loaded = TKroProgramLoaded());
// The instance when one exists, else nil.
TKroProgram* KroProgramInstance();
void ReleaseKroProgram();

// Shared with the rest of the program: the audio wave cache folder (trailing
// separator) and the shadow settings file.
extern std::u16string WaveCacheFolder;
extern std::u16string ShadowSettingsFile;

// The language names offered, "English" first.
extern const char16_t* const KroLanguageNames[13];

}  // namespace qv
