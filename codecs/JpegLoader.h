// The JPEG decoding front end: one file kept in memory, its header facts, and decodes at
// full size or 1/2, 1/4, 1/8 (the library's scaled inverse DCT) straight into a DIB:
// 24-bit blue, green, red for colour files (CMYK and YCCK converted to RGB), 8-bit palette
// indexes for grey files.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "core/Geometry.h"
#include "core/RefObject.h"
#include "core/ColorTypes.h"

namespace qv {

class TDibBitmap;
class TJStream;
class TJpegLoader;
class TStream;

// The largest image the loader accepts, in pixels (as many as 16384 x 16384); the library
// itself refuses sides above 65500.
constexpr int64_t kMaxJpegPixels = int64_t(1) << 28;
// What libjpeg may allocate for one decode: an 8192 × 8192 progressive 4:4:4 file needs
// 400 MB of coefficients.
constexpr long kMaxJpegDecoderMemory = 1L << 30;

// The library's reading of the file's colour space, as far as decoding cares.
enum class TJpegColorKind : uint8_t { None, Grey, Color, Cmyk, Ycck, Unknown };

class TJPEGData : public TRefObject {
  QV_CLASS(TJPEGData, TRefObject)
 public:
  TJPEGData();
  void Destroy() override;

  TJStream* Stream = nullptr;  // owned
  int32_t Height = 0;
  int32_t Width = 0;
  // CMYK, YCCK or unknown: neither grey nor RGB.
  bool OtherColorSpace = false;
  TJpegColorKind ColorKind = TJpegColorKind::None;
};

// (sender, stage 0 start / 1 running / 2 end, percent, redraw now, rectangle, message)
using TJpegProgressEvent =
    TMethod<void(TJpegLoader* sender, uint8_t stage, uint8_t percentDone, bool redrawNow, const TRect& rect,
                 const std::u16string& message)>;

class TJpegLoader : public TRefObject {
  QV_CLASS(TJpegLoader, TRefObject)
 public:
  TJpegLoader();
  void Destroy() override;

  // Copies the stream's bytes from its position (at most maxBytes) and reads the header.
  // Nothing read leaves the size 0 x 0. A header the library refuses, or an image above
  // kMaxJpegPixels, raises EJpegError.
  void LoadFromStream(TStream* stream, int32_t maxBytes);
  TSize GetSize() const;
  // A new bitmap (the caller's reference) or nil when decoding failed after the header;
  // a failure re-reading the header raises. Scale 0..3 divides each side by 1, 2, 4, 8,
  // rounding up.
  TDibBitmap* Decode(uint8_t scale);
  void DoProgress(uint8_t stage, uint8_t percentDone, bool redrawNow, const TRect& rect,
                  const std::u16string& message);

  TJPEGData* Data = nullptr;  // owned
  std::array<TFColor, 256> Palette{};
  int32_t PaletteCount = 0;
  TJpegProgressEvent OnProgress;
  uint8_t Scale = 0;
  bool HighQuality = false;
};

}  // namespace qv
