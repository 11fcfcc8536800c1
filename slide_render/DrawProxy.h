// Rendering frames for the encoder: the drawing proxy selects the slides of the moment
// and its device wrapper draws them with its own slide drawer onto an offscreen device,
// converts the picture to the layout the encoder wants (RGB or packed YUV, optionally
// woven from two fields and smoothed) in one full-frame pass, and reads it back.
#pragma once
#include <cstdint>

#include "render3d/PlanarFrame.h"
#include "render3d/RenderTargetPool.h"
#include "slide_render/Drawer3D.h"

namespace qv {

// The root of a frame's draw tree; made by the scene library through RootItemFactory.
class TDrawRoot : public TDrawItem {
  QV_CLASS(TDrawRoot, TDrawItem)
 public:
  // Chooses among the slide items the cache holds (in ascending slide order) the current
  // slide and, during a transition, the previous one, with the overlay above them; the
  // items' own clocks give the time. False when there is nothing to draw.
  virtual bool SelectSlides(TRefObject* const* items, int32_t count, TDrawItem* overlay) = 0;
  TScreenView View;
};
using TRootItemFactory = TDrawRoot* (*)();
// Nil until the scene library installs it: a proxy then has no root and draws nothing.
extern TRootItemFactory RootItemFactory;

class TDeviceWrapper : public TRefObject {
  QV_CLASS(TDeviceWrapper, TRefObject)
 public:
  virtual bool SetOutput(const TSize& size, bool interlaced, bool smooth, bool bottomFieldFirst, bool yuv,
                         bool tvRange);
  virtual void SetDevice(TDrawDevice* device) = 0;
  virtual bool IsSupported() = 0;
  virtual bool RenderFrame(TDrawItem* root) = 0;
  void SetOutputParams(const TSize& size, bool interlaced, bool smooth, bool bottomFieldFirst);

  uint8_t TargetsValid = 0;
  TSize OutputSize;
  uint8_t Interlaced = 0, Smooth = 0, BottomFieldFirst = 0;
  Ref<T3DDrawer> Drawer;
  TBitmap* OutputBitmap = nullptr;  // not owned
  // A frame whose output pass would write nothing but one held video's own samples (the
  // video at the output's size, pixel on pixel, in the output's matrix and chroma
  // sites, nothing over it) skips the pass and the read-back while OutputPlanes is set:
  // the video's planes are copied there instead, and WrotePlanes says so. Needs the
  // drawer to keep video planes in memory (KeepVideoPlanes) before the video starts.
  TPlanarFrame* OutputPlanes = nullptr;  // not owned
  uint8_t WrotePlanes = 0;
  uint8_t Pass = 0;                 // 0 progressive, 1 first field, 2 second field
  TScreenView View;
};

// The conversion entry and its parameter count for an output format.
void ConversionEntry(bool interlaced, bool smooth, bool yuv, bool tvRange, int& entry, int& params);

class T3DWrapper : public TDeviceWrapper {
  QV_CLASS(T3DWrapper, TDeviceWrapper)
 public:
  T3DWrapper();
  void Destroy() override;
  bool SetOutput(const TSize& size, bool interlaced, bool smooth, bool bottomFieldFirst, bool yuv,
                 bool tvRange) override;
  void SetDevice(TDrawDevice* device) override;
  bool IsSupported() override;
  bool RenderFrame(TDrawItem* root) override;

  Ref<TRenderTargetTexture> TargetA, TargetB;
  Ref<TDrawOperator> ConversionShader;
  int32_t Conversion = -1;  // the conversion entry of the output format
  Ref<T3DScreen> Screen;
  // Progressive per-pixel conversions fold the frame's last draws into their pass (see
  // THeldFrame). Off for good once a frame was drawn on past the drawer (that frame is
  // drawn again without folding); FoldMisses counts such frames.
  uint8_t FoldingOff = 0;
  int32_t FoldMisses = 0;
  int32_t FoldedFrames = 0;  // frames whose output pass drew held video or a held layer
  int32_t SameMatrixFrames = 0;  // of those, frames whose pass wrote the video's own YUV
  // Frames that skipped the device and were handed on as the video's own planes.
  int32_t PlanarFrames = 0;

 private:
  bool Convert();
  // The conversion pass over what the drawer holds.
  bool ConvertHeld();
  // Whether the held frame is one video whose planes are the output as it stands.
  bool HeldIsOwnSamples();
  bool CopyHeldPlanes();
  Ref<TDrawOperator> FoldShaders[32];  // by fold kind
  // The back buffer's bytes as they are into the output bitmap.
  bool ReadBackRaw(TBitmap* bitmap);
};

class TDrawProxy : public TRefObject {
  QV_CLASS(TDrawProxy, TRefObject)
 public:
  explicit TDrawProxy(TDeviceWrapper* wrapper);
  void Destroy() override;
  bool NeedsReset(const TRect& rect) const;
  bool Setup(const TRect& rect, const TScreenView& view);
  bool DrawFrame(TRefObject* const* items, int32_t count, TDrawItem* overlay);

  Ref<TDeviceWrapper> Wrapper;
  TRect FrameRect;
  Ref<TDrawRoot> Root;
  Ref<TRendererDevice> Device;
  TScreenView View;
  // Setup makes a device whose GPU context waits for the first real draw.
  bool DeferContext = false;
};

// A proxy over a new wrapper with its own screen and drawer (one reference, the caller's).
TDrawProxy* CreateDrawProxy();
using TDrawProxyFactory = TDrawProxy* (*)();
extern TDrawProxyFactory DrawProxyFactory;

}  // namespace qv
