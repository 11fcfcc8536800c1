/*
 * Builds vector paths from shapes or from path text, maps them through a matrix or a point
 * callback, and blends them with antialiasing into a 32-bit bitmap. ParsePathText turns text into
 * path items; FillPath maps the items, flattens the curves and passes an outline to the
 * rasterizer, which calls back BlendSpan row by row with coverage values. Strokes take the same
 * way, but their points are gathered first and turned into an outline around the line. A gradient
 * must be built after its stops are added and before it colours spans. The last functions fill
 * rectangles directly, without paths.
 */
#include "text/Paths.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/Bitmap.h"
#include "imaging/SysImage.h"

namespace qv {

// ---- paths ----

int32_t AddPathPoint(TPath& path, float x, float y, int32_t kind) {
  // A count of 0 starts the path afresh, which is how GetGlyphOutline reuses one. After that the
  // array doubles when full (16, 32, 64), so Items.size() is capacity and only Count tells how
  // many points are valid.
  if (path.Items.empty() || path.Count <= 0) {
    path.Items.assign(16, TPathItem{});
    path.Count = 0;
  } else if (path.Count >= static_cast<int32_t>(path.Items.size())) {
    path.Items.resize(path.Items.size() * 2);
  }
  path.Items[static_cast<size_t>(path.Count)] = TPathItem{x, y, kind};
  return path.Count++;
}

// The last line returns to the first corner, so the figure is complete without a close item and
// can also be stroked as a closed line.
void AddRectToPath(TPath& path, float x, float y, float w, float h) {
  AddPathPoint(path, x, y, pkMove);
  AddPathPoint(path, x + w, y, pkLine);
  AddPathPoint(path, x + w, y + h, pkLine);
  AddPathPoint(path, x, y + h, pkLine);
  AddPathPoint(path, x, y, pkLine);
}

// The band is 2 * e thick and centred on the rectangle's edge: x = 10 with e = 2 covers 8 to 12.
// The inner loop runs the opposite way round to the outer one, so the middle stays empty under the
// winding rule as well as under even-odd; reversing one loop would fill it.
void AddFrameToPath(TPath& path, float x, float y, float w, float h, float e) {
  AddPathPoint(path, x - e, y - e, pkMove);
  AddPathPoint(path, x + w + e, y - e, pkLine);
  AddPathPoint(path, x + w + e, y + h + e, pkLine);
  AddPathPoint(path, x - e, y + h + e, pkLine);
  AddPathPoint(path, x - e, y - e, pkLine);
  AddPathPoint(path, x + e, y + e, pkMove);
  AddPathPoint(path, x + e, y + h - e, pkLine);
  AddPathPoint(path, x + w - e, y + h - e, pkLine);
  AddPathPoint(path, x + w - e, y + e, pkLine);
  AddPathPoint(path, x + e, y + e, pkLine);
}

// Each corner is one quadratic curve: its control point is the rectangle's sharp corner and its
// end point lies r along the next side. r should not exceed half the shorter side, or the straight
// parts run backwards.
void AddRoundRectToPath(TPath& path, float x, float y, float w, float h, float r) {
  AddPathPoint(path, x + r, y, pkMove);
  AddPathPoint(path, x + w - r, y, pkLine);
  AddPathPoint(path, x + w, y, pkQuadratic);
  AddPathPoint(path, x + w, y + r, pkQuadratic);
  AddPathPoint(path, x + w, y + h - r, pkLine);
  AddPathPoint(path, x + w, y + h, pkQuadratic);
  AddPathPoint(path, x + w - r, y + h, pkQuadratic);
  AddPathPoint(path, x + r, y + h, pkLine);
  AddPathPoint(path, x, y + h, pkQuadratic);
  AddPathPoint(path, x, y + h - r, pkQuadratic);
  AddPathPoint(path, x, y + r, pkLine);
  AddPathPoint(path, x, y, pkQuadratic);
  AddPathPoint(path, x + r, y, pkQuadratic);
}

void AddRoundRectCubicToPath(TPath& path, float x, float y, float w, float h, float r) {
  // Distance of the control points from the sharp corner, which puts them about 0.552 * r from the
  // ends of the arc, the usual cubic approximation of a quarter circle. With r = 10 they lie 4.48
  // from the corner and 5.52 from the ends.
  const float g = 0.448f * r;
  AddPathPoint(path, x + r, y, pkMove);
  AddPathPoint(path, x + w - r, y, pkLine);
  AddPathPoint(path, x + w - g, y, pkCubic);
  AddPathPoint(path, x + w, y + g, pkCubic);
  AddPathPoint(path, x + w, y + r, pkCubic);
  AddPathPoint(path, x + w, y + h - r, pkLine);
  AddPathPoint(path, x + w, y + h - g, pkCubic);
  AddPathPoint(path, x + w - g, y + h, pkCubic);
  AddPathPoint(path, x + w - r, y + h, pkCubic);
  AddPathPoint(path, x + r, y + h, pkLine);
  AddPathPoint(path, x + g, y + h, pkCubic);
  AddPathPoint(path, x, y + h - g, pkCubic);
  AddPathPoint(path, x, y + h - r, pkCubic);
  AddPathPoint(path, x, y + r, pkLine);
  AddPathPoint(path, x, y + g, pkCubic);
  AddPathPoint(path, x + g, y, pkCubic);
  AddPathPoint(path, x + r, y, pkCubic);
}

// Takes in points up to the first close item after the leading ones; paths from ParsePathText hold
// no close items and are measured whole. Control points count too, so the box can be larger than
// the curve drawn.
TFloatRect GetPathBounds(const TPath& path) {
  TFloatRect b;
  int32_t i = 0;
  while (i < path.Count && path.Items[static_cast<size_t>(i)].Kind == pkClose) ++i;
  bool first = true;
  for (; i < path.Count && path.Items[static_cast<size_t>(i)].Kind != pkClose; ++i) {
    const TPathItem& it = path.Items[static_cast<size_t>(i)];
    if (first) {
      b = TFloatRect{it.X, it.Y, it.X, it.Y};
      first = false;
    } else {
      b.left = std::min(b.left, it.X);
      b.top = std::min(b.top, it.Y);
      b.right = std::max(b.right, it.X);
      b.bottom = std::max(b.bottom, it.Y);
    }
  }
  return b;
}

// ---- path text ----

namespace {

// A single-pass reader that adds points to the path as it goes. The current point, the last
// control point and the start of the figure carry over between commands, because relative, smooth
// and close commands depend on them.
class TPathTextReader {
 public:
  TPathTextReader(const std::u16string& text, TPath& path, bool chained) : T(text), Path(path), Chained(chained) {}

