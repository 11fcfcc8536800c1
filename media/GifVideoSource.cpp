#include "media/GifVideoSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <numeric>

#include "codecs/FPReadGif.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Streams.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

namespace qv {

namespace {

constexpr int32_t kKeyFrameStep = 10;
// Key pictures stop being kept once they hold this much: a jump then composes from the
// nearest kept one.
constexpr int64_t kKeyPictureBudget = int64_t(64) << 20;
// Frame indexes of a GIF that loops forever.
constexpr int32_t kEndlessFrameCount = 1000000;

TVideoSourceFactory PrevFactory = nullptr;
TVideoCanOpenFunc PrevCanOpen = nullptr;

bool IsGifName(const std::u16string& name) { return LowerCase(ExtractFileExt(name)) == u".gif"; }

void LogText(const std::u16string& text) { GetGlobalLog()->Log(text); }

double DelayMs(uint16_t delay) { return delay == 0 ? 50.0 : delay * 10.0; }

TDirectBitmap* NewScreen(int32_t width, int32_t height) {
  // Rows start zero-filled: transparent black.
  return Create<TDirectBitmap>(width, height, pfA8R8G8B8);
}

void CopyScreen(TDirectBitmap* target, TDirectBitmap* source) {
  const size_t bytes = size_t(source->Width()) * 4;
  for (int32_t y = 0; y < source->Height(); ++y) std::memcpy(target->RowBytes(y), source->RowBytes(y), bytes);
}

TDirectBitmap* CloneScreen(TDirectBitmap* source) {
  if (!source) return nullptr;
  TDirectBitmap* copy = NewScreen(source->Width(), source->Height());
  CopyScreen(copy, source);
  return copy;
}

void ClearRect(TDirectBitmap* screen, const TRect& r) {
  const int32_t left = std::max(r.left, 0), right = std::min(r.right, screen->Width());
  const int32_t top = std::max(r.top, 0), bottom = std::min(r.bottom, screen->Height());
  if (left >= right) return;
  for (int32_t y = top; y < bottom; ++y) std::fill(screen->Row32(y) + left, screen->Row32(y) + right, 0u);
}

// A frame's rectangle cut to the logical screen: a frame reaching outside it draws only
// its visible part, and disposing it clears only that part.
TRect ScreenRect(const TGifFrameData& f, int32_t width, int32_t height) {
  TRect r{std::min<int32_t>(f.Left, width), std::min<int32_t>(f.Top, height),
          std::min<int32_t>(f.Left + f.Width, width), std::min<int32_t>(f.Top + f.Height, height)};
  return r;
}

// Draws a frame's rows straight onto a screen as they are decoded: only the part of the
// frame inside the screen is touched, and its transparent pixels leave the screen as it
// is, so a frame declaring more than the screen costs nothing beyond the screen. Without
// a screen the rows are only counted (indexing checks that every frame is whole).
class TScreenRows : public TGifRowSink {
 public:
  explicit TScreenRows(TDirectBitmap* screen) : FScreen(screen) {}
  bool BeginFrame(TFPReaderGif& reader) override {
    Began = true;
    FDescriptor = reader.Descriptor;
    return true;
  }
  void StoreRow(TFPReaderGif& reader, int32_t y, const uint8_t* indexes) override {
    if (!FScreen) return;
    const int32_t sy = FDescriptor.Top + y;
    const int32_t x0 = std::min<int32_t>(FDescriptor.Left, FScreen->Width());
    const int32_t x1 = std::min<int32_t>(FDescriptor.Left + reader.Width, FScreen->Width());
    if (sy >= FScreen->Height() || x1 <= x0) return;
    const uint32_t* colors = reader.CurrentPalette->Colors.data();
    uint32_t* out = FScreen->Row32(sy) + x0;
    const uint8_t* in = indexes + (x0 - FDescriptor.Left);
    for (int32_t x = x0; x < x1; ++x, ++out, ++in) {
      const uint32_t c = colors[*in];
      if (c >> 24) *out = c;
    }
  }

