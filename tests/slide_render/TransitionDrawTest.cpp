/*
 * Checks how an effect description becomes a drawing filter and what a transition then puts on
 * screen. The first test only builds filters and compares their class and a few derived fields, so
 * it needs no GL. The others render through a small rig: a solid red outgoing slide and a solid
 * blue incoming one are drawn by DrawTransition, and the pixels read back show which slide covers
 * what. The filter is kept in the caller's transition record, so the last test can inspect it
 * after drawing and see it replaced when the view changes.
 */
#include <gtest/gtest.h>

#include "slide_render/DepthFilters.h"
#include "slide_render/DissolveFilters.h"
#include "slide_render/DrawerTestUtil.h"
#include "slide_render/PatternFilters.h"
#include "slide_render/RollEffect.h"
#include "slide_render/SlidePushFilters.h"
#include "slide_render/SweepFilters.h"

using namespace qv;
using namespace qv::test;

namespace {

// Arrays left out stay empty, which the factory test uses to check that a kind needing more
// parameters than it was given yields no filter.
Ref<TKroEffect> Effect(int kind, std::vector<uint8_t> flags, std::vector<int32_t> ints = {},
                       std::vector<float> floats = {}) {
  auto e = MakeRef<TKroEffect>(kind);
  e->Flags = std::move(flags);
  e->IntParams = std::move(ints);
  e->FloatParams = std::move(floats);
  return e;
}

// Sets the single flag n in a zeroed array; a negative n leaves them all clear, meaning no
// direction was chosen. n must be below size, since the index is not checked.
std::vector<uint8_t> FlagSet(int n, int size = 12) {
  std::vector<uint8_t> f(size_t(size), 0);
  if (n >= 0) f[size_t(n)] = 1;
  return f;
}

}  // namespace

TEST(EffectFactory, KindsAndFlags) {
  const TSize size{640, 360};
  const struct {
    Ref<TKroEffect> effect;
    const TClassInfo* cls;  // nil: no filter
  } cases[] = {
      {Effect(1, {}), TAlphaFilter::StaticClassInfo()},
      {Effect(2, FlagSet(-1), {}, {0.5f}), nullptr},                       // no direction flag
      {Effect(2, FlagSet(6), {}, {0.5f}), TClockEffect::StaticClassInfo()},
      {Effect(2, [] { auto f = FlagSet(6); f[2] = 1; return f; }(), {}, {0.5f}), TClockEffect::StaticClassInfo()},
      {Effect(2, FlagSet(3), {}, {0.5f}), TBroomEffect::StaticClassInfo()},
      {Effect(3, FlagSet(3), {50, 50}), TRhombFilter::StaticClassInfo()},
      {Effect(4, FlagSet(5)), TVLines::StaticClassInfo()},
      {Effect(5, FlagSet(0)), TDiagLines::StaticClassInfo()},
      {Effect(6, {}, {4, 3, 150, 7}), TRandomFilter::StaticClassInfo()},
      {Effect(7, FlagSet(2)), TPushFilter::StaticClassInfo()},
      {Effect(8, FlagSet(-1)), nullptr},
      {Effect(9, FlagSet(-1), {0, 0}, {0.1f, 0}), TRollEffect2::StaticClassInfo()},
      {Effect(10, FlagSet(1), {}, {1}), TOverturnEffect::StaticClassInfo()},
      {Effect(11, FlagSet(0), {}, {1, 1, 30}), TTwoSlidesEffect::StaticClassInfo()},
      {Effect(12, {}), TAlphaFilter::StaticClassInfo()},
      {Effect(99, {}), TAlphaFilter::StaticClassInfo()},
      // Arrays shorter than the kind reads: no filter, never a read past the end.
      {Effect(2, {0, 0, 1}), nullptr},
      {Effect(6, {}, {4, 3}), nullptr},
      {Effect(11, FlagSet(0), {}, {1, 1}), nullptr},
      {Effect(9, FlagSet(2), {0, 0}, {0.1f}), nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The filter comes back as a raw pointer, and adopting it lets the Ref release it at the end
    // of the iteration.
    auto f = Ref<TDrawFilter>::Adopt(CreateEffectFilter(size, c.effect.Get(), nullptr));
    // A row without a class expects a null filter. The row index is streamed into the message
    // because the rows carry no names.
    if (!c.cls)
      EXPECT_FALSE(f) << n;
    else
      EXPECT_TRUE(f && f->InheritsFrom(c.cls)) << n;
    ++n;
  }
  // Mosaic appearance of 100 or more spreads over 1000; kind 9 without a direction rolls
  // in direction 1, 5 with b[1].
  auto mosaic = Ref<TDrawFilter>::Adopt(CreateEffectFilter(size, Effect(6, {}, {4, 3, 100, 7}).Get(), nullptr));
  EXPECT_EQ(static_cast<TRandomFilter*>(mosaic.Get())->Appearance, 1000);
  auto roll = Ref<TDrawFilter>::Adopt(CreateEffectFilter(size, Effect(9, FlagSet(1), {0, 0}, {0.1f, 0}).Get(), nullptr));
  EXPECT_EQ(static_cast<TRollEffect2*>(roll.Get())->RollDirection, 5);
  // The radius is the first float parameter times the width: 0.1 * 640 = 64. The height would have
  // given 36.
  EXPECT_EQ(static_cast<TRollEffect2*>(roll.Get())->Radius, 64);
  EXPECT_EQ(CreateTransitionFilter(TRect{0, 0, 64, 32}, nullptr, 1, 0, nullptr), nullptr);
}

namespace {

// Both slides fill the whole 64 x 32 frame, one pure red and one pure blue, so a pixel's red and
// blue channels tell how much of each slide it shows.
struct TTransitionRig : TDrawerRig {
  Ref<TFuncItem> From, To;
  TTransitionRig() : TDrawerRig(64, 32) {
    // The item keeps a pointer to the rig and reads W and H when drawn, so it must not be drawn
    // after the rig is gone.
    auto fill = [this](TFColorA c) {
      return MakeRef<TFuncItem>([this, c](T3DDrawer* d) {
        TBoxDrawParams b;
        b.Color1 = c;
        b.Width = float(W);
        b.Height = float(H);
        d->DrawBox(TPlacement{}, b);
      });
    };
    From = fill(0xFFFF0000);
    To = fill(0xFF0000FF);
  }
  // Takes the record by reference because drawing stores the filter in it; callers look at
  // rec.Filter afterwards.
  Ref<TSysBitmap> Run(TTransitionRecord& rec) {
    auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      // Black belongs to neither slide, so a spot that no slide covers stays recognisable in the
      // result.
      Screen->Clear(0xFF000000, false);
      d->DrawTransition(From.Get(), To.Get(), &rec, FrameView(), TFloatPoint{float(W), float(H)});
    });
    EXPECT_TRUE(Drawer->Draw(root.Get(), FrameView()));
    return ReadBack();
  }
};

}  // namespace

