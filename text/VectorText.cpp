/*
 * Turns per-glyph data into what drawing multi-line text needs. The sizing methods run Layout,
 * which asks GetLineMetrics for each line, and that walks the glyphs through GetLayoutGlyph.
 * Glyphs are read from the subclass on first request and then kept in FGlyphLines, so text and
 * font must be in place before the first layout. Glyph and line metrics stay in whole font pixels;
 * the scale s comes in only in Layout and the methods built on it. The simple variant keeps one
 * text element per line and gets outlines from a vectorizer.
 */
#include "text/VectorText.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qv {

namespace {
// Metrics may come from a show's streams: every sum and conversion saturates instead of
// overflowing.
constexpr double kLimit = 1073741824.0;  // 2^30
// Two saturated values can add up to 2^31, one more than int32_t holds, so sums are formed in
// double or int64_t before they come here. The conversion drops the fraction; callers that care
// round first.
int32_t Sat(double v) { return std::isnan(v) ? 0 : int32_t(std::clamp(v, -kLimit, kLimit)); }
}  // namespace

void TVectorText::Destroy() {
  FGlyphLines.clear();
  TRefObject::Destroy();
}

// The cache keeps the reference and the caller gets a borrowed pointer. An entry is never
// recomputed, so later changes to the text or font do not reach glyphs already made.
TGlyphInfoEx* TVectorText::GetLayoutGlyph(int32_t line, int32_t index) {
  if (line < 0 || line >= LineCount || index < 0) return nullptr;
  const int32_t count = GetGlyphCount(line);
  if (index >= count) return nullptr;
  if (int32_t(FGlyphLines.size()) < LineCount) FGlyphLines.resize(size_t(LineCount));
  std::vector<Ref<TGlyphInfoEx>>& row = FGlyphLines[size_t(line)];
  if (int32_t(row.size()) < count) row.resize(size_t(count));
  Ref<TGlyphInfoEx>& entry = row[size_t(index)];
  if (entry) return entry.Get();
  Ref<TGlyphInfoEx> g = MakeRef<TGlyphInfoEx>();
  GetGlyphInfo(line, index, g->Metrics, g->X);
  GetGlyphOutline(g->Outline, line, index);
  // With an outline, the box comes from its points instead of the font's widths. With x from 1.5
  // to 7.2 and Advance 9: A = 1, B = 8 - 1 = 7, C = 9 - 8 = 1, which still adds up to 9. Control
  // points count too, so the box may be wider than the curve itself. A glyph without contours
  // keeps the metrics it was given.
  if (g->Outline.Count > 0) {
    float minX = g->Outline.Items[0].X, maxX = minX, minY = g->Outline.Items[0].Y, maxY = minY;
    for (int32_t i = 0; i < g->Outline.Count; ++i) {
      const TPathItem& it = g->Outline.Items[size_t(i)];
      minX = std::min(minX, it.X), maxX = std::max(maxX, it.X);
      minY = std::min(minY, it.Y), maxY = std::max(maxY, it.Y);
    }
    TGlyphMetrics& m = g->Metrics;
    m.A = Sat(std::trunc(minX));
    m.B = Sat(std::ceil(double(maxX)) - m.A);
    m.C = Sat(double(m.Advance) - std::ceil(double(maxX)));
    // y grows downwards, so the highest point is the smallest y. The outline can only enlarge the
    // font's ascent and descent, never reduce them.
    m.Ascent = std::max(m.Ascent, Sat(std::ceil(-double(minY))));
    m.Descent = std::max(m.Descent, Sat(std::ceil(double(maxY))));
    m.Height = Sat(double(m.Ascent) + m.Descent);
  }
  entry = g;
  return entry.Get();
}

// Ink covers the pen positions as well as the black boxes, so neither bearing is ever positive.
// One glyph at x 0 with A = -2, B = 10, C = 1 has the edges 0, -2, 8 and 9: Advance 9, LeftBearing
// -2, InkWidth 11, RightBearing 0.
TLineMetrics TVectorText::GetLineMetrics(int32_t line) {
  TLineMetrics m;
  // 64 bits hold the sum of four int32_t values. A start still at INT_MAX after the loop means
  // that no glyph was found.
  int64_t inkLeft = INT_MAX, inkRight = -INT_MAX, start = INT_MAX, end = -INT_MAX;
  int32_t ascent = -INT_MAX, descent = -INT_MAX;
  const int32_t count = (line >= 0 && line < LineCount) ? GetGlyphCount(line) : 0;
  for (int32_t j = 0; j < count; ++j) {
    TGlyphInfoEx* g = GetLayoutGlyph(line, j);
    if (!g) continue;
    const int64_t x = g->X, a = g->Metrics.A, b = g->Metrics.B, c = g->Metrics.C;
    for (int64_t e : {x, x + a, x + a + b, x + a + b + c}) {
      inkLeft = std::min(inkLeft, e);
      inkRight = std::max(inkRight, e);
    }
    start = std::min(start, x);
    end = std::max(end, x + a + b + c);
    ascent = std::max(ascent, g->Metrics.Ascent);
    descent = std::max(descent, g->Metrics.Descent);
  }
  // An empty or nonexistent line has no width but keeps the font's height.
  if (start == INT_MAX) {
    m.Ascent = FontMetrics.Ascent;
    m.Descent = FontMetrics.Descent;
  } else {
    m.Advance = Sat(double(end - start));
    m.LeftBearing = Sat(double(inkLeft - start));
    m.RightBearing = Sat(double(end - inkRight));
    m.InkWidth = Sat(double(inkRight - inkLeft));
    m.Ascent = ascent;
    m.Descent = descent;
  }
  m.Height = Sat(double(m.Ascent) + m.Descent);
  return m;
}