  bool Began = false;

 private:
  TDirectBitmap* FScreen;
  TGifDescriptor FDescriptor{};
};

// Row y of a bitmap with addressable rows, else nil.
uint8_t* BitmapRow(TBitmap* bitmap, int32_t y) {
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) return sys->ScanLine(y);
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) return direct->RowBytes(y);
  return nullptr;
}

// The screen into a 32-bit (as it is) or 24-bit (colour only) bitmap, over the part
// both cover.
bool CopyScreenTo(TBitmap* target, TDirectBitmap* screen) {
  if (!target || !target->Format()) return false;
  const int32_t bpp = target->Format()->BitsPerPixel;
  if (bpp != 32 && bpp != 24) return false;
  const int32_t w = std::min(target->Width(), screen->Width()), h = std::min(target->Height(), screen->Height());
  if (w <= 0 || h <= 0 || !BitmapRow(target, 0)) return false;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = BitmapRow(target, y);
    const uint8_t* in = screen->RowBytes(y);
    if (bpp == 32) {
      std::memcpy(out, in, size_t(w) * 4);
    } else {
      for (int32_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, in + 4 * x, 3);
    }
  }
  return true;
}

TVideoSource* GifFactory(TStream* stream, bool ownsStream, const std::u16string& fileName,
                         const TVideoOpenOptions& options) {
  if (!IsGifName(fileName)) return PrevFactory ? PrevFactory(stream, ownsStream, fileName, options) : nullptr;
  if (!stream) return nullptr;
  auto* source = Create<TGifVideoSource>(stream, ownsStream, fileName);
  if (!source->Load()) {
    // The opener releases a stream handed over when no source results.
    source->ReleaseStream();
    TRefObject::Release(source);
    return nullptr;
  }
  return source;
}

bool GifCanOpen(const std::u16string& fileName) {
  if (IsGifName(fileName)) return true;
  return PrevCanOpen ? PrevCanOpen(fileName) : true;
}

}  // namespace

// ---- TGifFrameData ----------------------------------------------------------------------

void TGifFrameData::Destroy() {
  TRefObject::Free(std::exchange(Picture, nullptr));
  TRefObject::Free(std::exchange(RestorePicture, nullptr));
  TRefObject::Destroy();
}

int32_t TGifFrameData::Disposal() const {
  const int32_t d = (ControlFlags >> 2) & 7;
  return d > 3 ? 0 : d;
}

// ---- TGifVideoSource --------------------------------------------------------------------

TGifVideoSource::TGifVideoSource(TStream* stream, bool owns, const std::u16string& fileName)
    : FStream(stream), FOwnsStream(owns), FFileName(fileName) {}

void TGifVideoSource::Destroy() {
  if (FStream && FOwnsStream) TRefObject::Release(FStream);
  FStream = nullptr;
  TRefObject::Free(std::exchange(FReader, nullptr));
  FScreen = TGifScreen();
  Frames.clear();
  TFrameSource::Destroy();
}

void TGifVideoSource::ReleaseStream() {
  FStream = nullptr;
  FOwnsStream = false;
}

