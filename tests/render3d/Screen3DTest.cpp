#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "platform/D3D11.h"
#include "render3d/ScreenTestUtil.h"

using namespace qv;
using namespace qv::test;

TEST(Screen3D, FrameIntervalFromRefreshRate) {
  const struct {
    int32_t rate, ms;
  } cases[] = {{0, 15}, {-5, 15}, {1, 15}, {50, 15}, {60, 15}, {61, 15}, {75, 12}, {144, 5}, {240, 3},
               {500, 1}, {1000, 1}, {5000, 1}};
  for (auto c : cases) EXPECT_EQ(FrameIntervalForRate(c.rate), c.ms) << c.rate;
}

TEST(Screen3D, GPUClassFromVendor) {
  const struct {
    int32_t vendor, cls;
  } cases[] = {{0x1002, 2}, {0x1022, 2}, {0x10DE, 1}, {0x8086, 0}, {0x8087, 0}, {0x163C, 0}, {0x1AF4, 3}, {0, 3}};
  for (auto c : cases) EXPECT_EQ(GPUClassOfVendor(c.vendor), c.cls) << std::hex << c.vendor;
}

TEST(Screen3D, PerspectiveProjectValues) {
  EXPECT_NEAR(DepthFactor, 0.5773502691896257, 1e-15);
  const T3DPoint eye{100, 50, -200};
  const struct {
    T3DPoint p;
    float x, y;
  } cases[] = {
      {{30, 40, 0}, 30, 40},  // on the plane: unchanged
      // d = 100·k + 200; toward the eye's foot by the factor 200/d
      {{300, 50, 100}, float(100 + 200 * 200 / (100 * 0.5773502691896257 + 200)), 50},
      {{100, 150, 346.41016f}, 100, float(50 + 100 * 200 / (346.41016 * 0.5773502691896257 + 200))},
  };
  for (auto& c : cases) {
    T3DPoint q = PerspectiveProject(c.p, eye, DepthFactor);
    EXPECT_NEAR(q.x, c.x, 1e-3);
    EXPECT_NEAR(q.y, c.y, 1e-3);
  }
  // Scaled depth equal to the eye's z: 1/d becomes 1,000,000, no division by zero.
  const T3DPoint flat{10, 20, -200 / 0.5f};
  T3DPoint q = PerspectiveProject(flat, eye, 0.5);
  EXPECT_TRUE(std::isfinite(q.x));
  EXPECT_NEAR(q.x, 100 + (100 - 10) * -200 * 1e6, 1e6);
}

// A frame faces the eye when the eye lies on the negative side of its normal (the eye
// point taken relative to the frame's origin, its depth scaled back).
TEST(Screen3D, FrontFacingSideOfAFrame) {
  const TBasis3F frame{T3DPoint{100, 50, 40}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1}, 1};
  const struct {
    float z;  // the eye's depth, before the depth factor
    bool front;
  } cases[] = {{-200, true}, {float(40 * DepthFactor) - 1, true}, {float(40 * DepthFactor) + 1, false}, {500, false}};
  for (auto c : cases) EXPECT_EQ(IsFrontFacing(frame, T3DPoint{0, 0, c.z}), c.front) << c.z;
}

TEST(Screen3D, ObjectListMovesTheLastIntoAFreedSlot) {
  auto screen = MakeRef<T3DScreen>();
  const int32_t base = screen->ObjectCount();  // the two batches
  std::vector<TShader*> s;
  for (int i = 0; i < 4; ++i) s.push_back(Create<TShader>(screen.Get(), "x", uint8_t(0), 0));
  EXPECT_EQ(screen->ObjectCount(), base + 4);
  s[1]->Free();
  EXPECT_EQ(screen->ObjectCount(), base + 3);
  EXPECT_EQ(s[3]->Index, base + 1);
  EXPECT_EQ(screen->ObjectAt(base + 1), s[3]);
  s[0]->Free();
  s[2]->Free();
  // Objects outliving their screen only release.
  screen = nullptr;
  EXPECT_EQ(s[3]->Screen, nullptr);
  s[3]->Free();
}

