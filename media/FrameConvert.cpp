/*
 * Moves decoded FFmpeg frames into the program's pictures: three 4:2:0 planes, one 16-bit grey
 * plane, one BGRA plane or a 24-bit bitmap. The copy functions check that frame and target are
 * large enough, copy the common layouts by hand and send the rest through a swscale converter. The
 * caller keeps that converter in a slot, so its buffer and scaler carry over from frame to frame.
 * It is used in the order SetFormat, SetSize, Convert, because a change in one step discards what
 * the later ones built. A frame larger than the picture is cropped to its top left part, not
 * scaled.
 */
#include "media/FrameConvert.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/ByteOrder.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/FloatColor.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "media/FFApi.h"
#include "media/VideoSource.h"

namespace qv {

namespace {

// Row y of a plane bitmap; nil for bitmaps without addressable rows.
uint8_t* PlaneRow(TBitmap* bitmap, int32_t y) {
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) return sys->ScanLine(y);
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) return direct->RowBytes(y);
  return nullptr;
}

// Must accept the same classes as PlaneRow: the copy loops test this once and then use the row
// pointers without a null check.
bool HasRows(TBitmap* bitmap) {
  return dynamic_cast<TSysBitmap*>(bitmap) != nullptr || dynamic_cast<TDirectBitmap*>(bitmap) != nullptr;
}

// A missing bitmap or format gives 0, which matches none of the depths the callers ask for, so
// they refuse it without a separate null check.
int32_t BitsPerSample(TBitmap* bitmap) { return bitmap && bitmap->Format() ? bitmap->Format()->BitsPerPixel : 0; }

// Chroma size of a 4:2:0 picture, rounded up so that an odd last column or row keeps its sample: 5
// luma columns have 3 chroma columns.
int32_t Half(int32_t v) { return (v + 1) / 2; }

// Spare pixels after each row of the converter's output, and the row alignment.
constexpr int kRowSlack = 64;
constexpr int kRowAlign = 64;

// The plane can hold w × h samples.
bool PlaneFits(TBitmap* plane, int32_t w, int32_t h) {
  // The null test comes first because the remaining tests dereference the plane.
  return plane && HasRows(plane) && plane->Width() >= w && plane->Height() >= h;
}

// A source of 3 planes (or luma + interleaved chroma) in memory.
struct TSourcePlanes {
  // Borrowed pointers: they stay valid only as long as the frame or converter they were taken from
  // keeps its buffers.
  const uint8_t* Data[3] = {};
  int32_t Linesize[3] = {};
};

TSourcePlanes FramePlanes(const AVFrame* frame) {
  TSourcePlanes p;
  for (int i = 0; i < 3; ++i) {
    p.Data[i] = frame->data[i];
    p.Linesize[i] = frame->linesize[i];
  }
  return p;
}

TSourcePlanes ConverterPlanes(const TFFVideoFormatConvertor& c) {
  TSourcePlanes p;
  for (int i = 0; i < 3; ++i) {
    p.Data[i] = c.Data[i];
    p.Linesize[i] = c.Linesize[i];
  }
  return p;
}

// Linesize is in bytes even for 16-bit samples. The product is formed in pointer width so that it
// cannot overflow 32 bits, and a negative linesize (rows stored bottom up) works too.
const uint8_t* SrcRow(const TSourcePlanes& p, int plane, int32_t y) {
  return p.Data[plane] + static_cast<ptrdiff_t>(p.Linesize[plane]) * y;
}

// The copy rules, one per source layout and plane depth. w, h: the picture's size.
void CopyPlanar8To8(const TSourcePlanes& s, TBitmap* const* planes, int32_t w, int32_t h) {
  // Copied row by row because source and target pitches differ; only the picture's bytes are
  // taken, not the padding.
  for (int32_t y = 0; y < h; ++y) std::memcpy(PlaneRow(planes[0], y), SrcRow(s, 0, y), w);
  for (int c = 1; c <= 2; ++c)
    for (int32_t y = 0; y < Half(h); ++y) std::memcpy(PlaneRow(planes[c], y), SrcRow(s, c, y), Half(w));
}

void CopyNV12To8(const TSourcePlanes& s, TBitmap* const* planes, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) std::memcpy(PlaneRow(planes[0], y), SrcRow(s, 0, y), w);
  // The second plane holds Cb and Cr bytes in turn, so sample x lies at bytes 2x and 2x + 1 and
  // each chroma row is split into two planes.
  for (int32_t y = 0; y < Half(h); ++y) {
    const uint8_t* src = SrcRow(s, 1, y);
    uint8_t* cb = PlaneRow(planes[1], y);
    uint8_t* cr = PlaneRow(planes[2], y);
    for (int32_t x = 0; x < Half(w); ++x) {
      cb[x] = src[2 * x];
      cr[x] = src[2 * x + 1];
    }
  }
}

