/*
 * Draws a scroll bar with an arrow at each end and a page area on either side of a child thumb,
 * and turns presses and thumb drags into SetPosition calls. Geometry is worked out along the bar's
 * length, and IsVertical decides whether that is x or y. Relayout places the thumb from Position
 * and PageSize, ThumbDragged does the reverse, and LayoutLock keeps one from setting off the
 * other. A press goes through MouseEvent to SetHeld, which steps at once; Tick then repeats the
 * step while the part stays held.
 */
#include "controls/StyledScrollBar.h"

#include <algorithm>
#include <cmath>

#include "controls/StyledThumb.h"
#include "controls/StylesStore.h"
#include "core/SysUtils.h"
#include "core/Timers.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"

namespace qv {

namespace {
// Added to the time of the press to set the repeat clock; the step made by the press itself does
// not wait for it.
constexpr uint32_t kFirstRepeatDelay = 400;
constexpr uint32_t kRepeatInterval = 50;

// Halves go to the even neighbour in the default rounding mode: 1.5 and 2.5 both give 2.
int32_t RoundTo(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// The auto-repeat runs on the timer module's clock.
uint32_t Now() { return static_cast<uint32_t>(TimerNow()); }

// The bar's part numbers in the tracker: sbNone is no part.
int32_t TrackerPart(int32_t part) { return part == sbNone ? kNoPart : part; }
}  // namespace

// ---- TScrollStyle ---------------------------------------------------------------------

void TScrollStyle::Destroy() {
  for (auto& row : FArrows)
    for (TImage*& glyph : row) DropRef(glyph);
  TCustomStyle::Destroy();
}

// A scale of 1.5 gives 24. The bar's Thickness() falls back on the unscaled 16 when it has no
// style.
void TScrollStyle::Load() { Thickness = RoundTo(16 * double(Scale)); }

// Half the thickness, raised by one where needed so that both are odd or both even and the glyph
// centres on whole pixels. A thickness of 18 gives 9, then 10, which leaves 4 on each side.
int32_t TScrollStyle::GlyphSize(int32_t thickness) {
  int32_t s = RoundTo(thickness * 0.5);
  if ((s & 1) != (thickness & 1)) ++s;
  return s;
}

// Makes the glyph on first use and keeps it until Destroy. A nil result is not remembered, so a
// missing icon is asked for again on the next call.
TImage* TScrollStyle::GetArrow(uint8_t direction, uint8_t color) {
  if (direction > sadDown || color > sacSelection || !Store) return nullptr;
  TImage*& glyph = FArrows[direction][color];
  if (!glyph) {
    const TFColorA c = color == sacSelection ? Store->ReadColor(u"selcolor", Store->RampColor(1.0f))
                                             : Store->RampColor(color == sacFull ? 1.0f : 0.5f);
    const int32_t s = GlyphSize(Thickness);
    glyph = Store->GetIconImage(u"Arrow", s, s, c, direction * 90 - 180);
    ++GlyphMisses;
  }
  return glyph;
}

// ---- TStyledScrollBar -----------------------------------------------------------------

TStyledScrollBar::TStyledScrollBar(TDrawFrame* frame, uint8_t kind) : TFrameScrollBar(frame, kind) {
  // Detach hands the reference to the bar, which gives it back in Destroy.
  Style = StyleAtScale<TScrollStyle>(ItemOf(this, u"scroll"), ScaleOf(this)).Detach();
  if (TDrawFrame* thumbFrame = CreateChildFrame()) {
    Thumb = Create<TStyledThumb>(thumbFrame, Style);
    Thumb->WheelHit = false;
    Thumb->MoveCallback = TThumbMoveCallback::Bind<&TStyledScrollBar::ThumbDragged>(this);
    TRefObject::Release(Thumb);  // the bar's child list keeps it
  }
  SetSize(Width, Height);
  Relayout();
}

void TStyledScrollBar::Destroy() {
  // Cleared first, so a thumb still alive during the teardown cannot call into the bar.
  if (Thumb) Thumb->MoveCallback = {};
  DropRef(ArrowBack1);
  DropRef(ArrowBack2);
  DropRef(Style);
  TFrameScrollBar::Destroy();
}

int32_t TStyledScrollBar::Thickness() const { return Style ? Style->Thickness : 16; }

// Fixes the size across the bar to the style's thickness; only the length is the caller's choice.
void TStyledScrollBar::ConstrainSize(int32_t& width, int32_t& height) {
  if (IsVertical())
    width = Thickness();
  else
    height = Thickness();
  TFrameScrollBar::ConstrainSize(width, height);
}

void TStyledScrollBar::Resized() {
  Relayout();
  Invalidate();
  TFrameScrollBar::Resized();
}

// The thumb takes the PageSize share of the track between the arrows, but is never shorter than
// the bar is thick. Length 200, thickness 16, PageSize 0.25 and Position 0.5 give a track of 168,
// a thumb of 42 and a start of 16 + 63 = 79.
void TStyledScrollBar::Relayout() {
  if (LayoutLock || !Thumb) return;
  ++LayoutLock;
  const int32_t t = Thickness(), length = Length();
  const int32_t len = std::max(t, RoundTo((length - 2 * t) * double(PageSize)));
  const int32_t at = t + RoundTo((length - len - 2 * t) * double(Position));
  // The lock is up here, so if the move reaches ThumbDragged it does not set the position again.
  Thumb->SetBounds(IsVertical() ? TRect{0, at, t, at + len} : TRect{at, 0, at + len, t});
  --LayoutLock;
  Invalidate();
}

// Corrects the proposed point in place, keeping the thumb between the arrows and flush across the
// bar, then derives the position from it. In a bar of length 200 and thickness 16, a thumb of 42
// at 79 gives 63 / 126 = 0.5, the inverse of Relayout. A thumb that fills the track has a divisor
// of 0 and gives position 0.
void TStyledScrollBar::ThumbDragged(TStyledThumb* thumb, TPoint& p) {
  const int32_t t = Thickness(), length = Length();
  const int32_t len = thumb ? (IsVertical() ? thumb->Height : thumb->Width) : t;
  int32_t& along = IsVertical() ? p.y : p.x;
  int32_t& across = IsVertical() ? p.x : p.y;
  along = along < t ? t : std::min(along, length - len - t);
  across = 0;
  const int32_t divisor = length - len - 2 * t;
  const float position = divisor > 0 ? float(along - t) / float(divisor) : 0.0f;
  // Checked only after the point is corrected, so the limits hold for moves made by Relayout too.
  if (LayoutLock) return;
  ++LayoutLock;
  // Relayout does nothing under the lock, so the thumb stays where the drag puts it rather than
  // being placed again from the rounded position.
  SetPosition(position, PageSize, true);
  --LayoutLock;
}

// Gives the half-open range of a part along the bar. Page areas reach half a thickness under the
// arrow and the thumb beside them: with thickness 16 and the thumb at 79 to 121 in a length of
// 200, they are 8 to 87 and 113 to 192. Callers must therefore settle the overlaps themselves.
void TStyledScrollBar::PartExtent(int32_t part, int32_t& from, int32_t& to) {
  const int32_t t = Thickness(), h2 = t / 2, length = Length();
  int32_t thumbFrom = t, thumbTo = t;
  if (Thumb) {
    const TRect r = Thumb->GetBoundsRect();
    thumbFrom = IsVertical() ? r.top : r.left;
    thumbTo = IsVertical() ? r.bottom : r.right;
  }
  switch (part) {
    case sbArrow1: from = 0, to = t; break;
    case sbArrow2: from = length - t, to = length; break;
    case sbPageBefore: from = t - h2, to = thumbFrom + h2; break;
    case sbPageAfter: from = thumbTo - h2, to = length - t + h2; break;
    case sbThumb: from = thumbFrom, to = thumbTo; break;
    default: from = to = 0;
  }
}

int32_t TStyledScrollBar::PartAt(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= Width || y >= Height) return sbNone;
  const int32_t along = IsVertical() ? y : x, across = IsVertical() ? x : y;
  if (across < 0 || across >= Thickness()) return sbNone;
  if (Thumb && Thumb->GetVisible()) {
    const TRect r = Thumb->GetBoundsRect();
    // The thumb's ground is ruled out first, because the page areas reach beneath it.
    if (RectContains(r, x, y)) return sbNone;
  }
  for (int32_t part = sbArrow1; part <= sbPageAfter; ++part) {
    int32_t from, to;
    PartExtent(part, from, to);
    // Where ranges overlap, the part with the lower number wins.
    if (along >= from && along < to) return part;
  }
  return sbNone;
}

// Tells whether a held part may go on stepping at the point: inside the part's range but not over
// the thumb, which may have moved there since the press.
bool TStyledScrollBar::HoldsAt(int32_t part, TPoint p) {
  if (part == sbNone) return false;
  const int32_t along = IsVertical() ? p.y : p.x, across = IsVertical() ? p.x : p.y;
  int32_t from, to, tFrom, tTo;
  PartExtent(part, from, to);
  PartExtent(sbThumb, tFrom, tTo);
  if (across < 0 || across >= Thickness() || along < from || along >= to) return false;
  return along < tFrom || along >= tTo;
}

// Changes the part that is stepping, not the part the button went down on, which the tracker keeps
// apart. That lets a press pause when the pointer slides off and resume when it returns. Calling
// it again with the same part does nothing, so moves within a part add no steps.
void TStyledScrollBar::SetHeld(int32_t part) {
  if (part == PressedPart()) return;
  if (PressedPart() != sbNone) {
    TickHolders = std::max(0, TickHolders - 1);
    Invalidate();
  }
  // The step clock was set by the press: a part held again goes on from it.
  Press.RepeatPart = TrackerPart(part);
  if (part == sbNone) return;
  // Goes up once for a part that starts stepping and down once when it stops, here or in Step.
  ++TickHolders;
  RequestControlTick(this);
  Invalidate();
  // Comes last, since Step needs the held part set and may itself end the repeat.
  Step();
}

void TStyledScrollBar::Step() {
  if (PressedPart() == sbNone) return;
  // Keeps the bar alive through SetPosition, because members are still read after it.
  Ref<TFrameControl> keep(this);
  float delta = 0;
  switch (PressedPart()) {
    case sbArrow1: delta = -SmallStep; break;
    case sbArrow2: delta = SmallStep; break;
    case sbPageBefore: delta = -LargeStep; break;
    case sbPageAfter: delta = LargeStep; break;
  }
  SetPosition(Position + delta, PageSize, true);
  // A page area stops once the thumb has come under the pointer.
  if (!HoldsAt(PressedPart(), LastPoint)) {
    // Ends the repeat without SetHeld, so the holder count is lowered here as well. For example, a
    // pointer held at 150 stops paging once the thumb covers 110 to 152.
    Press.StopRepeat();
    TickHolders = std::max(0, TickHolders - 1);
    Invalidate();
  }
}

void TStyledScrollBar::Tick() {
  TFrameScrollBar::Tick();
  // InTick blocks a nested Tick from stepping again while a step is still running.
  if (InTick || PressedPart() == sbNone) return;
  ++InTick;
  // A step once more than the interval has passed since the last one.
  if (Press.RepeatDue(Now(), kRepeatInterval + 1, false)) Step();
  --InTick;
  // Asked for anew after each tick while a part is held; once Step has ended the repeat, no
  // further tick is requested.
  if (PressedPart() != sbNone) RequestControlTick(this);
}

void TStyledScrollBar::MouseEvent(TFrameMouseData* m) {
  Ref<TFrameControl> keep(this);
  if (!IsEnabled()) {
    SetHeld(sbNone);
    TFrameScrollBar::MouseEvent(m);
    return;
  }
  const int32_t part = PartAt(m->X, m->Y);
  if (m->Kind == mkMove) {
    const bool wasHot = ArrowsHot();
    Press.Hover(TrackerPart(part));
    if (ArrowsHot() != wasHot) Invalidate();
    if (MouseButtonsOf(m->Bits) & mbLeft) {
      // Held, the pressed part steps only while the pointer is over it.
      LastPoint = TPoint{m->X, m->Y};
      // Off the pressed part this pauses the repeat; back on it, SetHeld steps at once. Sliding
      // onto another part never starts that one.
      SetHeld(Press.IsPressed(TrackerPart(part)) ? part : sbNone);
    }
  } else if (IsLeftPress(m)) {
    LastPoint = TPoint{m->X, m->Y};
    Press.Hold(TrackerPart(part));
    // Set before SetHeld, which steps at once but leaves the clock alone.
    Press.RepeatTime = Now() + kFirstRepeatDelay;
    SetHeld(part);
  } else if (m->Kind == mkUp && m->Button == mbtLeft) {
    // Forgets the pressed part as well as the repeat, so later moves cannot resume it.
    Press.Hold(kNoPart);
    SetHeld(sbNone);
  }
  TFrameScrollBar::MouseEvent(m);
}

void TStyledScrollBar::MouseLeave(TDrawFrame* frame) {
  // Asked before Leave changes the tracker, while the arrows' hot look can still be told.
  if (ArrowsHot()) Invalidate();
  Press.Leave();
  TFrameScrollBar::MouseLeave(frame);
}

void TStyledScrollBar::EnabledChanged() {
  if (!IsEnabled()) {
    // Without this, a move with the button still down after enabling again would resume the old
    // press.
    Press.Hold(kNoPart);
    SetHeld(sbNone);
  }
  Invalidate();
  TFrameScrollBar::EnabledChanged();
}

void TStyledScrollBar::Paint(TDrawSurface* surface) {
  const int32_t t = Thickness();
  if (Width <= 0 || Height <= 0) return;
  const bool vertical = IsVertical();
  auto rectOf = [&](int32_t from, int32_t to) {
    return vertical ? TRect{0, from, t, to} : TRect{from, 0, to, t};
  };
  const TFColorA pageFill = GetStyles()->DefaultFill;
  // Filled before the arrows, whose boxes then cover the half thickness by which the page areas
  // run under them.
  for (int32_t part : {sbPageBefore, sbPageAfter}) {
    int32_t from, to;
    PartExtent(part, from, to);
    if (to > from) surface->FillRectAlpha(rectOf(from, to), pageFill);
  }
  const bool enabled = IsEnabled();
  const double scale = Style ? Style->Scale : 1.0;
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t part = i == 0 ? sbArrow1 : sbArrow2;
    int32_t from, to;
    PartExtent(part, from, to);
    const bool held = PressedPart() == part;
    // Packs enabled, hot and held into bits 1, 2 and 4, so a held arrow on a hot, enabled bar
    // gives 7. The box image is refreshed only when this differs from the last paint or no image
    // exists yet.
    const uint8_t state = uint8_t((enabled ? 1 : 0) | (ArrowsHot() ? 2 : 0) | (held ? 4 : 0));
    TStageView*& back = i == 0 ? ArrowBack1 : ArrowBack2;
    if (Style && (!back || state != PaintedState[i])) Style->UpdateBoxImage(back, u"disabled", t, t);
    PaintedState[i] = state;
    const TRect box = rectOf(from, to);
    if (back) back->Draw(surface, box.left, box.top);
    const uint8_t direction = vertical ? (i == 0 ? sadUp : sadDown) : (i == 0 ? sadLeft : sadRight);
    TImage* glyph = Style ? Style->GetArrow(direction, enabled && ArrowsHot() ? sacFull : sacDim) : nullptr;
    if (!glyph) continue;
    // Centres the glyph, shifts it one pixel right and down while held, then nudges it the way it
    // points by the rounded scale. At scale 1.5 a 12 pixel glyph in a 24 pixel box starts at 6,
    // and a right arrow moves on to 8, or 9 when held.
    int32_t x = box.left + (t - glyph->Width()) / 2, y = box.top + (t - glyph->Height()) / 2;
    if (held) ++x, ++y;
    const int32_t nudge = RoundTo(scale);
    switch (direction) {
      case sadLeft: x -= nudge; break;
      case sadUp: y -= nudge; break;
      case sadRight: x += nudge; break;
      case sadDown: y += nudge; break;
    }
    surface->DrawImageAt(glyph, box, x, y);
  }
}

// ---- Factory --------------------------------------------------------------------------

namespace {
// The caller receives the reference that Create made; without a parent the result is nil.
TFrameScrollBar* MakeStyledScrollBar(TDrawFrame* parent, uint8_t kind, const std::u16string& name) {
  if (!parent) return nullptr;
  auto* bar = Create<TStyledScrollBar>(parent, kind);
  bar->SetName(name);
  return bar;
}
}  // namespace

void InitStyledScrollBar() { ScrollBarFactory = &MakeStyledScrollBar; }
void FinalizeStyledScrollBar() {
  // Clears the hook only while it still points here, so a factory installed by other code stays.
  if (ScrollBarFactory == &MakeStyledScrollBar) ScrollBarFactory = nullptr;
}

}  // namespace qv