namespace {
bool Listed(T3DScreen* screen, const T3DObject* o) {
  for (int32_t i = 0; i < screen->ObjectCount(); ++i)
    if (screen->ObjectAt(i) == o) return true;
  return false;
}

// Notes, from inside its own constructor, whether the screen already lists it, and at
// each release of its device objects whether it is listed then.
class TListProbe : public T3DObject {
  QV_CLASS(TListProbe, T3DObject)
 public:
  TListProbe(T3DScreen* screen, bool& listedEarly, bool* listedAtRelease = nullptr)
      : T3DObject(screen), ListedAtRelease(listedAtRelease) {
    listedEarly = Listed(screen, this);
  }
  void ReleaseDeviceObjects() override {
    ++Releases;
    if (ListedAtRelease && Screen) *ListedAtRelease = Listed(Screen, this);
  }
  int Releases = 0;
  bool* ListedAtRelease;
};
}  // namespace

// Another thread walks the list (releasing device objects, re-making shaders), so an
// object must not be listed while its constructors are still running.
TEST(Screen3D, ObjectsAreListedOnceConstructed) {
  auto screen = MakeRef<T3DScreen>();
  const int32_t base = screen->ObjectCount();
  bool listedEarly = true;
  auto probe = Ref<TListProbe>::Adopt(Create<TListProbe>(screen.Get(), listedEarly));
  EXPECT_FALSE(listedEarly);
  ASSERT_EQ(screen->ObjectCount(), base + 1);
  EXPECT_EQ(screen->ObjectAt(base), probe.Get());
  screen->ReleaseObjects();
  EXPECT_EQ(probe->Releases, 1);
  probe = nullptr;
  EXPECT_EQ(screen->ObjectCount(), base);
}

// The other way round: a freed object leaves the list before it releases its device
// objects, so a walk of the list never reaches one being torn down.
TEST(Screen3D, ObjectsLeaveTheListBeforeReleasing) {
  auto screen = MakeRef<T3DScreen>();
  bool listedEarly = true, listedAtRelease = true;
  auto* probe = Create<TListProbe>(screen.Get(), listedEarly, &listedAtRelease);
  screen->ReleaseObjects();
  EXPECT_TRUE(listedAtRelease);  // a walk of the list finds it
  probe->Free();
  EXPECT_FALSE(listedAtRelease);
}

TEST(Screen3D, TextureExtentAndMipmapFlags) {
  EXPECT_EQ(TextureExtent(1), 32);
  EXPECT_EQ(TextureExtent(32), 32);
  EXPECT_EQ(TextureExtent(33), 64);
  EXPECT_EQ(TextureExtent(600), 1024);
}

// A mipmapped device texture also serves unmipmapped drawing, so turning mipmaps off
// keeps it; a texture never mipmapped is remade when mipmaps come on.
TEST(Screen3D, MipmapSwitchKeepsOrRemakesTheDeviceTexture) {
  QV_REQUIRE_GL();
  TScreenRig rig(32, 32);
  T3DScreen* s = rig.Screen.Get();
  auto src = MakeBitmap(40, 40, [](int x, int y) { return 0xFF000000u | uint32_t(x * 6) << 8 | uint32_t(y * 6); });
  auto tex = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, src.Get(), false));
  tex->SetMipmapped(true);
  T3DTexture* first = tex->GetDeviceTexture();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(tex->Filled);
  tex->SetMipmapped(false);
  EXPECT_EQ(tex->DeviceTexture.Get(), first);
  EXPECT_TRUE(tex->Filled);
  EXPECT_TRUE(tex->EverMipmapped);
  tex->SetMipmapped(true);
  EXPECT_EQ(tex->DeviceTexture.Get(), first);

  auto plain = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, src.Get(), false));
  ASSERT_NE(plain->GetDeviceTexture(), nullptr);
  plain->SetMipmapped(true);
  EXPECT_EQ(plain->DeviceTexture.Get(), nullptr);
  EXPECT_FALSE(plain->Filled);
  ASSERT_NE(plain->GetDeviceTexture(), nullptr);
  EXPECT_GT(plain->DeviceTexture->GetLevelCount(), 1);
}

