// The open, save and folder dialogs as forms see them: a facade made for a form's
// services by a factory hook, filled by the caller and run with Execute. The
// installed implementations run the shell's dialog objects (shell/FileDialogs.h)
// owned by the form's window, with the open-popup count raised while they run.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"
#include "shell/WndAPI.h"

namespace qv {

class TFormServices;
class TStringList;

class TFrameFormOpenDialog : public TRefObject {
  QV_CLASS(TFrameFormOpenDialog, TRefObject)
 public:
  explicit TFrameFormOpenDialog(TFormServices* services);

  TFormServices* FormServices;  // not counted
  HWND Owner = 0;               // the services' window; 0: the application's
  TStringList* Files;           // owned; the chosen files
  uint32_t Options = 0;         // bit 0: several files may be chosen
  std::u16string FileName;      // in: the proposed name; out: the first chosen file
  std::u16string InitialDir;
  std::u16string Filter;
  int32_t FilterIndex = 1;

  // True when files were chosen; FileName is then the first, otherwise empty.
  bool Execute();
  virtual bool Run(HWND owner) = 0;

 protected:
  void Destroy() override;
};

class TFrameFormSaveDialog : public TRefObject {
  QV_CLASS(TFrameFormSaveDialog, TRefObject)
 public:
  explicit TFrameFormSaveDialog(TFormServices* services);

  TFormServices* FormServices;
  HWND Owner = 0;
  std::u16string FileName;  // in and out; kept when cancelled
  uint32_t Options = 0;     // bit 0: ask before overwriting
  std::u16string Filter;
  int32_t FilterIndex = 1;
  std::u16string InitialDir;
  std::u16string DefaultExt;

  bool Execute() { return Run(Owner); }
  virtual bool Run(HWND owner) = 0;
};

class TFrameFormFolderDialog : public TRefObject {
  QV_CLASS(TFrameFormFolderDialog, TRefObject)
 public:
  explicit TFrameFormFolderDialog(TFormServices* services);

  TFormServices* FormServices;
  HWND Owner = 0;
  std::u16string Folder;  // in: the initial folder; out: the chosen one

  bool Execute() { return Run(Owner); }
  virtual bool Run(HWND owner) = 0;
};

class TWinOpenDialog : public TFrameFormOpenDialog {
  QV_CLASS(TWinOpenDialog, TFrameFormOpenDialog)
 public:
  using TFrameFormOpenDialog::TFrameFormOpenDialog;
  bool Run(HWND owner) override;
};

class TWinSaveDialog : public TFrameFormSaveDialog {
  QV_CLASS(TWinSaveDialog, TFrameFormSaveDialog)
 public:
  using TFrameFormSaveDialog::TFrameFormSaveDialog;
  bool Run(HWND owner) override;
};

class TWinFolderDialog : public TFrameFormFolderDialog {
  QV_CLASS(TWinFolderDialog, TFrameFormFolderDialog)
 public:
  using TFrameFormFolderDialog::TFrameFormFolderDialog;
  bool Run(HWND owner) override;
};

// Factory hooks; nil until InitFrameFileDialogs. The caller owns the result.
using TOpenDialogFactory = TFrameFormOpenDialog* (*)(TFormServices* services);
using TSaveDialogFactory = TFrameFormSaveDialog* (*)(TFormServices* services);
using TFolderDialogFactory = TFrameFormFolderDialog* (*)(TFormServices* services);
extern TOpenDialogFactory OpenDialogFactory;
extern TSaveDialogFactory SaveDialogFactory;
extern TFolderDialogFactory FolderDialogFactory;

// Installs the three factories and the drawn dialog as the engine behind zenity.
void InitFrameFileDialogs();
void FinalizeFrameFileDialogs();

}  // namespace qv
