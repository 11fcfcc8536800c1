/*
 * Turns a video file into a still picture. VideoPreviewLoader opens a source and has the new store
 * decode one frame into memory straight away, after which the source is let go. Later LoadLevel
 * calls work from that stored frame alone: conversion to RGB, scaling to the display size, turning
 * upright and the film edge, which is reached through FilmStripHook. The edge picture is shared by
 * all stores, loaded on first use under its own lock and kept until FinalizeVideoPreview.
 * InitVideoPreview must run before video files are offered to the loader or get an edge.
 */
#include "media/VideoPreview.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/FileStreams.h"
#include "core/List.h"
#include "core/Streams.h"
#include "imaging/Bitmap.h"
#include "imaging/BmpLoader.h"
#include "imaging/ColorProfile.h"
#include "imaging/FloatColor.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"

namespace qv {

const char16_t* const VideoPreviewExtensions =
    u"avi mpg mpeg mpe mp2 mov mp4 m4v mkv divx xvid 3gp wmv flv rm ram rmvb mts m2ts m2v m2t f4v webm ts";

// While this is null, Decorate hands its bitmap back unchanged.
TFilmStripHook FilmStripHook = nullptr;

namespace {
// The representative frame lies at half the clip, but never later than this.
constexpr double kLatestPreviewMs = 10000;

// Guards gStrip and gStripTried, which are read and changed together.
std::mutex gStripLock;
TDirectBitmap* gStrip = nullptr;
bool gStripTried = false;

uint32_t* Row32(TDirectBitmap* b, int32_t y) { return reinterpret_cast<uint32_t*>(b->RowBytes(y)); }
}  // namespace

// Width follows from the height when AspectKind is 1 or 2, whatever the stored width: 720 × 576
// becomes 768 × 576 for kind 1 and 1024 × 576 for kind 2.
TSize VideoDisplaySize(const TVideoParams& params, bool rotate) {
  TSize s{params.Width, params.Height};
  if (params.AspectKind == 1) s.cx = params.Height * 4 / 3;
  if (params.AspectKind == 2) s.cx = params.Height * 16 / 9;
  // The remainder of a negative angle is negative in C++, so a full turn is added before the
  // second one: -90 gives 270.
  int32_t rotation = ((params.Rotation % 360) + 360) % 360;
  if (rotate && (rotation == 90 || rotation == 270)) std::swap(s.cx, s.cy);
  return s;
}

// ---- TDirectYUVImage ----

TDirectYUVImage::TDirectYUVImage(const TVideoParams& params)
    : TYUVImage(std::max(params.Width, 1), std::max(params.Height, 1)) {
  Rotation = ((params.Rotation % 360) + 360) % 360;
  // The size is taken unturned because scaling comes before turning in LoadLevel.
  TSize display = VideoDisplaySize(params, false);
  DisplayWidth = std::max(display.cx, 1);
  DisplayHeight = std::max(display.cy, 1);
  Rgba = params.HasAlpha ? 1 : 0;
  if (Rgba) {
    Planes[0] = CreateSysBitmap(Width, Height, pfA8R8G8B8);
  } else {
    // Rounded up so that an odd last column or row has its chroma sample: a width of 5 gives 3,
    // and pixel 4 reads sample 2.
    const int32_t cw = (Width + 1) / 2, ch = (Height + 1) / 2;
    Planes[0] = CreateSysBitmap(Width, Height, pfA8);
    Planes[1] = CreateSysBitmap(cw, ch, pfA8);
    Planes[2] = CreateSysBitmap(cw, ch, pfA8);
  }
  // A frame that cannot be read leaves the picture black.
  for (int32_t c = 0; c < 3; ++c)
    if (TSysBitmap* p = Planes[c])
      for (int32_t y = 0; y < p->Height(); ++y)
        std::fill_n(p->ScanLine(y), p->Width() * p->BytesPerPixel(), uint8_t(Rgba ? 0 : c == 0 ? 16 : 128));
}

void TDirectYUVImage::Destroy() {
  for (TSysBitmap*& plane : Planes) {
    TRefObject::Free(plane);
    plane = nullptr;
  }
  TYUVImage::Destroy();
}

// Hands out the plane itself, not a copy, so writes land in the picture at once and UnlockPlane
// has only to check that the same plane comes back.
TBitmap* TDirectYUVImage::LockPlane(int32_t kind) { return Plane(kind); }

bool TDirectYUVImage::UnlockPlane(int32_t kind, TBitmap* bitmap) { return bitmap && bitmap == Plane(kind); }

// ---- conversion ----

TDirectBitmap* ConvertYuvToBitmap(TDirectYUVImage* picture, bool bt2020) {
  if (!picture || !picture->Planes[0]) return nullptr;
  const int32_t w = picture->Width, h = picture->Height;
  auto* bitmap = new TDirectBitmap(w, h, pfA8R8G8B8);
  if (picture->Rgba) {
    for (int32_t y = 0; y < h; ++y) std::copy_n(picture->Planes[0]->Row32(y), w, Row32(bitmap, y));
  } else {
    // The pairs are the red and blue luma weights of BT.2020 and BT.709.
    auto converter = Ref<TYUVPixelConverter>::Adopt(bt2020 ? new TYUVPixelConverter(0.2627f, 0.0593f)
                                                           : new TYUVPixelConverter(0.2126f, 0.0722f));
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* ys = picture->Planes[0]->ScanLine(y);
      const uint8_t* us = picture->Planes[1]->ScanLine(y / 2);
      const uint8_t* vs = picture->Planes[2]->ScanLine(y / 2);
      uint8_t* row = bitmap->RowBytes(y);
      for (int32_t x = 0; x < w; ++x) {
        // Y, U, V and an opaque alpha are packed into the output row first, then DecodeRow32
        // converts that row in place. One chroma sample serves a 2 × 2 block, hence the halved x
        // and y.
        row[4 * x] = ys[x];
        row[4 * x + 1] = us[x / 2];
        row[4 * x + 2] = vs[x / 2];
        row[4 * x + 3] = 255;
      }
      converter->DecodeRow32(row, 0, w);
    }
  }
  if (picture->DisplayWidth != w || picture->DisplayHeight != h) {
    auto* scaled = new TDirectBitmap(picture->DisplayWidth, picture->DisplayHeight, pfA8R8G8B8);
    ResizeBitmap(scaled, bitmap);
    TRefObject::Free(bitmap);
    bitmap = scaled;
  }
  // The wide colours are brought to sRGB last, on the scaled bitmap. Without a transform the
  // pixels stay as converted.
  if (bt2020) {
    TColorTransform* transform =
        CreateColorTransform(GetBuiltinColorProfile(u"BT2020_G24"), GetBuiltinColorProfile(u"sRGB"));
    if (transform) {
      transform->Apply(bitmap);
      TRefObject::Free(transform);
    }
  }
  return bitmap;
}

