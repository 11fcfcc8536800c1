/*
 * Renders a vector text by laying it out at a scale and handing glyph outlines to a filler that
 * calls back into the producer to place their points. Offset and Scale are the state behind that
 * callback, so they must be set before each fill. DrawTextEx fills the whole text into one canvas
 * and turns that into an image, while DrawGlyphBitmaps uses the same setup to measure each glyph
 * and move its pixels into a bitmap of its own. Both append the placed line rectangles to
 * LineRects.
 */
#include "text/TextProducer.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/SysImage.h"

namespace qv {

namespace {
// Saturating conversion: offsets and outlines may come from keys and show streams.
int32_t Sat(double v) { return std::isnan(v) ? 0 : int32_t(std::clamp(v, -536870912.0, 536870912.0)); }
}  // namespace

void TTxtBmpItem::Destroy() {
  ReleaseImage(Image);
  Bitmap = nullptr;
  TRefObject::Destroy();
}

void TTxtBmpList::Add(TTxtBmpItem* item) {
  // Items.size() is the capacity and Count the used length. The store starts at 16 and doubles, so
  // the 17th item grows it to 32.
  if (Count >= int32_t(Items.size())) Items.resize(Items.empty() ? 16 : Items.size() * 2);
  Items[size_t(Count++)] = Ref<TTxtBmpItem>(item);
}

void TTxtBmpList::Clear() {
  // The references are dropped but the vector keeps its size, so refilling the list needs no new
  // growth up to that size.
  for (int32_t i = 0; i < Count; ++i) Items[size_t(i)] = nullptr;
  Count = 0;
}

TTxtBmpItem* TTxtBmpList::Get(int32_t index) const {
  return index >= 0 && index < Count ? Items[size_t(index)].Get() : nullptr;
}

void TTextProducer::Destroy() {
  SetVectorText(nullptr, false);
  FFiller = nullptr;
  TRefObject::Destroy();
}

void TTextProducer::SetVectorText(TVectorText* text, bool owns) {
  // Setting the same text again must not release it; then just the ownership flag changes. No
  // reference is added here, so with owns set the caller hands over its own.
  if (FVectorText && FOwnsVectorText && FVectorText != text) TRefObject::Release(FVectorText);
  FVectorText = text;
  FOwnsVectorText = owns && text;
}

TFloatPoint TTextProducer::MapPoint(TFloatPoint p) { return TFloatPoint{p.x * Scale + Offset.x, p.y * Scale + Offset.y}; }

// Used in place of MapPoint as the filler's callback, it maps a point and also grows InkBounds to
// whole pixels: x values from 2.3 to 5.1 give 2 to 6. Sat keeps the sides within 2^29 either way,
// so right minus left cannot overflow.
TFloatPoint TTextProducer::MeasurePoint(TFloatPoint p) {
  const TFloatPoint m = MapPoint(p);
  InkBounds.left = std::min(InkBounds.left, Sat(std::floor(m.x)));
  InkBounds.top = std::min(InkBounds.top, Sat(std::floor(m.y)));
  InkBounds.right = std::max(InkBounds.right, Sat(std::ceil(m.x)));
  InkBounds.bottom = std::max(InkBounds.bottom, Sat(std::ceil(m.y)));
  return m;
}

bool TTextProducer::Prepare(TFColorA color, double s, TTextLayout& l, int32_t& w, int32_t& h) {
  if (!FVectorText) return false;
  FVectorText->Layout(s, Spacing, l);
  if (!FFiller) FFiller = MakeRef<TRasterHelper>();
  FFiller->StrokeMode = smFill;
  FFiller->Color = color;
  // Bound anew on each call, because DrawGlyphBitmaps replaces it with MeasurePoint on the same
  // filler.
  FFiller->MapPoint = TMethod<TFloatPoint(TFloatPoint)>::Bind<&TTextProducer::MapPoint>(this);
  const double a = FVectorText->FontMetrics.Ascent, d = FVectorText->FontMetrics.Descent;
  // The canvas is the laid-out size plus the ink that overhangs it, plus a one-pixel margin on
  // both sides; LineOrigin adds the matching 1. The w and h answered below leave the overhangs
  // out, and w is the width lines are aligned in.
  const double W = std::ceil(double(l.LeftOverhang)) + std::nearbyint(double(l.Size.x)) +
                   std::ceil(double(l.RightOverhang)) + 2;
  const double H = std::ceil(l.MaxAscent - a * s) + std::nearbyint(double(l.Size.y)) + std::ceil(l.MaxDescent - d * s) + 2;
  // Written as a negated "in range" test so that a NaN size fails too, before anything is
  // converted to an integer or allocated.
  if (!(W >= 1 && W <= kMaxTextBitmapSide && H >= 1 && H <= kMaxTextBitmapSide)) return false;
  w = int32_t(std::nearbyint(l.Size.x));
  h = int32_t(std::nearbyint(l.Size.y));
  FFiller->CreateClearTarget(int32_t(W), int32_t(H));
  return FFiller->Target() != nullptr;
}

TFloatPoint TTextProducer::LineOrigin(const TTextLayout& l, int32_t i, TFloatPoint offset, int32_t w, double s) {
  TFloatPoint origin{l.LineOrigins[size_t(i)].x + offset.x + 1, l.LineOrigins[size_t(i)].y + offset.y + 1};
  const TRect& rect = l.LineRects[size_t(i)];
  // With w = 100 and a line rectangle from 0 to 40, centring adds 50 - 20 = 30 to the origin, and
  // right alignment adds 100 - 40 = 60.
  if (Align == ta_Center)
    origin.x += float(w * 0.5 - (rect.left + rect.right) * 0.5);
  else if (Align == ta_Right)
    origin.x = float(w) + origin.x - float(rect.right);
  TRect placed = rect;
  ShiftRect(placed, Sat(std::nearbyint(origin.x)), Sat(std::nearbyint(origin.y + FVectorText->FontMetrics.Ascent * s)));
  LineRects.Add(placed);
  return origin;
}

bool TTextProducer::Progress() {
  bool stop = false;
  if (OnProgress) OnProgress(stop);
  return stop;
}

TImage* TTextProducer::DrawTextEx(TFColorA color, TFColorA background, double s, bool underline, bool strikeOut,
                                  TFloatPoint offset, const std::u16string& imageArg) {
  TTextLayout l;
  int32_t w = 0, h = 0;
  if (!Prepare(color, s, l, w, h)) return nullptr;
  const TVectorFontMetrics& fm = FVectorText->FontMetrics;
  for (int32_t i = 0; i < FVectorText->LineCount; ++i) {
    const TFloatPoint origin = LineOrigin(l, i, offset, w, s);
    Scale = float(s);
    const int32_t count = FVectorText->GetGlyphCount(i);
    for (int32_t j = 0; j < count; ++j) {
      TGlyphInfoEx* g = FVectorText->GetLayoutGlyph(i, j);
      if (!g) continue;
      // The glyph's X is in unscaled outline units and is multiplied by s here, while the origin
      // and the overhang are already in pixels.
      Offset = TFloatPoint{float(origin.x + l.LeftOverhang + g->X * s), origin.y + l.MaxAscent};
      FFiller->FillPath(g->Outline, false);
    }
    // A bar is filled as a path in outline units through the same mapping, rounded before Scale
    // applies. Positions count upwards from the baseline and y downwards, so position -10 with
    // size 5 covers y 10 to 15, below the baseline.
    auto bar = [&](float pos, float size) {
      const TLineMetrics m = FVectorText->GetLineMetrics(i);
      Offset = TFloatPoint{origin.x + l.LeftOverhang, origin.y + l.MaxAscent};
      const float top = std::nearbyint(-pos), bottom = std::nearbyint(-pos + size);
      const float right = float(m.InkWidth + m.RightBearing);
      TPath p;
      AddPathPoint(p, 0, top, pkMove);
      AddPathPoint(p, right, top, pkLine);
      AddPathPoint(p, right, bottom, pkLine);
      AddPathPoint(p, 0, bottom, pkLine);
      FFiller->FillPath(p, false);
    };
    if (underline) bar(fm.UnderlinePos, fm.UnderlineSize);
    if (strikeOut) bar(fm.StrikeOutPos, fm.StrikeOutSize);
    // Stopping ends the line loop but not the method: the lines drawn so far still become the
    // image.
    if (Progress()) break;
  }
  TDirectBitmap* canvas = FFiller->DetachBitmap();
  FillBackground(canvas, color, background);
  return ImageFromBitmap(canvas, true, imageArg);
}

TImage* TTextProducer::DrawText(TFColorA color, TFColorA background, double s) {
  return DrawTextEx(color, background, s, false, false, TFloatPoint{}, u"");
}

void TTextProducer::FillBackground(TDirectBitmap* bitmap, TFColorA color, TFColorA background) {
  if (!bitmap || SameFColorA(background, color & 0x00FFFFFFu, false)) return;
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    uint32_t* row = bitmap->Row32(y);
    for (int32_t x = 0; x < bitmap->Width(); ++x) {
      const uint32_t px = row[x];
      // Opaque pixels stay, fully clear ones become the plain background, and the rest are blended
      // over a copy of it.
      if (AlphaOf(px) == 255) continue;
      uint32_t out = background;
      if (AlphaOf(px) != 0) BlendFColorAOverPixel(reinterpret_cast<uint8_t*>(&out), px);
      row[x] = out;
    }
    if (Progress()) break;
  }
}

