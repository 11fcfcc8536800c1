// Geometry of a sheet rolled onto a cylinder travelling across the frame: strips of the
// flat sheet with a shade from the cylinder's surface angle, split into the side whose
// front is seen and the side whose back is seen, and the map from a flat point to its
// place on the rolled sheet (with depth when the volume option is on).
#pragma once
#include <cstdint>

#include "core/RefObject.h"
#include "slide_render/TriController.h"

namespace qv {

using TRollTriangleHandler = TMethod<void(TEffVertex*, bool)>;

// Directions: 1 right, 2 left, 3 up, 4 down; 5..8 the diagonals (±0.7071, ±0.7071).
class TRoller3 : public TRefObject {
  QV_CLASS(TRoller3, TRefObject)
 public:
  TRoller3(float x0, float y0, float x1, float y1, int32_t direction, bool useVolume, float volume);
  void SetRadius(float radius) { Radius = radius; }
  // Stores the roll line's position and generates the strips.
  void SetRollPos(float pos);
  // The roll positions at which nothing and everything is unrolled.
  void GetRange(float& start, float& end) const;
  TEffPoint3D MapPoint(float x, float y) const;
  bool Diagonal() const { return DirX != 0 && DirY != 0; }
  bool Horizontal() const { return DirY == 0; }
  // The wound angle, limited to three quarters of a turn.
  float WindLimit() const;

  float DirX = 0, DirY = 0;
  float RollPos = 0;
  float StartX = 0, StartY = 0;
  float FrameW = 0, FrameH = 0;
  float EndX = 0, EndY = 0;
  float DiagA = 0, DiagB = 0, DiagP = 0;
  float AxisSign = 1;
  float Radius = 2;
  bool UseVolume;
  float Volume;
  float MaxAngle = 3.14159265f;
  float ShadeMax = 255, ShadeMin = 50;
  int32_t StepPixels = 8;
  TRollTriangleHandler OnTriangle;

 private:
  bool VolumeUsable() const;
  float ShadeAt(double angle) const;
  void Emit(TEffVertex a, TEffVertex b, TEffVertex c, bool back);
  void GenerateEdge();
  void GenerateDiagonal();
  TEffPoint3D MapEdge(float x, float y) const;
  TEffPoint3D MapDiagonal(float x, float y) const;
};

// The angle at which the viewer's line of sight grazes the cylinder.
double LimitAngle(double R, double L, double M);

}  // namespace qv
