#include "text/TextElement.h"

#include <algorithm>
#include <cstdlib>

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
  if (start == 1 && GetTextWidth() <= maxWidth) return count;
  while (count > 0 && GetCachedRangeWidth(start, count) > maxWidth) {
    const int32_t next = shrink ? shrink(this, count, false) : count - 1;
    // A callback that does not shrink would loop for ever.
    count = next < count ? next : count - 1;
  }
  return std::max(count, 0);
}

bool TTextElement::CharIndexAtX(int32_t x, int32_t& index) {
  index = 0;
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
  if (index < 1) {
    const int32_t w = GetRangeWidth(1, 0);
    return TCaretPos{w, w};
  }
  return TCaretPos{GetRangeWidth(1, index - 1), GetRangeWidth(1, index)};
}

void TImageTextElement::MeasureUnderline() {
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

int32_t TImageTextElement::GetRangeWidth(int32_t start, int32_t count) {
  TFontUtils* s = TextServices();
  return s ? s->GetTextWidth(FFont, FText, start, count) : 0;
}

void TImageTextElement::GetWidthInfo(TTextWidthInfo& info) {
  if (!FWidthInfoMeasured) {
    int32_t l = 0, r = 0, w = 0;
    if (TFontUtils* s = TextServices()) w = s->MeasureText(FFont, FText, 1, FLength, l, r);
    FWidthInfo.InkLeft = l;
    FWidthInfo.RightGap = r;
    FWidthInfo.Width = w;
    FWidthInfo.InkWidth = w - l - r;
    FWidthInfoMeasured = true;
  }
  info = FWidthInfo;
}

TTextElement* TImageTextElement::CreateSubElement(int32_t start, int32_t count) {
  return Create<TImageTextElement>(FText, start, count, FFont, FBidiMode);
}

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
    for (int32_t i = p; i > 0; --i) FImages[i] = FImages[i - 1];
    FImages[0] = hit;
  } else {
    if (FImageCount < 3) ++FImageCount;
    TImageEntry reused = FImages[FImageCount - 1];
    ReleaseImage(reused.Image);
    for (int32_t i = FImageCount - 1; i > 0; --i) FImages[i] = FImages[i - 1];
    FImages[0] = TImageEntry{nullptr, MakeFontColor(FFont.Color, FFont.Color2, FFont.SingleColor)};
  }
  if (!FImages[0].Image) {
    if (TFontUtils* s = TextServices()) FImages[0].Image = s->RenderText(FFont, FText, 1, FLength, FImageOffset);
  }
  offset = FImageOffset;
  return FImages[0].Image;
}

TTextElement* CreateImageTextElement(const std::u16string& text, int32_t start, int32_t count, const TFontParams& font,
                                     int32_t bidiMode) {
  if (!TextServices()) return nullptr;
  return Create<TImageTextElement>(text, start, count, font, bidiMode);
}

void GetFontMetricsOrDefault(TFontMetrics& metrics, const TFontParams& font) {
  metrics = TFontMetrics();
  if (TFontUtils* s = TextServices()) s->GetFontMetrics(metrics, font);
}

}  // namespace qv
