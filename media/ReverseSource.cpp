/*
 * Serves the frames of another source efficiently when they are asked for in descending order. On
 * a miss, TReverseMonitor decodes a batch forwards that ends at the wanted frame and keeps the
 * pictures uncompressed in a memory stream, so the requests for the frames before it are answered
 * from there. TReverseSource passes the index on unchanged, holds the one picture it gets back,
 * and copies it into the caller's image or bitmap. DecodeFrame therefore has to succeed before
 * either copy can.
 */
#include "media/ReverseSource.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Log.h"
#include "core/Streams.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "media/FrameConvert.h"

namespace qv {

namespace {

const char16_t kDummyFrameLine[] =
    u"!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!DUMMY FRAME!!!!!!!!!!!!!!!!!!!!!!!!!!";

uint8_t* BitmapRow(TBitmap* bitmap, int32_t y) {
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) return sys->ScanLine(y);
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) return direct->RowBytes(y);
  return nullptr;
}

}  // namespace

// ---- TSimpleYUV ------------------------------------------------------------------------

TSimpleYUV::TSimpleYUV(int32_t width, int32_t height) : TYUVImage(width, height) {
  // At least one pixel a side, so an empty size still gets planes. Chroma is half size rounded up:
  // a 5 x 3 picture has 3 x 2 chroma planes.
  const int32_t w = std::max(width, 1), h = std::max(height, 1);
  const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  Planes[0] = CreateSysBitmap(w, h, pfA8);
  Planes[1] = CreateSysBitmap(cw, ch, pfA8);
  Planes[2] = CreateSysBitmap(cw, ch, pfA8);
}

void TSimpleYUV::Destroy() {
  for (TSysBitmap*& plane : Planes) {
    if (plane) TRefObject::Release(plane);
    plane = nullptr;
  }
  TYUVImage::Destroy();
}

TBitmap* TSimpleYUV::LockPlane(int32_t kind) { return Plane(kind); }

void TSimpleYUV::FillBlack() {
  for (int32_t c = 0; c < 3; ++c) {
    TSysBitmap* plane = Planes[c];
    if (!plane) continue;
    // 16 for luma and 128 for chroma is black in limited-range YUV; zeros would show as green.
    for (int32_t y = 0; y < plane->Height(); ++y) std::memset(plane->ScanLine(y), c == 0 ? 16 : 128, plane->Width());
  }
}

// Counts whole 2 x 2 blocks of six bytes, in 64 bits: 640 x 480 gives 240 * 1920 = 460800, and 5 x
// 3 gives 12, its odd row and column left out.
int64_t SimpleYUVSize(int32_t width, int32_t height) {
  const int64_t hw = width / 2, hh = height / 2;
  return hh * (2 * 2 * hw + 2 * hw);
}

// Reads rows in the order WriteSimpleYUV puts them: two luma rows, then the U and V rows they
// share. The caller gets one reference, or null when the stream holds too little from position on.
TSimpleYUV* ReadSimpleYUV(TStream* stream, int32_t width, int32_t height, int64_t position) {
  if (!stream || width < 0 || height < 0) return nullptr;
  if (position < 0 || stream->GetSize() - position < SimpleYUVSize(width, height)) return nullptr;
  auto picture = Ref<TSimpleYUV>::Adopt(Create<TSimpleYUV>(width, height));
  if (!picture->Planes[0] || !picture->Planes[1] || !picture->Planes[2]) return nullptr;
  picture->FillBlack();  // the odd last row and column are not stored
  stream->SetPosition(position);
  const int32_t hw = width / 2;
  for (int32_t k = 0; k < height / 2; ++k) {
    bool ok = stream->ReadBuf(picture->Planes[0]->ScanLine(2 * k), 2 * hw) == 2 * hw &&
              stream->ReadBuf(picture->Planes[0]->ScanLine(2 * k + 1), 2 * hw) == 2 * hw &&
              stream->ReadBuf(picture->Planes[1]->ScanLine(k), hw) == hw &&
              stream->ReadBuf(picture->Planes[2]->ScanLine(k), hw) == hw;
    if (!ok) return nullptr;
  }
  return picture.Detach();
}

void WriteSimpleYUV(TStream* stream, TSimpleYUV* picture) {
  if (!stream || !picture) return;
  const int32_t hw = picture->Width / 2;
  for (int32_t k = 0; k < picture->Height / 2; ++k) {
    stream->WriteBuf(picture->Planes[0]->ScanLine(2 * k), 2 * hw);
    stream->WriteBuf(picture->Planes[0]->ScanLine(2 * k + 1), 2 * hw);
    stream->WriteBuf(picture->Planes[1]->ScanLine(k), hw);
    stream->WriteBuf(picture->Planes[2]->ScanLine(k), hw);
  }
}

// ---- TReverseMonitor -------------------------------------------------------------------

TReverseMonitor::TReverseMonitor(TFrameSource* source) : Source(source) { Stream = Create<TMemoryStream>(); }

void TReverseMonitor::Destroy() {
  if (Source) TRefObject::Release(Source);
  Source = nullptr;
  if (Stream) TRefObject::Release(Stream);
  Stream = nullptr;
  TRefObject::Destroy();
}

