// The drawn message box (an optional icon, the text broken into lines, an optional
// check box and a row of buttons at the bottom right; the caller gets the index of the
// pressed button). The OK / Cancel pair of a modal panel is controls/ModalFormHelper.h,
// the dialog base controls/FrameDialogForm.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/FormServices.h"
#include "controls/FramePanel.h"
#include "imaging/IconUtils.h"

namespace qv {

class TFrameButton;
class TFrameCaption;
class TFrameCheckBox;

// The text with every "&" removed (unlike StripAccelMarks, "&&" leaves nothing).
std::u16string RemoveAllAmpersands(const std::u16string& text);

class TFrameMessageBox : public TFormComponent {
  QV_CLASS(TFrameMessageBox, TFormComponent)
 public:
  TFrameMessageBox(TFrameControl* owner, bool followOwner, bool initialise, bool takeFocus);

  void Init() override;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  TFrameButton* AddButton(const std::u16string& caption);
  void AddTextLine(const std::u16string& text, int32_t wrapWidth);
  void AddExtraControl(TFrameControl* control);
  // Nil for an index out of range.
  TFrameButton* GetButton(int32_t index);
  void Layout();

  TFramePanel* MessagePanel = nullptr;  // children of the box
  TFramePanel* ButtonPanel = nullptr;
  TFrameImage* Icon = nullptr;          // on the message panel
  std::vector<TFrameButton*> Buttons;   // on the button panel, in the order added
  std::vector<TFrameCaption*> TextLines;
  std::vector<TFrameControl*> ExtraControls;
  int32_t PressedIndex = -1;

 protected:
  void Destroy() override;

 private:
  int32_t FLayoutLock = 0;
};

// The icon of a message box: a bitmap through its image and the wanted size (≤ 0: the
// image's own). Shares TNamedIcon's layout: Image, Width, Height.
using TMessageBoxIcon = TNamedIcon;

// Shows the icon's bitmap in the image control, scaled to the wanted size; without an
// image the control is cleared. With release the icon's image reference is dropped.
void SetMessageBoxIcon(TFrameImage* image, TMessageBoxIcon& icon, bool release);
// The stock icon of a kind (sikError … sikFolder) at the default icon size; an empty
// record for an unknown kind or a missing icon.
void LoadStockIcon(TMessageBoxIcon& icon, uint8_t kind);

// A hidden message-box form (kind 3, software drawing) holding an empty box; the
// caller frees the box's Services to release it all.
TFrameMessageBox* CreateMessageBoxForm();

// Everything ShowMessageBoxEx is asked; tests and headless runs answer through the hook.
struct TMessageBoxRequest {
  TFormServices* Owner = nullptr;
  std::u16string Text, Caption, CheckText;
  std::vector<std::u16string> Buttons;
  bool CheckValue = false;
  TMessageBoxIcon Icon;
  int32_t DefaultIndex = 0, CancelIndex = 0;
};
// Answers instead of showing a box; may change CheckValue.
using TMessageBoxHook = int32_t (*)(TMessageBoxRequest& request);
extern TMessageBoxHook MessageBoxHook;

// Builds the box of the request on a new hidden form (steps up to the placement); the
// caller frees the box's Services.
TFrameMessageBox* BuildMessageBox(TMessageBoxRequest& request);

// highIndex is the last index of captions used (−1 for none). The icon's image is
// released. Answers the pressed button's index, or cancelIndex when the box was closed
// without one.
int32_t ShowMessageBoxEx(TFormServices* owner, const std::u16string& text, const std::u16string& caption,
                         const std::u16string& checkText, const std::u16string* captions, int32_t highIndex,
                         bool* checkValue, TMessageBoxIcon icon, int32_t defaultIndex, int32_t cancelIndex);
int32_t ShowMessageBox(TFormServices* owner, const std::u16string& text, const std::u16string& caption,
                       const std::u16string* captions, int32_t highIndex, TMessageBoxIcon icon, int32_t defaultIndex,
                       int32_t cancelIndex);

}  // namespace qv
