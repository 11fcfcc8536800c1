// Rotating mask generators: the clock hand sweeping around a pivot inside the frame and
// the brooms sweeping a straight edge around a pivot beside the frame. They hand out
// triangles whose third value is the generator's coverage (0 = swept).
#pragma once
#include <cstdint>

#include "core/RefObject.h"
#include "slide_render/TriController.h"

namespace qv {

using TEffTriangleHandler = TMethod<void(TEffVertex*)>;

// The quadratic ease of the sweep edges, E[i] = i² shr 7 below 128 and mirrored above,
// read at nearest(v) with the index kept within the table. The table is a constant.
float SweepEaseAt(double v);

// The frame of a generator.
struct TSweepFrame {
  float Top = 0, Height = 0, Left = 0, Width = 0;
};
TSweepFrame SweepFrameOf(const TRect& r);

class TArrow : public TRefObject {
  QV_CLASS(TArrow, TRefObject)
 public:
  TArrow(const TSweepFrame& frame, float centerX, float centerY, float softWidth);
  // angle: radians clockwise from twelve o'clock.
  void Generate(float angle);
  // The swept amount 0..255 at a point for the current angle (255 = swept).
  float SweptAt(float x, float y) const;

  float Top, Height, Left, Width;
  float CenterX, CenterY;
  float SoftWidth;
  float Angle = 0, TanAngle = 0, EdgeA = 0, EdgeB = 0;
  TEffTriangleHandler OnTriangle;
};

// Broom types: 1 up, 2 right, 3 down, 4 left, 5 up-right, 6 down-right, 7 down-left,
// 8 up-left (the side or corner the pivot lies beside).
class TBroom : public TRefObject {
  QV_CLASS(TBroom, TRefObject)
 public:
  TBroom(int32_t type, const TSweepFrame& frame, float offset, float softWidth);
  void Generate(float angle);
  void GetRange(float& start, float& end) const {
    start = StartAngle;
    end = EndAngle;
  }
  // The pivot's position as fractions of the frame.
  float PivotFractionX() const { return Width != 0 ? (PivotX - Left) / Width : 0.0f; }
  float PivotFractionY() const { return Height != 0 ? (PivotY - Top) / Height : 0.0f; }

  float Top, Height, Left, Width;
  float PivotX = 0, PivotY = 0;
  float SoftAngle = 0, Angle = 0, StartAngle = 0, EndAngle = 0;
  float Offset;
  // The sweep passes twelve o'clock (the broom below the frame).
  bool Wrap = false;
  TEffTriangleHandler OnTriangle;
};

}  // namespace qv
