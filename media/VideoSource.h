// Video sources: the clip parameter record, the abstract source and frame-index source,
// the lockable YUV picture frames are copied into, the factory hooks through which a
// source is made for an opened file, and the process-wide parameter cache per file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/Monitors.h"
#include "core/RefObject.h"

namespace qv {

class TBitmap;
class TList;
class TStream;

struct TVideoParams {
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t AspectKind = 0;  // 2: 16:9, 1: 4:3, 0: other
  bool Interlaced = false;
  bool TopFieldFirst = false;
  double Fps = 0;
  int32_t FrameRateNum = 1;
  int32_t FrameRateDen = 1;
  bool HasAlpha = false;
  bool Bt2020 = false;
  // The stream's matrix is BT.601: named so (BT.470 BG or SMPTE 170M), or not named by
  // a stream of fewer than 720 lines (larger untagged streams are taken as BT.709).
  bool Bt601 = false;
  // Where the chroma samples of the 4:2:0 planes sit, in FFmpeg's numbering (1 left,
  // 2 centre, 3 top-left, 4 top, 5 bottom-left, 6 bottom); 0, not said, is left.
  uint8_t ChromaLocation = 0;
  // The colour tags as the stream carries them, in FFmpeg's numbering (matrix, primaries,
  // transfer); 2 is "unspecified" for each.
  uint8_t ColorSpace = 2;
  uint8_t ColorPrimaries = 2;
  uint8_t ColorTransfer = 2;
  // The decoded samples span 0..255 (JPEG range) instead of 16..235. Pictures copied out
  // of the source are always in the limited range: full-range samples are mapped on the
  // way.
  bool FullRange = false;
  bool TenBit = false;
  int32_t DurationMs = 0;  // filled by the GIF source only
  int32_t FrameCount = 0;
  // A file cut short (a broken download, a recording that stopped) ends before the
  // length its header declares: where its data ends, in ms. FrameCount then counts the
  // frames up to there. 0 for a whole file.
  int32_t DataEndMs = 0;
  std::u16string CodecName;
  int32_t Rotation = 0;  // clockwise degrees, 0..359
  // The sample aspect ratio the stream gives (width of a sample over its height);
  // 0/0 when it gives none, which means square samples.
  int32_t SarNum = 0;
  int32_t SarDen = 0;

  // FrameCount / Fps × 1000, to the nearest millisecond (halves to even); 0 without a rate.
  int64_t GetDurationMs() const;
  // FrameCount × 1000 / Fps; 0 without a rate.
  double GetDurationMsExact() const;
};

struct TFrameInfo {
  int32_t Index = 0;
  double StartMs = 0;
  double EndMs = 0;
  bool IsLast = false;
};

struct TVideoOpenOptions {
  uint8_t UseHardware = 0;
  uint8_t MultiThreaded = 0;
  uint8_t Stabilize = 0;
  uint8_t Denoise = 0;
  int32_t StabilizationLevel = 0;
  int32_t DenoiseLevel = 0;
  int32_t Zoom = 0;
};

// Plane kinds of a YUV picture.
enum : int32_t {
  ypLuma = 0,
  ypCb = 1,
  ypCr = 2,
  ypSingle16 = 3,  // one packed 16-bit plane
  ypBgra = 4,      // one packed BGRA plane
};

// A picture frames are copied into, locked (as a monitor) by whoever fills or draws it.
// The chroma planes have half the width and height, rounded up.
class TYUVImage : public TMonitor {
  QV_CLASS(TYUVImage, TMonitor)
 public:
  TYUVImage(int32_t width, int32_t height) : Width(width), Height(height) {}

  // The bitmap the plane of that kind is written into, or nil.
  virtual TBitmap* LockPlane(int32_t kind) = 0;
  // True when the bitmap was a plane of this picture.
  virtual bool UnlockPlane(int32_t kind, TBitmap* bitmap) = 0;
  // Called once after all planes have been written.
  virtual void Commit() = 0;
  // The plane of that kind from rows of the caller's memory (width × height samples of
  // bytesPerSample bytes, pitch bytes apart), as locking it, writing the rows and
  // unlocking it would leave it; false with nothing written when the plane is missing,
  // smaller or of another sample size. Pictures that can take the rows without the
  // lock's copy do.
  virtual bool WritePlane(int32_t kind, const uint8_t* data, int32_t pitch, int32_t width, int32_t height,
                          int32_t bytesPerSample);
  // Whether SharePlanes may take a picture (asked before one is made ready to share).
  virtual bool SharesPlanes() const { return false; }
  // Y, U and V of an 8-bit picture of this size, pitches bytes a row, kept alive by
  // keeper: taken as they are, without a copy, by pictures that can; false (nothing
  // taken) by the others, which then get the planes through WritePlane.
  virtual bool SharePlanes(const uint8_t* const /*planes*/[3], const int32_t /*pitches*/[3],
                           const std::shared_ptr<const void>& /*keeper*/) {
    return false;
  }

