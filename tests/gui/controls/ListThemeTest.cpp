/*
 * Checks the colours, outlines, fonts and heights that the list themes give to rows. GetListTheme
 * picks the theme from a set of control styles; the tests then paint rows into a small bitmap
 * surface and compare single pixels with expected colours. PaintItem takes the row's own state
 * followed by the states of the rows above and below, which decide whether its top and bottom
 * lines are drawn. The gradient theme also keeps the images it blends in, and GradientBitmap lets
 * the tests read those directly, before any blending with the background.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "controls/BitmapSurface.h"
#include "controls/ListTheme.h"
#include "gui/controls/FrameTestUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/SysBitmap.h"
#include "text/FontServices.h"
#include "text/TextElement.h"

namespace qv {
namespace {

using test::PixelOf;
using test::TFrameTree;

TFColor C(uint8_t r, uint8_t g, uint8_t b) { return MakeFColor(r, g, b); }

// A row painted through the theme into a white surface of the row's size, or into a
// column of several rows.
struct TPainted {
  // White by default, so a pixel the theme leaves alone reads as white; tests that look for
  // untouched rows pass another background.
  Ref<TBitmapDrawSurface> Surface;
  TPainted(int32_t w, int32_t h, TFColorA background = 0xFFFFFFFFu)
      : Surface(MakeRef<TBitmapDrawSurface>(w, h, background)) {}
  TFColor At(int32_t x, int32_t y) const { return PixelOf(Surface.Get(), x, y); }
};

// Reads the stored value with its alpha, which TPainted::At cannot show because it sees the
// blended result.
uint32_t Pixel32(TDirectBitmap* b, int32_t x, int32_t y) { return b->Row32(y)[x]; }

// Images are blended in, which may land one step off an exact colour.
bool Near(TFColor a, TFColor b) { return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1; }

TEST(ListTheme, TheLightSchemeGetsTheGradientThemeTheDarkOneThePlainTheme) {
  TFrameTree light(10, 10);
  TListTheme* theme = GetListTheme(light.Styles.Get());
  ASSERT_NE(theme, nullptr);
  EXPECT_TRUE(theme->Is<TMyListTheme>());
  EXPECT_EQ(GetListTheme(light.Styles.Get()), theme) << "made once per colour set";

  Ref<TStylesStore> darkStore = test::BuiltInStore(ssDarkScheme);
  auto dark = Ref<TControlStyles>::Adopt(Create<TControlStyles>(darkStore.Get(), 96, 96));
  TListTheme* darkTheme = GetListTheme(dark.Get());
  ASSERT_NE(darkTheme, nullptr);
  // Compares the exact class, since the gradient theme is a TListTheme as well and an Is check
  // would not tell the two apart.
  EXPECT_EQ(darkTheme->ClassInfo(), TListTheme::StaticClassInfo()) << "the default creator answers first";

  // A second form on the same store gets its own theme: the first form's colour set
  // may be gone by the time the second paints.
  auto other = Ref<TControlStyles>::Adopt(Create<TControlStyles>(light.Store.Get(), 144, 144));
  TListTheme* otherTheme = GetListTheme(other.Get());
  ASSERT_NE(otherTheme, nullptr);
  EXPECT_NE(otherTheme, theme);
  EXPECT_EQ(otherTheme->Styles, other.Get());
  EXPECT_EQ(GetListTheme(nullptr), nullptr);
}

TEST(ListTheme, ASelectedRowOf21GetsTheGradientOutlineAndCutCorners) {
  TFrameTree t(10, 10);
  auto* theme = static_cast<TMyListTheme*>(GetListTheme(t.Styles.Get()));
  TPainted p(66, 21);
  // Both neighbour states are 0, so the row stands alone and gets all four edges.
  theme->PaintItem(true, true, lsFocused | lsSelected, 0, 0, p.Surface.Get(), TRect{0, 0, 66, 21});

  TDirectBitmap* g = theme->GradientBitmap(true, true);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Width(), 64);
  EXPECT_EQ(g->Height(), 21);
  EXPECT_EQ(Pixel32(g, 0, 0), 0xFFDCEBFCu);   // (220, 235, 252)
  EXPECT_EQ(Pixel32(g, 63, 10), 0xFFD1E5FCu); // (209, 229, 252), the middle
  const uint32_t last = Pixel32(g, 0, 20);
  // The image runs from (220, 235, 252) at the top through (209, 229, 252) in the middle to about
  // (194, 220, 252) at the bottom. Red and green may be off by 2 in the last row, while blue is
  // the same throughout and is compared exactly.
  EXPECT_LE(std::abs(int(RedOf(last)) - 194), 2);
  EXPECT_LE(std::abs(int(GreenOf(last)) - 220), 2);
  EXPECT_EQ(BlueOf(last), 252);

  const TFColor outer = C(125, 162, 206), inner = C(175, 199, 227), white = C(255, 255, 255);
  EXPECT_EQ(p.At(30, 0), outer) << "top line";
  EXPECT_EQ(p.At(30, 20), outer) << "bottom line";
  EXPECT_EQ(p.At(0, 10), outer) << "left side";
  EXPECT_EQ(p.At(65, 10), outer) << "right side";
  EXPECT_EQ(p.At(1, 1), inner);
  EXPECT_EQ(p.At(64, 1), inner);
  EXPECT_EQ(p.At(1, 19), inner);
  EXPECT_EQ(p.At(64, 19), inner);
  // The outer line leaves out the corner pixel itself, and the inner colour at (1, 1) rounds the
  // corner off.
  EXPECT_EQ(p.At(0, 0), white) << "corners stay open";
  EXPECT_EQ(p.At(65, 20), white);
  EXPECT_TRUE(Near(p.At(30, 10), C(209, 229, 252))) << "the gradient fills the inside";

  TPainted taller(66, 22);
  theme->PaintItem(true, true, lsFocused | lsSelected, 0, 0, taller.Surface.Get(), TRect{0, 0, 66, 22});
  ASSERT_NE(theme->GradientBitmap(true, true), nullptr);
  // The image is as high as the row, so a cached image of 21 px cannot serve a row of 22; the
  // middle colour then sits at y = 11.
  EXPECT_EQ(theme->GradientBitmap(true, true)->Height(), 22) << "another height makes a new image";
  EXPECT_TRUE(Near(taller.At(30, 11), C(209, 229, 252)));
}

TEST(ListTheme, AdjacentSelectedRowsJoinIntoOneOutlinedBlock) {
  TFrameTree t(10, 10);
  TListTheme* theme = GetListTheme(t.Styles.Get());
  // Three selected rows that are not focused (half alpha over white), then a focused
  // one inside a block, which keeps its own edges.
  TPainted p(40, 80);
  // The first row has a selected row below it, the second has one on both sides, the third has one
  // above. So just the first draws a top line and just the third a bottom line.
  const uint32_t s = lsSelected;
  theme->PaintItem(true, true, s, 0, s, p.Surface.Get(), TRect{0, 0, 40, 20});
  theme->PaintItem(true, true, s, s, s, p.Surface.Get(), TRect{0, 20, 40, 40});
  theme->PaintItem(true, true, s, s, 0, p.Surface.Get(), TRect{0, 40, 40, 60});
  // Red alone separates the two: the half-transparent outer line gives (125 + 255) / 2 = 190,
  // while the gradient's darkest red gives (194 + 255) / 2, about 225. A limit of 200 lies between
  // them.
  auto outline = [&](int32_t y) { return p.At(20, y).r < 200; };  // outer ≈ 190, gradient ≥ 225
  EXPECT_TRUE(outline(0)) << "the block's top";
  EXPECT_FALSE(outline(19));
  EXPECT_FALSE(outline(20));
  EXPECT_FALSE(outline(39));
  EXPECT_FALSE(outline(40));
  EXPECT_TRUE(outline(59)) << "the block's bottom";
  // These are the rows of pixels on both sides of each join, and those next to the block's ends,
  // where the cut corners leave y = 0 and y = 59 open.
  for (int32_t y : {1, 19, 20, 39, 40, 58}) EXPECT_LT(p.At(0, y).r, 200) << "the left side runs through, y=" << y;

  TPainted f(40, 20);
  // Both neighbours are selected, yet the focused row draws its top and bottom lines, in the full
  // outer colour instead of the half-transparent one.
  theme->PaintItem(true, true, lsFocused | lsSelected, s, s, f.Surface.Get(), TRect{0, 0, 40, 20});
  EXPECT_EQ(f.At(20, 0), C(125, 162, 206));
  EXPECT_EQ(f.At(20, 19), C(125, 162, 206));
}

TEST(ListTheme, AnInactiveListShowsItsSelectedRowGreyAtHalfAlpha) {
  TFrameTree t(10, 10);
  auto* theme = static_cast<TMyListTheme*>(GetListTheme(t.Styles.Get()));
  TPainted p(40, 21);
  theme->PaintItem(false, true, lsFocused | lsSelected, 0, 0, p.Surface.Get(), TRect{0, 0, 40, 21});
  TDirectBitmap* g = theme->GradientBitmap(true, false);
  ASSERT_NE(g, nullptr);
  const uint32_t mid = Pixel32(g, 0, 10);
  // The grey is the mean of the active colour's channels: 690 / 3 = 230.
  EXPECT_EQ(RedOf(mid), (209 + 229 + 252) / 3);
  EXPECT_EQ(GreenOf(mid), RedOf(mid));
  EXPECT_EQ(BlueOf(mid), RedOf(mid));
  EXPECT_EQ(AlphaOf(mid), 127);
  const TFColor seen = p.At(20, 10);
  EXPECT_EQ(seen.r, seen.g);
  EXPECT_EQ(seen.g, seen.b);
  // 230 at alpha 127 over white gives about 243, so the result must lie strictly between the grey
  // and white.
  EXPECT_GT(seen.r, 230) << "blended over white at half alpha";
  EXPECT_LT(seen.r, 255);
  // Nothing has painted an active row on this theme yet, so that image does not exist; images are
  // made when a row first needs them.
  EXPECT_EQ(theme->GradientBitmap(true, true), nullptr) << "the active look is cached apart";
}

TEST(ListTheme, ThePlainThemeFillsOnlyRowsThatAreMarkedOrDisabled) {
  TFrameTree t(10, 10);
  // Made directly, because GetListTheme would answer the gradient theme for these light styles.
  Ref<TListTheme> theme = Ref<TListTheme>::Adopt(CreatePlainListTheme(t.Styles.Get()));
  TControlStyles* s = t.Styles.Get();
  const TFColor black = C(0, 0, 0);
  struct TCase {
    bool Active, Enabled;
    uint32_t State;
    bool Painted;
  } const cases[] = {
      {true, true, 0, false},
      {true, true, lsSelected, true},
      {true, true, lsFocused | lsSelected, true},
      {false, true, lsFocused, true},
      {true, false, 0, true},
  };
  // The surface starts black, so a centre pixel that is still black means nothing was painted.
  // GetItemFont has to give the same answer as the painting: false for a plain row, true for a
  // marked or disabled one.
  for (const TCase& c : cases) {
    TPainted p(30, 12, 0xFF000000u);
    theme->PaintItem(c.Active, c.Enabled, c.State, 0, 0, p.Surface.Get(), TRect{0, 0, 30, 12});
    TFontParams font;
    EXPECT_EQ(theme->GetItemFont(c.Active, c.Enabled, c.State, font), c.Painted) << c.State;
    EXPECT_EQ(p.At(15, 6) != black, c.Painted) << "state " << c.State << " enabled " << c.Enabled;
  }
  TFontParams font;
  theme->GetItemFont(true, true, lsFocused | lsSelected, font);
  EXPECT_EQ(font.Color, s->SelectionFont.Color) << "active selection font";
  TPainted p(30, 12);
  theme->PaintItem(true, true, lsFocused | lsSelected, 0, 0, p.Surface.Get(), TRect{0, 0, 30, 12});
  EXPECT_EQ(p.At(15, 6), s->SelectionFont.Color2) << "filled with the selection background";
  EXPECT_NE(p.At(15, 0), p.At(15, 6)) << "outlined a quarter of the way towards the text colour";
  const TFColor border = p.At(15, 0);
  EXPECT_EQ(p.At(15, 11), border);
  EXPECT_EQ(p.At(0, 6), border);
  EXPECT_EQ(p.At(29, 6), border);
  TPainted joined(30, 12);
  // The row above is marked and the one below is not. The pixel at (15, 0) therefore shows the
  // fill, while (0, 0) belongs to the left side and shows the border colour, which the bottom line
  // shares.
  theme->PaintItem(true, true, lsSelected, lsFocused | lsSelected, 0, joined.Surface.Get(), TRect{0, 0, 30, 12});
  EXPECT_NE(joined.At(15, 0), joined.At(0, 0)) << "below a marked row: no top line, the sides run up";
  EXPECT_EQ(joined.At(15, 11), joined.At(0, 0));
  theme->GetItemFont(true, false, 0, font);
  EXPECT_EQ(RedOf(s->Light3D), font.Color.r) << "disabled rows in the light 3D colour";
}

TEST(ListTheme, ItemHeightIsThePaddingAndOneLine) {
  TFrameTree t(10, 10);
  TListTheme* theme = GetListTheme(t.Styles.Get());
  TFontMetrics m;
  GetFontMetricsOrDefault(m, t.Styles->TextFont);
  ASSERT_GT(m.Height, 0);
  // The height is 3 px of padding above and below plus the line height of the text font, whether a
  // frame is given or, as below, null.
  EXPECT_EQ(theme->ItemHeight(t.Root.Get()), 3 + 3 + m.Height);
  EXPECT_EQ(theme->GetRowHeight(nullptr), 3 + 3 + m.Height);
}

}  // namespace
}  // namespace qv
