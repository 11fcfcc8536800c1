#include <gtest/gtest.h>

#include "imaging/SysBitmap.h"
#include "render3d/ColorGradeGenerator.h"

using namespace qv;

namespace {
struct TVolumeSize {
  int32_t Saved = ColorGradeVolumeSize();
  explicit TVolumeSize(int32_t n) { SetColorGradeVolumeSize(n); }
  ~TVolumeSize() { SetColorGradeVolumeSize(Saved); }
};
}  // namespace

TEST(ColorGrade, CubeValuesRunFromZeroTo255) {
  const struct {
    int32_t n, x, value;
  } cases[] = {{64, 0, 0}, {64, 1, 4}, {64, 32, 130}, {64, 63, 255}, {32, 0, 0}, {32, 16, 132}, {32, 31, 255}};
  for (auto c : cases) EXPECT_EQ(ColorCubeValue(c.x, c.n), c.value) << c.n << " " << c.x;
}

TEST(ColorGrade, IdentityCubeLayout) {
  for (int32_t n : {32, 64}) {
    TVolumeSize size(n);
    auto cube = Ref<TSysBitmap>::Adopt(FillIdentityColorCube());
    ASSERT_TRUE(cube);
    ASSERT_EQ(cube->Width(), n);
    ASSERT_EQ(cube->Height(), n * n);
    const int32_t i = n - 1, j = 3, k = n / 2;
    const uint8_t* p = cube->ScanLine(i * n + j) + 4 * k;
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], ColorCubeValue(3, n));
    EXPECT_EQ(p[2], ColorCubeValue(k, n));
    EXPECT_EQ(p[3], 255);
    // 24-bit: a cube of zero differences becomes the identity; a wrong size is refused.
    auto diff = Ref<TSysBitmap>::Adopt(CreateSysBitmap(n, n * n, pfB8G8R8));
    for (int32_t y = 0; y < n * n; ++y) std::fill_n(diff->ScanLine(y), n * 3, uint8_t(0));
    diff->ScanLine(0)[0] = 255;  // wraps with the identity's 0 → 255
    ASSERT_TRUE(AddIdentityColorCube(diff.Get()));
    EXPECT_EQ(diff->ScanLine(0)[0], 255);
    EXPECT_EQ(diff->ScanLine(i * n + j)[3 * k + 2], ColorCubeValue(k, n));
    diff->ScanLine(n * n - 1)[0] = 1;  // 1 + 255 wraps to 0
    ASSERT_TRUE(AddIdentityColorCube(diff.Get()));
    EXPECT_EQ(diff->ScanLine(n * n - 1)[0], 0);
    auto wrong = Ref<TSysBitmap>::Adopt(CreateSysBitmap(n, n, pfA8R8G8B8));
    EXPECT_FALSE(FillIdentityColorCube(wrong.Get()));
  }
}

TEST(ColorGrade, RampRowsAreIdentity) {
  auto ramp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(256, 16, pfA8R8G8B8));
  ASSERT_TRUE(FillIdentityRamp(ramp.Get()));
  for (int y : {0, 15})
    for (uint32_t i : {0u, 77u, 255u}) EXPECT_EQ(ramp->Row32(y)[i], 0xFF000000u | i << 16 | i << 8 | i);
}

TEST(ColorGrade, CubeCacheKeepsOnePerProfile) {
  const bool off = ColorManagementOff.load();
  ColorManagementOff = false;
  TColorProfile* srgb = GetBuiltinColorProfile(u"sRGB");
  TColorProfile* adobe = GetBuiltinColorProfile(u"AdobeRGB");
  ASSERT_TRUE(srgb && adobe);
  auto a = Ref<TSysBitmap>::Adopt(GetColorCube(false, 0, srgb));
  auto b = Ref<TSysBitmap>::Adopt(GetColorCube(false, 0, srgb));
  ASSERT_TRUE(a);
  EXPECT_EQ(a.Get(), b.Get());
  auto c = Ref<TSysBitmap>::Adopt(GetColorCube(false, 0, adobe));
  EXPECT_NE(c.Get(), a.Get());
  auto d = Ref<TSysBitmap>::Adopt(GetColorCube(false, 0, adobe));
  EXPECT_EQ(c.Get(), d.Get());
  // Another flag has an entry of its own.
  auto e = Ref<TSysBitmap>::Adopt(GetColorCube(true, 0, adobe));
  EXPECT_NE(e.Get(), c.Get());
  ColorManagementOff = off;
}

namespace {
// Inverts every byte: a cube it made is told apart from the identity at a glance.
struct TInvertTransform : TColorTransform {
  using TColorTransform::TColorTransform;
  void Apply(TBitmap* b) override {
    auto* sys = static_cast<TSysBitmap*>(b);
    for (int32_t y = 0; y < sys->Height(); ++y) ApplyRow(sys->ScanLine(y), sys->Format(), sys->Width());
  }
  void ApplyRow(uint8_t* row, TPixelFormat*, int32_t n) override {
    for (int32_t i = 0; i < n * 4; ++i) row[i] = uint8_t(255 - row[i]);
  }
};
TColorTransform* InvertFactory(TColorProfile* s, TColorProfile* d) { return Create<TInvertTransform>(s, d); }
}  // namespace

// A cube made while no transform factory was installed is the identity; once one is,
// the cache makes the transformed cube instead of handing out the identity again.
TEST(ColorGrade, CubeCacheFollowsTheTransformFactory) {
  const bool off = ColorManagementOff.load();
  const TColorTransformFactory saved = ColorTransformFactoryHook;
  ColorManagementOff = false;
  TColorProfile* adobe = GetBuiltinColorProfile(u"AdobeRGB");
  ASSERT_TRUE(adobe);
  ColorTransformFactoryHook = nullptr;
  auto plain = Ref<TSysBitmap>::Adopt(GetColorCube(false, 0, adobe));
  ColorTransformFactoryHook = &InvertFactory;
  auto graded = Ref<TSysBitmap>::Adopt(GetColorCube(false, 0, adobe));
  auto again = Ref<TSysBitmap>::Adopt(GetColorCube(false, 0, adobe));
  ColorTransformFactoryHook = saved;
  ColorManagementOff = off;
  ASSERT_TRUE(plain && graded);
  EXPECT_NE(graded.Get(), plain.Get());
  EXPECT_EQ(again.Get(), graded.Get());  // still one per profile while the factory stays
  EXPECT_EQ(plain->ScanLine(0)[3], 255);
  EXPECT_EQ(graded->ScanLine(0)[3], 0);  // inverted: the transform ran
}
