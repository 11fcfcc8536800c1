/*
 * Holds image pixels as rows in memory and moves them between bitmaps, converting the pixel format
 * on the way. CloneAs asks CreateBitmapHook for a new bitmap and passes itself as the source;
 * DirectBitmapFactory makes a TDirectBitmap and fills it through CopyFrom and CopyRect. CopyRect
 * first clips with ClipCopyRects, then pulls each row through the source's virtual readers, so the
 * source may be another bitmap class. The hook and its saved predecessor are shared global state,
 * so InitBitmaps must run before cloning can reach the direct factory.
 */
#include "imaging/Bitmap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qv {

// The head of the factory chain. While it is null CloneAs, and with it Clone, answers null.
TCreateBitmapFunc CreateBitmapHook = nullptr;

namespace {
// The factory that DirectBitmapFactory falls back on. There is a single slot, so it remembers one
// predecessor.
TCreateBitmapFunc SavedBitmapHook = nullptr;
}

// QV_BITMAP_CHECK passes the text of the failed condition here. The declaration promises no
// return, so the process must end in this function.
void BitmapAccessFault(const char* what, const char* file, int line) {
  std::fprintf(stderr, "bitmap access outside its bounds: %s (%s:%d)\n", what, file, line);
  std::abort();
}

// ---- TBitmap ----

TBitmap::TBitmap(int32_t width, int32_t height, TPixelFormat* format)
    : FWidth(std::max(width, 0)), FHeight(std::max(height, 0)), FFormat(format) {}

// The empty progress makes CloneAs fall back on this bitmap's own OnProgress.
TBitmap* TBitmap::Clone() { return CloneAs(FFormat, ClassInfo(), TBitmapProgress()); }

bool TBitmap::CopyRect(const TRect&, TBitmap*, const TPoint&) { return false; }

TBitmap* TBitmap::CloneAs(TPixelFormat* format, TBitmapClass cls, const TBitmapProgress& progress) {
  if (!CreateBitmapHook) return nullptr;
  return CreateBitmapHook(FWidth, FHeight, format ? format : FFormat, cls, this,
                          progress.Assigned() ? progress : OnProgress);
}

// Null for either argument means no demand on that point. Formats are compared by pointer, not by
// content, and the bitmap's class may be the wanted one or a descendant of it.
bool TBitmap::IsCompatible(TPixelFormat* format, TBitmapClass cls) const {
  if (format && format != FFormat) return false;
  if (cls && !ClassInfo()->InheritsFrom(cls)) return false;
  return true;
}

// Without a callback the answer is true, so nobody listening never stops an operation.
bool TBitmap::DoProgress(float fraction) { return OnProgress.Assigned() ? OnProgress(fraction) : true; }

// ---- clipping ----

bool ClipCopyRects(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& sx, int32_t& sy, const TSize& destSize,
                   const TSize& sourceSize) {
  // 64-bit sums so extreme coordinates cannot wrap around.
  int64_t X = x, Y = y, W = w, H = h, SX = sx, SY = sy;
  // These early exits leave the caller's variables untouched. Sizes that are zero or negative may
  // get past them and are refused by the last test.
  if (X >= destSize.cx || Y >= destSize.cy || X + W <= 0 || Y + H <= 0) return false;
  {
    // Cutting the destination's left or top edge shifts the source start equally, so the same
    // pixels still meet. With x = -10, w = 50, sx = 0 and a destination 100 wide, this gives x =
    // 0, w = 40, sx = 10.
    int64_t nx = std::max<int64_t>(X, 0), ny = std::max<int64_t>(Y, 0);
    int64_t right = std::min<int64_t>(X + W, destSize.cx), bottom = std::min<int64_t>(Y + H, destSize.cy);
    SX += nx - X;
    SY += ny - Y;
    X = nx;
    Y = ny;
    W = right - nx;
    H = bottom - ny;
  }
  if (SX >= sourceSize.cx || SY >= sourceSize.cy || SX + W <= 0 || SY + H <= 0) return false;
  {
    // The second cut, against the source, can only shrink the rectangle further, so the
    // destination needs no new check. Continuing with a source 30 wide, sx = 10 and w = 40 end at
    // 30, which leaves w = 20.
    int64_t nsx = std::max<int64_t>(SX, 0), nsy = std::max<int64_t>(SY, 0);
    int64_t right = std::min<int64_t>(SX + W, sourceSize.cx), bottom = std::min<int64_t>(SY + H, sourceSize.cy);
    X += nsx - SX;
    Y += nsy - SY;
    SX = nsx;
    SY = nsy;
    W = right - nsx;
    H = bottom - nsy;
  }
  x = static_cast<int32_t>(X);
  y = static_cast<int32_t>(Y);
  w = static_cast<int32_t>(W);
  h = static_cast<int32_t>(H);
  sx = static_cast<int32_t>(SX);
  sy = static_cast<int32_t>(SY);
  return w > 0 && h > 0;
}

// ---- TDirectBitmap ----

