// Draws one frame of a project at a given time into a bitmap, for the frame renderer:
// the show reader, the slide producer and its cache of the slides around the time, the
// show's clock, the overlay layer, and the drawing proxy that renders the chosen slides
// on an offscreen device and reads the result back.
#pragma once
#include <cstdint>

#include "core/Geometry.h"
#include "encoding/FrameRenderer.h"
#include "playback/ThirdSlide.h"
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
  TSysBitmap* FReadBuffer = nullptr;  // 32-bit read-back rows, owned
};

TFrameTransform* CreateKroVideoTransform(bool interlaced, bool flag2, bool flag3, bool colorCorrection,
                                         bool inProcess);

}  // namespace qv
