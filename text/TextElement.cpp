/*
 * Measures, fits and draws one run of text. The base class builds width caching, caret search,
 * fitting and rectangles on a few virtual measurements. The image element answers those through
 * the text services and keeps the results, which stay valid because its text is fixed at
 * construction. Its colours may change later, and they select among the cached images; very wide
 * texts are drawn piecewise instead.
 */
#include "text/TextElement.h"

#include <algorithm>
#include <cstdlib>

#include "core/UString.h"
#include "imaging/Image.h"

namespace qv {

TTextElement::TTextElement(const TFontParams& font, int32_t bidiMode) : FBidiMode(bidiMode), FFont(font) {}

void TTextElement::Destroy() {
  FPrefixWidths.clear();
  FSuffixWidths.clear();
  TRefObject::Destroy();
}

int32_t TTextElement::GetTextWidth() {
  TTextWidthInfo info;
  GetWidthInfo(info);
  return info.Width;
}

int32_t TTextElement::GetCachedRangeWidth(int32_t start, int32_t count) {
  if (count <= 0) return 0;
  if (start <= 1 && count == FLength) return GetTextWidth();
  if (FPrefixWidths.empty() && FLength > 0) {
    FPrefixWidths.assign(size_t(FLength), -1);
    FSuffixWidths.assign(size_t(FLength), -1);
  }
  if (start < 1) start = 1;  // positions before the text count from its start
  count = std::min(count, FLength - start + 1);
  // A start beyond the end of the text leaves nothing after the clipping above.
  if (count <= 0) return 0;
  const size_t k = size_t(count - 1);
  const bool prefix = start == 1, suffix = start + count - 1 == FLength;
  if (prefix && FPrefixWidths[k] >= 1) return FPrefixWidths[k];
  if (suffix && FSuffixWidths[k] >= 1) return FSuffixWidths[k];
  const int32_t w = GetRangeWidth(start, count);
  if (prefix) FPrefixWidths[k] = w;
  if (suffix) FSuffixWidths[k] = w;
  return w;
}

int32_t TTextElement::FitCount(int32_t start, int32_t maxWidth, const TShrinkFunc& shrink) {
  if (start < 1) start = 1;
  if (start > FLength) start = FLength;
  int32_t count = FLength - start + 1;
  if (FLength == 0 || count <= 0) return 0;
  // The whole text is tried first, since its width is the cheapest to get and most texts need no
  // shrinking loop when it fits.
  if (start == 1 && GetTextWidth() <= maxWidth) return count;
  // Longer ranges are known not to fit: the callback still picks the counts, but only
  // those up to this bound are measured.
  const int32_t most = MaxFitCount(start, maxWidth);
  // With 10 characters, a bound of 6 and no callback, the count goes from 10 to 6 without
  // measuring, then down one at a time until the range fits.
  while (count > 0 && (count > most || GetCachedRangeWidth(start, count) > maxWidth)) {
    int32_t next;
    if (shrink)
      next = shrink(this, count, false);
    else
      next = count > most ? most : count - 1;  // one by one: straight to the bound
    // A callback that does not shrink would loop for ever.
    count = next < count ? next : count - 1;
  }
  // A callback may return a negative count; that ends the loop and is reported as 0.
  return std::max(count, 0);
}

int32_t TTextElement::MaxFitCount(int32_t start, int32_t) {
  // The inner max keeps the clamp's limits in order for an empty text, which then yields 0.
  start = std::clamp(start, 1, std::max(FLength, 1));
  return std::max(FLength - start + 1, 0);
}

bool TTextElement::CharIndexAtX(int32_t x, int32_t& index) {
  index = 0;
  // Distances are 64-bit so that far-apart coordinates cannot overflow. Ties keep the lower index,
  // as the comparisons are strict. With caret edges 0, 10 and 20, x = 14 gives index 1: its right
  // edge is 4 away, and index 2 offers 4 and 6.
  int64_t best = 2147483647;
  bool found = false;
  for (int32_t i = 0; i <= FLength; ++i) {
    const TCaretPos b = GetCharBounds(i);
    const int64_t dl = std::llabs(int64_t(b.Left) - x);
    if (dl < best) {
      index = i;
      best = dl;
      found = true;
    }
    const int64_t dr = std::llabs(int64_t(x) - b.Right);
    if (dr < best) {
      index = i;
      best = dr;
      found = true;
    }
  }
  return found;
}

void TTextElement::GetInkRect(TRect& r, const TPoint& origin) {
  TFontMetrics m;
  GetFontMetrics(m);
  r.top = origin.y;
  r.bottom = origin.y + m.Height;
  TTextWidthInfo w;
  GetWidthInfo(w);
  // Plain single-colour text needs just its ink. Otherwise the rectangle also takes in the pen
  // position and the end of the advance: InkLeft 2, InkWidth 30 and RightGap 3 at origin 0 give
  // 2..32 for the ink and 0..35 for the wider form, before the extra column below.
  if (FFont.SingleColor && !(FFont.Style & (fsUnderline | fsStrikeOut))) {
    r.left = origin.x + w.InkLeft;
    r.right = r.left + w.InkWidth;
  } else {
    r.left = std::min(origin.x + w.InkLeft, origin.x);
    r.right = std::max(origin.x + w.InkLeft + w.InkWidth + w.RightGap, origin.x + w.InkLeft + w.InkWidth);
  }
  r.right += 1;
  if (FFont.Style & fsUnderline)
    r.bottom = std::max(r.bottom, r.top + m.Ascent - GetUnderlinePosition() + GetUnderlineThickness());
}

void TTextElement::GetBoundsRect(TRect& r, const TPoint& origin) {
  TFontMetrics m;
  GetFontMetrics(m);
  r = TRect{origin.x, origin.y, origin.x + GetTextWidth(), origin.y + m.Height};
}

// ---- image text element ----

TImageTextElement::TImageTextElement(const std::u16string& text, int32_t start, int32_t count,
                                     const TFontParams& font, int32_t bidiMode)
    : TTextElement(font, bidiMode) {
  // Characters asked for before the text are dropped from the count: start -1 with count 5 becomes
  // start 1 with count 3.
  if (start < 1) {
    count += start - 1;
    start = 1;
  }
  const int32_t available = static_cast<int32_t>(text.size()) - start + 1;
  count = std::min(count, available);
  if (count > 0) FText = text.substr(size_t(start - 1), size_t(count));
  FLength = static_cast<int32_t>(FText.size());
}

void TImageTextElement::Destroy() {
  for (TImageEntry& e : FImages) ReleaseImage(e.Image);
  FImageCount = 0;
  TTextElement::Destroy();
}

void TImageTextElement::GetFontMetrics(TFontMetrics& metrics) {
  if (!FMetricsMeasured) {
    if (TFontUtils* s = TextServices()) s->GetFontMetrics(FMetrics, FFont);
    FMetricsMeasured = true;
  }
  metrics = FMetrics;
}

TCaretPos TImageTextElement::GetCharBounds(int32_t index) {
  index = std::clamp(index, 0, FLength);
  // Index 0 is the caret before the first character, so both of its edges are the width of an
  // empty range.
  if (index < 1) {
    const int32_t w = GetRangeWidth(1, 0);
    return TCaretPos{w, w};
  }
  return TCaretPos{GetRangeWidth(1, index - 1), GetRangeWidth(1, index)};
}

void TImageTextElement::MeasureUnderline() {
  // The largest int32_t in the thickness marks both underline values as not yet measured.
  if (FUnderlineThickness != 2147483647) return;
  int32_t pos = 0, thick = 0;
  if (TFontUtils* s = TextServices()) s->GetUnderlineMetrics(FFont, pos, thick);
  FUnderlinePosition = pos;
  FUnderlineThickness = thick;
}

int32_t TImageTextElement::GetUnderlineThickness() {
  MeasureUnderline();
  return FUnderlineThickness;
}

int32_t TImageTextElement::GetUnderlinePosition() {
  MeasureUnderline();
  return FUnderlinePosition;
}

const TTextRangeWidths* TImageTextElement::Ranges() {
  if (FRangesState == 0) {
    TFontUtils* s = TextServices();
    // A result whose length differs from the text is treated as not offered. Either outcome is
    // remembered, so the services are asked once per element.
    FRangesState = s && s->MeasureTextRanges(FFont, FText, FRanges) && FRanges.Length() == FLength ? 1 : 2;
    if (FRangesState != 1) FRanges = TTextRangeWidths();
  }
  return FRangesState == 1 ? &FRanges : nullptr;
}

int32_t TImageTextElement::GetRangeWidth(int32_t start, int32_t count) {
  TFontUtils* s = TextServices();
  if (!s) return 0;
  if (start < 1 || count <= 0) return s->GetTextWidth(FFont, FText, start, count);
  // One pass measures every range; a long text asked for each of its prefixes (a caret
  // search, a fit) would otherwise be measured once per character.
  if (const TTextRangeWidths* r = Ranges()) return r->Width(FText, start, count);
  return s->GetTextWidth(FFont, FText, start, count);
}

int32_t TImageTextElement::MaxFitCount(int32_t start, int32_t maxWidth) {
  const int32_t all = TTextElement::MaxFitCount(start, maxWidth);
  // An empty text skips the table, which also keeps the clamp below from getting an upper limit of
  // 0.
  const TTextRangeWidths* r = FLength > 0 ? Ranges() : nullptr;
  if (!r) return all;
  return std::min(all, r->MaxFitCount(std::clamp(start, 1, FLength), maxWidth));
}

bool TImageTextElement::RenderSpan(int32_t left, int32_t right, TImage*& image, TPoint& offset) {
  image = nullptr;
  offset = TPoint{};
  const TTextRangeWidths* r = Ranges();
  TFontUtils* s = TextServices();
  if (!r || !s) return false;
  if (FLength == 0 || right <= left) return true;
  const std::vector<int32_t>& e = r->Extent;
  // Overhang 2 and extents 0, 10, 20, 30, 40 widen the span [12, 18) to 10..20, which selects
  // characters 1 and 2. The extents must not decrease, because both searches are binary.
  const int64_t from = int64_t(left) - r->MaxOverhang, to = int64_t(right) + r->MaxOverhang;
  // Character k (1-based) advances from e[k - 1] to e[k]; its ink stays within the
  // overhang of that box. The first whose box ends at or after from, the last whose box
  // starts before to.
  int32_t first = int32_t(std::lower_bound(e.begin() + 1, e.end(), from,
                                           [](int32_t v, int64_t x) { return v < x; }) - e.begin());
  int32_t last = int32_t(std::lower_bound(e.begin(), e.end() - 1, to,
                                          [](int32_t v, int64_t x) { return v < x; }) - e.begin());
  // A surrogate pair is drawn whole.
  if (first >= 2 && first <= FLength && IsLowSurrogate(FText[size_t(first - 1)]) &&
      IsHighSurrogate(FText[size_t(first - 2)]))
    --first;
  if (last >= 1 && last < FLength && IsHighSurrogate(FText[size_t(last - 1)]) && IsLowSurrogate(FText[size_t(last)]))
    ++last;
  // The span lies wholly beside the text. That is a valid answer without an image, so the result
  // is still true.
  if (first > FLength || last < first) return true;
  image = s->RenderText(FFont, FText, first, last - first + 1, offset);
  // The rendered offset is relative to the first drawn character; adding that character's pen
  // position makes it relative to the whole text.
  offset.x += r->PenX(first);
  return true;
}

void TImageTextElement::GetWidthInfo(TTextWidthInfo& info) {
  if (!FWidthInfoMeasured) {
    int32_t l = 0, r = 0, w = 0;
    if (TFontUtils* s = TextServices()) w = s->MeasureText(FFont, FText, 1, FLength, l, r);
    FWidthInfo.InkLeft = l;
    FWidthInfo.RightGap = r;
    FWidthInfo.Width = w;
    // Negative side values make the ink wider than the advance: width 40 with -1 and -2 gives 43.
    FWidthInfo.InkWidth = w - l - r;
    FWidthInfoMeasured = true;
  }
  info = FWidthInfo;
}

// Positions count within this element's own text, not within the string it was cut from.
TTextElement* TImageTextElement::CreateSubElement(int32_t start, int32_t count) {
  return Create<TImageTextElement>(FText, start, count, FFont, FBidiMode);
}

// Cached images stay; the next GetImage looks for one in the new colours.
void TImageTextElement::SetColors(TFColor color, TFColor color2, bool singleColor) {
  FFont.Color = color;
  FFont.Color2 = color2;
  FFont.SingleColor = singleColor;
}

TImage* TImageTextElement::GetImage(int32_t, TPoint& offset) {
  offset = FImageOffset;
  if (FText.empty()) return nullptr;
  int32_t p = 0;
  while (p < FImageCount) {
    // The cached colours go into a copy of the current font because SameFontColor compares two
    // font descriptions, so just the colours can differ.
    TFontParams key = FFont;
    key.Color = FImages[p].Key.Color;
    key.Color2 = FImages[p].Key.Color2;
    key.SingleColor = FImages[p].Key.SingleColor;
    if (SameFontColor(key, FFont)) break;
    ++p;
  }
  if (p < FImageCount) {
    // Most recently used first.
    const TImageEntry hit = FImages[p];
    // A hit on the third of A, B, C leaves C, A, B.
    for (int32_t i = p; i > 0; --i) FImages[i] = FImages[i - 1];
    FImages[0] = hit;
  } else {
    if (FImageCount < 3) ++FImageCount;
    // The last slot is either newly added or the least recently used one. With A, B, C cached, new
    // colours D release C and leave D, A, B.
    TImageEntry reused = FImages[FImageCount - 1];
    ReleaseImage(reused.Image);
    for (int32_t i = FImageCount - 1; i > 0; --i) FImages[i] = FImages[i - 1];
    FImages[0] = TImageEntry{nullptr, MakeFontColor(FFont.Color, FFont.Color2, FFont.SingleColor)};
  }
  // An entry whose earlier rendering gave no image is tried again here.
  if (!FImages[0].Image) {
    if (TFontUtils* s = TextServices()) FImages[0].Image = s->RenderText(FFont, FText, 1, FLength, FImageOffset);
  }
  offset = FImageOffset;
  return FImages[0].Image;
}

TImage* TImageTextElement::GetImageFor(int32_t left, int32_t right, TPoint& offset, bool& owned) {
  owned = false;
  if (FLength > 1 && GetTextWidth() > kWholeImageWidth) {
    TImage* image = nullptr;
    // Success without an image means nothing is visible in the span; a false result falls back to
    // the whole image.
    if (RenderSpan(left, right, image, offset)) {
      owned = image != nullptr;
      return image;
    }
  }
  return GetImage(0, offset);
}

TTextElement* CreateImageTextElement(const std::u16string& text, int32_t start, int32_t count, const TFontParams& font,
                                     int32_t bidiMode) {
  if (!TextServices()) return nullptr;
  return Create<TImageTextElement>(text, start, count, font, bidiMode);
}

void GetFontMetricsOrDefault(TFontMetrics& metrics, const TFontParams& font) {
  // Reset first, so the caller gets default values when no text services exist.
  metrics = TFontMetrics();
  if (TFontUtils* s = TextServices()) s->GetFontMetrics(metrics, font);
}

}  // namespace qv
