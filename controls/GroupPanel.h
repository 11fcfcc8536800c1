// A titled group: a background, a caption at the top left indented from the edge, and a
// thin rule in the separator colour from after the caption's text to the right edge at
// the caption's mid-height. A styled control that takes no press: it is hit only when
// HitTestable.
#pragma once
#include <cstdint>
#include <string>

#include "controls/StyledControl.h"

namespace qv {

class TFrameCaption;

class TFrameGroupPanel : public TStyledControl {
  QV_CLASS(TFrameGroupPanel, TStyledControl)
 public:
  explicit TFrameGroupPanel(TDrawFrame* frame);
  void AfterConstruction() override;

  void Paint(TDrawSurface* surface) override;
  void Resized() override;
  bool HitTest(int32_t x, int32_t y) override;

  void SetCaption(const std::u16string& text);
  // The caption takes every property of the font (none follows the parent).
  void SetCaptionFont(const TFontParams& font);
  void SetColor(TFColorA color);
  TFColorA GetColor() const { return Color; }
  // The indent in pixels: the style units scaled horizontally, truncated.
  int32_t IndentPixels();
  // The rule's rectangle as painted.
  TRect RuleRect();

  TFrameCaption* Caption = nullptr;  // a child, held by the tree
  TFColorA Color = 0;
  bool HitTestable = false;
  int32_t Indent = 13;
};

TFrameGroupPanel* CreateFrameGroupPanel(TDrawFrame* frame);

}  // namespace qv