// Presents are paced to the frame interval: each of back-to-back presents waits out
// the rest of the interval. Lower bounds only. Without a renderer Present answers false.
TEST(Screen3D, PresentIsPacedToTheFrameInterval) {
  const TRect r{0, 0, 16, 16};
  EXPECT_FALSE(MakeRef<T3DScreen>()->Present(r, 1));
  QV_REQUIRE_GL();
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  TScreenRig rig(16, 16);
  T3DScreen* s = rig.Screen.Get();
  s->FrameInterval = 60;
  EXPECT_TRUE(s->Present(r, 1));
  const auto t0 = Clock::now();
  EXPECT_TRUE(s->Present(r, 1));
  const auto t1 = Clock::now();
  EXPECT_TRUE(s->Present(r, 1));
  const auto t2 = Clock::now();
  EXPECT_GE(ms(t1 - t0), 57);
  EXPECT_GE(ms(t2 - t1), 57);
  // Flag 0 (a form's present, paced by the form's ticks) never sleeps.
  s->FrameInterval = 2000;
  const auto t3 = Clock::now();
  EXPECT_TRUE(s->Present(r, 0));
  EXPECT_TRUE(s->Present(r, 0));
  EXPECT_LT(ms(Clock::now() - t3), 1000);
}

TEST(Screen3D, RenderTargetPushAndPopNeverPopsTheBackBuffer) {
  QV_REQUIRE_GL();
  TScreenRig rig(64, 48);
  T3DScreen* s = rig.Screen.Get();
  ASSERT_TRUE(s->IsReady());
  ASSERT_TRUE(s->BeginDraw());
  EXPECT_EQ(s->TargetDepth(), 1);
  EXPECT_EQ(s->GetTargetRect(), (TRect{0, 0, 64, 48}));
  auto tex = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, nullptr, false));
  tex->SetKind(1);
  tex->SetSize(32, 16);
  s->SetRenderTarget(tex.Get(), 5, 7, true);
  EXPECT_EQ(s->TargetDepth(), 2);
  EXPECT_EQ(s->GetTargetRect(), (TRect{5, 7, 5 + 32, 7 + 32}));
  TScreenView v;
  s->GetView(v);
  EXPECT_EQ(v.Viewport, (TRect{0, 0, 32, 32}));
  s->SetRenderTarget(nullptr, 0, 0, true);
  EXPECT_EQ(s->TargetDepth(), 1);
  s->SetRenderTarget(nullptr, 0, 0, true);
  EXPECT_EQ(s->TargetDepth(), 1);
  EXPECT_EQ(s->GetTargetRect(), (TRect{0, 0, 64, 48}));
  s->GetView(v);
  EXPECT_EQ(v.Viewport, (TRect{0, 0, 64, 48}));
  // Drawing goes to the back buffer again.
  s->Clear(0xFF123456, false);
  s->EndDraw(false);
  EXPECT_EQ(rig.ReadBack()->Row32(40)[60], 0xFF123456u);
}

TEST(Screen3D, NestedPassesCountOneFrame) {
  QV_REQUIRE_GL();
  TScreenRig rig(16, 16);
  T3DScreen* s = rig.Screen.Get();
  const uint32_t f0 = s->FrameCounter;
  ASSERT_TRUE(s->BeginDraw());
  ASSERT_TRUE(s->BeginDraw());
  EXPECT_TRUE(s->EndDraw(false));  // a pass remains open
  EXPECT_EQ(s->FrameCounter, f0);
  s->EndDraw(false);
  EXPECT_EQ(s->FrameCounter, f0 + 1);
}

// First and last index along a row (or a column) whose pixel is brighter than half.
static std::pair<int, int> WhiteSpan(TSysBitmap* b, int line, bool row) {
  int lo = -1, hi = -1;
  const int n = row ? b->Width() : b->Height();
  for (int i = 0; i < n; ++i)
    if (Channel(row ? b->Row32(line)[i] : b->Row32(i)[line], 16) > 128) {
      if (lo < 0) lo = i;
      hi = i;
    }
  return {lo, hi};
}

