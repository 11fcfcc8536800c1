// Decoding of Windows device-independent bitmaps into direct bitmaps: whole BMP files
// (file header, info header, palette or colour masks, rows; RLE8 and RLE4 included) and
// the images inside icon files and icon resources (info header of twice the height,
// rows, then the AND mask). Sizes read from the data are checked before anything is
// allocated: an image beyond kMaxBmpPixels, or whose rows the stream cannot hold, fails.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

namespace qv {

class TColorProfile;
class TStream;

// The largest image the decoders accept (as many pixels as 16384 x 16384); plain rows
// must also all be in the stream. Run-length data can describe a large image in a few
// bytes, so each side of those images stops at 8192.
constexpr int64_t kMaxBmpPixels = int64_t(1) << 28;
constexpr int64_t kMaxRleSide = 8192;

// Compression values of the info header.
enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4, BI_PNG = 5 };

// The 40-byte info header as stored (little-endian).
struct TBmpInfoHeader {
  uint32_t HeaderSize = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  uint32_t Compression = 0;
  uint32_t ImageSize = 0;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  uint32_t ColorsUsed = 0;
  uint32_t ColorsImportant = 0;
};

// A BMP file from the stream's position: R8G8B8 for palette and 24-bit images,
// B5G5R5X1 or B5G6R5 for 16-bit ones (the pixels as stored: red in the top bits),
// A8R8G8B8 for 32 bits, A16R16G16B16 for 64 bits. With opaqueWhenAlphaEmpty a 32-bit
// image whose alpha bytes are all 0 is made opaque. Nil when the data is not a BMP this
// decoder accepts; the stream is then back where it stood. Stream errors pass through
// after the same clean-up. The caller owns the result.
TDirectBitmap* LoadBmpStream(TStream* stream, bool opaqueWhenAlphaEmpty);

// The ICC profile embedded in a BMP file at the stream's position (a version 5 info
// header whose colour space is "MBED", with the profile's offset from the info header
// and its size); empty when there is none, or when the header or the profile does not
// fit the stream or kMaxBmpIccBytes. The stream is left where it stood.
constexpr uint32_t kMaxBmpIccBytes = 16 * 1024 * 1024;
std::vector<uint8_t> ReadBmpIccProfile(TStream* stream);
// That profile as a colour profile named after the picture (one reference, the
// caller's; the shared sRGB profile when the data names sRGB), or nil.
TColorProfile* ReadBmpColorProfile(TStream* stream, const std::u16string& name);

// An icon image from the stream's position (info header, palette or masks, rows, AND
// mask): always A8R8G8B8, alpha from the image or, for fewer than 32 bits or an empty
// alpha channel, from the AND mask. Failures end as for LoadBmpStream.
TDirectBitmap* LoadIconDib(TStream* stream);

}  // namespace qv