TDirectBitmap::TDirectBitmap(int32_t width, int32_t height, TPixelFormat* format) : TBitmap(width, height, format) {
  const int32_t bpp = format ? format->BytesPerPixel : 1;
  // A row must be addressable with 32-bit byte offsets; a wrapped size would make every
  // access run past the allocated rows.
  if (int64_t(FWidth) * bpp > INT32_MAX) throw std::bad_alloc();
  // The product fits in 32 bits because of the check above, which also throws before a row is
  // allocated.
  FRowSize = FWidth * bpp;
  FRows.reserve(FHeight);
  for (int32_t y = 0; y < FHeight; ++y) FRows.push_back(std::make_unique<uint8_t[]>(FRowSize));
}

void TDirectBitmap::Destroy() {
  // FHeight is not reset here, so ClipRun would still accept a row number; no reader may be called
  // after this.
  FRows.clear();
  TBitmap::Destroy();
}

bool TDirectBitmap::ClipRun(int32_t& x, int32_t y, int32_t& count) const {
  // A run starting left of the row is refused, not shifted as in ClipCopyRects. Past this test
  // FWidth - x is at least 1; with width 100, x = 90 and count = 20, ten pixels remain.
  if (y < 0 || y >= FHeight || x < 0 || x >= FWidth) return false;
  count = std::min(count, FWidth - x);
  return count > 0;
}

// A negative capacity switches the buffer limit off, and the caller then answers for the room.
// Otherwise only whole pixels count: capacity 100, index 10 and 3 bytes per pixel allow 30 pixels.
int32_t TDirectBitmap::ReadPixels(uint8_t* buffer, int32_t capacity, int32_t index, int32_t x, int32_t y,
                                  int32_t count) {
  const int32_t bpp = FFormat->BytesPerPixel;
  // The run is cut to what the buffer holds as well as to the row, so a short buffer
  // is never overrun.
  if (capacity >= 0) count = std::min<int64_t>(count, index >= 0 ? (int64_t(capacity) - index) / bpp : 0);
  if (!buffer || !ClipRun(x, y, count)) return 0;
  std::memcpy(buffer + index, FRows[y].get() + static_cast<size_t>(x) * bpp, static_cast<size_t>(count) * bpp);
  return count * bpp;
}

// The typed readers take the element size on trust and do not compare it with FFormat, so callers
// pick the one matching BytesPerPixel, as CopyRect does. They know no buffer capacity either, and
// a run outside the bitmap leaves the buffer untouched.
void TDirectBitmap::ReadRow8(uint8_t* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  if (!ClipRun(x, y, count)) return;
  std::memcpy(row + index, FRows[y].get() + x, count);
}

void TDirectBitmap::ReadRow16(uint16_t* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  if (!ClipRun(x, y, count)) return;
  std::memcpy(row + index, FRows[y].get() + size_t(x) * 2, size_t(count) * 2);
}

void TDirectBitmap::ReadRow24(TFColor* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  if (!ClipRun(x, y, count)) return;
  // Both offsets are counted in bytes, three to a pixel, so the copy does not depend on the size
  // of TFColor.
  std::memcpy(reinterpret_cast<uint8_t*>(row) + size_t(index) * 3, FRows[y].get() + size_t(x) * 3, size_t(count) * 3);
}

void TDirectBitmap::ReadRow32(uint32_t* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  if (!ClipRun(x, y, count)) return;
  std::memcpy(row + index, FRows[y].get() + size_t(x) * 4, size_t(count) * 4);
}

void TDirectBitmap::ReadRow64(uint64_t* row, int32_t index, int32_t x, int32_t y, int32_t count) {
  if (!ClipRun(x, y, count)) return;
  std::memcpy(row + index, FRows[y].get() + size_t(x) * 8, size_t(count) * 8);
}