  int32_t Run();

 private:
  static bool IsWhite(char16_t c) { return c <= 0x20; }
  static bool IsNumberChar(char16_t c) {
    return c == u'+' || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == u'e' || c == u'E';
  }
  static bool StartsRepeat(char16_t c) { return c == u'-' || c == u'.' || (c >= u'0' && c <= u'9'); }
  void SkipWhite() {
    while (I < T.size() && IsWhite(T[I])) ++I;
  }
  bool ReadNumber(float& v);
  bool ReadPoint(TFloatPoint& p, bool relative, TFloatPoint base);
  bool NextRepeats() const { return I < T.size() && StartsRepeat(T[I]); }
  // Stores one segment of n points with kinds counting down from n, so the first point's kind
  // tells what the segment is. FillPath goes by that kind and takes the following points by
  // position.
  void Emit(const TFloatPoint* pts, int32_t n) {
    for (int32_t k = 0; k < n; ++k) AddPathPoint(Path, pts[k].x, pts[k].y, n - k);
    if (n >= 2) Prev = pts[n - 2];
    Cur = pts[n - 1];
  }

  const std::u16string& T;
  TPath& Path;
  bool Chained;
  size_t I = 0;
  size_t Stop = 0;  // 0-based position where reading stopped
  TFloatPoint Cur{}, Prev{}, SubStart{};
};

// Takes the longest run of number characters and accepts it only if all of it is one number.
// "10-5" is a single run that fails at the '-', so neighbouring numbers need white space or a
// comma between them. On failure Stop marks the place and the reading position is left at the
// start of the run.
bool TPathTextReader::ReadNumber(float& v) {
  SkipWhite();
  const size_t start = I;
  size_t end = start;
  while (end < T.size() && IsNumberChar(T[end])) ++end;
  // The run must be one decimal number (sign, digits, fraction, exponent); the first
  // character that does not fit is where reading stops.
  auto digit = [this, end](size_t k) { return k < end && T[k] >= u'0' && T[k] <= u'9'; };
  size_t k = start, digits = 0;
  if (k < end && (T[k] == u'+' || T[k] == u'-')) ++k;
  while (digit(k)) ++k, ++digits;
  if (k < end && T[k] == u'.') {
    ++k;
    while (digit(k)) ++k, ++digits;
  }
  if (digits > 0 && k < end && (T[k] == u'e' || T[k] == u'E')) {
    ++k;
    if (k < end && (T[k] == u'+' || T[k] == u'-')) ++k;
    size_t exponent = 0;
    while (digit(k)) ++k, ++exponent;
    // An 'e' without digits after it makes the whole run invalid, as with "2e".
    if (exponent == 0) digits = 0;
  }
  if (digits == 0 || k != end) {
    Stop = k;
    return false;
  }
  std::string s;
  for (size_t i = start; i < end; ++i) s += char(T[i]);
  v = std::strtof(s.c_str(), nullptr);
  // A well-formed number can still be too large for a float: "1e99" becomes infinity and is
  // reported at its first character.
  if (!std::isfinite(v)) {
    Stop = start;
    return false;
  }
  I = end;
  SkipWhite();
  // At most one comma is taken as a separator, so a second one makes the next number fail.
  if (I < T.size() && T[I] == u',') {
    ++I;
    SkipWhite();
  }
  return true;
}

bool TPathTextReader::ReadPoint(TFloatPoint& p, bool relative, TFloatPoint base) {
  float x = 0, y = 0;
  if (!ReadNumber(x) || !ReadNumber(y)) return false;
  p = relative ? TFloatPoint{base.x + x, base.y + y} : TFloatPoint{x, y};
  return true;
}

// Answers 0 when the whole text was read, else the 1-based position of the character that stopped
// it. Points added before an error stay in the path, so a caller must check the result before
// drawing. Empty text is accepted and gives an empty path.
int32_t TPathTextReader::Run() {
  bool needMove = true;
  char16_t lastCmd = 0;
  for (;;) {
    SkipWhite();
    if (I >= T.size()) return 0;
    const size_t cmdPos = I;
    const char16_t c = T[I];
    const char16_t upper = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    // A figure has to open with a move, both at the start and after a close.
    if (needMove && upper != u'M') return int32_t(cmdPos + 1);
    // The smooth commands mirror the control point before them, so they are accepted only after a
    // drawing command and not straight after a move.
    if ((upper == u'S' || upper == u'T')) {
      const char16_t lu = (lastCmd >= u'a' && lastCmd <= u'z') ? char16_t(lastCmd - 32) : lastCmd;
      if (lu != u'L' && lu != u'H' && lu != u'V' && lu != u'Q' && lu != u'C' && lu != u'S' && lu != u'T')
        return int32_t(cmdPos + 1);
    }
    ++I;
    char16_t cmd = c;
    // Each turn handles one set of coordinates, so a command letter may be followed by several
    // sets: "L 1 1 2 2" gives two lines.
    do {
      const char16_t cu = (cmd >= u'a' && cmd <= u'z') ? char16_t(cmd - 32) : cmd;
      const bool r = cmd >= u'a' && cmd <= u'z';
      TFloatPoint base = Cur;
      TFloatPoint pts[3];
      int32_t n = 0;
      bool ok = true;
      switch (cu) {
        case u'M':
          if (!ReadPoint(pts[0], r, base)) {
            ok = false;
            break;
          }
          // The move stores its point here and leaves n at 0, so Emit is not called for it below.
          AddPathPoint(Path, pts[0].x, pts[0].y, pkMove);
          Prev = Cur = SubStart = pts[0];
          needMove = false;
          break;
        case u'L':
          ok = ReadPoint(pts[0], r, base);
          n = 1;
          break;
        case u'H': {
          float v = 0;
          ok = ReadNumber(v);
          pts[0] = TFloatPoint{r ? base.x + v : v, Cur.y};
          n = 1;
          break;
        }
        case u'V': {
          float v = 0;
          ok = ReadNumber(v);
          pts[0] = TFloatPoint{Cur.x, r ? base.y + v : v};
          n = 1;
          break;
        }
        case u'Q':
        case u'C': {
          n = cu == u'Q' ? 2 : 3;
          // Chaining matters only for relative coordinates. From (10, 10), "c 1 0 1 1 0 1" gives
          // (11, 10), (11, 11), (10, 11) when every pair counts from the start of the curve, and
          // (11, 10), (12, 11), (12, 12) when each counts from the pair before.
          for (int32_t k = 0; k < n && ok; ++k) {
            ok = ReadPoint(pts[k], r, base);
            if (Chained && ok) base = pts[k];
          }
          break;
        }
        case u'T':
        case u'S': {
          // The first control point is the previous one mirrored through the current point: after
          // a curve that ended at (10, 0) with control point (8, 5) it is (12, -5). Only the
          // remaining points are read from the text.
          pts[0] = TFloatPoint{2 * Cur.x - Prev.x, 2 * Cur.y - Prev.y};
          n = cu == u'T' ? 2 : 3;
          for (int32_t k = 1; k < n && ok; ++k) {
            ok = ReadPoint(pts[k], r, base);
            if (Chained && ok) base = pts[k];
          }
          break;
        }
        case u'Z':
          // Nothing is stored for a close; the pen goes back to the start of the figure. The
          // continue below jumps to the loop's condition, which needMove makes false, so control
          // returns to reading a command.
          needMove = true;
          Prev = Cur = SubStart;
          lastCmd = cmd;
          continue;  // repetition never follows a close
        default:
          return int32_t(cmdPos + 1);
      }
      if (!ok) return int32_t(Stop + 1);
      if (n > 0) Emit(pts, n);
      lastCmd = cmd;
      // After a move, repeated coordinates are lines.
      if (cu == u'M') cmd = r ? u'l' : u'L';
    } while (!needMove && NextRepeats());
  }
}

}  // namespace

int32_t ParsePathText(const std::u16string& text, TPath& path, bool chained) {
  TPathTextReader reader(text, path, chained);
  return reader.Run();
}

// ---- matrices ----

TMatrix3 MatrixIdentity() { return TMatrix3{1, 0, 0, 0, 1, 0, 0, 0, 1}; }
// Points are row vectors, so the offset sits in the last row (elements 6 and 7), where MatrixApply
// reads it.
TMatrix3 MatrixTranslate(float tx, float ty) { return TMatrix3{1, 0, 0, 0, 1, 0, tx, ty, 1}; }
TMatrix3 MatrixScale(float sx, float sy) { return TMatrix3{sx, 0, 0, 0, sy, 0, 0, 0, 1}; }

// The product applies a first and then b. Translating by -10 and then scaling by 2 takes x = 15 to
// 5 and then to 10; with the arguments swapped it would give 20.
TMatrix3 MatrixMultiply(const TMatrix3& a, const TMatrix3& b) {
  TMatrix3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float s = 0;
      for (int k = 0; k < 3; ++k) s += a[size_t(i * 3 + k)] * b[size_t(k * 3 + j)];
      r[size_t(i * 3 + j)] = s;
    }
  return r;
}

