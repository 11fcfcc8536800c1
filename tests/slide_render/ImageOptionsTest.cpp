// What the drawer makes of an image's alpha flag and alpha-restoring mode.
#include <gtest/gtest.h>

#include "imaging/Image.h"
#include "imaging/SysImage.h"
#include "render3d/TexStore.h"
#include "slide_render/DrawerTestUtil.h"

using namespace qv;
using namespace qv::test;

namespace {

Ref<TImage> ImageOf(const Ref<TSysBitmap>& bitmap, const char16_t* name) {
  return Ref<TImage>::Adopt(ImageFromBitmap(Ref<TSysBitmap>(bitmap).Detach(), true, name));
}

Ref<TSysBitmap> Draw(TDrawerRig& rig, TImage* image, const TImageDrawParams& params, float scale) {
  auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
    rig.Screen->Clear(0xFF000000, false);
    TPlacement p;
    p.AxisX = T3DPoint{scale, 0, 0};
    p.AxisY = T3DPoint{0, scale, 0};
    d->DrawImage(image, p, params);
  });
  EXPECT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
  return rig.ReadBack();
}

}  // namespace

// A picture with alpha is filtered premultiplied: enlarged, the edge between opaque red
// and transparent white fades to black over a black ground, with none of the hidden
// white mixed in; without the flag the white shows in the edge.
TEST(ImageOptions, AlphaPicturesFilterWithoutTheHiddenColour) {
  QV_REQUIRE_GL();
  TDrawerRig rig(32, 16);
  auto image = ImageOf(MakeBitmap(4, 2, [](int x, int) { return x < 2 ? 0xFFFF0000u : 0x00FFFFFFu; }), u"edge");
  for (bool tinted : {false, true}) {
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << "tinted " << tinted << " alpha " << alpha);
      TImageDrawParams params;
      params.Filtering = fm_Bilinear;
      params.HasAlpha = alpha;
      params.Tinted = tinted;
      params.TintColor = TFColor{255, 255, 255};
      auto out = Draw(rig, image.Get(), params, 8);
      // Pixel 16 lies 0.5625 of the way from the last red texel to the first clear one.
      const uint32_t edge = out->Row32(8)[16];
      EXPECT_NEAR(Channel(edge, 16), 111, 4) << std::hex << edge;
      if (alpha) {
        EXPECT_LE(Channel(edge, 8), 3) << std::hex << edge;
      } else {
        EXPECT_GE(Channel(edge, 8), 40) << std::hex << edge;
      }
      EXPECT_LE(MaxChannelDiff(out->Row32(8)[4], 0xFFFF0000), 2);
      EXPECT_EQ(out->Row32(8)[28], 0xFF000000u);
    }
  }
}

// The alpha-restoring mode names the extra shader when the caller names none: 2 draws a
// height map as normals, as shader mode 2 does; 1 draws the picture as it is.
TEST(ImageOptions, AlphaRestoringModePicksTheShader) {
  QV_REQUIRE_GL();
  TDrawerRig rig(16, 16);
  // A ramp rising to the right.
  auto image = ImageOf(MakeBitmap(16, 16, [](int x, int) { return 0xFF000000u | 0x010101u * uint32_t(x * 16); }),
                       u"height");
  auto draw = [&](int32_t shaderMode, int32_t restore) {
    TImageDrawParams params;
    params.ShaderMode = shaderMode;
    params.RestoreAlpha = restore;
    return Draw(rig, image.Get(), params, 1);
  };
  auto plain = draw(0, 0), normals = draw(2, 0), restored = draw(0, 2), masked = draw(0, 1);
  int normalVsPlain = 0, restoredVsNormals = 0, maskedVsPlain = 0;
  for (int y = 2; y < 14; ++y)
    for (int x = 2; x < 14; ++x) {
      normalVsPlain = std::max(normalVsPlain, MaxChannelDiff(normals->Row32(y)[x], plain->Row32(y)[x]));
      restoredVsNormals = std::max(restoredVsNormals, MaxChannelDiff(restored->Row32(y)[x], normals->Row32(y)[x]));
      maskedVsPlain = std::max(maskedVsPlain, MaxChannelDiff(masked->Row32(y)[x], plain->Row32(y)[x]));
    }
  EXPECT_GT(normalVsPlain, 40);
  EXPECT_EQ(restoredVsNormals, 0);
  EXPECT_EQ(maskedVsPlain, 0);
  // The normals of a ramp along x lean one way: the blue (z) channel is not full.
  EXPECT_LT(Channel(normals->Row32(8)[8], 0), 250);
}

// Preloading with the parameters of a draw uploads the texture that draw uses: the draw
// then finds it with its tiles made; a picture with alpha preloads its premultiplied
// texture even without parameters.
TEST(ImageOptions, PreloadMakesTheTextureTheDrawUses) {
  QV_REQUIRE_GL();
  TDrawerRig rig(16, 16);
  auto opaque = ImageOf(Ref<TSysBitmap>::Adopt(CreateSysBitmap(8, 8, pfR8G8B8)), u"opaque");
  ASSERT_FALSE(opaque->PixelFormat()->HasAlpha);
  auto clear = ImageOf(MakeBitmap(8, 8, [](int, int) { return 0x80FFFFFFu; }), u"clear");
  struct {
    TImage* image;
    bool withParams;
  } cases[] = {{opaque.Get(), true}, {clear.Get(), true}, {clear.Get(), false}};
  for (const auto& c : cases) {
    TImageDrawParams params;
    params.HasAlpha = c.image == clear.Get();
    params.Level = c.withParams ? 1 : 0;
    auto root = MakeRef<TFuncItem>([&](T3DDrawer* d) {
      EXPECT_TRUE(c.withParams ? d->PreloadImage(c.image, params) : d->PreloadImage(c.image));
    });
    ASSERT_TRUE(rig.Drawer->Draw(root.Get(), rig.FrameView()));
    TTexKey key;
    key.Level = params.Level;
    key.Premultiplied = params.HasAlpha;
    TMultiTexture6* t = rig.Drawer->TextureSource->GetTexture(c.image, key);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->Tiles.empty()) << "uploaded ahead";
    EXPECT_EQ(t->Premultiplied, params.HasAlpha != 0);
  }
  EXPECT_FALSE(rig.Drawer->PreloadImage(nullptr, TImageDrawParams{}));
}
