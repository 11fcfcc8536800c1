/*
 * Fits a caption between the two side indents of a styled control and paints a background with a
 * one-pixel rule beside the text. The caption is a child made after construction, so code that
 * uses it checks for null first. Nothing about the rule is stored: RuleRect derives it from the
 * caption's current layout at each Paint.
 */
#include "controls/GroupPanel.h"

#include <algorithm>

#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "imaging/DevDrawer.h"

namespace qv {

TFrameGroupPanel::TFrameGroupPanel(TDrawFrame* frame) : TStyledControl(frame, nullptr, 0) {}

void TFrameGroupPanel::AfterConstruction() {
  TStyledControl::AfterConstruction();
  Caption = Create<TFrameCaption>(CreateChildFrame());
  Caption->EllipsisAllowed = true;
  Caption->MouseTransparent = true;
  TRefObject::Release(Caption);  // the tree holds it
}

TFrameGroupPanel* CreateFrameGroupPanel(TDrawFrame* frame) { return Create<TFrameGroupPanel>(frame); }

int32_t TFrameGroupPanel::IndentPixels() { return static_cast<int32_t>(Indent * ScaleXOf(this)); }

void TFrameGroupPanel::SetCaption(const std::u16string& text) {
  if (!Caption) return;
  Caption->SetText(text);
  Caption->AutoSize(std::max(0, Width - 2 * IndentPixels()));
  Invalidate();
}

void TFrameGroupPanel::SetCaptionFont(const TFontParams& font) {
  if (Caption) Caption->SetFont(font, 0);
}

void TFrameGroupPanel::SetColor(TFColorA color) {
  if (color == Color) return;
  Color = color;
  Invalidate();
}

void TFrameGroupPanel::Resized() {
  TStyledControl::Resized();
  if (!Caption) return;
  const int32_t i = IndentPixels();
  Caption->SetPosition(i, 0);
  Caption->AutoSize(std::max(0, Width - 2 * i));
}

TRect TFrameGroupPanel::RuleRect() {
  const int32_t i = IndentPixels();
  const int32_t ch = Caption ? Caption->Height : 0;
  TRect r{i, ch / 2 + 1, Width - i, ch / 2 + 2};
  // The line starts one indent past the text, or past the caption's box when the text is wider.
  // With Width 200, indent 13, caption at 13 and 174 wide, text of 50 gives left 76 and right 187.
  // Text of 174 or more gives left 200; right is raised to match and Paint skips the empty rule.
  if (Caption && !Caption->Text.empty()) {
    const TPoint p = Caption->GetPosition();
    r.left = std::min(p.x + Caption->GetPreferredWidth() + i, p.x + Caption->Width + i);
    r.right = std::max(r.right, r.left);
  }
  return r;
}

void TFrameGroupPanel::Paint(TDrawSurface* surface) {
  const TRect bounds{0, 0, Width, Height};
  if (AlphaOf(Color) != 0) surface->FillRectAlpha(bounds, Color);
  const TRect rule = RuleRect();
  if (rule.right > rule.left) surface->FillRectAlpha(rule, GetStyles()->Separator);
}

bool TFrameGroupPanel::HitTest(int32_t x, int32_t y) { return HitTestable && TStyledControl::HitTest(x, y); }

}  // namespace qv
