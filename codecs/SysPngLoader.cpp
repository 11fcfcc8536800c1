/*
 * Decodes a whole PNG while loading and converts it to a system bitmap when level 0 is first
 * requested. LoadPngStore reads the stream into a TPNGObject and gives that to a store; LoadLevel
 * makes a bitmap in the format PngPixelFormat picks, has FillBitmapFromPng copy the pixels and
 * drops the decoded image. The store's declared format and the bitmap's both come from
 * PngPixelFormat with the same arguments, so they agree.
 */
#include "codecs/SysPngLoader.h"

#include <cstring>
#include <memory>

#include "codecs/PngImage.h"
#include "core/Streams.h"
#include "imaging/ColorProfile.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

namespace qv {

TPixelFormat* PngPixelFormat(TPNGObject* image, bool wantAlpha) {
  if (!image || !image->HasHeader()) return nullptr;
  const uint8_t type = image->HeaderChunk()->HeaderFields.ColorType;
  if (type == 3 || type == 4 || image->TransparencyKind() == 2) return pfA8R8G8B8;
  return wantAlpha ? pfA8R8G8B8 : pfR8G8B8;
}

// Samples are shifted up and read from bit 8. With 2 bits, the byte B4 (hex) is loaded as 2D2 and
// gives 2, 3, 1, 0; after the fourth shift the low byte is 0 and the next byte is loaded. A byte
// is fetched only when a pixel needs it, so 5 such pixels read 2 bytes. The level table needs an
// entry for each possible sample.
void ExpandGrayRow(uint8_t* dest, const uint8_t* packed, const uint8_t* levels, int32_t bits, int32_t count) {
  const uint32_t mask = (1u << bits) - 1;
  uint32_t accumulator = 0;
  for (int32_t i = 0; i < count; ++i) {
    // A marker bit below the loaded byte tells when the byte is used up.
    if ((accumulator & 0xFF) == 0) accumulator = (uint32_t(*packed++) << bits) | (1u << (bits - 1));
    dest[i] = levels[(accumulator >> 8) & mask];
    accumulator = (accumulator << bits) & 0xFFFF;
  }
}

namespace {

// One row of palette samples unpacked to one index per pixel.
void UnpackSamples(uint8_t* dest, const uint8_t* packed, int32_t bits, int32_t count) {
  if (bits == 8) {
    std::memcpy(dest, packed, size_t(count));
    return;
  }
  // The identity table makes ExpandGrayRow return the raw index instead of a grey level.
  uint8_t identity[256];
  for (int32_t i = 0; i < 256; ++i) identity[i] = uint8_t(i);
  ExpandGrayRow(dest, packed, identity, bits, count);
}

}  // namespace

bool FillBitmapFromPng(TPNGObject* image, TSysBitmap* bitmap) {
  if (!image || !bitmap || !image->HasHeader()) return false;
  const int32_t width = int32_t(image->Width()), height = int32_t(image->Height());
  if (bitmap->Width() != width || bitmap->Height() != height) return false;
  const bool four = bitmap->Format() && bitmap->Format()->BitsPerPixel == 32;
  // The bitmap's own depth is passed as wantAlpha, so an A8R8G8B8 bitmap fits any PNG with a
  // header, while a 24-bit one is refused for a palette PNG.
  if (!bitmap->Format() || bitmap->Format() != PngPixelFormat(image, four)) return false;
  TChunkIHDR* header = image->HeaderChunk();
  const uint8_t type = header->HeaderFields.ColorType;
  const int32_t depth = header->HeaderFields.BitDepth;
  std::vector<uint8_t> samples(size_t(width) + 8);
  switch (type) {
    case 0: {
      // Spreads the samples over 0 to 255: depth 2 gives 0, 85, 170 and 255, and depth 4 steps by
      // 17, filling all 16 entries.
      uint8_t levels[16];
      if (depth < 8)
        for (int32_t k = 0; k < (1 << depth); ++k) levels[k] = uint8_t(k * 255 / ((1 << depth) - 1));
      for (int32_t y = 0; y < height; ++y) {
        const uint8_t* gray = image->RowAddress(y);
        if (depth < 8) {
          ExpandGrayRow(samples.data(), gray, levels, depth, width);
          gray = samples.data();
        }
        uint8_t* d = bitmap->ScanLine(y);
        if (four) {
          uint32_t* p = reinterpret_cast<uint32_t*>(d);
          // The multiplication copies the grey value into all three colour bytes: 80 hex becomes
          // 808080, with full alpha on top.
          for (int32_t x = 0; x < width; ++x) p[x] = 0xFF000000u | uint32_t(gray[x]) * 0x010101u;
        } else {
          for (int32_t x = 0; x < width; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = gray[x];
        }
      }
      return true;
    }
    case 4:
      for (int32_t y = 0; y < height; ++y) {
        const uint8_t *gray = image->RowAddress(y), *alpha = image->AlphaRowAddress(y);
        uint32_t* p = bitmap->Row32(y);
        for (int32_t x = 0; x < width; ++x) p[x] = uint32_t(alpha[x]) << 24 | uint32_t(gray[x]) * 0x010101u;
      }
      return true;
    case 2:
    case 6:
      for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = image->RowAddress(y);
        uint8_t* d = bitmap->ScanLine(y);
        if (type == 6) {
          const uint8_t* alpha = image->AlphaRowAddress(y);
          // Rows store blue first, so s[2], the red, goes to bits 16 to 23.
          uint32_t* p = reinterpret_cast<uint32_t*>(d);
          for (int32_t x = 0; x < width; ++x, s += 3)
            p[x] = uint32_t(alpha[x]) << 24 | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
        } else if (four) {
          uint32_t* p = reinterpret_cast<uint32_t*>(d);
          for (int32_t x = 0; x < width; ++x, s += 3)
            p[x] = 0xFF000000u | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
        } else {
          // A colour key in a tRNS chunk is dropped: the picture arrives opaque.
          std::memcpy(d, s, size_t(width) * 3);
        }
      }
      return true;
    case 3: {
      auto* palette = static_cast<TChunkPLTE*>(image->ChunkList.ChunkOfClass(TChunkPLTE::StaticClassInfo()));
      auto* trns = static_cast<TChunktRNS*>(image->ChunkList.ChunkOfClass(TChunktRNS::StaticClassInfo()));
      const int32_t entries = palette ? palette->EntryCount : 0;
      const bool partial = image->TransparencyKind() == 2;
      // Searched from the end, so of several entries with alpha 0 the highest index is taken; its
      // colour is cleared to 0 as well.
      int32_t transparent = -1;
      if (trns)
        for (int32_t i = entries - 1; i >= 0; --i)
          if (trns->AlphaValues[i] == 0) {
            transparent = i;
            break;
          }
      // The colours already passed the gamma table when the palette was read.
      uint32_t colors[256];
      for (int32_t i = 0; i < entries; ++i) {
        const TRGBQuad c = header->BufferInfo.Colors[i];
        const uint32_t alpha = partial ? trns->AlphaValues[i] : 255;
        colors[i] = i == transparent ? 0 : alpha << 24 | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
      }
      for (int32_t y = 0; y < height; ++y) {
        UnpackSamples(samples.data(), image->RowAddress(y), depth, width);
        uint32_t* p = bitmap->Row32(y);
        for (int32_t x = 0; x < width; ++x) {
          const uint8_t s = samples[size_t(x)];
          // The colour table is filled only up to entries, so a larger index must not be looked
          // up. Without a PLTE chunk entries is 0 and the first pixel ends the fill.
          if (s >= entries) return false;  // past the palette: the caller's blank picture
          p[x] = colors[s];
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// ---- The store

TPngBitmapStore::TPngBitmapStore(const std::u16string& name, TPNGObject* png, const TLevelChooser& chooser)
    : TSysBitmapStore(name, TSize{int32_t(png->Width()), int32_t(png->Height())}, PngPixelFormat(png, false),
                      chooser),
      Png(png) {}

void TPngBitmapStore::Destroy() {
  // Png is nil once LoadLevel has taken it, and deleting nil does nothing.
  delete Png;
  Png = nullptr;
  TSysBitmapStore::Destroy();
}

void TPngBitmapStore::LoadLevel(TLevelLoad& result, int32_t level) {
  result = TLevelLoad{nullptr, false, level};
  if (level != 0 || !Png) return;
  // Taking Png out of the store makes this a one-time conversion: a second call leaves at the test
  // above with no bitmap.
  std::unique_ptr<TPNGObject> png(std::exchange(Png, nullptr));
  TSysBitmap* bitmap = CreateSysBitmap(int32_t(png->Width()), int32_t(png->Height()), PngPixelFormat(png.get(), false));
  bool ok = false;
  try {
    ok = bitmap && FillBitmapFromPng(png.get(), bitmap);
  } catch (const std::exception&) {
    ok = false;
  }
  // Freed here so that the decoded image does not sit in memory beside the replacement bitmap.
  png.reset();
  if (!ok) {
    TRefObject::Free(bitmap);
    bitmap = CreateSysBitmap(FParams.Width, FParams.Height, FParams.PixelFormat);
  }
  result = TLevelLoad{bitmap, true, 0};
}

TColorProfile* ReadPngColorProfile(TStream* stream, const std::u16string& name) {
  return CreateColorProfile(name, ReadPngIccProfile(stream));
}

TBitmapStore* LoadPngStore(TStream* stream, const std::u16string& name, bool owns, const TLevelChooser& chooser) {
  const int64_t start = stream->GetPosition();
  auto png = std::make_unique<TPNGObject>();
  try {
    png->LoadFromStream(stream);
  } catch (const std::exception&) {
    stream->SetPosition(start);
    return nullptr;
  }
  if (png->Width() == 0 || png->Height() == 0 || !PngPixelFormat(png.get(), false)) {
    stream->SetPosition(start);
    return nullptr;
  }
  TPngBitmapStore* store = Create<TPngBitmapStore>(name, png.release(), chooser);
  // The profile is read from the PNG's start; the stream then goes back to where the decoder
  // stopped.
  const int64_t end = stream->GetPosition();
  stream->SetPosition(start);
  store->SetColorProfile(ReadPngColorProfile(stream, name));
  stream->SetPosition(end);
  if (owns) stream->Free();
  return store;
}

void InitSysPngLoader() {
  // The chunk classes are registered before the loader that needs them can be called.
  InitPngImage();
  RegisterImageLoader(&LoadPngStore, {u".png"});
  // Profile lookups by file name find the profile inside a PNG.
  RegisterColorProfileReader(&ReadPngColorProfile, {u".png"});
}

}  // namespace qv