// 16-bit little-endian samples, each shifted (negative: right) into the plane's depth.
template <class TOut>
void CopyWords(const uint8_t* src, TOut* dst, int32_t count, int shift) {
  // The shift drops low bits without rounding, and the cast keeps only what fits TOut, so the
  // caller picks a shift that suits both depths. The 10-bit value 940 becomes 235 with shift -2
  // and 60160 with shift 6.
  for (int32_t x = 0; x < count; ++x) {
    uint32_t v = ReadLE16(src + 2 * x);
    dst[x] = static_cast<TOut>(shift >= 0 ? v << shift : v >> -shift);
  }
}

// The caller has already checked the plane depth against TOut; here the row pointer is simply cast
// to it.
template <class TOut>
void CopyPlanar16(const TSourcePlanes& s, TBitmap* const* planes, int32_t w, int32_t h, int shift) {
  for (int32_t y = 0; y < h; ++y) CopyWords(SrcRow(s, 0, y), reinterpret_cast<TOut*>(PlaneRow(planes[0], y)), w, shift);
  for (int c = 1; c <= 2; ++c)
    for (int32_t y = 0; y < Half(h); ++y)
      CopyWords(SrcRow(s, c, y), reinterpret_cast<TOut*>(PlaneRow(planes[c], y)), Half(w), shift);
}

// P010 keeps its 10 bits at the top of each word: 940 is stored as 60160, so shift -8 gives 235
// for 8-bit planes and shift 0 fits 16-bit planes as it is.
template <class TOut>
void CopyP010(const TSourcePlanes& s, TBitmap* const* planes, int32_t w, int32_t h, int shift) {
  for (int32_t y = 0; y < h; ++y) CopyWords(SrcRow(s, 0, y), reinterpret_cast<TOut*>(PlaneRow(planes[0], y)), w, shift);
  for (int32_t y = 0; y < Half(h); ++y) {
    const uint8_t* src = SrcRow(s, 1, y);
    TOut* cb = reinterpret_cast<TOut*>(PlaneRow(planes[1], y));
    TOut* cr = reinterpret_cast<TOut*>(PlaneRow(planes[2], y));
    for (int32_t x = 0; x < Half(w); ++x) {
      // One chroma pair takes four bytes, Cb in the first word and Cr in the second.
      uint32_t u = ReadLE16(src + 4 * x), v = ReadLE16(src + 4 * x + 2);
      cb[x] = static_cast<TOut>(shift >= 0 ? u << shift : u >> -shift);
      cr[x] = static_cast<TOut>(shift >= 0 ? v << shift : v >> -shift);
    }
  }
}

// Filled once under GreyTableOnce and only read afterwards; every reader goes through call_once
// first.
uint16_t GreyTable[256];
std::once_flag GreyTableOnce;

void BuildGreyTable() {
  for (int s = 0; s < 256; ++s) {
    // Squeezes 0..255 into the range that starts at 16, then packs the grey as a 5-6-5 word. Luma
    // 128 gives 125, so the fields are 15, 31 and 15 and the word is 0x7BEF.
    int g = static_cast<int>(std::trunc(s * 0.8588235294117647 + 16));
    GreyTable[s] = static_cast<uint16_t>(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3));
  }
}

// The slot's converter, made on first need, set to the output format.
TFFVideoFormatConvertor* SlotConverter(Ref<TFFVideoFormatConvertor>& slot, int32_t createFormat, int32_t dstFormat) {
  // createFormat only matters for a new converter. With -1 the SetFormat below sees a difference
  // and sets the real format; on later frames with the same format it returns at once and keeps
  // the buffer and scaler.
  if (!slot) slot = MakeRef<TFFVideoFormatConvertor>(createFormat, SWS_BICUBIC);
  slot->SetFormat(dstFormat, SWS_BICUBIC);
  return slot.Get();
}

