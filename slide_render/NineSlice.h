// Nine-slice images: a small picture cut into a 3 × 3 grid by four margins and drawn at
// any size (corners unscaled, edges stretched one way, the centre both ways); several
// records can be stacked into one rendered image.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Geometry.h"

namespace qv {

class TBitmap;
class TDirectBitmap;
class TImage;
class TSysBitmap;

enum : uint32_t { nsfSolidCenter = 1 };

struct T9Patch {
  TDirectBitmap* Image = nullptr;  // owned A8R8G8B8 copy; nil when empty
  TRect Source;
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  uint32_t Flags = 0;
};
using T9PatchArray = std::vector<T9Patch>;

struct T9PatchList {
  T9PatchArray Items;
  int32_t Count = 0;
};

// Edges 0..3 of one axis of the grid for the range start..end with the two margins.
void NineSliceEdges(int32_t start, int32_t end, int32_t marginStart, int32_t marginEnd, int32_t edges[4]);

void NineSliceSetImage(T9Patch& record, TBitmap* bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom);
void NineSliceClear(T9Patch& record);
void NineSliceClearList(T9PatchList& list);
int32_t NineSliceAdd(T9PatchList& list);
// Draws the record stretched over dest of a 32-bit target, blending source-over.
void NineSliceDraw(TSysBitmap* target, const TRect& dest, const T9Patch& record);
// A new width × height image with the first layerCount records (all when 0) drawn over it;
// nil when a side is below 1. The records are copied first.
TImage* NineSliceRender(int32_t width, int32_t height, const T9Patch* records, int32_t recordCount,
                        int32_t layerCount);
TImage* NineSliceRenderList(int32_t width, int32_t height, const T9PatchList& list);

}  // namespace qv
