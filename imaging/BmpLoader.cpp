/*
 * Decodes BMP files and the headerless DIBs of icons from a stream into new TDirectBitmaps, and
 * extracts an embedded ICC profile. Both loaders go through RunDecoder, which puts the stream back
 * when decoding fails. Each decoder reads the info header, checks the dimensions, finds the
 * palette or colour masks, and makes the bitmap only once the size limits are met. Rows stored
 * bottom-up are turned over while they are copied. Files keep a format close to their bit depth,
 * whereas icons become A8R8G8B8 with alpha taken from the pixels or the mask.
 */
#include "imaging/BmpLoader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ByteOrder.h"
#include "core/Streams.h"
#include "imaging/ColorProfile.h"

namespace qv {

namespace {

// Reads exactly count bytes at a position; false when the stream holds fewer.
bool ReadAt(TStream* stream, int64_t position, void* buffer, int32_t count) {
  // The position is absolute, so callers may read in any order. After success the stream stands
  // just behind the bytes read, which DecodeIconDib uses to find the rows after a palette.
  stream->SetPosition(position);
  return stream->ReadBuf(buffer, count) == count;
}

// Reads and checks the info header at the stream's position. Dimensions are checked
// here too, so nothing later computes a size from unchecked values.
bool ReadInfoHeader(TStream* stream, TBmpInfoHeader& h) {
  if (stream->GetSize() - stream->GetPosition() < 40) return false;
  uint8_t b[40];
  if (stream->ReadBuf(b, 40) != 40) return false;
  h.HeaderSize = ReadLE32(b);
  h.Width = static_cast<int32_t>(ReadLE32(b + 4));
  h.Height = static_cast<int32_t>(ReadLE32(b + 8));
  h.Planes = ReadLE16(b + 12);
  h.BitCount = ReadLE16(b + 14);
  h.Compression = ReadLE32(b + 16);
  h.ImageSize = ReadLE32(b + 20);
  h.XPelsPerMeter = static_cast<int32_t>(ReadLE32(b + 24));
  h.YPelsPerMeter = static_cast<int32_t>(ReadLE32(b + 28));
  h.ColorsUsed = ReadLE32(b + 32);
  h.ColorsImportant = ReadLE32(b + 36);
  // Shorter (core) headers have another layout; the fields above would be garbage.
  if (h.HeaderSize < 40) return false;
  // A negative height is valid and means the rows are stored top-down. Whether a compression suits
  // the bit depth is left to the decoders.
  if (h.Width <= 0 || h.Height == 0 || h.Planes != 1 || h.Compression >= 6 || h.BitCount == 0) return false;
  return true;
}

// Negating in 64 bits matters for the smallest 32-bit value, whose positive counterpart does not
// fit in 32 bits.
int64_t AbsHeight(int32_t height) { return height < 0 ? -static_cast<int64_t>(height) : height; }

// With 64-bit arguments the product of two 32-bit dimensions cannot overflow before it is
// compared.
bool SizeAcceptable(int64_t width, int64_t height) { return height > 0 && width * height <= kMaxBmpPixels; }

// Stored rows are padded to a multiple of 4 bytes. Five pixels of 24 bits take 120 bits, or 15
// bytes, and give a stride of 16.
int64_t StrideOf(int32_t bitCount, int64_t width) { return ((bitCount * width + 31) / 32) * 4; }

// A palette of 2^bits entries (B, G, R, reserved); entries not stored stay zero.
bool ReadPalette(TStream* stream, int64_t position, const TBmpInfoHeader& h, std::vector<uint8_t>& palette) {
  // Callers pass only bit counts 1, 4 and 8, which keeps the shift and the table small.
  uint32_t entries = 1u << h.BitCount;
  // A count of 0, or one too large for the bit depth, means a full table. An 8-bit image with 16
  // colours used reads 64 bytes, and the other 240 entries stay black.
  uint32_t stored = h.ColorsUsed != 0 && h.ColorsUsed <= entries ? h.ColorsUsed : entries;
  palette.assign(entries * 4, 0);
  return ReadAt(stream, position, palette.data(), static_cast<int32_t>(stored * 4));
}

// The format a 16-bit bit-field image has by its green mask; nil for other masks.
TPixelFormat* FormatOfMasks(const uint8_t* masks) {
  // The second of three 32-bit masks is enough to tell the layouts apart: 0x3E0 is five bits wide
  // and 0x7E0 is six.
  uint32_t green = ReadLE32(masks + 4);
  if (green == 0x3E0) return pfB5G5R5X1;
  if (green == 0x7E0) return pfB5G6R5;
  return nullptr;
}

// Where the three colour masks stand: directly after a 40-byte header, or inside the
// longer headers, which hold them at offset 40.
int64_t MaskPosition(int64_t headerStart, const TBmpInfoHeader& h) {
  // A 40-byte header puts the masks right behind it, at offset 40. A 124-byte header also has them
  // at 40, but there they lie inside it.
  return headerStart + (h.HeaderSize >= 52 ? 40 : h.HeaderSize);
}

// Unpacks one palette row into 3-byte (B, G, R) or 4-byte (whole entry) pixels.
void UnpackPaletteRow(const uint8_t* src, int32_t bits, int32_t width, const uint8_t* palette, uint8_t* dest,
                      int32_t pixelBytes) {
  for (int32_t x = 0; x < width; ++x) {
    uint32_t index;
    // The leftmost pixel sits in the highest bits of its byte: at 1 bit per pixel, x = 10 is bit 5
    // of byte 1. The index stays below 2^bits, and ReadPalette always makes that many entries, so
    // the lookup needs no check.
    if (bits == 1)
      index = (src[x >> 3] >> (7 - (x & 7))) & 1;
    else if (bits == 4)
      index = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
    else
      index = src[x];
    std::memcpy(dest + x * pixelBytes, palette + index * 4, pixelBytes);
  }
}

// Buffered forward reading of compressed pixel data.
class TByteReader {
 public:
  explicit TByteReader(TStream* stream) : FStream(stream) {}
  // Refills when the buffer is used up and answers false at the end of the data. The stream runs
  // up to 4096 bytes ahead of what was consumed, so its position says nothing about where decoding
  // stopped.
  bool Next(uint8_t& b) {
    if (FPos == FLen) {
      FLen = FStream->ReadBuf(FBuffer, sizeof(FBuffer));
      FPos = 0;
      if (FLen <= 0) return false;
    }
    b = FBuffer[FPos++];
    return true;
  }

