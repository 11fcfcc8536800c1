// The GIF reader: decodes GIF 87a and 89a files frame by frame into 32-bit bitmaps of
// each frame's own size. Composing frames into a running picture is the caller's job.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"

namespace qv {

class TDirectBitmap;
class TStream;

class TFPCustomImageReader;
// (reader, stage 0 start / 1 running / 2 end, percent, redraw now, rectangle, message,
// go on): setting go on to false stops ReadImage.
using TImageReaderProgress = TMethod<void(TFPCustomImageReader* reader, uint8_t stage, uint8_t percent, bool redrawNow,
                                          const TRect& rect, const std::u16string& message, bool& goOn)>;

class TFPCustomImageReader : public TRefObject {
  QV_CLASS(TFPCustomImageReader, TRefObject)
 public:
  TImageReaderProgress OnProgress;

  // Answers the go-on flag (true without a callback).
  virtual bool DoProgress(uint8_t stage, uint8_t percent, bool redrawNow, const TRect& rect,
                          const std::u16string& message);
  virtual bool ReadImage(TStream* stream, TDirectBitmap*& bitmap) = 0;
  virtual bool CheckSignature(TStream* stream) = 0;
};

// Colours as A8R8G8B8 values (bytes blue, green, red, alpha).
class TFPPalette : public TRefObject {
  QV_CLASS(TFPPalette, TRefObject)
 public:
  virtual void Clear();
  virtual void Add(uint32_t color);
  void SetCount(int32_t count);

  std::vector<uint32_t> Colors;
  int32_t Count = 0;
};

#pragma pack(push, 1)
struct TGifHeader {
  char Signature[3];
  char Version[3];
  uint16_t ScreenWidth;
  uint16_t ScreenHeight;
  uint8_t Packed;
  uint8_t BackgroundIndex;
  uint8_t AspectRatio;
};
struct TGifDescriptor {
  uint16_t Left, Top, Width, Height;
  uint8_t Packed;  // bit 7 local table, bit 6 interlaced, bits 0-2 table size
};
struct TGifGraphicControl {
  uint8_t BlockSize;
  uint8_t Packed;  // bits 2-4 disposal, bit 0 transparency
  uint16_t Delay;  // hundredths of a second
  uint8_t TransparentIndex;
  uint8_t Terminator;
};
#pragma pack(pop)
static_assert(sizeof(TGifHeader) == 13 && sizeof(TGifDescriptor) == 9 && sizeof(TGifGraphicControl) == 6);

// Frames larger than this many pixels are refused: a corrupt descriptor must not make
// the reader allocate gigabytes.
constexpr int64_t kMaxGifFramePixels = 52428800;

class TFPReaderGif;

// Takes a frame's rows as they are decoded, so a frame needs no buffer of its declared
// size: only rows the data holds arrive.
class TGifRowSink {
 public:
  virtual ~TGifRowSink() = default;
  // The frame's descriptor and palette are read; false refuses the frame.
  virtual bool BeginFrame(TFPReaderGif& reader) = 0;
  // Row y of the frame (its own coordinates, interlacing undone) as palette indexes;
  // the reader's CurrentPalette turns them into colours.
  virtual void StoreRow(TFPReaderGif& reader, int32_t y, const uint8_t* indexes) = 0;
};

class TFPReaderGif : public TFPCustomImageReader {
  QV_CLASS(TFPReaderGif, TFPCustomImageReader)
 public:
  void Destroy() override;

  // Reads from the stream's start up to and including the first frame. The bitmap (the
  // caller's reference) is set as soon as the frame is allocated, so a frame whose data
  // fails still arrives, fully transparent, with the answer false.
  bool ReadImage(TStream* stream, TDirectBitmap*& bitmap) override;
  // Header signature "GIF" with version "87a" or "89a"; the position is kept.
  bool CheckSignature(TStream* stream) override;
  // The next frame after the stream position; false with nil at the trailer or the end.
  bool ReadNextFrame(TStream* stream, TDirectBitmap*& bitmap);
  // The same two steps handing rows to a sink; false when the frame's data ends before
  // its last pixel (or there is no frame).
  bool ReadImageRows(TStream* stream, TGifRowSink& sink);
  bool ReadNextFrameRows(TStream* stream, TGifRowSink& sink);
  // Moves past the next frame without decoding it; false at the trailer or the end.
  bool SkipFrame(TStream* stream);
  // The last frame read had data for every one of its pixels.
  bool FrameComplete = false;

  bool HasMoreFrames = false;
  int32_t LoopCount = 1;  // 0 endless
  bool HasNetscapeBlock = false;
  TGifHeader Header{};
  TGifDescriptor Descriptor{};
  TGifGraphicControl GraphicControl{};  // kept across frames without their own
  bool Transparent = false;
  bool HasGraphicControl = false;
  TFPPalette* LocalPalette = nullptr;
  TFPPalette* GlobalPalette = nullptr;
  TFPPalette* CurrentPalette = nullptr;
  int32_t Width = 0, Height = 0;
  bool Interlaced = false;
  uint8_t TransparentIndex = 0;
  uint32_t SavedTransparentColor = 0;

 private:
  // The next block's introducer, after reading any extension; -1 at the end of the stream.
  int ReadBlockIntro(TStream* stream);
  uint8_t ScanForImage(TStream* stream);
  void ReadPalette(TStream* stream, TFPPalette* palette, int32_t count);
  // False when the frame is too large to decode.
  bool AnalyzeHeader();
  void BeginFrame(TStream* stream);
  bool ReadFrameData(TStream* stream, TGifRowSink& sink);
  bool SkipFrameData(TStream* stream);
  void RestoreTransparentColor();
  void EnsurePalettes();

  std::vector<uint8_t> FRow;
  bool FTransparentSet = false;
  // Skip buffer: the bytes of the last fill and where they came from.
  std::vector<uint8_t> FSkipBuffer;
  int64_t FSkipStart = -1;
  int32_t FSkipLength = 0;
};

}  // namespace qv
