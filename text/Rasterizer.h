// The anti-aliased polygon filler: an edge list in 1/16-pixel fixed point and a scan
// converter that walks 16 sub-scanlines per pixel row, accumulating coverage in a row of
// cells (256 = fully covered) and handing each covered run of a row to a span callback.
// Also the curve flattener that turns quadratic and cubic segments into line steps.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"
#include "core/Sorter.h"

namespace qv {

// One edge: upper end (X, Y), signed height DY (its sign is the winding direction) and
// dx/dy.
struct TOutlineItem {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t DY = 0;
  float Slope = 0;
};
using TDynOutlineItemArray = std::vector<TOutlineItem>;

class TOutline;
// (outline, row, first column, last column, cells, highest cell index): the row has
// coverage in the cells first..last. The callback only reads the cells.
using TSpanProc = TMethod<void(TOutline*, int32_t, int32_t, int32_t, const uint16_t*, int32_t)>;

class TOutline : public TRefObject {
  QV_CLASS(TOutline, TRefObject)
 public:
  TOutline();
  void Reset();
  // Closes an open contour first.
  void MoveTo(TFloatPoint p);
  void LineTo(TFloatPoint p);
  // Closes the open contour and orders the edges for scanning.
  void Finish();

  TDynOutlineItemArray Edges;
  int32_t EdgeCount = 0;
  uint8_t Closed = 1;
  uint8_t EvenOdd = 0;
  TFloatPoint StartPoint{};
  TPoint LastPoint{};
  std::vector<int32_t> SortedEdges;
  TSpanProc SpanProc;

 private:
  void AddEdge(TPoint from, TPoint to);
};

class TRasterizer : public TRefObject {
  QV_CLASS(TRasterizer, TRefObject)
 public:
  TRasterizer();
  // Fills the outline into the area 0 <= x < width, 0 <= y < height through its span
  // callback, rows in increasing order.
  void Rasterize(TOutline* outline, int32_t width, int32_t height);

 private:
  int32_t CompareActive(int32_t i, int32_t j);
  void ExchangeActive(int32_t i, int32_t j);
  void AddCrossing(int32_t x, int32_t dir, int32_t& firstDir);
  void FlushRow(int32_t row);

  TOutline* FOutline = nullptr;
  std::vector<int32_t> FActiveEdges;
  std::vector<int32_t> FActiveX;
  int32_t FActiveCount = 0;
  TSortHandler FSorter;
  int32_t FFillMask = -1;
  std::vector<uint16_t> FCells;
  int32_t FRightLimit = 0;
  int32_t FCurX = 0;
  int32_t FWinding = 0;
  int32_t FMinCol = 2147483647;
  int32_t FMaxCol = 0;
};

// Kinds of a flattened segment.
enum : int32_t { skPoint = 1, skLine = 2, skQuadratic = 3, skCubic = 4 };

// A segment to flatten: its kind, start point and up to three further points; every
// produced point goes to LineTo.
struct TCurveSegment {
  int32_t Kind = skPoint;
  TFloatPoint P[4]{};
  float Tolerance = 2.0f;
  TMethod<void(TFloatPoint)> LineTo;
  // With a clip box, a piece of the curve whose control hull lies wholly on one side
  // of it is replaced by its chord: nothing inside the box changes (the winding there
  // is the same), and a huge curve costs pieces only where it is visible.
  bool HasClip = false;
  TFloatRect Clip{};

  TFloatPoint PointAt(double t) const;
  // Emits the points from t = 0 (excluded) to t = 1 (included).
  void Flatten() const;

 private:
  void FlattenRange(double t0, TFloatPoint p0, double t1, TFloatPoint p1, int32_t depth) const;
  bool HullOutsideClip(double t0, double t1) const;
};

double QuadBezierValue(double p0, double p1, double p2, double t);

}  // namespace qv