 private:
  TStream* FStream;
  uint8_t FBuffer[4096];
  int32_t FPos = 0;
  int32_t FLen = 0;
};

// Decodes RLE8 or RLE4 data into one palette index per pixel, rows of pitch bytes.
bool DecodeRle(TStream* stream, bool rle4, int64_t rows, int64_t pitch, std::vector<uint8_t>& indices) {
  TByteReader in(stream);
  const int64_t total = rows * pitch;
  int64_t x = 0, y = 0;
  uint8_t n, v;
  // The data may end by an end-of-bitmap code or simply by filling or skipping past the last row;
  // both count as success.
  while (y < rows) {
    if (!in.Next(n) || !in.Next(v)) return false;
    if (n > 0) {
      // The limit is the whole buffer, not the row, so a run that is too long continues into the
      // next row but never past the end.
      int64_t offset = y * pitch + x;
      if (offset + n > total) return false;
      // RLE4 repeats a pair of pixels, high half first: n = 5 with v = 0x12 gives 1, 2, 1, 2, 1.
      for (int32_t i = 0; i < n; ++i)
        indices[offset + i] = rle4 ? ((i & 1) ? (v & 0x0F) : (v >> 4)) : v;
      x += n;
      continue;
    }
    if (v == 0) {  // end of line
      ++y;
      x = 0;
    } else if (v == 1) {  // end of bitmap
      return true;
    } else if (v == 2) {  // move
      // Pixels jumped over keep index 0, which the caller filled in beforehand. The new position
      // needs no check here, as each write tests its offset and the loop tests y.
      uint8_t dx, dy;
      if (!in.Next(dx) || !in.Next(dy)) return false;
      x += dx;
      y += dy;
    } else {  // v literal pixels
      int64_t offset = y * pitch + x;
      if (offset + v > total) return false;
      // Literal data is padded to an even number of bytes. Five RLE4 pixels take 3 bytes, so one
      // more must be skipped or the next code pair would be read out of step.
      int32_t bytes = rle4 ? (v + 1) / 2 : v;
      uint8_t b = 0;
      for (int32_t i = 0; i < v; ++i) {
        if (rle4) {
          if (!(i & 1) && !in.Next(b)) return false;
          indices[offset + i] = (i & 1) ? (b & 0x0F) : (b >> 4);
        } else {
          if (!in.Next(b)) return false;
          indices[offset + i] = b;
        }
      }
      if (bytes & 1) {
        uint8_t pad;
        if (!in.Next(pad)) return false;
      }
      x += v;
    }
  }
  return true;
}

// 64-bit pixels hold signed 2.13 fixed-point channels; they become 16-bit values.
void Convert64Row(const uint8_t* src, uint64_t* dest, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    uint64_t pixel = 0;
    for (int c = 0; c < 4; ++c) {
      int32_t v = static_cast<int16_t>(ReadLE16(src + x * 8 + c * 2));
      // Negative values and values above 1.0, which is 8192, have no place in the 16-bit result
      // and are cut off.
      v = std::clamp(v, 0, 8192);
      // Adding half the divisor rounds to nearest: 8192 gives 65535 and 4096 gives 32768.
      uint64_t w = (static_cast<uint64_t>(v) * 65535 + 4096) / 8192;
      pixel |= w << (16 * c);
    }
    dest[x] = pixel;
  }
}

// Needs 4-byte rows and stops at the first pixel with any alpha.
bool AlphaEmpty(TDirectBitmap* bitmap) {
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    const uint32_t* row = bitmap->Row32(y);
    for (int32_t x = 0; x < bitmap->Width(); ++x)
      if (row[x] >> 24) return false;
  }
  return true;
}

