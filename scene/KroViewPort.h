// Masking objects: a viewport shows its content child through its stencil child,
// optionally displaced by the stencil's normals. Stencil pictures are shapes, never
// colour-converted for the display.
#pragma once
#include <cstdint>

#include "scene/KroObject.h"

namespace qv {

class TImage;
class TKroMaskStencil;
class TKroMaskContent;

class TKroViewPort : public TKroObject {
  QV_CLASS(TKroViewPort, TKroObject)
 public:
  using TKroObject::TKroObject;
  void DrawTo(T3DDrawer* drawer) override;
  void DrawContent(T3DDrawer* drawer) override;
  void ReadKeys(TKroObjectProps* props) override;
  void InitDefaults() override { SetSize(1, 1); }

  int32_t MaskMode = 0;
  TFloatPoint Displacement{100, 100};
  T3DPoint ChannelStrength{1, 1, 1};
  TKroMaskStencil* Stencil = nullptr;  // not counted
  TKroMaskContent* Content = nullptr;  // not counted
  TImage* FallbackContent = nullptr;   // not counted: the host's
};

class TKroMaskStencil : public TKroObject {
  QV_CLASS(TKroMaskStencil, TKroObject)
 public:
  using TKroObject::TKroObject;
  void DrawTo(T3DDrawer* drawer) override;
  void Prepare(bool recurse) override;
  void ReadKeys(TKroObjectProps* props) override;
  // The children are made while colours stay unconverted as well.
  void Load(TKroObjectProps* props, bool reread) override;
  TKroSlideHost* GetHost() override;
  void Preload(T3DDrawer* drawer) override;

 private:
  TKroSlideHost* FHost = nullptr;  // not counted
  bool FHostAsked = false;
};

class TKroMaskContent : public TKroObject {
  QV_CLASS(TKroMaskContent, TKroObject)
 public:
  using TKroObject::TKroObject;
  void ReadKeys(TKroObjectProps* props) override;
};

// Adds the viewport, stencil and content kinds to the object class factory.
void InitKroViewPort();
void FinalizeKroViewPort();

}  // namespace qv