TSimpleYUV* TReverseMonitor::GetFrame(int32_t a) {
  if (!Source) return nullptr;
  const int32_t width = Source->Params.Width, height = Source->Params.Height;
  // Empty slots hold -1, so the test for 0 or more keeps a request for frame -1 from matching
  // them. A stored picture that cannot be read falls through to a refill.
  for (const TIndexPos& slot : Slots)
    if (slot.Index == a && slot.Index >= 0)
      if (TSimpleYUV* picture = ReadSimpleYUV(Stream, width, height, slot.Position)) return picture;

  ++Refills;
  // The batch overwrites the previous one from the start of the stream, which is why the loop
  // below resets all the slots as it goes.
  Stream->SetPosition(0);
  TSimpleYUV* result = nullptr;
  for (int32_t i = 0; i < kBatch; ++i) {
    // Runs upwards and ends at a: if kBatch were 8, a request for frame 20 would decode 13 to 20,
    // and 19 down to 13 would then come from the stream.
    const int32_t c = a - (kBatch - 1) + i;
    auto picture = Ref<TSimpleYUV>::Adopt(Create<TSimpleYUV>(width, height));
    TFrameInfo info;
    bool decoded = c >= 0 && Source->ReadFrame(c, info) && Source->CopyToImage(picture.Get());
    // Slot positions are int32_t, so a picture is stored only if it ends within INT32_MAX bytes.
    if (decoded && Stream->GetPosition() <= INT32_MAX - SimpleYUVSize(width, height)) {
      Slots[i].Index = c;
      Slots[i].Position = static_cast<int32_t>(Stream->GetPosition());
      WriteSimpleYUV(Stream, picture.Get());
    } else {
      Slots[i].Index = -1;
      Slots[i].Position = 0;
      picture->FillBlack();
      // Indices below 0 land here too, so a refill near the start of the clip logs this line
      // without any decoding failure.
      GetGlobalLog()->Log(kDummyFrameLine);
    }
    // A frame that did not decode is reported as such: a blank stand-in would be shown
    // as if it were the frame.
    if (c == a && decoded) result = picture.Detach();
  }
  return result;
}

// ---- TReverseSource ---------------------------------------------------------------------

TReverseSource::TReverseSource(TFrameSource* source) {
  if (source) Params = source->Params;
  // No reference is added: the monitor takes over the caller's and releases it in its Destroy.
  Monitor = Create<TReverseMonitor>(source);
}

void TReverseSource::Destroy() {
  if (Monitor) TRefObject::Release(Monitor);
  Monitor = nullptr;
  if (Picture) TRefObject::Release(Picture);
  Picture = nullptr;
  TFrameSource::Destroy();
}

bool TReverseSource::DecodeFrame(int32_t index) {
  if (Picture) TRefObject::Release(Picture);
  Picture = nullptr;
  if (!Monitor) return false;
  Picture = Monitor->GetFrame(index);
  return Picture != nullptr;
}

bool TReverseSource::CopyToImage(TYUVImage* image) {
  if (!Picture || !image) return false;
  TPlaneSet set;
  if (!LockPlanes(image, set)) return false;
  bool ok = set.Count == 3;
  for (int32_t c = 0; ok && c < 3; ++c) {
    TSysBitmap* src = Picture->Planes[c];
    TBitmap* dst = set.Planes[c];
    const int32_t w = std::min(src->Width(), dst->Width()), h = std::min(src->Height(), dst->Height());
    if (dst->Format() != pfA8 && (!dst->Format() || dst->Format()->BitsPerPixel != 8)) ok = false;
    for (int32_t y = 0; ok && y < h; ++y) {
      uint8_t* row = BitmapRow(dst, y);
      if (!row) ok = false;
      else std::memcpy(row, src->ScanLine(y), w);
    }
  }
  // UnlockPlanes stands first so that it also runs after a failed copy; with ok in front, the
  // planes would stay locked.
  return UnlockPlanes(set) && ok;
}

bool TReverseSource::CopyToBitmap(TBitmap* bitmap) {
  if (!Picture || !bitmap) return false;
  AVFrame frame{};
  frame.format = AV_PIX_FMT_YUV420P;
  frame.width = Picture->Width;
  frame.height = Picture->Height;
  // The plane rows need not be one block of memory: pack them for the scaler.
  std::vector<uint8_t> packed[3];
  for (int32_t c = 0; c < 3; ++c) {
    TSysBitmap* plane = Picture->Planes[c];
    const int32_t w = plane->Width(), h = plane->Height();
    // The frame only borrows these buffers, so they must live until the conversion returns. The 64
    // spare bytes leave room for a scaler that reads past the last row.
    packed[c].resize(static_cast<size_t>(w) * h + 64);
    for (int32_t y = 0; y < h; ++y) std::memcpy(packed[c].data() + static_cast<size_t>(w) * y, plane->ScanLine(y), w);
    frame.data[c] = packed[c].data();
    frame.linesize[c] = w;
  }
  Ref<TFFVideoFormatConvertor> slot;
  return CopyFrameToBitmap(bitmap, &frame, AV_PIX_FMT_YUV420P, slot);
}

}  // namespace qv
