// Taking over an older installation's user styles and transitions, and the
// "Import settings" dialog that picks the installation.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/FrameDialogForm.h"
#include "project/ImportSettings.h"

namespace qv {

class TCallHandle;
class TComboProp;
class TFrameButton;
class TFrameOptionsList;

// Copies a styles folder holding "userstyles_v9.ini" into "Slide Styles" of the target
// (that file renamed to "styles.ini", never over an existing one) and an effects folder
// holding "effectuser.ini" into "Transitions"; a folder without its marker file is left
// out. True when either step succeeded.
bool ImportUserStylesAndEffects(const std::u16string& stylesFolder, const std::u16string& effectsFolder,
                                const std::u16string& targetFolder);

// The last path component of each path (trailing separators ignored), joined by "|".
std::u16string JoinFileNames(const std::vector<std::u16string>& paths);

// A non-modal dialog with a drop-down of candidate folders. However it closes (OK,
// Cancel, Escape, the window manager), its form is released afterwards, and freeing
// the dialog tells OnClosed the chosen path, or an empty text, exactly once.
class TKroImportSettingsFrame : public TFrameDialogForm {
  QV_CLASS(TKroImportSettingsFrame, TFrameDialogForm)
 public:
  using TFrameDialogForm::TFrameDialogForm;

  // Builds the content over the candidates, the last one preselected.
  void Setup(const std::vector<std::u16string>& candidates, TImportSettingsClosed closed);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  // The drop-down's item index, −1 when none is shown.
  int32_t SelectedIndex();

  TFrameOptionsList* Options = nullptr;  // children of the client panel
  TComboProp* Choice = nullptr;
  TFrameButton* OkButton = nullptr;  // on the buttons panel
  TFrameButton* CancelButton = nullptr;
  std::vector<std::u16string> Candidates;
  std::u16string Chosen;  // empty until OK
  TImportSettingsClosed OnClosed;

 protected:
  void Destroy() override;

 private:
  bool FormClosing(TFormServices* services);
  void ReleaseForm(void* ptrArg, int32_t intArg, TObject* objArg);
  TCallHandle* FReleaseCall = nullptr;
};

// Shows the dialog on a new form and returns at once (nil when no form can be made:
// closed is then told an empty text at once).
TKroImportSettingsFrame* ShowImportSettings(const std::vector<std::u16string>& candidates,
                                            TImportSettingsClosed closed);
// Makes ShowImportSettings the settings import's dialog.
void InstallImportSettingsDialog();

}  // namespace qv
