// Coverage of every transition filter over its course, through the CPU rasteriser.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "EffTestUtil.h"
#include "slide_render/DissolveFilters.h"
#include "slide_render/PatternFilters.h"
#include "slide_render/RollEffect.h"
#include "slide_render/SlidePushFilters.h"
#include "slide_render/SweepFilters.h"

using namespace qv;
using namespace qvtest;

namespace {

const TRect kFrame{0, 0, 160, 90};
constexpr float kDuration = 2.0f;
constexpr float kSoft = 12.0f;

// Holds factories rather than filters, so every call builds a fresh filter whose reference the
// caller takes over. What is handed through to Rasterize and picks how the recorded drawing is
// turned into coverage.
struct TFilterCase {
  std::string Name;
  std::function<TDrawFilter*()> Make;
  CoverageOf What;
  // The same filter running backwards; empty when it has none.
  std::function<TDrawFilter*()> MakeReverse;
};

// Returns a new reference for the caller to adopt. The fields are filled in here, before the test
// calls Setup.
TRollEffect2* Roll(int32_t type, int32_t dir, int32_t radius, bool volume = false, float vol = 0) {
  TRollEffect2* r = Create<TRollEffect2>(type, dir);
  r->Radius = radius;
  r->UseVolume = volume;
  r->Volume = vol;
  return r;
}

TRandomFilter* Mosaic(int32_t cols, int32_t rows, int32_t seed, float appearance) {
  TRandomFilter* f = Create<TRandomFilter>(cols, rows, seed);
  f->Appearance = appearance;
  return f;
}

// The roll direction that runs each of 1..4 backwards.
const int32_t kRollBack[5] = {0, 7, 8, 5, 6};

std::vector<TFilterCase> Cases() {
  using M = CoverageOf;
  std::vector<TFilterCase> c = {
      {"circle", [] { return Create<TCircleFilter>(0.5f, 0.5f, false); }, M::MaskAlpha,
       [] { return Create<TCircleFilter>(0.5f, 0.5f, true); }},
      {"circle outside", [] { return Create<TCircleFilter>(-0.3f, 0.4f, false); }, M::MaskAlpha,
       [] { return Create<TCircleFilter>(-0.3f, 0.4f, true); }},
      {"circle corner", [] { return Create<TCircleFilter>(1.0f, 1.0f, false); }, M::MaskAlpha, nullptr},
      {"rhomb", [] { return Create<TRhombFilter>(0.3f, 0.6f); }, M::MaskAlpha,
       [] {
         // Reverse is a field here, not a constructor argument as with the circle, so it is set
         // before the filter is handed over and Setup runs.
         auto* f = Create<TRhombFilter>(0.3f, 0.6f);
         f->Reverse = true;
         return f;
       }},
      {"rhomb outside", [] { return Create<TRhombFilter>(1.2f, -0.1f); }, M::MaskAlpha, nullptr},
      {"square", [] { return Create<TSquareFilter>(0.5f, 0.5f); }, M::MaskAlpha,
       [] {
         auto* f = Create<TSquareFilter>(0.5f, 0.5f);
         f->Reverse = true;
         return f;
       }},
      {"square off-centre", [] { return Create<TSquareFilter>(0.2f, 0.9f); }, M::MaskAlpha, nullptr},
      {"square outside", [] { return Create<TSquareFilter>(-0.2f, 0.5f); }, M::MaskAlpha, nullptr},
      {"hlines", [] { return Create<THLines>(0.5f, 0.5f); }, M::MaskAlpha,
       [] {
         auto* f = Create<THLines>(0.5f, 0.5f);
         f->Reverse = true;
         return f;
       }},
      {"vlines", [] { return Create<TVLines>(0.5f, 0.5f); }, M::MaskAlpha, nullptr},
      {"wipe from right", [] { return Create<THLines>(1.0f, 0.0f); }, M::MaskAlpha, nullptr},
      {"wipe from top", [] { return Create<TVLines>(0.0f, 0.0f); }, M::MaskAlpha, nullptr},
      {"dissolve", [] { return Create<TAlphaFilter>(); }, M::MaskAlpha, nullptr},
      {"mosaic", [] { return Mosaic(8, 6, 7, 0.5f); }, M::MaskAlpha, nullptr},
      {"mosaic spread", [] { return Mosaic(5, 3, 1234, 1000.0f); }, M::MaskAlpha, nullptr},
      {"clock", [] { return Create<TClockEffect>(0.5f, 0.5f, false); }, M::MaskAlpha, nullptr},
      {"clock counter-clockwise", [] { return Create<TClockEffect>(0.5f, 0.5f, true); }, M::MaskAlpha, nullptr},
  };
  // The lambdas run after this loop has ended, so they capture dir by value; a reference would
  // dangle.
  for (int dir = 1; dir <= 4; ++dir) {
    const std::string d = std::to_string(dir);
    // Gates 1 and 3 are gates 2 and 4 closing instead of opening.
    if (dir % 2 == 0)
      c.push_back({"diag gates " + d, [dir] { return TDiagLines::CreateFromType(8, dir); }, M::MaskAlpha,
                   [dir] { return TDiagLines::CreateFromType(8, dir - 1); }});
    c.push_back({"diag page " + d, [dir] { return TDiagLines::CreateFromType(10, dir); }, M::MaskAlpha, nullptr});
    c.push_back({"slide " + d, [dir] { return Create<TSlideFilter>(dir); }, M::Positions, nullptr});
    c.push_back({"push " + d, [dir] { return Create<TPushFilter>(dir); }, M::Positions, nullptr});
    // kRollBack is indexed by the direction itself, so its entry 0 is only padding: direction 1 is
    // undone by 7, direction 3 by 5.
    c.push_back({"roll edge " + d, [dir] { return Roll(14, dir, 20); }, M::Positions,
                 [dir] { return Roll(14, kRollBack[dir], 20); }});
    c.push_back({"roll corner " + d, [dir] { return Roll(15, dir, 15); }, M::Positions,
                 [dir] { return Roll(15, kRollBack[dir], 15); }});
  }
  for (int type = 1; type <= 8; ++type) {
    const std::string t = std::to_string(type);
    // The reverse of a broom is the type eight higher: 1 pairs with 9, 8 with 16.
    c.push_back({"broom " + t, [type] { return Create<TBroomEffect>(type, 25.0f); }, M::MaskAlpha,
                 [type] { return Create<TBroomEffect>(type + 8, 25.0f); }});
    c.push_back({"broom on edge " + t, [type] { return Create<TBroomEffect>(type, 0.0f); }, M::MaskAlpha, nullptr});
  }
  return c;
}

// Expects Setup to have run on f. The recorder is cleared first, so that the map holds only what
// this position draws. p is a fraction of the course, so 0.75 becomes position 1.5.
TCoverageMap CoverageAt(TDrawFilter* f, TRecordingController* c, double p, CoverageOf what) {
  c->Rec.Clear();
  f->SetPosition(float(p * kDuration));
  f->Draw(c);
  return Rasterize(c->Rec, kFrame, what);
}

}  // namespace

