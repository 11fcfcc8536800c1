// Open, save and folder dialogs. The dialog objects carry what the caller asks
// (start folder, proposed name, filter, options) and the chosen names; an engine
// shows the dialog: `zenity` when it is installed, otherwise the program's own drawn
// dialog, which the controls install into DrawnFileDialogHook.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "shell/WndAPI.h"

namespace qv {

class TStringList;

// Dialog option bits.
enum : uint32_t {
  doReadOnly = 1u << 0, doOverwritePrompt = 1u << 1, doHideReadOnly = 1u << 2, doNoChangeDir = 1u << 3,
  doShowHelp = 1u << 4, doNoValidate = 1u << 5, doAllowMultiSelect = 1u << 6, doExtensionDifferent = 1u << 7,
  doPathMustExist = 1u << 8, doFileMustExist = 1u << 9, doCreatePrompt = 1u << 10, doShareAware = 1u << 11,
  doNoReadOnlyReturn = 1u << 12, doNoTestFileCreate = 1u << 13, doNoNetworkButton = 1u << 14,
  doNoLongNames = 1u << 15, doNoDereferenceLinks = 1u << 16, doEnableIncludeNotify = 1u << 17,
  doEnableSizing = 1u << 18, doDontAddToRecent = 1u << 19, doForceShowHidden = 1u << 20
};

class TCommonDialog : public TRefObject {
  QV_CLASS(TCommonDialog, TRefObject)
 public:
  explicit TCommonDialog(HWND ownerWindow) : OwnerWindow(ownerWindow) {}

  HWND OwnerWindow = 0;  // 0: the application's window
  uint32_t Options = 0;

  virtual bool Execute() = 0;
};

class TSaveDialog : public TCommonDialog {
  QV_CLASS(TSaveDialog, TCommonDialog)
 public:
  explicit TSaveDialog(HWND ownerWindow);

  std::u16string InitialDir;
  std::u16string FileName;  // in: the proposed name; out: the first chosen file
  std::u16string DefaultExt;
  int32_t FilterIndex = 1;  // 1-based
  std::u16string Filter;    // "caption|masks|caption|masks..."
  TStringList* Files;       // owned; the chosen names

  bool Execute() override;

 protected:
  void Destroy() override;
};

class TOpenDialog : public TSaveDialog {
  QV_CLASS(TOpenDialog, TSaveDialog)
 public:
  explicit TOpenDialog(HWND ownerWindow) : TSaveDialog(ownerWindow) {}

  bool ShowPreview = false;  // the drawn dialog previews pictures
  bool PickFolders = false;

  bool Execute() override;
};

enum class TFileDialogKind : uint8_t { Open, Save, Folder };

struct TFileFilterPair {
  std::u16string Caption;
  std::u16string Masks;  // "*.a;*.b"; empty for a last caption without masks
};
// The filter text cut at every "|" into caption and masks pairs.
std::vector<TFileFilterPair> SplitDialogFilter(const std::u16string& filter);
// Where a dialog starts: InitialDir, or, when empty, the folder part of FileName;
// the proposed name is FileName's name part.
void DialogStartPlace(const std::u16string& initialDir, const std::u16string& fileName, std::u16string& folder,
                      std::u16string& name);
// True when the name matches one of the masks ("*.a;*.b", case-insensitive).
bool NameMatchesMasks(const std::u16string& name, const std::u16string& masks);

// An engine shows the dialog and fills dialog.Files; true when something was chosen.
using TFileDialogEngine = bool (*)(TSaveDialog& dialog, TFileDialogKind kind);
// Answers every dialog when set (tests).
extern TFileDialogEngine FileDialogEngineHook;
// The program's own dialog, used when zenity is missing or cannot run.
extern TFileDialogEngine DrawnFileDialogHook;

// The title a dialog of the kind has ("Open", "Save As", "Choose a Folder"), from the
// language file where it has the text.
std::u16string FileDialogTitle(TFileDialogKind kind);

// Runs a dialog through the engines: Files is emptied first; on success FileName is
// the first file (a saved name without extension gets DefaultExt).
bool RunFileDialog(TSaveDialog& dialog, TFileDialogKind kind);

// The zenity engine: 1 chosen, 0 cancelled, -1 when zenity is missing or failed
// without an answer.
int32_t RunZenityDialog(TSaveDialog& dialog, TFileDialogKind kind);
// The separator zenity is asked to put between several chosen names. Canonical
// absolute paths never hold two slashes in a row, so the split is unambiguous.
extern const char* const ZenitySeparator;

}  // namespace qv