TFloatPoint MatrixApply(const TMatrix3& m, TFloatPoint p) {
  return TFloatPoint{m[0] * p.x + m[3] * p.y + m[6], m[1] * p.x + m[4] * p.y + m[7]};
}

// ---- gradients ----

void TLinearGradient::AddStop(float pos, TFColorA color) {
  // Keeps the stops sorted, as Build relies on. A stop at an existing position goes behind the one
  // already there, so two stops at one position make a hard edge in the order they were added.
  auto at = std::upper_bound(Stops.begin(), Stops.end(), pos,
                             [](float p, const TGradientItem& s) { return p < s.Pos; });
  Stops.insert(at, TGradientItem{pos, color});
}

void TLinearGradient::SetAxis(TFloatPoint a, TFloatPoint b) {
  // One unit along the axis is a 1024th of its length, so the local x of a point is directly its
  // index in the colour table: on an axis from x = 0 to 512, x = 256 falls on entry 512, the
  // middle.
  const TFloatPoint d{(b.x - a.x) / 1024.0f, (b.y - a.y) / 1024.0f};
  HasAxis = SetupBasis2F(Basis, a, d, TFloatPoint{d.y, -d.x});
}

// Fills the table between neighbouring stops, with the opacity already worked into each colour's
// alpha. It must run again after a change of stops or opacity, as ColorAt reads only the table. A
// single stop gives one flat colour, and no stops give opaque black.
void TLinearGradient::Build(float opacity) {
  auto scaled = [opacity](TFColorA c) {
    const double a = std::clamp(std::nearbyint(double(AlphaOf(c)) * opacity), 0.0, 255.0);
    return (c & 0x00FFFFFFu) | (uint32_t(a) << 24);
  };
  if (Stops.size() <= 1) {
    Table.fill(Stops.empty() ? 0xFF000000u : scaled(Stops[0].Color));
    return;
  }
  for (size_t k = 0; k + 1 < Stops.size(); ++k) {
    const TFColorA c0 = scaled(Stops[k].Color), c1 = scaled(Stops[k + 1].Color);
    const double s = std::nearbyint(double(Stops[k].Pos) * 1024), e = std::nearbyint(double(Stops[k + 1].Pos) * 1024);
    if (!std::isfinite(s) || !std::isfinite(e)) continue;
    const int64_t n = int64_t(e) - int64_t(s);
    // Stops outside 0..1 only reach the entries that exist.
    auto put = [this](int64_t index, TFColorA c) {
      if (index >= 0 && index < TableSize) Table[size_t(index)] = c;
    };
    // Both stops fall on one entry: the later colour takes it, and the division by n below is
    // avoided.
    if (n == 0) {
      put(int64_t(s), c1);
      continue;
    }
    for (int64_t i = 0; i <= n; ++i) {
      const int64_t index = int64_t(s) + i;
      if (index < 0 || index >= TableSize) continue;
      // The weight runs from 0 to 256 across the pair. For stops at 0 and 0.5 the entries are 0 to
      // 512, so entry 128 gets a weight of 128 * 256 / 512 = 64.
      put(index, MixFColorA(c0, c1, int32_t(std::nearbyint(double(i) * 256.0 / double(n)))));
    }
  }
}

