// Multi-pass filters over the slide drawer's render targets. The blur runs at half
// resolution as an à-trous pyramid of 7-tap passes: each pair doubles the step, so a
// large radius costs log2(radius / 7) + 1 pairs.
#pragma once
#include <cstdint>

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

}  // namespace qv
