/*
 * Turns closed outlines into per-pixel coverage by scanline and flattens lines and Bezier curves
 * into short chords. Points are rounded to a grid of 16 steps per pixel and stored as edges, which
 * are sorted by their top before scanning. Sixteen sub-scanlines per pixel row add horizontal
 * coverage, in sixteenths of a pixel, to a row of cells, so a fully covered pixel reaches 256.
 * Finished rows go to the outline's SpanProc as runs of non-zero cells, and the cells are then
 * zeroed for the next row. Curve segments are separate from the scan: they pass chord end points
 * to their LineTo callback.
 */
#include "text/Rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/CurveFlatten.h"

namespace qv {

namespace {
// Kept one unit inside 2^30, so the height of an edge between two extreme points
// still fits 32 bits.
constexpr double kFixedLimit = 1073741823.0;

// Rounds to sixteenths of a pixel, so 2.53 becomes 40. NaN becomes 0 and huge values are clamped
// before the cast, which would otherwise be undefined.
int32_t FixedValue(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(std::nearbyint(double(v) * 16.0), -kFixedLimit, kFixedLimit));
}

TPoint Fixed(TFloatPoint p) { return TPoint{FixedValue(p.x), FixedValue(p.y)}; }
}  // namespace

TOutline::TOutline() { Edges.reserve(16); }

void TOutline::Reset() {
  EdgeCount = 0;
  Closed = 1;
}

// Stores the edge from its upper end, while the sign of DY keeps the drawing direction for the
// winding count. From (0,32) to (16,0) gives X 16, Y 0, DY -32 and Slope -0.5, the change in x per
// sub-scanline going down.
void TOutline::AddEdge(TPoint p0, TPoint p1) {
  const int32_t dy = p1.y - p0.y;
  if (dy == 0) return;  // horizontal edges never cross a sub-scanline
  TOutlineItem e;
  if (dy < 0) {
    e.X = p1.x;
    e.Y = p1.y;
    e.DY = dy;
    e.Slope = static_cast<float>((double(p0.x) - double(p1.x)) / double(-dy));
  } else {
    e.X = p0.x;
    e.Y = p0.y;
    e.DY = dy;
    e.Slope = static_cast<float>((double(p1.x) - double(p0.x)) / double(dy));
  }
  // The vector's size acts as capacity; EdgeCount says how many entries are in use, so a reset
  // outline reuses its storage.
  if (EdgeCount >= static_cast<int32_t>(Edges.size()))
    Edges.resize(Edges.empty() ? 16 : Edges.size() * 2);
  Edges[static_cast<size_t>(EdgeCount++)] = e;
}

void TOutline::MoveTo(TFloatPoint p) {
  // An open sub-path is closed back to its start first; an unclosed shape would leave the winding
  // unbalanced and spill to the right.
  if (Closed == 0) LineTo(StartPoint);
  StartPoint = p;
  LastPoint = Fixed(p);
  Closed = 0;
}

void TOutline::LineTo(TFloatPoint p) {
  // Each edge starts at the already rounded end of the one before, so neighbouring edges meet
  // without gaps.
  const TPoint p1 = Fixed(p);
  AddEdge(LastPoint, p1);
  LastPoint = p1;
}

void TOutline::Finish() {
  // Edges added without a move leave the order stale; rebuild it so the scan never
  // reads an index beyond the edges in use.
  if (Closed == 1 && static_cast<int32_t>(SortedEdges.size()) == EdgeCount) return;
  // Closing may add an edge, so it has to come before the index list is sized.
  if (Closed == 0) LineTo(StartPoint);
  SortedEdges.resize(static_cast<size_t>(EdgeCount));
  for (int32_t i = 0; i < EdgeCount; ++i) SortedEdges[static_cast<size_t>(i)] = i;
  std::stable_sort(SortedEdges.begin(), SortedEdges.end(), [this](int32_t a, int32_t b) {
    return Edges[static_cast<size_t>(a)].Y < Edges[static_cast<size_t>(b)].Y;
  });
  Closed = 1;
}