bool TGifVideoSource::Load() {
  if (!FStream || FReader) return false;
  FReader = Create<TFPReaderGif>();
  try {
    if (FStream->GetSize() <= 0 || !FReader->CheckSignature(FStream)) return false;
    // The first frame is only decoded, not kept: its data must show it is whole before
    // anything of the screen's size is made.
    TScreenRows first(nullptr);
    bool whole = false;
    try {
      whole = FReader->ReadImageRows(FStream, first) && FReader->FrameComplete;
    } catch (const std::exception&) {
      whole = false;
    }
    if (!whole) {
      LogText(u"GIF: the first frame of " + FFileName + u" cannot be read whole");
      return false;
    }
    FOpened = true;
    if (!FReader->HasNetscapeBlock && !FReader->HasMoreFrames) return false;
    FLoopCount = FReader->LoopCount;
    const TGifHeader header = FReader->Header;
    FCanvasWidth = header.ScreenWidth;
    FCanvasHeight = header.ScreenHeight;
    if (FCanvasWidth <= 0 || FCanvasHeight <= 0 || int64_t(FCanvasWidth) * FCanvasHeight > kMaxGifFramePixels) {
      LogText(u"GIF: unusable screen size " + IntToText(FCanvasWidth) + u"x" + IntToText(FCanvasHeight) + u" in " +
              FFileName);
      return false;
    }

    // Index the frames by decoding each once from the first one on (frame 0 straight
    // onto its screen, the others only counted): the clip ends before a frame whose
    // data is cut short or damaged.
    FFirstFramePosition = int64_t(sizeof(TGifHeader)) + ((header.Packed & 0x80) ? 3 << ((header.Packed & 7) + 1) : 0);
    FStream->SetPosition(FFirstFramePosition);
    Ref<TDirectBitmap> screen0 = Ref<TDirectBitmap>::Adopt(NewScreen(FCanvasWidth, FCanvasHeight));
    int32_t lastOther = -1;  // the last frame whose disposal is not 3
    double shortest = 1000, total = 0;
    for (;;) {
      const int32_t i = FrameCount();
      TScreenRows rows(i == 0 ? screen0.Get() : nullptr);
      bool read = false;
      try {
        read = FReader->ReadNextFrameRows(FStream, rows) && FReader->FrameComplete;
      } catch (const std::exception&) {
        read = false;
      }
      if (!read) {
        if (rows.Began)
          LogText(u"GIF: frame " + IntToText(i) + u" of " + FFileName +
                  u" is cut short or damaged; the clip ends before it");
        break;
      }
      auto frame = MakeRef<TGifFrameData>();
      const TGifDescriptor& d = FReader->Descriptor;
      frame->Left = d.Left;
      frame->Top = d.Top;
      frame->Width = d.Width;
      frame->Height = d.Height;
      frame->ImageFlags = d.Packed;
      if (FReader->HasGraphicControl) {
        frame->ControlFlags = FReader->GraphicControl.Packed;
        frame->Delay = FReader->GraphicControl.Delay;
        frame->TransparentIndex = FReader->GraphicControl.TransparentIndex;
      }
      frame->KeyFrame = i % kKeyFrameStep == 0;
      if (i > 0) {
        const TGifFrameData& prev = *Frames.back();
        frame->PreviousDisposal = prev.Disposal();
        frame->PreviousRect = ScreenRect(prev, FCanvasWidth, FCanvasHeight);
        if (frame->PreviousDisposal == 3) frame->RestoreIndex = lastOther;
        if (prev.Disposal() != 3) lastOther = i - 1;
      }
      frame->StreamPosition = FStream->GetPosition();
      const double ms = DelayMs(frame->Delay);
      shortest = std::min(shortest, ms);
      total += ms;
      FEndTimes.push_back(total);
      Frames.push_back(std::move(frame));
    }
    if (FrameCount() < 2) return false;
    TGifFrameData& f0 = *Frames[0];

    // Frame 0 composed over the empty screen.
    f0.Picture = screen0.Detach();
    if (f0.Disposal() == 3) f0.RestorePicture = NewScreen(FCanvasWidth, FCanvasHeight);

    FShortestDelay = shortest;
    FDurationMs = total;
    Params = TVideoParams();
    Params.Width = FCanvasWidth;
    Params.Height = FCanvasHeight;
    Params.Interlaced = false;
    Params.Fps = 1000.0 / shortest;
    // Delays are whole hundredths (or 50 ms): the rate is exactly 1000 / shortest.
    const int32_t shortestMs = int32_t(shortest), divisor = std::gcd(1000, shortestMs);
    Params.FrameRateNum = 1000 / divisor;
    Params.FrameRateDen = shortestMs / divisor;
    Params.HasAlpha = true;
    Params.DurationMs = total >= 2147483647.0 ? 2147483647 : int32_t(total);
    Params.FrameCount =
        FLoopCount == 0 ? kEndlessFrameCount : int32_t(std::min(std::nearbyint(total / shortest), 2147483647.0));
    Params.CodecName = u"GIF";
    FrameDurationMs = 0;

    FScreen = ScreenCopy(f0.Picture, f0.RestorePicture, 0);
    return true;
  } catch (const std::exception&) {
    LogText(u"GIF: cannot read " + FFileName);
    return false;
  }
}