TFColorA TLinearGradient::ColorAt(float x, float y) const {
  double t = 0;
  if (HasAxis) {
    const double u = BasisToLocal2F(Basis, TFloatPoint{x, y}).x;
    // Points before or beyond the axis are held to entry 0 or 1024. A coordinate that is not
    // finite takes entry 0, since NaN would pass through the clamp and give no valid index.
    t = std::isfinite(u) ? std::clamp(std::nearbyint(u), 0.0, 1024.0) : 0.0;
  }
  return Table[size_t(t)];
}

// ---- filler ----

TRasterHelper::TRasterHelper() : Rasterizer(MakeRef<TRasterizer>()), Outline(MakeRef<TOutline>()) {
  // Connects the two halves of the drawing: the rasterizer reports the coverage of each row
  // through this callback.
  Outline->SpanProc = TSpanProc::Bind<&TRasterHelper::BlendSpan>(this);
}

void TRasterHelper::Destroy() {
  if (FTarget) TRefObject::Release(FTarget);
  FTarget = nullptr;
  Outline = nullptr;
  Rasterizer = nullptr;
  TRefObject::Destroy();
}

void TRasterHelper::CreateTarget(int32_t w, int32_t h, TFColorA color) {
  // An impossible size leaves the present target in place.
  if (w < 1 || h < 1) return;
  TDirectBitmap* b = Create<TDirectBitmap>(w, h, pfA8R8G8B8);
  for (int32_t y = 0; y < h; ++y) std::fill_n(b->Row32(y), w, color);
  if (FTarget) TRefObject::Release(FTarget);
  FTarget = b;
}

