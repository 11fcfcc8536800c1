/*
 * Scales one-byte bitmaps by weighted sums, first along x and then along y. BuildContributors
 * lists, for each destination coordinate of an axis, the source indices and weights to add up;
 * both passes use it with the same scale. ResampleHorizontal leaves 16-bit columns, which
 * ResampleBitmap sums vertically and reduces to bytes directly or through the table. The progress
 * callback is asked after each list, row and column, and a refusal ends the work with false.
 */
#include "slide_render/Resample.h"

#include <algorithm>
#include <cmath>

#include "imaging/SysBitmap.h"

namespace qv {

namespace {
// Open at one end, so a sample exactly half a pixel from two centres is counted once.
float BoxFilter(float x) { return x > -0.5f && x <= 0.5f ? 1.0f : 0.0f; }
float TriangleFilter(float x) {
  float a = std::fabs(x);
  return a < 1.0f ? 1.0f - a : 0.0f;
}
float HermiteFilter(float x) {
  float a = std::fabs(x);
  return a < 1.0f ? (2.0f * a - 3.0f) * a * a + 1.0f : 0.0f;
}
float BellFilter(float x) {
  float a = std::fabs(x);
  if (a < 0.5f) return 0.75f - a * a;
  if (a < 1.5f) {
    float t = a - 1.5f;
    return 0.5f * t * t;
  }
  return 0.0f;
}
float BSplineFilter(float x) {
  float a = std::fabs(x);
  if (a < 1.0f) return 0.5f * a * a * a - a * a + 2.0f / 3.0f;
  if (a < 2.0f) {
    float t = 2.0f - a;
    return t * t * t / 6.0f;
  }
  return 0.0f;
}
float Sinc(float t) {
  // Avoids 0 / 0 at the centre, where the limit is 1.
  if (t == 0.0f) return 1.0f;
  const float pt = 3.14159265358979f * t;
  return std::sin(pt) / pt;
}
float Lanczos3Filter(float x) {
  float a = std::fabs(x);
  return a < 3.0f ? Sinc(a) * Sinc(a / 3.0f) : 0.0f;
}
float MitchellFilter(float x) {
  float a = std::fabs(x);
  if (a < 1.0f) return (7.0f * a * a * a - 12.0f * a * a + 16.0f / 3.0f) / 6.0f;
  if (a < 2.0f) return (-7.0f / 3.0f * a * a * a + 12.0f * a * a - 20.0f * a + 32.0f / 3.0f) / 6.0f;
  return 0.0f;
}

// Mirrors at the edges; a source smaller than the filter reach keeps mirroring
// until the index falls inside.
int32_t MirrorIndex(int64_t j, int32_t n) {
  // The edge pixel itself is repeated: for n = 5, index -1 gives 0, -2 gives 1 and 5 gives 4.
  if (n <= 1) return 0;
  const int64_t period = 2 * int64_t(n);
  j %= period;
  if (j < 0) j += period;
  return static_cast<int32_t>(j < n ? j : period - j - 1);
}

bool OneBytePerPixel(TSysBitmap* b) { return b && b->BytesPerPixel() == 1; }
}  // namespace

const TResampleFilter ResampleFilters[kResampleFilterCount] = {
    {"Box", BoxFilter, 0.5f},           {"Triangle", TriangleFilter, 1.0f},   {"Hermite", HermiteFilter, 1.0f},
    {"Bell", BellFilter, 1.5f},         {"B-Spline", BSplineFilter, 2.0f},    {"Lanczos3", Lanczos3Filter, 3.0f},
    {"Mitchell", MitchellFilter, 2.0f},
};

bool BuildContributors(std::vector<TContributorList>& lists, int32_t destSize, int32_t sourceSize, float scale,
                       TResampleFilterFunc filter, float support, const TGenProgress& progress, void* sender) {
  lists.assign(static_cast<std::size_t>(std::max(destSize, 0)), {});
  // An unusable scale leaves every list empty yet counts as success; sums over empty lists are 0.
  if (!(scale > 0) || !std::isfinite(scale)) return true;
  const bool shrinking = scale < 1.0f;
  // When shrinking, the filter is widened by 1 / scale and its weights divided by the same factor,
  // which keeps their sum near 1. Triangle at scale 0.5 has width 2: for i = 3 the centre is 6,
  // and pixels 5, 6 and 7 weigh 0.25, 0.5 and 0.25.
  const float width = shrinking ? support / scale : support;
  const float s = 1.0f / scale;
  for (int32_t i = 0; i < destSize; ++i) {
    const float center = static_cast<float>(i) / scale;
    // floor(c - w) .. ceil(c + w) reaches every source pixel the filter touches.
    const int64_t left = static_cast<int64_t>(std::floor(center - width));
    const int64_t right = static_cast<int64_t>(std::ceil(center + width));
    TContributorList& list = lists[i];
    list.reserve(static_cast<std::size_t>(right - left + 1));
    for (int64_t j = left; j <= right; ++j) {
      const float d = center - static_cast<float>(j);
      const float weight = shrinking ? filter(d / s) / s : filter(d);
      if (weight == 0.0f) continue;
      // Mirroring can put the same index in a list more than once; the weights simply add up.
      list.push_back(TContributor{MirrorIndex(j, sourceSize), weight});
    }
    if (!GenProgressGoesOn(progress, sender)) return false;
  }
  return true;
}

bool ResampleHorizontal(TSysBitmap* source, int32_t destWidth, TResampleFilterFunc filter, float support, float scale,
                        void* sender, const TGenProgress& progress, std::vector<std::vector<uint16_t>>& intermediate) {
  const int32_t sw = source->Width(), sh = source->Height();
  std::vector<TContributorList> contrib;
  bool goOn = BuildContributors(contrib, destWidth, sw, scale, filter, support, progress, sender);
  // Sized and zeroed even when the callback has stopped. The outer index is x, so the vertical
  // pass reads each column from one vector.
  intermediate.assign(static_cast<std::size_t>(std::max(destWidth, 0)),
                      std::vector<uint16_t>(static_cast<std::size_t>(std::max(sh, 0)), 0));
  if (!goOn) return false;
  // The float nearest 65525 / 255: a full 255 lands at 65525.
  const float toWord = 65525.0f / 255.0f;
  for (int32_t y = 0; y < sh; ++y) {
    const uint8_t* row = source->Row8(y);
    for (int32_t x = 0; x < destWidth; ++x) {
      float s = 0;
      for (const TContributor& c : contrib[x]) s += static_cast<float>(row[c.Index]) * c.Weight;
      // Lanczos3 and Mitchell have negative weights, so sums can leave the range; converting a
      // negative float to uint16_t would be undefined.
      s = std::clamp(s, 0.0f, 255.0f);
      intermediate[x][y] = static_cast<uint16_t>(std::nearbyint(s * toWord));
    }
    if (!GenProgressGoesOn(progress, sender)) return false;
  }
  return true;
}

bool ResampleBitmap(TSysBitmap* source, TSysBitmap* dest, TResampleFilterFunc filter, float support, float scale,
                    void* sender, const std::vector<uint8_t>& table, const TGenProgress& progress) {
  if (!OneBytePerPixel(source) || !OneBytePerPixel(dest)) return false;
  if (source->Width() <= 0 || source->Height() <= 0) return true;
  // The size comes from dest, not from scale; pixels beyond the scaled source show mirrored
  // content.
  const int32_t dw = dest->Width(), dh = dest->Height();
  std::vector<std::vector<uint16_t>> work;
  if (!ResampleHorizontal(source, dw, filter, support, scale, sender, progress, work)) return false;
  std::vector<TContributorList> contrib;
  if (!BuildContributors(contrib, dh, source->Height(), scale, filter, support, progress, sender)) return false;
  // A shorter table is ignored, since the index below can reach 4095.
  const bool useTable = table.size() >= 4096;
  const float toByte = 1.0f / 257.0f;
  for (int32_t x = 0; x < dw; ++x) {
    const std::vector<uint16_t>& column = work[x];
    for (int32_t y = 0; y < dh; ++y) {
      // A full 255 arrives as 65525, and 65525 / 257 = 254.96 rounds back to 255.
      float s = 0;
      for (const TContributor& c : contrib[y]) s += static_cast<float>(column[c.Index]) * c.Weight;
      s = std::clamp(s, 0.0f, 65535.0f);
      uint8_t v;
      if (useTable)
        v = table[static_cast<std::size_t>(std::nearbyint(s * 4095.0f / 65535.0f))];
      else
        v = static_cast<uint8_t>(std::min(255.0f, std::nearbyint(s * toByte)));
      dest->Row8(y)[x] = v;
    }
    // Stopping here leaves the columns up to x already written in dest.
    if (!GenProgressGoesOn(progress, sender)) return false;
  }
  return true;
}

}  // namespace qv
