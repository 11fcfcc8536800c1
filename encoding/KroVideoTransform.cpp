#include "encoding/KroVideoTransform.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/SysUtils.h"
#include "data/IniFile.h"
#include "data/ValueConverters.h"
#include "imaging/DibBitmap.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "scene/RootItem.h"
#include "scene/FileAccessor.h"
#include "scene/ShowSource.h"
#include "scene/SlideHost.h"
#include "scene/SlideProducer.h"
#include "slide_render/DrawProxy.h"

namespace qv {

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The read-back frame is converted data, not colour: each row goes through the
// straight-alpha converter, which drops the fourth byte as it stands (the premultiplied
// one would divide the others by it).
bool DropFourthBytes(TSysBitmap* from, TSysBitmap* to, int32_t w, int32_t h) {
  TPixelConverter* rows = PixelConverter(pfR8G8B8, pfA8R8G8B8);
  if (!rows) return false;
  for (int32_t y = 0; y < h; ++y)
    rows->ConvertToRow24(reinterpret_cast<TFColor*>(to->ScanLine(y)), 0, from->ScanLine(y), 0, w);
  return true;
}

}  // namespace

TKroVideoTransform::TKroVideoTransform(bool interlaced, bool flag2, bool flag3, bool colorCorrection, bool inProcess)
    : Interlaced(interlaced), Flag2(flag2), Flag3(flag3), ColorCorrection(colorCorrection), InProcess(inProcess) {
  Proxy = DrawProxyFactory ? DrawProxyFactory() : nullptr;
}

void TKroVideoTransform::Destroy() {
  Clear();
  TRefObject::Free(std::exchange(Proxy, nullptr));
  TRefObject::Free(std::exchange(FReadBuffer, nullptr));
  for (TSysBitmap*& frame : FSlotFrames) TRefObject::Free(std::exchange(frame, nullptr));
  TFrameTransform::Destroy();
}

void TKroVideoTransform::Clear() {
  TRefObject::Free(std::exchange(Overlay, nullptr));
  TRefObject::Free(std::exchange(Cache, nullptr));
  TRefObject::Free(std::exchange(Source, nullptr));
  TRefObject::Free(std::exchange(Timing, nullptr));
}

TRootItem* TKroVideoTransform::Root() const {
  return Proxy && Proxy->Root && Proxy->Root->Is<TRootItem>() ? static_cast<TRootItem*>(Proxy->Root.Get()) : nullptr;
}