TEST(Screen3D, TextureDrawnOneToOneAndScaledByTheView) {
  QV_REQUIRE_GL();
  TScreenRig rig(64, 64);
  T3DScreen* s = rig.Screen.Get();
  auto src = MakeBitmap(16, 16, [](int x, int y) { return 0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(y * 16) << 8 | 0x40; });
  auto tex = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, src.Get(), false));
  ASSERT_TRUE(s->BeginDraw());
  s->Clear(0xFF000000, false);
  DrawAt(s, tex.Get(), 8, 4, TRect{0, 0, 16, 16});
  s->EndDraw(false);
  auto out = rig.ReadBack();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_LE(MaxChannelDiff(out->Row32(y + 4)[x + 8], src->Row32(y)[x]), 1) << x << "," << y;
  EXPECT_EQ(out->Row32(3)[8], 0xFF000000u);
  EXPECT_EQ(out->Row32(4)[24], 0xFF000000u);

  // Half the scene units on the same source rectangle: two pixels per unit, the scene
  // area filling the source rectangle.
  ASSERT_TRUE(s->BeginDraw());
  TScreenView v;
  s->GetView(v);
  v.ScaleSize = TFloatPoint{32, 32};
  s->SetView(v);
  EXPECT_DOUBLE_EQ(s->UnitsPerPixelX, 2.0);
  s->Clear(0xFF000000, false);
  auto white = MakeBitmap(8, 8, [](int, int) { return 0xFFFFFFFFu; });
  auto wt = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, white.Get(), false));
  DrawAt(s, wt.Get(), 12, 12, TRect{0, 0, 8, 8});  // centred on the scene's centre, 16, 16
  s->EndDraw(false);
  out = rig.ReadBack();
  EXPECT_EQ(WhiteSpan(out.Get(), 32, true), (std::pair<int, int>{24, 39}));
  EXPECT_EQ(WhiteSpan(out.Get(), 32, false), (std::pair<int, int>{24, 39}));
}

// The scene area lands on the view's source rectangle even when that is smaller than
// the viewport, at one and at two pixels per unit.
TEST(Screen3D, SceneFillsASourceRectangleNarrowerThanTheViewport) {
  QV_REQUIRE_GL();
  TScreenRig rig(64, 64);
  T3DScreen* s = rig.Screen.Get();
  auto white = MakeBitmap(4, 4, [](int, int) { return 0xFFFFFFFFu; });
  auto wt = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, white.Get(), false));
  struct TCase {
    TFloatRect Source;
    TFloatPoint Scale;
    float X, Y;                  // where the 4x4 square is drawn, in scene units
    std::pair<int, int> Xs, Ys;  // the white pixels it must cover
  };
  const TCase cases[] = {
      {{16, 8, 48, 40}, {32, 32}, 0, 0, {16, 19}, {8, 11}},
      {{16, 8, 48, 40}, {32, 32}, 28, 28, {44, 47}, {36, 39}},
      {{0, 0, 32, 32}, {32, 32}, 14, 14, {14, 17}, {14, 17}},
      {{16, 8, 48, 40}, {16, 16}, 4, 4, {24, 31}, {16, 23}},
      {{8, 24, 40, 40}, {32, 16}, 0, 0, {8, 11}, {24, 27}},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(s->BeginDraw());
    TScreenView v;
    s->GetView(v);
    v.SourceRect = c.Source;
    v.ScaleSize = c.Scale;
    s->SetView(v);
    s->Clear(0xFF000000, false);
    DrawAt(s, wt.Get(), c.X, c.Y, TRect{0, 0, 4, 4});
    s->EndDraw(false);
    auto out = rig.ReadBack();
    const int row = (c.Ys.first + c.Ys.second) / 2, col = (c.Xs.first + c.Xs.second) / 2;
    EXPECT_EQ(WhiteSpan(out.Get(), row, true), c.Xs) << c.Source.left << "," << c.Scale.x << " at " << c.X;
    EXPECT_EQ(WhiteSpan(out.Get(), col, false), c.Ys) << c.Source.left << "," << c.Scale.x << " at " << c.X;
  }
}

