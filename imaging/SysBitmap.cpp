/*
 * Reads, copies and fills pixels through a table of row pointers, so the same code serves packed,
 * bottom-up and separately stored rows. SetScanLines sets size, format and rows together; the
 * views differ in how they gather the pointers and what they free in Destroy. New bitmaps come
 * through a global creation hook: InitSysBitmaps puts SysBitmapFactory at its head, and requests
 * the factory does not take pass to the hook saved before it. CreateSysBitmap depends on that hook
 * and yields null while none is installed.
 */
#include "imaging/SysBitmap.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {
// The hook that was in place before InitSysBitmaps; when null, the chain ends with this factory.
TCreateBitmapFunc SavedBitmapHook = nullptr;
// Divisible by 1, 2, 3, 4 and 8, so a full pattern holds whole pixels of those sizes, such as 1024
// of 3 bytes.
constexpr int32_t kFillPatternBytes = 3072;
}  // namespace

// ---- TSysBitmap ----

TSysBitmap::TSysBitmap(const TSize& size, TPixelFormat* format, TScanLines scanLines, int32_t pitch)
    : TBitmap(size.cx, size.cy, format) {
  SetScanLines(size, format, std::move(scanLines), pitch);
}

// The height is limited by the table's size, so that size must be read before the table is moved:
// 10 rows asked with 6 pointers give height 6.
void TSysBitmap::SetScanLines(const TSize& size, TPixelFormat* format, TScanLines scanLines, int32_t pitch) {
  FWidth = std::max(size.cx, 0);
  // Never more rows than the table holds.
  FHeight = std::min<int32_t>(std::max(size.cy, 0), static_cast<int32_t>(scanLines.size()));
  FFormat = format;
  FScanLines = std::move(scanLines);
  FPitch = pitch;
}

int32_t TSysBitmap::ReadPixels(uint8_t* buffer, int32_t capacity, int32_t index, int32_t x, int32_t y, int32_t count) {
  // A start outside the bitmap reads nothing, whereas a run past the right edge or the buffer's
  // end is shortened below.
  if (!buffer || !FFormat || y < 0 || y >= FHeight || x < 0 || x >= FWidth || index < 0) return 0;
  const int32_t bpp = FFormat->BytesPerPixel;
  // A negative capacity means no limit. Otherwise only whole pixels that fit after index count:
  // capacity 10, index 4 and 4-byte pixels leave room for 1.
  if (capacity >= 0) count = static_cast<int32_t>(std::min<int64_t>(count, (int64_t(capacity) - index) / bpp));
  count = std::min(count, FWidth - x);
  if (count <= 0) return 0;
  std::memmove(buffer + index, FScanLines[y] + static_cast<size_t>(x) * bpp, static_cast<size_t>(count) * bpp);
  return count * bpp;
}

// The typed readers pass no capacity, so the caller must provide room for count pixels after
// index.
void TSysBitmap::ReadRow8(uint8_t* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  ReadPixels(row, -1, index, x, y, count);
}
// Here index counts pixels and is scaled to the byte offset ReadPixels expects.
void TSysBitmap::ReadRow16(uint16_t* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  ReadPixels(reinterpret_cast<uint8_t*>(row), -1, index * BytesPerPixel(), x, y, count);
}
void TSysBitmap::ReadRow24(TFColor* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  ReadPixels(reinterpret_cast<uint8_t*>(row), -1, index * BytesPerPixel(), x, y, count);
}
void TSysBitmap::ReadRow32(uint32_t* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  ReadPixels(reinterpret_cast<uint8_t*>(row), -1, index * BytesPerPixel(), x, y, count);
}
void TSysBitmap::ReadRow64(uint64_t* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  ReadPixels(reinterpret_cast<uint8_t*>(row), -1, index * BytesPerPixel(), x, y, count);
}

