// Backward play without a seek per frame: a frame source between the decoder and the
// frame extractor that decodes the 20 frames ending with the one asked for in forward
// order, keeps them as raw YUV 4:2:0 pictures in a memory stream, and serves the
// following backward steps from there.
#pragma once
#include <cstdint>

#include "media/VideoSource.h"

namespace qv {

class TBitmap;
class TMemoryStream;
class TSysBitmap;

// A planar YUV 4:2:0 picture in memory: three 8-bit bitmaps. Its stored form keeps
// integer halves (an odd last row or column is dropped); the chroma planes have room
// for the rounded-up halves so that decoders can fill odd sizes.
class TSimpleYUV : public TYUVImage {
  QV_CLASS(TSimpleYUV, TYUVImage)
 public:
  TSimpleYUV(int32_t width, int32_t height);
  void Destroy() override;
  TBitmap* LockPlane(int32_t kind) override;
  bool UnlockPlane(int32_t /*kind*/, TBitmap* /*bitmap*/) override { return true; }
  void Commit() override {}

  // Y 16, U and V 128.
  void FillBlack();
  TSysBitmap* Plane(int32_t kind) const { return kind >= 0 && kind < 3 ? Planes[kind] : nullptr; }

  TSysBitmap* Planes[3] = {};
};

// Bytes of one stored picture.
int64_t SimpleYUVSize(int32_t width, int32_t height);
// A new picture (one reference, the caller's) read at position; nil when the stream
// does not hold a whole picture there.
TSimpleYUV* ReadSimpleYUV(TStream* stream, int32_t width, int32_t height, int64_t position);
// Writes the picture at the stream's position.
void WriteSimpleYUV(TStream* stream, TSimpleYUV* picture);

struct TIndexPos {
  int32_t Index = -1;  // -1: empty slot
  int32_t Position = 0;
};

class TReverseMonitor : public TRefObject {
  QV_CLASS(TReverseMonitor, TRefObject)
 public:
  static constexpr int32_t kBatch = 20;

  // Takes over the caller's reference on source.
  explicit TReverseMonitor(TFrameSource* source);
  void Destroy() override;
  // The picture of frame index (one reference, the caller's); nil without a source or
  // when that frame does not decode (the other frames of its batch stand in blank).
  TSimpleYUV* GetFrame(int32_t index);

  TFrameSource* Source = nullptr;
  TMemoryStream* Stream = nullptr;
  TIndexPos Slots[kBatch];
  // Forward decode runs made so far (one per refill).
  int32_t Refills = 0;
};

class TReverseSource : public TFrameSource {
  QV_CLASS(TReverseSource, TFrameSource)
 public:
  // Takes over the caller's reference on source.
  explicit TReverseSource(TFrameSource* source);
  void Destroy() override;

  bool CopyToImage(TYUVImage* image) override;
  bool CopyToBitmap(TBitmap* bitmap) override;
  bool DecodeFrame(int32_t index) override;

  TSimpleYUV* Picture = nullptr;
  TReverseMonitor* Monitor = nullptr;
};

}  // namespace qv