// Drawn in depth on a view whose source rectangle is smaller than the viewport, a square
// lands where the eye above the scene's centre projects it (the drawer's own mapping:
// projected units times pixels per unit plus the source rectangle's corner).
TEST(Screen3D, DepthProjectsFromTheEyeAboveTheScenesCentre) {
  QV_REQUIRE_GL();
  TScreenRig rig(64, 64);
  T3DScreen* s = rig.Screen.Get();
  auto white = MakeBitmap(8, 8, [](int, int) { return 0xFFFFFFFFu; });
  auto wt = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, white.Get(), false));
  const TFloatRect source{16, 8, 48, 40};
  const TFloatPoint scale{32, 32};
  ASSERT_TRUE(s->BeginDraw());
  TScreenView v;
  s->GetView(v);
  v.SourceRect = source;
  v.ScaleSize = scale;
  s->SetView(v);
  s->Clear(0xFF000000, false);
  const float z = 12;
  s->DrawTexture(wt.Get(), T3DPoint{2, 2, z}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                 TRect{0, 0, 8, 8});
  s->EndDraw(false);
  auto out = rig.ReadBack();
  const T3DPoint eye{scale.x / 2, scale.y / 2, -scale.y};
  const T3DPoint a = PerspectiveProject(T3DPoint{2, 2, z}, eye, DepthFactor);
  const T3DPoint b = PerspectiveProject(T3DPoint{10, 10, z}, eye, DepthFactor);
  const int row = int(source.top + (a.y + b.y) / 2), col = int(source.left + (a.x + b.x) / 2);
  const auto xs = WhiteSpan(out.Get(), row, true), ys = WhiteSpan(out.Get(), col, false);
  EXPECT_NEAR(xs.first, source.left + a.x, 1);
  EXPECT_NEAR(xs.second + 1, source.left + b.x, 1);
  EXPECT_NEAR(ys.first, source.top + a.y, 1);
  EXPECT_NEAR(ys.second + 1, source.top + b.y, 1);
  EXPECT_LT(xs.second - xs.first + 1, 8);  // farther away, so smaller
}

// Draws in a row on one texture that differ only in sampling each sample as asked (the
// renderer keeps the last draw's samplers for the next when they match).
TEST(Screen3D, ConsecutiveDrawsOfOneTextureKeepTheirOwnFiltering) {
  QV_REQUIRE_GL();
  TScreenRig rig(64, 64);
  T3DScreen* s = rig.Screen.Get();
  auto checker = MakeBitmap(2, 2, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u; });
  auto tex = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, checker.Get(), false));
  ASSERT_TRUE(s->BeginDraw());
  s->Clear(0xFF000000, false);
  const bool point[3] = {false, true, false};
  const float at[3][2] = {{0, 0}, {32, 0}, {0, 32}};
  for (int i = 0; i < 3; ++i) {
    tex->PointFilter = point[i];
    DrawAt(s, tex.Get(), at[i][0], at[i][1], TRect{0, 0, 2, 2}, 8);
  }
  s->EndDraw(false);
  auto out = rig.ReadBack();
  for (int i = 0; i < 3; ++i) {
    // Along the middle of the top texel row: a blend between the texels when filtered.
    int greys = 0;
    for (int x = 1; x < 15; ++x) {
      const int g = Channel(out->Row32(int(at[i][1]) + 4)[int(at[i][0]) + x], 16);
      greys += g > 24 && g < 231;
    }
    if (point[i])
      EXPECT_EQ(greys, 0) << "draw " << i;
    else
      EXPECT_GT(greys, 2) << "draw " << i;
  }
}

