/*
 * Turns the time of a transition into the angle of a rotating mask generator and passes its
 * triangles on as a mask. Each filter creates its generator on the first draw and keeps it, so the
 * frame, centre and softness of that moment stay in force until Destroy. Tile is set only while
 * the generator runs, because the generator calls back into HandleTriangle, which writes to it.
 */
#include "slide_render/SweepFilters.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

// ---- Clock ------------------------------------------------------------------------

TClockEffect::TClockEffect(float centerFX, float centerFY, bool counterClockwise)
    : CenterFX(centerFX), CenterFY(centerFY), CounterClockwise(counterClockwise) {}

void TClockEffect::Destroy() {
  TRefObject::Free(Arrow);
  Arrow = nullptr;
  TDrawFilter::Destroy();
}

void TClockEffect::Draw(TEffController* controller) {
  if (!controller) return;
  if (!Arrow) {
    const float w = float(Rect.right - Rect.left), h = float(Rect.bottom - Rect.top);
    Arrow = Create<TArrow>(SweepFrameOf(Rect), std::trunc(w * CenterFX + float(Rect.left)),
                           std::trunc(h * CenterFY + float(Rect.top)), SoftWidth);
    Arrow->OnTriangle = TEffTriangleHandler::Bind<&TClockEffect::HandleTriangle>(this);
  }
  Tile = controller->GetWholeTile();
  Tile->Begin(true, false);
  // A quarter of the duration gives an angle of π/2, the hand at three o'clock.
  Arrow->Generate(float(double(Position) * 2 * kPi * InvDuration));
  Tile->End();
  Tile = nullptr;
}

void TClockEffect::HandleTriangle(TEffVertex* v) {
  if (!Tile) return;
  TEffVertex t[3] = {v[0], v[1], v[2]};
  for (TEffVertex& p : t) {
    // Generator coverage is 0 where swept, so the inversion makes swept areas 255 in the mask.
    p.Alpha = 255 - p.Alpha;
    // The generator only turns clockwise, so the other sense is mirrored about the middle of Rect:
    // in a frame from 0 to 100, x = 30 becomes 70.
    if (CounterClockwise) p.X = float(Rect.left + Rect.right) - p.X;
  }
  const TFloatPoint center{float(Rect.left) + float(Rect.right - Rect.left) * CenterFX,
                           float(Rect.top) + float(Rect.bottom - Rect.top) * CenterFY};
  MapTriangleToDrawRect(*this, center, CenterFX, CenterFY, t);
  Tile->AddMaskTriangle(t);
}

// ---- Broom ------------------------------------------------------------------------

TBroomEffect::TBroomEffect(int32_t type, float size) : Size(size) {
  // Type 11 becomes type 3 run in reverse; the clamp below brings anything still out of range into
  // 1 to 8.
  if (type > 8) {
    Reverse = true;
    type -= 8;
  }
  BroomType = std::clamp(type, 1, 8);
}

void TBroomEffect::Destroy() {
  TRefObject::Free(Broom);
  Broom = nullptr;
  TDrawFilter::Destroy();
}

void TBroomEffect::Draw(TEffController* controller) {
  if (!controller) return;
  if (!Broom) {
    Broom = Create<TBroom>(BroomType, SweepFrameOf(Rect), Size, SoftWidth);
    Broom->OnTriangle = TEffTriangleHandler::Bind<&TBroomEffect::HandleTriangle>(this);
    float start, end;
    Broom->GetRange(start, end);
    SweepStart = start;
    SweepLength = end - start;
  }
  double p = Progress();
  if (Reverse) p = 1 - p;
  Tile = controller->GetWholeTile();
  Tile->Begin(true, false);
  Broom->Generate(float(SweepLength * p + SweepStart));
  Tile->End();
  Tile = nullptr;
}

void TBroomEffect::HandleTriangle(TEffVertex* v) {
  if (!Tile) return;
  TEffVertex t[3] = {v[0], v[1], v[2]};
  for (TEffVertex& p : t) p.Alpha = 255 - p.Alpha;
  MapTriangleToDrawRect(*this, TFloatPoint{Broom->PivotX, Broom->PivotY}, Broom->PivotFractionX(),
                        Broom->PivotFractionY(), t);
  Tile->AddMaskTriangle(t);
}

}  // namespace qv