// A scaler between two formats at one size; the output range is always the limited one
// (for RGB outputs swscale does not use it).
SwsContext* CreateScaler(int32_t width, int32_t height, int32_t srcFormat, int32_t dstFormat, int32_t flags,
                         int32_t srcRange) {
  SwsContext* sws = ff::sws_alloc_context();
  if (!sws) return nullptr;
  const std::pair<const char*, int64_t> options[] = {
      {"srcw", width},  {"srch", height},     {"src_format", srcFormat}, {"dstw", width},   {"dsth", height},
      {"dst_format", dstFormat}, {"sws_flags", flags}, {"src_range", srcRange},  {"dst_range", 0}};
  bool ok = true;
  // After the first option that fails the others are skipped, and the half-configured context is
  // freed below. Source and target sizes are equal, so only format and range are converted.
  for (const auto& [name, value] : options) ok = ok && ff::av_opt_set_int(sws, name, value, 0) >= 0;
  if (!ok || ff::sws_init_context(sws, nullptr, nullptr) < 0) {
    ff::sws_freeContext(sws);
    return nullptr;
  }
  return sws;
}

// A larger frame is accepted: the copies then read its top left w × h samples.
bool FrameCovers(const AVFrame* frame, int32_t w, int32_t h) { return frame->width >= w && frame->height >= h; }

// Fills three planes of depth 8 or 16 bits from a frame.
bool FillPlanes3(const TPlaneSet& set, const AVFrame* frame, int32_t format, Ref<TFFVideoFormatConvertor>& slot) {
  const int32_t w = set.Width, h = set.Height;
  const int32_t depth = BitsPerSample(set.Planes[0]);
  // All three planes must share one depth, as it selects the sample type for the whole copy. These
  // checks come before the first write, so a refusal here leaves the planes untouched.
  if (depth != 8 && depth != 16) return false;
  for (int c = 0; c < 3; ++c) {
    if (BitsPerSample(set.Planes[c]) != depth) return false;
    if (!PlaneFits(set.Planes[c], c == 0 ? w : Half(w), c == 0 ? h : Half(h))) return false;
  }
  TSourcePlanes src = FramePlanes(frame);
  // Full-range samples always go through the scaler, which maps them to the limited range.
  const int32_t direct = IsFullRangeFrame(frame, format) ? AV_PIX_FMT_NONE : format;
  // The hand-written copies need 4:2:0 input that is not full range; everything else falls out of
  // the switch to the converter, which produces 4:2:0 of matching depth for the same copy
  // functions.
  if (depth == 8) {
    switch (direct) {
      case AV_PIX_FMT_YUV420P:
        CopyPlanar8To8(src, set.Planes, w, h);
        return true;
      case AV_PIX_FMT_NV12:
        CopyNV12To8(src, set.Planes, w, h);
        return true;
      case AV_PIX_FMT_YUV420P10LE:
        CopyPlanar16<uint8_t>(src, set.Planes, w, h, -2);
        return true;
      case AV_PIX_FMT_P010LE:
        CopyP010<uint8_t>(src, set.Planes, w, h, -8);
        return true;
      default:
        break;
    }
    TFFVideoFormatConvertor* conv = SlotConverter(slot, -1, AV_PIX_FMT_YUV420P);
    if (!conv->SetSize(w, h) || !conv->Convert(frame, format)) return false;
    CopyPlanar8To8(ConverterPlanes(*conv), set.Planes, w, h);
    return true;
  }
  switch (direct) {
    case AV_PIX_FMT_YUV420P10LE:
      CopyPlanar16<uint16_t>(src, set.Planes, w, h, 6);
      return true;
    case AV_PIX_FMT_P010LE:
      CopyP010<uint16_t>(src, set.Planes, w, h, 0);
      return true;
    default:
      break;
  }
  // The converter's output has 10 bits in the low part of each word, so it needs the same shift by
  // 6 as a 10-bit frame to fill the 16-bit planes.
  TFFVideoFormatConvertor* conv = SlotConverter(slot, -1, AV_PIX_FMT_YUV420P10LE);
  if (!conv->SetSize(w, h) || !conv->Convert(frame, format)) return false;
  CopyPlanar16<uint16_t>(ConverterPlanes(*conv), set.Planes, w, h, 6);
  return true;
}

