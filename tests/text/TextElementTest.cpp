#include "text/TextElement.h"

#include <gtest/gtest.h>

#include "imaging/Image.h"

using namespace qv;

namespace {

TFontParams Arial(float size, uint8_t style = 0, bool transparent = true) {
  return MakeFontParams(u"Arial", size, style, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), transparent);
}

// Character k (1-based) is 10 * k wide; every measurement is counted.
class TCountingElement : public TImageTextElement {
 public:
  TCountingElement(const std::u16string& text) : TImageTextElement(text, 1, int32_t(text.size()), Arial(10), 0) {}
  int32_t GetRangeWidth(int32_t start, int32_t count) override {
    ++Measured;
    int32_t w = 0;
    for (int32_t k = start; k < start + count; ++k) w += 10 * k;
    return w;
  }
  void GetWidthInfo(TTextWidthInfo& info) override {
    info = TTextWidthInfo();
    info.Width = GetRangeWidth(1, Length());
    info.InkWidth = info.Width;
  }
  int32_t Measured = 0;
};

struct TShrinker {
  int32_t Calls = 0;
  int32_t ByOne(TTextElement*, int32_t count, bool) {
    ++Calls;
    return count - 1;
  }
  int32_t Stuck(TTextElement*, int32_t count, bool) {
    ++Calls;
    return count;
  }
};

}  // namespace

TEST(TextElementTest, CachedRangeWidthsUsePrefixAndSuffixOnly) {
  Ref<TCountingElement> e = MakeRef<TCountingElement>(u"abcd");  // widths 10 20 30 40
  EXPECT_EQ(e->GetCachedRangeWidth(1, 2), 30);
  EXPECT_EQ(e->GetCachedRangeWidth(1, 2), 30);
  EXPECT_EQ(e->Measured, 1);
  EXPECT_EQ(e->GetCachedRangeWidth(3, 2), 70);  // the last two
  EXPECT_EQ(e->GetCachedRangeWidth(3, 9), 70);  // clipped to the text
  EXPECT_EQ(e->Measured, 2);
  // Two characters ending one before the end are measured, not taken from the suffix.
  EXPECT_EQ(e->GetCachedRangeWidth(2, 2), 50);
  EXPECT_EQ(e->Measured, 3);
  EXPECT_EQ(e->GetCachedRangeWidth(2, 0), 0);
}

TEST(TextElementTest, FitCountShrinksUntilTheRangeFits) {
  Ref<TCountingElement> e = MakeRef<TCountingElement>(u"abcd");  // total 100
  TShrinker s;
  const TShrinkFunc byOne = TShrinkFunc::Bind<&TShrinker::ByOne>(&s);
  EXPECT_EQ(e->FitCount(1, 100, byOne), 4);
  EXPECT_EQ(s.Calls, 0);
  EXPECT_EQ(e->FitCount(1, 60, byOne), 3);  // 10 + 20 + 30
  EXPECT_EQ(e->FitCount(1, 5, byOne), 0);
  EXPECT_EQ(e->FitCount(3, 45, byOne), 1);  // 30 fits, 70 does not
  EXPECT_EQ(e->FitCount(9, 45, byOne), 1);  // start beyond the end is the last character
  // A callback that never shrinks cannot hang the caller.
  const TShrinkFunc stuck = TShrinkFunc::Bind<&TShrinker::Stuck>(&s);
  EXPECT_EQ(e->FitCount(1, 35, stuck), 2);
}

TEST(TextElementTest, CaretBoundsAndCharIndexAtX) {
  Ref<TCountingElement> e = MakeRef<TCountingElement>(u"abc");  // carets 0 10 30 60
  EXPECT_EQ(e->GetCharBounds(0).Left, 0);
  EXPECT_EQ(e->GetCharBounds(0).Right, 0);
  EXPECT_EQ(e->GetCharBounds(2).Left, 10);
  EXPECT_EQ(e->GetCharBounds(2).Right, 30);
  EXPECT_EQ(e->GetCharBounds(8).Right, e->GetCharBounds(3).Right);
  struct TCase {
    int32_t X, Index;
  } cases[] = {{-5, 0}, {4, 0}, {6, 1}, {20, 1}, {21, 2}, {44, 2}, {46, 3}, {500, 3}};
  for (const TCase& c : cases) {
    int32_t index = -1;
    EXPECT_TRUE(e->CharIndexAtX(c.X, index));
    EXPECT_EQ(index, c.Index) << "x=" << c.X;
  }
}

