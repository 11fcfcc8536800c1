// The base of the transition filters: for a moment of a transition, a coverage mask made
// of triangles or the moved slides themselves, drawn through a tile controller. Geometry
// is in frame pixels. The families are in PatternFilters, DissolveFilters,
// SlidePushFilters, SweepFilters and DepthFilters.
#pragma once
#include <cstdint>
#include <vector>

#include "slide_render/TriController.h"

namespace qv {

// Quadratic ease-in-out over 0..255.
double EaseByte(double x);
// The soft-edge band table: positions i × 255/14 and their eased values.
extern float EasePos[15];
extern float EaseVal[15];
// Fills EasePos and EaseVal; called by InitSlideRender.
void InitEaseTables();

// (center.x + radius cos angle, center.y + radius sin angle, alpha), in double precision.
TEffVertex PolarVertex(TFloatPoint center, double radius, double angle, float alpha);

class TDrawFilter : public TRefObject {
  QV_CLASS(TDrawFilter, TRefObject)
 public:
  virtual void Setup(const TRect& rect, float duration, float softWidth);
  // Clamped to 0..Duration.
  virtual void SetPosition(float time);
  virtual void Draw(TEffController* controller) = 0;
  // Between output frames: a filter that shows moving pictures (a custom transition's
  // video) takes up its next frames here. Nothing for the built-in filters.
  virtual void UpdateFrames() {}
  // Position × InvDuration.
  double Progress() const { return double(Position) * InvDuration; }

  float Duration = 0;
  double InvDuration = 0;
  float Position = 0;
  float SoftWidth = 0;
  TRect Rect;
  bool Reverse = false;
  bool ExtendEdges = false;
  TRect DrawRect;
};

// Maps a triangle from the filter's Rect onto its DrawRect around a fixed point given
// in Rect pixels and as fractions of DrawRect.
void MapTriangleToDrawRect(const TDrawFilter& f, TFloatPoint center, float fx, float fy, TEffVertex* v);

// Rectangle helpers the filter families share.
namespace filter_geometry {
float RectW(const TRect& r);
float RectH(const TRect& r);
}  // namespace filter_geometry

}  // namespace qv
