/*
 * Turns font descriptions into font handles, measures text with them and renders text and glow
 * captions into images. A description becomes a TLogFont, then a handle that TFontRef releases at
 * the end of the call. Callers reach measuring and rendering through the one installed TFontUtils
 * object, which InitFontServices sets and SetTextServices replaces. MeasureTextRanges builds a
 * table from which TTextRangeWidths answers width questions without opening the font again. Text
 * positions are 1-based unless a comment says otherwise.
 */
#include "text/FontServices.h"

#include <algorithm>
#include <cmath>

#include "core/Screen.h"
#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/SysImage.h"

namespace qv {

const TColorRef kColorBtnText = 0x000000;
const TColorRef kColorBtnFace = 0xF0F0F0;

namespace {
// Holds the reference to the installed services; SetTextServices releases it.
TFontUtils* gTextServices = nullptr;

// Start made 1-based and count clipped: false when nothing is left.
bool ClipRange(const std::u16string& text, int32_t& start, int32_t& count) {
  if (start < 1) return false;
  // With five units, start 4 and count 10, two are left. A start past the end leaves zero or less,
  // which the return below reports as false.
  const int32_t left = static_cast<int32_t>(text.size()) - start + 1;
  count = std::min(count, left);
  return count > 0;
}

// Owns one reference to a handle, which may be null. Copying is barred because it would release
// the reference twice.
struct TFontRef {
  TFontHandle* Font;
  explicit TFontRef(TFontHandle* f) : Font(f) {}
  ~TFontRef() {
    if (Font) TRefObject::Release(Font);
  }
  TFontRef(const TFontRef&) = delete;
  TFontRef& operator=(const TFontRef&) = delete;
};

// Halves round to the even neighbour in the default rounding mode, so 2.5 gives 2; values outside
// 0 to 255 are clamped.
uint8_t NearestByte(double v) { return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }
}  // namespace

void GetScreenDPI(int32_t& dpiX, int32_t& dpiY) { Screen()->GetPixelsPerInch(dpiX, dpiY); }

bool MakeLogFont(TLogFont& logFont, int32_t dpi, const std::u16string& name, float size, uint8_t style) {
  logFont = TLogFont();
  // A face name in a TLogFont holds at most 31 units, so a longer name is replaced by a usable
  // face instead of being cut to one that does not exist.
  const std::u16string face = name.size() >= 32 ? std::u16string(u"Arial") : name;
  // A negative height asks for the character height without internal leading: 9 points at 96 dpi
  // give -12.
  logFont.lfHeight = -static_cast<int32_t>(std::nearbyint(double(float(dpi) * size) * (1.0 / 72)));
  logFont.lfWidth = 0;
  logFont.lfWeight = (style & fsBold) ? 700 : 0;
  logFont.lfItalic = (style & fsItalic) ? 1 : 0;
  logFont.lfUnderline = (style & fsUnderline) ? 1 : 0;
  logFont.lfStrikeOut = (style & fsStrikeOut) ? 1 : 0;
  logFont.lfCharSet = 1;
  logFont.lfQuality = 2;
  logFont.lfFaceName = face.substr(0, 31);
  return true;
}

TFontHandle* CreateFontHandle(const std::u16string& name, int32_t dpi, float size, uint8_t style) {
  TLogFont lf;
  MakeLogFont(lf, dpi, name, size, style);
  return CreateFontIndirect(lf);
}

// Sizes by the vertical resolution. The caller owns the handle, which may be null, and has to
// release it.
TFontHandle* CreateFontFromParams(const TFontParams& font) {
  int32_t dx = 96, dy = 96;
  GetScreenDPI(dx, dy);
  return CreateFontHandle(font.Name, dy, font.Size, font.Style);
}

TABC GetCharABC(TFontHandle* font, char16_t ch) {
  TABC abc;
  // A character that cannot be measured counts as having no width and no overhang.
  if (!GetCharABCWidths(font, ch, abc)) abc = TABC();
  return abc;
}

// On failure the metrics stay as passed in, and the height already there is returned.
int32_t GetDcFontMetrics(TFontMetrics& metrics, TFontHandle* font) {
  TTextMetric tm;
  if (GetTextMetrics(font, tm)) {
    metrics.Ascent = tm.tmAscent;
    metrics.Descent = tm.tmDescent;
    metrics.Height = tm.tmHeight;
  }
  return metrics.Height;
}

void GetFontMetricsOf(TFontMetrics& metrics, const TFontParams& font) {
  // Reset first, because GetDcFontMetrics leaves the fields alone when it fails.
  metrics = TFontMetrics();
  TFontRef f(CreateFontFromParams(font));
  GetDcFontMetrics(metrics, f.Font);
}

// Returns the text extent widened by the parts of the first and last glyph that stick out. An
// extent of 50 with A = -2 and C = -1 gives 53. The overhangs come back as zero or negative
// numbers.
int32_t MeasureTextDc(TFontHandle* font, const std::u16string& text, int32_t start, int32_t count,
                      int32_t& leftOverhang, int32_t& rightOverhang) {
  leftOverhang = rightOverhang = 0;
  if (!ClipRange(text, start, count)) return 0;
  const int32_t a = GetCharABC(font, text[size_t(start - 1)]).abcA;
  // The last unit has the 1-based position start + count - 1, hence the index one lower. ClipRange
  // has made sure it exists.
  const int32_t c = GetCharABC(font, text[size_t(start + count - 2)]).abcC;
  int32_t width = GetTextExtent(font, text.data() + start - 1, count);
  if (a < 0) {
    width -= a;
    leftOverhang = a;
  }
  if (c < 0) {
    width -= c;
    rightOverhang = c;
  }
  return width;
}

void GetStringMetricsDc(TStringMetrics& m, TFontHandle* font, const std::u16string& text, int32_t start, int32_t count) {
  m = TStringMetrics();
  m.Width = MeasureTextDc(font, text, start, count, m.LeftOverhang, m.RightOverhang);
  m.InnerWidth = m.Width - m.LeftOverhang - m.RightOverhang;
  TTextMetric tm;
  if (GetTextMetrics(font, tm)) {
    m.Height = tm.tmHeight;
    m.Ascent = tm.tmAscent;
    m.Descent = tm.tmDescent;
  }
}

void GetStringMetrics(TStringMetrics& m, const TFontParams& font, const std::u16string& text, int32_t start,
                      int32_t count) {
  TFontRef f(CreateFontFromParams(font));
  GetStringMetricsDc(m, f.Font, text, start, count);
}

// ---- widths of every range ----

namespace {
// Whether the unit at 0-based index i is the second half of a surrogate pair.
bool PairedLow(const std::u16string& text, size_t i) {
  return i >= 1 && i < text.size() && IsLowSurrogate(text[i]) && IsHighSurrogate(text[i - 1]);
}
// Whether the unit at 0-based index i is the first half of a surrogate pair.
bool PairedHigh(const std::u16string& text, size_t i) {
  return i + 1 < text.size() && IsHighSurrogate(text[i]) && IsLowSurrogate(text[i + 1]);
}
// Needs a valid pair: D801 DC37 gives 0x10000 + 0x400 + 0x37 = 0x10437.
char32_t PairCode(char16_t high, char16_t low) {
  return 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
}
// Lives as long as the program, so Abc can return a reference to it for a character that was not
// measured.
const TABC kNoAbc{};
}  // namespace

const TABC& TTextRangeWidths::Abc(char32_t c) const {
  const auto it = Glyphs.find(c);
  return it == Glyphs.end() ? kNoAbc : it->second;
}

int32_t TTextRangeWidths::Advance(char32_t c) const {
  const TABC& abc = Abc(c);
  return abc.abcA + abc.abcB + abc.abcC;
}

// Gives the width of a range, overhangs included, from the table alone. The text must be the one
// that was measured; a different length is noticed and gives 0, but different characters of the
// same length are not.
int32_t TTextRangeWidths::Width(const std::u16string& text, int32_t start, int32_t count) const {
  const int32_t n = Length();
  if (start < 1 || static_cast<int32_t>(text.size()) != n) return 0;
  count = std::min(count, n - start + 1);
  if (count <= 0) return 0;
  const int32_t end = start + count - 1;
  const char16_t first = text[size_t(start - 1)], last = text[size_t(end - 1)];
  int32_t width = Extent[size_t(end)] - Extent[size_t(start - 1)];
  // A pair cut by the range: the half inside is measured alone.
  if (PairedLow(text, size_t(start - 1))) width += Advance(first);
  // Extent counts a pair in full at its first half. For a pair 20 wide the entries are 0, 20, 20,
  // so the low half alone yields 0 and gets its own advance, while the high half alone yields 20
  // and has the pair's advance exchanged for its own.
  if (PairedHigh(text, size_t(end - 1))) width += Advance(last) - Advance(PairCode(last, text[size_t(end)]));
  const int32_t a = Abc(first).abcA, c = Abc(last).abcC;
  if (a < 0) width -= a;
  if (c < 0) width -= c;
  return width;
}

// Gives an upper bound for the units that fit, to be checked with real widths. With extents 0, 10,
// 20, 30, start 1 and width 15, k is 1 and the result 2. The binary search relies on extents that
// do not decrease.
int32_t TTextRangeWidths::MaxFitCount(int32_t start, int32_t maxWidth) const {
  const int32_t n = Length();
  if (start < 1 || start > n || maxWidth < 0) return 0;
  // The last unit k with Extent[k] - Extent[start - 1] <= maxWidth among start - 1 .. n - 1;
  // a range then holds at most the units up to it and one more.
  const int64_t limit = int64_t(Extent[size_t(start - 1)]) + maxWidth;
  const auto first = Extent.begin() + (start - 1), last = Extent.begin() + n;
  const auto it = std::upper_bound(first, last, limit, [](int64_t v, int32_t e) { return v < e; });
  const int32_t k = static_cast<int32_t>(it - Extent.begin()) - 1;
  return k - start + 2;
}

// Gives the pen position before the unit at position. Position 1 gives 0, and positions outside
// the text are clamped to its ends.
int32_t TTextRangeWidths::PenX(int32_t position) const {
  return Extent.empty() ? 0 : Extent[size_t(std::clamp(position - 1, 0, Length()))];
}

// ---- TFontUtils ----

bool TFontUtils::MeasureTextRanges(const TFontParams&, const std::u16string&, TTextRangeWidths& widths) {
  // An empty table and false tell the caller to measure ranges one by one.
  widths = TTextRangeWidths();
  return false;
}

void TFontUtils::GetDefaultFont(TFontParams& font) {
  font = MakeFontParams(u"Arial", 9.0f, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
}

int32_t TFontUtils::GetTextWidth(const TFontParams& font, const std::u16string& text, int32_t start, int32_t count) {
  int32_t l = 0, r = 0;
  return MeasureText(font, text, start, count, l, r);
}

void TWinFontUtils::GetDefaultFont(TFontParams& font) {
  // The desktop's message font: 9 points of the default sans-serif face.
  int32_t dx = 96, dy = 96;
  GetScreenDPI(dx, dy);
  // The size passes through whole pixels, so it may differ from 9 points: at 100 dpi 12.5 rounds
  // to 12 pixels, which is 8.64 points.
  const int32_t lfHeight = -static_cast<int32_t>(std::nearbyint(dy * 9.0 / 72));
  font = TFontParams();
  font.Name = u"sans-serif";
  font.Size = float(-lfHeight) * 72 / float(dy);
  font.Style = 0;
  font.Color = ColorRefToFColor(kColorBtnText);
  font.Color2 = ColorRefToFColor(kColorBtnFace);
  font.SingleColor = true;
}

void TWinFontUtils::GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) { GetFontMetricsOf(metrics, font); }

void TWinFontUtils::GetUnderlineMetrics(const TFontParams& font, int32_t& position, int32_t& thickness) {
  TFontRef f(CreateFontFromParams(font));
  TOutlineTextMetric otm;
  GetOutlineTextMetrics(f.Font, otm);
  position = otm.otmsUnderscorePosition;
  thickness = otm.otmsUnderscoreSize;
}

int32_t TWinFontUtils::MeasureText(const TFontParams& font, const std::u16string& text, int32_t start, int32_t count,
                                   int32_t& leftOverhang, int32_t& rightOverhang) {
  TFontRef f(CreateFontFromParams(font));
  return MeasureTextDc(f.Font, text, start, count, leftOverhang, rightOverhang);
}

bool TWinFontUtils::MeasureTextRanges(const TFontParams& font, const std::u16string& text,
                                      TTextRangeWidths& widths) {
  widths = TTextRangeWidths();
  TFontRef f(CreateFontFromParams(font));
  if (!f.Font) return false;
  const size_t n = text.size();
  // One entry more than there are units: Extent[i] is the advance of the first i units and
  // Extent[0] stays 0.
  widths.Extent.assign(n + 1, 0);
  // Characters repeat: each distinct one is measured once (a glyph that cannot be loaded
  // has no width, as in the text extent).
  const auto abcOf = [&](char32_t c) -> const TABC& {
    auto it = widths.Glyphs.find(c);
    if (it == widths.Glyphs.end()) {
      TABC abc;
      if (!GetCharABCWidths(f.Font, c, abc)) abc = TABC();
      it = widths.Glyphs.emplace(c, abc).first;
      // Keeps the largest overhang on either side, as a positive number, among the characters met.
      widths.MaxOverhang = std::max({widths.MaxOverhang, -abc.abcA, -abc.abcC});
    }
    return it->second;
  };
  const auto advance = [&](char32_t c) {
    const TABC& abc = abcOf(c);
    return abc.abcA + abc.abcB + abc.abcC;
  };
  int64_t sum = 0;
  for (size_t i = 0; i < n;) {
    const char16_t c = text[i];
    abcOf(c);  // the overhang of a range starting or ending here
    if (PairedHigh(text, i)) {
      abcOf(text[i + 1]);
      sum += advance(PairCode(c, text[i + 1]));
      // Both halves get the sum after the whole pair; TTextRangeWidths::Width corrects ranges that
      // cut through it.
      widths.Extent[i + 1] = widths.Extent[i + 2] = static_cast<int32_t>(sum);
      i += 2;
    } else {
      sum += advance(c);
      widths.Extent[i + 1] = static_cast<int32_t>(sum);
      ++i;
    }
  }
  // Anti-aliasing may touch one pixel past the glyph's box.
  widths.MaxOverhang += 1;
  return true;
}

// Draws the text on a bitmap filled with Color2 and returns it as an image, with offset saying
// where its corner lies relative to the text origin. With SingleColor the background is afterwards
// turned into transparency. Returns null when the range is empty or the font cannot be made.
TImage* TWinFontUtils::RenderText(const TFontParams& font, const std::u16string& text, int32_t start, int32_t count,
                                  TPoint& offset) {
  offset = TPoint{};
  if (start < 1) start = 1;
  if (!ClipRange(text, start, count)) return nullptr;
  TFontRef f(CreateFontFromParams(font));
  if (!f.Font) return nullptr;
  TStringMetrics sm;
  GetStringMetricsDc(sm, f.Font, text, start, count);
  const bool transparent = font.SingleColor;
  const bool lines = (font.Style & (fsUnderline | fsStrikeOut)) != 0;
  TRect box{0, 0, 0, sm.Height};
  if (transparent && !lines) {
    box.left = sm.LeftOverhang;
    box.right = sm.InnerWidth;
  } else {
    box.left = std::min(sm.LeftOverhang, 0);
    box.right = std::max(sm.LeftOverhang + sm.InnerWidth + sm.RightOverhang, sm.LeftOverhang + sm.InnerWidth);
  }
  box.right += 1;
  if (font.Style & fsUnderline) {
    TOutlineTextMetric otm;
    GetOutlineTextMetrics(f.Font, otm);
    // The underline position is negative below the baseline. Ascent 12, position -2 and thickness
    // 1 need 12 + 2 + 1 = 15 rows, so a height of 14 grows by one.
    box.bottom = std::max(box.bottom, box.top + sm.Ascent - otm.otmsUnderscorePosition + otm.otmsUnderscoreSize);
  }
  const int32_t w = box.right - box.left, h = box.bottom - box.top;
  if (w <= 0 || h <= 0) return nullptr;
  TDirectBitmap* bitmap = Create<TDirectBitmap>(w, h, transparent ? pfA8R8G8B8 : pfR8G8B8);
  const TFColor back = font.Color2;
  for (int32_t y = 0; y < h; ++y) {
    if (transparent)
      std::fill_n(bitmap->Row32(y), w, FColorToFColorA(back, 255));
    else
      std::fill_n(bitmap->Row24(y), w, back);
  }
  // Shifting by the box corner keeps a left overhang inside the bitmap: with box.left at -2 the
  // text starts at x = 2, and the offset returned below undoes the shift.
  DrawTextRun(f.Font, bitmap, -box.left, -box.top, text.data() + start - 1, count, font.Color);
  if (transparent) {
    // Straight-alpha colour against the known background.
    const TFColorA backA = FColorToFColorA(back, 255), textA = FColorToFColorA(font.Color, 255);
    const uint8_t bg[3] = {back.b, back.g, back.r};
    for (int32_t y = 0; y < h; ++y) {
      uint32_t* row = bitmap->Row32(y);
      for (int32_t x = 0; x < w; ++x) {
        // The alpha byte is forced to opaque so that the comparisons look at colour alone.
        const uint32_t px = row[x] | 0xFF000000u;
        if (px == backA) {
          row[x] = backA & 0x00FFFFFFu;
          continue;
        }
        if (px == textA) continue;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&row[x]);
        double alpha = 0;
        for (int k = 0; k < 3; ++k) {
          const double b = bg[k], v = p[k];
          double e = 0;
          // Finds the least alpha that can lead from the background to this value. On white, 155
          // needs (255 - 155) * 255 / 255 = 100. The strict comparisons also keep both divisors
          // above zero.
          if (b < v)
            e = std::nearbyint((v - b) * 255 / (255 - b));
          else if (v < b)
            e = std::nearbyint((b - v) * 255 / b);
          // The largest need wins, since a smaller alpha would push some channel outside 0 to 255.
          alpha = std::max(alpha, e);
        }
        uint8_t out[4] = {0, 0, 0, NearestByte(alpha)};
        if (alpha > 0)
          for (int k = 0; k < 3; ++k) out[k] = NearestByte((double(p[k]) - bg[k]) * 255 / alpha + bg[k]);
        row[x] = uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24;
      }
    }
  }
  offset = TPoint{box.left, box.top};
  return ImageFromBitmap(bitmap, true, u"");
}