namespace {

// A quarter turn clockwise (or back), or a half turn; the input is released.
TDirectBitmap* Turn(TDirectBitmap* src, int32_t rotation) {
  const int32_t w = src->Width(), h = src->Height();
  TDirectBitmap* dst = nullptr;
  // For 90 the source's bottom left pixel becomes the top left one; for 270 its top right pixel
  // does. Any other angle takes the half turn branch, so callers must not pass 0.
  if (rotation == 90 || rotation == 270) {
    dst = new TDirectBitmap(h, w, pfA8R8G8B8);
    for (int32_t y = 0; y < w; ++y) {
      uint32_t* out = Row32(dst, y);
      for (int32_t x = 0; x < h; ++x)
        out[x] = rotation == 90 ? Row32(src, h - 1 - x)[y] : Row32(src, x)[w - 1 - y];
    }
  } else {
    dst = new TDirectBitmap(w, h, pfA8R8G8B8);
    for (int32_t y = 0; y < h; ++y) {
      const uint32_t* in = Row32(src, h - 1 - y);
      uint32_t* out = Row32(dst, y);
      for (int32_t x = 0; x < w; ++x) out[x] = in[w - 1 - x];
    }
  }
  TRefObject::Free(src);
  return dst;
}

// Gives up the caller's bitmap: the hook may change it or release it, so only the returned pointer
// may be used afterwards.
TDirectBitmap* Decorate(TDirectBitmap* bitmap) {
  TFilmStripHook hook = FilmStripHook;
  return hook ? hook(bitmap, true) : bitmap;
}

}  // namespace

// ---- TVideoPreviewImage ----

