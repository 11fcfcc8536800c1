// The directional blurs against a CPU model of their passes: the glow's cascade through
// the two-output shaders, the motion blur's cascade, and the edge extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "slide_render/DrawerTestUtil.h"
#include "slide_render/GPUFilters.h"

using namespace qv;
using namespace qv::test;

namespace {

const double kPi = 3.14159265358979323846;

// One channel of a power-of-two target, with the sampling the passes use: coordinates
// clamped to the texture, bilinear with clamped addressing, 8-bit between passes.
struct TPlane {
  int W = 0, H = 0;
  std::vector<double> P;
  TPlane(int w, int h) : W(w), H(h), P(size_t(w) * h, 0) {}
  double& At(int x, int y) { return P[size_t(y) * W + x]; }
  double Texel(int x, int y) const { return P[size_t(std::clamp(y, 0, H - 1)) * W + std::clamp(x, 0, W - 1)]; }
  // u, v in texels from the top-left corner.
  double Sample(double u, double v) const {
    u = std::clamp(u, 0.0, double(W)) - 0.5;
    v = std::clamp(v, 0.0, double(H)) - 0.5;
    const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
    const double fx = u - x0, fy = v - y0;
    return (Texel(x0, y0) * (1 - fx) + Texel(x0 + 1, y0) * fx) * (1 - fy) +
           (Texel(x0, y0 + 1) * (1 - fx) + Texel(x0 + 1, y0 + 1) * fx) * fy;
  }
  static double Q(double v) { return std::round(std::clamp(v, 0.0, 255.0)); }
};

// dx, dy: one tap's offset in texels.
TPlane MeanPass(const TPlane& in, double n, double dx, double dy) {
  TPlane out(in.W, in.H);
  const double whole = std::floor(n), part = n - whole;
  for (int y = 0; y < in.H; ++y)
    for (int x = 0; x < in.W; ++x) {
      double sum = 0;
      for (int i = 0; i < int(whole); ++i) sum += in.Sample(x + 0.5 + i * dx, y + 0.5 + i * dy);
      if (part > 0) sum += in.Sample(x + 0.5 + whole * dx, y + 0.5 + whole * dy) * part;
      out.At(x, y) = TPlane::Q(sum / n);
    }
  return out;
}

TPlane MaxPass(const TPlane& in, double n, double dx, double dy) {
  TPlane out(in.W, in.H);
  for (int y = 0; y < in.H; ++y)
    for (int x = 0; x < in.W; ++x) {
      double m = 0;
      for (int i = 0; i < n; ++i) m = std::max(m, in.Sample(x + 0.5 + i * dx, y + 0.5 + i * dy));
      out.At(x, y) = TPlane::Q(m);
    }
  return out;
}

TPlane Binomial(const TPlane& in) {
  TPlane out(in.W, in.H);
  const double w[5] = {1, 4, 6, 4, 1};
  for (int y = 0; y < in.H; ++y)
    for (int x = 0; x < in.W; ++x) {
      double v = 0;
      for (int k = -2; k <= 2; ++k) v += in.Texel(x + k, y) * w[k + 2];
      out.At(x, y) = TPlane::Q(v / 16);
    }
  return out;
}

TPlane Half(const TPlane& full) {
  TPlane h(full.W / 2, full.H / 2);
  for (int y = 0; y < h.H; ++y)
    for (int x = 0; x < h.W; ++x)
      h.At(x, y) = TPlane::Q((full.Texel(2 * x, 2 * y) + full.Texel(2 * x + 1, 2 * y) + full.Texel(2 * x, 2 * y + 1) +
                              full.Texel(2 * x + 1, 2 * y + 1)) / 4);
  return h;
}

TPlane Double(const TPlane& half) {
  TPlane out(half.W * 2, half.H * 2);
  for (int y = 0; y < out.H; ++y)
    for (int x = 0; x < out.W; ++x) out.At(x, y) = half.Sample((x + 0.5) / 2, (y + 0.5) / 2);
  return out;
}

// The glow (blur kind 2) at half size: a horizontal binomial, then along each of the
// three directions a cascade carrying the mean and the maximum of its taps (one texel
// apart at first, each round's step the previous step times its tap count), mixed by mix.
TPlane GlowModel(const TPlane& src, double R, double theta, double mix) {
  TPlane cur = Binomial(Half(src));
  for (double a : {theta + kPi / 2, theta - kPi / 6, theta - 5 * kPi / 6}) {
    const double dx = std::cos(a), dy = std::sin(a);
    double step = 1, n = std::min(R, 20.0);
    TPlane mean = MeanPass(cur, n, dx, dy), mx = MaxPass(cur, n, dx, dy);
    step *= n;
    n = std::min(R / step, 20.0);
    while (step < R - 0.001) {
      const double nMax = std::trunc(n) + std::sqrt(n - std::trunc(n));
      mean = MeanPass(mean, n, dx * step, dy * step);
      mx = MaxPass(mx, nMax, dx * step, dy * step);
      step *= n;
      n = std::min(R / step, 20.0);
    }
    for (size_t i = 0; i < cur.P.size(); ++i) cur.P[i] = TPlane::Q(mean.P[i] + (mx.P[i] - mean.P[i]) * mix);
  }
  return Double(cur);
}

// The motion blur (kind 3) above a radius of 20 at half size: per direction a cascade
// of mean passes, one texel being 1 / (size - 1) of the texture when texelShrink.
TPlane MotionCascadeModel(const TPlane& src, double R, double theta, bool texelShrink) {
  TPlane cur = Half(src);
  const double sx = texelShrink ? double(cur.W) / (cur.W - 1) : 1, sy = texelShrink ? double(cur.H) / (cur.H - 1) : 1;
  for (double a : {theta, theta + kPi}) {
    double step = 1, n = std::min(R + 1, 20.0);
    while (step < R + 1 - 0.001) {
      cur = MeanPass(cur, n, step * std::cos(a) * sx, step * std::sin(a) * sy);
      step *= n;
      n = std::min((R + 1) / step, 20.0);
    }
  }
  return Double(cur);
}

// An opaque picture: black with a white dot, a white bar and a grey block.
struct TScene {
  int W, H;
  TPlane Plane;
  TScene(int w, int h) : W(w), H(h), Plane(w, h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double v = 0;
        if (x >= 20 && x < 22 && y >= 20 && y < 22) v = 255;
        if (x >= 40 && x < 44 && y >= 8 && y < 40) v = 255;
        if (x >= 8 && x < 16 && y >= 44 && y < 56) v = 128;
        Plane.At(x, y) = v;
      }
  }
  void Draw(T3DDrawer* d) const {
    Solid(d, 0xFF000000, 0, 0, float(W), float(H));
    Solid(d, 0xFFFFFFFF, 20, 20, 2, 2);
    Solid(d, 0xFFFFFFFF, 40, 8, 4, 32);
    Solid(d, 0xFF808080, 8, 44, 8, 12);
  }
};