// Fully transparent, yet the pixels already hold the drawing colour's red, green and blue.
void TRasterHelper::CreateClearTarget(int32_t w, int32_t h) { CreateTarget(w, h, Color & 0x00FFFFFFu); }

// The reference passes to the caller, who must release it; the helper is left without a target.
TDirectBitmap* TRasterHelper::DetachBitmap() { return std::exchange(FTarget, nullptr); }

void TRasterHelper::AttachBitmap(TDirectBitmap* bitmap) {
  // The new reference is taken before the old one is released, so attaching the bitmap that is
  // already the target cannot destroy it.
  if (bitmap) TRefObject::AddRef(bitmap);
  if (FTarget) TRefObject::Release(FTarget);
  FTarget = bitmap;
}

void TRasterHelper::SetTransform(const TMatrix3& m) {
  Transform = m;
  HasTransform = true;
}

TFloatPoint TRasterHelper::Map(TFloatPoint p) {
  // A point callback takes the place of the matrix; the two are not combined.
  if (MapPoint) return MapPoint(p);
  return HasTransform ? MatrixApply(Transform, p) : p;
}

// Blends one row of coverage into the target, which must have 32-bit pixels. The cells are indexed
// by the bitmap's x and run from 0 to 256, 256 being fully covered. The left and top clip edges
// are applied here, while FillPath limits the right and bottom ones through the size it passes to
// the rasterizer.
void TRasterHelper::BlendSpan(TOutline*, int32_t row, int32_t first, int32_t last, const uint16_t* cells, int32_t) {
  if (!FTarget || row < ClipTop || row >= FTarget->Height()) return;
  first = std::max(first, ClipLeft);
  last = std::min(last, FTarget->Width() - 1);
  uint32_t* pixels = FTarget->Row32(row);
  for (int32_t x = first; x <= last; ++x) {
    const uint32_t v = cells[x];
    if (v == 0) continue;
    TFColorA c = Gradient ? Gradient->ColorAt(float(x), float(row)) : Color;
    // Partial coverage scales the alpha: 255 at coverage 128 becomes 127. Full coverage skips this
    // and keeps the colour's alpha as it is.
    if (v != 256) c = (c & 0x00FFFFFFu) | ((AlphaOf(c) * v / 256) << 24);
    BlendFColorAOverPixel(reinterpret_cast<uint8_t*>(pixels + x), c);
  }
}