void SetOpaque(TDirectBitmap* bitmap) {
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    uint32_t* row = bitmap->Row32(y);
    for (int32_t x = 0; x < bitmap->Width(); ++x) row[x] |= 0xFF000000u;
  }
}

// The top bits are repeated at the bottom so the full range is reached: 31 becomes 255, where a
// bare shift would stop at 248.
uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t Expand6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// 16-bit pixels as stored in DIBs (red in the top bits) to A8R8G8B8, opaque.
uint32_t Pixel16ToARGB(uint16_t v, bool is565) {
  // In the 5-5-5 layout the top bit is masked away and has no effect. 0x7C00 there and 0xF800 in
  // 5-6-5 both give 0xFFFF0000.
  uint32_t r, g, b;
  if (is565) {
    r = Expand5(v >> 11);
    g = Expand6((v >> 5) & 0x3F);
  } else {
    r = Expand5((v >> 10) & 0x1F);
    g = Expand5((v >> 5) & 0x1F);
  }
  b = Expand5(v & 0x1F);
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Offsets are taken from start, so a BMP may lie in the middle of a longer stream. The stream must
// already stand at start, because both headers are read in sequence without seeking.
Ref<TDirectBitmap> DecodeBmpFile(TStream* stream, int64_t start, bool opaqueWhenAlphaEmpty) {
  const int64_t size = stream->GetSize();
  if (size - start < 14) return nullptr;
  uint8_t fh[14];
  if (stream->ReadBuf(fh, 14) != 14) return nullptr;
  if (ReadLE16(fh) != 0x4D42) return nullptr;
  const int64_t fileSize = ReadLE32(fh + 2);
  const int64_t pixelOffset = ReadLE32(fh + 10);
  // The stream must hold as many bytes as the file header declares; bytes beyond that are allowed.
  if (size - start < fileSize) return nullptr;

  TBmpInfoHeader h;
  if (!ReadInfoHeader(stream, h)) return nullptr;
  const int32_t bits = h.BitCount;
  const int64_t width = h.Width;
  const int64_t height = AbsHeight(h.Height);
  if (!SizeAcceptable(width, height)) return nullptr;
  const int64_t tablePos = start + 14 + h.HeaderSize;

  std::vector<uint8_t> palette;
  TPixelFormat* format = nullptr;
  const bool rle = h.Compression == BI_RLE8 || h.Compression == BI_RLE4;
  switch (bits) {
    case 1:
    case 4:
    case 8:
      // RLE8 goes only with 8 bits and RLE4 only with 4, so a 1-bit image must be uncompressed.
      if (!(h.Compression == BI_RGB || (h.Compression == BI_RLE8 && bits == 8) ||
            (h.Compression == BI_RLE4 && bits == 4)))
        return nullptr;
      if (!ReadPalette(stream, tablePos, h, palette)) return nullptr;
      format = pfR8G8B8;
      break;
    case 16:
      if (h.Compression == BI_RGB) {
        format = pfB5G5R5X1;
      } else if (h.Compression == BI_BITFIELDS) {
        uint8_t masks[12];
        if (!ReadAt(stream, MaskPosition(start + 14, h), masks, 12)) return nullptr;
        format = FormatOfMasks(masks);
        if (!format) return nullptr;
      } else {
        return nullptr;
      }
      break;
    case 24:
      // Compressed or bit-field data cannot be read as plain rows.
      if (h.Compression != BI_RGB) return nullptr;
      format = pfR8G8B8;
      break;
    case 32:
    case 64:
      if (h.Compression != BI_RGB && h.Compression != BI_BITFIELDS) return nullptr;
      format = bits == 32 ? pfA8R8G8B8 : pfA16R16G16B16;
      break;
    default:
      return nullptr;
  }

  if (rle) {
    // A narrow, very tall image is as costly as a square one (a row each), so the cap
    // is per side, not on the pixel count.
    if (width > kMaxRleSide || height > kMaxRleSide) return nullptr;
    // One byte per index, rounded up to 4: a width of 5 gives a pitch of 8. The spare bytes are
    // never copied to the bitmap.
    const int64_t pitch = StrideOf(8, width);
    std::vector<uint8_t> indices(static_cast<size_t>(height * pitch), 0);
    stream->SetPosition(start + pixelOffset);
    if (!DecodeRle(stream, h.Compression == BI_RLE4, height, pitch, indices)) return nullptr;
    auto bitmap = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(h.Width, static_cast<int32_t>(height), format));
    for (int64_t i = 0; i < height; ++i) {
      // Positive heights store the bottom row first: with three rows, i = 0 goes to y = 2.
      int32_t y = static_cast<int32_t>(h.Height > 0 ? height - 1 - i : i);
      uint8_t* dest = bitmap->RowBytes(y);
      const uint8_t* src = indices.data() + i * pitch;
      for (int64_t x = 0; x < width; ++x) std::memcpy(dest + x * 3, palette.data() + src[x] * 4, 3);
    }
    // Success leaves the stream at the declared end of the file, which also undoes the read-ahead
    // of DecodeRle.
    stream->SetPosition(start + fileSize);
    return bitmap;
  }

  // The rows must all be there before the bitmap is made.
  const int64_t stride = StrideOf(bits, width);
  const int64_t rowBytes = (bits * width + 7) / 8;
  // The last row need not carry its padding. Two rows with a stride of 16 and 15 bytes of pixels
  // need 31 bytes, not 32.
  if (start + pixelOffset + (height - 1) * stride + rowBytes > size) return nullptr;
  auto bitmap = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(h.Width, static_cast<int32_t>(height), format));
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int64_t i = 0; i < height; ++i) {
    if (!ReadAt(stream, start + pixelOffset + i * stride, row.data(), static_cast<int32_t>(rowBytes)))
      return nullptr;
    int32_t y = static_cast<int32_t>(h.Height > 0 ? height - 1 - i : i);
    if (bits <= 8)
      UnpackPaletteRow(row.data(), bits, h.Width, palette.data(), bitmap->RowBytes(y), 3);
    else if (bits == 64)
      Convert64Row(row.data(), bitmap->Row64(y), h.Width);
    else
      std::memcpy(bitmap->RowBytes(y), row.data(), static_cast<size_t>(width * (bits / 8)));
  }
  // This can only be decided once all rows are in, since a single pixel with alpha means the
  // channel is in use.
  if (bits == 32 && opaqueWhenAlphaEmpty && AlphaEmpty(bitmap.Get())) SetOpaque(bitmap.Get());
  stream->SetPosition(start + std::max<int64_t>(fileSize, 0));
  return bitmap;
}

