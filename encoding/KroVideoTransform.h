// Draws one frame of a project at a given time into a bitmap, for the frame renderer:
// the show reader, the slide producer and its cache of the slides around the time, the
// show's clock, the overlay layer, and the drawing proxy that renders the chosen slides
// on an offscreen device and reads the result back.
#pragma once
#include <cstdint>

#include "core/Geometry.h"
#include "encoding/FrameRenderer.h"
#include "playback/ThirdSlide.h"
#include "render3d/PlanarFrame.h"
#include "render3d/Screen3D.h"

namespace qv {

class T3DDrawer;
class TBitmap;
class TDrawProxy;
class TSysBitmap;
class TKroSource;
class TRootItem;
class TSlideCache;
class TSlideProducer;
class TTiming;

class TKroVideoTransform : public TFrameTransform {
  QV_CLASS(TKroVideoTransform, TFrameTransform)
 public:
  // Takes a drawing proxy from the installed factory.
  TKroVideoTransform(bool interlaced, bool flag2, bool flag3, bool colorCorrection, bool inProcess);
  void Destroy() override;

  bool Open(TFileAccessor* accessor, TIniFile* project, bool flag, bool panScan, const TSize& renderSize,
            const TFloatRect& pictureRect) override;
  bool EnsureDevice() override;
  bool RenderFrame(double t, double t2, TBitmap* bitmap) override;
  // Two frames in flight on the offscreen device. The device draws a frame once its
  // draws are sent; meanwhile the next frame's slides are chosen and its video frames
  // taken, and the last frame is handed on. A frame is read back just before the next
  // one is drawn over it (or when it is collected first).
  int32_t FramesInFlight() override;
  bool SubmitFrame(int32_t slot, double t, double t2) override;
  bool CollectFrame(int32_t slot, TBitmap* bitmap) override;
  void DiscardFrames() override;
  // A frame that is one clip at the output's own size and samples, with nothing else on
  // it, is not drawn: the clip's planes are taken as they are (see T3DWrapper).
  bool CollectPicture(int32_t slot, TBitmap* bitmap, TPlanarFrame* planes) override;
  bool CollectLeavesBitmap(int32_t slot) override;
  bool CollectMayRepeat(int32_t slot) override;

  // Frees what the last Open built.
  void Clear();
  // Moves the show to t and chooses its slides; true when there is something to draw.
  bool SelectAt(double t);
  bool DrawAt(double t);
  // A failed draw is tried once more on a remade device.
  bool DrawWithRetry(double t);
  TRootItem* Root() const;

  TSize RenderSize;
  TSlideCache* Cache = nullptr;     // owned, with its producer
  TDrawProxy* Proxy = nullptr;      // owned
  TTiming* Timing = nullptr;        // owned
  TKroSource* Source = nullptr;     // owned
  bool Interlaced, Flag2, Flag3, ColorCorrection, InProcess;
  bool SecondFieldChanged = false;
  bool PreviousFrameGood = false;
  TThirdSlide* Overlay = nullptr;  // owned
  TOverlayBorderBars Bars;
  TIniFile* Project = nullptr;  // not owned
  TScreenView View;
  int32_t MotionBlurFrames = 0;
  // Time spent drawing and reading back (ms), for the speed figures.
  double DrawMs = 0, ReadBackMs = 0;
  int32_t FramesDrawn = 0;

 private:
  bool ReadBack(T3DDrawer* drawer, TBitmap* bitmap);

  TBitmap* FOutput = nullptr;  // the bitmap of the frame being rendered
  // Frames in flight: what each slot holds, the slot being submitted (-1: none) and the
  // slot whose frame is on the device, not read yet (-1: none).
  enum TSlotState : uint8_t { ssEmpty, ssOnDevice, ssRead, ssUnchanged, ssDeferred, ssFailed, ssPlanes };
  TSlotState FSlots[MaxFramesInFlight] = {};
  TPlanarFrame FSlotPlanes[MaxFramesInFlight];  // frames taken as the clip's planes
  bool FSubmitPlanar = false;  // the frame being submitted was taken as planes
  TSysBitmap* FSlotFrames[MaxFramesInFlight] = {};  // 32-bit frames read back, owned
  int32_t FSubmitSlot = -1;
  int32_t FOnDevice = -1;
  void ReadOnDeviceFrame();
  TSysBitmap* SlotFrame(int32_t slot);
  TSysBitmap* FReadBuffer = nullptr;  // 32-bit read-back rows of frames rendered one at a time, owned
};

TFrameTransform* CreateKroVideoTransform(bool interlaced, bool flag2, bool flag3, bool colorCorrection,
                                         bool inProcess);

}  // namespace qv
