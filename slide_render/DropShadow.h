// The drop shadow: pads the alpha of an image, blurs it by shrinking it with a B-spline
// filter stretched by the radius and enlarging it again, shapes the blurred alpha with a
// contour, and paints the result in one colour.
#pragma once
#include <cstdint>
#include <vector>

#include "core/RefObject.h"
#include "slide_render/Curves.h"
#include "slide_render/KeyFields.h"

namespace qv {

class TImage;
class TSysBitmap;

// Radii beyond this blur no differently to the eye and would only make huge pads.
constexpr double kMaxDropShadowRadius = 1000.0;
// The padded alpha is refused beyond this many pixels.
constexpr int64_t kMaxDropShadowPad = int64_t(1) << 28;

class TDropShadow : public TRefObject {
  QV_CLASS(TDropShadow, TRefObject)
 public:
  explicit TDropShadow(const TGenProgress& callback);
  void Destroy() override;

  // The effective radius is r + 1.
  void SetRadius(double r) { Radius = r + 1.0; }
  // Fills Small and Result from the alpha of source (one or four bytes per pixel);
  // false when the padded size is refused (Result then stays nil).
  bool Render(TSysBitmap* source);

  TSysBitmap* Small = nullptr;
  double Radius = 0;
  TCurvesData Curves;
  TSysBitmap* Result = nullptr;
  TGenProgress Callback;
};

class TShadowProducer : public TRefObject {
  QV_CLASS(TShadowProducer, TRefObject)
 public:
  explicit TShadowProducer(const TGenProgress& callback);
  void Destroy() override;

  TCurvesData& GetCurves() { return DropShadow->Curves; }
  // The shadow of the image's alpha in Color, named as the image (the caller's
  // reference); nil when the image has no bitmap or the size is refused.
  TImage* Produce(TImage* image);

  TDropShadow* DropShadow = nullptr;
  TGenProgress Callback;
  uint32_t Color = 0xFF000000u;  // A8R8G8B8
  double Radius = 0;
};

// The 4096-step table of a 256-entry contour (i = 0 .. 4095 maps blurred 16-bit alpha).
std::vector<uint8_t> BuildContourTable4096(const uint8_t curve[256]);

}  // namespace qv