TVideoPreviewImage::TVideoPreviewImage(const std::u16string& fileName, TVideoSource* source, bool ownsSource,
                                       const TLevelChooser& chooser)
    : TSysBitmapStore(fileName, VideoDisplaySize(source->Params, true), pfA8R8G8B8, chooser),
      Source(source),
      OwnsSource(ownsSource),
      Bt2020(source->Params.Bt2020) {}

void TVideoPreviewImage::Destroy() {
  TRefObject::Free(Picture);
  Picture = nullptr;
  // Still set only if LoadFrame did not get as far as letting it go.
  if (OwnsSource) TRefObject::Free(Source);
  Source = nullptr;
  TSysBitmapStore::Destroy();
}

void TVideoPreviewImage::LoadFrame() {
  std::lock_guard<std::recursive_mutex> lock(FFrameLock);
  if (Picture || !Source) return;
  // Set before reading, so a frame that cannot be read leaves the black picture and is not tried
  // again.
  Picture = new TDirectYUVImage(Source->Params);
  // A 12 second clip is read at 6 seconds, a 60 second one at 10.
  double t = std::min(Source->GetDurationMsExact() / 2, kLatestPreviewMs);
  TFrameInfo info;
  bool read = false;
  if (Source->InheritsFrom(TFrameSource::StaticClassInfo())) {
    auto* frames = static_cast<TFrameSource*>(Source);
    read = frames->ReadFrame(frames->TimeToIndex(t), info);
  } else {
    read = Source->Seek(t, info);
  }
  if (read) Source->CopyToImage(Picture);
  if (OwnsSource) TRefObject::Free(Source);
  Source = nullptr;
}

void TVideoPreviewImage::LoadLevel(TLevelLoad& result, int32_t level) {
  result = TLevelLoad{};
  result.Level = level;
  if (level > 0) return;  // deeper levels are halved from level 0
  // Does nothing when the loader has decoded the frame already.
  LoadFrame();
  TDirectBitmap* bitmap = ConvertYuvToBitmap(Picture, Bt2020);
  if (!bitmap) return;
  const int32_t rotation = Picture->Rotation;
  if (rotation == 90 || rotation == 270) {
    // The strip runs along the picture's own sides, so it turns with the picture.
    bitmap = Turn(Decorate(bitmap), rotation);
  } else {
    // Turned before the edge is added, so the edge itself is not upside down.
    if (rotation == 180) bitmap = Turn(bitmap, 180);
    bitmap = Decorate(bitmap);
  }
  result.Bitmap = new TSysDirectWrapper(bitmap, true);
  result.Owned = true;
}

// The stream is taken over only on success; on a nil result it stays the caller's even when owns
// is set.
TBitmapStore* VideoPreviewLoader(TStream* stream, const std::u16string& fileName, bool owns,
                                 const TLevelChooser& chooser) {
  if (!stream) return nullptr;
  const int64_t position = stream->GetPosition();
  TVideoOpenOptions options = DefaultVideoOpenOptions;
  options.MultiThreaded = 1;
  TVideoSource* source = nullptr;
  try {
    source = OpenVideoSourceEx(stream, false, fileName, options);
  } catch (const std::exception&) {
    source = nullptr;
  }
  if (!source) {
    stream->SetPosition(position);  // left to the next loader
    return nullptr;
  }
  auto* store = new TVideoPreviewImage(fileName, source, true, chooser);
  try {
    // Decoded here rather than in LoadLevel, so that a clip that throws can still be left to
    // another loader.
    store->LoadFrame();
  } catch (...) {
    TRefObject::Free(store);
    stream->SetPosition(position);
    return nullptr;
  }
  // Must follow LoadFrame, which reads the stream through the source.
  if (owns) TRefObject::Free(stream);
  return store;
}

// ---- film strip ----

TDirectBitmap* FilmStripPicture() {
  std::lock_guard<std::mutex> lock(gStripLock);
  if (!gStripTried) {
    // Marked before loading, so a failed load is not repeated on every call.
    gStripTried = true;
    if (TResourceStream* stream = LoadResourceStream(u"filmstrip")) {
      try {
        gStrip = LoadBmpStream(stream, true);
      } catch (const std::exception&) {
        gStrip = nullptr;
      }
      TRefObject::Free(stream);
      // Row32 reads four bytes a pixel, so any other format is converted once here.
      if (gStrip && gStrip->Format() != pfA8R8G8B8) {
        auto* converted = new TDirectBitmap(gStrip->Width(), gStrip->Height(), pfA8R8G8B8);
        converted->CopyFrom(gStrip);
        TRefObject::Free(gStrip);
        gStrip = converted;
      }
    }
  }
  return gStrip;
}