struct TWorst {
  double Diff = 0;
  int X = 0, Y = 0;
};
TWorst Compare(TSysBitmap* out, const TPlane& want) {
  TWorst w;
  for (int y = 0; y < want.H; ++y)
    for (int x = 0; x < want.W; ++x) {
      const double d = std::abs(Channel(out->Row32(y)[x], 8) - want.P[size_t(y) * want.W + x]);
      if (d > w.Diff) w = TWorst{d, x, y};
    }
  return w;
}

}  // namespace

// The glow kind below a radius of 20 runs each of its three directions through the
// two-output shader (mean and maximum into two targets) and the mix; the picture equals
// the model for a pure mean, a pure maximum and a half mix, at two angles.
TEST(DirectionBlur, GlowCascadeMatchesTheModel) {
  QV_REQUIRE_GL();
  const int W = 64, H = 64;
  TDrawerRig rig(W, H);
  const TScene scene(W, H);
  auto item = MakeRef<TBlurItem>([&](T3DDrawer* d) { scene.Draw(d); });
  item->Kind = 2;
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    d->DrawItemTree(item.Get());
  });
  TDirectionBlurFilter* f = rig.Drawer->DirectionBlurFilter.Get();
  ASSERT_NE(f, nullptr);
  const struct {
    double R, theta, mix;
  } cases[] = {{5.5, 0, 0.5}, {4, 0.4, 1.0}, {7, 0, 0.0}, {2.25, 1.1, 0.75}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "R " << c.R << " angle " << c.theta << " mix " << c.mix);
    item->Amount = float(c.R * 4 * 1000);  // R is a quarter of the amount, in thousandths
    item->ParamA = c.mix;
    item->ParamB = c.theta;
    ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
    // A binomial, then per direction the two-output pass and the mix.
    std::vector<int32_t> entries, targets;
    for (const auto& p : f->LastPasses) {
      entries.push_back(p.Entry);
      targets.push_back(p.Targets);
    }
    EXPECT_EQ(entries, (std::vector<int32_t>{14, 17, 3, 17, 3, 17, 3}));
    EXPECT_EQ(targets, (std::vector<int32_t>{1, 2, 1, 2, 1, 2, 1}));
    ASSERT_EQ(f->LastPasses.size(), 7u);
    EXPECT_DOUBLE_EQ(f->LastPasses[1].Taps, c.R);
    EXPECT_DOUBLE_EQ(f->LastPasses[1].KSizeY, c.R);
    EXPECT_DOUBLE_EQ(f->LastPasses[1].Angle, c.theta + kPi / 2);
    auto out = rig.ReadBack();
    const TWorst w = Compare(out.Get(), GlowModel(scene.Plane, c.R, c.theta, c.mix));
    EXPECT_LE(w.Diff, 2.0) << "at " << w.X << "," << w.Y;
  }
  // The mix is what the maximum adds: a pure maximum keeps the bar at full white a few
  // pixels beside it, the mean does not.
  item->Amount = 5.5f * 4000;
  item->ParamB = 0;
  item->ParamA = 1;
  ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
  auto maxed = rig.ReadBack();
  item->ParamA = 0;
  ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
  auto meaned = rig.ReadBack();
  EXPECT_GT(Channel(maxed->Row32(24)[39], 8) - Channel(meaned->Row32(24)[39], 8), 60);
  // Above 20 (or in mode 1) each direction is one pass of the glow shader.
  item->Amount = 22 * 4000;
  ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
  ASSERT_EQ(f->LastPasses.size(), 4u);
  EXPECT_EQ(f->LastPasses[1].Entry, 13);
  EXPECT_DOUBLE_EQ(f->LastPasses[1].Taps, 22);
  // A cascade of more than one round (the limit raised): the later rounds carry the
  // running mean and maximum from their two targets into two others.
  f->GlowCascadeLimit = 64;
  item->Amount = 30 * 4000;
  item->ParamA = 0.5;
  ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
  f->GlowCascadeLimit = 20;
  std::vector<int32_t> entries, targets;
  for (const auto& p : f->LastPasses) {
    entries.push_back(p.Entry);
    targets.push_back(p.Targets);
  }
  EXPECT_EQ(entries, (std::vector<int32_t>{14, 17, 18, 3, 17, 18, 3, 17, 18, 3}));
  EXPECT_EQ(targets, (std::vector<int32_t>{1, 2, 2, 1, 2, 2, 1, 2, 2, 1}));
  ASSERT_EQ(f->LastPasses.size(), 10u);
  EXPECT_DOUBLE_EQ(f->LastPasses[2].Taps, 1.5);
  EXPECT_DOUBLE_EQ(f->LastPasses[2].Step, 20);
  EXPECT_NEAR(f->LastPasses[2].KSizeY, 1 + std::sqrt(0.5), 1e-12);
  auto cascade = rig.ReadBack();
  const TWorst w = Compare(cascade.Get(), GlowModel(scene.Plane, 30, 0, 0.5));
  EXPECT_LE(w.Diff, 2.0) << "at " << w.X << "," << w.Y;
}

