// Transition filters: for a moment of a transition, a coverage mask made of triangles
// (pattern masks, dissolve, mosaic) or the moved slide itself (slide, push), drawn
// through a tile controller. Geometry is in frame pixels.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Random.h"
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

// Base of the pattern masks: a soft-edged band growing from a centre.
class TCommonFilter : public TDrawFilter {
  QV_CLASS(TCommonFilter, TDrawFilter)
 public:
  TCommonFilter(float centerFX, float centerFY) : CenterFX(centerFX), CenterFY(centerFY) {}
  void Setup(const TRect& rect, float duration, float softWidth) override;
  void Draw(TEffController* controller) override;
  virtual void CalcRadius() = 0;
  // Band between two distances, alpha linear from inner to outer; index -1 is the
  // solid core, then 0, 1, 2 ...
  virtual void DrawBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t index) = 0;
  void DrawBands(float a, float b);

  float CenterFX, CenterFY;
  TFloatPoint Center;
  float MaxRadius = 0;
  TEffTile* TriangleSink = nullptr;

 protected:
  void EmitTriangle(const TEffVertex* v);
  void EmitQuad(TEffVertex p0, TEffVertex p1, TEffVertex p2, TEffVertex p3);
  void DrawQuad(float x0, float y0, float x1, float y1, float a1, float a2, float a3, float a4);
};

class TCircleFilter : public TCommonFilter {
  QV_CLASS(TCircleFilter, TCommonFilter)
 public:
  TCircleFilter(float centerFX, float centerFY, bool reverse);
  void CalcRadius() override;
  void DrawBand(float r0, float r1, float a0, float a1, int32_t index) override;
  float InnerOffset = 0, FarDistance = 0;
  int32_t Segments = 128;
};

class THLines : public TCommonFilter {
  QV_CLASS(THLines, TCommonFilter)
 public:
  using TCommonFilter::TCommonFilter;
  void CalcRadius() override;
  void DrawBand(float a, float b, float ca, float cb, int32_t index) override;
};

class TVLines : public TCommonFilter {
  QV_CLASS(TVLines, TCommonFilter)
 public:
  using TCommonFilter::TCommonFilter;
  void CalcRadius() override;
  void DrawBand(float a, float b, float ca, float cb, int32_t index) override;
};

class TDiagLines : public TCommonFilter {
  QV_CLASS(TDiagLines, TCommonFilter)
 public:
  TDiagLines(uint8_t mode, bool flip);
  // From the transition type (8 or 10) and direction (1..4).
  static TDiagLines* CreateFromType(int32_t type, int32_t direction);
  void CalcRadius() override;
  void DrawBand(float a, float b, float ca, float cb, int32_t index) override;
  uint8_t Mode = 0;
  bool Flip = false;
  float TopOffset = 0, BottomOffset = 0;
};

class TRhombFilter : public TCommonFilter {
  QV_CLASS(TRhombFilter, TCommonFilter)
 public:
  using TCommonFilter::TCommonFilter;
  void CalcRadius() override;
  void DrawBand(float a, float b, float ca, float cb, int32_t index) override;
  float InnerOffset = 0;
};

class TSquareFilter : public TCommonFilter {
  QV_CLASS(TSquareFilter, TCommonFilter)
 public:
  using TCommonFilter::TCommonFilter;
  void CalcRadius() override;
  void DrawBand(float a, float b, float ca, float cb, int32_t index) override;
  double AspectFactor = 1;
  float InnerOffset = 0;
};

// Dissolve.
class TAlphaFilter : public TDrawFilter {
  QV_CLASS(TAlphaFilter, TDrawFilter)
 public:
  void Draw(TEffController* controller) override;
};

// Mosaic: cells fading in at random moments.
class TRandomFilter : public TDrawFilter {
  QV_CLASS(TRandomFilter, TDrawFilter)
 public:
  // Columns and rows are kept within 1..MaxCells.
  static constexpr int32_t MaxCells = 1024;
  TRandomFilter(int32_t cols, int32_t rows, int32_t seed);
  void Setup(const TRect& rect, float duration, float softWidth) override;
  void Draw(TEffController* controller) override;
  int32_t Cell(int32_t column, int32_t row) const { return Cells[size_t(column) * Rows + row]; }

  int32_t Cols, Rows;
  std::vector<int32_t> Cells;  // column first
  int32_t Seed;
  float Appearance = 0;

 private:
  TFastRandom FRandom;
};

// The incoming slide moves in from an edge (1 left, 2 right, 3 top, 4 bottom).
class TSlideFilter : public TDrawFilter {
  QV_CLASS(TSlideFilter, TDrawFilter)
 public:
  explicit TSlideFilter(int32_t direction);
  void Draw(TEffController* controller) override;
  int32_t Direction;
};

// Drawn like the slide filter; the drawer also runs it backwards on the outgoing slide.
class TPushFilter : public TDrawFilter {
  QV_CLASS(TPushFilter, TDrawFilter)
 public:
  explicit TPushFilter(int32_t direction);
  void Draw(TEffController* controller) override;
  int32_t Direction;
};

// Runs a push backwards in the opposite direction; applied twice it restores the filter.
void ReversePush(TPushFilter* filter);

}  // namespace qv