// ---- the text services instance ----

TFontUtils* TextServices() { return gTextServices; }

// Takes over the caller's reference. The new object is installed before the old one is released,
// so the global does not point at a released object in between.
void SetTextServices(TFontUtils* services) {
  TFontUtils* old = gTextServices;
  gTextServices = services;
  if (old) TRefObject::Release(old);
}

TImage* RenderTextImage(const TFontParams& font, const std::u16string& text, int32_t start, int32_t count,
                        TPoint& offset) {
  // Set here because without installed services nothing else would write it.
  offset = TPoint{};
  TFontUtils* services = TextServices();
  return services ? services->RenderText(font, text, start, count, offset) : nullptr;
}

// ---- glow caption ----

void TGlowCaption::SetText(const std::u16string& text) {
  // Unchanged text returns early, so a new Font, GlowColor or StrongGlow shows only after the text
  // changes.
  if (text == Text) return;
  Text = text;
  TextWidth = 0;
  ReleaseImage(Image);
  TFontUtils* services = TextServices();
  if (!services || Text.empty()) return;
  TFontParams f = Font;
  f.Color = MakeFColor(0, 0, 0);
  f.Color2 = MakeFColor(255, 255, 255);
  const int32_t length = static_cast<int32_t>(Text.size());
  TImage* rendered = services->RenderText(f, Text, 1, length, Offset);
  if (!rendered) return;
  TextWidth = services->GetTextWidth(f, Text, 1, length);
  TBitmap* source = rendered->GetBitmap();
  if (!source) {
    ReleaseImage(rendered);
    return;
  }
  // Leaves four pixels on each side for the glow, which spreads by at most one pixel per pass and
  // direction.
  const int32_t w = source->Width() + 8, h = source->Height() + 8;
  TDirectBitmap* glow = Create<TDirectBitmap>(w, h, source->Format());
  glow->CopyRect(TRect{4, 4, w - 4, h - 4}, source, TPoint{});
  ReleaseImage(rendered);
  const int32_t bpp = glow->Format()->BytesPerPixel;
  const uint8_t c[3] = {GlowColor.b, GlowColor.g, GlowColor.r};
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = glow->RowBytes(y);
    for (int32_t x = 0; x < w; ++x)
      for (int k = 0; k < 3 && k < bpp; ++k) row[x * bpp + k] = c[k];
  }
  const int32_t passes = StrongGlow ? 4 : 2;
  for (int32_t pass = 0; pass < passes; ++pass) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = glow->RowBytes(y);
      // Going left to right reads a right neighbour not yet changed in this pass, so the glow
      // moves one pixel to the left: 0 0 200 becomes 0 100 200.
      for (int32_t i = 0; i + 1 < w; ++i)
        for (int k = 0; k < bpp; ++k) row[i * bpp + k] = uint8_t((row[i * bpp + k] + row[(i + 1) * bpp + k]) >> 1);
    }
    // Going upwards reads rows not yet changed, so a pass spreads one row down; going downwards
    // would smear a row through the rest of the image.
    for (int32_t i = h - 2; i >= 0; --i) {
      uint8_t* below = glow->RowBytes(i + 1);
      const uint8_t* above = glow->RowBytes(i);
      for (int32_t k = 0; k < w * bpp; ++k) below[k] = uint8_t((below[k] + above[k]) >> 1);
    }
  }
  if (StrongGlow) Offset = TPoint{Offset.x + 1, Offset.y - 1};
  Image = ImageFromBitmap(glow, true, u"");
  // The margin shifts the corner by -4 both ways. Two passes move the picture about one pixel left
  // and down, which makes -3 and -5; four passes move it two, hence the extra step above.
  Offset = TPoint{Offset.x - 3, Offset.y - 5};
}

void TGlowCaption::Clear() {
  SetText(u"");
  Metrics = TFontMetrics();
}

// Centres the text itself, not the larger glow image; Offset then accounts for the margin. A rect
// from 10 to 110, a width of 40 and an offset of -3 give x = 37. Metrics is not filled by SetText
// and has to be set separately.
TPoint TGlowCaption::GetDrawPos(const TRect& rect) const {
  return TPoint{(rect.right - rect.left - TextWidth) / 2 + rect.left + Offset.x,
                (rect.bottom - rect.top - Metrics.Height) / 2 + rect.top + Offset.y};
}

void InitFontServices() {
  InitFontFaces();
  SetTextServices(Create<TWinFontUtils>());
}

void FinalizeFontServices() {
  // The services go before the font faces, in the reverse order of InitFontServices.
  SetTextServices(nullptr);
  FinalizeFontFaces();
}

}  // namespace qv
