/*
 * Holds shadow parameters together with their text key, which serves both as a comparison value
 * and as a compact form that ParseKey reads back. The key is built on demand and cached in Key;
 * the setters clear it when a value changes, and code that writes a field directly must clear it
 * too. SourceKey stays out of the cached part and is appended by GetKey on each call.
 */
#include "slide_render/ShadowParams.h"

#include <algorithm>
#include <cmath>

#include "core/SysUtils.h"
#include "slide_render/KeyFields.h"

namespace qv {

const std::u16string kShadowKeyPrefix = u"Shadow: ";
const std::u16string kNoShadowSource = u"N\\A";

namespace {
template <class T>
void SetField(TShadowParams& p, T& field, const T& value) {
  // Setting an equal value keeps the cached key, which saves building it again.
  if (field == value) return;
  field = value;
  p.ClearKey();
}

std::u16string F(float v) { return KeyFloatText(v, 2); }
std::u16string I(int32_t v) { return IntToText(v); }

float FloatField(const std::u16string& text, float def) {
  double v = 0;
  return ParseKeyFloat(text, v) ? static_cast<float>(v) : def;
}
int32_t IntField(const std::u16string& text, int32_t def) {
  int32_t v = 0;
  return ParseKeyInt(text, v) ? v : def;
}
uint8_t ByteField(const std::u16string& text, uint8_t def) {
  int32_t v = 0;
  // Out-of-range numbers are clamped, not rejected: 300 becomes 255 and -5 becomes 0. Text that is
  // no number gives the default.
  return ParseKeyInt(text, v) ? static_cast<uint8_t>(std::clamp(v, 0, 255)) : def;
}
}  // namespace

void TShadowParams::SetRect(const TFloatRect& rect) {
  if (SameRectF(Rect, rect)) return;
  Rect = rect;
  ClearKey();
}
void TShadowParams::SetMargin(const TFloatPoint& margin) {
  if (Margin.x == margin.x && Margin.y == margin.y) return;
  Margin = margin;
  ClearKey();
}
void TShadowParams::SetSize(float value) { SetField(*this, Size, value); }
void TShadowParams::SetFillAlpha(uint8_t value) { SetField(*this, FillAlpha, value); }
void TShadowParams::SetAlpha1(uint8_t value) { SetField(*this, Alpha1, value); }
void TShadowParams::SetAlpha2(uint8_t value) { SetField(*this, Alpha2, value); }
void TShadowParams::SetGradientType(uint8_t value) { SetField(*this, GradientType, value); }
void TShadowParams::SetSpreadIndex(int32_t value) { SetField(*this, SpreadIndex, value); }
void TShadowParams::SetScaleShift(int32_t value) { SetField(*this, ScaleShift, value); }
void TShadowParams::SetTextFlag(bool value) { SetField(*this, TextFlag, value); }

// The order of these 14 fields must match ParseKey, which reads them by position. IgnoreAlpha and
// UseObjectAxes are not part of the text.
std::u16string TShadowParams::BuildKey() const {
  std::u16string k = kShadowKeyPrefix;
  k += F(Rect.left) + u":" + F(Rect.top) + u":" + F(Rect.right) + u":" + F(Rect.bottom) + u":";
  k += F(Margin.x) + u":" + F(Margin.y) + u":";
  k += I(FillAlpha) + u":" + F(Size) + u":" + I(SpreadIndex) + u":" + I(GradientType) + u":";
  k += I(Alpha1) + u":" + I(Alpha2) + u":" + I(ScaleShift) + u":" + (TextFlag ? u"1" : u"0");
  return k;
}

std::u16string TShadowParams::GetKey() {
  if (Key.empty()) Key = BuildKey();
  // SourceKey is added outside the cache, so changing it needs no ClearKey. It becomes the 15th
  // field.
  return Key + u":" + SourceKey;
}

// The prefix is skipped by its length, not compared. A short text leaves the fields it does not
// reach unchanged, while an unreadable number takes its default, such as 255 for FillAlpha.
void TShadowParams::ParseKey(const std::u16string& text) {
  std::vector<std::u16string> f =
      SplitKeyFields(text, static_cast<int32_t>(kShadowKeyPrefix.size()) + 1, u':', 15);
  const std::size_t n = f.size();
  if (n > 0) Rect.left = FloatField(f[0], 0);
  if (n > 1) Rect.top = FloatField(f[1], 0);
  if (n > 2) Rect.right = FloatField(f[2], 0);
  if (n > 3) Rect.bottom = FloatField(f[3], 0);
  if (n > 4) Margin.x = FloatField(f[4], 0);
  if (n > 5) Margin.y = FloatField(f[5], 0);
  if (n > 6) FillAlpha = ByteField(f[6], 255);
  if (n > 7) Size = FloatField(f[7], 0);
  if (n > 8) SpreadIndex = IntField(f[8], 0);
  if (n > 9) GradientType = ByteField(f[9], 8);
  if (n > 10) Alpha1 = ByteField(f[10], 0);
  if (n > 11) Alpha2 = ByteField(f[11], 0);
  if (n > 12) ScaleShift = IntField(f[12], 0);
  if (n > 13) TextFlag = f[13] == u"1";
  if (n > 14) SourceKey = f[14];
  ClearKey();
}

void TShadowParams::ScaleToArea() {
  const double w = Rect.right - Rect.left;
  const double h = Rect.bottom - Rect.top;
  const double area = (w + 2.0 * Margin.x) * (h + 2.0 * Margin.y);
  // A degenerate shape has nothing to normalise (and would divide by zero).
  if (area > 0 && std::isfinite(area)) {
    // Scales the area, margins included, to about 40000, that of a 200 × 200 square. 800 × 200
    // without margins gives f = 0.5 and becomes 400 × 100. Rounding absorbs small differences, so
    // that like shapes meet on one key; Left, top and Size are not scaled.
    const double f = std::sqrt(40000.0 / area);
    Rect.right = static_cast<float>(std::nearbyint(Rect.right * f));
    Rect.bottom = static_cast<float>(std::nearbyint(Rect.bottom * f));
    Margin.x = static_cast<float>(std::nearbyint(Margin.x * f));
    Margin.y = static_cast<float>(std::nearbyint(Margin.y * f));
  }
  ClearKey();
}

// Fills both key caches, which is why neither side is const. A key already present is used as it
// stands, and TShadow::IsSameParams relies on that when it puts a shape key in its place.
// SourceKey is not compared.
bool TShadowParams::IsEqual(TShadowParams& a, TShadowParams& b) {
  if (a.Key.empty()) a.Key = a.BuildKey();
  if (b.Key.empty()) b.Key = b.BuildKey();
  return a.IgnoreAlpha == b.IgnoreAlpha && a.Key == b.Key;
}

}  // namespace qv