bool TKroVideoTransform::Open(TFileAccessor* accessor, TIniFile* project, bool flag, bool panScan,
                              const TSize& renderSize, const TFloatRect& pictureRect) {
  Clear();
  LastError.clear();
  Project = project;
  if (!project) return false;
  if (!Proxy) {
    LastError = u"No drawing proxy is installed.";
    return false;
  }
  if (!Root()) {
    LastError = u"The drawing proxy has no root item.";
    return false;
  }
  // A rendered show never loops.
  project->WriteString(u"Main", u"opt_repeat", u"stop");

  Source = Create<TKroSource>(accessor, project, false);
  // Frames are rendered: a random transition is chosen the same way on every run.
  Source->Deterministic = 1;
  (void)flag;
  auto* producer = Create<TSlideProducer>(Source, false, nullptr);
  // Before any slide reads its objects: their colours and pictures convert into it.
  if (producer->Host) producer->Host->ColorProfile = OutputProfile;
  // A file that cannot be loaded fails the conversion instead of showing its placeholder.
  if (producer->Host)
    producer->Host->OnLoadFailed = TKroSlideHost::TLoadFailed::Bind<&TFrameTransform::NoteLoadFailure>(this);
  Cache = Create<TSlideCache>(producer, true, 2);
  Timing = Create<TTiming>();
  producer->Clock = Ref<TTiming>(Timing);

  RenderSize = renderSize;
  // The slides are laid out in display units; the view squeezes them into the pixels.
  const float aspect = PixelAspect > 0 ? float(PixelAspect) : 1.0f;
  producer->SetFrameSize(TPoint{int32_t(std::nearbyint(renderSize.cx * aspect)), renderSize.cy}, 100.0f, 100.0f,
                         panScan);

  const TFColorA hider = TFColorA(project->ReadInteger(u"Main", u"opt_scr_hidercolor", 0));
  uint8_t rgb[3];
  ColorToRGBBytes(rgb, hider);
  Bars.Color = 0xFF000000u | (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
  Overlay = TThirdSlide::Setup(static_cast<TProjectFileAccessor*>(accessor), project, &Bars, producer->Host ? producer->Host->ColorProfile : nullptr);
  if (Overlay && Overlay->LogoImage && IsErrorPicture(Overlay->LogoImage))
    NoteLoadFailure(project->ReadString(u"Main", u"opt_logo_fn", u""));

  TRootItem* root = Root();
  root->BarColor = TFColor{rgb[2], rgb[1], rgb[0]};
  root->UnsharpAmount = float(project->ReadFloat(u"Main", u"opt_scr_unsharpamount", 0));
  MotionBlurFrames = Interlaced ? 0 : project->ReadInteger(u"Main", u"opt_motion_blur_frames", 0);
  root->BlurFrames = MotionBlurFrames;
  if (!Interlaced) root->BlurScale = double(NextPowerOfTwo(uint32_t(std::max(MotionBlurFrames, 0))));
  root->BlurSpan = project->ReadInteger(u"main", u"opt_motion_blur_fade", 0);

  View = TScreenView{};
  View.Viewport = TRect{0, 0, renderSize.cx, renderSize.cy};
  View.SourceRect = pictureRect;
  View.ScaleSize = TFloatPoint{(pictureRect.right - pictureRect.left) * aspect, pictureRect.bottom - pictureRect.top};
  return EnsureDevice();
}

bool TKroVideoTransform::EnsureDevice() {
  if (!Proxy || !Proxy->Wrapper) return false;
  const TRect rect{0, 0, RenderSize.cx, RenderSize.cy};
  bool ok = true;
  if (Proxy->NeedsReset(rect)) {
    // Frames that go on as a clip's own planes draw nothing: the GPU context (and the
    // driver it loads) is made only for the first frame that is drawn.
    Proxy->DeferContext = PlanesAllowed;
    ok = Proxy->Setup(rect, View) &&
         Proxy->Wrapper->SetOutput(RenderSize, Interlaced, Flag2, Flag3, InProcess, ColorCorrection);
    if (!ok) LastError = u"The offscreen drawing device cannot be made.";
  }
  if (Proxy->Wrapper->Drawer) {
    Proxy->Wrapper->Drawer->Offscreen = 1;
    // Before the clips start: their pictures keep their planes from the first frame.
    Proxy->Wrapper->Drawer->KeepVideoPlanes = PlanesAllowed ? 1 : 0;
  }
  return ok;
}

bool TKroVideoTransform::SelectAt(double t) {
  if (!Cache || !Proxy || !Proxy->Root) return false;
  Timing->Time = t;
  const bool before = Cache->Count > 0 && Cache->Items[0] && t < Cache->Items[0]->Times.Start;
  TDrawContainer* second = Cache->Count > 1 ? Cache->Items[1] : (Cache->Count > 0 ? Cache->Items[0] : nullptr);
  const bool after = second && t > SlideOutEndTime(second->Times);
  if (Cache->Count == 0 || before || after) Cache->SeekTo(t);
  return Proxy->Root->SelectSlides(reinterpret_cast<TRefObject* const*>(Cache->Items), Cache->Count, Overlay);
}

bool TKroVideoTransform::DrawAt(double t) {
  if (!Cache || !Proxy || !Proxy->Wrapper) return false;
  // The frame on the device is read before anything is drawn over it.
  ReadOnDeviceFrame();
  Timing->Time = t;
  TDeviceWrapper* w = Proxy->Wrapper.Get();
  // Drawing and reading back are timed apart: the wrapper draws without an output and
  // the finished frame is read here.
  w->OutputBitmap = nullptr;
  w->OutputPlanes = PlanesAllowed && FSubmitSlot >= 0 ? &FSlotPlanes[FSubmitSlot] : nullptr;
  auto start = std::chrono::steady_clock::now();
  bool ok = Proxy->DrawFrame(reinterpret_cast<TRefObject* const*>(Cache->Items), Cache->Count, Overlay);
  DrawMs += MsSince(start);
  w->OutputPlanes = nullptr;
  if (ok && w->Pass != 1) ++FramesDrawn;
  if (ok && w->WrotePlanes) {
    // Nothing was drawn: the frame on the device (if any) stays there to be read.
    FSubmitPlanar = true;
  } else if (ok && w->Pass != 1 && FSubmitSlot >= 0 && w->Drawer) {
    // Its draws are sent (the scene's end flushes them): it is read when the next frame
    // is about to be drawn, or when it is collected.
    FOnDevice = FSubmitSlot;
  } else if (ok && w->Pass != 1 && FOutput && w->Drawer) {
    start = std::chrono::steady_clock::now();
    ok = ReadBack(w->Drawer.Get(), FOutput);
    ReadBackMs += MsSince(start);
  }
  return ok;
}

bool TKroVideoTransform::ReadBack(T3DDrawer* drawer, TBitmap* bitmap) {
  // The converted frame is data, not colour: the back buffer's bytes are read as they
  // are into a view of a 32-bit buffer, and the fourth byte of each pixel is dropped
  // here, instead of converting every pixel from premultiplied colour.
  if (!bitmap->Is<TSysBitmap>() || bitmap->Format() != pfR8G8B8) return drawer->ReadBack(bitmap);
  auto* out = static_cast<TSysBitmap*>(bitmap);
  const int32_t w = out->Width(), h = out->Height();
  if (!FReadBuffer || FReadBuffer->Width() != w || FReadBuffer->Height() != h) {
    TRefObject::Free(std::exchange(FReadBuffer, nullptr));
    // Rows in one block, top first: the drawer reads the frame straight into them.
    TSysBitmap* buffer = CreateDibBitmap(w, -h, 32);
    FReadBuffer = Create<TRefBitmap>(buffer->Size(), pfA8r8g8b8, buffer->ScanLines(), w * 4, buffer, true);
  }
  return drawer->ReadBack(FReadBuffer) && DropFourthBytes(FReadBuffer, out, w, h);
}

bool TKroVideoTransform::DrawWithRetry(double t) {
  if (DrawAt(t)) return true;
  EnsureDevice();
  return DrawAt(t);
}

bool TKroVideoTransform::RenderFrame(double t, double t2, TBitmap* bitmap) {
  if (!Proxy || !Proxy->Wrapper || !Cache) return false;
  TDeviceWrapper* w = Proxy->Wrapper.Get();
  FOutput = bitmap;
  w->Pass = Interlaced ? 1 : 0;
  bool result = false;
  bool second = false;
  try {
    Cache->SeekTo(t);
    bool changed = false;
    bool drewFirst = false;
    TRootItem* root = Root();
    if (SelectAt(t)) {
      changed = (root && root->HasContent()) || MotionBlurFrames > 1 || !PreviousFrameGood;
      if (changed) {
        result = DrawWithRetry(t);
        drewFirst = true;
      }
    }
    if (Interlaced && SelectAt(t2)) second = root && root->HasContent();
    if (!changed && !second && !SecondFieldChanged) {
      // Nothing moved: the bitmap still holds the previous frame.
      result = true;
    } else if (Interlaced) {
      if (!drewFirst) DrawWithRetry(t);
      w->Pass = 2;
      result = DrawWithRetry(t2);
    }
  } catch (...) {
    FOutput = nullptr;
    SecondFieldChanged = second;
    PreviousFrameGood = false;
    throw;
  }
  FOutput = nullptr;
  SecondFieldChanged = second;
  PreviousFrameGood = result;
  // The video frames the slides borrowed for this frame go back to their decoders.
  if (TRootItem* root = Root()) root->UpdateFrames();
  return result;
}

int32_t TKroVideoTransform::FramesInFlight() {
  const bool offscreen = Proxy && Proxy->Wrapper && Proxy->Wrapper->Drawer && Proxy->Wrapper->Drawer->Offscreen == 1;
  return offscreen ? 2 : 1;
}

TSysBitmap* TKroVideoTransform::SlotFrame(int32_t slot) {
  TSysBitmap*& frame = FSlotFrames[slot];
  if (!frame || frame->Width() != RenderSize.cx || frame->Height() != RenderSize.cy) {
    TRefObject::Free(std::exchange(frame, nullptr));
    // Rows in one block, top first, in the back buffer's layout: one read fills them.
    TSysBitmap* buffer = CreateDibBitmap(RenderSize.cx, -RenderSize.cy, 32);
    frame = Create<TRefBitmap>(buffer->Size(), pfA8r8g8b8, buffer->ScanLines(), RenderSize.cx * 4, buffer, true);
  }
  return frame;
}

void TKroVideoTransform::ReadOnDeviceFrame() {
  const int32_t slot = std::exchange(FOnDevice, -1);
  if (slot < 0) return;
  T3DDrawer* drawer = Proxy && Proxy->Wrapper ? Proxy->Wrapper->Drawer.Get() : nullptr;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = drawer && RenderSize.cx > 0 && RenderSize.cy > 0 && drawer->ReadBack(SlotFrame(slot));
  ReadBackMs += MsSince(start);
  // A frame that cannot be read fails when collected, and is rendered again.
  FSlots[slot] = ok ? ssRead : ssFailed;
}

bool TKroVideoTransform::SubmitFrame(int32_t slot, double t, double t2) {
  if (slot < 0 || slot >= MaxFramesInFlight) return false;
  if (FOnDevice == slot) ReadOnDeviceFrame();  // not collected: it goes
  FSlots[slot] = ssEmpty;
  if (FramesInFlight() < 2) {
    FSlots[slot] = ssDeferred;
    return TFrameTransform::SubmitFrame(slot, t, t2);
  }
  FSubmitSlot = slot;
  FSubmitPlanar = false;
  bool result = false;
  try {
    result = RenderFrame(t, t2, nullptr);
  } catch (...) {
    FSubmitSlot = -1;
    throw;
  }
  FSubmitSlot = -1;
  if (!result) {
    if (FOnDevice == slot) FOnDevice = -1;
    return false;
  }
  // Drawn, taken as planes, or nothing moved: the frame before it stands again.
  if (FSubmitPlanar)
    FSlots[slot] = ssPlanes;
  else if (FOnDevice == slot)
    FSlots[slot] = ssOnDevice;
  else
    FSlots[slot] = ssUnchanged;
  return true;
}

bool TKroVideoTransform::CollectFrame(int32_t slot, TBitmap* bitmap) { return CollectPicture(slot, bitmap, nullptr); }

bool TKroVideoTransform::CollectPicture(int32_t slot, TBitmap* bitmap, TPlanarFrame* planes) {
  if (slot < 0 || slot >= MaxFramesInFlight) return false;
  // The newest frame is read into its slot like the others: one read buffer per slot, and
  // no other.
  if (FSlots[slot] == ssOnDevice && FOnDevice == slot) ReadOnDeviceFrame();
  const TSlotState state = std::exchange(FSlots[slot], ssEmpty);
  if (state == ssUnchanged) return true;
  if (state == ssPlanes && planes) {
    std::swap(*planes, FSlotPlanes[slot]);
    planes->Valid = true;
    return true;
  }
  if (state == ssPlanes)
    return bitmap && bitmap->Is<TSysBitmap>() && FSlotPlanes[slot].ToPackedYUV(static_cast<TSysBitmap*>(bitmap));
  if (planes) planes->Valid = false;
  if (state == ssDeferred) return TFrameTransform::CollectFrame(slot, bitmap);
  if (!bitmap || state != ssRead || !bitmap->Is<TSysBitmap>()) return false;
  // The frame read before, into the top left of the bitmap, as a read-back puts it.
  auto* out = static_cast<TSysBitmap*>(bitmap);
  TSysBitmap* frame = FSlotFrames[slot];
  const int32_t bytes = out->Format()->BytesPerPixel;
  if (!frame || (bytes != 3 && bytes != 4)) return false;
  const int32_t w = std::min(frame->Width(), out->Width()), h = std::min(frame->Height(), out->Height());
  if (bytes == 3) return DropFourthBytes(frame, out, w, h);
  for (int32_t y = 0; y < h; ++y) std::memcpy(out->ScanLine(y), frame->ScanLine(y), size_t(w) * 4);
  return true;
}

bool TKroVideoTransform::CollectLeavesBitmap(int32_t slot) {
  if (slot < 0 || slot >= MaxFramesInFlight) return false;
  return FSlots[slot] == ssPlanes || FSlots[slot] == ssUnchanged;
}

bool TKroVideoTransform::CollectMayRepeat(int32_t slot) {
  // Every other state is drawn, read or taken when collected (a deferred frame into the
  // bitmap); only a frame in which nothing moved lets the one before it stand.
  return slot < 0 || slot >= MaxFramesInFlight || FSlots[slot] == ssUnchanged;
}

void TKroVideoTransform::DiscardFrames() {
  for (TSlotState& state : FSlots) state = ssEmpty;
  FOnDevice = -1;
  // The frame drawn last was not handed on: the next one is drawn whole, never taken as
  // the one before it standing again.
  PreviousFrameGood = false;
}

TFrameTransform* CreateKroVideoTransform(bool interlaced, bool flag2, bool flag3, bool colorCorrection,
                                         bool inProcess) {
  return Create<TKroVideoTransform>(interlaced, flag2, flag3, colorCorrection, inProcess);
}

}  // namespace qv
