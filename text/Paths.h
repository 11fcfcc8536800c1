// Vector paths (glyph outlines, icons, button shapes, frames), the path-data text
// notation, and the filler that fills or strokes a path with a solid colour or a linear
// gradient into a 32-bit bitmap through the anti-aliased rasteriser. Beside it a few
// plain rectangle fills.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "core/RefObject.h"
#include "text/Rasterizer.h"

namespace qv {

class TBitmap;
class TDirectBitmap;
class TImage;

// Kinds announce groups: 0 move, 1 line, 2 quadratic (control, end), 3 cubic (control,
// control, end), 9 close marker (a move must follow). Later items of a curve group keep
// whatever kind they were written with.
enum : int32_t { pkMove = 0, pkLine = 1, pkQuadratic = 2, pkCubic = 3, pkClose = 9 };

struct TPathItem {
  float X = 0;
  float Y = 0;
  int32_t Kind = 0;
};
using TPathItemArray = std::vector<TPathItem>;

struct TPath {
  TPathItemArray Items;
  int32_t Count = 0;  // items in use; the array may be longer
};

int32_t AddPathPoint(TPath& path, float x, float y, int32_t kind);
void AddRectToPath(TPath& path, float x, float y, float w, float h);
// A ring of width 2e centred on the rectangle's edge under the non-zero rule.
void AddFrameToPath(TPath& path, float x, float y, float w, float h, float e);
void AddRoundRectToPath(TPath& path, float x, float y, float w, float h, float r);
void AddRoundRectCubicToPath(TPath& path, float x, float y, float w, float h, float r);
// Bounds of the first sub-path (leading close markers skipped); zeros for an empty path.
TFloatRect GetPathBounds(const TPath& path);
// Reads path-data text (M L H V C S Q T Z, relative in lower case; no arcs) into the
// path. With chained, each relative point is relative to the point before it; otherwise
// to the start of its segment. 0 when all was read, else the 1-based position where
// reading stopped.
int32_t ParsePathText(const std::u16string& text, TPath& path, bool chained);

// Row-vector 3x3 matrix, stored row by row: x' = m0 x + m3 y + m6, y' = m1 x + m4 y + m7.
using TMatrix3 = std::array<float, 9>;
TMatrix3 MatrixIdentity();
TMatrix3 MatrixTranslate(float tx, float ty);
TMatrix3 MatrixScale(float sx, float sy);
// Applying the product applies a first, then b.
TMatrix3 MatrixMultiply(const TMatrix3& a, const TMatrix3& b);
TFloatPoint MatrixApply(const TMatrix3& m, TFloatPoint p);

struct TGradientItem {
  float Pos = 0;  // 0..1
  TFColorA Color = 0;
};

class TLinearGradient : public TRefObject {
  QV_CLASS(TLinearGradient, TRefObject)
 public:
  static constexpr int32_t TableSize = 1025;
  // Stops stay ordered; a stop at an existing position goes after it.
  void AddStop(float pos, TFColorA color);
  // The gradient runs from a (entry 0) to b (entry 1024).
  void SetAxis(TFloatPoint a, TFloatPoint b);
  void Build(float opacity);
  TFColorA ColorAt(float x, float y) const;

  std::array<TFColorA, TableSize> Table{};
  TBasis2F Basis{};
  bool HasAxis = false;
  std::vector<TGradientItem> Stops;
};

enum : int32_t { smFill = 0, smStrokeClosed = 1, smStrokeOpen = 2 };

class TRasterHelper : public TRefObject {
  QV_CLASS(TRasterHelper, TRefObject)
 public:
  TRasterHelper();
  void Destroy() override;

  // A new A8R8G8B8 target filled with the colour, when both sides are at least 1.
  void CreateTarget(int32_t w, int32_t h, TFColorA color);
  void CreateClearTarget(int32_t w, int32_t h);
  // Hands the target (with the filler's reference) to the caller.
  TDirectBitmap* DetachBitmap();
  // Draws into the bitmap (shares the caller's reference); it must be A8R8G8B8.
  void AttachBitmap(TDirectBitmap* bitmap);
  TDirectBitmap* Target() const { return FTarget; }

  void SetTransform(const TMatrix3& m);
  void ClearTransform() { HasTransform = false; }
  TFloatPoint Map(TFloatPoint p);

  // False without a target, for a path not starting with a move, or for a curve cut
  // short; nothing is drawn then.
  bool FillPath(const TPath& path, bool evenOdd);
  bool StrokePath(const TPath& path, float width, bool closed);

  Ref<TRasterizer> Rasterizer;
  Ref<TOutline> Outline;
  TMatrix3 Transform = MatrixIdentity();
  bool HasTransform = false;
  int32_t StrokeMode = smFill;
  std::vector<TFloatPoint> StrokePoints;
  int32_t StrokeCount = 0;
  float LineWidth = 0;
  TFColorA Color = 0xFFFFFFFFu;
  TLinearGradient* Gradient = nullptr;  // not owned; replaces Color when set
  // Applied to every path point before rasterising; when unset the transform (if any).
  TMethod<TFloatPoint(TFloatPoint)> MapPoint;
  int32_t ClipLeft = 0, ClipTop = 0, ClipRight = 2147483647, ClipBottom = 2147483647;

 private:
  void BlendSpan(TOutline* outline, int32_t row, int32_t first, int32_t last, const uint16_t* cells, int32_t high);
  void StepMove(TFloatPoint p);
  void StepLine(TFloatPoint p);
  void StrokePolyline();

  TDirectBitmap* FTarget = nullptr;
};

// Fills the path text scaled into the rectangle (which must lie inside the bitmap).
bool FillPathTextInRect(TBitmap* bitmap, const std::u16string& text, const TRect& rect, TFColorA color, bool chained);
// A new w x h A8R8G8B8 image with the path text filled into it; nil when the text does
// not read or the size is empty.
TImage* CreatePathTextBitmap(const std::u16string& text, int32_t w, int32_t h, TFColorA color, bool chained);

void FillRectClipped(TDirectBitmap* bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom, TFColorA color,
                     const TRect& clip);
void DrawBevelFrame(TDirectBitmap* bitmap, const TRect& rect, TFColorA colorA, TFColorA colorB, const TRect& clip);
void FillVerticalGradient(TDirectBitmap* bitmap, const TRect& rect, const TRect& clip, TFColorA color1,
                          TFColorA color2);

}  // namespace qv
