/*
 * Puts the shell's open, save and folder dialogs behind facades that a form fills in and runs. A
 * factory hook makes the facade, whose constructor takes the owner window from the form's
 * services. Execute calls Run, which copies the facade's fields into a fresh shell dialog, runs it
 * and copies the result back only when the user confirms. The hooks are null before
 * InitFrameFileDialogs and again after FinalizeFrameFileDialogs, so dialogs can be made only
 * between the two.
 */
#include "controls/FrameFileDialogs.h"

#include "controls/DrawnFileDialog.h"
#include "controls/DrawnMenus.h"
#include "controls/FormServices.h"
#include "core/StringList.h"
#include "shell/FileDialogs.h"

namespace qv {

TOpenDialogFactory OpenDialogFactory = nullptr;
TSaveDialogFactory SaveDialogFactory = nullptr;
TFolderDialogFactory FolderDialogFactory = nullptr;

namespace {

HWND OwnerOf(TFormServices* services) { return services ? services->GetWindowHandle() : 0; }

// The application treats a running dialog like an open popup menu.
struct TPopupCountScope {
  // Declared just before Execute in each Run, so the count is raised only while the dialog runs
  // and drops again on either return.
  TPopupCountScope() { ++OpenPopupCount; }
  ~TPopupCountScope() { --OpenPopupCount; }
};

TFrameFormOpenDialog* NewOpenDialog(TFormServices* services) { return Create<TWinOpenDialog>(services); }
TFrameFormSaveDialog* NewSaveDialog(TFormServices* services) { return Create<TWinSaveDialog>(services); }
TFrameFormFolderDialog* NewFolderDialog(TFormServices* services) { return Create<TWinFolderDialog>(services); }

}  // namespace

TFrameFormOpenDialog::TFrameFormOpenDialog(TFormServices* services)
    : FormServices(services), Owner(OwnerOf(services)), Files(Create<TStringList>()) {}

void TFrameFormOpenDialog::Destroy() {
  TRefObject::Free(Files);
  Files = nullptr;
  TRefObject::Destroy();
}

bool TFrameFormOpenDialog::Execute() {
  // Emptied first, so files of an earlier run cannot pass for a new choice.
  Files->Clear();
  const bool chosen = Run(Owner) && Files->GetCount() > 0;
  // Set only after Run, which still reads FileName as the proposed name; a cancelled run leaves it
  // empty.
  FileName = Files->GetCount() > 0 ? Files->GetString(0) : std::u16string();
  return chosen;
}

TFrameFormSaveDialog::TFrameFormSaveDialog(TFormServices* services)
    : FormServices(services), Owner(OwnerOf(services)) {}

TFrameFormFolderDialog::TFrameFormFolderDialog(TFormServices* services)
    : FormServices(services), Owner(OwnerOf(services)) {}

bool TWinOpenDialog::Run(HWND owner) {
  Ref<TOpenDialog> dialog = MakeRef<TOpenDialog>(owner);
  dialog->Options = doEnableSizing | doNoChangeDir | ((Options & 1) ? uint32_t(doAllowMultiSelect) : 0u);
  dialog->FileName = FileName;
  dialog->InitialDir = InitialDir;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  TPopupCountScope popup;
  if (!dialog->Execute()) return false;
  Files->Assign(dialog->Files);
  return true;
}

// FileName is written only after a confirmed run, so cancelling keeps the caller's proposal.
bool TWinSaveDialog::Run(HWND owner) {
  Ref<TSaveDialog> dialog = MakeRef<TSaveDialog>(owner);
  dialog->Options = (Options & 1) ? uint32_t(doOverwritePrompt) : 0u;
  dialog->FileName = FileName;
  dialog->InitialDir = InitialDir;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  dialog->DefaultExt = DefaultExt;
  TPopupCountScope popup;
  if (!dialog->Execute()) return false;
  FileName = dialog->FileName;
  return true;
}

bool TWinFolderDialog::Run(HWND owner) {
  Ref<TOpenDialog> dialog = MakeRef<TOpenDialog>(owner);
  dialog->Options = 0;
  // The open dialog doubles as the folder chooser; the chosen folder then arrives in its FileName.
  dialog->PickFolders = true;
  dialog->InitialDir = Folder;
  TPopupCountScope popup;
  if (!dialog->Execute()) return false;
  Folder = dialog->FileName;
  return true;
}

void InitFrameFileDialogs() {
  OpenDialogFactory = NewOpenDialog;
  SaveDialogFactory = NewSaveDialog;
  FolderDialogFactory = NewFolderDialog;
  DrawnFileDialogHook = RunDrawnFileDialog;
}

void FinalizeFrameFileDialogs() {
  OpenDialogFactory = nullptr;
  SaveDialogFactory = nullptr;
  FolderDialogFactory = nullptr;
  DrawnFileDialogHook = nullptr;
}

}  // namespace qv
