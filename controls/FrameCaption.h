// The text label: one line in a font that follows the parent's by default, with child
// controls (small images) in a row beside the text on a common baseline, automatic
// right alignment for right-to-left text, and an ellipsis for text that does not fit.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FrameControl.h"

namespace qv {

class TBitmap;
class TFrameImage;
class TTextElement;

enum : uint8_t { caAuto = 0, caCenter = 1, caLeft = 2, caRight = 3 };
enum : uint8_t { cipNextToText = 0, cipLeftEdge = 1, cipRightEdge = 2 };
enum : uint8_t { cdmNothing = 0, cdmText = 1, cdmEllipsis = 2 };

class TFrameCaption : public TFrameControl {
  QV_CLASS(TFrameCaption, TFrameControl)
 public:
  using TTextFilter = std::u16string (*)(const std::u16string& text);

  explicit TFrameCaption(TDrawFrame* frame);

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void RefreshStyle() override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void Resized() override;
  void ChildAdded(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void GetFont(TFontParams& font) override;
  void ParentFontChanged(bool& cont) override;
  bool HitTest(int32_t x, int32_t y) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  void SetText(const std::u16string& text);
  // The properties in the mask (1 name, 2 size, 4 style, 8 colour) keep following the
  // parent; the others come from the font.
  void SetFont(const TFontParams& font, uint32_t parentMask);
  void SetOwnFont(const TFontParams& font, uint32_t properties) { SetFont(font, ~properties & 15u); }
  void SetAlignment(uint8_t alignment);
  void SetImagePosition(uint8_t position);
  void SetSpacing(int32_t spacing);
  void RebuildText(bool reportChange, bool rebuildEllipsis);
  void Relayout();

  bool Destroying = false;
  TFontParams Font;
  uint32_t ParentFontMask = 15;
  std::u16string Text;
  bool RightToLeft = false;
  TTextElement* TextLayout = nullptr;
  TTextElement* PrefixLayout = nullptr;
  TTextElement* EllipsisLayout = nullptr;
  int32_t TextX = 0, TextY = 0;
  uint8_t Alignment = caAuto;
  uint8_t ImagePosition = cipNextToText;
  int32_t Spacing = 0;
  uint8_t DrawMode = cdmNothing;
  bool EllipsisAllowed = true;
  bool MouseTransparent = true;
  TTextFilter TextFilter = nullptr;

 protected:
  void Destroy() override;

 private:
  struct TRow {
    int32_t Width = 0, Plain = 0, Ascent = 0, Descent = 0;
    int32_t Height() const { return std::max(Plain, Ascent + Descent); }
  };
  TRow MeasureRow();
  int32_t UsedWidth(const TRow& row) const { return row.Width > 0 ? row.Width + Spacing : 0; }
  int32_t AlignIn(int32_t a, int32_t b, int32_t t) const;
  void RebuildLayouts(bool rebuildEllipsis);
  int32_t PrefixLength() const;
};

TFrameCaption* CreateFrameCaption(TDrawFrame* frame, const std::u16string& name);
// An image control showing the bitmap at its own size in a new child frame of the
// control; the control holds the image's only reference.
TFrameImage* AddFrameImage(TFrameControl* control, TBitmap* bitmap, bool owned);

}  // namespace qv
