/*
 * Measures tabs, arrows and the page area, and paints them into bitmaps handed back as images.
 * GetStateName turns flags into a name, and the painters read single letters out of that name to
 * choose their look. The rectangles for the strip and the arrows both build on TabHeight, so they
 * follow the font together. Tab controls reach the theme through GetTabControlTheme, which needs
 * the hook that InitTabTheme fills.
 */
#include "controls/TabTheme.h"

#include <algorithm>
#include <cstring>

#include "controls/DrawFrame.h"
#include "controls/StylesStore.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/SysImage.h"
#include "text/FontServices.h"
#include "text/TextElement.h"

namespace qv {

namespace {

TFColorA Opaque(TFColorA c) { return c | 0xFF000000u; }

void Fill(TDirectBitmap* bitmap, const TRect& rect, TFColorA color) { BlendFillRect(bitmap, rect, Opaque(color)); }

TImage* ToImage(TDirectBitmap* bitmap) {
  if (!bitmap) return nullptr;
  return ImageFromBitmapHook ? ImageFromBitmapHook(bitmap, true, u"") : ImageFromBitmap(bitmap, true, u"");
}

bool HasLetter(const std::u16string& state, char16_t letter) { return state.find(letter) != std::u16string::npos; }

// Swaps rows from both ends inwards through one spare row; of 5 rows, 0 trades with 4, 1 with 3,
// and 2 stays.
void FlipRows(TDirectBitmap* bitmap) {
  const int32_t h = bitmap->Height(), size = bitmap->RowSize();
  std::vector<uint8_t> row(static_cast<size_t>(size));
  for (int32_t top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
    std::memcpy(row.data(), bitmap->RowBytes(top), row.size());
    std::memcpy(bitmap->RowBytes(top), bitmap->RowBytes(bottom), row.size());
    std::memcpy(bitmap->RowBytes(bottom), row.data(), row.size());
  }
}

}  // namespace

void TSimpleTabControlTheme::GetFont(TFontParams& font) {
  if (Styles) font = Styles->DefaultFont;
}

// Measures a throwaway layout. When the metrics give no Height, ascent and descent stand in: 11
// and 3 make 14, and 4 pixels of padding make 18. No device, no layout or no positive height gives
// the default.
int32_t TSimpleTabControlTheme::TabHeight(TDrawFrame* frame) {
  if (!frame || !frame->Device) return kDefaultTabHeight;
  TFontParams font;
  GetFont(font);
  TTextElement* layout = frame->CreateTextLayout(u"Wg", 0, 2, font, 0);
  if (!layout) return kDefaultTabHeight;
  TFontMetrics metrics;
  layout->GetFontMetrics(metrics);
  TRefObject::Release(layout);
  const int32_t height = metrics.Height > 0 ? metrics.Height : metrics.Ascent + metrics.Descent;
  return height > 0 ? height + 4 : kDefaultTabHeight;
}

void TSimpleTabControlTheme::GetContentMargins(TRect& rect, TSize size) {
  rect = TRect{kCaptionMarginX, kCaptionMarginY, size.cx - kCaptionMarginX, size.cy};
}

void TSimpleTabControlTheme::GetTabOffset(uint32_t flags, int32_t& dx, int32_t& dy) {
  dx = 0;
  dy = (flags & tfSelected) ? -kSelectedGrowth : 0;
}

// Reckons with the constant strip height, not the measured one. A 200 by 100 control gives 6, 26,
// 194, 94 with the strip on top and 6, 4, 194, 72 with it below.
void TSimpleTabControlTheme::GetPageRect(TRect& rect, TSize size, int32_t position) {
  rect = TRect{0, 0, size.cx, size.cy};
  if (position == tpBottom)
    rect.bottom = size.cy - kPageStripHeight;
  else
    rect.top = kPageStripHeight;
  rect.top += 4;
  rect.left += 6;
  rect.right -= 6;
  rect.bottom -= 6;
}

// The strip is two pixels higher than a tab. Arrows take two squares of tab height off its right
// end: tab height 22 gives a strip of 24 and a cut of 44.
void TSimpleTabControlTheme::GetTabsRect(TRect& rect, TDrawFrame* frame, TSize size, bool withArrows,
                                         int32_t position) {
  const int32_t h = TabHeight(frame) + 2;
  rect = position == tpBottom ? TRect{0, size.cy - h, size.cx, size.cy} : TRect{0, 0, size.cx, h};
  if (withArrows) rect.right -= 2 * (h - 2);
}

void TSimpleTabControlTheme::GetArrowRect(TRect& rect, TDrawFrame* frame, TSize size, int32_t index,
                                          int32_t position) {
  TRect strip;
  // Only the strip's top and height are used. At width 200 and d 22, arrow 0 spans 178 to 200 and
  // arrow 1 spans 156 to 178, exactly what GetTabsRect cuts off.
  GetTabsRect(strip, frame, size, false, position);
  const int32_t d = strip.bottom - strip.top - 2, w = size.cx;
  rect = index == 0 ? TRect{w - d, strip.top, w, strip.top + d} : TRect{w - 2 * d, strip.top, w - d, strip.top + d};
}

// A hot selected tab in a bottom strip is named "bsh"; a plain one on top has an empty name. The
// painters here test only "b" and "s", so "h" changes nothing they draw.
void TSimpleTabControlTheme::GetStateName(std::u16string& name, uint32_t flags, int32_t position) {
  name.clear();
  if (position == tpBottom) name += u'b';
  if (flags & tfSelected) name += u's';
  if (flags & tfHot) name += u'h';
}

TImage* TSimpleTabControlTheme::PaintPageFrame(const std::u16string& state, int32_t stripHeight, TSize size,
                                               TPoint& offset) {
  offset = TPoint{0, 0};
  if (size.cx <= 0 || size.cy <= 0 || !Styles) return nullptr;
  TDirectBitmap* bitmap = CreateBoxBitmap(size.cx, size.cy, true);
  const bool bottom = HasLetter(state, u'b');
  TRect r = bottom ? TRect{0, 0, size.cx, size.cy - stripHeight} : TRect{0, stripHeight, size.cx, size.cy};
  // Draws a one-pixel frame and shrinks r by it, so the next call lands inside. Right and bottom
  // come last and win the shared corners. The size check stops a tiny page from giving inverted
  // rectangles.
  auto bevel = [&](TFColorA topLeft, TFColorA bottomRight) {
    if (r.right - r.left <= 0 || r.bottom - r.top <= 0) return;
    Fill(bitmap, TRect{r.left, r.top, r.right, r.top + 1}, topLeft);
    Fill(bitmap, TRect{r.left, r.top, r.left + 1, r.bottom}, topLeft);
    Fill(bitmap, TRect{r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
    Fill(bitmap, TRect{r.right - 1, r.top, r.right, r.bottom}, bottomRight);
    r = TRect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  };
  bevel(Styles->HiLight3D, Styles->DefaultFrame);
  bevel(Styles->Light3D, Styles->Shadow3D);
  if (r.right > r.left && r.bottom > r.top) Fill(bitmap, r, Styles->DefaultFill);
  return ToImage(bitmap);
}

TImage* TSimpleTabControlTheme::PaintArrow(const std::u16string& state, int32_t index, TSize size) {
  if (size.cx <= 0 || size.cy <= 0 || !Styles) return nullptr;
  TDirectBitmap* bitmap = CreateBoxBitmap(size.cx, size.cy, true);
  const TFColorA face = Opaque(Styles->DefaultFill), highlight = Opaque(Styles->HiLight3D);
  const TFColorA shadow = Opaque(Styles->Shadow3D), dark = Opaque(Styles->DkShadow3D);
  const bool pressed = HasLetter(state, u's');
  if (pressed)
    Draw3DFrame(bitmap, shadow, dark, highlight, face, face);
  else
    Draw3DFrame(bitmap, face, highlight, dark, shadow, face);
  const int32_t w = size.cx;
  // At width 22 the glyph starts at 9, 5, or at 8, 5 for arrow 1; a press shifts it one pixel
  // right and down along with the sunken frame.
  int32_t x = w / 2 - w / 8 - (index == 1 ? 1 : 0), y = w / 4;
  if (pressed) ++x, ++y;
  const TFColorA text = FColorToFColorA(Styles->DefaultFont.Color, 255);
  const TFColorA ink = Styles->Store ? Styles->Store->LookColor(u"tabctrl", u"arrow", text) : text;
  DrawArrowGlyph(bitmap, x, y, size.cy / 2, Opaque(ink), index == 0);
  return ToImage(bitmap);
}

TImage* TSimpleTabControlTheme::PaintTab(const std::u16string& state, uint8_t style, uint8_t clipEdges, TSize size,
                                         TPoint& offset) {
  offset = TPoint{0, 0};
  if (size.cx <= 0 || size.cy <= 0 || !Styles) return nullptr;
  const bool selected = HasLetter(state, u's');
  int32_t w = size.cx, h = size.cy, y1 = h;
  if (selected) {
    // Grown on each side so it covers its neighbours and the frame's edge below it; the
    // first tab at the strip's edge keeps its left side where it is.
    const bool leftAtEdge = style == tesFirstAtEdge;
    offset = TPoint{leftAtEdge ? 0 : -kSelectedGrowth, -kSelectedGrowth};
    if (!leftAtEdge) w += 2 * kSelectedGrowth;
    h += 2 * kSelectedGrowth;
    // A selected middle tab of 80 by 22 becomes 84 by 26 with y1 at 24: the side lines end on row
    // 24 while the body fills through row 25.
    y1 = h - 2;
  }
  TDirectBitmap* bitmap = CreateBoxBitmap(w, h, true);
  int32_t bodyLeft = 0, bodyRight = w;
  // A side cut by the strip gets no edge lines and the body runs up to it. On a whole side the
  // outermost corner pixels stay unpainted, which rounds the tab.
  if (!(clipEdges & tceLeft)) {
    Fill(bitmap, TRect{0, 2, 1, y1 + 1}, Styles->HiLight3D);
    Fill(bitmap, TRect{1, 1, 2, 2}, Styles->HiLight3D);
    Fill(bitmap, TRect{1, 2, 2, y1 + 1}, Styles->DefaultFill);
    bodyLeft = 2;
  }
  if (!(clipEdges & tceRight)) {
    Fill(bitmap, TRect{w - 1, 2, w, y1 + 1}, Styles->DefaultFrame);
    Fill(bitmap, TRect{w - 2, 1, w - 1, 2}, Styles->DefaultFrame);
    Fill(bitmap, TRect{w - 2, 2, w - 1, y1 + 1}, Styles->DkShadow3D);
    bodyRight = w - 2;
  }
  if (bodyRight > bodyLeft) {
    Fill(bitmap, TRect{bodyLeft, 0, bodyRight, 1}, Styles->HiLight3D);
    Fill(bitmap, TRect{bodyLeft, 1, bodyRight, h}, Styles->DefaultFill);
  }
  // A strip at the bottom shows the same tab upside down.
  if (HasLetter(state, u'b')) FlipRows(bitmap);
  return ToImage(bitmap);
}

TFrameControlTheme* TSimpleTabControlTheme::Make() { return Create<TSimpleTabControlTheme>(); }

// ---- Hook and lookup -------------------------------------------------------------------

TTabThemeHook TabControlThemeHook;

TFrameTabControlTheme* GetTabControlTheme(TControlStyles* styles) {
  const TTabThemeHook hook = TabControlThemeHook;
  // The downcast below relies on this test, since the hook can be set to another class.
  if (!hook.Class || !hook.Class->InheritsFrom(TFrameTabControlTheme::StaticClassInfo())) return nullptr;
  return static_cast<TFrameTabControlTheme*>(
      TFrameControlTheme::GetTheme(styles, u"tabctrl", hook.Class, hook.Factory));
}

void InitTabTheme() {
  TabControlThemeHook.Class = TSimpleTabControlTheme::StaticClassInfo();
  TabControlThemeHook.Factory = &TSimpleTabControlTheme::Make;
}

void FinalizeTabTheme() {
  // Clears the hook only while it still names this class, so a theme class installed in its place
  // stays.
  if (TabControlThemeHook.Class == TSimpleTabControlTheme::StaticClassInfo()) TabControlThemeHook = TTabThemeHook{};
}

}  // namespace qv
