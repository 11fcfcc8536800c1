/*
 * Draws laid-out text into images and checks the pixels against the font and line metrics. Each
 * test lays out a few lines, hands them to a producer and draws. It then reads the resulting
 * image, the line rectangles the producer leaves behind, or the list of single glyph pictures.
 * Expected positions are computed from the metrics of the same text object, so they do not depend
 * on the exact shapes of the installed font. Drawn images belong to the test, which releases each
 * one.
 */
#include "text/TextProducer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "text/GlyphCache.h"

using namespace qv;

namespace {

Ref<TSimpleVectorText> Text(const std::vector<std::u16string>& lines, float size = 40) {
  return Ref<TSimpleVectorText>::Adopt(
      CreateSimpleVectorText(MakeFontParams(u"Arial", size, 0, TFColor(), TFColor(), false), lines));
}

uint32_t Pixel(TImage* image, int32_t x, int32_t y) {
  uint32_t px = 0;
  image->GetBitmap()->ReadRow32(&px, 0, x, y, 1);
  return px;
}

// Columns and rows holding any ink (alpha above 0).
TRect InkOf(TImage* image) {
  // The start values are inverted so that the first ink pixel sets all four sides. An image
  // without ink returns them unchanged, with right at INT32_MIN, so a check such as right > 0
  // fails for a blank picture.
  TRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t y = 0; y < image->Height(); ++y)
    for (int32_t x = 0; x < image->Width(); ++x)
      if (AlphaOf(Pixel(image, x, y)) > 0) {
        r.left = std::min(r.left, x), r.top = std::min(r.top, y);
        // Right and bottom are exclusive: a single ink pixel at x 4 gives left 4 and right 5.
        r.right = std::max(r.right, x + 1), r.bottom = std::max(r.bottom, y + 1);
      }
  return r;
}

// Both have the same RGB and differ in alpha alone, so ink can be told from the background by
// alpha.
const TFColorA kWhite = 0xFFFFFFFFu, kClear = 0x00FFFFFFu;

}  // namespace

TEST(TextProducerTest, OneLineAtScaleOne) {
  Ref<TSimpleVectorText> t = Text({u"HIH"});
  Ref<TTextProducer> p = MakeRef<TTextProducer>();
  p->SetVectorText(t.Get(), false);
  TImage* image = p->DrawText(kWhite, kClear, 1);
  ASSERT_NE(image, nullptr);
  const TLineMetrics m = t->GetLineMetrics(0);
  EXPECT_EQ(m.LeftBearing, 0);  // "H" has no ink left of its pen position
  // The 2 is a margin of one pixel on either side, the same margin that puts the line rectangle at
  // 1,1.
  EXPECT_EQ(image->Width(), m.Advance + 2);
  EXPECT_EQ(image->Height(), t->FontMetrics.Ascent + t->FontMetrics.Descent + 2);
  ASSERT_EQ(p->LineRects.Count, 1);
  EXPECT_EQ(p->LineRects.Get(0), (TRect{1, 1, 1 + m.Advance, 1 + m.Height}));
  // Ink starts at the first glyph's bearing past the margin and stands on the baseline.
  const TRect ink = InkOf(image);
  EXPECT_EQ(ink.left, 1 + t->GetLayoutGlyph(0, 0)->Metrics.A);
  // "H" and "I" have no descender, so the exclusive bottom of the ink is the baseline itself: the
  // top margin plus the ascent.
  EXPECT_EQ(ink.bottom, 1 + t->FontMetrics.Ascent);
  EXPECT_EQ(Pixel(image, 0, 0), kClear);  // the background equals the text colour at alpha 0
  ReleaseImage(image);
  // Scale 2 doubles the size.
  TImage* twice = p->DrawText(kWhite, kClear, 2);
  // The margin does not grow with the scale, so it is taken off before comparing; one pixel is
  // left for rounding.
  EXPECT_NEAR(twice->Width() - 2, 2 * m.Advance, 1);
  ReleaseImage(twice);
  // An opaque background makes every pixel opaque.
  TImage* opaque = p->DrawText(kWhite, 0xFF203040, 1);
  for (int32_t y = 0; y < opaque->Height(); ++y)
    for (int32_t x = 0; x < opaque->Width(); ++x) ASSERT_EQ(AlphaOf(Pixel(opaque, x, y)), 255);
  EXPECT_EQ(Pixel(opaque, 0, 0), 0xFF203040u);
  ReleaseImage(opaque);
}