bool TSysBitmap::CopyRect(const TRect& rect, TBitmap* source, const TPoint& origin, int32_t premultiplyMode) {
  if (!source || !FFormat || !source->Format()) return false;
  int32_t x = rect.left, y = rect.top, w = rect.right - rect.left, h = rect.bottom - rect.top;
  int32_t sx = origin.x, sy = origin.y;
  // The loop below indexes the row tables without checks and relies on this clipping.
  if (!ClipCopyRects(x, y, w, h, sx, sy, Size(), source->Size())) return false;

  TPixelFormat* sf = source->Format();
  const int32_t bpp = FFormat->BytesPerPixel, sbpp = sf->BytesPerPixel;
  const bool same = sf == FFormat;
  TPixelConverter* conv = same ? nullptr : PixelConverter(FFormat, sf);
  if (!same && !conv) return false;
  // Needs 4-byte pixels because the premultiply functions take alpha from byte 3.
  const bool premultiply =
      FFormat->HasAlpha && bpp == 4 && (premultiplyMode == pmDivide255 || premultiplyMode == pmShift8);
  auto* sysSource = source->Is<TSysBitmap>() ? static_cast<TSysBitmap*>(source) : nullptr;
  std::vector<uint8_t> buffer;
  // System sources expose their rows, and same-format reads go straight into the target, so a row
  // buffer is needed just for converting from other sources.
  if (!same && !sysSource) buffer.resize(static_cast<size_t>(sbpp) * w);

  const float step = 1.0f / static_cast<float>(h);
  float fraction = 0.0f;
  for (int32_t i = 0; i < h; ++i) {
    // Stopping leaves the remaining rows as they were; the call still reports 1.0 and returns
    // true.
    if (!DoProgress(fraction)) break;
    fraction += step;
    uint8_t* dst = FScanLines[y + i] + static_cast<size_t>(x) * bpp;
    if (sysSource) {
      const uint8_t* src = sysSource->FScanLines[sy + i] + static_cast<size_t>(sx) * sbpp;
      // memmove allows the two row pieces to overlap, as when both bitmaps share memory.
      if (same)
        std::memmove(dst, src, static_cast<size_t>(w) * bpp);
      else
        conv->ConvertToRow8(dst, 0, src, 0, w);
    } else if (same) {
      // The capacity is the whole target row and the index is the byte offset of x, so the read is
      // told where the row ends.
      const int32_t rowBytes = FWidth * bpp;
      source->ReadPixels(FScanLines[y + i], rowBytes, x * bpp, sx, sy + i, w);
    } else {
      // A short read blanks the whole buffer, otherwise pixels left from the previous row would be
      // converted again.
      if (source->ReadPixels(buffer.data(), static_cast<int32_t>(buffer.size()), 0, sx, sy + i, w) <
          static_cast<int32_t>(buffer.size()))
        std::fill(buffer.begin(), buffer.end(), 0);
      conv->ConvertToRow8(dst, 0, buffer.data(), 0, w);
    }
    // Runs in place after the copy or conversion, over the w copied pixels alone, so pixels beside
    // the rectangle are not multiplied.
    if (premultiply) {
      if (premultiplyMode == pmDivide255)
        PremultiplyRow(reinterpret_cast<uint32_t*>(dst), w);
      else
        PremultiplyRowFast(reinterpret_cast<uint32_t*>(dst), w);
    }
  }
  DoProgress(1.0f);
  return true;
}