void TRasterHelper::StepMove(TFloatPoint p) {
  if (StrokeMode == smFill) {
    Outline->MoveTo(p);
    return;
  }
  // When stroking, a move ends the line gathered so far. That line is outlined before the count is
  // reset, or its points would be lost; the new point then starts the next one.
  StrokePolyline();
  StrokeCount = 0;
  StepLine(p);
}

void TRasterHelper::StepLine(TFloatPoint p) {
  if (StrokeMode == smFill) {
    Outline->LineTo(p);
    return;
  }
  // The buffer only grows and is reused by later strokes, so StrokeCount, not its size, tells how
  // many points are valid.
  if (StrokeCount >= static_cast<int32_t>(StrokePoints.size()))
    StrokePoints.resize(StrokePoints.empty() ? 64 : StrokePoints.size() * 2);
  StrokePoints[static_cast<size_t>(StrokeCount++)] = p;
}

// Turns the gathered points into an outline half a line width to each side: once along the points
// and once back, where the reversed direction puts the offset on the other side. An open line
// becomes one contour with flat ends, a closed one two separate loops running opposite ways. No
// segment is added from the last point to the first, so a closed line must itself end where it
// began.
void TRasterHelper::StrokePolyline() {
  const int32_t n = StrokeCount;
  if (n < 2) return;
  const float half = LineWidth / 2;
  auto offset = [half](TFloatPoint a, TFloatPoint b) {
    // The normal to the segment, scaled to half the width: from (0, 0) to (10, 0) with a width of
    // 4 the offset is (0, -2). Two equal points have no direction and get no offset, which avoids
    // dividing by zero.
    const float nx = b.y - a.y, ny = a.x - b.x;
    const float len = std::sqrt(nx * nx + ny * ny);
    if (len == 0) return TFloatPoint{};
    return TFloatPoint{nx * half / len, ny * half / len};
  };
  auto side = [&](auto point, bool firstIsMove) {
    for (int32_t j = 0; j + 1 < n; ++j) {
      const TFloatPoint a = point(j), b = point(j + 1), o = offset(a, b);
      const TFloatPoint pa{a.x + o.x, a.y + o.y}, pb{b.x + o.x, b.y + o.y};
      if (j == 0 && firstIsMove)
        Outline->MoveTo(pa);
      else
        Outline->LineTo(pa);
      // The next segment begins at its own offset point, so the contour goes straight from one to
      // the other, which cuts off the outer side of a corner.
      Outline->LineTo(pb);
    }
  };
  const TFloatPoint* pts = StrokePoints.data();
  side([pts](int32_t j) { return pts[j]; }, true);
  side([pts, n](int32_t j) { return pts[n - 1 - j]; }, StrokeMode == smStrokeClosed);
}