bool TGifVideoSource::DecodeFrame(int32_t index) {
  FRequestedIndex = index;
  return true;
}

int32_t TGifVideoSource::GifFrameForIndex(int32_t index) const {
  if (Frames.empty() || !(Params.Fps > 0)) return 0;
  double t = index / Params.Fps * 1000.0;
  const double d = FDurationMs;
  if (FLoopCount >= 1 && t / d >= FLoopCount) {
    t = d;  // every loop played: the last frame stays
  } else if (t > d) {
    const double r = std::fmod(t, d);
    t = r == 0 ? d : r;
  }
  const auto it = std::upper_bound(FEndTimes.begin(), FEndTimes.end(), t);
  if (it == FEndTimes.end()) return FrameCount() - 1;
  return static_cast<int32_t>(it - FEndTimes.begin());
}

bool TGifVideoSource::DrawGifFrame(int32_t i, TDirectBitmap* canvas) {
  if (i <= 0 || i >= FrameCount() || !FStream || !FReader) return false;
  TGifFrameData& f = *Frames[static_cast<size_t>(i)];
  // Bad data stays bad: a broken frame (possibly a large one) is not decoded for every
  // picture that needs it.
  if (f.Broken) return false;
  TScreenRows rows(canvas);
  bool ok = false;
  try {
    FStream->SetPosition(Frames[static_cast<size_t>(i) - 1]->StreamPosition);
    ok = FReader->ReadNextFrameRows(FStream, rows) && FReader->FrameComplete;
  } catch (const std::exception&) {
    ok = false;
  }
  if (RecordDecodes) DecodedFrames.push_back(i);
  if (!ok || FReader->Descriptor.Width != f.Width || FReader->Descriptor.Height != f.Height) {
    LogText(u"GIF: frame " + IntToText(i) + u" does not decode in " + FFileName);
    f.Broken = true;
    return false;
  }
  return true;
}

bool TGifVideoSource::Advance(TGifScreen& screen, int32_t i) {
  if (screen.Index != i - 1 || !screen.Canvas || i <= 0 || i >= FrameCount()) return false;
  TGifFrameData& f = *Frames[static_cast<size_t>(i)];
  // A frame known to be broken leaves the screen as it was.
  if (f.Broken) return false;
  TDirectBitmap* canvas = screen.Canvas.Get();
  if (f.PreviousDisposal == 3) {
    // Back to the screen as it was before the previous frame, which stays the restore
    // picture when this frame restores too.
    if (screen.Restore)
      CopyScreen(canvas, screen.Restore.Get());
    else
      ClearRect(canvas, TRect{0, 0, FCanvasWidth, FCanvasHeight});
    if (f.Disposal() != 3) screen.Restore = nullptr;
  } else {
    if (f.PreviousDisposal == 2) ClearRect(canvas, f.PreviousRect);
    screen.Restore = nullptr;
  }
  if (f.Disposal() == 3 && !screen.Restore) screen.Restore = Ref<TDirectBitmap>::Adopt(CloneScreen(canvas));
  if (!DrawGifFrame(i, canvas)) {
    // Drawn in part (the file changed since it was indexed): the screen is no frame's.
    screen.Index = -1;
    return false;
  }
  screen.Index = i;
  if (f.KeyFrame && !f.Picture && FKeyPictureBytes < kKeyPictureBudget) {
    f.Picture = CloneScreen(canvas);
    FKeyPictureBytes += int64_t(FCanvasWidth) * FCanvasHeight * 4;
    if (f.Disposal() == 3) {
      f.RestorePicture = CloneScreen(screen.Restore.Get());
      FKeyPictureBytes += int64_t(FCanvasWidth) * FCanvasHeight * 4;
    }
  }
  return true;
}

