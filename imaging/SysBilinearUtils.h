// Bilinear resize of whole bitmaps of 8, 24 and 32 bits per pixel, working on row
// pointers, and the conversion of premultiplied 32-bit pixels back to straight alpha.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"

namespace qv {

struct TBitmapParams {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerPixel = 0;
  TScanLines ScanLines;
};

// One destination column: the left source column and the weight (0..256) of the right one.
struct TMap {
  uint16_t Index = 0;
  uint16_t Frac = 0;
};

using TBilinearRowFunc = void (*)(uint8_t* dest, const uint8_t* src, const TMap* map, int32_t count);

struct TBilinearParams {
  TBilinearRowFunc RowFunc = nullptr;
  std::vector<uint8_t> Buffer;  // one blended source row
  std::vector<TMap> Map;        // one entry per destination column
  int32_t MapDstWidth = -1;
  int32_t MapSrcWidth = -1;
};

// Resizes Src into the whole of Dst: false (Dst untouched) unless both have the same
// format object of 8, 24 or 32 bits and both are system or direct bitmaps.
bool ResizeBitmap(TBitmap* dest, TBitmap* src);
// From a TSysBitmap (its rows) or a TDirectBitmap (its row arrays); false for others.
bool GetBitmapParamsOf(TBitmapParams& params, TBitmap* bitmap);
void GetBitmapParams(TBitmapParams& params, TSysBitmap* bitmap);
// The rectangle clipped to the bitmap (0 × 0 when they miss), rows moved to its corner.
bool GetBitmapParamsRect(TBitmapParams& params, TBitmap* bitmap, const TRect& rect);
// Rows pointing into a buffer of Height × Width × bytes per pixel bytes.
void AllocBitmapParams(TBitmapParams& params, int32_t width, int32_t height, int32_t bitsPerPixel,
                       std::vector<uint8_t>& buffer);
void ResizeBitmap8(const TBitmapParams& dest, const TBitmapParams& src);
void ResizeBitmap24(const TBitmapParams& dest, const TBitmapParams& src);
void ResizeBitmap32(const TBitmapParams& dest, const TBitmapParams& src);
// Premultiplied 32-bit pixels to straight alpha; alpha 0 becomes the fill colour.
void Unpremultiply(TSysBitmap* bitmap, uint32_t fillColor);

}  // namespace qv
