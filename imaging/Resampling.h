// Whole-bitmap operations for images, thumbnails, mip levels and textures: held bitmaps,
// quarter and half turns, halving with a 1-2-1 filter, nearest-neighbour scaling, an
// opacity test and colour-to-alpha. Long operations report progress through the
// destination's OnProgress (fractions in single precision) and stop when it says false.
#pragma once
#include <cstdint>

#include "imaging/Image.h"
#include "imaging/SysBitmap.h"

namespace qv {

// A held bitmap is the (bitmap, owns) pair of a level load. Replaces the bitmap, freeing
// the old one when it was owned; a set progress callback goes to the new bitmap.
void SetHeldBitmap(TLevelLoad& held, TBitmap* bitmap, bool owns, const TBitmapProgress& progress);
// Replaces the held bitmap by a converted clone; false (and nothing changed) when no
// factory makes it.
bool ConvertHeldBitmap(TLevelLoad& held, TPixelFormat* format, TBitmapClass cls, const TBitmapProgress& progress);

// In place: row i swaps with row h - 1 - i, pixels reversed. False when stopped.
bool RotateRowsHalfTurn(TSysBitmap* bitmap);
// The rotation hooks of the level post-processing (the store is the rotation context).
void RotateBitmapHalfTurn(TBitmapStore* context, TLevelLoad& held);
void RotateBitmapQuarter(TBitmapStore* context, TLevelLoad& held);
void RotateBitmapQuarterBack(TBitmapStore* context, TLevelLoad& held);

// Nearest neighbour between 32-bit system bitmaps, stepping in 16.16 fixed point.
bool ScaleNearest32(TSysBitmap* source, TSysBitmap* dest);
// The next smaller level: each pixel the 1-2-1 × 1-2-1 / 16 neighbourhood of source pixel
// (2x, 2y), edges clamped. Fills min(dest size, (source size + 1) div 2) pixels.
bool HalveBitmapSmooth24(TSysBitmap* source, TSysBitmap* dest);
bool HalveBitmapSmooth(TSysBitmap* source, TSysBitmap* dest);
// False for nil; true without alpha; else whether every alpha is at its maximum.
bool IsOpaque(TBitmap* bitmap);
// 32-bit pixels in place: alpha = max(B, G, R), colours pulled toward white.
void ColorToAlpha(TSysBitmap* bitmap);

}  // namespace qv