// Empty at the start, full at the end, and no pixel loses coverage on the way; a
// reversed filter shows the same masks in the opposite order.
TEST(FilterCoverageTest, GrowsMonotonicallyFromEmptyToFull) {
  const double steps[] = {0, 0.25, 0.5, 0.75, 1};
  for (const TFilterCase& fc : Cases()) {
    SCOPED_TRACE(fc.Name);
    auto c = MakeRef<TRecordingController>();
    c->SetCells(kFrame, 1, 1);
    auto f = Ref<TDrawFilter>::Adopt(fc.Make());
    f->Setup(kFrame, kDuration, kSoft);
    std::vector<TCoverageMap> maps;
    for (double p : steps) maps.push_back(CoverageAt(f.Get(), c.Get(), p, fc.What));
    // The bounds leave room for rounding: the sum over the whole map must stay below one fully
    // covered pixel, while at the end even the least covered pixel must exceed 0.99.
    EXPECT_LT(maps.front().Sum(), 1.0) << "something covered at the start";
    EXPECT_GT(maps.back().Min(), 0.99f) << "not covered at the end";
    EXPECT_LE(maps.back().Max(), 1.0f);
    for (size_t k = 1; k < maps.size(); ++k) {
      EXPECT_GT(maps[k].Sum(), maps[k - 1].Sum()) << "step " << k;
      // The sum alone could rise while some pixels fade, so each pixel is compared too. A drop of
      // up to 0.03 is let through: 0.50 to 0.48 passes, 0.50 to 0.46 counts as worse.
      int worse = 0;
      for (size_t i = 0; i < maps[k].Values.size(); ++i)
        if (maps[k].Values[i] < maps[k - 1].Values[i] - 0.03f) ++worse;
      EXPECT_EQ(worse, 0) << "pixels losing coverage at step " << k;
    }
    if (fc.MakeReverse) {
      auto r = Ref<TDrawFilter>::Adopt(fc.MakeReverse());
      r->Setup(kFrame, kDuration, kSoft);
      // Some factories choose the backward variant by a type or direction number instead of
      // setting the field, so this checks that the filter itself reports being reversed.
      EXPECT_TRUE(r->Reverse);
      for (size_t k = 0; k < std::size(steps); ++k) {
        // Mirrored in time: for step 0.25 the reverse is drawn at 0.75, position 1.5, and compared
        // with maps[1]. Positions therefore run from the end back to the start on one filter
        // object, which must not rely on moving forwards.
        TCoverageMap m = CoverageAt(r.Get(), c.Get(), 1 - steps[k], fc.What);
        double diff = 0;
        for (size_t i = 0; i < m.Values.size(); ++i) diff += std::fabs(m.Values[i] - maps[k].Values[i]);
        // diff adds up over the whole map: 40 pixels off by 0.02 pass with 0.8, 60 fail with 1.2.
        EXPECT_LT(diff, 1.0) << "reverse differs at " << steps[k];
      }
    }
  }
}
