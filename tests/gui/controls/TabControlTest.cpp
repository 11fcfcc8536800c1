/*
 * Tests a tab control and its theme, from measuring and painting to scrolling, selection, keys and
 * auto size. Theme tests call the theme directly and compare rectangles, or pixels of the images
 * it paints. Control tests mostly build a TTabsTree, which makes the control through the factory
 * hook, and drive it with events sent to the root frame. Time comes from gClock, so a held button
 * repeats when a test moves the clock and runs the device's ticks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/FrameCaption.h"
#include "controls/TabControl.h"
#include "controls/TabTheme.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/FakeClock.h"
#include "imaging/Image.h"

namespace qv {
namespace {

using test::PixelOf;
using test::Rgb;
using test::TFrameTree;

// Colours pass through premultiplied pixels: a channel may come back one off.
::testing::AssertionResult Near(TFColor got, TFColor want) {
  // A difference of 1 in each channel passes, and 2 in a single channel fails. White background is
  // compared exactly instead, since nothing may have been drawn there.
  auto off = [](uint8_t a, uint8_t b) { return a > b ? a - b : b - a; };
  if (off(got.r, want.r) <= 1 && off(got.g, want.g) <= 1 && off(got.b, want.b) <= 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << int(got.r) << "," << int(got.g) << "," << int(got.b) << " want "
                                       << int(want.r) << "," << int(want.g) << "," << int(want.b);
}

// Shared by all trees, because a plain function such as TestClock has no object to hold the time.
// Constructing another TTabsTree sets it back to 1000.
uint32_t gClock = 0;
int32_t TestClock() { return static_cast<int32_t>(gClock); }

// A tab control filling a root of width × height, made through the factory hook.
struct TTabsTree {
  TFrameTree T;
  TThemedTabControl* Tabs = nullptr;
  test::TFakeClock Clock{&TestClock};

  // The factory's reference is released once the control hangs in the frame tree, so Tabs is a
  // borrowed pointer. It stays null when there is no hook or the hook makes another type. The
  // control sits at (0, 0), which lets the bounds of its children serve as root coordinates for
  // the mouse.
  TTabsTree(int32_t width, int32_t height) : T(width, height) {
    gClock = 1000;
    TFrameTabControl* made = TabControlFactory ? TabControlFactory(T.Root->CreateChildFrame(), u"tabs") : nullptr;
    Tabs = dynamic_cast<TThemedTabControl*>(made);
    if (made) TRefObject::Release(made);
    if (Tabs) Tabs->SetBounds(TRect{0, 0, width, height});
  }
  // Pages of fixed tab width.
  void AddPages(int32_t count, int32_t tabWidth) {
    Tabs->SetTabWidth(tabWidth);
    for (int32_t i = 0; i < count; ++i) {
      auto* page = static_cast<TThemedPage*>(Tabs->AddPage());
      page->TabButton->Caption->SetText(u"Page " + std::u16string(1, char16_t(u'1' + i)));
    }
  }
  TThemedPage* Page(int32_t i) { return static_cast<TThemedPage*>(Tabs->GetPage(i)); }
  TThemedTabButton* Tab(int32_t i) { return Page(i)->TabButton; }
  TRect TabRect(int32_t i) { return Tab(i)->GetBoundsRect(); }
  TPoint Centre(TFrameControl* c) {
    const TRect r = c->GetBoundsRect();
    return TPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // The move comes first, so the pointer is over the control before the button goes down. The
  // button stays held until Release, which works out the centre again from the bounds at that
  // time.
  void Press(TFrameControl* c) {
    const TPoint p = Centre(c);
    T.Mouse(p.x, p.y, 0, mkMove);
    T.Mouse(p.x, p.y, mbLeft, mkDown, mbtLeft);
  }
  void Release(TFrameControl* c) {
    const TPoint p = Centre(c);
    T.Mouse(p.x, p.y, 0, mkUp, mbtLeft);
  }
  void Click(TFrameControl* c) {
    Press(c);
    Release(c);
  }
  // Sends the Tab key (9) to the root and returns whether it was handled. In shift, 8 is Ctrl, 4
  // is Alt and 2 is Shift, so 10 means Ctrl+Shift.
  bool Key(uint8_t shift, uint8_t kind = kkChar) {
    auto key = MakeRef<TKeyboardData>();
    key->Kind = kind;
    key->Key = 9;
    key->Shift = shift;
    T.Root->DispatchKey(key.Get());
    return key->Handled;
  }
};

// ---- Theme ------------------------------------------------------------------------------

// The default theme with another tab height, as a device with another font measures it.
class TTallTheme : public TSimpleTabControlTheme {
  QV_CLASS(TTallTheme, TSimpleTabControlTheme)
 public:
  // 18 differs from the 22 used without a device, so a size that ignores TabHeight gives a wrong
  // rectangle.
  int32_t TabHeight(TDrawFrame*) override { return 18; }
};

// With a tab height of 22 the strip is 24 high, and two arrows take 2 × 22 = 44 from its width.
// The page is 168 high in both positions: 194 - 26 and 172 - 4. The text margin of 7 on each side
// makes a tab for 50 pixels of text 64 wide.
TEST(TabTheme, MeasuresAndStateNames) {
  auto theme = MakeRef<TSimpleTabControlTheme>();
  EXPECT_EQ(theme->TabHeight(nullptr), 22) << "no drawing device";
  TRect r;
  theme->GetTabsRect(r, nullptr, TSize{300, 200}, false, tpTop);
  EXPECT_EQ(r, (TRect{0, 0, 300, 24}));
  theme->GetTabsRect(r, nullptr, TSize{300, 200}, true, tpBottom);
  EXPECT_EQ(r, (TRect{0, 176, 300 - 44, 200}));
  theme->GetPageRect(r, TSize{300, 200}, tpTop);
  EXPECT_EQ(r, (TRect{6, 26, 294, 194}));
  theme->GetPageRect(r, TSize{300, 200}, tpBottom);
  EXPECT_EQ(r, (TRect{6, 4, 294, 172}));
  theme->GetContentMargins(r, TSize{80, 22});
  EXPECT_EQ(r, (TRect{7, 2, 73, 22}));
  // Both start at 9, so the zeros below were written by the call. The second call likewise has to
  // clear the -2 left by the first.
  int32_t dx = 9, dy = 9;
  theme->GetTabOffset(tfSelected | tfHot, dx, dy);
  EXPECT_EQ(TPoint(dx, dy), TPoint(0, -2));
  theme->GetTabOffset(tfHot, dx, dy);
  EXPECT_EQ(TPoint(dx, dy), TPoint(0, 0));
  EXPECT_EQ(theme->TabWidthForText(50), 64);
  EXPECT_EQ(theme->RepeatDelay(), 120);

  struct {
    uint32_t Flags;
    int32_t Position;
    const char16_t* Name;
  } const names[] = {{0, tpTop, u""},       {tfHot, tpBottom, u"bh"},           {tfSelected, tpTop, u"s"},
                     {tfSelected | tfHot, tpTop, u"sh"}, {tfSelected | tfHot, tpBottom, u"bsh"}};
  for (const auto& c : names) {
    // The name is put together in the order b for bottom, s for selected, h for hot, and has to
    // replace the x, not follow it.
    std::u16string name = u"x";
    theme->GetStateName(name, c.Flags, c.Position);
    EXPECT_EQ(name, c.Name) << c.Flags << "/" << c.Position;
  }
}

TEST(TabTheme, ATwentyPixelStripGivesEighteenPixelArrowsAndLeavesThemRoom) {
  auto theme = MakeRef<TTallTheme>();
  TRect strip, arrows;
  theme->GetTabsRect(strip, nullptr, TSize{300, 100}, false, tpTop);
  ASSERT_EQ(strip.bottom - strip.top, 20);
  theme->GetTabsRect(arrows, nullptr, TSize{300, 100}, true, tpTop);
  EXPECT_EQ(strip.right - arrows.right, 36);
  TRect a0, a1;
  // Arrows are squares with the tab height as their side, set from the right: 300 - 18 = 282, then
  // 282 - 18 = 264. On a bottom strip they start at its top, 100 - 20 = 80, and leave 2 pixels
  // below.
  theme->GetArrowRect(a0, nullptr, TSize{300, 100}, 0, tpTop);
  theme->GetArrowRect(a1, nullptr, TSize{300, 100}, 1, tpTop);
  EXPECT_EQ(a0, (TRect{282, 0, 300, 18}));
  EXPECT_EQ(a1, (TRect{264, 0, 282, 18})) << "left of arrow 0";
  theme->GetArrowRect(a0, nullptr, TSize{300, 100}, 0, tpBottom);
  EXPECT_EQ(a0, (TRect{282, 80, 300, 98}));
}

// Paints an image on white at (x, y) of a 60 × 40 surface.
Ref<TBitmapDrawSurface> OnWhite(TImage* image, int32_t x, int32_t y) {
  // The surface starts opaque white, so transparent parts of the image read back as white.
  auto s = MakeRef<TBitmapDrawSurface>(60, 40, 0xFFFFFFFFu);
  s->DrawImageAt(image, TRect{0, 0, 60, 40}, x, y);
  return s;
}

// A selected tab is painted larger than its bounds: 40 × 20 becomes 44 × 24 at offset (-2, -2), 2
// pixels over on each side. At the strip's edge it grows in height alone. Users must draw the
// image at the returned offset, or the tab appears shifted. A cut side has no edge columns, so the
// fill runs to the last pixel.
TEST(TabTheme, TabImagesGrowWhenSelectedAndDrawTheirEdgesUnlessCut) {
  test::TFrameTree t(10, 10);
  auto theme = MakeRef<TSimpleTabControlTheme>();
  theme->Init(t.Styles.Get(), nullptr);
  const TControlStyles* s = t.Styles.Get();
  const TFColor white = MakeFColor(255, 255, 255);
  struct {
    const char16_t* State;
    uint8_t Style, Clip;
    TPoint Offset;
    int32_t W, H;
  } const cases[] = {
      {u"", tesFirst, 0, {0, 0}, 40, 20},
      {u"s", tesFirst, 0, {-2, -2}, 44, 24},
      {u"s", tesFirstAtEdge, 0, {0, -2}, 40, 24},  // no left shift at the strip's edge
      {u"h", tesMiddle, tceLeft | tceRight, {0, 0}, 40, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Style) + "/" + std::to_string(c.Clip));
    TPoint offset{99, 99};
    Ref<TImage> image = Ref<TImage>::Adopt(theme->PaintTab(c.State, c.Style, c.Clip, TSize{40, 20}, offset));
    ASSERT_TRUE(image);
    EXPECT_EQ(offset, c.Offset);
    EXPECT_EQ(image->Width(), c.W);
    EXPECT_EQ(image->Height(), c.H);
    auto shot = OnWhite(image.Get(), 5, 5);
    const int32_t mid = 5 + c.H / 2, right = 5 + c.W - 1;
    if (c.Clip == 0) {
      EXPECT_EQ(PixelOf(shot.Get(), 5, 5), white) << "rounded corner";
      EXPECT_TRUE(Near(PixelOf(shot.Get(), 5, mid), Rgb(s->HiLight3D)));
      EXPECT_TRUE(Near(PixelOf(shot.Get(), 6, mid), Rgb(s->DefaultFill)));
      EXPECT_TRUE(Near(PixelOf(shot.Get(), right, mid), Rgb(s->DefaultFrame)));
      EXPECT_TRUE(Near(PixelOf(shot.Get(), right - 1, mid), Rgb(s->DkShadow3D)));
    } else {
      EXPECT_TRUE(Near(PixelOf(shot.Get(), 5, 5), Rgb(s->HiLight3D))) << "the top line runs to the cut";
      EXPECT_TRUE(Near(PixelOf(shot.Get(), 5, mid), Rgb(s->DefaultFill)));
      EXPECT_TRUE(Near(PixelOf(shot.Get(), right, mid), Rgb(s->DefaultFill)));
    }
    EXPECT_TRUE(Near(PixelOf(shot.Get(), 5 + c.W / 2, 5), Rgb(s->HiLight3D)));
    // The bottom row is plain fill, without a line, so that the tab runs into the page.
    EXPECT_TRUE(Near(PixelOf(shot.Get(), 5 + c.W / 2, 5 + c.H - 1), Rgb(s->DefaultFill)));
  }
  // On a bottom strip the tab is upside down: its top line is at the bottom.
  TPoint offset;
  // The image covers rows 5 to 24, so row 24 is its last one; column 25 is its middle.
  Ref<TImage> image = Ref<TImage>::Adopt(theme->PaintTab(u"b", tesMiddle, 0, TSize{40, 20}, offset));
  auto shot = OnWhite(image.Get(), 5, 5);
  EXPECT_TRUE(Near(PixelOf(shot.Get(), 25, 24), Rgb(s->HiLight3D)));
  EXPECT_EQ(PixelOf(shot.Get(), 5, 24), white);

  // 10 is the row where the frame begins inside the 50 × 30 image. Its edges are two pixels thick:
  // rows 10 and 11 at the top, columns 48 and 49 at the right.
  Ref<TImage> frame = Ref<TImage>::Adopt(theme->PaintPageFrame(u"", 10, TSize{50, 30}, offset));
  shot = OnWhite(frame.Get(), 0, 0);
  EXPECT_EQ(PixelOf(shot.Get(), 20, 9), white) << "transparent above the frame";
  EXPECT_TRUE(Near(PixelOf(shot.Get(), 20, 10), Rgb(s->HiLight3D)));
  EXPECT_TRUE(Near(PixelOf(shot.Get(), 20, 11), Rgb(s->Light3D)));
  EXPECT_TRUE(Near(PixelOf(shot.Get(), 20, 20), Rgb(s->DefaultFill)));
  EXPECT_TRUE(Near(PixelOf(shot.Get(), 49, 20), Rgb(s->DefaultFrame)));
  EXPECT_TRUE(Near(PixelOf(shot.Get(), 48, 20), Rgb(s->Shadow3D)));
  EXPECT_FALSE(theme->PaintTab(u"", 0, 0, TSize{0, 20}, offset)) << "an empty size makes no image";
}

// Pressing changes the two corner colours and moves the glyph by (1, 1), from (7, 4) to (8, 5).
// Arrow 1 has the glyph mirrored within 18 pixels, 17 - 7 = 10.
TEST(TabTheme, ArrowsAreRaisedAndSinkWithTheirGlyphWhenPressed) {
  test::TFrameTree t(10, 10);
  auto theme = MakeRef<TSimpleTabControlTheme>();
  theme->Init(t.Styles.Get(), nullptr);
  const TControlStyles* s = t.Styles.Get();
  const TFColor black = MakeFColor(0, 0, 0);
  struct {
    const char16_t* State;
    int32_t Index;
    TFColorA TopLeft, BottomRight;
    TPoint Tip;  // the glyph's first row
  } const cases[] = {
      {u"", 0, s->DefaultFill, s->DkShadow3D, {7, 4}},
      {u"h", 1, s->DefaultFill, s->DkShadow3D, {10, 4}},  // pointing left: the tip at the row's far end
      {u"s", 0, s->Shadow3D, s->HiLight3D, {8, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.State, c.State + std::char_traits<char16_t>::length(c.State)));
    Ref<TImage> image = Ref<TImage>::Adopt(theme->PaintArrow(c.State, c.Index, TSize{18, 18}));
    ASSERT_TRUE(image);
    auto shot = OnWhite(image.Get(), 0, 0);
    EXPECT_TRUE(Near(PixelOf(shot.Get(), 0, 0), Rgb(c.TopLeft)));
    EXPECT_TRUE(Near(PixelOf(shot.Get(), 17, 17), Rgb(c.BottomRight)));
    EXPECT_TRUE(Near(PixelOf(shot.Get(), c.Tip.x, c.Tip.y), black));
    EXPECT_FALSE(Near(PixelOf(shot.Get(), c.Tip.x, c.Tip.y - 1), black)) << "nothing above the glyph";
    EXPECT_TRUE(Near(PixelOf(shot.Get(), c.Tip.x, c.Tip.y + 4), black)) << "the middle row";
  }
}

// The theme belongs to the styles object passed in: the same object gives the same pointer again,
// another tree's styles give a theme that points at those, and null gives null.
TEST(TabTheme, TheHookGivesOneThemePerColourSet) {
  test::TFrameTree a(10, 10), b(10, 10);
  TFrameTabControlTheme* ta = GetTabControlTheme(a.Styles.Get());
  ASSERT_NE(ta, nullptr);
  EXPECT_TRUE(ta->Is<TSimpleTabControlTheme>());
  EXPECT_EQ(GetTabControlTheme(a.Styles.Get()), ta);
  TFrameTabControlTheme* tb = GetTabControlTheme(b.Styles.Get());
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(tb->Styles, b.Styles.Get()) << "never another form's colours";
  EXPECT_EQ(GetTabControlTheme(nullptr), nullptr);
}

// ---- Layout -----------------------------------------------------------------------------

TEST(TabControl, TabsThatFitShowNoArrowsAndCentreWithAlignOne) {
  TTabsTree k(400, 200);
  ASSERT_NE(k.Tabs, nullptr);
  EXPECT_EQ(k.Tabs->GetName(), u"tabs");
  k.AddPages(3, 100);
  const int32_t th = k.Tabs->TabHeight();
  EXPECT_FALSE(k.Tabs->ArrowsShown());
  // The tabs start at 2, which leaves room above them for a selected tab to rise.
  EXPECT_EQ(k.TabRect(0), (TRect{0, 2, 100, 2 + th}));
  EXPECT_EQ(k.TabRect(2).left, 200);
  EXPECT_EQ(k.Tab(0)->EdgeStyle, tesFirstAtEdge);
  EXPECT_EQ(k.Tab(1)->EdgeStyle, tesMiddle);
  EXPECT_EQ(k.Tab(2)->EdgeStyle, tesLast);
  // Alignment 1 centres the row: (400 - 300) / 2 = 50. The first tab no longer touches the strip's
  // edge, so its edge style changes too.
  k.Tabs->SetTabAlign(1);
  k.Tabs->Layout();
  EXPECT_EQ(k.TabRect(0).left, 50);
  EXPECT_EQ(k.TabRect(1).left, 150);
  EXPECT_EQ(k.TabRect(2).right, 350);
  EXPECT_EQ(k.Tab(0)->EdgeStyle, tesFirst) << "away from the edge";
  // Hiding a tab lays out the strip again without a call to Layout; the two others start at (400 -
  // 200) / 2 = 100.
  k.Page(1)->SetTabVisible(false);
  EXPECT_FALSE(k.Tab(1)->GetVisible());
  EXPECT_EQ(k.TabRect(0).left, 100) << "two tabs centred";
  EXPECT_EQ(k.TabRect(2).left, 200);
}

// Five tabs of 100 want 500 pixels and get less. Each left edge is a rounded share of the strip,
// not a sum of rounded widths: 301 × 2 / 5 = 120.4 gives 120 and 301 × 3 / 5 = 180.6 gives 181.
// The third tab so takes the spare pixel, and the last one ends exactly at 301.
TEST(TabControl, SqueezedTabsShareTheStripWithoutArrows) {
  struct {
    int32_t Width;
    std::vector<int32_t> Lefts, Widths;
  } const cases[] = {
      {300, {0, 60, 120, 180, 240}, {60, 60, 60, 60, 60}},
      {301, {0, 60, 120, 181, 241}, {60, 60, 61, 60, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Width);
    TTabsTree k(c.Width, 200);
    k.Tabs->SetTabSizing(tszSqueeze);
    k.AddPages(5, 100);
    EXPECT_FALSE(k.Tabs->ArrowsShown());
    EXPECT_FALSE(k.Tabs->NaturalWidths);
    for (int32_t i = 0; i < 5; ++i) {
      EXPECT_EQ(k.TabRect(i).left, c.Lefts[i]) << i;
      EXPECT_EQ(k.Tab(i)->Width, c.Widths[i]) << i;
      EXPECT_EQ(k.Tab(i)->ClipEdges, 0);
    }
    EXPECT_EQ(k.TabRect(4).right, c.Width);
    EXPECT_EQ(k.Tab(0)->EdgeStyle, tesFirstAtEdge);
    EXPECT_EQ(k.Tab(4)->EdgeStyle, tesLastAtEdge);
  }
  // Room enough: natural widths again.
  TTabsTree k(600, 200);
  k.Tabs->SetTabSizing(tszSqueeze);
  k.AddPages(5, 100);
  EXPECT_TRUE(k.Tabs->NaturalWidths);
  EXPECT_EQ(k.Tab(4)->Width, 100);
}

// Six tabs of 100 are 600 wide, so the largest scroll is 600 less the width of the strip beside
// the arrows. A wider control lowers that limit, and an unchanged scroll would leave a gap after
// the last tab. At 700 the tabs fit, so the scroll returns to 0 and the arrows go.
TEST(TabControl, EnlargingAfterScrollingToTheEndLeavesNoSpaceAfterTheLastTab) {
  TTabsTree k(400, 200);
  k.AddPages(6, 100);
  ASSERT_TRUE(k.Tabs->ArrowsShown());
  TRect strip = k.Tabs->TabsRect(true);
  EXPECT_EQ(k.Tabs->Arrows[0]->GetBoundsRect().right, 400);
  EXPECT_EQ(k.Tabs->Arrows[1]->GetBoundsRect().right, k.Tabs->Arrows[0]->GetBoundsRect().left);
  for (int i = 0; i < 10; ++i) k.Click(k.Tabs->Arrows[0]);
  EXPECT_EQ(k.Tabs->Scroll, 600 - (strip.right - strip.left)) << "scrolled to the end";
  EXPECT_EQ(k.TabRect(5).right, strip.right);
  EXPECT_TRUE(k.Page(0)->Hidden) << "the first tab scrolled away";

  k.T.Root->SetSize(500, 200);
  k.Tabs->SetBounds(TRect{0, 0, 500, 200});
  strip = k.Tabs->TabsRect(true);
  EXPECT_EQ(k.Tabs->Scroll, 600 - (strip.right - strip.left));
  EXPECT_EQ(k.TabRect(5).right, strip.right);
  k.Tabs->SetBounds(TRect{0, 0, 700, 200});
  EXPECT_EQ(k.Tabs->Scroll, 0);
  EXPECT_FALSE(k.Tabs->ArrowsShown());
  EXPECT_EQ(k.TabRect(0).left, 0);
}

TEST(TabControl, ArrowOneBringsACutTabTwelvePixelsFromTheStart) {
  TTabsTree k(400, 200);
  k.AddPages(8, 100);
  // A Scroll set directly takes effect at the next Layout. At 250, tab 1 ends at 200 and is
  // hidden, while tab 2 starts there and is cut, with its left at 200 - 250 = -50.
  k.Tabs->Scroll = 250;
  k.Tabs->Layout();
  ASSERT_TRUE(k.Page(1)->Hidden);
  ASSERT_EQ(k.Tab(2)->ClipEdges, tceLeft);
  ASSERT_EQ(k.TabRect(2).left, -50);
  // Each press of arrow 1: the cut tab in full, 12 px in, except the first tab at 0.
  const int32_t expected[][2] = {{188, 2}, {88, 1}, {0, 0}, {0, 0}};
  for (const auto& e : expected) {
    k.Click(k.Tabs->Arrows[1]);
    EXPECT_EQ(k.Tabs->Scroll, e[0]);
    EXPECT_EQ(k.TabRect(e[1]).left, e[1] == 0 ? 0 : 12);
    EXPECT_EQ(k.Tab(e[1])->ClipEdges, 0);
  }
  // A tab cut at the right end comes in from arrow 0 with 12 px after it.
  k.Tabs->Scroll = 0;
  k.Tabs->Layout();
  const TRect strip = k.Tabs->TabsRect(true);
  // Which tab is cut depends on the strip's width, and so on the size of the arrows; it is
  // searched for instead of being written as a number.
  int32_t cut = -1;
  for (int32_t i = 0; i < 8; ++i)
    if (k.Tab(i)->Visible && (k.Tab(i)->ClipEdges & tceRight)) cut = i;
  ASSERT_GE(cut, 0);
  k.Click(k.Tabs->Arrows[0]);
  EXPECT_EQ(k.TabRect(cut).right, strip.right - 12);
}

// Twelve tabs leave room for the three steps. The press scrolls once by itself, before the first
// entry of scrolls is taken. The clock moves only when the loop sets it, and RunTicks then lets
// the held button see the new time; 119 and 239 fall just short of a step.
TEST(TabControl, AHeldArrowRepeatsEvery120Milliseconds) {
  TTabsTree k(400, 200);
  k.AddPages(12, 100);
  k.Press(k.Tabs->Arrows[0]);
  std::vector<int32_t> scrolls{k.Tabs->Scroll};
  for (uint32_t t : {60u, 119u, 120u, 200u, 239u, 240u}) {
    gClock = 1000 + t;
    k.T.Device->RunTicks();
    if (k.Tabs->Scroll != scrolls.back()) scrolls.push_back(k.Tabs->Scroll);
  }
  EXPECT_EQ(scrolls.size(), 3u) << "the press and the steps at 120 and 240 ms";
  EXPECT_GT(scrolls[1], scrolls[0]);
  EXPECT_GT(scrolls[2], scrolls[1]);
  k.Release(k.Tabs->Arrows[0]);
  const int32_t held = k.Tabs->Scroll;
  // 1000 ms would be enough for eight more steps if the button were still repeating.
  gClock += 1000;
  k.T.Device->RunTicks();
  EXPECT_EQ(k.Tabs->Scroll, held) << "released: no more steps";
  EXPECT_FALSE(k.Tabs->Arrows[0]->AutoRepeat);
}

// With a tab width of 0 a tab is as wide as its caption plus 7 pixels on each side. A new text has
// to reach the control and move the tabs after it, or they would overlap. No page is selected
// here, so the state name has no s.
TEST(TabControl, CaptionChangesAndTabPositionRelayTheTabs) {
  TTabsTree k(400, 200);
  k.AddPages(2, 0);
  TFrameCaption* caption = k.Tab(0)->Caption;
  const int32_t before = k.Tab(0)->Width;
  caption->SetText(u"A much longer caption");
  EXPECT_GT(k.Tab(0)->Width, before);
  EXPECT_EQ(k.Tab(0)->Width, caption->GetPreferredWidth() + 14);
  EXPECT_EQ(k.TabRect(1).left, k.TabRect(0).right);
  k.Tabs->SetTabPosition(tpBottom);
  EXPECT_EQ(k.TabRect(0).bottom, 200 - 2) << "the strip moved to the bottom";
  EXPECT_EQ(k.Tabs->GetCommonPage()->GetBoundsRect(), k.Tabs->PageRect());
  // The pointer over an unselected tab on the bottom strip makes it hot.
  const TPoint p = k.Centre(k.Tab(0));
  k.T.Mouse(p.x, p.y, 0, mkMove);
  ASSERT_TRUE(k.Tab(0)->IsHot());
  std::u16string state;
  k.Tabs->Theme->GetStateName(state, k.Tab(0)->StateFlags(), k.Tabs->TabPosition);
  EXPECT_EQ(state, u"bh");
  k.T.Mouse(p.x, 10, 0, mkMove);
  EXPECT_FALSE(k.Tab(0)->IsHot()) << "left again";
}

// ---- Pages, selection and keys ------------------------------------------------------------

TEST(TabControl, SelectingAPageShowsOnlyItAndAnnouncesAContentChange) {
  TTabsTree k(400, 200);
  k.AddPages(2, 100);
  auto recorder = MakeRef<test::TRecorder>();
  // Watching starts after the pages were added. The count of 1 below also shows that adding page 0
  // did not select it.
  recorder->Watch(k.Tabs, {fnContentChanged});
  k.Tabs->SelectPage(k.Page(0));
  EXPECT_EQ(recorder->Count(fnContentChanged, k.Tabs), 1);
  EXPECT_TRUE(k.Page(0)->GetVisible());
  EXPECT_TRUE(k.Page(0)->IsEnabled());
  EXPECT_EQ(k.Page(0)->GetBoundsRect(), k.Tabs->PageRect());
  // A page added now waits, disabled and hidden.
  auto* added = static_cast<TThemedPage*>(k.Tabs->AddPage());
  EXPECT_FALSE(added->GetVisible());
  EXPECT_FALSE(added->IsEnabled());
  EXPECT_EQ(k.Tabs->GetSelectedPage(), k.Page(0));
  // Pressing a tab selects its page.
  k.Click(k.Tab(1));
  EXPECT_EQ(k.Tabs->GetSelectedPage(), k.Page(1));
  EXPECT_FALSE(k.Page(0)->GetVisible());
  EXPECT_FALSE(k.Page(0)->IsEnabled());
  EXPECT_EQ(recorder->Count(fnContentChanged, k.Tabs), 2);
  k.Tabs->SelectPage(k.Page(1));
  EXPECT_EQ(recorder->Count(fnContentChanged, k.Tabs), 2) << "already selected";
  // What is not one of its pages changes nothing.
  TTabsTree other(200, 100);
  other.AddPages(1, 50);
  // A page of another control and null are both ignored; null does not clear the selection.
  k.Tabs->SelectPage(other.Page(0));
  k.Tabs->SelectPage(nullptr);
  EXPECT_EQ(k.Tabs->GetSelectedPage(), k.Page(1));
  // The focus stays where it was unless the control asks to follow the selection.
  EXPECT_EQ(k.Tabs->FocusedChild, nullptr);
  k.Tabs->FocusOnSelect = true;
  k.Tabs->SelectPage(k.Page(0));
  EXPECT_EQ(k.Tabs->FocusedChild, k.Page(0));
  // There are three pages by now, so 3 is one past the last index.
  EXPECT_EQ(k.Tabs->GetPage(-1), nullptr);
  EXPECT_EQ(k.Tabs->GetPage(3), nullptr);
}

// Forward from 3 wraps to 0 and back from 0 wraps to 3, passing over page 2, whose tab is hidden.
// The focus starts in a field of page 0 and has to move with each change, although FocusOnSelect
// is not set here.
TEST(TabControl, CtrlTabWrapsAmongVisibleTabsAndMovesTheFocus) {
  TTabsTree k(500, 200);
  k.AddPages(4, 100);
  k.Page(2)->SetTabVisible(false);
  k.Tabs->SelectPage(k.Page(0));
  TFrameControl* field = k.T.Add<TFrameControl>(k.Page(0), TRect{0, 0, 20, 20});
  field->SetFocus();
  ASSERT_EQ(k.Tabs->FocusedChild, k.Page(0));
  struct {
    uint8_t Shift;
    int32_t Page;
  } const steps[] = {{10, 3}, {8, 0}, {8, 1}, {8, 3}, {8, 0}, {10, 3}, {10, 1}};
  for (const auto& s : steps) {
    EXPECT_TRUE(k.Key(s.Shift));
    EXPECT_EQ(k.Tabs->GetSelectedPage(), k.Page(s.Page)) << int(s.Shift);
    EXPECT_EQ(k.Tabs->FocusedChild, k.Page(s.Page)) << "the focus follows";
  }
  EXPECT_FALSE(k.Key(8 | 4)) << "Ctrl+Alt+Tab is not ours";
  EXPECT_FALSE(k.Key(8, kkKeyUp));
  EXPECT_EQ(k.Tabs->GetSelectedPage(), k.Page(1));
  // A keyboard sends Ctrl+Tab as a key-down only.
  EXPECT_TRUE(k.Key(8, kkKeyDown));
  EXPECT_EQ(k.Tabs->GetSelectedPage(), k.Page(3));
}

// The size is the largest content plus the margins, 12 across and 32 down. The 100 × 50 box gives
// 112 × 82 although its page is not selected, and the child of the common page gives 150 + 12 =
// 162. A box of 10 × 10 would give a height of 42, which is raised to 50.
TEST(TabControl, AutoSizeFollowsThePagesButNeverBelowFiftyByFifty) {
  TTabsTree k(400, 300);
  k.AddPages(2, 60);
  TFrameControl* box = k.T.Add<TFrameControl>(k.Page(1), TRect{0, 0, 100, 50});
  k.Tabs->SetAutoSize(tasWidth | tasHeight);
  // The page rectangle of 400 × 300 is 388 × 268.
  EXPECT_EQ(k.Tabs->Width, 400 - (388 - 100));
  EXPECT_EQ(k.Tabs->Height, 300 - (268 - 50));
  k.T.Add<TFrameControl>(k.Tabs->GetCommonPage(), TRect{0, 0, 150, 5});
  EXPECT_EQ(k.Tabs->Width, 162) << "the common page counts";
  box->SetBounds(TRect{0, 0, 10, 10});
  EXPECT_EQ(k.Tabs->Height, 50) << "never below 50";
  k.Tabs->GetCommonPage()->RemoveAllChildren();
  EXPECT_EQ(k.Tabs->Width, 50);
  EXPECT_EQ(k.Tabs->Height, 50);
}

TEST(TabControl, WorksWithoutDeviceOrStylesAndSurvivesLosingPages) {
  // A frame tree of no device and no colour set; the base control owns the root frame.
  Ref<TFrameControl> base = Ref<TFrameControl>::Adopt(Create<TFrameControl>(Create<TDrawFrame>(nullptr)));
  base->SetSize(300, 200);
  {
    TFrameTabControl* made = TabControlFactory(base->CreateChildFrame(), u"bare");
    auto* tabs = static_cast<TThemedTabControl*>(made);
    TRefObject::Release(made);
    tabs->SetBounds(TRect{0, 0, 300, 200});
    auto* page = static_cast<TThemedPage*>(tabs->AddPage());
    tabs->AddPage();
    EXPECT_EQ(page->TabButton->Height, 22) << "no device: the fixed tab height";
    tabs->SelectPage(page);
    // Taking the selected page away leaves a consistent control.
    TFrameControl* gone = tabs->DeleteChild(page->Index);
    ASSERT_EQ(gone, page);
    TRefObject::Release(gone);
    EXPECT_EQ(tabs->PageCount(), 1);
    EXPECT_EQ(tabs->GetSelectedPage(), nullptr);
    tabs->Layout();
    auto key = MakeRef<TKeyboardData>();
    key->Kind = kkChar;
    key->Key = 9;
    key->Shift = 8;
    // Ctrl+Tab with nothing selected starts at the first page.
    tabs->DispatchKey(key.Get());
    EXPECT_EQ(tabs->GetSelectedPage(), tabs->GetPage(0));
  }
  base = nullptr;
  FreeDeferredHandlers();
}

// ---- Painting -----------------------------------------------------------------------------

TEST(TabControl, TheSelectedTabStandsTwoPixelsHigherAndCoversTheFrameEdge) {
  TTabsTree k(400, 200);
  k.AddPages(3, 100);
  // The selected tab's image starts 2 rows above its bounds and is 4 higher, so it ends 2 rows
  // past the strip and hides both rows of the frame's edge. It also starts 2 columns early, with
  // its light edge at 98 and its fill at 99, on top of tab 0. This holds only if the selected tab
  // is painted after its left neighbour and the page frame.
  k.Tabs->SelectPage(k.Page(1));
  auto shot = k.T.Paint();
  const TControlStyles* s = k.T.Styles.Get();
  const int32_t top = k.TabRect(0).top, stripBottom = k.Tabs->TabsRect(false).bottom;
  EXPECT_TRUE(Near(PixelOf(shot.Get(), 50, top), Rgb(s->HiLight3D))) << "an unselected tab's top line";
  EXPECT_EQ(PixelOf(shot.Get(), 50, top - 1), MakeFColor(255, 255, 255));
  EXPECT_TRUE(Near(PixelOf(shot.Get(), 150, top - 2), Rgb(s->HiLight3D))) << "the selected tab's top line";
  EXPECT_TRUE(Near(PixelOf(shot.Get(), 50, stripBottom), Rgb(s->HiLight3D))) << "the frame's edge beside it";
  EXPECT_TRUE(Near(PixelOf(shot.Get(), 150, stripBottom), Rgb(s->DefaultFill))) << "covered under the selected tab";
  EXPECT_TRUE(Near(PixelOf(shot.Get(), 150, stripBottom + 1), Rgb(s->DefaultFill)));
  EXPECT_TRUE(Near(PixelOf(shot.Get(), 98, top + 8), Rgb(s->HiLight3D))) << "over the left neighbour's edge";
  EXPECT_TRUE(Near(PixelOf(shot.Get(), 99, top + 8), Rgb(s->DefaultFill)));
}

}  // namespace
}  // namespace qv
