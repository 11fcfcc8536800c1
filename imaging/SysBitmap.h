// System bitmaps: a table of row pointers into pixel memory someone else owns, the views
// that differ in who that owner is, and the system-bitmap factory of the chain.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Exceptions.h"
#include "imaging/Bitmap.h"

namespace qv {

// One pointer per row; row 0 is the top row.
using TScanLines = std::vector<uint8_t*>;

class TSysBitmap : public TBitmap {
  QV_CLASS(TSysBitmap, TBitmap)
 public:
  // pitch: bytes from one row to the next when the rows lie in one block (negative for
  // bottom-up memory), 0 when they are separate.
  TSysBitmap(const TSize& size, TPixelFormat* format, TScanLines scanLines, int32_t pitch);
  void SetScanLines(const TSize& size, TPixelFormat* format, TScanLines scanLines, int32_t pitch);

  const TScanLines& ScanLines() const { return FScanLines; }
  int32_t Pitch() const { return FPitch; }
  uint8_t* ScanLine(int32_t y) const {
    QV_BITMAP_CHECK(y >= 0 && y < FHeight);
    return FScanLines[y];
  }
  // Typed views of a row; use the one matching the format's bytes per pixel.
  uint8_t* Row8(int32_t y) const { return ScanLine(y); }
  uint16_t* Row16(int32_t y) const { return reinterpret_cast<uint16_t*>(ScanLine(y)); }
  TFColor* Row24(int32_t y) const { return reinterpret_cast<TFColor*>(ScanLine(y)); }
  uint32_t* Row32(int32_t y) const { return reinterpret_cast<uint32_t*>(ScanLine(y)); }
  uint64_t* Row64(int32_t y) const { return reinterpret_cast<uint64_t*>(ScanLine(y)); }
  // 1 for a bitmap without a format (palette DIBs of 1 and 4 bits).
  int32_t BytesPerPixel() const { return FFormat ? FFormat->BytesPerPixel : 1; }

  int32_t ReadPixels(uint8_t* buffer, int32_t capacity, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow8(uint8_t* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow16(uint16_t* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow24(TFColor* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow32(uint32_t* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  void ReadRow64(uint64_t* row, int32_t index, int32_t x, int32_t y, int32_t count) override;
  bool CopyRect(const TRect& rect, TBitmap* source, const TPoint& origin) override {
    return CopyRect(rect, source, origin, pmNone);
  }

  // Premultiply modes of CopyRect; they apply only when this format has alpha.
  enum : int32_t { pmNone = 0, pmDivide255 = 255, pmShift8 = 256 };
  // Reports progress before each row (stopping on false) and 1.0 at the end.
  virtual bool CopyRect(const TRect& rect, TBitmap* source, const TPoint& origin, int32_t premultiplyMode);
  // The colour is an A8R8G8B8 value, converted to this format; the rectangle is clipped.
  void FillRect(const TRect& rect, uint32_t color);

 protected:
  TScanLines FScanLines;
  int32_t FPitch = 0;
};

// A system bitmap over memory of another object (a bitmap, a locked texture).
class TRefBitmap : public TSysBitmap {
  QV_CLASS(TRefBitmap, TSysBitmap)
 public:
  // With ownsSource the view takes over the caller's reference on source and frees it on
  // destroy; otherwise the source must outlive the view.
  TRefBitmap(const TSize& size, TPixelFormat* format, TScanLines scanLines, int32_t pitch, TRefObject* source,
             bool ownsSource);
  void Destroy() override;
  TRefObject* Source() const { return FSource; }
  bool OwnsSource() const { return FOwnsSource; }

 protected:
  TRefObject* FSource = nullptr;
  bool FOwnsSource = false;
};

// A clipped rectangle of another system bitmap. A rectangle that misses the source
// gives an empty (0 × 0) view.
class TCropBitmap : public TRefBitmap {
  QV_CLASS(TCropBitmap, TRefBitmap)
 public:
  TCropBitmap(const TRect& rect, TSysBitmap* source, bool ownsSource);
};

// A system bitmap over the rows of a direct bitmap.
class TSysDirectWrapper : public TSysBitmap {
  QV_CLASS(TSysDirectWrapper, TSysBitmap)
 public:
  // With owns the wrapper takes over the caller's reference and frees it on destroy;
  // otherwise the direct bitmap must outlive the wrapper.
  TSysDirectWrapper(TDirectBitmap* bitmap, bool owns);
  void Destroy() override;
  TDirectBitmap* Wrapped() const { return FWrapped; }
  bool OwnsWrapped() const { return FOwnsWrapped; }

 private:
  TDirectBitmap* FWrapped = nullptr;
  bool FOwnsWrapped = false;
};

// A new direct bitmap wrapped in an owning TSysDirectWrapper (one reference, the caller's).
TSysDirectWrapper* CreateSysDirectBitmap(int32_t width, int32_t height, TPixelFormat* format);
// Through CreateBitmapHook with class TSysBitmap; raises EInvalidCast when the chain
// answers something that is not a TSysBitmap, nil when it answers nothing.
TSysBitmap* CreateSysBitmap(int32_t width, int32_t height, TPixelFormat* format);
TSysBitmap* CreateSysBitmapSized(const TSize& size, TPixelFormat* format);

// 4-byte B, G, R, A pixels: alpha 255 left alone, otherwise each colour channel
// becomes v × a div 255 (Row) or (v × a) shr 8 (Fast).
void PremultiplyRow(uint32_t* pixels, int32_t count);
void PremultiplyRowFast(uint32_t* pixels, int32_t count);

TBitmap* SysBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass cls, TBitmap* source,
                          const TBitmapProgress& progress);

// EInvalidCast comes from core/Exceptions.h.

void InitSysBitmaps();
void FinalizeSysBitmaps();

}  // namespace qv