// Maps, flattens and rasterizes a path in the current mode. It answers false without a target or
// for a malformed path, and then nothing is drawn, because the rasterizer runs only after the last
// item. A path that lies outside the clip still counts as success.
bool TRasterHelper::FillPath(const TPath& path, bool evenOdd) {
  if (!FTarget) return false;
  Outline->Reset();
  StrokeCount = 0;
  if (StrokeMode != smFill) {
    if (LineWidth < 0.0001f) return true;
    // Stroke outlines overlap themselves at corners and crossings. The winding rule keeps these
    // parts filled, where even-odd would leave holes.
    Outline->EvenOdd = 0;
  } else {
    Outline->EvenOdd = evenOdd ? 1 : 0;
  }
  // Mapped coordinates are held to 2^26 either way, which also turns infinities into finite
  // numbers.
  static constexpr float kLimit = 67108864.0f;
  auto mapped = [this](const TPathItem& it) {
    TFloatPoint p = Map(TFloatPoint{it.X, it.Y});
    // NaN would keep the curve flattener from ever finding a flat piece.
    p.x = std::isnan(p.x) ? 0.0f : std::clamp(p.x, -kLimit, kLimit);
    p.y = std::isnan(p.y) ? 0.0f : std::clamp(p.y, -kLimit, kLimit);
    return p;
  };
  const int32_t w = std::min(FTarget->Width(), ClipRight), h = std::min(FTarget->Height(), ClipBottom);
  TCurveSegment seg;
  seg.Tolerance = 2.0f;
  seg.LineTo = TMethod<void(TFloatPoint)>::Bind<&TRasterHelper::StepLine>(this);
  // Curves are flattened finely only where they can reach the drawn area.
  const float margin = 1.0f + (StrokeMode != smFill ? LineWidth / 2 : 0.0f);
  seg.HasClip = true;
  seg.Clip = TFloatRect{-margin, -margin, float(std::max(w, 0)) + margin, float(std::max(h, 0)) + margin};
  bool needMove = true;
  TFloatPoint last{};
  // Count is held to the array's real size, so a path whose two fields disagree is not read past
  // its end.
  const int32_t count = std::min<int32_t>(path.Count, static_cast<int32_t>(path.Items.size()));
  for (int32_t i = 0; i < count; ++i) {
    const TPathItem& it = path.Items[static_cast<size_t>(i)];
    const int32_t k = it.Kind;
    if (needMove && k != pkMove) return false;
    if (k == pkClose) {
      needMove = true;
      continue;
    }
    const TFloatPoint p = mapped(it);
    switch (k) {
      case pkMove:
        StepMove(p);
        last = p;
        needMove = false;
        break;
      case pkLine:
        StepLine(p);
        last = p;
        break;
      case pkQuadratic:
        // The control point needs an end point after it; a path that breaks off here is refused.
        if (i + 1 >= count) return false;
        seg.Kind = skQuadratic;
        seg.P[0] = last;
        seg.P[1] = p;
        seg.P[2] = mapped(path.Items[static_cast<size_t>(i + 1)]);
        seg.Flatten();
        last = seg.P[2];
        // Skips the end point already used; together with the loop's own step this moves on to the
        // next segment.
        i += 1;
        break;
      case pkCubic:
        if (i + 2 >= count) return false;
        seg.Kind = skCubic;
        seg.P[0] = last;
        seg.P[1] = p;
        seg.P[2] = mapped(path.Items[static_cast<size_t>(i + 1)]);
        seg.P[3] = mapped(path.Items[static_cast<size_t>(i + 2)]);
        seg.Flatten();
        last = seg.P[3];
        i += 2;
        break;
      default:
        break;
    }
  }
  // StepMove outlines a line only when another one begins, so the last line has to be outlined
  // here.
  if (StrokeMode != smFill) StrokePolyline();
  if (w > 0 && h > 0) Rasterizer->Rasterize(Outline.Get(), w, h);
  return true;
}

// The points are mapped before the line is widened, so width is in target pixels and does not grow
// with the transform. The mode goes back to filling afterwards, so that later FillPath calls are
// not taken as strokes.
bool TRasterHelper::StrokePath(const TPath& path, float width, bool closed) {
  LineWidth = width;
  StrokeMode = closed ? smStrokeClosed : smStrokeOpen;
  const bool ok = FillPath(path, false);
  StrokeMode = smFill;
  return ok;
}

// ---- bitmaps from path text ----

bool FillPathTextInRect(TBitmap* bitmap, const std::u16string& text, const TRect& rect, TFColorA color, bool chained) {
  TDirectBitmap* target = dynamic_cast<TDirectBitmap*>(bitmap);
  if (!target || target->Format() != pfA8R8G8B8) return false;
  if (rect.right <= rect.left || rect.bottom <= rect.top) return false;
  if (rect.left < 0 || rect.top < 0 || rect.right > bitmap->Width() || rect.bottom > bitmap->Height()) return false;
  TPath path;
  // The text must be read to its end; a path that stopped at an error is not drawn in part.
  if (ParsePathText(text, path, chained) != 0) return false;
  const TFloatRect b = GetPathBounds(path);
  const float bw = b.right - b.left, bh = b.bottom - b.top;
  // A drawing without width or height cannot be scaled to the rectangle, so nothing is drawn and
  // the call still succeeds.
  if (bw > 0 && bh > 0) {
    // Moves the path's box to the origin, stretches it to the rectangle's size and moves it into
    // place. Width and height scale separately, so proportions are not kept. A box from 10 to 30
    // in a rectangle from 100 to 140 takes x = 20 to 10, then 20, then 120.
    const TMatrix3 m = MatrixMultiply(
        MatrixMultiply(MatrixTranslate(-b.left, -b.top),
                       MatrixScale(float(rect.right - rect.left) / bw, float(rect.bottom - rect.top) / bh)),
        MatrixTranslate(float(rect.left), float(rect.top)));
    Ref<TRasterHelper> filler = MakeRef<TRasterHelper>();
    filler->Color = color;
    filler->AttachBitmap(target);
    filler->SetTransform(m);
    filler->FillPath(path, false);
    // Gives back the reference that AttachBitmap took; the caller's own stays untouched.
    TRefObject::Release(filler->DetachBitmap());
  }
  return true;
}