void TTextProducer::DrawGlyphBitmaps(TFColorA color, TFColorA background, double s, TFloatPoint offset,
                                     TTxtBmpList& list) {
  TTextLayout l;
  int32_t w = 0, h = 0;
  if (!Prepare(color, s, l, w, h)) return;
  FFiller->MapPoint = TMethod<TFloatPoint(TFloatPoint)>::Bind<&TTextProducer::MeasurePoint>(this);
  TDirectBitmap* canvas = FFiller->Target();
  const TRect whole{0, 0, canvas->Width(), canvas->Height()};
  int32_t word = 0;
  for (int32_t i = 0; i < FVectorText->LineCount; ++i) {
    const TFloatPoint origin = LineOrigin(l, i, offset, w, s);
    Scale = float(s);
    bool madeSinceBlank = false;
    const int32_t count = FVectorText->GetGlyphCount(i);
    for (int32_t j = 0; j < count; ++j) {
      TGlyphInfoEx* g = FVectorText->GetLayoutGlyph(i, j);
      if (!g) continue;
      // The box starts inside out, so the first point sets all four sides. If no point is traced
      // it stays inside out, and the glyph counts as blank.
      InkBounds = TRect{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
      Offset = TFloatPoint{float(origin.x + l.LeftOverhang + g->X * s), origin.y + l.MaxAscent};
      if (g->Outline.Count > 2) FFiller->FillPath(g->Outline, false);
      if (InkBounds.left > InkBounds.right || InkBounds.top > InkBounds.bottom) {
        // The first blank after a glyph ends the word and further blanks add nothing, so in "a  b"
        // the a is word 0 and the b word 1. Each line end adds one more, so a line ending in a
        // blank leaves a gap in the numbers, but no word spans two lines.
        if (madeSinceBlank) ++word;
        madeSinceBlank = false;
        continue;
      }
      // Sending the cell corners through MeasurePoint also widens InkBounds, so the bitmap covers
      // both the cell and any ink beyond it. This must follow the blank test, or a space would
      // pass as inked.
      const TFloatPoint tl = MeasurePoint(TFloatPoint{0, float(-g->Metrics.Ascent)});
      const TFloatPoint br =
          MeasurePoint(TFloatPoint{float(g->Metrics.Advance), float(g->Metrics.Height - g->Metrics.Ascent)});
      const int32_t bw = InkBounds.right - InkBounds.left, bh = InkBounds.bottom - InkBounds.top;
      if (bw <= 0 || bh <= 0) continue;
      TDirectBitmap* b = Create<TDirectBitmap>(bw, bh, pfA8R8G8B8);
      const TRect src{InkBounds.left, InkBounds.top, InkBounds.right, InkBounds.bottom};
      // The box may reach past the canvas, so just the shared part is copied. src itself stays
      // unclipped, which keeps y - src.top and x - src.left right in the glyph's bitmap.
      for (int32_t y = std::max(src.top, whole.top); y < std::min(src.bottom, whole.bottom); ++y) {
        uint32_t* from = canvas->Row32(y);
        uint32_t* to = b->Row32(y - src.top);
        for (int32_t x = std::max(src.left, whole.left); x < std::min(src.right, whole.right); ++x) {
          to[x - src.left] = from[x];
          // Each copied pixel is set back to the text colour at alpha 0, so the next glyph, which
          // may overlap this box, starts on a clear canvas.
          from[x] = color & 0x00FFFFFFu;
        }
      }
      FillBackground(b, color, background);
      Ref<TTxtBmpItem> item = MakeRef<TTxtBmpItem>();
      item->Bitmap = b;
      item->Image = ImageFromBitmap(b, true, u"");
      item->Origin = TPoint{InkBounds.left, InkBounds.top};
      item->CellTopLeft = tl;
      item->CellBottomRight = br;
      item->Line = i;
      item->Word = word;
      item->Glyph = j;
      list.Add(item.Get());
      madeSinceBlank = true;
    }
    ++word;
    if (Progress()) break;
  }
  // The canvas was scratch space for the glyphs and is released, while the filler stays for the
  // next call.
  TRefObject::Release(FFiller->DetachBitmap());
}

}  // namespace qv