TRasterizer::TRasterizer() {
  FSorter.Init(TSortHandler::TCompare::Bind<&TRasterizer::CompareActive>(this),
               TSortHandler::TExchange::Bind<&TRasterizer::ExchangeActive>(this));
}

int32_t TRasterizer::CompareActive(int32_t i, int32_t j) {
  // Crossings can lie near both ends of the 32-bit range, so the difference is taken in 64 bits.
  const int64_t d = int64_t(FActiveX[static_cast<size_t>(i)]) - FActiveX[static_cast<size_t>(j)];
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// The edge index and its crossing sit in parallel arrays and must move together.
void TRasterizer::ExchangeActive(int32_t i, int32_t j) {
  std::swap(FActiveEdges[static_cast<size_t>(i)], FActiveEdges[static_cast<size_t>(j)]);
  std::swap(FActiveX[static_cast<size_t>(i)], FActiveX[static_cast<size_t>(j)]);
}

// Fills from the previous crossing to x if the winding in force between them counts as inside,
// then applies this edge's direction. Crossings must arrive in ascending x. One left of the bitmap
// fills nothing, as FCurX starts at 0, but still changes the winding.
void TRasterizer::AddCrossing(int32_t x, int32_t dir, int32_t& firstDir) {
  const int32_t m = std::min(x, FRightLimit);
  if (FWinding == 0) firstDir = dir;
  if (FCurX < m) {
    // Multiplying by the direction that left zero makes any non-zero winding positive. Mask -1
    // then keeps every such value (non-zero rule), and mask 1 keeps odd ones (even-odd rule).
    if (((FWinding * firstDir) & FFillMask) > 0) {
      const int32_t first = FCurX / 16, last = (m - 1) / 16;
      if (first == last) {
        FCells[static_cast<size_t>(first)] += static_cast<uint16_t>((m - 1) % 16 + 1 - FCurX % 16);
      } else {
        // From 10 to 40, cell 0 gets 6, cell 1 gets 16 and cell 2 gets 8, which adds up to the 30
        // units covered.
        FCells[static_cast<size_t>(first)] += static_cast<uint16_t>(16 - FCurX % 16);
        FCells[static_cast<size_t>(last)] += static_cast<uint16_t>((m - 1) % 16 + 1);
        for (int32_t c = first + 1; c < last; ++c) FCells[static_cast<size_t>(c)] += 16;
      }
      FMinCol = std::min(FMinCol, first);
      FMaxCol = std::max(FMaxCol, last);
    }
    FCurX = m;
  }
  FWinding += dir;
}

// Reports each run of non-zero cells with inclusive ends. The callback receives the whole cell
// buffer and its last index, which may lie beyond the bitmap width because the buffer only grows.
void TRasterizer::FlushRow(int32_t row) {
  const int32_t high = static_cast<int32_t>(FCells.size()) - 1;
  int32_t c = FMinCol;
  while (c <= FMaxCol) {
    if (FCells[static_cast<size_t>(c)] == 0) {
      ++c;
      continue;
    }
    int32_t last = c;
    while (last < FMaxCol && FCells[static_cast<size_t>(last + 1)] != 0) ++last;
    FOutline->SpanProc(FOutline, row, c, last, FCells.data(), high);
    std::fill(FCells.begin() + c, FCells.begin() + last + 1, uint16_t(0));
    c = last + 1;
  }
  // A minimum above the maximum marks the row as empty.
  FMinCol = 2147483647;
  FMaxCol = 0;
}

void TRasterizer::Rasterize(TOutline* outline, int32_t width, int32_t height) {
  if (!outline || !outline->SpanProc || outline->EdgeCount == 0) return;
  outline->Finish();
  if (width <= 0 || height <= 0) return;
  FOutline = outline;
  FFillMask = outline->EvenOdd ? 1 : -1;
  FActiveCount = 0;
  FRightLimit = width * 16;
  const int32_t bottom = height * 16;
  if (FCells.empty()) {
    FCells.assign(static_cast<size_t>(width), 0);
  } else if (static_cast<int32_t>(FCells.size()) < width) {
    // Doubles until wide enough: 100 cells asked for 250 become 400.
    size_t n = FCells.size();
    while (n < static_cast<size_t>(width)) n *= 2;
    FCells.assign(n, 0);
  }
  const std::vector<int32_t>& sorted = outline->SortedEdges;
  const TDynOutlineItemArray& edges = outline->Edges;
  const int32_t edgeCount = outline->EdgeCount;
  int32_t next = 0;
  // Starts at the topmost edge, skipping empty rows; edges that begin above the bitmap all join at
  // sub-scanline 0.
  int32_t y = std::max(0, edges[static_cast<size_t>(sorted[0])].Y);
  FMinCol = 2147483647;
  FMaxCol = 0;
  while (y < bottom) {
    while (next < edgeCount && edges[static_cast<size_t>(sorted[static_cast<size_t>(next)])].Y <= y) {
      if (FActiveCount >= static_cast<int32_t>(FActiveEdges.size())) {
        const size_t n = FActiveEdges.empty() ? 16 : FActiveEdges.size() * 2;
        FActiveEdges.resize(n);
        FActiveX.resize(n);
      }
      FActiveEdges[static_cast<size_t>(FActiveCount++)] = sorted[static_cast<size_t>(next++)];
    }
    // Crossings at the middle of the sub-scanline; finished edges leave the list.
    int32_t kept = 0, inversions = 0;
    int32_t largest = INT32_MIN;
    for (int32_t i = 0; i < FActiveCount; ++i) {
      const int32_t index = FActiveEdges[static_cast<size_t>(i)];
      const TOutlineItem& e = edges[static_cast<size_t>(index)];
      // Admitted edges have Y at or above y, so the unsigned difference is the true distance even
      // where a signed one would overflow. Passing the test below also proves that the signed
      // subtraction after it fits.
      const uint32_t dist = static_cast<uint32_t>(y) - static_cast<uint32_t>(e.Y);
      if (dist >= static_cast<uint32_t>(std::abs(int64_t(e.DY)))) continue;
      // With X 16, Slope -0.5 and y three steps below the top, 3.5 * -0.5 = -1.75 rounds to -2, so
      // the crossing is at 14.
      const float along = (static_cast<float>(y - e.Y) + 0.5f) * e.Slope;
      double x = double(e.X) + std::nearbyint(double(along));
      x = std::clamp(x, -2147483647.0, 2147483647.0);
      const int32_t xi = static_cast<int32_t>(x);
      // Counts edges lying left of one already kept. The list keeps its order from the previous
      // sub-scanline, so few are expected and the count picks the sorting method.
      if (kept > 0 && xi < largest) ++inversions;
      largest = std::max(largest, xi);
      FActiveEdges[static_cast<size_t>(kept)] = index;
      FActiveX[static_cast<size_t>(kept)] = xi;
      ++kept;
    }
    FActiveCount = kept;
    if (inversions >= 5)
      FSorter.Sort(0, FActiveCount - 1);
    else if (inversions >= 1)
      FSorter.ShakerSort(0, FActiveCount - 1);
    if (FActiveCount > 0) {
      FCurX = 0;
      FWinding = 0;
      int32_t firstDir = 1;
      for (int32_t i = 0; i < FActiveCount; ++i) {
        const int32_t x = FActiveX[static_cast<size_t>(i)];
        AddCrossing(x, edges[static_cast<size_t>(FActiveEdges[static_cast<size_t>(i)])].DY < 0 ? -1 : 1, firstDir);
        // The remaining crossings are at least as far right, and AddCrossing has already filled up
        // to the limit.
        if (x >= FRightLimit) break;
      }
    } else if (next >= edgeCount) {
      if (FMaxCol >= FMinCol) FlushRow(y / 16);
      break;
    }
    ++y;
    // Sixteen sub-scanlines make one pixel row, so y 32 completes row 1.
    if (y % 16 == 0 && FMaxCol >= FMinCol) FlushRow((y - 1) / 16);
  }
  // The cells stay zero between calls.
  if (FMaxCol >= FMinCol) FlushRow((y - 1) / 16);
  FOutline = nullptr;
}

double QuadBezierValue(double p0, double p1, double p2, double t) {
  const double u = 1 - t;
  return u * u * p0 + 2 * t * u * p1 + t * t * p2;
}

TFloatPoint TCurveSegment::PointAt(double t) const {
  switch (Kind) {
    case skLine:
      return TFloatPoint{static_cast<float>(P[0].x + t * (double(P[1].x) - P[0].x)),
                         static_cast<float>(P[0].y + t * (double(P[1].y) - P[0].y))};
    case skQuadratic:
      return TFloatPoint{static_cast<float>(QuadBezierValue(P[0].x, P[1].x, P[2].x, t)),
                         static_cast<float>(QuadBezierValue(P[0].y, P[1].y, P[2].y, t))};
    case skCubic:
      return TFloatPoint{static_cast<float>(CubicBezierValue(P[0].x, P[1].x, P[2].x, P[3].x, t)),
                         static_cast<float>(CubicBezierValue(P[0].y, P[1].y, P[2].y, P[3].y, t))};
    default:
      return P[0];
  }
}

// Emits the end of each piece but not P[0]; the receiver must already be at the start point.
void TCurveSegment::Flatten() const {
  if (Kind < skLine || !LineTo) return;
  FlattenRange(0.0, P[0], 1.0, PointAt(1.0), 32);
}

// The control points of the piece over [t0, t1] are the curve's blossom at (t0.., t1..);
// their bounding box holds the piece.
bool TCurveSegment::HullOutsideClip(double t0, double t1) const {
  const int32_t degree = Kind - 1;  // 1 line, 2 quadratic, 3 cubic
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int32_t k = 0; k <= degree; ++k) {
    // Blossom arguments: degree - k times t0, k times t1.
    double x[4], y[4];
    for (int32_t i = 0; i <= degree; ++i) x[i] = P[i].x, y[i] = P[i].y;
    for (int32_t level = 0; level < degree; ++level) {
      // Mixing t0 and t1 across the levels yields the piece's own control points: for a quadratic,
      // k 0 is the point at t0, k 1 the middle control point and k 2 the point at t1.
      const double u = level < degree - k ? t0 : t1;
      for (int32_t i = 0; i < degree - level; ++i) {
        x[i] = (1 - u) * x[i] + u * x[i + 1];
        y[i] = (1 - u) * y[i] + u * y[i + 1];
      }
    }
    if (k == 0) {
      minX = maxX = x[0];
      minY = maxY = y[0];
    } else {
      minX = std::min(minX, x[0]), maxX = std::max(maxX, x[0]);
      minY = std::min(minY, y[0]), maxY = std::max(maxY, y[0]);
    }
  }
  return maxX < Clip.left || minX > Clip.right || maxY < Clip.top || minY > Clip.bottom;
}

