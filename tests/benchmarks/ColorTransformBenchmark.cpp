// Colour transform speed: a 1920x1080 frame converted from sRGB to AdobeRGB in place,
// by the project's transform (as every colour-managed frame is) and by a plain optimised
// Little CMS transform of the same profiles over the same pixels. Prints the per-frame
// times and, last, ratio = t(plain Little CMS) / t(ours).
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "imaging/Bitmap.h"
#include "imaging/ColorProfile.h"
#include "imaging/Imaging.h"
#include "imaging/LcmsColorTransform.h"
#include "imaging/PixelFormat.h"

using namespace qv;

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 15;

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The fastest of the frames: the least disturbed by other work on the machine. Each
// frame starts from the same pixels (reset is not timed).
template <class R, class F>
double BestFrameMs(int frames, R&& reset, F&& convert) {
  double best = 1e30;
  for (int i = 0; i < frames; ++i) {
    reset();
    const double t0 = NowMs();
    convert();
    best = std::min(best, NowMs() - t0);
  }
  return best;
}

cmsHPROFILE Open(TColorProfile* p) {
  return cmsOpenProfileFromMem(p->Data.data(), static_cast<cmsUInt32Number>(p->Data.size()));
}

}  // namespace

int main() {
  LeakReportDisabled = true;
  InitCore();
  InitData();
  InitImaging();
  TColorProfile* srgb = GetBuiltinColorProfile(u"sRGB");
  TColorProfile* adobe = GetBuiltinColorProfile(u"AdobeRGB");

  // A grainy picture: a gradient with noise, so that neighbouring pixels differ.
  std::vector<uint8_t> source(size_t(kWidth) * kHeight * 4);
  std::mt19937 rng(7);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = source.data() + (size_t(y) * kWidth + x) * 4;
      p[0] = uint8_t(x * 255 / kWidth ^ (rng() & 15));
      p[1] = uint8_t(y * 255 / kHeight ^ (rng() & 15));
      p[2] = uint8_t(((x + y) & 255) ^ (rng() & 15));
      p[3] = 255;
    }

  auto bitmap = Ref<TDirectBitmap>::Adopt(Create<TDirectBitmap>(kWidth, kHeight, pfA8R8G8B8));
  const size_t rowBytes = size_t(kWidth) * 4;
  std::vector<uint8_t> plain(source.size());
  // The bitmap's rows need not be one block: copied row by row.
  auto loadBitmap = [&] {
    for (int32_t y = 0; y < kHeight; ++y) std::memcpy(bitmap->RowBytes(y), source.data() + y * rowBytes, rowBytes);
  };
  auto loadPlain = [&] { std::memcpy(plain.data(), source.data(), source.size()); };

  auto ours = Ref<TColorTransform>::Adopt(CreateLcmsColorTransform(srgb, adobe));
  if (!ours) {
    std::fprintf(stderr, "no transform from sRGB to AdobeRGB\n");
    return 1;
  }
  cmsHPROFILE in = Open(srgb), out = Open(adobe);
  cmsHTRANSFORM reference = cmsCreateTransform(in, TYPE_BGRA_8, out, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
  cmsHTRANSFORM unoptimised = cmsCreateTransform(in, TYPE_BGRA_8, out, TYPE_BGRA_8, INTENT_PERCEPTUAL,
                                                 cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  const cmsUInt32Number pixelCount = cmsUInt32Number(kWidth) * kHeight;

  // Warm-up: the project's transform is made on first use.
  loadBitmap();
  ours->Apply(bitmap.Get());
  cmsDoTransform(reference, source.data(), plain.data(), pixelCount);

  double oursMs = 1e30, referenceMs = 1e30;
  // Interleaved rounds, so that a busy moment of the machine hits both alike.
  for (int round = 0; round < 3; ++round) {
    oursMs = std::min(oursMs, BestFrameMs(kFrames, loadBitmap, [&] { ours->Apply(bitmap.Get()); }));
    referenceMs = std::min(referenceMs, BestFrameMs(kFrames, loadPlain, [&] {
                             cmsDoTransform(reference, plain.data(), plain.data(), pixelCount);
                           }));
  }
  const double unoptimisedMs = BestFrameMs(2, loadPlain, [&] {
    cmsDoTransform(unoptimised, plain.data(), plain.data(), pixelCount);
  });

  // The two must agree: same profiles, same optimisation.
  loadBitmap();
  ours->Apply(bitmap.Get());
  loadPlain();
  cmsDoTransform(reference, plain.data(), plain.data(), pixelCount);
  int maxDiff = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (size_t i = 0; i < rowBytes; ++i)
      maxDiff = std::max(maxDiff, std::abs(int(bitmap->RowBytes(y)[i]) - int(plain[y * rowBytes + i])));

  cmsDeleteTransform(reference);
  cmsDeleteTransform(unoptimised);
  cmsCloseProfile(in);
  cmsCloseProfile(out);

  std::printf("frame %dx%d A8R8G8B8, sRGB -> AdobeRGB, best of %d frames x 3 rounds\n", kWidth, kHeight, kFrames);
  std::printf("ours                         %.2f ms/frame\n", oursMs);
  std::printf("plain Little CMS optimised   %.2f ms/frame\n", referenceMs);
  std::printf("plain Little CMS unoptimised %.2f ms/frame (no cache, no optimisation)\n", unoptimisedMs);
  std::printf("largest difference ours vs plain: %d levels\n", maxDiff);
  FinalizeImaging();
  FinalizeData();
  FinalizeCore();
  std::printf("ratio=%.2f\n", referenceMs / oursMs);
  return 0;
}
