#include <gtest/gtest.h>

#include "render3d/ScreenTestUtil.h"
#include "render3d/TiledTexture.h"

using namespace qv;
using namespace qv::test;

namespace {
// Straight colour (200, 100, 50) at half alpha; premultiplied about (100, 50, 25).
constexpr uint32_t kStraight = 0x80C86432u;

int Premul(int v, int a) { return v * a / 255; }

void ExpectPremultiplied(uint32_t got, uint32_t straight) {
  const int a = Channel(straight, 24);
  EXPECT_EQ(Channel(got, 24), a);
  for (int shift : {0, 8, 16}) EXPECT_NEAR(Channel(got, shift), Premul(Channel(straight, shift), a), 1) << shift;
}
}  // namespace

// The view shares the rows of its bitmap and premultiplies what is copied into it;
// premultiplied pixels pass unchanged.
TEST(SysBitmapPrem, CopiesIntoTheViewArePremultiplied) {
  auto target = Ref<TSysBitmap>::Adopt(CreateSysBitmap(4, 2, pfA8R8G8B8));
  auto view = MakeRef<TSysBitmapPrem>(target.Get());
  ASSERT_EQ(view->Format(), pfA8r8g8b8);
  ASSERT_EQ(view->Width(), 4);
  ASSERT_EQ(view->Height(), 2);
  EXPECT_EQ(view->ScanLine(1), target->ScanLine(1));

  auto straight = MakeBitmap(4, 2, [](int x, int) { return x == 3 ? 0xFFC86432u : kStraight; });
  // Through the bitmap copy and through the texture copy.
  for (bool byCopyRect : {true, false}) {
    SCOPED_TRACE(byCopyRect);
    target->FillRect(TRect{0, 0, 4, 2}, 0);
    if (byCopyRect)
      view->CopyRect(TRect{0, 0, 4, 2}, straight.Get(), TPoint{0, 0});
    else
      CopyPixels32(view.Get(), straight.Get(), 0, 0, 4, 2);
    for (int y = 0; y < 2; ++y) {
      ExpectPremultiplied(target->Row32(y)[0], kStraight);
      EXPECT_EQ(target->Row32(y)[3], 0xFFC86432u);  // opaque stays as it is
    }
  }

  // Already premultiplied pixels are copied as they are.
  auto prem = Ref<TSysBitmap>::Adopt(CreateSysBitmap(1, 1, pfA8r8g8b8));
  prem->Row32(0)[0] = 0x80643219u;
  CopyPixels32(view.Get(), prem.Get(), 0, 0, 1, 1);
  EXPECT_EQ(target->Row32(0)[0], 0x80643219u);

  // Nothing to view: an empty bitmap, no crash.
  auto empty = MakeRef<TSysBitmapPrem>(nullptr);
  EXPECT_EQ(empty->Width(), 0);
  EXPECT_EQ(empty->Height(), 0);
}

// A premultiplied texture over straight pixels is uploaded premultiplied and drawn
// with the premultiplied mix: over black it shows colour × alpha, not the raw colour.
TEST(SysBitmapPrem, PremultipliedTexturesDrawStraightSourcesCorrectly) {
  QV_REQUIRE_GL();
  TScreenRig rig(32, 32);
  T3DScreen* s = rig.Screen.Get();
  auto src = MakeBitmap(8, 8, [](int, int) { return kStraight; });
  auto tex = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, src.Get(), true));
  auto man = MakeRef<TTextureManager6>(s);
  auto mt = MakeRef<TMultiTexture6>(man.Get());
  mt->SetSource(src.Get(), false, TRect{0, 0, 8, 8}, 0, 0, true, false);

  ASSERT_TRUE(s->BeginDraw());
  s->Clear(0xFF000000, false);
  DrawAt(s, tex.Get(), 2, 2, TRect{0, 0, 8, 8});
  mt->Draw(T3DPoint{16, 16, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{16, 16, float(-16 / DepthFactor)},
           TRect{0, 0, 8, 8});
  s->EndDraw(false);
  auto out = rig.ReadBack();
  const uint32_t expected = 0xFF000000u | uint32_t(Premul(0xC8, 0x80)) << 16 | uint32_t(Premul(0x64, 0x80)) << 8 |
                            uint32_t(Premul(0x32, 0x80));
  EXPECT_LE(MaxChannelDiff(out->Row32(5)[5], expected), 2) << std::hex << out->Row32(5)[5];
  EXPECT_LE(MaxChannelDiff(out->Row32(19)[19], expected), 2) << std::hex << out->Row32(19)[19];
  // The source bitmap itself is left straight.
  EXPECT_EQ(src->Row32(0)[0], kStraight);

  // The flag reaches the device texture, now and when it changes.
  ASSERT_NE(tex->DeviceTexture.Get(), nullptr);
  EXPECT_TRUE(tex->DeviceTexture->Premultiplied);
  tex->SetPremultiplied(false);
  EXPECT_FALSE(tex->DeviceTexture->Premultiplied);
}