// The single grey plane: 8-bit luma through the grey table into 16-bit samples.
bool FillGreyPlane(const TPlaneSet& set, const AVFrame* frame, int32_t format, Ref<TFFVideoFormatConvertor>& slot) {
  TBitmap* plane = set.Planes[0];
  if (BitsPerSample(plane) != 16 || !HasRows(plane)) return false;
  std::call_once(GreyTableOnce, BuildGreyTable);
  // The smaller of plane and picture size is used, so neither a plane with fewer rows nor one with
  // more is a problem for the loop below.
  const int32_t w = std::min(plane->Width(), set.Width), h = std::min(plane->Height(), set.Height);
  const uint8_t* luma = frame->data[0];
  int32_t stride = frame->linesize[0];
  int shift = 0;  // right shift of 16-bit luma samples; 0 means 8-bit samples
  // Only luma is read. The listed formats have it as their first plane and need no conversion, at
  // most a shift down to 8 bits: 2 for 10-bit words, 8 for P010, whose value sits in the top bits.
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_NV12:
      break;
    case AV_PIX_FMT_YUV420P10LE:
      shift = 2;
      break;
    case AV_PIX_FMT_P010LE:
      shift = 8;
      break;
    default: {
      TFFVideoFormatConvertor* conv = SlotConverter(slot, -1, AV_PIX_FMT_YUV420P);
      // Here the size is the picture's, not the clipped one; Convert refuses a frame smaller than
      // that.
      if (!conv->SetSize(set.Width, set.Height) || !conv->Convert(frame, format)) return false;
      luma = conv->Data[0];
      stride = conv->Linesize[0];
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = luma + static_cast<ptrdiff_t>(stride) * y;
    uint16_t* dst = reinterpret_cast<uint16_t*>(PlaneRow(plane, y));
    // A non-zero shift also tells that samples are two bytes wide; the result is at most 255 for
    // 10-bit input and so stays inside the table.
    for (int32_t x = 0; x < w; ++x) dst[x] = GreyTable[shift ? ReadLE16(src + 2 * x) >> shift : src[x]];
  }
  return true;
}

}  // namespace

// Any failure, whether a size below 1 or an exception during creation, comes back as null, so
// callers need a null check but no handler.
TBitmap* CreatePreviewBitmap(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  try {
    return CreateSysBitmap(width, height, pfR8G8B8);
  } catch (...) {
    return nullptr;
  }
}

// May run before any grey plane was filled, so it makes sure of the table itself.
uint16_t GreyPlaneValue(uint8_t luma) {
  std::call_once(GreyTableOnce, BuildGreyTable);
  return GreyTable[luma];
}

// ---- TFFVideoFormatConvertor ------------------------------------------------------

TFFVideoFormatConvertor::TFFVideoFormatConvertor(int32_t dstFormat, int32_t flags)
    : DstFormat(dstFormat), Flags(flags) {}

// Frees only the converter's own buffer and scaler; planes given through SetPlane remain their
// owner's.
void TFFVideoFormatConvertor::Destroy() {
  ReleaseBuffer(0, 0);
  if (Sws) ff::sws_freeContext(Sws);
  Sws = nullptr;
  TRefObject::Destroy();
}

void TFFVideoFormatConvertor::SetFormat(int32_t dstFormat, int32_t flags) {
  if (dstFormat == DstFormat && flags == Flags) return;
  DstFormat = dstFormat;
  Flags = flags;
  // The buffer is kept for reuse, but the zero size makes the next SetSize lay out the planes
  // again for the new format, and SrcFormat -1 makes the next Convert build a new scaler. Without
  // the zero size, SetSize would return early with the old format's plane pointers.
  SrcFormat = -1;
  Width = Height = 0;
}

bool TFFVideoFormatConvertor::SetSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  if (width == Width && height == Height && Buffer) return true;
  // swscale's vector code writes up to a few dozen bytes past the end of a row: every
  // row and plane gets room to spare, or one plane's last row would spill into the next.
  const AVPixelFormat format = static_cast<AVPixelFormat>(DstFormat);
  // For 1920 × 1080 in 8-bit 4:2:0 the layout is made for 1984 × 1082: luma rows take 1984 bytes,
  // and chroma rows 992, rounded up to 1024. Width and Height keep the unpadded size, which is
  // what gets converted.
  const int paddedWidth = width + kRowSlack, paddedHeight = height + 2;
  int needed = ff::av_image_get_buffer_size(format, paddedWidth, paddedHeight, kRowAlign);
  if (needed <= 0) return false;
  // The buffer only grows; a smaller size is laid out in the memory already there.
  if (!Buffer || BufferSize < needed) {
    if (Buffer) ff::av_free(Buffer);
    Buffer = static_cast<uint8_t*>(ff::av_malloc(needed));
    BufferSize = Buffer ? needed : 0;
    if (!Buffer) return false;
  }
  std::memset(Data, 0, sizeof Data);
  std::memset(Linesize, 0, sizeof Linesize);
  if (ff::av_image_fill_arrays(Data, Linesize, Buffer, format, paddedWidth, paddedHeight, kRowAlign) < 0) return false;
  Width = width;
  Height = height;
  // Forces a new scaler at the next Convert, since the old one was set up for the earlier layout.
  SrcFormat = -1;
  return true;
}

