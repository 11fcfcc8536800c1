// Multi-pass filters over the slide drawer's render targets. The blur runs at half
// resolution as an à-trous pyramid of 7-tap passes: each pair doubles the step, so a
// large radius costs log2(radius / 7) + 1 pairs.
#pragma once
#include <cstdint>
#include <vector>

#include "render3d/RenderTargetPool.h"
#include "render3d/Screen3D.h"
#include "render3d/ShaderQuad.h"

namespace qv {

// The pass plan of a blur radius.
struct TBlurSchedule {
  bool UseMix = false;  // below one pixel: a mix of the source and its half-size copy
  double MixFactor = 0;
  int32_t Count = 0;    // full-strength pairs before the last, steps 1, 2, 4, ...
  double Strength = 0;  // of the last pair, at step 2^Count
};
TBlurSchedule MakeBlurSchedule(double radius);
// The weights of offsets 3, 2, 1 and 0 at strength s.
void BlurWeights(double s, float* w);

class TGPUFilter : public TRefObject {
  QV_CLASS(TGPUFilter, TRefObject)
 public:
  explicit TGPUFilter(T3DScreen* screen) : Screen(screen) {}
  virtual void Resize();
  virtual void Apply(TRenderTargetTexture* source, const TScreenView& view) = 0;

  T3DScreen* Screen = nullptr;  // not owned
  Ref<TRenderTargetManager> Pool;
  TRect FrameRect;
};

class TBlurFilter : public TGPUFilter {
  QV_CLASS(TBlurFilter, TGPUFilter)
 public:
  explicit TBlurFilter(T3DScreen* screen) : TGPUFilter(screen) {}
  void Destroy() override;
  void Resize() override;
  void SetParams(double amount, const TRect& clipRect, const TFloatRect& region, bool keepRegion, bool secondFlag,
                 bool useFrameSize);
  // The blurred source drawn into the current render target over the region (the frame
  // with UseFrameSize; with KeepRegion only as far as the blur reaches from ClipRect).
  void Apply(TRenderTargetTexture* source, const TScreenView& view) override;

  TRect ClipRect;
  TFloatRect Region;
  double Radius = 0;
  TShader* HorzShader = nullptr;
  TShader* VertShader = nullptr;
  TShader* MixShader = nullptr;
  Ref<TRenderTargetManager> HalfPool;
  Ref<TShaderQuad> Quad;
  TScreenView View;
  uint8_t KeepRegion = 0, SecondFlag = 0, UseFrameSize = 0;
  // Passes drawn by the last Apply (tests).
  int32_t LastPasses = 0;

 private:
  bool Pass(TShader* shader, TRenderTargetTexture* from, TRenderTargetTexture* to, const TScreenView* final,
            const TRect& out, bool vertical, double step, double strength);
};

// Blurs along directions: a motion blur along an angle (mode 0), glows in three
// directions 120° apart turned by the angle (modes 1 and 2), and blurs along three fixed
// directions (modes 3 and 4). Passes of n taps alternate between two pool targets.
class TDirectionBlurFilter : public TGPUFilter {
  QV_CLASS(TDirectionBlurFilter, TGPUFilter)
 public:
  explicit TDirectionBlurFilter(T3DScreen* screen) : TGPUFilter(screen) {}
  void Destroy() override;
  void Resize() override;
  void SetParams(double amount, const TRect& clipRect, const TFloatRect& region, int32_t mode, double paramA,
                 double paramB, bool halfSize, bool edgeExtend, bool useFrameSize);
  void Apply(TRenderTargetTexture* source, const TScreenView& view) override;

  TRect ClipRect;
  TFloatRect Region;
  double Radius = 0;
  uint8_t Mode = 0;
  double GlowMix = 0.5, Angle = 0;
  uint8_t HalfSize = 0, EdgeExtend = 0, UseFrameSize = 0;
  TScreenView View;
  // Entries 11, 12, 3, 16, 15, 14, 13, 17 and 18 of the drawer's table.
  TShader* Shaders[9] = {};
  Ref<TRenderTargetManager> HalfPool;
  Ref<TShaderQuad> Quad;
  // Passes drawn by the last Apply, with their tap counts, steps, the direction handed
  // to the shader (texture coordinates) and the number of targets written (tests).
  struct TPassInfo {
    int32_t Entry;
    double Taps, Step, Angle;
    double KSizeY = 0;
    float DirX = 0, DirY = 0;
    int32_t Targets = 1;
  };
  std::vector<TPassInfo> LastPasses;
  // Radius up to which the glow (mode 2) runs as a cascade of mean and maximum.
  double GlowCascadeLimit = 20;
  // Band filled around the region by EdgeExtend in the last Apply, working texels (tests).
  int32_t LastEdgeReach = 0;

 private:
  // One pass of entry into to (and, for the two-output entries, to2). second is the
  // second texture read; cascadeTexel counts a texel as 1 / (size - 1).
  bool Pass(int32_t entry, TRenderTargetTexture* from, TRenderTargetTexture* to, double taps, double step,
            double angle, double kSizeY, TRenderTargetTexture* second = nullptr, TRenderTargetTexture* to2 = nullptr,
            bool cascadeTexel = false);
  // The glow along one direction as a cascade carrying the running mean and maximum in
  // two targets, mixed by GlowMix into out.
  bool GlowCascade(TRenderTargetManager* pool, TRenderTargetTexture* from, TRenderTargetTexture* out, double angle,
                   double px);
  void ExtendEdges(TRenderTargetTexture* source, const TRect& drawn, float k);
  int32_t W = 0, H = 0;  // the working size: the frame or its half
};

// Spreads a content target beyond its region by stretching its two-pixel border strips
// outward, so that displaced sampling near the edge finds content.
class TNormalMapEnlargeFilter : public TGPUFilter {
  QV_CLASS(TNormalMapEnlargeFilter, TGPUFilter)
 public:
  explicit TNormalMapEnlargeFilter(T3DScreen* screen) : TGPUFilter(screen) {}
  void SetParams(double amount, const TRect& frameRect, const TFloatRect& region);
  // The source with its spread border drawn 1:1 into the current render target.
  void Apply(TRenderTargetTexture* source, const TScreenView& view) override;

  double Amount = 0;
  TRect Frame;
  TFloatRect Region;
  // Strips drawn by the last Apply (tests).
  int32_t LastStrips = 0;
};

}  // namespace qv