Ref<TDirectBitmap> DecodeIconDib(TStream* stream, int64_t start) {
  TBmpInfoHeader h;
  if (!ReadInfoHeader(stream, h)) return nullptr;
  // The height counts the image and its mask.
  const int32_t halfHeight = h.Height / 2;
  if (halfHeight == 0) return nullptr;
  const int32_t bits = h.BitCount;
  const int64_t width = h.Width;
  const int64_t height = AbsHeight(halfHeight);
  // The limit is applied to the halved height, which is the size of the bitmap that gets made.
  if (!SizeAcceptable(width, height)) return nullptr;

  int64_t rowsStart = start + h.HeaderSize;
  std::vector<uint8_t> palette;
  bool is565 = false;
  switch (bits) {
    case 1:
    case 4:
    case 8:
      if (h.Compression != BI_RGB || !ReadPalette(stream, rowsStart, h, palette)) return nullptr;
      // The pixels follow the entries actually stored, which may be fewer than the full table.
      rowsStart = stream->GetPosition();
      break;
    case 16:
      if (h.Compression == BI_BITFIELDS) {
        uint8_t masks[12];
        int64_t maskPos = MaskPosition(start, h);
        if (!ReadAt(stream, maskPos, masks, 12)) return nullptr;
        TPixelFormat* format = FormatOfMasks(masks);
        if (!format) return nullptr;
        is565 = format == pfB5G6R5;
        // Masks that directly follow the header push the rows back by 12 bytes; masks inside a
        // longer header are already covered by HeaderSize.
        if (maskPos == rowsStart) rowsStart += 12;
      } else if (h.Compression != BI_RGB) {
        return nullptr;
      }
      break;
    case 24:
      if (h.Compression != BI_RGB) return nullptr;
      break;
    case 32:
      if (h.Compression != BI_RGB && h.Compression != BI_BITFIELDS) return nullptr;
      break;
    default:
      return nullptr;
  }

  const int64_t stride = StrideOf(bits, width);
  const int64_t rowBytes = (bits * width + 7) / 8;
  const int64_t size = stream->GetSize();
  // Covers the colour rows only. The mask is checked further down, because a 32-bit image with
  // alpha is accepted without one.
  if (rowsStart + (height - 1) * stride + rowBytes > size) return nullptr;

  auto bitmap = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(h.Width, static_cast<int32_t>(height), pfA8R8G8B8));
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int64_t i = 0; i < height; ++i) {
    if (!ReadAt(stream, rowsStart + i * stride, row.data(), static_cast<int32_t>(rowBytes))) return nullptr;
    int32_t y = static_cast<int32_t>(halfHeight > 0 ? height - 1 - i : i);
    uint32_t* dest = bitmap->Row32(y);
    const uint8_t* src = row.data();
    if (bits <= 8) {
      // The fourth byte of the palette entry lands in alpha for now; the mask pass below replaces
      // it.
      UnpackPaletteRow(src, bits, h.Width, palette.data(), reinterpret_cast<uint8_t*>(dest), 4);
    } else if (bits == 16) {
      for (int64_t x = 0; x < width; ++x) dest[x] = Pixel16ToARGB(ReadLE16(src + x * 2), is565);
    } else if (bits == 24) {
      for (int64_t x = 0; x < width; ++x)
        dest[x] = 0xFF000000u | (src[x * 3 + 2] << 16) | (src[x * 3 + 1] << 8) | src[x * 3];
    } else {
      std::memcpy(dest, src, static_cast<size_t>(width * 4));
    }
  }

  // Below 32 bits there is no alpha to use, and an all-zero channel would make the whole icon
  // invisible, so the mask decides. Otherwise the mask is ignored.
  if (bits < 32 || AlphaEmpty(bitmap.Get())) {
    // The mask has 1 bit per pixel and its own 4-byte padding: a width of 33 takes 8 bytes a row.
    const int64_t maskStride = ((width + 31) / 32) * 4;
    const int64_t maskStart = rowsStart + height * stride;
    if (maskStart + height * maskStride > size) return nullptr;
    std::vector<uint8_t> mask(static_cast<size_t>(maskStride));
    for (int64_t i = 0; i < height; ++i) {
      if (!ReadAt(stream, maskStart + i * maskStride, mask.data(), static_cast<int32_t>(maskStride))) return nullptr;
      int32_t y = static_cast<int32_t>(halfHeight > 0 ? height - 1 - i : i);
      uint32_t* dest = bitmap->Row32(y);
      for (int64_t x = 0; x < width; ++x) {
        // A set bit means transparent, with the leftmost pixel in the highest bit. Only alpha
        // changes; the colour bits stay even under transparent pixels.
        bool transparent = (mask[x >> 3] >> (7 - (x & 7))) & 1;
        dest[x] = (dest[x] & 0x00FFFFFFu) | (transparent ? 0u : 0xFF000000u);
      }
    }
  }
  return bitmap;
}

