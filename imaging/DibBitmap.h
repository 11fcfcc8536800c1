// Device-independent bitmaps: the Windows DIB layout (bottom-up rows padded to 4 bytes,
// BITMAPINFOHEADER, channel masks, colour table) kept in plain memory, the system bitmap
// over one, and the DIB factory of the chain.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/SysBitmap.h"

namespace qv {

// BITMAPINFOHEADER, as stored in BMP files and DIB descriptions (its natural layout has
// no padding).
struct TBitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(TBitmapInfoHeader) == 40);

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;

class TFastDIB;
using TDIBResizeEvent = TMethod<void(TFastDIB*)>;

class TFastDIB : public TRefObject {
  QV_CLASS(TFastDIB, TRefObject)
 public:
  TFastDIB();
  void Destroy() override;

  TDIBResizeEvent OnResize;
  // Plain memory either way on this platform; kept so callers can state their wish.
  bool UseSection = true;

  // bits 0 means the screen's. Non-zero channel widths select BI_BITFIELDS. Given memory
  // (at least AbsHeight × Stride bytes) is used as is and not owned.
  void SetSize(int32_t width, int32_t height, int32_t bits);
  void SetSize(int32_t width, int32_t height, int32_t bits, int32_t redBits, int32_t greenBits, int32_t blueBits,
               uint8_t* memory = nullptr);
  // Takes the header, the three channel masks (nil when the description has none) and up
  // to 256 colour-table entries (B, G, R, reserved).
  void SetFromBitmapInfo(const TBitmapInfoHeader& header, const uint32_t* masks, const uint8_t* colorTable,
                         int32_t colorCount);
  // Decodes Windows BMP RLE data into the rows, in memory order. Answers false when the
  // data ends early or runs outside the bitmap (what fits is kept).
  bool DecodeRLE8(const uint8_t* data, size_t size);
  bool DecodeRLE4(const uint8_t* data, size_t size);
  // Draws (sx, sy, width, height) of this DIB at (x, y) of a memory bitmap: a plain copy,
  // or for 32 bits a blend by straight alpha through a 24-bit temporary.
  void Draw(TSysBitmap* target, int32_t x, int32_t y, int32_t width, int32_t height, int32_t sx, int32_t sy);

  int32_t Width() const { return FHeader.biWidth; }
  int32_t Height() const { return FHeader.biHeight; }
  int32_t AbsHeight() const { return FAbsHeight; }
  int32_t Bits() const { return FHeader.biBitCount; }
  int32_t Stride() const { return FStride; }
  int32_t RowGap() const { return FRowGap; }
  uint8_t* Memory() const { return FMemory; }
  const TBitmapInfoHeader& Header() const { return FHeader; }
  // The masks (red, green, blue) with BI_BITFIELDS, else the first 1024 colour-table bytes.
  const std::array<uint8_t, 1024>& ColorTable() const { return FColorTable; }
  std::array<uint32_t, 3> Masks() const;
  int32_t RedBits() const { return FRedBits; }
  int32_t GreenBits() const { return FGreenBits; }
  int32_t BlueBits() const { return FBlueBits; }
  int32_t RedShift() const { return FGreenBits + FBlueBits; }
  int32_t GreenShift() const { return FBlueBits; }
  // Row pointers in memory order: entry i = memory + i × Stride.
  const TScanLines& ScanLines() const { return FScanLines; }

 private:
  void FreeMemory();

  TBitmapInfoHeader FHeader;
  std::array<uint8_t, 1024> FColorTable{};
  int32_t FStride = 0;
  int32_t FAbsHeight = 0;
  int32_t FRowGap = 0;
  int32_t FRedBits = 0, FGreenBits = 0, FBlueBits = 0;
  uint8_t* FMemory = nullptr;
  // calloc'd: a large picture's pages are zero until written, so rows a decoder never
  // reaches take no memory.
  struct TFreeDeleter {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], TFreeDeleter> FOwnedMemory;
  TScanLines FScanLines;
};

// A system bitmap over a DIB: row 0 is the top of the image, so the last memory row of a
// bottom-up DIB (and the first of a top-down one, negative height).
class TDibBitmap : public TSysBitmap {
  QV_CLASS(TDibBitmap, TSysBitmap)
 public:
  // With owns the bitmap takes over the caller's reference on the DIB.
  TDibBitmap(TFastDIB* dib, bool owns, TPixelFormat* format);
  void Destroy() override;
  TFastDIB* Dib() const { return FDib; }
  bool OwnsDib() const { return FOwnsDib; }

 private:
  TFastDIB* FDib = nullptr;
  bool FOwnsDib = false;
};

// 8 -> Y8, 15 -> B5G5R5X1, 16 -> B5G6R5, 24 -> R8G8B8, 32 -> A8R8G8B8, other -> nil.
TPixelFormat* FormatOfDibBits(int32_t bits);
// Stride of a DIB row of that many pixels and bits (rows padded to 4 bytes).
int32_t DibStride(int32_t width, int32_t bits);
TDibBitmap* CreateDibBitmap(int32_t width, int32_t height, int32_t bits);
TDibBitmap* CreateDibBitmapFromDIB(TFastDIB* dib, bool owns);

TBitmap* DibBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass cls, TBitmap* source,
                          const TBitmapProgress& progress);

void InitDibBitmaps();
void FinalizeDibBitmaps();

}  // namespace qv
