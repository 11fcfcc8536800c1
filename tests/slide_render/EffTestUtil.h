// A recording tile controller and a small CPU triangle rasteriser that turns recorded
// transition geometry into coverage maps.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "slide_render/TriController.h"

namespace qvtest {

enum class TriKind { Mask, Color, Textured, Color3D, Textured3D };

struct TRecordedTriangle {
  TriKind Kind;
  qv::TPoint Cell;
  float X[3], Y[3], Z[3];
  float Value[3];         // mask alpha or texture shade
  float SrcX[3], SrcY[3];  // texture coordinates
  qv::TFColorA Colors[3];
};

struct TRecording {
  std::vector<TRecordedTriangle> Triangles;
  int32_t Begins = 0, Ends = 0;
  std::vector<std::pair<bool, bool>> BeginArgs;
  void Clear() {
    Triangles.clear();
    Begins = Ends = 0;
    BeginArgs.clear();
  }
  size_t Count(TriKind k) const;
};

class TRecordingController : public qv::TEffController {
  QV_CLASS(TRecordingController, qv::TEffController)
 public:
  TRecordingController();
  // A grid of nx × ny equal cells over the rectangle; visible = the rectangle.
  void SetCells(const qv::TRect& r, int32_t nx, int32_t ny);
  qv::TEffTile* CreateTile(const qv::TRect& rect, qv::TPoint cell) override;
  void GetVisibleRect(qv::TRect& rect) override { rect = Visible; }
  qv::TRect Visible;
  TRecording Rec;
};

// Coverage of a rectangle of pixels, sampled at pixel centres.
struct TCoverageMap {
  qv::TRect Frame;
  std::vector<float> Values;
  TCoverageMap(const qv::TRect& frame);
  int32_t Width() const { return Frame.right - Frame.left; }
  int32_t Height() const { return Frame.bottom - Frame.top; }
  float& At(int32_t x, int32_t y) { return Values[size_t(y - Frame.top) * Width() + (x - Frame.left)]; }
  float At(int32_t x, int32_t y) const { return Values[size_t(y - Frame.top) * Width() + (x - Frame.left)]; }
  double Sum() const;
  float Min() const;
  float Max() const;
};

// Rasterises a triangle: each covered pixel centre gets value v (interpolated from
// the corners, 0..1) composited over what is there. Shared edges are not counted twice.
void RasterTriangle(TCoverageMap& map, const float* x, const float* y, const float* v);

enum class CoverageOf { MaskAlpha, Positions, Sources };
// Mask alpha / 255 of mask triangles; or 1 wherever textured or colour triangles are
// placed (Positions) or wherever textured triangles take their texture (Sources).
TCoverageMap Rasterize(const TRecording& rec, const qv::TRect& frame, CoverageOf what,
                       bool includeColor = true);

}  // namespace qvtest
