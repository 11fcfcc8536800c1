// The scroll bar of the style sheet's "scroll" section: an arrow button at each end, a
// styled thumb sized by the page, and page areas that step while held (auto-repeat on
// the device's ticks). Its factory fills ScrollBarFactory.
#pragma once
#include <cstdint>

#include "controls/ControlStyles.h"
#include "controls/PressTracker.h"
#include "controls/UnstyledControls.h"

namespace qv {

class TImage;
class TStageView;
class TStyledThumb;

// Arrow directions: where the glyph points.
enum : uint8_t { sadLeft = 0, sadUp = 1, sadRight = 2, sadDown = 3 };
// Glyph colours: dimmed (ramp 0.5), full (ramp 1), the scheme's selection colour.
enum : uint8_t { sacDim = 0, sacFull = 1, sacSelection = 2 };

class TScrollStyle : public TCustomStyle {
  QV_CLASS(TScrollStyle, TCustomStyle)
 public:
  using TCustomStyle::TCustomStyle;
  void Destroy() override;
  void Load() override;
  // The glyph side for a bar thickness: half of it, with the thickness's parity.
  static int32_t GlyphSize(int32_t thickness);
  // Held by the style; nil when the sheet has no "Arrow" icon.
  TImage* GetArrow(uint8_t direction, uint8_t color);

  int32_t Thickness = 16;
  int32_t GlyphMisses = 0;  // renders made (each glyph once per style)

 private:
  TImage* FArrows[4][3] = {};
};

// Parts of the bar.
enum : int32_t { sbNone = 0, sbArrow1 = 1, sbArrow2 = 2, sbPageBefore = 3, sbPageAfter = 4, sbThumb = 5 };

class TStyledScrollBar : public TFrameScrollBar {
  QV_CLASS(TStyledScrollBar, TFrameScrollBar)
 public:
  TStyledScrollBar(TDrawFrame* frame, uint8_t kind);

  void Relayout() override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void EnabledChanged() override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void Tick() override;
  void Paint(TDrawSurface* surface) override;

  // The part under a point of the bar: 1 to 4, 0 on the thumb or outside.
  int32_t PartAt(int32_t x, int32_t y);
  // A part's extent along the axis (5: the thumb's).
  void PartExtent(int32_t part, int32_t& from, int32_t& to);
  int32_t Length() const { return IsVertical() ? Height : Width; }
  int32_t Thickness() const;
  // Called by the thumb with its proposed place (the bar's coordinates).
  void ThumbDragged(TStyledThumb* thumb, TPoint& position);
  // The pointer is over either arrow (both light up).
  bool ArrowsHot() const { return Press.IsHot(sbArrow1) || Press.IsHot(sbArrow2); }
  // The part held down and stepping (sbNone for none).
  int32_t PressedPart() const { return Press.RepeatPart == kNoPart ? sbNone : Press.RepeatPart; }

  TScrollStyle* Style = nullptr;  // counted
  TStageView* ArrowBack1 = nullptr;
  TStageView* ArrowBack2 = nullptr;
  TStyledThumb* Thumb = nullptr;
  int32_t LayoutLock = 0;
  uint8_t PaintedState[2] = {0xFF, 0xFF};  // per arrow: enabled, hot, held bits of its last paint
  // Parts 1 to 4: the hovered part (moves only), the part where the left press began,
  // and the stepping part with the time of its last step.
  TPressTracker Press;
  TPoint LastPoint;
  int32_t TickHolders = 0;
  int32_t InTick = 0;

 protected:
  void Destroy() override;

 private:
  void SetHeld(int32_t part);
  void Step();
  bool HoldsAt(int32_t part, TPoint p);
};

void InitStyledScrollBar();
void FinalizeStyledScrollBar();

}  // namespace qv
