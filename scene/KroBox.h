// Plain shapes of a slide: a filled rectangle (box), a frame drawn the same way, and the
// splitter, a layout object that is never drawn. A box is filled with one colour or a
// two-colour gradient in one of four directions and may cast a shadow of its shape.
#pragma once
#include <cstdint>

#include "core/ColorTypes.h"
#include "scene/KroObject.h"
#include "slide_render/Drawer3D.h"

namespace qv {

class TImage;
class TImageTask;
class TShadow;

enum TBoxFillMode : uint8_t { bfSolid = 0, bfHGradient = 1, bfVGradient = 2, bfTLBRGradient = 3, bfTRBLGradient = 4 };

// The drawer's gradient kind of a fill mode (8: one colour).
int32_t BoxGradientKind(uint8_t fillMode);

class TKroBox : public TKroObject {
  QV_CLASS(TKroBox, TKroObject)
 public:
  using TKroObject::TKroObject;
  void Destroy() override;

  void ReadKeys(TKroObjectProps* props) override;
  void DrawContent(T3DDrawer* drawer) override;
  void Preload(T3DDrawer* drawer) override;
  bool IsSplitter() const override { return Splitter != 0; }
  // The size read from "Size" (Size itself may be the slide's).
  TFloatPoint GetSize() const override { return BoxSize; }

  void FillBoxDrawOptions(TBoxDrawParams& options, T3DDrawer* drawer);
  // Keeps the shape's shadow in step with the size, fill and shadow settings.
  void UpdateBoxShadow();
  // Nothing to see: (almost) no opacity, or transparent fill colours.
  bool IsBoxInvisible();

  TFloatPoint BoxSize;
  uint8_t Splitter = 0;
  uint8_t FillMode = bfSolid;
  TFColor Color1{}, Color2{};
  uint8_t Alpha1 = 255, Alpha2 = 255;
  TFColorA DisplayColor1 = 0xFF000000, DisplayColor2 = 0xFF000000;
  bool Antialiased = false;
  TBoxDrawParams LastOptions;
  TShadow* ObjShadow = nullptr;  // owned

 private:
  void ShadowTaskDone(TImageTask* task, TImage* picture, TImage* shadow);
};

// Installs the box kinds (frame, box, splitter) into the object class factory.
void InitKroBox();
void FinalizeKroBox();

}  // namespace qv
