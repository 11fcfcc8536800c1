// Pattern mask transitions: a soft-edged band growing from a centre as a circle, lines,
// diagonals, a rhomb or a square.
#pragma once
#include <cstdint>

#include "slide_render/DrawFilter.h"

namespace qv {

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

}  // namespace qv