TDirectBitmap* FilmStripDecorate(TBitmap* input, bool releaseInput) {
  if (!input) return nullptr;
  TDirectBitmap* bitmap = nullptr;
  // Drawn on in place only when the caller gives the bitmap away; otherwise a copy keeps the input
  // unchanged.
  if (releaseInput && input->InheritsFrom(TDirectBitmap::StaticClassInfo()) && input->Format() == pfA8R8G8B8) {
    bitmap = static_cast<TDirectBitmap*>(input);
  } else {
    bitmap = new TDirectBitmap(input->Width(), input->Height(), pfA8R8G8B8);
    bitmap->CopyFrom(input);
    if (releaseInput) TRefObject::Free(input);
  }
  TDirectBitmap* strip = FilmStripPicture();
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  if (!strip || w < 1 || h < 1) return bitmap;
  // For wide pictures the edge is enlarged 1.4 times and a seventh is cut off at top and bottom: a
  // height of 1000 gives b 1400 and m 200, leaving 1000 rows.
  const bool wide = double(w) / h > 16.0 / 9.0;
  const double scale = wide ? 1.4 : 1.0;
  const double marginFraction = wide ? 1.0 / 7.0 : 0.0;
  const int32_t b = int32_t(std::nearbyint(h * scale));
  // At least 1, as stepX divides by it.
  const int32_t s = std::max<int32_t>(1, int32_t(std::nearbyint(double(b) * strip->Width() / strip->Height())));
  const int32_t m = int32_t(std::nearbyint(b * marginFraction));
  const int32_t half = (s - 2) / 2;
  // Nearest-neighbour stretch in 16.16 steps.
  const int32_t stepX = int32_t((int64_t(strip->Width()) << 16) / s);
  const int32_t stepY = int32_t((int64_t(strip->Height()) << 16) / std::max(b, 1));
  auto stripPixel = [&](int32_t x, int32_t y) {
    int32_t sx = std::min(int32_t((int64_t(x) * stepX) >> 16), strip->Width() - 1);
    int32_t sy = std::min(int32_t((int64_t(y) * stepY) >> 16), strip->Height() - 1);
    return Row32(strip, sy)[sx];
  };
  // Rounding can give a row too many: a height of 1002 gives b 1403 and m 200, so 1003 rows, held
  // to 1002.
  const int32_t rows = std::min(b - 2 * m, h);
  for (int32_t y = 0; y < rows; ++y) {
    uint32_t* out = Row32(bitmap, y);
    // The strip holds both edges side by side. At a height of 187 the 58 wide strip is unscaled
    // and half is 28: columns 1 to 27 go to the left side, 28 to 55 to the right. The limits on x
    // keep narrow pictures within their row.
    for (int32_t x = 0; x < std::min(half - 1, w); ++x) out[x] = stripPixel(1 + x, m + y);
    for (int32_t x = std::max(w - half, 0); x < w; ++x) out[x] = stripPixel(half + x - (w - half), m + y);
  }
  return bitmap;
}

void RegisterMediaResources();  // generated from media/pictures

void InitVideoPreview() {
  RegisterMediaResources();
  std::vector<std::u16string> extensions;
  std::u16string list = VideoPreviewExtensions;
  std::size_t i = 0;
  // Splits at blanks and control characters and adds the dot: "avi mpg" gives ".avi" and ".mpg".
  while (i < list.size()) {
    while (i < list.size() && list[i] < 33) ++i;
    std::size_t j = i;
    while (j < list.size() && list[j] >= 33) ++j;
    if (j > i) extensions.push_back(u"." + list.substr(i, j - i));
    i = j;
  }
  RegisterImageLoader(&VideoPreviewLoader, extensions);
  FilmStripHook = &FilmStripDecorate;
}

// Pointers from FilmStripPicture end here. Clearing gStripTried lets a later call load the strip
// again.
void FinalizeVideoPreview() {
  std::lock_guard<std::mutex> lock(gStripLock);
  TRefObject::Free(gStrip);
  gStrip = nullptr;
  gStripTried = false;
}

}  // namespace qv