void TSysBitmap::FillRect(const TRect& rect, uint32_t color) {
  if (!FFormat) return;
  const int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  const int32_t right = std::min(rect.right, FWidth), bottom = std::min(rect.bottom, FHeight);
  if (right <= left || bottom <= top) return;
  TPixelConverter* conv = PixelConverter(FFormat, pfA8R8G8B8);
  if (!conv) return;
  const int32_t bpp = FFormat->BytesPerPixel, width = right - left;
  std::vector<uint8_t> pattern(std::max(kFillPatternBytes, bpp));
  // Laid out as B, G, R, A by shifts, so the result does not depend on the host's byte order.
  const uint8_t source[4] = {uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), uint8_t(color >> 24)};
  conv->ConvertToRow8(pattern.data(), 0, source, 0, 1);
  // Double the pattern with block moves until it spans the rectangle or the buffer.
  int32_t n = 1;
  // For 4-byte pixels and width 1000, n doubles from 1 to 512, then is cut to 768, which fills the
  // 3072 bytes. A step adds at most n pixels, so source and target of the memcpy never overlap.
  // Rows are then written as pieces of 768 and 232.
  while (n < width && bpp * (n + 1) < kFillPatternBytes) {
    int32_t p = std::min(2 * n, width);
    if (bpp * p >= kFillPatternBytes + 1) p = kFillPatternBytes / bpp;
    std::memcpy(pattern.data() + static_cast<size_t>(n) * bpp, pattern.data(), static_cast<size_t>(p - n) * bpp);
    n = p;
  }
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* row = FScanLines[y] + static_cast<size_t>(left) * bpp;
    for (int32_t done = 0; done < width;) {
      const int32_t piece = std::min(n, width - done);
      std::memcpy(row + static_cast<size_t>(done) * bpp, pattern.data(), static_cast<size_t>(piece) * bpp);
      done += piece;
    }
  }
  DoProgress(1.0f);
}

// ---- views ----

TRefBitmap::TRefBitmap(const TSize& size, TPixelFormat* format, TScanLines scanLines, int32_t pitch, TRefObject* source,
                       bool ownsSource)
    : TSysBitmap(size, format, std::move(scanLines), pitch), FSource(source), FOwnsSource(ownsSource) {}

// The row pointers lead into the source's memory, so an owned source is released only when the
// view itself goes.
void TRefBitmap::Destroy() {
  if (FOwnsSource) TRefObject::Free(FSource);
  FSource = nullptr;
  TSysBitmap::Destroy();
}

namespace {
// The view's origin is the clipped corner: a rectangle from (-5, -5) to (10, 10) gives a 10 × 10
// view starting at source pixel (0, 0). Pixels are shared, so writing to the view changes the
// source.
TScanLines CropRows(const TRect& rect, TSysBitmap* source, TRect& clipped) {
  TScanLines rows;
  clipped = TRect{};
  if (!source) return rows;
  const int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  const int32_t right = std::min(rect.right, source->Width()), bottom = std::min(rect.bottom, source->Height());
  if (right <= left || bottom <= top) return rows;
  clipped = TRect{left, top, right, bottom};
  const size_t offset = static_cast<size_t>(left) * source->BytesPerPixel();
  for (int32_t y = top; y < bottom; ++y) rows.push_back(source->ScanLine(y) + offset);
  return rows;
}
}  // namespace

TCropBitmap::TCropBitmap(const TRect& rect, TSysBitmap* source, bool ownsSource)
    : TRefBitmap(TSize{}, source ? source->Format() : nullptr, TScanLines(), source ? source->Pitch() : 0, source,
                 ownsSource) {
  // The base starts empty because size and rows both come from one clipping. The source's pitch
  // stays valid, since cropping shifts the rows equally.
  TRect clipped;
  TScanLines rows = CropRows(rect, source, clipped);
  SetScanLines(TSize{clipped.right - clipped.left, clipped.bottom - clipped.top}, FFormat, std::move(rows), FPitch);
}

namespace {
// The pointers are collected once, so they must stay valid for as long as the wrapper uses them.
TScanLines DirectRows(TDirectBitmap* bitmap) {
  TScanLines rows;
  if (!bitmap) return rows;
  rows.reserve(bitmap->Height());
  for (int32_t y = 0; y < bitmap->Height(); ++y) rows.push_back(bitmap->RowBytes(y));
  return rows;
}
}  // namespace

TSysDirectWrapper::TSysDirectWrapper(TDirectBitmap* bitmap, bool owns)
    : TSysBitmap(bitmap ? bitmap->Size() : TSize{}, bitmap ? bitmap->Format() : nullptr, DirectRows(bitmap), 0),
      FWrapped(bitmap),
      FOwnsWrapped(owns) {}