// A glow wider than the cascade takes one tap per pixel of its whole radius: along the
// first direction (leftwards at this angle) a dot shows up to 100 half-size texels
// to its right, and not beyond.
TEST(DirectionBlur, WideGlowsReachTheirWholeRadius) {
  QV_REQUIRE_GL();
  TDrawerRig rig(256, 16);
  auto item = MakeRef<TBlurItem>([&](T3DDrawer* d) { Solid(d, 0xFFFFFFFF, 20, 8, 2, 2); });
  item->Kind = 2;
  item->Amount = 400000;  // R = 100
  item->ParamA = 1;       // the maximum alone
  item->ParamB = kPi / 2;
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    d->DrawItemTree(item.Get());
  });
  ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
  TDirectionBlurFilter* f = rig.Drawer->DirectionBlurFilter.Get();
  ASSERT_EQ(f->LastPasses.size(), 4u);
  EXPECT_DOUBLE_EQ(f->LastPasses[1].Taps, 100);
  auto out = rig.ReadBack();
  // The binomial leaves 6/16 of the dot at its centre.
  EXPECT_NEAR(Channel(out->Row32(8)[180], 8), 96, 3) << "80 texels along";
  EXPECT_NEAR(Channel(out->Row32(8)[210], 8), 96, 3) << "95 texels along";
  EXPECT_EQ(Channel(out->Row32(8)[232], 8), 0) << "beyond the radius";
}