bool TDirectBitmap::CopyRect(const TRect& rect, TBitmap* source, const TPoint& origin) {
  if (!source) return false;
  int32_t x = rect.left, y = rect.top, w = rect.right - rect.left, h = rect.bottom - rect.top;
  int32_t sx = origin.x, sy = origin.y;
  // Clipping against both sizes is what keeps FRows[y + i] and every run below within range.
  if (!ClipCopyRects(x, y, w, h, sx, sy, Size(), source->Size())) return false;
  const int32_t bpp = FFormat->BytesPerPixel;
  // With equal formats the source writes straight into the destination row, x serving as the
  // element index. Pixel sizes without a typed reader go to the converter instead.
  if (source->Format() == FFormat && (bpp <= 4 || bpp == 8)) {
    for (int32_t i = 0; i < h; ++i) {
      uint8_t* row = FRows[y + i].get();
      switch (bpp) {
        case 1:
          source->ReadRow8(row, x, sx, sy + i, w);
          break;
        case 2:
          source->ReadRow16(reinterpret_cast<uint16_t*>(row), x, sx, sy + i, w);
          break;
        case 3:
          source->ReadRow24(reinterpret_cast<TFColor*>(row), x, sx, sy + i, w);
          break;
        case 4:
          source->ReadRow32(reinterpret_cast<uint32_t*>(row), x, sx, sy + i, w);
          break;
        case 8:
          source->ReadRow64(reinterpret_cast<uint64_t*>(row), x, sx, sy + i, w);
          break;
      }
    }
    return true;
  }
  TPixelConverter* conv = PixelConverter(FFormat, source->Format());
  if (!conv || !source->Format()) return false;
  const int32_t sbpp = source->Format()->BytesPerPixel;
  // Holds one source row without padding and is reused for each line.
  std::vector<uint8_t> buffer(static_cast<size_t>(sbpp) * w);
  for (int32_t i = 0; i < h; ++i) {
    // A short read leaves zeros rather than stale bytes.
    if (source->ReadPixels(buffer.data(), static_cast<int32_t>(buffer.size()), 0, sx, sy + i, w) <
        static_cast<int32_t>(buffer.size()))
      std::fill(buffer.begin(), buffer.end(), 0);
    uint8_t* row = FRows[y + i].get();
    switch (bpp) {
      case 2:
        conv->ConvertToRow16(reinterpret_cast<uint16_t*>(row), x, buffer.data(), 0, w);
        break;
      case 3:
        conv->ConvertToRow24(reinterpret_cast<TFColor*>(row), x, buffer.data(), 0, w);
        break;
      case 4:
        conv->ConvertToRow32(reinterpret_cast<uint32_t*>(row), x, buffer.data(), 0, w);
        break;
      case 8:
        conv->ConvertToRow64(reinterpret_cast<uint64_t*>(row), x, buffer.data(), 0, w);
        break;
      default:
        // ConvertToRow8 is given an index in bytes, so x is scaled by the pixel size.
        conv->ConvertToRow8(row, x * bpp, buffer.data(), 0, w);
        break;
    }
  }
  return true;
}

void TDirectBitmap::FillRect(const TRect& rect, uint32_t color) {
  const int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  const int32_t right = std::min(rect.right, FWidth), bottom = std::min(rect.bottom, FHeight);
  if (right <= left || bottom <= top) return;
  // The alpha byte is dropped here; only the 4-byte case, which stores the colour whole, keeps it.
  const uint32_t b = color & 0xFF, g = (color >> 8) & 0xFF, r = (color >> 16) & 0xFF;
  switch (FFormat->BytesPerPixel) {
    case 1: {
      // Single-byte pixels get the plain mean of the channels: pure red, 255, becomes 85.
      const uint8_t v = static_cast<uint8_t>((r + g + b) / 3);
      for (int32_t y = top; y < bottom; ++y) std::memset(Row8(y) + left, v, right - left);
      break;
    }
    case 2: {
      // The low bits of each channel are cut off. Pure red becomes 0xF800 in the 5-6-5 layout and
      // 0x7C00 in the 5-5-5 one.
      const uint16_t v = FFormat == pfB5G6R5 ? static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))
                                             : static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
      for (int32_t y = top; y < bottom; ++y) std::fill(Row16(y) + left, Row16(y) + right, v);
      break;
    }
    case 3:
      for (int32_t y = top; y < bottom; ++y) {
        uint8_t* p = Row8(y) + left * 3;
        for (int32_t x = left; x < right; ++x, p += 3) {
          p[0] = static_cast<uint8_t>(b);
          p[1] = static_cast<uint8_t>(g);
          p[2] = static_cast<uint8_t>(r);
        }
      }
      break;
    case 4:
      for (int32_t y = top; y < bottom; ++y) std::fill(Row32(y) + left, Row32(y) + right, color);
      break;
    default:
      break;
  }
}

// ---- factory ----

TBitmap* DirectBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass cls, TBitmap* source,
                             const TBitmapProgress& progress) {
  // The question is put to TDirectBitmap's class, not to cls: a request for TBitmap is met here,
  // while one for a descendant of TDirectBitmap goes to the saved factory.
  if (!cls || !format || !TDirectBitmap::StaticClassInfo()->InheritsFrom(cls))
    return SavedBitmapHook ? SavedBitmapHook(width, height, format, cls, source, progress) : nullptr;
  // The Ref holds the new bitmap's reference while the copy runs, so an exception releases it;
  // Detach then hands it to the caller.
  auto bitmap = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(width, height, format));
  bitmap->OnProgress = progress;
  // The rows start zero-filled, so when the copy finds no converter the caller gets a blank
  // bitmap, not null.
  if (source) bitmap->CopyFrom(source);
  return bitmap.Detach();
}

// Call it once per FinalizeBitmaps: a second call would save DirectBitmapFactory as its own
// successor, and a class it does not make would recurse without end.
void InitBitmaps() {
  SavedBitmapHook = CreateBitmapHook;
  CreateBitmapHook = &DirectBitmapFactory;
}

void FinalizeBitmaps() {
  // This overwrites whatever stands at the head, so factories installed later must be taken out
  // first.
  CreateBitmapHook = SavedBitmapHook;
  SavedBitmapHook = nullptr;
}

}  // namespace qv
