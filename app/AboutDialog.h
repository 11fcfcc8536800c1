// The about dialog: the program's logo, name and version, and a button that reveals
// the credits.
#pragma once
#include <string>

#include "controls/FrameDialogForm.h"

namespace qv {

class TFrameButton;
class TFrameCaption;
class TFrameImage;
class TFrameMemo;

class TKroAboutFrame : public TFrameDialogForm {
  QV_CLASS(TKroAboutFrame, TFrameDialogForm)
 public:
  using TFrameDialogForm::TFrameDialogForm;

  // Makes the content, sets the caption and sizes the form.
  void Build();
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  TFrameImage* Logo = nullptr;  // children of the client panel
  TFrameCaption* ProgramCaption = nullptr;
  TFrameCaption* VersionCaption = nullptr;
  // Kept hidden: the program has no product page to open.
  TFrameCaption* WebLink = nullptr;
  TFrameButton* CreditsButton = nullptr;
  TFrameMemo* Credits = nullptr;
  TFrameButton* OkButton = nullptr;  // in the button row
};

// "Version 1.0.2 (64-bit) Build 2", "Version" the localised word.
std::u16string AboutVersionText();
// The credits text with its three heading lines localised, one entry per line.
std::u16string AboutCreditsText();

// A hidden form (kind 3) over the owner holding the built dialog; the caller frees its
// Services. Nil without a form factory.
TKroAboutFrame* CreateAboutDialog(TFormServices* owner);
// Answers the modal result.
int32_t ShowAboutDialog(TFormServices* owner);

}  // namespace qv
