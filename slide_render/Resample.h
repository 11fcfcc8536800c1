// Separable resampling of single-channel 8-bit bitmaps with one of seven filters: a
// horizontal pass into a 16-bit intermediate, a vertical pass into the destination, and
// an optional 4096-entry lookup table applied to the final values.
#pragma once
#include <cstdint>
#include <vector>

#include "slide_render/KeyFields.h"

namespace qv {

class TSysBitmap;

using TResampleFilterFunc = float (*)(float x);
struct TResampleFilter {
  const char* Name;
  TResampleFilterFunc Filter;
  float Support;
};
constexpr int32_t kResampleFilterCount = 7;
extern const TResampleFilter ResampleFilters[kResampleFilterCount];
enum : int32_t { rfBox = 0, rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell };

struct TContributor {
  int32_t Index = 0;
  float Weight = 0;
};
using TContributorList = std::vector<TContributor>;

// The weight lists of one axis: destination coordinate i of destSize against a source of
// sourceSize. Indices mirror at the edges and stay inside 0 .. sourceSize - 1.
// False when the callback stopped (the lists not yet built stay empty).
bool BuildContributors(std::vector<TContributorList>& lists, int32_t destSize, int32_t sourceSize, float scale,
                       TResampleFilterFunc filter, float support, const TGenProgress& progress, void* sender);

// The ratio of destination to source size is given as scale (both axes). Both bitmaps
// must have one byte per pixel. table: 4096 entries or empty. False when stopped or when
// the bitmaps are not one byte per pixel.
bool ResampleBitmap(TSysBitmap* source, TSysBitmap* dest, TResampleFilterFunc filter, float support, float scale,
                    void* sender, const std::vector<uint8_t>& table, const TGenProgress& progress);

// The horizontal pass alone: intermediate[x][y] for x < dest width, y < source height.
bool ResampleHorizontal(TSysBitmap* source, int32_t destWidth, TResampleFilterFunc filter, float support, float scale,
                        void* sender, const TGenProgress& progress, std::vector<std::vector<uint16_t>>& intermediate);

}  // namespace qv