// Sets the output size without allocating, for output into planes supplied through SetPlane. When
// there is no own buffer and the size is unchanged it does nothing, so the scaler survives.
// Freeing an own buffer clears the plane pointers, therefore SetPlane has to come after this call.
void TFFVideoFormatConvertor::ReleaseBuffer(int32_t width, int32_t height) {
  if (Buffer) {
    ff::av_free(Buffer);
    Buffer = nullptr;
    BufferSize = 0;
    std::memset(Data, 0, sizeof Data);
  } else if (width == Width && height == Height) {
    return;
  }
  Width = width;
  Height = height;
  SrcFormat = -1;
}

// Stores the pointer without taking ownership; an index outside 0..7 is ignored silently. A later
// SetSize that lays out the buffer replaces the pointer.
void TFFVideoFormatConvertor::SetPlane(int32_t index, uint8_t* pointer, int32_t stride) {
  if (index < 0 || index >= 8) return;
  Data[index] = pointer;
  Linesize[index] = stride;
}

bool TFFVideoFormatConvertor::Convert(const AVFrame* frame, int32_t inputFormat) {
  if (inputFormat == -1 || !frame || Width <= 0 || Height <= 0 || !Data[0]) return false;
  // The scaler reads the frame at the output size: a smaller frame would be read past its end.
  if (!FrameCovers(frame, Width, Height)) return false;
  // swscale is told the range of both sides before it picks its conversion: full-range
  // samples come out in the limited range every YUV path of the program expects (an
  // unscaled copy between equal formats would otherwise pass them through unchanged).
  const int32_t range = IsFullRangeFrame(frame, inputFormat) ? 1 : 0;
  // Building a scaler is costly, so it is kept until format, size or range changes. The range has
  // to be compared as well because it can differ between frames of the same pixel format.
  if (!Sws || inputFormat != SrcFormat || ScaledWidth != Width || ScaledHeight != Height || range != SrcRange) {
    if (Sws) ff::sws_freeContext(Sws);
    Sws = CreateScaler(Width, Height, inputFormat, DstFormat, Flags, range);
    if (!Sws) {
      SrcFormat = -1;
      return false;
    }
    SrcFormat = inputFormat;
    ScaledWidth = Width;
    ScaledHeight = Height;
    SrcRange = range;
  }
  ff::sws_scale(Sws, frame->data, frame->linesize, 0, Height, Data, Linesize);
  return true;
}

// ---- Plane locking ------------------------------------------------------------------

bool TYUVImage::WritePlane(int32_t kind, const uint8_t* data, int32_t pitch, int32_t width, int32_t height,
                           int32_t bytesPerSample) {
  // Demanding a pitch of at least one row's bytes also turns away negative pitches, so bottom-up
  // data is refused here.
  if (!data || width < 1 || height < 1 || bytesPerSample < 1 || pitch < width * bytesPerSample) return false;
  TBitmap* plane = LockPlane(kind);
  if (!plane) return false;
  // The depth must match exactly, since rows are copied as bytes: 8-bit data does not go into a
  // 16-bit plane. On a mismatch the plane is still unlocked and the result is false.
  const bool fits = PlaneFits(plane, width, height) && BitsPerSample(plane) == 8 * bytesPerSample;
  if (fits)
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(PlaneRow(plane, y), data + ptrdiff_t(y) * pitch, size_t(width) * size_t(bytesPerSample));
  // Unlocked unwritten, a plane is uploaded as it was.
  return UnlockPlane(kind, plane) && fits;
}

// On success the caller must end with UnlockPlanes. On failure nothing stays locked: planes
// already taken are given back first.
bool LockPlanes(TYUVImage* image, TPlaneSet& set) {
  set = TPlaneSet();
  if (!image) return false;
  set.Image = image;
  set.Width = image->Width;
  set.Height = image->Height;
  if (image->SinglePlane || image->Rgba) {
    // When both flags are set, BGRA wins. SingleKind later tells UnlockPlanes and the copy
    // functions which single plane is held.
    set.SingleKind = image->Rgba ? ypBgra : ypSingle16;
    set.Planes[0] = image->LockPlane(set.SingleKind);
    if (!set.Planes[0]) return false;
    set.Count = 1;
    return true;
  }
  // The plane kind doubles as the index into Planes.
  for (int32_t kind = ypLuma; kind <= ypCr; ++kind) {
    set.Planes[kind] = image->LockPlane(kind);
    if (!set.Planes[kind]) {
      UnlockPlanes(set);
      return false;
    }
    set.Count = kind + 1;
  }
  return true;
}

