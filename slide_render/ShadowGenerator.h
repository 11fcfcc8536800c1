// Shadow images: the generator that turns shadow parameters into a soft shadow image (a
// rectangle with an alpha gradient, the alpha of a source image, or one shadow per text
// line), and the shadow an object keeps: its parameters, its image, its placement.
#pragma once
#include <cstdint>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "core/List.h"
#include "core/RefObject.h"
#include "slide_render/KeyFields.h"
#include "slide_render/ShadowParams.h"

namespace qv {

class TImage;
class TProjectFileAccessor;
class TShadowProducer;
class TSysBitmap;

// Halves w and h (n times) until the area is at most 700,000 pixels and each side at most
// 10,000; answers 2^n. Non-finite or negative sizes become 0 × 0 (n = 0, factor 1).
float ReduceShadowSize(float& w, float& h, int32_t& n);
float ReduceShadowSize(float& w, float& h);

// Black with an alpha running from a1 to a2 in the direction of type 0..7; type 8 fills
// alpha a1; other types leave the bitmap. Stops when the load-progress policy says so.
void FillAlphaGradient(TSysBitmap* bitmap, void* sender, uint8_t a1, uint8_t a2, uint8_t type);

class TShadow;

// The line shadows of a text shadow, carried as a tag of the placeholder image's store.
class TShadowList : public TList {
  QV_CLASS(TShadowList, TList)
 public:
  void Destroy() override;
  TShadow* Shadow(int32_t i) const;
};

class TShadowGenerator : public TRefObject {
  QV_CLASS(TShadowGenerator, TRefObject)
 public:
  explicit TShadowGenerator(const TGenProgress& callback);
  void Destroy() override;

  // The shadow image (the caller's reference); nil when the sizes are not finite or
  // negative, or when the source image (or its level ScaleShift, 0..30) cannot be had.
  TImage* MakeShadowImage(TShadowParams& params, TProjectFileAccessor* accessor);
  // A 16 × 16 placeholder image whose store carries a TShadowList, one shadow per line.
  TImage* MakeTextShadowImage(TShadowParams& params, const std::vector<TImage*>& lineImages);

  TShadowProducer* Producer = nullptr;

 private:
  TImage* ProduceFrom(TSysBitmap* work, TShadowParams& params, float g);
};

// What a shadow draws: the image and where, in the slide drawer's image terms.
struct TShadowDrawRequest {
  TImage* Image = nullptr;
  T3DPoint Origin;
  TFloatPoint Anchor;
  T3DPoint AxisX, AxisY;
  float Opacity = 0;  // percent
  TFColor Color;      // the tint of the white shadow image
};
// Draws a tinted image through the slide drawer; installed by the drawer's module.
using TShadowDrawImageFunc = void (*)(void* drawer, const TShadowDrawRequest& request);
extern TShadowDrawImageFunc ShadowDrawImageHook;
// Uploads an image's texture ahead of drawing with the drawer's default image parameters.
using TShadowPreloadFunc = void (*)(void* drawer, TImage* image);
extern TShadowPreloadFunc ShadowPreloadHook;

struct TShadowPlacement {
  TImage* Image = nullptr;
  TFloatPoint Offset;
  float Scale = 0;
};

class TShadow : public TRefObject {
  QV_CLASS(TShadow, TRefObject)
 public:
  void Destroy() override;

  // Every field but the three texts; clears Key. SourceKey is the caller's to set.
  static void AssignParams(TShadow* shadow, const TShadowParams& params);
  static bool IsSameParams(TShadow* shadow, TShadowParams& params);
  // False (request untouched) when nothing is to be drawn.
  static bool GetDrawRequest(TShadow* shadow, TShadowDrawRequest& request, T3DPoint origin, TFloatPoint anchor,
                             T3DPoint axisX, T3DPoint axisY, float distance, float angle, float opacity,
                             TFColor color);
  // GetDrawRequest handed to ShadowDrawImageHook.
  static void Draw(TShadow* shadow, void* drawer, T3DPoint origin, TFloatPoint anchor, T3DPoint axisX,
                   T3DPoint axisY, float distance, float angle, float opacity, TFColor color);
  // Through ShadowPreloadHook, when there is an image.
  static void Preload(TShadow* shadow, void* drawer);
  // False without an image.
  static bool GetPlacement(TShadow* shadow, TShadowPlacement& placement, float width, float height);

  TShadowParams Params;
  bool IsShape = false;
  TImage* Image = nullptr;
  std::vector<TShadow*> SubShadows;  // borrowed from the list on Image's store
  float DistanceScale = 0;
};

// The accessor's image for the key is the shadow's image (no image: draws nothing).
TShadow* CreateShapeShadow(const TShadowParams& params, TProjectFileAccessor* accessor);
TShadow* CreateImageShadow(TImage* image, const std::u16string& imageKey, const TShadowParams& params,
                           float sizeScale, TProjectFileAccessor* accessor);

float AxesScale(const T3DPoint& axisX, const T3DPoint& axisY);
T3DPoint ShadowOffset(const T3DPoint& origin, const T3DPoint& axisX, const T3DPoint& axisY, float angle,
                      float distance, float distanceScale, bool useObjectAxes);

}  // namespace qv
