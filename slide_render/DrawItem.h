// Everything the slide drawer renders: the root of a frame, slides, slide objects. The
// drawer asks an item whether it is blurred, translucent or colour graded, then lets it
// draw itself.
#pragma once
#include <cstdint>

#include "core/RefObject.h"
#include "render3d/Dev3DCore.h"

namespace qv {

class T3DDrawer;
class TCustomColoringTexture;

// Lookup A mixed towards lookup B by Intensity. Kind 0 none, 1 volume lookups, 2
// per-channel curves.
struct TColorGradeParams {
  float Intensity = 0;
  TCustomColoringTexture* LutA = nullptr;  // not owned
  TCustomColoringTexture* LutB = nullptr;
  uint8_t Kind = 0;
};

class TDrawItem : public TRefObject {
  QV_CLASS(TDrawItem, TRefObject)
 public:
  virtual bool HasContent() { return Changed || ContentChanged; }
  // Positive: blur radius in thousandths of the scale width; negative: sharpen amount in
  // hundredths.
  virtual float GetBlurAmount() { return 0; }
  virtual float GetOpacity() { return 100; }
  virtual bool UsesOpacity() { return false; }
  virtual bool HasColorGrade() { return false; }
  virtual bool UsesFrameSize() { return false; }
  virtual int32_t GetBlurKind() { return 1; }
  virtual double GetBlurParamA() { return 0.5; }
  virtual double GetBlurParamB() { return 0; }
  virtual void GetColorGrade(TColorGradeParams& params, T3DDrawer*) { params = TColorGradeParams{}; }
  // Once after every outermost draw: per-frame resources go back.
  virtual void AfterDraw() {}
  virtual void DrawTo(T3DDrawer* drawer) = 0;
  // On the slide a half-swapping transition does not draw in this frame.
  virtual void HoldAt(T3DDrawer*, double, double) {}

  uint8_t Changed = 0;
  uint8_t ContentChanged = 0;
  uint8_t InEffectLayer = 0;
};

}  // namespace qv