// The back buffer read into a bitmap of its own format whose rows lie in one block
// (read straight into the rows, padding after each row left alone) gives what the
// staging copy gives a bitmap of separate rows.
TEST(Screen3D, BackBufferReadIntoOneBlockMatchesTheStagingCopy) {
  QV_REQUIRE_GL();
  TScreenRig rig(40, 24);
  T3DScreen* s = rig.Screen.Get();
  auto src = MakeBitmap(16, 8, [](int x, int y) { return 0xFF000000u | uint32_t(x * 15) << 16 | uint32_t(y * 30) << 8 | 0x60; });
  auto tex = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, src.Get(), false));
  ASSERT_TRUE(s->BeginDraw());
  s->Clear(0xFF203040, false);
  DrawAt(s, tex.Get(), 5, 3, TRect{0, 0, 16, 8});
  s->EndDraw(false);
  T3DSurface* bb = nullptr;
  s->Renderer()->GetBackBuffer(bb);
  ASSERT_NE(bb, nullptr);
  auto rows = Ref<TSysBitmap>::Adopt(CreateSysBitmap(40, 24, pfA8r8g8b8));
  ASSERT_TRUE(bb->CopyToBitmap(rows.Get()));
  const int pitch = 40 + 3;  // pixels, with padding
  std::vector<uint32_t> block(size_t(pitch) * 24, 0xDEADBEEFu);
  TScanLines lines(24);
  for (int y = 0; y < 24; ++y) lines[y] = reinterpret_cast<uint8_t*>(&block[size_t(y) * pitch]);
  auto one = Ref<TRefBitmap>::Adopt(Create<TRefBitmap>(TSize{40, 24}, pfA8r8g8b8, lines, pitch * 4, nullptr, false));
  ASSERT_TRUE(bb->CopyToBitmap(one.Get()));
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 40; ++x) ASSERT_EQ(one->Row32(y)[x], rows->Row32(y)[x]) << x << "," << y;
    for (int x = 40; x < pitch; ++x) ASSERT_EQ(block[size_t(y) * pitch + x], 0xDEADBEEFu);
  }
  EXPECT_EQ(one->Row32(0)[0], 0xFF203040u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_LE(MaxChannelDiff(one->Row32(y + 3)[x + 5], src->Row32(y)[x]), 1) << x << "," << y;
  // A view stating a pitch its separate rows do not keep gets its rows one by one.
  auto apart = Ref<TSysBitmap>::Adopt(CreateSysBitmap(40, 24, pfA8r8g8b8));
  auto view = Ref<TRefBitmap>::Adopt(Create<TRefBitmap>(TSize{40, 24}, pfA8r8g8b8, apart->ScanLines(), 40 * 4, nullptr, false));
  ASSERT_TRUE(bb->CopyToBitmap(view.Get()));
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(apart->Row32(y)[x], rows->Row32(y)[x]) << x << "," << y;
}

namespace {
// Alpha drawn over transparent black, straight from the read-back.
int AlphaAt(TSysBitmap* b, int x, int y) { return Channel(b->Row32(y)[x], 24); }
}  // namespace

// Soft edges fade over one pixel outside the quad and only on the edges asked for;
// the grid samples the same texels as a plain quad.
TEST(Screen3D, AntialiasedQuadFadesOnlyOuterEdges) {
  QV_REQUIRE_GL();
  TScreenRig rig(64, 48);
  T3DScreen* s = rig.Screen.Get();
  auto src = MakeBitmap(32, 24, [](int x, int y) { return 0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 10) << 8; });
  auto tex = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, src.Get(), false));
  const T3DPoint eye{32, 24, float(-24 / DepthFactor)};
  for (uint8_t mask : {uint8_t(15), uint8_t(emLeft), uint8_t(emTop | emRight), uint8_t(0)}) {
    SCOPED_TRACE(int(mask));
    ASSERT_TRUE(s->BeginDraw());
    s->Clear(0x00000000, false);
    TBasis3F frame;
    SetupBasis3F(frame, T3DPoint{16, 12, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1});
    TAntialiasGrid g;
    uint8_t m = mask;
    s->CalcAntialiasGrid(g, frame, TFloatPoint{0, 0}, eye, TFloatRect{0, 0, 32, 24}, m);
    const TFColorA white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    TCustomTexture* t = tex.Get();
    s->DrawAntialiasedQuad(&t, 1, g, white, m);
    s->EndDraw(false);
    auto out = rig.ReadBack();
    // Inside: opaque and the same texels as the source.
    for (int y = 12; y < 36; ++y)
      for (int x = 16; x < 48; ++x) {
        ASSERT_EQ(AlphaAt(out.Get(), x, y), 255) << x << "," << y;
        ASSERT_LE(MaxChannelDiff(out->Row32(y)[x], src->Row32(y - 12)[x - 16]), 1) << x << "," << y;
      }
    // One pixel outside: faded where the edge is soft, untouched where it is not.
    auto outside = [&](int x, int y, bool soft) {
      const int a = AlphaAt(out.Get(), x, y);
      if (soft) {
        EXPECT_GT(a, 0) << x << "," << y;
        EXPECT_LT(a, 255) << x << "," << y;
      } else {
        EXPECT_EQ(a, 0) << x << "," << y;
      }
    };
    outside(15, 24, mask & emLeft);
    outside(30, 11, mask & emTop);
    outside(48, 24, mask & emRight);
    outside(30, 36, mask & emBottom);
    EXPECT_EQ(AlphaAt(out.Get(), 13, 24), 0);
    EXPECT_EQ(AlphaAt(out.Get(), 50, 24), 0);
  }
}

