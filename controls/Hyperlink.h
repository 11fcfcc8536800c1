// The link behaviour of a caption: hit-testable, in the accent colour while the
// pointer is over it (or always), underlined while hovered, greyed while disabled.
// Kept among the caption's tags, so a caption has at most one.
#pragma once
#include <cstdint>

#include "core/ColorTypes.h"
#include "controls/PressTracker.h"
#include "core/Events.h"

namespace qv {

class TFrameCaption;

class THyperlinkHelper : public TEventHandler {
  QV_CLASS(THyperlinkHelper, TEventHandler)
 public:
  // The caption's link object, made on first use (the caption's tags hold it).
  static THyperlinkHelper* Attach(TFrameCaption* caption);
  explicit THyperlinkHelper(TFrameCaption* caption);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void SetAlwaysColored(bool on);
  void SetPassive(bool on);
  void SetTransparentWhenPassive(bool on);
  void SetNormalFont(const TFontParams& font);
  // which: true the link colour, false the normal font's colour.
  void SetColor(TFColor color, bool which);
  void UpdateLook();
  // The pointer is over the caption (the link's one part).
  bool IsHot() const { return Press.IsHot(); }

  TFrameCaption* Caption = nullptr;
  bool AlwaysColored = false;
  bool Passive = false;
  bool TransparentWhenPassive = false;
  TPressTracker Press;  // hover only: a link is clicked through its caption
  TFontParams NormalFont;
  TFColor LinkColor;

 protected:
  void Destroy() override;

 private:
  void ApplyPassive();
};

}  // namespace qv