void TSysDirectWrapper::Destroy() {
  if (FOwnsWrapped) TRefObject::Free(FWrapped);
  FWrapped = nullptr;
  TSysBitmap::Destroy();
}

// ---- creation ----

TSysDirectWrapper* CreateSysDirectBitmap(int32_t width, int32_t height, TPixelFormat* format) {
  // Detach hands the single reference on to the wrapper, which releases it in its Destroy.
  auto direct = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(width, height, format));
  return Create<TSysDirectWrapper>(direct.Detach(), true);
}

TSysBitmap* CreateSysBitmap(int32_t width, int32_t height, TPixelFormat* format) {
  if (!CreateBitmapHook) return nullptr;
  TBitmap* bitmap = CreateBitmapHook(width, height, format, TSysBitmap::StaticClassInfo(), nullptr, TBitmapProgress());
  if (!bitmap) return nullptr;
  // The unsuitable bitmap is released before the throw, as the caller never receives it.
  if (!bitmap->Is<TSysBitmap>()) {
    bitmap->Free();
    throw EInvalidCast("Invalid class typecast");
  }
  return static_cast<TSysBitmap*>(bitmap);
}

TSysBitmap* CreateSysBitmapSized(const TSize& size, TPixelFormat* format) {
  return CreateSysBitmap(size.cx, size.cy, format);
}

// Expects straight alpha; a second pass would darken the colours again. At alpha 128 a channel of
// 255 becomes 128 here and 127 in PremultiplyRowFast.
void PremultiplyRow(uint32_t* pixels, int32_t count) {
  auto* p = reinterpret_cast<uint8_t*>(pixels);
  for (int32_t i = 0; i < count; ++i, p += 4) {
    const uint32_t a = p[3];
    if (a == 255) continue;
    p[0] = static_cast<uint8_t>(p[0] * a / 255);
    p[1] = static_cast<uint8_t>(p[1] * a / 255);
    p[2] = static_cast<uint8_t>(p[2] * a / 255);
  }
}

void PremultiplyRowFast(uint32_t* pixels, int32_t count) {
  auto* p = reinterpret_cast<uint8_t*>(pixels);
  for (int32_t i = 0; i < count; ++i, p += 4) {
    const uint32_t a = p[3];
    // Skipping opaque pixels matters here: 255 × 255 >> 8 is 254, so white would darken.
    if (a == 255) continue;
    p[0] = static_cast<uint8_t>((p[0] * a) >> 8);
    p[1] = static_cast<uint8_t>((p[1] * a) >> 8);
    p[2] = static_cast<uint8_t>((p[2] * a) >> 8);
  }
}

TBitmap* SysBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass cls, TBitmap* source,
                          const TBitmapProgress& progress) {
  // Takes requests for no particular class, for TSysDirectWrapper or for one of its ancestors. A
  // request without a format, or for another class such as TCropBitmap, goes down the chain.
  if (format && (!cls || TSysDirectWrapper::StaticClassInfo()->InheritsFrom(cls))) {
    auto bitmap = Ref<TSysDirectWrapper>::Adopt(CreateSysDirectBitmap(width, height, format));
    // Set before CopyFrom so that progress is already in place during the copy. If the copy
    // throws, the Ref releases the bitmap.
    bitmap->OnProgress = progress;
    if (source) bitmap->CopyFrom(source);
    return bitmap.Detach();
  }
  return SavedBitmapHook ? SavedBitmapHook(width, height, format, cls, source, progress) : nullptr;
}

// Must not run twice without FinalizeSysBitmaps between: the factory would be saved as its own
// successor, and a request it passes on would recurse without end.
void InitSysBitmaps() {
  SavedBitmapHook = CreateBitmapHook;
  CreateBitmapHook = &SysBitmapFactory;
}

// Restores the hook found at initialisation, so hooks installed later must be removed first or
// they are dropped with this one.
void FinalizeSysBitmaps() {
  CreateBitmapHook = SavedBitmapHook;
  SavedBitmapHook = nullptr;
}

}  // namespace qv
