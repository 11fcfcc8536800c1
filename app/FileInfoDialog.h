// The media information dialog: a file's general data, its video and audio streams
// and its tags as label and value lines, with a Close button.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FrameDialogForm.h"

namespace qv {

class TFrameButton;
class TFrameOptionsList;

class TKroFileInfo : public TFrameDialogForm {
  QV_CLASS(TKroFileInfo, TFrameDialogForm)
 public:
  using TFrameDialogForm::TFrameDialogForm;

  // Sizes the form, sets its caption and fills the list from the file.
  void Build();
  // A label in the first column and the value as read-only text in the second.
  void AddInfoLine(const std::u16string& label, const std::u16string& value);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  TFrameOptionsList* Options = nullptr;  // in the client panel's tree
  std::u16string FileName;
  uint8_t Kind = 2;
  TFrameButton* CloseButton = nullptr;
};

// The name of the Close button.
extern const char16_t* const kFileInfoCloseName;

// A hidden form (kind 4) over the owner holding the built dialog for the file; the
// caller frees its Services. Nil when the file (after the path modifiers) does not
// exist or no form can be made.
TKroFileInfo* CreateFileInfoDialog(const std::u16string& fileName, uint8_t kind, TFormServices* owner);

// Shows the dialog modally; false when there was nothing to show.
bool ShowFileInfo(const std::u16string& fileName, uint8_t kind, TFormServices* owner);

}  // namespace qv
