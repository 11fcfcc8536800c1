// Transition descriptors turned into filters, and the effecter that renders slides
// into layers and draws the filters' triangles with the 3D screen.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "render3d/RenderTargetPool.h"
#include "render3d/Screen3D.h"
#include "slide_render/DrawFilter.h"
#include "slide_render/KroEffect.h"
#include "slide_render/TriController.h"

namespace qv {

// Custom transitions (kind 12): nil unless installed.
using TCustomTransitionCreator = TDrawFilter* (*)(TRefObject* context, TRefObject* attached);
extern TCustomTransitionCreator CustomTransitionCreator;

// The filter of a descriptor for a frame of that size (one reference, the caller's);
// nil when the kind's direction flags are all clear or a parameter it needs is missing.
TDrawFilter* CreateEffectFilter(const TSize& size, const TKroEffect* effect, TRefObject* context);
// The filter set up for the rectangle; nil for a nil descriptor.
TDrawFilter* CreateTransitionFilter(const TRect& rect, const TKroEffect* effect, double duration,
                                    float softFraction, TRefObject* context);

class TCustomD3DEffecter;

class TD3DTriTile : public TEffTile {
  QV_CLASS(TD3DTriTile, TEffTile)
 public:
  explicit TD3DTriTile(TCustomD3DEffecter* effecter) : Effecter(effecter) {}
  void Begin(bool textured, bool premultiplied) override;
  void AddMaskTriangle(const TEffVertex* v) override;
  void AddColorTriangle(const TEffVertex* positions, const TFColorA* colors) override;
  void AddTexturedTriangle(const TEffVertex* source, const TEffVertex* positions) override;
  void AddColorTriangle3D(const TEffPoint3D* positions, const TFColorA* colors) override;
  void AddTexturedTriangle3D(const TEffVertex* source, const TEffPoint3D* positions) override;
  void End() override;

  TCustomD3DEffecter* Effecter = nullptr;  // not owned
  TVertexBuffer* Batch = nullptr;          // not owned

 private:
  void Add(const T3DPoint* p, const TFloatPoint* tex, const TFColorA* colors);
};

class TD3DTriController : public TEffController {
  QV_CLASS(TD3DTriController, TEffController)
 public:
  explicit TD3DTriController(TCustomD3DEffecter* effecter) : Effecter(effecter) {}
  TEffTile* CreateTile(const TRect& rect, TPoint cell) override;
  void GetVisibleRect(TRect& rect) override;
  TCustomD3DEffecter* Effecter = nullptr;  // not owned
};

// Global count of triangles the tiles added (tests and statistics).
extern int64_t EffectTriangleCount;

class TCustomD3DEffecter : public TRefObject {
  QV_CLASS(TCustomD3DEffecter, TRefObject)
 public:
  using TDrawSlide = std::function<void(const TRect& clipped)>;
  TCustomD3DEffecter(T3DScreen* screen, TRenderTargetManager* sharedPool);
  void Destroy() override;
  virtual void SetRect(const TRect& frameRect);
  void SetClipRect(const TRect& rect) { VisibleRect = rect; }
  void AcquireLayers(bool two);
  void ReleaseLayers();
  void ToggleLayer() { UseLayer2 = !UseLayer2; }
  // Draws a slide into Layer1 and answers the controller that draws from it. Extending
  // the edges is left as a no-op: the layer stays as drawn.
  TD3DTriController* RenderSlide(const TDrawSlide& drawSlide, bool extendEdges);
  void RenderLayer(const TDrawSlide& drawSlide);

  T3DScreen* Screen = nullptr;              // not owned
  TRenderTargetManager* SharedPool = nullptr;  // not owned
  Ref<TRenderTargetManager> OwnPool;
  TRect FrameRect, VisibleRect;
  Ref<TVertexBuffer> TexturedBatch, ColorBatch;
  Ref<TD3DTriController> Controller;
  TRenderTargetTexture* Layer1 = nullptr;  // one reference while held
  TRenderTargetTexture* Layer2 = nullptr;
  TRenderTargetManager* Layer1Pool = nullptr;
  TRenderTargetManager* Layer2Pool = nullptr;
  bool UseLayer2 = false;

 private:
  TRect Clipped(TRenderTargetTexture* layer) const;
};

}  // namespace qv