TGifVideoSource::TGifScreen TGifVideoSource::ScreenCopy(TDirectBitmap* canvas, TDirectBitmap* restore,
                                                        int32_t index) {
  TGifScreen s;
  s.Canvas = Ref<TDirectBitmap>::Adopt(CloneScreen(canvas));
  s.Restore = Ref<TDirectBitmap>::Adopt(CloneScreen(restore));
  s.Index = index;
  return s;
}

TDirectBitmap* TGifVideoSource::ComposeFrame(int32_t c) {
  if (c < 0 || c >= FrameCount() || !FScreen.Canvas) return nullptr;
  if (c == FScreen.Index) return FScreen.Canvas.Get();
  const TGifFrameData& target = *Frames[static_cast<size_t>(c)];
  if (target.Picture) {
    FScreen = ScreenCopy(target.Picture, target.RestorePicture, c);
    return FScreen.Canvas.Get();
  }
  if (FScreen.Index == c - 1) {
    // Playing in order: one decode, drawn on the running screen.
    return Advance(FScreen, c) ? FScreen.Canvas.Get() : nullptr;
  }
  // A jump: from the nearest key picture at or below c, or from the running screen when
  // it lies between that key and c; key frames passed on the way keep their pictures.
  int32_t k = c - c % kKeyFrameStep;
  while (k > 0 && !Frames[static_cast<size_t>(k)]->Picture) k -= kKeyFrameStep;
  TGifScreen work;
  if (FScreen.Index >= k && FScreen.Index < c) {
    work = ScreenCopy(FScreen.Canvas.Get(), FScreen.Restore.Get(), FScreen.Index);
  } else {
    const TGifFrameData& key = *Frames[static_cast<size_t>(k)];
    work = ScreenCopy(key.Picture, key.RestorePicture, k);
  }
  for (int32_t i = work.Index + 1; i <= c; ++i)
    if (!Advance(work, i)) return nullptr;
  FScreen = std::move(work);
  return FScreen.Canvas.Get();
}

bool TGifVideoSource::CopyToImage(TYUVImage* image) {
  if (!image) return false;
  TDirectBitmap* screen = ComposeFrame(GifFrameForIndex(FRequestedIndex));
  if (!screen) return false;
  TBitmap* plane = image->LockPlane(ypBgra);
  if (!plane) return false;
  const bool ok = plane->Format() && plane->Format()->BitsPerPixel == 32 && CopyScreenTo(plane, screen);
  return image->UnlockPlane(ypBgra, plane) && ok;
}

bool TGifVideoSource::CopyToBitmap(TBitmap* bitmap) {
  TDirectBitmap* screen = ComposeFrame(GifFrameForIndex(FRequestedIndex));
  return screen && CopyScreenTo(bitmap, screen);
}

void InitGifVideoSource() {
  if (VideoSourceFactoryHook == &GifFactory) return;
  PrevFactory = VideoSourceFactoryHook;
  PrevCanOpen = VideoCanOpenHook;
  VideoSourceFactoryHook = &GifFactory;
  VideoCanOpenHook = &GifCanOpen;
}

void FinalizeGifVideoSource() {
  if (VideoSourceFactoryHook == &GifFactory) VideoSourceFactoryHook = PrevFactory;
  if (VideoCanOpenHook == &GifCanOpen) VideoCanOpenHook = PrevCanOpen;
}

}  // namespace qv
