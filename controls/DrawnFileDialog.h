// The program's own open, save and folder dialog, used when zenity is missing: a
// folder's entries in a list, the name in an edit box, the filter in a combo button,
// OK and Cancel, and for pictures a preview with the picture's size.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/FrameDialogForm.h"
#include "shell/FileDialogs.h"

namespace qv {

class TFrameButton;
class TFrameCaption;
class TFrameEdit;
class TFrameListBox;
class TPicturePreview;
class TComboHelper;

class TDrawnFileDialog : public TFrameDialogForm {
  QV_CLASS(TDrawnFileDialog, TFrameDialogForm)
 public:
  TDrawnFileDialog(TFrameControl* owner, TSaveDialog* dialog, TFileDialogKind kind);

  void Init() override;
  void Resized() override;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  // Lists the folder (folders first, then the files the filter lets through); false
  // when it cannot be read, and the list is left as it was.
  bool ShowFolder(const std::u16string& folder);
  // 0-based; refills the list.
  void SetFilter(int32_t index);
  // What OK does: enters a folder that was named or chosen, or fills the dialog's
  // Files and answers true when the dialog may end.
  bool Accept();
  // A list row was chosen: folders open, files are accepted.
  void ActivateRow(int32_t index);
  // The focused row changed: its file's name goes to the edit box and the preview.
  void RowFocused(int32_t index);
  void Layout();

  struct TEntry {
    std::u16string Name;
    bool IsFolder = false;
  };

  TSaveDialog* Dialog;  // not counted; outlives the dialog form
  TFileDialogKind Kind;
  std::u16string Folder;
  std::vector<TEntry> Entries;  // the list's rows, in order
  std::vector<TFileFilterPair> Filters;
  int32_t FilterIndex = 0;
  TFrameCaption* FolderCaption = nullptr;
  TFrameListBox* ListBox = nullptr;
  TFrameEdit* NameEdit = nullptr;
  TFrameButton* FilterButton = nullptr;
  TComboHelper* FilterCombo = nullptr;
  TPicturePreview* Preview = nullptr;  // with the dialog's ShowPreview only
  TFrameCaption* SizeLabel = nullptr;
  std::u16string LastPreviewFile;

 private:
  void FilterChosen(TComboHelper* helper, TFrameControl* control, const std::u16string& text, bool apply);
  void UpdatePreview(const std::u16string& path);
  std::u16string Resolve(const std::u16string& name) const;
};

// The dialog of a request, built on a new hidden form; the caller frees its Services.
TDrawnFileDialog* BuildDrawnFileDialog(TSaveDialog& dialog, TFileDialogKind kind);
// The engine: runs the dialog modally; true when something was chosen.
bool RunDrawnFileDialog(TSaveDialog& dialog, TFileDialogKind kind);
// Tests drive the dialog while it runs.
extern TDrawnFileDialog* RunningDrawnFileDialog;

}  // namespace qv
