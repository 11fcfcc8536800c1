// The in-memory image type of the whole program: the abstract bitmap, its cloning through
// the bitmap factory chain, the copy clipping rule, and the direct bitmap that owns its rows.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "core/RefObject.h"
#include "imaging/PixelFormat.h"

namespace qv {

// Class references of the factory chain; nil means "any class".
using TBitmapClass = const TClassInfo*;
// Progress: the fraction done (0..1); false asks the operation to stop.
using TBitmapProgress = TMethod<bool(float)>;

// Out-of-range row access is a programming error: checked in the sanitizer builds.
#ifdef QV_SANITIZE
#define QV_BITMAP_CHECK(cond) ((cond) ? (void)0 : ::qv::BitmapAccessFault(#cond, __FILE__, __LINE__))
#else
#define QV_BITMAP_CHECK(cond) ((void)0)
#endif
[[noreturn]] void BitmapAccessFault(const char* what, const char* file, int line);

class TBitmap : public TRefObject {
  QV_CLASS(TBitmap, TRefObject)
 public:
  TBitmap(int32_t width, int32_t height, TPixelFormat* format);

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  TSize Size() const { return TSize{FWidth, FHeight}; }
  TPixelFormat* Format() const { return FFormat; }

  TBitmapProgress OnProgress;

  // A new bitmap of this one's size and class, pixels copied; nil when no factory makes
  // the class. The caller holds one reference.
  virtual TBitmap* Clone();
  // Copies the run of row y from column x into the buffer at byte index; the run is cut
  // at the row's end and at the buffer's capacity. Answers the bytes copied.
  virtual int32_t ReadPixels(uint8_t* buffer, int32_t capacity, int32_t index, int32_t x, int32_t y, int32_t count) = 0;
  // Typed readers: one element per pixel, index counted in elements.
  virtual void ReadRow8(uint8_t* row, int32_t index, int32_t x, int32_t y, int32_t count) = 0;
  virtual void ReadRow16(uint16_t* row, int32_t index, int32_t x, int32_t y, int32_t count) = 0;
  virtual void ReadRow24(TFColor* row, int32_t index, int32_t x, int32_t y, int32_t count) = 0;
  virtual void ReadRow32(uint32_t* row, int32_t index, int32_t x, int32_t y, int32_t count) = 0;
  virtual void ReadRow64(uint64_t* row, int32_t index, int32_t x, int32_t y, int32_t count) = 0;
  // Copies a clipped rectangle of another bitmap into this one, converting formats;
  // origin is the source pixel landing on the rectangle's top-left. Bitmaps that cannot
  // be written (views of other data) do nothing and answer false.
  virtual bool CopyRect(const TRect& rect, TBitmap* source, const TPoint& origin);
  bool CopyFrom(TBitmap* source) { return CopyRect(TRect{0, 0, FWidth, FHeight}, source, TPoint{}); }

  // A converted copy through CreateBitmapHook: nil format = own format, empty progress =
  // own callback. Nil when no factory makes the class. The caller holds one reference.
  TBitmap* CloneAs(TPixelFormat* format, TBitmapClass cls, const TBitmapProgress& progress);
  bool IsCompatible(TPixelFormat* format, TBitmapClass cls) const;
  bool DoProgress(float fraction);

 protected:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  TPixelFormat* FFormat = nullptr;
};

// A bitmap that owns its pixels, one separate zero-filled allocation per row.
class TDirectBitmap : public TBitmap {
  QV_CLASS(TDirectBitmap, TBitmap)
 public:
  // Negative sizes count as 0. The format must not be nil.
  TDirectBitmap(int32_t width, int32_t height, TPixelFormat* format);
  void Destroy() override;

  int32_t ReadPixels(uint8_t* buffer, int32_t capacity, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow8(uint8_t* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow16(uint16_t* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow24(TFColor* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow32(uint32_t* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow64(uint64_t* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  bool CopyRect(const TRect& rect, TBitmap* source, const TPoint& origin) override;
  // The colour is an A8R8G8B8 value (0xAARRGGBB); the rectangle is clipped.
  void FillRect(const TRect& rect, uint32_t color);

  // Row y's pixels (Width × bytes per pixel bytes); row sets by pixel size: 1 byte rows,
  // 16-bit rows (2 and 8 bytes), TFColor rows (3), 32-bit rows (4).
  uint8_t* RowBytes(int32_t y) {
    QV_BITMAP_CHECK(y >= 0 && y < FHeight);
    return FRows[y].get();
  }
  uint8_t* Row8(int32_t y) { return RowBytes(y); }
  uint16_t* Row16(int32_t y) { return reinterpret_cast<uint16_t*>(RowBytes(y)); }
  TFColor* Row24(int32_t y) { return reinterpret_cast<TFColor*>(RowBytes(y)); }
  uint32_t* Row32(int32_t y) { return reinterpret_cast<uint32_t*>(RowBytes(y)); }
  uint64_t* Row64(int32_t y) { return reinterpret_cast<uint64_t*>(RowBytes(y)); }
  int32_t RowSize() const { return FRowSize; }

 private:
  // Row y clipped to the run (x, count): false when nothing is left.
  bool ClipRun(int32_t& x, int32_t y, int32_t& count) const;

  std::vector<std::unique_ptr<uint8_t[]>> FRows;
  int32_t FRowSize = 0;
};

// The current bitmap factory: (width, height, format, wanted class or nil, source or nil,
// progress) -> new bitmap (one reference, the caller's) or nil. Factories form a chain:
// each installer keeps the one it replaced and passes on what it does not make.
using TCreateBitmapFunc = TBitmap* (*)(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass cls,
                                       TBitmap* source, const TBitmapProgress& progress);
extern TCreateBitmapFunc CreateBitmapHook;

// Makes a TDirectBitmap when the wanted class is TDirectBitmap or an ancestor of it.
TBitmap* DirectBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass cls, TBitmap* source,
                             const TBitmapProgress& progress);

// Clips a copy of w × h pixels from (sx, sy) of the source to (x, y) of the destination,
// in place; answers whether anything is left.
bool ClipCopyRects(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& sx, int32_t& sy, const TSize& destSize,
                   const TSize& sourceSize);

// Installs DirectBitmapFactory as the first factory; finalisation puts back the saved one.
void InitBitmaps();
void FinalizeBitmaps();

}  // namespace qv