// The motion blur's cascade counts a texel as 1 / (size - 1) of the texture: the picture
// equals the model that does, and not the one with whole texels.
TEST(DirectionBlur, MotionCascadeTexelSize) {
  QV_REQUIRE_GL();
  const int W = 64, H = 64;
  TDrawerRig rig(W, H);
  const TScene scene(W, H);
  auto item = MakeRef<TBlurItem>([&](T3DDrawer* d) { scene.Draw(d); });
  item->Kind = 3;
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    d->DrawItemTree(item.Get());
  });
  TDirectionBlurFilter* f = rig.Drawer->DirectionBlurFilter.Get();
  for (double theta : {0.0, 0.5}) {
    SCOPED_TRACE(theta);
    item->Amount = 42000;  // R = 21
    item->ParamB = theta;
    ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
    ASSERT_EQ(f->LastPasses.size(), 4u);
    // Half size: 32 texels, so one texel is 1 / 31.
    EXPECT_NEAR(f->LastPasses[0].DirX, std::cos(theta) / 31, 1e-6);
    EXPECT_NEAR(f->LastPasses[1].DirX, 20 * std::cos(theta) / 31, 1e-6);
    auto out = rig.ReadBack();
    const TWorst good = Compare(out.Get(), MotionCascadeModel(scene.Plane, 21, theta, true));
    EXPECT_LE(good.Diff, 2.0) << "at " << good.X << "," << good.Y;
    // Along the horizontal the bar's ends show the difference.
    const TWorst whole = Compare(out.Get(), MotionCascadeModel(scene.Plane, 21, theta, false));
    if (theta == 0) {
      EXPECT_GT(whole.Diff, 4.0);
    }
  }
  // Up to 20 a texel is 1 / size.
  item->Amount = 24000;
  item->ParamB = 0;
  ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
  ASSERT_EQ(f->LastPasses.size(), 2u);
  EXPECT_NEAR(f->LastPasses[0].DirX, 1.0 / 32, 1e-6);
}

// With edge extension the blur reach around the region is filled from the region's
// border, so a region filled with white stays white up to its edges; without it the
// outside is transparent and the edges darken. Nothing is drawn beyond the region.
TEST(DirectionBlur, EdgeExtension) {
  QV_REQUIRE_GL();
  const int W = 64, H = 32;
  TDrawerRig rig(W, H);
  TDirectionBlurFilter* f = rig.Drawer->DirectionBlurFilter.Get();
  const TFloatRect region{16, 8, 48, 24};
  for (int mode : {0, 2, 3}) {
    for (bool extend : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " extend " << extend);
      auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
        rig.Screen->Clear(0xFF000000, false);
        TRenderTargetTexture* t = d->BeginLayer();
        ASSERT_NE(t, nullptr);
        // White inside the region, red outside it (never read: only the region is).
        Solid(d, 0xFFFF0000, 0, 0, float(W), float(H));
        Solid(d, 0xFFFFFFFF, 16, 8, 32, 16);
        d->EndLayer();
        TScreenView v;
        rig.Screen->GetView(v);
        f->SetParams(16, TRect{0, 0, W, H}, region, mode, 0.5, 0.3, false, extend, false);
        f->Apply(t, v);
        d->LayerPool->Release(t);
      });
      ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
      auto out = rig.ReadBack();
      EXPECT_EQ(f->LastEdgeReach > 0, extend);
      int darkest = 255;
      for (int y = 8; y < 24; ++y)
        for (int x = 16; x < 48; ++x) darkest = std::min(darkest, Channel(out->Row32(y)[x], 8));
      if (extend) {
        EXPECT_GE(darkest, 253);
      } else {
        EXPECT_LT(darkest, 200);
      }
      EXPECT_EQ(out->Row32(16)[10], 0xFF000000u) << "beyond the region";
      EXPECT_EQ(out->Row32(4)[30], 0xFF000000u) << "beyond the region";
      EXPECT_LE(Channel(out->Row32(16)[17], 16) - Channel(out->Row32(16)[17], 0), 2) << "no red read in";
    }
  }
}