bool UnlockPlanes(TPlaneSet& set) {
  if (!set.Image) return false;
  bool ok = true;
  // The unlock call stands before "&& ok" so that the remaining planes are released even after one
  // has failed.
  if (set.SingleKind) {
    if (set.Planes[0]) ok = set.Image->UnlockPlane(set.SingleKind, set.Planes[0]) && ok;
  } else {
    for (int32_t kind = ypLuma; kind <= ypCr; ++kind)
      if (set.Planes[kind]) ok = set.Image->UnlockPlane(kind, set.Planes[kind]) && ok;
  }
  // With the pointers cleared, a second call unlocks nothing twice.
  set.Planes[0] = set.Planes[1] = set.Planes[2] = nullptr;
  set.Count = 0;
  return ok;
}

// ---- Copies ----------------------------------------------------------------------------

namespace {

// The frame's planes taken by a picture that shares them: a reference of its own to the
// frame's buffers keeps them for as long as the picture, or whoever it hands them on to,
// reads them.
bool SharePlanesOf(TYUVImage* image, const AVFrame* frame) {
  // A frame without buf[0] is not reference counted, and av_frame_ref would copy its data instead
  // of sharing it.
  if (!frame->buf[0] || !image->SharesPlanes()) return false;
  AVFrame* held = ff::av_frame_alloc();
  if (!held) return false;
  // The keeper owns the new frame from here on, so the failing return below frees it as well.
  const std::shared_ptr<const void> keeper(held, [](AVFrame* f) { ff::av_frame_free(&f); });
  if (ff::av_frame_ref(held, frame) < 0) return false;
  // The pointers are taken from the held reference, whose lifetime is tied to the keeper passed
  // along with them.
  const uint8_t* planes[3] = {held->data[0], held->data[1], held->data[2]};
  const int32_t pitches[3] = {held->linesize[0], held->linesize[1], held->linesize[2]};
  return image->SharePlanes(planes, pitches, keeper);
}

}  // namespace

bool CopyFrameToImage(TYUVImage* image, const AVFrame* frame, int32_t pixelFormat,
                      Ref<TFFVideoFormatConvertor>& slot) {
  if (!frame || pixelFormat == -1 || !image) return false;
  // A limited-range 4:2:0 frame goes into the planes as it is: from the frame's own rows,
  // or, for a picture that can share them, as the rows themselves (the frame's buffers
  // stay the picture's until it lets them go).
  const int32_t w = image->Width, h = image->Height;
  if (!image->SinglePlane && !image->Rgba && pixelFormat == AV_PIX_FMT_YUV420P && w > 0 && h > 0 &&
      !IsFullRangeFrame(frame, pixelFormat) && FrameCovers(frame, w, h)) {
    // Sharing comes first as it copies nothing. If WritePlane then refuses a plane, for instance
    // because it is 16 bits deep, the general path below starts over and writes all planes.
    if (SharePlanesOf(image, frame)) return true;
    if (image->WritePlane(ypLuma, frame->data[0], frame->linesize[0], w, h, 1) &&
        image->WritePlane(ypCb, frame->data[1], frame->linesize[1], Half(w), Half(h), 1) &&
        image->WritePlane(ypCr, frame->data[2], frame->linesize[2], Half(w), Half(h), 1))
      return true;
  }
  TPlaneSet set;
  if (!LockPlanes(image, set)) return false;
  bool ok = set.Width > 0 && set.Height > 0 && FrameCovers(frame, set.Width, set.Height);
  if (ok) {
    // A BGRA picture is refused here; CopyRgbFrameToImage fills those.
    if (set.Count == 3)
      ok = FillPlanes3(set, frame, pixelFormat, slot);
    else if (set.SingleKind == ypSingle16)
      ok = FillGreyPlane(set, frame, pixelFormat, slot);
    else
      ok = false;
  }
  // Unlocking comes first in the expression so that it also happens when the fill failed.
  return UnlockPlanes(set) && ok;
}

