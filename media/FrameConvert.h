// Decoded FFmpeg frames into YUV pictures and 24-bit bitmaps: the common decoder
// outputs are copied sample by sample, every other format goes through swscale first.
// Also the class of a display aspect ratio.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"

struct AVFrame;
struct SwsContext;

namespace qv {

class TBitmap;
class TYUVImage;

// A swscale context and an output buffer of its own, reused between frames.
class TFFVideoFormatConvertor : public TRefObject {
  QV_CLASS(TFFVideoFormatConvertor, TRefObject)
 public:
  TFFVideoFormatConvertor(int32_t dstFormat, int32_t flags);
  void Destroy() override;

  void SetFormat(int32_t dstFormat, int32_t flags);
  // Lays the output planes out in a buffer of the size; false for a size below 1.
  bool SetSize(int32_t width, int32_t height);
  // Frees the buffer; the output size becomes the one given.
  void ReleaseBuffer(int32_t width, int32_t height);
  // Points an output plane at memory of the caller.
  void SetPlane(int32_t index, uint8_t* pointer, int32_t stride);
  // Converts the frame (in inputFormat) at the output size; false for format -1, when
  // no scaler can be made, or when the frame is smaller than the output size.
  bool Convert(const AVFrame* frame, int32_t inputFormat);

  int32_t DstFormat = -1;
  int32_t Flags = 4;  // SWS_BICUBIC
  SwsContext* Sws = nullptr;
  int32_t SrcFormat = -1;
  int32_t ScaledWidth = 0;
  int32_t ScaledHeight = 0;
  int32_t SrcRange = -1;  // the input range swscale was told (1: full), -1: not yet
  uint8_t* Buffer = nullptr;
  int32_t BufferSize = 0;
  uint8_t* Data[8] = {};
  int32_t Linesize[8] = {};
  int32_t Width = 0;
  int32_t Height = 0;
};

// The planes of a picture while it is being filled: three (luma, Cb, Cr) or one
// (SingleKind 3: a 16-bit grey plane, 4: a BGRA plane).
struct TPlaneSet {
  TYUVImage* Image = nullptr;
  TBitmap* Planes[3] = {};
  int32_t Count = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t SingleKind = 0;
};

// Locks the planes the picture's flags call for; false (with nothing left locked) when
// one does not come back.
bool LockPlanes(TYUVImage* image, TPlaneSet& set);
// Hands every plane back; true when all unlocks succeed.
bool UnlockPlanes(TPlaneSet& set);

// Every format but the RGB formats with alpha. The picture must not be larger than the
// frame, nor its planes smaller than the picture (no scaling happens).
bool CopyFrameToImage(TYUVImage* image, const AVFrame* frame, int32_t pixelFormat,
                      Ref<TFFVideoFormatConvertor>& slot);
// Formats for which IsRgbAlphaFormat is true, into a single BGRA plane.
bool CopyRgbFrameToImage(TYUVImage* image, const AVFrame* frame, int32_t pixelFormat,
                         Ref<TFFVideoFormatConvertor>& slot);
// Into a 24-bit bitmap no larger than the frame.
bool CopyFrameToBitmap(TBitmap* bitmap, const AVFrame* frame, int32_t pixelFormat,
                       Ref<TFFVideoFormatConvertor>& slot);
// Luma, Cb, Cr bytes into each pixel of a 24-bit bitmap (no colour conversion).
bool InterleaveToBitmap(const TPlaneSet& set, TBitmap* bitmap);

// Both read the program's one table of pixel-format properties: the formats shown
// through a BGRA plane (their clips report alpha), and the full-range formats.
bool IsRgbAlphaFormat(int32_t pixelFormat);
// Full-range samples: a full-range format, or YUV samples of a frame flagged full range.
bool IsFullRangeFrame(const AVFrame* frame, int32_t pixelFormat);
// 1 for 16:9, 2 for 4:3 (each within 0.001), else 0.
int32_t ClassifyAspect(float displayAspect);
// A new R8G8B8 system-memory bitmap (one reference, the caller's), or nil.
TBitmap* CreatePreviewBitmap(int32_t width, int32_t height);
// The 5-6-5 grey value the grey plane stores for an 8-bit luma sample.
uint16_t GreyPlaneValue(uint8_t luma);

}  // namespace qv
