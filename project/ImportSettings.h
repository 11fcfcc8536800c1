// Settings import on a first run: the user folders of all installed versions lie side
// by side, so the siblings holding "apr.ini" are offered in the "Import settings"
// dialog, and the chosen one is copied into the new user folder (without caches, the
// sample project and the version marker). Also the dotted version parser and the move
// of an older two-folder styles layout into the combined styles-and-transitions folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TFileCopier;
class TFileInfo;
class TKroImportSettings;

using TImportSettingsFinished = TMethod<void(TKroImportSettings* importer)>;
using TImportSettingsClosed = TMethod<void(const std::u16string& chosen)>;
// Shows the dialog over the candidates (listed in order, the last preselected); closed
// is called once, with the chosen candidate or an empty text. Installed by the dialog;
// without it nothing is offered.
using TShowImportSettingsDialog = void (*)(const std::vector<std::u16string>& candidates,
                                           TImportSettingsClosed closed);
extern TShowImportSettingsDialog ShowImportSettingsDialog;

class TKroImportSettings : public TRefObject {
  QV_CLASS(TKroImportSettings, TRefObject)
 public:
  void Run(const std::u16string& userFolder, const std::u16string& version, const std::u16string& preRelease);
  void Complete(const std::u16string& chosen);
  void Import(const std::u16string& source, const std::u16string& target);
  bool AcceptFile(TFileCopier* copier, const std::u16string& folder, TFileInfo* entry);

  bool Offered = false;
  std::u16string TargetFolder;
  std::u16string SourceFolder;
  std::u16string PreRelease;
  TImportSettingsFinished OnFinished;
};

// Sub-folders of folder that hold a file of that name, by name, in listing order.
std::vector<std::u16string> ListSubfoldersWithFile(const std::u16string& folder, const std::u16string& fileName);
void ImportOldStyleFolders(const std::u16string& source, const std::u16string& target);
// True when the version file exists and names a newer version than version.
bool IsNewerInstall(const std::u16string& version, const std::u16string& versionFile);
// At most the first 1024 bytes, up to the first CR or LF; empty when unreadable.
std::string ReadFirstLine(const std::u16string& fileName);
std::u16string ImportSortKey(const std::u16string& item);
int32_t CompareImportCandidates(const std::u16string& a, const std::u16string& b);
void SortImportCandidates(std::vector<std::u16string>& candidates);
// Parts of a dotted version; values[0..count-1] written. high + 1 parts allowed.
int32_t ParseVersionParts(const std::u16string& text, int32_t* values, int32_t high);
// major * 100 + minor (minor reduced below 100); 0 when no version was found.
int32_t ParseVersion(const std::u16string& text);

// Copies an older slide-styles folder and transitions folder into base folder's
// "Slide Styles" and "Transitions" (the styles file renamed to "styles.ini"). True
// when anything was moved.
bool MigrateStylesAndTransitions(const std::u16string& stylesFolder, const std::u16string& transitionsFolder,
                                 const std::u16string& baseFolder);

}  // namespace qv