TEST(TextElementTest, InkAndBoundsRectangles) {
  TTextElement* t = CreateImageTextElement(u"xHx", 2, 1, Arial(20), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Length(), 1);
  TFontMetrics m;
  t->GetFontMetrics(m);
  EXPECT_GT(m.Height, 20);
  TRect bounds, ink;
  t->GetBoundsRect(bounds, TPoint{100, 50});
  EXPECT_EQ(bounds, (TRect{100, 50, 100 + t->GetTextWidth(), 50 + m.Height}));
  t->GetInkRect(ink, TPoint{100, 50});
  TTextWidthInfo w;
  t->GetWidthInfo(w);
  EXPECT_EQ(ink, (TRect{100 + w.InkLeft, 50, 100 + w.InkLeft + w.InkWidth + 1, 50 + m.Height}));
  TRefObject::Release(t);

  // Underlined: the rectangle reaches the underline's bottom.
  TTextElement* u = CreateImageTextElement(u"f", 1, 1, Arial(40, fsUnderline), 0);
  u->GetFontMetrics(m);
  u->GetInkRect(ink, TPoint{0, 0});
  EXPECT_EQ(ink.bottom, std::max(m.Height, m.Ascent - u->GetUnderlinePosition() + u->GetUnderlineThickness()));
  EXPECT_LE(ink.left, 0);
  TRefObject::Release(u);
}

TEST(TextElementTest, ImageCacheKeepsTheThreeMostRecentColourSets) {
  Ref<TImageTextElement> e = MakeRef<TImageTextElement>(u"Hello", 1, 5, Arial(12), 0);
  const TFColor colours[4] = {MakeFColor(255, 0, 0), MakeFColor(0, 255, 0), MakeFColor(0, 0, 255),
                              MakeFColor(9, 9, 9)};
  TImage* images[4] = {};
  TPoint offset;
  for (int i = 0; i < 3; ++i) {
    e->SetColors(colours[i], MakeFColor(255, 255, 255), true);
    images[i] = e->GetImage(0, offset);
    ASSERT_NE(images[i], nullptr);
  }
  EXPECT_EQ(e->ImageCount(), 3);
  // A hit answers the same image and makes it the most recent.
  e->SetColors(colours[0], MakeFColor(255, 255, 255), true);
  EXPECT_EQ(e->GetImage(0, offset), images[0]);
  // A fourth set evicts the least recently used one (colours[1]).
  e->SetColors(colours[3], MakeFColor(255, 255, 255), true);
  images[3] = e->GetImage(0, offset);
  EXPECT_EQ(e->ImageCount(), 3);
  for (int i : {0, 2, 3}) {
    e->SetColors(colours[i], MakeFColor(255, 255, 255), true);
    EXPECT_EQ(e->GetImage(0, offset), images[i]) << i;
  }
  e->SetColors(colours[1], MakeFColor(255, 255, 255), true);
  TImage* again = e->GetImage(0, offset);
  ASSERT_NE(again, nullptr);
  uint32_t px = 0;
  // Freshly rendered in red: some pixel carries the colour.
  bool red = false;
  for (int32_t y = 0; y < again->Height() && !red; ++y)
    for (int32_t x = 0; x < again->Width() && !red; ++x) {
      again->GetBitmap()->ReadRow32(&px, 0, x, y, 1);
      red = AlphaOf(px) == 255 && (px & 0xFFFFFF) == 0x00FF00;
    }
  EXPECT_TRUE(red);
  EXPECT_EQ(MakeRef<TImageTextElement>(u"", 1, 0, Arial(12), 0)->GetImage(0, offset), nullptr);
}

TEST(TextElementTest, NoElementsWithoutTextServices) {
  TFontUtils* saved = TextServices();
  TRefObject::AddRef(saved);
  SetTextServices(nullptr);
  EXPECT_EQ(CreateImageTextElement(u"abc", 1, 3, Arial(12), 0), nullptr);
  TFontMetrics m;
  m.Height = 5;
  GetFontMetricsOrDefault(m, Arial(12));
  EXPECT_EQ(m.Height, 0);
  SetTextServices(saved);
  GetFontMetricsOrDefault(m, Arial(12));
  EXPECT_GT(m.Height, 0);
}