// Runs a decoder; on failure or a stream error the stream goes back to the start.
template <class Decode>
TDirectBitmap* RunDecoder(TStream* stream, Decode&& decode) {
  if (!stream) return nullptr;
  const int64_t start = stream->GetPosition();
  Ref<TDirectBitmap> result;
  try {
    result = decode(start);
  } catch (...) {
    stream->SetPosition(start);
    throw;
  }
  if (!result) stream->SetPosition(start);
  // The Ref gives up its reference here, so the caller must release the bitmap; a failed decode
  // yields null.
  return result.Detach();
}

}  // namespace

// A null stream answers null. The flag concerns 32-bit images whose alpha is zero throughout,
// which are then made opaque.
TDirectBitmap* LoadBmpStream(TStream* stream, bool opaqueWhenAlphaEmpty) {
  return RunDecoder(stream, [&](int64_t start) { return DecodeBmpFile(stream, start, opaqueWhenAlphaEmpty); });
}

// Only looks into the stream: the position is put back whether a profile is found, missing or an
// exception passes through. No usable profile gives an empty vector.
std::vector<uint8_t> ReadBmpIccProfile(TStream* stream) {
  std::vector<uint8_t> profile;
  if (!stream) return profile;
  constexpr int32_t kFileHeader = 14, kV5Header = 124;
  constexpr uint32_t kEmbedded = 0x4D424544;  // "MBED"
  const int64_t start = stream->GetPosition();
  try {
    uint8_t h[kFileHeader + kV5Header];
    // All 138 bytes of both headers must be readable before a field is looked at, and the header
    // must be long enough to contain the profile fields.
    if (ReadAt(stream, start, h, int32_t(sizeof h)) && h[0] == 'B' && h[1] == 'M' &&
        ReadLE32(h + kFileHeader) >= uint32_t(kV5Header) && ReadLE32(h + kFileHeader + 56) == kEmbedded) {
      const uint32_t offset = ReadLE32(h + kFileHeader + 112), size = ReadLE32(h + kFileHeader + 116);
      // The profile offset counts from the info header, not from the file header: an offset of
      // 1000 means 1014 bytes after start.
      const int64_t at = start + kFileHeader + int64_t(offset);
      const int64_t streamSize = stream->GetSize();
      // The size is limited before anything is allocated, and the profile may not begin inside the
      // header. A negative stream size counts as unknown, and then ReadAt alone decides whether
      // the bytes are there.
      if (size > 0 && size <= kMaxBmpIccBytes && offset >= uint32_t(kV5Header) &&
          (streamSize < 0 || at + int64_t(size) <= streamSize)) {
        profile.resize(size);
        // A partial profile is dropped whole, so callers never see a truncated one.
        if (!ReadAt(stream, at, profile.data(), int32_t(size))) profile.clear();
      }
    }
  } catch (...) {
    stream->SetPosition(start);
    throw;
  }
  stream->SetPosition(start);
  return profile;
}

// An image without a profile reaches CreateColorProfile as an empty byte vector.
TColorProfile* ReadBmpColorProfile(TStream* stream, const std::u16string& name) {
  return CreateColorProfile(name, ReadBmpIccProfile(stream));
}

// The stream must stand at the info header, as icon images carry no file header. After success it
// stands behind the last row read, not at a declared end.
TDirectBitmap* LoadIconDib(TStream* stream) {
  return RunDecoder(stream, [&](int64_t start) { return DecodeIconDib(stream, start); });
}

}  // namespace qv