void TCurveSegment::FlattenRange(double t0, TFloatPoint p0, double t1, TFloatPoint p1, int32_t depth) const {
  if (HasClip && HullOutsideClip(t0, t1)) {
    // A piece wholly to one side of the clip becomes a single chord; its end is still emitted so
    // the outline stays connected.
    LineTo(p1);
    return;
  }
  const double tm = static_cast<float>((t0 + t1) / 2);
  const TFloatPoint pm = PointAt(tm);
  // The midpoint test alone would accept a symmetric S-curve, whose middle lies on its chord, so
  // the ends must also be closer than Tolerance. Straight lines are split as well: length 100 with
  // Tolerance 30 gives four pieces of 25.
  const bool flat = std::fabs(p0.x - p1.x) < Tolerance && std::fabs(p0.y - p1.y) < Tolerance &&
                    std::fabs((p0.x + p1.x) / 2 - pm.x) < 0.5f && std::fabs((p0.y + p1.y) / 2 - pm.y) < 0.5f;
  if (flat || depth == 0) {
    LineTo(p1);
    return;
  }
  // The first half must run before the second, so that points come out in curve order; both share
  // pm, which keeps them joined.
  FlattenRange(t0, p0, tm, pm, depth - 1);
  FlattenRange(tm, pm, t1, p1, depth - 1);
}

}  // namespace qv
