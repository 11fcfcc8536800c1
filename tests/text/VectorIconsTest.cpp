/*
 * Loads vector icons from a small style sheet and checks the pictures they render to. Each test
 * finds an icon object by name, loads it into the shared icon and renders it at a chosen size,
 * rotation and default colour. Single pixels are then probed at places worked out from the path
 * coordinates and the scale. Loading again into the same icon reuses its layer objects, which the
 * last test covers.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/ByteString.h"
#include "data/IniFile.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "text/VectorIcons.h"

namespace qv {
namespace {

// The icons of a small sheet, as the style sheet writes them.
class VectorIcons : public ::testing::Test {
 protected:
  // Runs before each test, so no test sees layers or a colour resolver left by another. A fatal
  // failure here keeps the test body from running.
  void SetUp() override {
    Sheet = Ref<TIniFile>::Adopt(Create<TIniFile>());
    ASSERT_TRUE(Sheet->LoadFromText(TByteString::FromBytes(
        "[icons]\n"
        "object Arrow:vi\n  size=5,9\n  color=\n"
        "  object layer1:vl\n    pen=\n    color=\n    pos=0,0\n    scale=1,1\n"
        "    path=m 0,0 l 5,4.5 l -5,4.5 l 0,-9\n  end\nend\n"
        "object Square:vi\n  size=13,13\n  object layer1:vl\n    path=m 3,3 l 7,0 l 0,7 l -7,0 l 0,-7\n  end\nend\n"
        "object Layers:vi\n  size=10,10\n"
        "  object a:vl\n    color=#FF0000\n    path=M0,0 L5,0 L5,5 L0,5\n  end\n"
        "  object note:other\n    path=M0,0 L10,0 L10,10 L0,10\n  end\n"
        "  object empty:vl\n    path=\n  end\n"
        "  object broken:vl\n    path=M0,0 L5,0 X\n  end\n"
        "  object b:vl\n    pos=5,5\n    scale=0.5,0.5\n    path=M0,0 L10,0 L10,10 L0,10\n  end\n"
        "end\n"
        "object NoLayers:vi\n  size=4,4\nend\n"
        "object Flat:vi\n  size=0,4\n  object a:vl\n    path=M0,0 L1,0 L1,1\n  end\nend\n")));
    Icon = Ref<TVectorIcon>::Adopt(Create<TVectorIcon>());
  }
  TIniObject* Find(const char16_t* name) { return TIniList::FindObject(Sheet->FindSection(u"icons"), name); }
  static uint32_t Pixel(TImage* image, int32_t x, int32_t y) {
    uint32_t p = 0;
    image->GetBitmap()->ReadRow32(&p, 0, x, y, 1);
    return p;
  }
  // A failed render comes back as an empty Ref, which the tests compare with nullptr.
  Ref<TImage> Render(int32_t w, int32_t h, int32_t rotation = 0, TFColorA color = 0xFF000000u) {
    return Ref<TImage>::Adopt(Icon->Render(w, h, color, rotation));
  }

  Ref<TIniFile> Sheet;
  Ref<TVectorIcon> Icon;
};

TEST_F(VectorIcons, AnIconKeepsItsProportionsInsideTheAskedSize) {
  ASSERT_TRUE(Icon->Load(Find(u"Square")));
  // The smaller ratio decides: 26/13 is 2 and 20/13 is about 1.54, so the icon becomes 20 by 20
  // and the canvas shrinks to it instead of keeping the asked width.
  Ref<TImage> image = Render(26, 20);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width(), 20);
  EXPECT_EQ(image->Height(), 20);
  // The square 3..10 of 13 lands on 4.6..15.4 at scale 20/13.
  EXPECT_EQ(AlphaOf(Pixel(image.Get(), 10, 10)), 255);
  EXPECT_EQ(AlphaOf(Pixel(image.Get(), 3, 10)), 0);
  EXPECT_EQ(AlphaOf(Pixel(image.Get(), 16, 10)), 0);
  EXPECT_EQ(Render(1, 0), nullptr) << "a size that rounds to nothing makes no canvas";
}

TEST_F(VectorIcons, QuarterTurnsTurnTheArrowAndSwapTheSides) {
  ASSERT_TRUE(Icon->Load(Find(u"Arrow")));
  // The 5 by 9 arrow is drawn at scale 2, so its tip at 5,4.5 lands on 10,9. Pixel 8,9 is just
  // inside the tip, and 8,1 lies above the slanted edge.
  Ref<TImage> right = Render(10, 18, 0);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(right->Width(), 10);
  EXPECT_EQ(right->Height(), 18);
  EXPECT_GT(AlphaOf(Pixel(right.Get(), 8, 9)), 128) << "tip on the right";
  EXPECT_EQ(AlphaOf(Pixel(right.Get(), 8, 1)), 0);

  // The asked size is that of the unturned icon, so a quarter turn gives a canvas of 18 by 10. The
  // turn is clockwise: the tip moves from right to bottom and the base from left to top.
  Ref<TImage> down = Render(10, 18, 90);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->Width(), 18);
  EXPECT_EQ(down->Height(), 10);
  EXPECT_GT(AlphaOf(Pixel(down.Get(), 9, 8)), 128) << "tip at the bottom";
  EXPECT_EQ(AlphaOf(Pixel(down.Get(), 1, 8)), 0);
  EXPECT_EQ(AlphaOf(Pixel(down.Get(), 1, 0)), 255) << "base along the top";

  const auto same = [&](int32_t a, int32_t b) {
    Ref<TImage> x = Render(10, 18, a), y = Render(10, 18, b);
    // A missing image counts as a difference, so two failed renders cannot pass as equal.
    if (!x || !y || x->Width() != y->Width() || x->Height() != y->Height()) return false;
    for (int32_t j = 0; j < x->Height(); ++j)
      for (int32_t i = 0; i < x->Width(); ++i)
        if (Pixel(x.Get(), i, j) != Pixel(y.Get(), i, j)) return false;
    return true;
  };
  EXPECT_TRUE(same(-90, 270));
  // Two full turns added to -450 give 270, just as 450 less one turn gives 90.
  EXPECT_TRUE(same(-450, 270)) << "any multiple of a turn";
  EXPECT_TRUE(same(450, 90));
  EXPECT_TRUE(same(360, 0));
  EXPECT_FALSE(same(90, 270));
}

TEST_F(VectorIcons, LoadingNeedsASizeAndADrawableLayer) {
  EXPECT_FALSE(Icon->Load(Find(u"NoLayers")));
  // This icon has a drawable layer but a width of 0, so the size alone makes loading fail.
  EXPECT_FALSE(Icon->Load(Find(u"Flat")));
  EXPECT_FALSE(Icon->Load(nullptr));
  // Layers of other types, empty paths and paths that do not read are left out.
  ASSERT_TRUE(Icon->Load(Find(u"Layers")));
  // Only the layers named a and b remain, so b moves up to index 1 although four sections stand
  // before it.
  EXPECT_EQ(Icon->LayerCount, 2);
  EXPECT_EQ(Icon->Layers[1]->Pos.x, 5.0f);
  EXPECT_EQ(Icon->Layers[1]->Scale.y, 0.5f);
  // Layer a gives no pen, so this is the value used when the key is absent.
  EXPECT_EQ(Icon->Layers[0]->Pen, 1.0f);
}

TEST_F(VectorIcons, LayerColoursFallBackToTheCallersDefaultOrTheResolver) {
  ASSERT_TRUE(Icon->Load(Find(u"Layers")));
  Ref<TImage> image = Render(10, 10, 0, 0xFF00FF00u);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(Pixel(image.Get(), 2, 2), 0xFFFF0000u) << "the layer's own colour";
  // Layer b halves its 10 by 10 square and moves it by 5,5, so it covers 5 to 10 both ways. Layer
  // a covers 0 to 5, which leaves 7,2 outside both.
  EXPECT_EQ(Pixel(image.Get(), 7, 7), 0xFF00FF00u) << "an empty colour takes the default";
  EXPECT_EQ(AlphaOf(Pixel(image.Get(), 7, 2)), 0);

  struct TResolver {
    // Answers blue for an empty colour and the default for any other text. The layer with its own
    // red therefore turns green, which shows that the resolver is asked for written colours as
    // well as empty ones.
    TFColorA Resolve(const std::u16string& text, TFColorA def) { return text.empty() ? 0xFF0000FFu : def; }
  } resolver;
  // Bound after loading, and the next render follows it, so colours are resolved while drawing and
  // not while loading.
  Icon->ResolveColor = TIconColorResolver::Bind<&TResolver::Resolve>(&resolver);
  image = Render(10, 10, 0, 0xFF00FF00u);
  EXPECT_EQ(Pixel(image.Get(), 7, 7), 0xFF0000FFu);
  EXPECT_EQ(Pixel(image.Get(), 2, 2), 0xFF00FF00u);
}

TEST_F(VectorIcons, ASecondIconReusesThePooledLayers) {
  ASSERT_TRUE(Icon->Load(Find(u"Layers")));
  TIconLayer* first = Icon->Layers[0].Get();
  ASSERT_TRUE(Icon->Load(Find(u"Square")));
  EXPECT_EQ(Icon->LayerCount, 1);
  // Layers is a pool that keeps its two objects, while LayerCount says how many belong to the
  // current icon. Code that walks the layers must stop at LayerCount, not at the size of the
  // vector.
  EXPECT_EQ(Icon->Layers.size(), 2u);
  EXPECT_EQ(Icon->Layers[0].Get(), first);
  EXPECT_TRUE(Icon->Layers[0]->ColorText.empty()) << "nothing of the previous icon stays";
  Ref<TImage> image = Render(13, 13);
  EXPECT_EQ(AlphaOf(Pixel(image.Get(), 11, 11)), 0) << "the old second layer is not drawn";
  EXPECT_EQ(AlphaOf(Pixel(image.Get(), 1, 1)), 0);
  EXPECT_EQ(AlphaOf(Pixel(image.Get(), 6, 6)), 255);
}

}  // namespace
}  // namespace qv