// Size.x becomes the widest advance and Size.y the running top of the next line. Overhangs and the
// maximum ascent and descent are reported beside Size, not included in it.
void TVectorText::Layout(double s, float spacing, TTextLayout& out) {
  const double a = FontMetrics.Ascent, d = FontMetrics.Descent;
  out = TTextLayout();
  out.MaxAscent = float(a * s);
  out.MaxDescent = float(d * s);
  out.LineRects.resize(size_t(std::max(LineCount, 0)));
  out.LineOrigins.resize(size_t(std::max(LineCount, 0)));
  for (int32_t i = 0; i < LineCount; ++i) {
    const TLineMetrics m = GetLineMetrics(i);
    TRect& r = out.LineRects[size_t(i)];
    r = TRect{0, Sat(std::floor(-a * s)), Sat(std::ceil(m.Advance * s)), Sat(std::ceil(d * s))};
    out.Size.x = std::max(out.Size.x, float(r.right - r.left));
    // The gap goes between lines only, and a spacing of 100 adds half a line height. With a = 12,
    // d = 4, s = 1 and spacing 50 the gap is 50 * 16 / 200 = 4, so the second line starts at 20
    // and two lines are 36 high.
    if (i > 0) out.Size.y += float(spacing * (a + d) * s / 200);
    out.LineOrigins[size_t(i)] = TFloatPoint{0, out.Size.y};
    out.Size.y += float((a + d) * s);
    out.LeftOverhang = std::max(out.LeftOverhang, float(-m.LeftBearing * s));
    out.RightOverhang = std::max(out.RightOverhang, float(-m.RightBearing * s));
    out.MaxAscent = std::max(out.MaxAscent, float(m.Ascent * s));
    out.MaxDescent = std::max(out.MaxDescent, float(m.Descent * s));
  }
}

float TVectorText::GetLineHeight(double s) const { return float((FontMetrics.Ascent + FontMetrics.Descent) * s); }

// Adds to the layout size whatever sticks out on each side, rounded up per side, and two more
// pixels. A width of 20.4 with a left overhang of 1.2 gives 20 + 2 + 0 + 2 = 24.
TFloatPoint TVectorText::GetBitmapSize(double s, float spacing) {
  TTextLayout l;
  Layout(s, spacing, l);
  const double a = FontMetrics.Ascent, d = FontMetrics.Descent;
  const double w = std::nearbyint(l.Size.x) + std::ceil(l.LeftOverhang) + std::ceil(l.RightOverhang) + 2;
  const double h = std::nearbyint(l.Size.y) + std::ceil(l.MaxAscent - a * s) + std::ceil(l.MaxDescent - d * s) + 2;
  return TFloatPoint{float(std::max(w, 1.0)), float(std::max(h, 1.0))};
}

// The box of the advances and line heights, moved right and down by what sticks out at the left
// and top. The right overhang and extra descent are not part of it.
TFloatRect TVectorText::GetBounds(double s, float spacing) {
  TTextLayout l;
  Layout(s, spacing, l);
  const float w = std::max(l.Size.x, 1.0f), h = std::max(l.Size.y, 1.0f);
  const float top = float(std::ceil(l.MaxAscent - FontMetrics.Ascent * s));
  return TFloatRect{l.LeftOverhang, top, l.LeftOverhang + w, top + h};
}

// ---- simple vector text ----

void TSimpleVectorText::Destroy() {
  Elements.clear();
  Vectorizer = nullptr;
  TVectorText::Destroy();
}

// A missing line or element counts as having no glyphs. The two methods below rely on this check
// before they index Elements.
int32_t TSimpleVectorText::GetGlyphCount(int32_t line) {
  if (line < 0 || line >= int32_t(Elements.size()) || !Elements[size_t(line)]) return 0;
  return Elements[size_t(line)]->GetGlyphCount();
}

void TSimpleVectorText::GetGlyphInfo(int32_t line, int32_t index, TGlyphMetrics& metrics, int32_t& x) {
  metrics = TGlyphMetrics();
  x = 0;
  if (index < 0 || index >= GetGlyphCount(line)) return;
  TGlyphInfo info;
  Elements[size_t(line)]->GetGlyphInfo(index, info);
  metrics.A = info.A, metrics.B = info.B, metrics.C = info.C, metrics.Advance = info.Advance;
  metrics.Ascent = info.Ascent, metrics.Descent = info.Descent, metrics.Height = info.Height;
  x = info.X;
}

void TSimpleVectorText::GetGlyphOutline(TPath& path, int32_t line, int32_t index) {
  path.Count = 0;
  if (!Vectorizer || index < 0 || index >= GetGlyphCount(line)) return;
  TGlyphInfo info;
  Elements[size_t(line)]->GetGlyphInfo(index, info);
  Vectorizer->GetGlyphOutline(info.ID, path);
}

// LineCount must match Elements, because GetLayoutGlyph checks the line against the former and
// GetGlyphCount against the latter. An empty line therefore gets its element too.
TSimpleVectorText* CreateSimpleVectorText(const TFontParams& font, const std::vector<std::u16string>& lines) {
  Ref<TVectorizer> v = Ref<TVectorizer>::Adopt(VectorizerFactory ? VectorizerFactory() : nullptr);
  if (!v) return nullptr;
  TSimpleVectorText* t = Create<TSimpleVectorText>();
  t->LineCount = int32_t(lines.size());
  t->Vectorizer = v;
  v->GetFontMetrics(font, t->FontMetrics);
  for (const std::u16string& line : lines)
    t->Elements.push_back(
        Ref<TTextElementEx>::Adopt(v->CreateTextElement(font, line, 1, int32_t(line.size()))));
  return t;
}

}  // namespace qv