bool CopyRgbFrameToImage(TYUVImage* image, const AVFrame* frame, int32_t pixelFormat,
                         Ref<TFFVideoFormatConvertor>& slot) {
  if (!frame || pixelFormat == -1 || !image) return false;
  TPlaneSet set;
  if (!LockPlanes(image, set)) return false;
  const int32_t w = set.Width, h = set.Height;
  TBitmap* plane = set.Planes[0];
  // A picture of three planes or grey has another SingleKind and is refused before its plane is
  // touched.
  bool ok = set.SingleKind == ypBgra && BitsPerSample(plane) == 32 && w > 0 && h > 0 && PlaneFits(plane, w, h) &&
            FrameCovers(frame, w, h);
  if (ok) {
    const uint8_t* data = frame->data[0];
    int32_t stride = frame->linesize[0];
    // These three layouts differ from the target only in byte order and are handled by the loop
    // below; the others are converted to BGRA first, and pixelFormat is changed to match the data
    // now read.
    if (pixelFormat != AV_PIX_FMT_BGRA && pixelFormat != AV_PIX_FMT_RGBA && pixelFormat != AV_PIX_FMT_ARGB) {
      TFFVideoFormatConvertor* conv = SlotConverter(slot, AV_PIX_FMT_BGRA, AV_PIX_FMT_BGRA);
      ok = conv->SetSize(w, h) && conv->Convert(frame, pixelFormat);
      data = conv->Data[0];
      stride = conv->Linesize[0];
      pixelFormat = AV_PIX_FMT_BGRA;
    }
    // The test of ok keeps the loop from reading the converter's planes after a failed conversion.
    for (int32_t y = 0; ok && y < h; ++y) {
      const uint8_t* src = data + static_cast<ptrdiff_t>(stride) * y;
      uint8_t* dst = PlaneRow(plane, y);
      if (pixelFormat == AV_PIX_FMT_BGRA) {
        std::memcpy(dst, src, static_cast<size_t>(w) * 4);
      } else if (pixelFormat == AV_PIX_FMT_RGBA) {
        // Swaps the first and third byte: 10, 20, 30, 255 becomes 30, 20, 10, 255.
        for (int32_t x = 0; x < w; ++x) {
          dst[4 * x] = src[4 * x + 2];
          dst[4 * x + 1] = src[4 * x + 1];
          dst[4 * x + 2] = src[4 * x];
          dst[4 * x + 3] = src[4 * x + 3];
        }
      } else {  // ARGB
        // Reverses the four bytes: 255, 10, 20, 30 becomes 30, 20, 10, 255.
        for (int32_t x = 0; x < w; ++x) {
          dst[4 * x] = src[4 * x + 3];
          dst[4 * x + 1] = src[4 * x + 2];
          dst[4 * x + 2] = src[4 * x + 1];
          dst[4 * x + 3] = src[4 * x];
        }
      }
    }
  }
  return UnlockPlanes(set) && ok;
}

// Packs Y, Cb and Cr bytes into the bitmap's 24-bit pixels without converting the colour. The
// planes must hold 8-bit samples, as one byte is read per sample.
bool InterleaveToBitmap(const TPlaneSet& set, TBitmap* bitmap) {
  if (set.Count != 3 || !bitmap || !bitmap->Format() || bitmap->Format()->BitsPerPixel != 24 || !HasRows(bitmap))
    return false;
  const int32_t w = std::min(bitmap->Width(), set.Planes[0]->Width());
  const int32_t h = std::min(bitmap->Height(), set.Planes[0]->Height());
  for (int c = 1; c <= 2; ++c)
    if (!PlaneFits(set.Planes[c], Half(w), Half(h))) return false;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* ly = PlaneRow(set.Planes[0], y);
    // Each chroma sample is repeated over a 2 × 2 block: the pixels in columns 4 and 5 of rows 6
    // and 7 all use sample 2 of chroma row 3.
    const uint8_t* cb = PlaneRow(set.Planes[1], y / 2);
    const uint8_t* cr = PlaneRow(set.Planes[2], y / 2);
    uint8_t* dst = PlaneRow(bitmap, y);
    for (int32_t x = 0; x < w; ++x) {
      dst[3 * x] = ly[x];
      dst[3 * x + 1] = cb[x / 2];
      dst[3 * x + 2] = cr[x / 2];
    }
  }
  return true;
}