// The drawing is stretched over the whole bitmap. A size below 1 or text that does not parse gives
// nil, and the bitmap made for it is released.
TImage* CreatePathTextBitmap(const std::u16string& text, int32_t w, int32_t h, TFColorA color, bool chained) {
  if (w < 1 || h < 1) return nullptr;
  TDirectBitmap* b = Create<TDirectBitmap>(w, h, pfA8R8G8B8);
  if (!FillPathTextInRect(b, text, TRect{0, 0, w, h}, color, chained)) {
    TRefObject::Release(b);
    return nullptr;
  }
  return ImageFromBitmap(b, true, u"");
}

// ---- rectangle fills ----

void FillRectClipped(TDirectBitmap* bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom, TFColorA color,
                     const TRect& clip) {
  TRect r;
  if (!bitmap || !IntersectRect(r, TRect{left, top, right, bottom}, clip)) return;
  bitmap->FillRect(r, color);
}

// The left and top edges stop one pixel short, so the top-right and bottom-left corners belong to
// colorB. In a 10 by 10 rectangle the left edge covers rows 0 to 8 and row 9 is the bottom edge.
void DrawBevelFrame(TDirectBitmap* bitmap, const TRect& rect, TFColorA colorA, TFColorA colorB, const TRect& clip) {
  FillRectClipped(bitmap, rect.left, rect.top, rect.left + 1, rect.bottom - 1, colorA, clip);
  FillRectClipped(bitmap, rect.left, rect.top, rect.right - 1, rect.top + 1, colorA, clip);
  FillRectClipped(bitmap, rect.right - 1, rect.top, rect.right, rect.bottom, colorB, clip);
  FillRectClipped(bitmap, rect.left, rect.bottom - 1, rect.right, rect.bottom, colorB, clip);
}

// Fills row by row, stepping the four channels in fixed point with 16 fraction bits. The pixels
// are replaced rather than blended in the two formats written directly below.
void FillVerticalGradient(TDirectBitmap* bitmap, const TRect& rect, const TRect& clip, TFColorA color1,
                          TFColorA color2) {
  if (!bitmap) return;
  TRect v;
  if (!IntersectRect(v, rect, clip) || !IntersectRect(v, v, TRect{0, 0, bitmap->Width(), bitmap->Height()})) return;
  const int32_t h = rect.bottom - rect.top;
  if (h <= 0) return;
  int64_t value[4], step[4];
  for (int c = 0; c < 4; ++c) {
    const double a = double((color1 >> (8 * c)) & 0xFF), b = double((color2 >> (8 * c)) & 0xFF);
    // The step is based on the full height, so color2 belongs to the row just below the rectangle:
    // from 0 to 100 over 4 rows gives 0, 25, 50 and 75.
    step[c] = int64_t(std::nearbyint((b - a) / h * 65536.0));
    // Starts at the first visible row, so clipping does not shift the gradient: with two of those
    // four rows cut off at the top, the fill begins at 50.
    value[c] = int64_t(std::nearbyint((a + (b - a) * (v.top - rect.top) / h) * 65536.0));
  }
  for (int32_t y = v.top; y < v.bottom; ++y) {
    uint32_t color = 0;
    for (int c = 0; c < 4; ++c) {
      // Rounded steps add up small errors over many rows; the clamp keeps these from spilling into
      // the neighbouring channel.
      const int64_t byte = std::clamp<int64_t>(value[c] / 65536, 0, 255);
      color |= uint32_t(byte) << (8 * c);
      value[c] += step[c];
    }
    if (bitmap->Format() == pfA8R8G8B8) {
      std::fill(bitmap->Row32(y) + v.left, bitmap->Row32(y) + v.right, color);
    } else if (bitmap->Format() == pfR8G8B8) {
      std::fill(bitmap->Row24(y) + v.left, bitmap->Row24(y) + v.right, FColorAToFColor(color));
    } else {
      bitmap->FillRect(TRect{v.left, y, v.right, y + 1}, color);
    }
  }
}

}  // namespace qv