TEST(Transition, DissolveHalfWayIsTheMix) {
  QV_REQUIRE_GL();
  TTransitionRig rig;
  TTransitionRecord rec;
  rec.Effect = Effect(1, {});
  rec.Duration = 2;
  // With a duration of 2, time 1 is exactly half way, 2 is the end itself and -0.5 lies before the
  // start.
  for (double t : {1.0, 2.0, -0.5}) {
    rec.Time = t;
    auto out = rig.Run(rec);
    const uint32_t px = out->Row32(16)[32];
    if (t == 1.0) {
      // Half of 255 is about 128 in red and in blue alike; the tolerance of 2 leaves room for
      // rounding in the blend.
      EXPECT_NEAR(Channel(px, 16), 128, 2);
      EXPECT_NEAR(Channel(px, 0), 128, 2);
    } else {
      // Outside the transition's time only the incoming slide shows.
      EXPECT_EQ(px & 0xFFFFFF, 0x0000FFu) << t;
    }
  }
  EXPECT_EQ(rig.Drawer->Effecter->Layer1, nullptr);  // given back
}

// A push a quarter through: the boundary between the slides is a quarter of the width in.
TEST(Transition, PushAtAQuarterIsOffsetByAQuarter) {
  QV_REQUIRE_GL();
  TTransitionRig rig;
  TTransitionRecord rec;
  rec.Effect = Effect(7, FlagSet(2));  // direction 1
  rec.Duration = 4;
  // Time 1 of 4 is a quarter, so 16 of the 64 columns should show the incoming blue slide.
  rec.Time = 1;
  auto out = rig.Run(rec);
  int blue = 0;
  // A column counts as blue when its blue channel is above half, which puts a blended boundary
  // column on one side or the other; the check below therefore allows one column of difference.
  for (int x = 0; x < rig.W; ++x) blue += Channel(out->Row32(16)[x], 0) > 128 ? 1 : 0;
  EXPECT_NEAR(blue, rig.W / 4, 1);
  // The outgoing slide is pushed, not covered: nothing black shows.
  for (int x = 0; x < rig.W; ++x) EXPECT_GT(Channel(out->Row32(16)[x], 16) + Channel(out->Row32(16)[x], 0), 200) << x;
}

// The two-slides effect is told which of its two draws each is.
TEST(Transition, TwoSlidesEffectIsToldWhichSlideItDraws) {
  QV_REQUIRE_GL();
  TTransitionRig rig;
  TTransitionRecord rec;
  rec.Effect = Effect(11, FlagSet(0), {}, {0.5f, 0.2f, 10});
  rec.Duration = 2;
  rec.Time = 0.5;
  rig.Run(rec);
  // The cast relies on kind 11 producing a TTwoSlidesEffect, which the factory test checks for the
  // same flag.
  auto* f = static_cast<TTwoSlidesEffect*>(rec.Filter.Get());
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->SecondSlide);  // the last draw was the second
  // A one-pixel move of the scene rectangle makes a new filter.
  TDrawFilter* before = rec.Filter.Get();
  TScreenView v = rig.FrameView();
  v.SourceRect.left = 1;
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    d->DrawTransition(rig.From.Get(), rig.To.Get(), &rec, v, TFloatPoint{64, 32});
  });
  rig.Drawer->Draw(root.Get(), rig.FrameView());
  EXPECT_NE(rec.Filter.Get(), before);
  // The replacement filter must also be positioned for the current moment. The expected value
  // equals the record's Time of 0.5, not the fraction 0.5 / 2 = 0.25.
  EXPECT_FLOAT_EQ(rec.Filter->Position, 0.5f);
}
