/*
 * Checks a small progress bar through its fields and through pixels read back from an offscreen
 * paint. Most tests build a frame tree, add a 100 × 20 bar and set a percentage; that value
 * becomes a filled length in eighths of a pixel, which decides where the filled picture ends, how
 * the one partly filled column is blended and where the text changes colour. The last test covers
 * the theme, whose entries hold the pictures that bars of equal size share. Expected colours come
 * from the constants for the built-in pictures, so a change to those pictures has to be repeated
 * here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "controls/SmallProgress.h"
#include "gui/controls/FrameTestUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"

namespace qv {
namespace {

using test::PixelOf;
using test::TFrameTree;

// The built-in pictures: a border (1, 2, 1, 2) around a uniform centre.
const TFColor kFillCentre = MakeFColor(0x5C, 0xB8, 0x5C), kFillBorder = MakeFColor(0x2E, 0x7D, 0x32);
const TFColor kEmptyCentre = MakeFColor(0xE8, 0xEC, 0xEF), kEmptyBorder = MakeFColor(0xA0, 0xA7, 0xAD);

// Drops the reference that creation handed out before returning, so the pointer is borrowed: the
// tree must outlive it and the caller must not release it.
TFrameSmallProgress* AddBar(TFrameTree& t, const TRect& bounds) {
  TFrameSmallProgress* bar = CreateSmallProgress(t.Root->CreateChildFrame());
  bar->SetBounds(bounds);
  TRefObject::Release(bar);
  return bar;
}

// Compares channel by channel with a small allowance, because scaling and blending the pictures
// may round a channel by a step or so.
void ExpectNear(TFColor got, TFColor want, int tolerance = 2) {
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
}

TEST(SmallProgress, TheBuiltInPicturesLoadAsNineSlicesWithTheirBorders) {
  TFrameTree t(120, 40);
  TFrameSmallProgress* bar = AddBar(t, TRect{0, 0, 100, 20});
  for (const T9PatchList* list : {&bar->Theme->FillSlices, &bar->Theme->EmptySlices}) {
    // Stops the test here when the list is empty, as Items[0] is read next.
    ASSERT_EQ(list->Count, 1);
    const T9Patch& p = list->Items[0];
    ASSERT_NE(p.Image, nullptr);
    EXPECT_EQ(p.Source, (TRect{0, 0, 16, 16}));
    EXPECT_EQ((std::vector<int32_t>{p.Left, p.Top, p.Right, p.Bottom}), (std::vector<int32_t>{1, 2, 1, 2}));
  }
}

// The length is the percentage of 784 eighths, rounded, plus 8 for the left inset once it is not
// zero. So 33.3 % gives 261 + 8 = 269, while 0.05 % rounds to 0 and gets no inset. At 99.99 %
// rounding already reaches 784 + 8 = 800, the full 100 columns.
TEST(SmallProgress, TheFilledPartEndsOnAnEighthOfAPixel) {
  TFrameTree t(120, 40);
  TFrameSmallProgress* bar = AddBar(t, TRect{0, 0, 100, 20});
  bar->SetCaption(u" ");  // keeps the text out of the pixels
  struct TCase {
    float Percent;
    int32_t Length;  // eighths
  };
  // (100 − 2) × 8 = 784 eighths between the insets.
  for (const TCase& k : {TCase{0, 0}, TCase{0.05f, 0}, TCase{0.1f, 9}, TCase{33.3f, 269}, TCase{50, 400},
                         TCase{99.99f, 800}, TCase{100, 800}}) {
    bar->SetPercent(k.Percent);
    EXPECT_EQ(bar->FilledLength(), k.Length) << k.Percent;
  }

  // Column 0 and column 99 are the one-pixel side borders, and row 1 still lies in the two-pixel
  // top border.
  bar->SetPercent(0);
  auto empty = t.Paint();
  ExpectNear(PixelOf(empty.Get(), 0, 10), kEmptyBorder);
  ExpectNear(PixelOf(empty.Get(), 1, 10), kEmptyCentre);
  ExpectNear(PixelOf(empty.Get(), 99, 10), kEmptyBorder);
  ExpectNear(PixelOf(empty.Get(), 50, 1), kEmptyBorder);

  // At 100 % the filled picture brings its own right border in column 99, so the empty picture's
  // border must not show there.
  bar->SetPercent(100);
  auto full = t.Paint();
  ExpectNear(PixelOf(full.Get(), 0, 10), kFillBorder);
  ExpectNear(PixelOf(full.Get(), 98, 10), kFillCentre);
  ExpectNear(PixelOf(full.Get(), 99, 10), kFillBorder);

  bar->SetPercent(33.3f);  // 269 eighths: 33 whole columns and 5/8 of the next
  auto part = t.Paint();
  ExpectNear(PixelOf(part.Get(), 32, 10), kFillCentre);
  ExpectNear(PixelOf(part.Get(), 34, 10), kEmptyCentre);
  // Five eighths of the way from the empty to the filled colour: for red, 232 + (92 − 232) × 5/8 =
  // 144.5, rounded to 145.
  const auto mix = [](uint8_t fill, uint8_t rest) { return uint8_t(std::lround(rest + (fill - rest) * 5.0 / 8.0)); };
  ExpectNear(PixelOf(part.Get(), 33, 10), MakeFColor(mix(kFillCentre.r, kEmptyCentre.r), mix(kFillCentre.g, kEmptyCentre.g),
                                                     mix(kFillCentre.b, kEmptyCentre.b)));
  EXPECT_NE(bar->EdgeImage, nullptr);
  // 33.31 % is 261.2 eighths before the inset and rounds to the same 269, so the cached column
  // stays valid. 40 % gives 314 + 8 = 322, and the cache must be dropped before the next paint.
  bar->SetPercent(33.31f);  // the same length keeps the edge column
  EXPECT_NE(bar->EdgeImage, nullptr);
  bar->SetPercent(40);
  EXPECT_EQ(bar->EdgeImage, nullptr);
}

// Without the insets these widths leave −2, −1 and 0 columns. The length must stay 0 even at 100
// %, without the 8 eighths of the left inset that a wider bar would add.
TEST(SmallProgress, ABarNoWiderThanItsInsetsFillsNothing) {
  TFrameTree t(120, 40);
  for (int32_t width : {0, 1, 2}) {
    TFrameSmallProgress* bar = AddBar(t, TRect{0, 0, width, 20});
    bar->SetPercent(100);
    EXPECT_EQ(bar->FilledLength(), 0) << width;
    t.Paint();  // and paints without a fault
  }
}

// The tenth disappears at the two ends of the range, judged after rounding: 0.04 reads as 0 % and
// 99.96 as 100 %, while 12 keeps its tenth.
TEST(SmallProgress, TheTextShowsTenthsOnlyWhereTheyMeanSomething) {
  TFrameTree t(120, 40);
  TFrameSmallProgress* bar = AddBar(t, TRect{0, 0, 100, 20});
  struct TCase {
    float Percent;
    bool Whole, PerMille;
    std::u16string Text;
  };
  const TCase cases[] = {
      {33.3f, false, false, u"33.3%"}, {33.3f, true, false, u"33%"},  {50.5f, false, false, u"50.5%"},
      {0, false, false, u"0%"},        {0.04f, false, false, u"0%"},  {100, false, false, u"100%"},
      {99.96f, false, false, u"100%"}, {33.3f, false, true, u"333\u2030"},
  };
  // One bar runs through the rows and keeps its state. The second row repeats 33.3 with another
  // flag, so the text must be renewed although the number is the same.
  for (const TCase& k : cases) {
    bar->SetWholePercent(k.Whole);
    bar->SetPerMille(k.PerMille);
    bar->SetPercent(k.Percent);
    EXPECT_EQ(bar->GetText(), k.Text) << k.Percent;
    ASSERT_NE(bar->TextLayout, nullptr);
    EXPECT_EQ(bar->Text, k.Text);
  }
  bar->SetPerMille(false);
  bar->SetCaption(u"Waiting");
  bar->SetPercent(12);
  EXPECT_EQ(bar->Text, u"Waiting") << "a caption replaces the number";
  bar->SetCaption(u"");
  EXPECT_EQ(bar->Text, u"12.0%") << "a whole value keeps its tenth";
}

// The notification count follows the clamped value: 150 is stored as 100 and told once, a further
// 100 tells nothing, and −5 becomes 0 and is told as the second change.
TEST(SmallProgress, ValuesAreClampedAndOnlyAChangeIsTold) {
  TFrameTree t(120, 40);
  TFrameSmallProgress* bar = AddBar(t, TRect{0, 0, 100, 20});
  auto rec = MakeRef<test::TRecorder>();
  rec->Watch(bar, {fnContentChanged});
  bar->SetPercent(150);
  EXPECT_EQ(bar->Percent, 100);
  bar->SetPercent(100);
  EXPECT_EQ(rec->Count(fnContentChanged), 1);
  bar->SetPercent(-5);
  EXPECT_EQ(bar->Percent, 0);
  // NaN compares false with every number, so range comparisons alone would not catch it. It has to
  // read as 0, which is already the value, and so tells nothing.
  bar->SetPercent(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(bar->Percent, 0);
  EXPECT_EQ(bar->GetText(), u"0%");
  EXPECT_EQ(rec->Count(fnContentChanged), 2);
}

// Over the bar's centre rows: whether any pixel left of x0 / right of x1 is close to
// the colour (text anti-aliasing leaves some pixels exact).
bool AnyNear(TBitmapDrawSurface* s, int32_t x0, int32_t x1, TFColor c, int tolerance) {
  // Rows 2 to 17 leave out the two-pixel borders at the top and bottom of a 20-pixel bar.
  for (int32_t y = 2; y < 18; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      const TFColor p = PixelOf(s, x, y);
      if (std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance)
        return true;
    }
  return false;
}

// Black is ruled out with a tolerance of 60 to catch dark blends as well; the filled centre, with
// green at 184, stays outside it. White can only be ruled out with 10, because the empty centre
// (232, 236, 239) would itself count as white at 60.
TEST(SmallProgress, TheTextIsWhiteOverTheFilledPartAndBlackOverTheRest) {
  TFrameTree t(120, 40);
  TFrameSmallProgress* bar = AddBar(t, TRect{0, 0, 100, 20});
  bar->SetCaption(u"MMMMMMM");  // spans both sides of the middle
  ASSERT_GT(bar->TextLayout->GetTextWidth(), 40);

  bar->SetPercent(100);
  auto full = t.Paint();
  EXPECT_TRUE(AnyNear(full.Get(), 0, 100, MakeFColor(255, 255, 255), 10));
  EXPECT_FALSE(AnyNear(full.Get(), 0, 100, MakeFColor(0, 0, 0), 60));

  bar->SetPercent(0);
  auto none = t.Paint();
  EXPECT_TRUE(AnyNear(none.Get(), 0, 100, MakeFColor(0, 0, 0), 10));
  EXPECT_FALSE(AnyNear(none.Get(), 0, 100, MakeFColor(255, 255, 255), 10));

  bar->SetPercent(50);  // 392 + 8 eighths: exactly 50 columns
  auto half = t.Paint();
  EXPECT_TRUE(AnyNear(half.Get(), 0, 50, MakeFColor(255, 255, 255), 10));
  EXPECT_FALSE(AnyNear(half.Get(), 0, 50, MakeFColor(0, 0, 0), 60));
  EXPECT_TRUE(AnyNear(half.Get(), 50, 100, MakeFColor(0, 0, 0), 10));
  EXPECT_FALSE(AnyNear(half.Get(), 50, 100, MakeFColor(255, 255, 255), 10));

  bar->SetPercent(50.6f);  // 397 + 8 eighths: column 50 is 5/8 filled, its ink 5/8 of the way to white
  auto edge = t.Paint();
  // The same bar without visible text gives the background to compare with, so a pixel that
  // differs must be ink.
  bar->SetCaption(u" ");
  auto plain = t.Paint();
  int32_t inked = 0;
  for (int32_t y = 2; y < 18; ++y) {
    const TFColor p = PixelOf(edge.Get(), 50, y), bg = PixelOf(plain.Get(), 50, y);
    if (p == bg) continue;
    ++inked;
    EXPECT_GT(p.r, 120) << "no black ink on the edge column, y " << y;
    EXPECT_LT(p.r, 230) << "no white ink on the edge column, y " << y;
  }
  // Without this the loop would pass when no glyph touches column 50.
  EXPECT_GT(inked, 0);
  ASSERT_NE(bar->EdgeTextLayout, nullptr);
  // 255 × 5/8 = 159.4, hence a grey of 159 in each channel.
  EXPECT_EQ(bar->EdgeTextLayout->Font().Color, MakeFColor(159, 159, 159));
}

TEST(SmallProgress, BarsOfOneSizeShareTheirPicturesUntilTheLastLeaves) {
  TFrameTree t(300, 100);
  TFrameSmallProgress* a = AddBar(t, TRect{0, 0, 100, 20});
  TFrameSmallProgress* b = AddBar(t, TRect{0, 30, 100, 50});
  EXPECT_EQ(a->Theme.Get(), b->Theme.Get()) << "one theme per style sheet";
  ASSERT_NE(a->FillImage(), nullptr);
  EXPECT_EQ(a->FillImage(), b->FillImage());
  EXPECT_EQ(a->EmptyImage(), b->EmptyImage());
  EXPECT_EQ(a->FillImage()->Width(), 100);
  EXPECT_EQ(a->FillImage()->Height(), 20);
  // Taken before the resize, because the bar moves to another entry when its size changes.
  const int32_t shared = a->Entry;

  a->SetSize(80, 20);
  EXPECT_NE(b->FillImage(), nullptr) << "the other bar still uses the pair";
  EXPECT_EQ(a->FillImage()->Width(), 80);
  // The second bar is the last user of the 100 × 20 pair, so leaving that size frees the pictures.
  // The entry itself stays in the list with a count of 0, which keeps its index valid for the
  // return below.
  b->SetSize(120, 20);
  EXPECT_EQ(a->Theme->Entries[shared].Fill, nullptr) << "released once nobody uses it";
  EXPECT_EQ(a->Theme->Entries[shared].Count, 0);
  b->SetSize(100, 20);
  EXPECT_EQ(b->Entry, shared) << "a size comes back to its entry";
  EXPECT_NE(b->FillImage(), nullptr);
}

}  // namespace
}  // namespace qv
