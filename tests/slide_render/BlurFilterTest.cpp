/*
 * Checks a GPU blur against a model of the same steps computed on the CPU. The first test pins how
 * a radius turns into a schedule of passes and that the weights keep brightness. The second draws
 * a small scene on the GPU, blurs it at several radii and compares the pixels with the model. Both
 * sides take their pass count, strength and weights from MakeBlurSchedule and BlurWeights, so the
 * comparison covers how the passes are carried out, while the schedule itself is covered by the
 * first test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "slide_render/DrawerTestUtil.h"
#include "slide_render/GPUFilters.h"

using namespace qv;
using namespace qv::test;

// Below radius 1 the result is a mix. From 1 to 7 no full pair runs and the strength grows as
// (radius - 1) / 6, so 3.5 gives 2.5 / 6. Above 7 each doubling adds a full pair: 14 gives one and
// 28 gives two, both ending at strength 1, while 10 gives one pair and a strength of log2(10 / 7),
// about 0.51.
TEST(BlurFilter, RadiusSchedule) {
  const struct {
    double radius;
    bool mix;
    int count;
    double strength;
  } cases[] = {{7, false, 0, 1}, {14, false, 1, 1}, {3.5, false, 0, 2.5 / 6}, {1, false, 0, 0},
               {28, false, 2, 1}, {10, false, 1, std::log2(10.0 / 7)}, {0.5, true, 0, 0}};
  for (auto c : cases) {
    const TBlurSchedule s = MakeBlurSchedule(c.radius);
    EXPECT_EQ(s.UseMix, c.mix) << c.radius;
    EXPECT_EQ(s.Count, c.count) << c.radius;
    // Strength has no meaning to check for a mix, which uses MixFactor instead.
    if (!c.mix) {
      EXPECT_NEAR(s.Strength, c.strength, 1e-9) << c.radius;
    }
  }
  EXPECT_NEAR(MakeBlurSchedule(0.5).MixFactor, 0.49999, 1e-5);
  float w[4];
  BlurWeights(1, w);
  // w[3] is the centre tap and the other three are used on both sides, hence the doubling. A sum
  // of 1 keeps an even area at its brightness.
  EXPECT_NEAR(2 * (w[0] + w[1] + w[2]) + w[3], 1.0, 1e-5);
}

namespace {

// The blur as the GPU runs it, one channel, with 8-bit targets between passes: the
// source halved (2 × 2 means), pairs of 7-tap passes at doubling steps on the half-size
// texture (coordinates clamped to it), the last vertical pass sampled bilinearly at
// full size.
struct TModel {
  // W and H are the full size, hw and hh the half-size area that is filled, tw and th the size of
  // the texture holding it. Rows of the half-size buffers are tw apart.
  int W, H, hw, hh, tw, th;
  std::vector<double> Src, Y;
  double& S(int x, int y) { return Src[size_t(y) * W + x]; }
  // Rounds to a whole level from 0 to 255, as storing in an 8-bit target does; leaving it out
  // would let the model drift from the GPU over several passes.
  static double Q(double v) { return std::round(std::clamp(v, 0.0, 255.0)); }
  std::vector<double> PassH(const std::vector<double>& in, double step, const float* w) {
    std::vector<double> out(in.size(), 0);
    for (int j = 0; j < hh; ++j)
      for (int i = 0; i < hw; ++i) {
        double v = 0;
        for (int k = -3; k <= 3; ++k) {
          // Taps that fall outside repeat the border texel. The step is 1, 2, 4 and so on, so the
          // conversion to int loses nothing.
          const int x = std::clamp(int(i + k * step), 0, tw - 1);
          v += in[size_t(j) * tw + x] * w[3 - std::abs(k)];
        }
        out[size_t(j) * tw + i] = Q(v);
      }
    return out;
  }
  std::vector<double> PassV(const std::vector<double>& in, double step, const float* w) {
    std::vector<double> out(in.size(), 0);
    for (int j = 0; j < hh; ++j)
      for (int i = 0; i < hw; ++i) {
        double v = 0;
        for (int k = -3; k <= 3; ++k) {
          const int y = std::clamp(int(j + k * step), 0, th - 1);
          v += in[size_t(y) * tw + i] * w[3 - std::abs(k)];
        }
        out[size_t(j) * tw + i] = Q(v);
      }
    return out;
  }
  // Coordinates are in texels with centres at .5. Full-size pixel 20 asks for 20.5 / 2 = 10.25,
  // which becomes 9.75 and blends a quarter of texel 9 with three quarters of texel 10.
  double Bilinear(const std::vector<double>& t, double x, double y) {
    x = std::clamp(x, 0.0, double(tw)) - 0.5;
    y = std::clamp(y, 0.0, double(th)) - 0.5;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int a, int b) { return t[size_t(std::clamp(b, 0, th - 1)) * tw + std::clamp(a, 0, tw - 1)]; };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
  }
  std::vector<double> Run(double radius) {
    Y.assign(size_t(tw) * th, 0);
    for (int j = 0; j < hh; ++j)
      for (int i = 0; i < hw; ++i)
        Y[size_t(j) * tw + i] = Q((S(2 * i, 2 * j) + S(2 * i + 1, 2 * j) + S(2 * i, 2 * j + 1) + S(2 * i + 1, 2 * j + 1)) / 4);
    const TBlurSchedule s = MakeBlurSchedule(radius);
    std::vector<double> out(size_t(W) * H);
    if (s.UseMix) {
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const double a = S(x, y), b = Bilinear(Y, (x + 0.5) / 2, (y + 0.5) / 2);
          out[size_t(y) * W + x] = a + (b - a) * s.MixFactor;
        }
      return out;
    }
    float full[4];
    BlurWeights(1, full);
    double step = 1;
    std::vector<double> y = Y;
    // Each pair feeds the next one, and the step left after the loop, 2 to the power of Count, is
    // the one the closing pair uses.
    for (int i = 0; i < s.Count; ++i, step *= 2) y = PassV(PassH(y, step, full), step, full);
    float w[4];
    // Only the closing pair uses the fractional strength, which is how radii between the doublings
    // are reached.
    BlurWeights(s.Strength, w);
    const std::vector<double> a = PassH(y, step, w);
    for (int py = 0; py < H; ++py)
      for (int px = 0; px < W; ++px) {
        double v = 0;
        // The tap distance is counted in half-size texels, so k * step is added after the pixel
        // has been scaled down.
        for (int k = -3; k <= 3; ++k) v += Bilinear(a, (px + 0.5) / 2, (py + 0.5) / 2 + k * step) * w[3 - std::abs(k)];
        out[size_t(py) * W + px] = v;
      }
    return out;
  }
};

}  // namespace

// A white dot and a white box blurred on the GPU equal the model of the schedule.
TEST(BlurFilter, MatchesTheModelOfThePyramid) {
  QV_REQUIRE_GL();
  const int W = 64, H = 64;
  TDrawerRig rig(W, H);
  TModel m{W, H, W / 2, H / 2, 32, 32, std::vector<double>(size_t(W) * H, 0), {}};
  m.S(20, 20) = 255;
  for (int y = 30; y < 36; ++y)
    for (int x = 40; x < 50; ++x) m.S(x, y) = 255;
  auto filter = MakeRef<TBlurFilter>(rig.Screen.Get());
  // The mix first: a new filter's half-size copy must be sampled bilinearly from the start.
  for (double radius : {0.5, 3.5, 0.99, 7.0, 14.0, 30.0}) {
    SCOPED_TRACE(radius);
    // The item captures the radius and the filter by reference, so it has to be drawn within this
    // turn of the loop.
    auto item = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      filter->Resize();
      rig.Screen->Clear(0xFF000000, false);
      TRenderTargetTexture* src = d->BeginLayer();
      ASSERT_TRUE(src);
      // These two shapes must stay equal to the ones put into the model above.
      Solid(d, 0xFFFFFFFF, 20, 20, 1, 1);
      Solid(d, 0xFFFFFFFF, 40, 30, 10, 6);
      d->EndLayer();
      // The filter takes twice the radius that the schedule is built from.
      filter->SetParams(radius * 2, TRect{0, 0, W, H}, TFloatRect{0, 0, float(W), float(H)}, false, false, false);
      TScreenView v;
      rig.Screen->GetView(v);
      filter->Apply(src, v);
      // The layer goes back to the pool only after Apply has read from it.
      d->LayerPool->Release(src);
    });
    ASSERT_TRUE(rig.Drawer->Draw(item.Get(), rig.FrameView()));
    const TBlurSchedule s = MakeBlurSchedule(radius);
    // Every pair is two passes and the closing pair adds two more: radius 7 takes 2 and radius 14
    // takes 4. A mix is a single pass.
    EXPECT_EQ(filter->LastPasses, s.UseMix ? 1 : 2 * (s.Count + 1));
    auto out = rig.ReadBack();
    const std::vector<double> want = m.Run(radius);
    double worst = 0;
    int wx = 0, wy = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // The scene is white on black, so one channel is enough to compare.
        const double d = std::abs(Channel(out->Row32(y)[x], 8) - want[size_t(y) * W + x]);
        if (d > worst) {
          worst = d;
          wx = x;
          wy = y;
        }
      }
    // Two levels of difference are allowed for rounding, and the worst pixel is reported with its
    // place.
    EXPECT_LE(worst, 2.0) << wx << "," << wy << " got " << Channel(out->Row32(wy)[wx], 8) << " want "
                          << want[size_t(wy) * W + wx];
  }
}