// A texture made and filled on a loader thread is drawn in the next frame.
TEST(Screen3D, TextureMadeOnALoaderThreadShowsInTheNextFrame) {
  QV_REQUIRE_GL();
  TScreenRig rig(32, 32);
  T3DScreen* s = rig.Screen.Get();
  const uint32_t errorsBefore = platform::D3D11GLErrorCount();
  auto src = MakeBitmap(32, 32, [](int, int) { return 0xFF20A0E0u; });
  Ref<TBitmapTexture> made;
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int round = 0; round < 10; ++round) {
      auto t = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, src.Get(), false));
      t->GetDeviceTexture();
      if (round == 9) made = t;
    }
    done = true;
  });
  int frames = 0;
  while (!done || frames < 2) {
    s->BeginDraw();
    s->Clear(0xFF000000, false);
    s->EndDraw(false);
    ++frames;
  }
  loader.join();
  ASSERT_TRUE(made && made->Filled);
  ASSERT_TRUE(s->BeginDraw());
  DrawAt(s, made.Get(), 0, 0, TRect{0, 0, 32, 32});
  s->EndDraw(false);
  EXPECT_EQ(rig.ReadBack()->Row32(16)[16], 0xFF20A0E0u);
  EXPECT_EQ(platform::D3D11GLErrorCount(), errorsBefore);
}

// A point of a tilted frame, projected onto the screen and back, is found again.
TEST(Screen3D, UnprojectInvertsTheProjectionOnAFrame) {
  const T3DPoint eye{320, 240, -400};
  TBasis3F frame;
  const T3DPoint u{0.8f, 0, 0.6f}, v{0, 1, 0.2f};
  SetupBasis3F(frame, T3DPoint{100, 80, 50}, u, v, CrossProduct3F(u, v));
  for (auto [a, b] : {std::pair{0.0f, 0.0f}, {120.0f, 40.0f}, {300.0f, 200.0f}}) {
    const T3DPoint p = Vector3FCombine3(frame.Origin, u, v, 1, a, b);
    const T3DPoint q = PerspectiveProject(p, eye, DepthFactor);
    const T3DPoint back = UnprojectToPlane(q, frame, eye, DepthFactor);
    EXPECT_NEAR(back.x, p.x, 0.05);
    EXPECT_NEAR(back.y, p.y, 0.05);
    EXPECT_NEAR(back.z, p.z * DepthFactor, 0.05);
  }
}

TEST(Screen3D, HalvingAveragesBlocksOrResizes) {
  auto src = MakeBitmap(4, 2, [](int x, int y) { return uint32_t(x * 40 + y * 4) * 0x01010101u; });
  auto half = Ref<TSysBitmap>::Adopt(CreateSysBitmap(2, 1, pfA8R8G8B8));
  HalveBitmap32(src.Get(), half.Get());
  EXPECT_EQ(half->Row32(0)[0], uint32_t((0 + 40 + 4 + 44) >> 2) * 0x01010101u);
  EXPECT_EQ(half->Row32(0)[1], uint32_t((80 + 120 + 84 + 124) >> 2) * 0x01010101u);
  auto odd = Ref<TSysBitmap>::Adopt(CreateSysBitmap(3, 1, pfA8R8G8B8));
  HalveBitmap32(src.Get(), odd.Get());  // not a half: resized, no overrun
  EXPECT_NE(odd->Row32(0)[2], 0u);
}

TEST(Screen3D, MonitorDeviceDrawsOverTheWholeMonitor) {
  QV_REQUIRE_GL();
  const TRect monitor = GetLargestOverlapMonitorRect(TRect{10, 10, 50, 50});
  ASSERT_GT(RectWidth(monitor), 0);
  auto device = Ref<TRendererDevice>::Adopt(GetEngine3D()->CreateOffscreenDevice(64, 48));
  device->Flag = true;
  auto screen = MakeRef<T3DScreen>();
  screen->SetDevice(device.Get());
  TScreenView v;
  screen->GetView(v);
  EXPECT_EQ(v.Viewport, (TRect{0, 0, RectWidth(monitor), RectHeight(monitor)}));
  screen = nullptr;
}