bool CopyFrameToBitmap(TBitmap* bitmap, const AVFrame* frame, int32_t pixelFormat,
                       Ref<TFFVideoFormatConvertor>& slot) {
  if (!bitmap || !frame || pixelFormat == -1 || !bitmap->Format() || bitmap->Format()->BitsPerPixel != 24 ||
      !HasRows(bitmap))
    return false;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0 || !FrameCovers(frame, w, h)) return false;
  switch (pixelFormat) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_YUV420P10LE:
    case AV_PIX_FMT_P010LE: {
      // Temporary 8-bit planes let the 4:2:0 formats share FillPlanes3 with the pictures. The set
      // has no Image, since these planes are not locked and need no UnlockPlanes.
      Ref<TSysDirectWrapper> planes[3] = {
          Ref<TSysDirectWrapper>::Adopt(CreateSysDirectBitmap(w, h, pfY8)),
          Ref<TSysDirectWrapper>::Adopt(CreateSysDirectBitmap(Half(w), Half(h), pfY8)),
          Ref<TSysDirectWrapper>::Adopt(CreateSysDirectBitmap(Half(w), Half(h), pfY8))};
      TPlaneSet set;
      set.Count = 3;
      set.Width = w;
      set.Height = h;
      for (int c = 0; c < 3; ++c) set.Planes[c] = planes[c].Get();
      if (!FillPlanes3(set, frame, pixelFormat, slot) || !InterleaveToBitmap(set, bitmap)) return false;
      TYUVPixelConverter* yuv = GetYUVConverter(0);
      // The bitmap holds Y, Cb, Cr triples at this point; each row is turned into colour in place.
      for (int32_t y = 0; y < h; ++y) yuv->DecodeRow(PlaneRow(bitmap, y), 0, w);
      return true;
    }
    default:
      break;
  }
  // Never straight into the bitmap: swscale writes past the end of the last row.
  TFFVideoFormatConvertor* conv = SlotConverter(slot, AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR24);
  if (!conv->SetSize(w, h) || !conv->Convert(frame, pixelFormat)) return false;
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(PlaneRow(bitmap, y), conv->Data[0] + static_cast<ptrdiff_t>(conv->Linesize[0]) * y,
                static_cast<size_t>(w) * 3);
  return true;
}

// ---- Helpers ---------------------------------------------------------------------------

namespace {

// What the media code needs to know of a pixel format beyond FFmpeg's own description,
// one row per format that has a property. Formats without a row have none.
struct TPixelFormatProps {
  int32_t Format;
  // Also set for the 12-bit YUVA formats in the table, so it does not mean that the samples are
  // RGB.
  bool RgbAlpha;   // shown through one BGRA plane (the clip has alpha)
  bool FullRange;  // samples span 0..255 whatever the frame says
};

constexpr TPixelFormatProps kPixelFormatProps[] = {
    {AV_PIX_FMT_ARGB, true, false},         {AV_PIX_FMT_RGBA, true, false},
    {AV_PIX_FMT_ABGR, true, false},         {AV_PIX_FMT_BGRA, true, false},
    {AV_PIX_FMT_RGBA64BE, true, false},     {AV_PIX_FMT_RGBA64LE, true, false},
    {AV_PIX_FMT_BGRA64BE, true, false},     {AV_PIX_FMT_BGRA64LE, true, false},
    {AV_PIX_FMT_GBRAP, true, false},        {AV_PIX_FMT_GBRAP16BE, true, false},
    {AV_PIX_FMT_GBRAP16LE, true, false},    {AV_PIX_FMT_YUVA422P12BE, true, false},
    {AV_PIX_FMT_YUVA422P12LE, true, false}, {AV_PIX_FMT_YUVA444P12BE, true, false},
    {AV_PIX_FMT_YUVA444P12LE, true, false}, {AV_PIX_FMT_YUVJ420P, false, true},
    {AV_PIX_FMT_YUVJ422P, false, true},     {AV_PIX_FMT_YUVJ444P, false, true},
    {AV_PIX_FMT_YUVJ440P, false, true},     {AV_PIX_FMT_YUVJ411P, false, true},
};

// Null means the format has no special property, so callers test the row before reading it.
const TPixelFormatProps* FindPixelFormat(int32_t format) {
  for (const TPixelFormatProps& row : kPixelFormatProps)
    if (row.Format == format) return &row;
  return nullptr;
}

}  // namespace

bool IsRgbAlphaFormat(int32_t pixelFormat) {
  const TPixelFormatProps* row = FindPixelFormat(pixelFormat);
  return row && row->RgbAlpha;
}

bool IsFullRangeFrame(const AVFrame* frame, int32_t pixelFormat) {
  const TPixelFormatProps* row = FindPixelFormat(pixelFormat);
  // The YUVJ formats count as full range even without a frame or when its range field says
  // otherwise.
  if (row && row->FullRange) return true;
  if (!frame || frame->color_range != AVCOL_RANGE_JPEG) return false;
  // The range flag only means something for YUV and grey samples.
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
  // An RGB frame marked as full range therefore returns false, and so does a format FFmpeg has no
  // description for.
  return desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
}

// Gives 1 for 16:9, 2 for 4:3 and 0 for anything else or unknown. The tolerance is narrow: 1920 /
// 1080 gives 1, but a ratio rounded to 1.78 is off by about 0.0022 and gives 0.
int32_t ClassifyAspect(float displayAspect) {
  if (displayAspect == 0) return 0;
  if (std::fabs(displayAspect - 1.7777777777777777) < 0.001) return 1;
  if (std::fabs(displayAspect - 1.3333333333333333) < 0.001) return 2;
  return 0;
}

}  // namespace qv