  uint8_t Rgba = 0;
  uint8_t SinglePlane = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t ContentLost = 0;
};

class TVideoSource : public TRefObject {
  QV_CLASS(TVideoSource, TRefObject)
 public:
  // Positions at a time in milliseconds and makes the frame there current.
  virtual bool Seek(double /*timeMs*/, TFrameInfo& /*info*/) { return false; }
  virtual bool NextFrame(TFrameInfo& info) = 0;
  virtual bool CopyToImage(TYUVImage* image) = 0;
  // Into a 24-bit bitmap.
  virtual bool CopyToBitmap(TBitmap* bitmap) = 0;
  virtual std::u16string GetPixelFormatName() { return u"PF_BGRA8"; }
  virtual bool IsHardwareDecoding() { return false; }

  double GetDurationMsExact() const { return Params.GetDurationMsExact(); }

  TVideoParams Params;
};

// A source that addresses frames by index.
class TFrameSource : public TVideoSource {
  QV_CLASS(TFrameSource, TVideoSource)
 public:
  void Destroy() override;
  bool Seek(double timeMs, TFrameInfo& info) override;
  // Reads frame CurrentIndex; CurrentIndex moves on whatever the result.
  bool NextFrame(TFrameInfo& info) override;

  // Start of a frame in milliseconds; isLast is set when the next frame would start at
  // or after the end (left alone without a frame rate).
  virtual double GetFrameTime(int32_t index, bool& isLast);
  // Makes frame index the current frame.
  virtual bool DecodeFrame(int32_t index) = 0;
  // Truncated toward zero; a time past either end of the index range (or not a number)
  // gives the nearest index there is (0 for not a number).
  virtual int32_t TimeToIndex(double timeMs);
  virtual bool ReadFrame(int32_t index, TFrameInfo& info);

  // Objects released with the source; made on first request.
  TList* GetOwnedObjects();

  TList* OwnedObjects = nullptr;
  double FrameDurationMs = 0;
  int32_t CurrentIndex = 0;
};

// A frame position as an index: truncated toward zero and held inside the 32-bit range,
// 0 when it is not a number.
int32_t FrameIndexOf(double position);

// (stream, stream handed over, file name, options) → a new source (one reference) or nil.
using TVideoSourceFactory = TVideoSource* (*)(TStream* stream, bool ownsStream, const std::u16string& fileName,
                                              const TVideoOpenOptions& options);
// False refuses a file before any source is made.
using TVideoCanOpenFunc = bool (*)(const std::u16string& fileName);

// Installed at initialisation; a later module saves the hook it finds and passes on
// what it does not handle.
extern TVideoSourceFactory VideoSourceFactoryHook;
extern TVideoCanOpenFunc VideoCanOpenHook;
// All zero: what OpenVideoSource passes.
extern const TVideoOpenOptions DefaultVideoOpenOptions;

// A source for an opened file (one reference for the caller), or nil. A stream handed
// over belongs to the source; when no source results it is released here.
TVideoSource* OpenVideoSource(TStream* stream, bool ownsStream, const std::u16string& fileName);
TVideoSource* OpenVideoSourceEx(TStream* stream, bool ownsStream, const std::u16string& fileName,
                                const TVideoOpenOptions& options);

// The parameters of a video file, from the cache or by opening it; the default record
// when the file cannot be read or opened.
TVideoParams GetVideoParams(const std::u16string& fileName);
// The cached parameters under a key; false when the cache holds none.
bool LookUpVideoParams(const std::string& key, TVideoParams& params);
// Adds an entry when the key is missing.
void StoreVideoParams(const std::string& key, const TVideoParams& params);
// The cache key of a file: name, ":" and its last change "DD.MM.YYYY hh:mm:ss", as UTF-8.
// False when the file's information cannot be read.
bool VideoParamsCacheKey(const std::u16string& fileName, std::string& key);
// Entries in the cache.
int32_t VideoParamsCacheCount();

void InitVideoSource();
void FinalizeVideoSource();

}  // namespace qv