TEST(TextProducerTest, AlignmentOfLines) {
  Ref<TSimpleVectorText> t = Text({u"HHHH", u"H"});
  Ref<TTextProducer> p = MakeRef<TTextProducer>();
  p->SetVectorText(t.Get(), false);
  struct TCase {
    TTextAlign Align;
    const char* Name;
  } cases[] = {{ta_Left, "left"}, {ta_Center, "center"}, {ta_Right, "right"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    p->Align = c.Align;
    // Emptied so that the two rectangles counted below can only come from this draw.
    p->LineRects.Clear();
    TImage* image = p->DrawText(kWhite, kClear, 1);
    ReleaseImage(image);
    ASSERT_EQ(p->LineRects.Count, 2);
    const TRect wide = p->LineRects.Get(0), narrow = p->LineRects.Get(1);
    EXPECT_EQ(wide.left, 1);
    if (c.Align == ta_Left) {
      EXPECT_EQ(narrow.left, wide.left);
    } else if (c.Align == ta_Right) {
      EXPECT_EQ(narrow.right, wide.right);
    } else {
      // Left plus right is twice the middle, so this compares centres without halves. A difference
      // of 1 means the lines are half a pixel apart, which rounding can cause.
      EXPECT_NEAR(narrow.left + narrow.right, wide.left + wide.right, 1);
    }
    EXPECT_GT(narrow.top, wide.top);
  }
}

TEST(TextProducerTest, UnderlineAndStrikeOutBars) {
  Ref<TSimpleVectorText> t = Text({u"a a"});
  Ref<TTextProducer> p = MakeRef<TTextProducer>();
  p->SetVectorText(t.Get(), false);
  const TVectorFontMetrics& fm = t->FontMetrics;
  for (double s : {1.0, 2.0}) {
    SCOPED_TRACE(s);
    TImage* plain = p->DrawTextEx(kWhite, kClear, s, false, false, TFloatPoint{}, u"");
    TImage* under = p->DrawTextEx(kWhite, kClear, s, true, false, TFloatPoint{}, u"");
    TImage* strike = p->DrawTextEx(kWhite, kClear, s, false, true, TFloatPoint{}, u"");
    // The bar lies at the font's position below (or above) the baseline, through the
    // space between the words.
    const int32_t baseline = 1 + int32_t(std::ceil(fm.Ascent * s));
    const int32_t x = under->Width() / 2;
    // Font positions count upwards from the baseline while image rows count downwards, hence the
    // subtraction: a position of -4 at scale 2 gives the row 8 below the baseline. The plain
    // drawing must be empty there, or the counts below would include glyph ink.
    EXPECT_EQ(AlphaOf(Pixel(plain, x, baseline - int32_t(std::nearbyint(fm.UnderlinePos * s)))), 0);
    // In a column without glyph ink, the number of fully opaque rows is the thickness of the bar.
    int32_t underRows = 0, strikeRows = 0;
    for (int32_t y = 0; y < under->Height(); ++y) {
      underRows += AlphaOf(Pixel(under, x, y)) == 255;
      strikeRows += AlphaOf(Pixel(strike, x, y)) == 255;
    }
    EXPECT_NEAR(underRows, fm.UnderlineSize * s, 1.0);
    EXPECT_NEAR(strikeRows, fm.StrikeOutSize * s, 1.0);
    // The underline runs from the line start to its end.
    const int32_t row = baseline - int32_t(std::nearbyint(fm.UnderlinePos * s)) + 1;
    EXPECT_GT(AlphaOf(Pixel(under, 2, row)), 0);
    EXPECT_GT(AlphaOf(Pixel(under, under->Width() - 4, row)), 0);
    ReleaseImage(plain);
    ReleaseImage(under);
    ReleaseImage(strike);
  }
}

TEST(TextProducerTest, GlyphBitmapsCarryWordNumbers) {
  Ref<TSimpleVectorText> t = Text({u"ab cd", u"e"});
  Ref<TTextProducer> p = MakeRef<TTextProducer>();
  p->SetVectorText(t.Get(), false);
  TTxtBmpList list;
  p->DrawGlyphBitmaps(kWhite, kClear, 1, TFloatPoint{}, list);
  ASSERT_EQ(list.Count, 5);  // the space makes no item
  const int32_t words[5] = {0, 0, 1, 1, 2}, lines[5] = {0, 0, 0, 0, 1}, glyphs[5] = {0, 1, 3, 4, 0};
  for (int32_t i = 0; i < 5; ++i) {
    TTxtBmpItem* item = list.Get(i);
    EXPECT_EQ(item->Word, words[i]) << i;
    EXPECT_EQ(item->Line, lines[i]) << i;
    EXPECT_EQ(item->Glyph, glyphs[i]) << i;
    ASSERT_NE(item->Image, nullptr);
    // The cell covers the glyph's whole advance and height.
    EXPECT_GE(item->Image->Height(), t->FontMetrics.Ascent);
    EXPECT_LE(item->CellTopLeft.x, float(item->Origin.x + 1));
    EXPECT_GT(InkOf(item->Image).right, 0);
  }
  EXPECT_LT(list.Get(0)->Origin.x, list.Get(1)->Origin.x);
  EXPECT_EQ(list.Get(5), nullptr);
  list.Clear();
  EXPECT_EQ(list.Count, 0);
}

TEST(TextProducerTest, TwoLineErrorPicture) {
  // The grey error picture: two lines in Arial, light grey on dark grey at half scale.
  Ref<TSimpleVectorText> t = Text({u" Image not found ", u" holiday-07.jpg "}, 72);
  Ref<TTextProducer> p = MakeRef<TTextProducer>();
  p->SetVectorText(t.Get(), false);
  p->Align = ta_Center;
  const TFColorA light = 0xFFE6E6E6u, dark = 0xFF646464u;
  TImage* image = p->DrawText(light, dark, 0.5);
  ASSERT_NE(image, nullptr);
  // The size the text predicts for this scale is fractional; the picture has it cut to whole
  // pixels.
  EXPECT_EQ(image->Height(), int32_t(t->GetBitmapSize(0.5, 0).y));
  EXPECT_EQ(image->Width(), int32_t(t->GetBitmapSize(0.5, 0).x));
  int32_t lightPixels = 0;
  for (int32_t y = 0; y < image->Height(); ++y)
    for (int32_t x = 0; x < image->Width(); ++x) {
      const uint32_t px = Pixel(image, x, y);
      ASSERT_EQ(AlphaOf(px), 255);
      // 0x64 is 100 and 0xE6 is 230. Blending light over dark at any coverage stays between the
      // two, so a value outside means a wrong blend.
      ASSERT_GE(RedOf(px), 100);
      ASSERT_LE(RedOf(px), 230);
      ASSERT_EQ(RedOf(px), BlueOf(px));  // grey throughout
      lightPixels += px == light;
    }
  EXPECT_GT(lightPixels, 200);
  EXPECT_EQ(Pixel(image, 0, 0), dark);
  EXPECT_EQ(p->LineRects.Count, 2);
  ReleaseImage(image);
}

TEST(TextProducerTest, OversizedTextsAreNotDrawn) {
  Ref<TCachedVectorText> t = MakeRef<TCachedVectorText>();
  // One empty line with metrics set by hand is enough to control the height: 9000 + 100 + 2 = 9102
  // at scale 1.
  t->Lines.resize(1);
  t->LineCount = 1;
  t->FontMetrics.Ascent = 9000;
  t->FontMetrics.Descent = 100;
  Ref<TTextProducer> p = MakeRef<TTextProducer>();
  p->SetVectorText(t.Get(), false);
  TImage* fits = p->DrawText(kWhite, kClear, 1);
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(fits->Height(), 9102);
  ReleaseImage(fits);
  EXPECT_EQ(p->DrawText(kWhite, kClear, 2), nullptr);  // 18202 pixels high
  // The scaled height is about 9.1e303, which fits no integer type, so the limit has to catch it
  // while it is still a floating value.
  EXPECT_EQ(p->DrawText(kWhite, kClear, 1e300), nullptr);
}

TEST(TextProducerTest, ProgressStopsAfterALine) {
  Ref<TSimpleVectorText> t = Text({u"H", u"H", u"H"});
  Ref<TTextProducer> p = MakeRef<TTextProducer>();
  p->SetVectorText(t.Get(), false);
  struct TStopper {
    int32_t Calls = 0;
    // Asks to stop at the first call. One line rectangle is still expected, so progress is
    // reported once a line is done, and the partly drawn image is returned rather than null.
    void OnProgress(bool& stop) { stop = ++Calls >= 1; }
  } stopper;
  p->OnProgress = TProducerProgress::Bind<&TStopper::OnProgress>(&stopper);
  TImage* image = p->DrawText(kWhite, kClear, 1);
  EXPECT_EQ(p->LineRects.Count, 1);
  // The three equal lines share the height, so ink from the first alone ends within the top third.
  EXPECT_LT(InkOf(image).bottom, image->Height() / 3 + 1);
  ReleaseImage(image);
  // With its text taken away the producer has nothing to draw and returns null.
  p->SetVectorText(nullptr, false);
  EXPECT_EQ(p->DrawText(kWhite, kClear, 1), nullptr);
}
