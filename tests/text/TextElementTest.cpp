/*
 * Checks how text elements measure, fit, hit-test and render text. The first tests replace
 * measurement with simple sums, so that expected widths can be worked out by hand; later ones
 * compare real font measurements with slow reference searches that measure each range on its own.
 * The last tests install other text services, to count the work done or to go without the one-pass
 * measurement. The services are global, so a test that swaps them keeps a reference to the old
 * ones and puts them back for the tests after it.
 */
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
  // Does no clipping: a count past the end would add characters that do not exist, so the caller
  // has to clip first. For "abcd" the range from 2 with count 2 gives 20 + 30 = 50.
  int32_t GetRangeWidth(int32_t start, int32_t count) override {
    ++Measured;
    int32_t w = 0;
    for (int32_t k = start; k < start + count; ++k) w += 10 * k;
    return w;
  }
  // The whole width goes through GetRangeWidth and so raises Measured as well. Ink and advance are
  // equally wide here, which keeps overhangs out of the hand-worked numbers.
  void GetWidthInfo(TTextWidthInfo& info) override {
    info = TTextWidthInfo();
    info.Width = GetRangeWidth(1, Length());
    info.InkWidth = info.Width;
  }
  int32_t Measured = 0;
};

// Shrink callbacks for FitCount. They are bound by address, so the object must outlive the
// TShrinkFunc made from it; both methods add to the same Calls.
struct TShrinker {
  int32_t Calls = 0;
  int32_t ByOne(TTextElement*, int32_t count, bool) {
    ++Calls;
    return count - 1;
  }
  // Hands the count back unchanged, which would loop forever in a search that relied on the
  // callback alone to make progress.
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
  // The repeated question was answered from the cache.
  EXPECT_EQ(e->Measured, 1);
  EXPECT_EQ(e->GetCachedRangeWidth(3, 2), 70);  // the last two
  EXPECT_EQ(e->GetCachedRangeWidth(3, 9), 70);  // clipped to the text
  EXPECT_EQ(e->Measured, 2);
  // Two characters ending one before the end are measured, not taken from the suffix.
  EXPECT_EQ(e->GetCachedRangeWidth(2, 2), 50);
  // A suffix looked up by its count alone would have answered 70 here, the width of the last two
  // characters.
  EXPECT_EQ(e->Measured, 3);
  EXPECT_EQ(e->GetCachedRangeWidth(2, 0), 0);
}

TEST(TextElementTest, FitCountShrinksUntilTheRangeFits) {
  Ref<TCountingElement> e = MakeRef<TCountingElement>(u"abcd");  // total 100
  TShrinker s;
  const TShrinkFunc byOne = TShrinkFunc::Bind<&TShrinker::ByOne>(&s);
  EXPECT_EQ(e->FitCount(1, 100, byOne), 4);
  // A width equal to the limit fits, and a whole text that fits is accepted without asking the
  // callback.
  EXPECT_EQ(s.Calls, 0);
  EXPECT_EQ(e->FitCount(1, 60, byOne), 3);  // 10 + 20 + 30
  // Even the first character is 10 wide, so the count runs down to zero, which is a valid answer.
  EXPECT_EQ(e->FitCount(1, 5, byOne), 0);
  EXPECT_EQ(e->FitCount(3, 45, byOne), 1);  // 30 fits, 70 does not
  EXPECT_EQ(e->FitCount(9, 45, byOne), 1);  // start beyond the end is the last character
  // A callback that never shrinks cannot hang the caller.
  const TShrinkFunc stuck = TShrinkFunc::Bind<&TShrinker::Stuck>(&s);
  // The element has to take a character off itself when the callback does not: 100 and 60 are too
  // wide, 30 fits, so the answer is 2, the same as with ByOne.
  EXPECT_EQ(e->FitCount(1, 35, stuck), 2);
}

TEST(TextElementTest, CaretBoundsAndCharIndexAtX) {
  Ref<TCountingElement> e = MakeRef<TCountingElement>(u"abc");  // carets 0 10 30 60
  // Index 0 is the caret before the first character, with both edges at 0. Index k from 1 on has
  // the edges of character k, and an index past the end is taken as the last one.
  EXPECT_EQ(e->GetCharBounds(0).Left, 0);
  EXPECT_EQ(e->GetCharBounds(0).Right, 0);
  EXPECT_EQ(e->GetCharBounds(2).Left, 10);
  EXPECT_EQ(e->GetCharBounds(2).Right, 30);
  EXPECT_EQ(e->GetCharBounds(8).Right, e->GetCharBounds(3).Right);
  struct TCase {
    int32_t X, Index;
  } cases[] = {{-5, 0}, {4, 0}, {6, 1}, {20, 1}, {21, 2}, {44, 2}, {46, 3}, {500, 3}};
  // The nearest caret wins and a tie goes to the lower index: 20 lies midway between 10 and 30 and
  // gives 1, while 21 gives 2. Between 30 and 60 the change comes at 45, so 44 gives 2 and 46
  // gives 3. Positions outside the text give the first or last caret.
  for (const TCase& c : cases) {
    // Starts at a value no answer can have, so that an output left unwritten is noticed.
    int32_t index = -1;
    EXPECT_TRUE(e->CharIndexAtX(c.X, index));
    EXPECT_EQ(index, c.Index) << "x=" << c.X;
  }
}

TEST(TextElementTest, InkAndBoundsRectangles) {
  // Only the H, one character from position 2, belongs to the element. The raw pointer carries a
  // reference that the test gives back with Release.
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
  // Horizontally the rectangle follows the ink, from InkLeft to one pixel beyond the ink width;
  // vertically it takes the font's full height, however low the letter is.
  EXPECT_EQ(ink, (TRect{100 + w.InkLeft, 50, 100 + w.InkLeft + w.InkWidth + 1, 50 + m.Height}));
  TRefObject::Release(t);

  // Underlined: the rectangle reaches the underline's bottom.
  TTextElement* u = CreateImageTextElement(u"f", 1, 1, Arial(40, fsUnderline), 0);
  u->GetFontMetrics(m);
  u->GetInkRect(ink, TPoint{0, 0});
  // The underline position counts upwards from the baseline, so a negative one lies below it. An
  // ascent of 30, a position of -4 and a thickness of 2 put the bottom at 36, which counts only if
  // it exceeds the font height.
  EXPECT_EQ(ink.bottom, std::max(m.Height, m.Ascent - u->GetUnderlinePosition() + u->GetUnderlineThickness()));
  EXPECT_LE(ink.left, 0);
  TRefObject::Release(u);
}

TEST(TextElementTest, ImageCacheKeepsTheThreeMostRecentColourSets) {
  Ref<TImageTextElement> e = MakeRef<TImageTextElement>(u"Hello", 1, 5, Arial(12), 0);
  const TFColor colours[4] = {MakeFColor(255, 0, 0), MakeFColor(0, 255, 0), MakeFColor(0, 0, 255),
                              MakeFColor(9, 9, 9)};
  // These pointers are not released here; they serve only to tell whether a later call answers the
  // same image.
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
  // From oldest to newest the order is now green, blue, red, which makes green the next to go.
  EXPECT_EQ(e->GetImage(0, offset), images[0]);
  // A fourth set evicts the least recently used one (colours[1]).
  e->SetColors(colours[3], MakeFColor(255, 255, 255), true);
  images[3] = e->GetImage(0, offset);
  EXPECT_EQ(e->ImageCount(), 3);
  // Index 1 is left out because asking for it would render it again and evict one of the three
  // being checked.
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
      // Looks for an opaque pixel of pure green, the colour of colours[1]. Demanding full alpha
      // passes over the partly covered pixels at glyph edges.
      again->GetBitmap()->ReadRow32(&px, 0, x, y, 1);
      red = AlphaOf(px) == 255 && (px & 0xFFFFFF) == 0x00FF00;
    }
  EXPECT_TRUE(red);
  // An empty text has nothing to draw and gives no image.
  EXPECT_EQ(MakeRef<TImageTextElement>(u"", 1, 0, Arial(12), 0)->GetImage(0, offset), nullptr);
}

TEST(TextElementTest, NoElementsWithoutTextServices) {
  TFontUtils* saved = TextServices();
  // The added reference keeps the old services alive while they are not installed. It is not
  // released here, since it goes back with them to SetTextServices at the end.
  TRefObject::AddRef(saved);
  SetTextServices(nullptr);
  EXPECT_EQ(CreateImageTextElement(u"abc", 1, 3, Arial(12), 0), nullptr);
  TFontMetrics m;
  // A height set beforehand shows that the metrics are overwritten with zeros and not just left as
  // they were.
  m.Height = 5;
  GetFontMetricsOrDefault(m, Arial(12));
  EXPECT_EQ(m.Height, 0);
  SetTextServices(saved);
  GetFontMetricsOrDefault(m, Arial(12));
  EXPECT_GT(m.Height, 0);
}

// ---- long texts: every range from one pass -------------------------------------------

namespace {

// The text services measuring one range at a time, as every range used to be measured:
// the reference the elements' answers must equal.
int32_t RangeWidth(const TFontParams& font, const std::u16string& text, int32_t start, int32_t count) {
  return TextServices()->GetTextWidth(font, text, start, count);
}

// The overhangs are required outputs of MeasureText but play no part in the comparison, so they
// are dropped.
int32_t WholeWidth(const TFontParams& font, const std::u16string& text) {
  int32_t l = 0, r = 0;
  return TextServices()->MeasureText(font, text, 1, int32_t(text.size()), l, r);
}

// Shrinks to the last space before the count, else by one character.
struct TWordShrinker {
  const std::u16string* Text;
  // For "ab cd" with a count of 5 the answer is 3, the space included. Every answer is smaller
  // than the count, and a count of 1 gives 0, so a search using it comes to an end.
  int32_t Shrink(TTextElement*, int32_t count, bool) {
    for (int32_t k = count - 1; k > 0; --k)
      if ((*Text)[size_t(k - 1)] == u' ') return k;
    return count - 1;
  }
};

// The linear search from the whole range down, each range measured on its own.
int32_t ReferenceFit(const TFontParams& font, const std::u16string& text, int32_t start, int32_t maxWidth,
                     TWordShrinker* words) {
  const int32_t n = int32_t(text.size());
  // A start outside the text moves to the nearest character, as FitCount does with a start of 9 in
  // a text of four.
  start = std::clamp(start, 1, std::max(n, 1));
  int32_t count = n - start + 1;
  if (n == 0 || count <= 0) return 0;
  if (start == 1 && WholeWidth(font, text) <= maxWidth) return count;
  // Takes the first count that fits on the way down. A longer range can be narrower than a shorter
  // one, so widths are not sorted by count and a plain halving search could stop at a different
  // answer.
  while (count > 0 && RangeWidth(font, text, start, count) > maxWidth)
    count = words ? words->Shrink(nullptr, count, false) : count - 1;
  return std::max(count, 0);
}

// The nearest caret over every position, each prefix measured on its own.
int32_t ReferenceIndexAtX(const TFontParams& font, const std::u16string& text, int32_t x) {
  int32_t index = 0;
  // Distances are kept in 64 bits, so the subtraction cannot overflow for any 32-bit position.
  int64_t best = 2147483647;
  for (int32_t i = 0; i <= int32_t(text.size()); ++i) {
    const int32_t left = i < 1 ? 0 : RangeWidth(font, text, 1, i - 1), right = i < 1 ? 0 : RangeWidth(font, text, 1, i);
    // The strict comparison keeps the earlier index on a tie, which is the rule the element must
    // follow too.
    if (std::llabs(int64_t(left) - x) < best) index = i, best = std::llabs(int64_t(left) - x);
    if (std::llabs(int64_t(x) - right) < best) index = i, best = std::llabs(int64_t(x) - right);
  }
  return index;
}

struct TFontCase {
  const char* Name;
  TFontParams Font;
};

// Covers upright and slanted, plain and bold, underlined and opaque text, so that agreement does
// not rest on one style. The names appear only in failure messages.
std::vector<TFontCase> FontCases() {
  return {{"sans", Arial(11)},
          {"sans italic underlined", Arial(14, fsItalic | fsUnderline)},
          {"serif bold italic", MakeFontParams(u"DejaVu Serif", 13, fsBold | fsItalic, MakeFColor(0, 0, 0),
                                               MakeFColor(255, 255, 255), false)}};
}

// Overhanging letters, a combining mark and a zero-width space, surrogate pairs whole
// and halves alone, and other scripts: the cases where a longer range can be narrower.
const std::u16string kTexts[] = {
    u"fjord fifty jiffy",
    u"e\u0301f\u0301j\u200Bf\u200Bj",
    u"a\U0001F600b\U0001F3B5\U0001F3B5c",
    u"\xD83D" u"a\xDE00" u"b\xD83D\xDE00\xDE00\xD83D",
    u"\u65E5\u672C\u8A9E \u041F\u0440\u0438\u0432\u0435\u0442 \u05E9\u05DC\u05D5\u05DD ff",
    u"W",
    u""};

}  // namespace

TEST(TextElementTest, EveryRangeWidthEqualsTheServicesMeasurement) {
  for (const TFontCase& f : FontCases())
    for (const std::u16string& text : kTexts) {
      Ref<TImageTextElement> e = MakeRef<TImageTextElement>(text, 1, int32_t(text.size()), f.Font, 0);
      const int32_t n = e->Length();
      // Starts and counts run from -1 to one past the length, so the element must also agree with
      // the services on ranges that are empty or partly outside the text.
      for (int32_t start = -1; start <= n + 1; ++start)
        for (int32_t count = -1; count <= n + 1; ++count)
          ASSERT_EQ(e->GetRangeWidth(start, count), RangeWidth(f.Font, text, start, count))
              << f.Name << " text " << int(&text - kTexts) << " start " << start << " count " << count;
    }
}

TEST(TextElementTest, FitAndCaretAnswersEqualTheRangeByRangeSearch) {
  // Guards the test data: without a longer prefix that is narrower, a search that wrongly assumes
  // growing widths would pass as well.
  bool narrowerLonger = false;
  for (const TFontCase& f : FontCases())
    for (const std::u16string& base : kTexts) {
      // Long enough to cut inside, short enough for the reference's quadratic search.
      std::u16string text;
      // The added spaces give the word shrinker places to stop, and the empty base becomes four
      // spaces, so each start tried below lies inside the text.
      for (int i = 0; i < 4; ++i) text += base + u" ";
      Ref<TImageTextElement> e = MakeRef<TImageTextElement>(text, 1, int32_t(text.size()), f.Font, 0);
      const int32_t n = e->Length(), full = WholeWidth(f.Font, text);
      for (int32_t k = 2; k <= n; ++k)
        narrowerLonger |= RangeWidth(f.Font, text, 1, k) < RangeWidth(f.Font, text, 1, k - 1);
      TWordShrinker words{&text};
      const TShrinkFunc byWord = TShrinkFunc::Bind<&TWordShrinker::Shrink>(&words);
      const std::string what = std::string(f.Name) + " text " + std::to_string(&base - kTexts);
      for (int32_t start : {1, 2, n / 2, n - 1, n}) {
        // Samples limits from below zero, where nothing fits, to about the whole width. A full
        // width of 230 gives steps of 11 and 22 limits, from -1 to 230.
        for (int32_t w = -1; w <= full + 2; w += 1 + full / 23) {
          EXPECT_EQ(e->FitCount(start, w, TShrinkFunc()), ReferenceFit(f.Font, text, start, w, nullptr))
              << what << " start " << start << " width " << w;
          EXPECT_EQ(e->FitCount(start, w, byWord), ReferenceFit(f.Font, text, start, w, &words))
              << what << " by words, start " << start << " width " << w;
        }
      }
      for (int32_t x = -3; x <= full + 3; x += 1 + full / 41) {
        int32_t index = -1;
        EXPECT_EQ(e->CharIndexAtX(x, index), true);
        EXPECT_EQ(index, ReferenceIndexAtX(f.Font, text, x)) << what << " x " << x;
      }
    }
  EXPECT_TRUE(narrowerLonger) << "the table holds a text whose longer prefix is narrower";
}

namespace {

// The window font services, counting what is measured.
class TCountingServices : public TWinFontUtils {
 public:
  int64_t Units = 0;  // characters measured range by range
  int32_t Passes = 0;
  int32_t MeasureText(const TFontParams& font, const std::u16string& text, int32_t start, int32_t count,
                      int32_t& leftOverhang, int32_t& rightOverhang) override {
    // Counts only characters that exist: in a text of ten, start 8 with count 9 adds 3.
    if (start >= 1) Units += std::max(0, std::min(count, int32_t(text.size()) - start + 1));
    return TWinFontUtils::MeasureText(font, text, start, count, leftOverhang, rightOverhang);
  }
  bool MeasureTextRanges(const TFontParams& font, const std::u16string& text, TTextRangeWidths& widths) override {
    ++Passes;
    return TWinFontUtils::MeasureTextRanges(font, text, widths);
  }
};

// Installs counting services for its lifetime.
struct TCountingScope {
  // Members are initialised before the constructor body runs, so this still reads the services
  // that were installed before.
  TFontUtils* Saved = TextServices();
  TCountingServices* Services = Create<TCountingServices>();
  TCountingScope() {
    TRefObject::AddRef(Saved);
    SetTextServices(Services);
  }
  // Counters must be read through Services before this point, while the counting services are
  // still installed.
  ~TCountingScope() { SetTextServices(Saved); }
};

}  // namespace

// A file name of 100,000 characters fitted with an ellipsis, a click in a long line: the
// text is measured in one pass, not once per character.
TEST(TextElementTest, ALongTextIsMeasuredOnceWhateverIsAsked) {
  std::u16string text;
  while (text.size() < 100000) text += u"/home/user/Videos/clip-\U0001F3B5 fjord ";
  // Declared before the element, so the element is destroyed first and the old services return
  // after it.
  TCountingScope scope;
  Ref<TImageTextElement> e = MakeRef<TImageTextElement>(text, 1, int32_t(text.size()), Arial(10), 0);
  const int32_t full = e->GetTextWidth();
  const int32_t fit = e->FitCount(1, 300, TShrinkFunc());
  EXPECT_GT(fit, 10);
  EXPECT_LT(fit, 100);
  // The answer is tight: this count fits and one more character does not. Both widths must come
  // from the same pass, or the counters checked at the end would rise.
  EXPECT_LE(e->GetCachedRangeWidth(1, fit), 300);
  EXPECT_GT(e->GetCachedRangeWidth(1, fit + 1), 300);
  TWordShrinker words{&text};
  EXPECT_GT(e->FitCount(50000, 500, TShrinkFunc::Bind<&TWordShrinker::Shrink>(&words)), 0);
  int32_t index = -1;
  EXPECT_TRUE(e->CharIndexAtX(full / 2, index));
  // The text repeats one phrase, so half the width falls near half the characters; a twentieth of
  // the length allows for the uneven letters.
  EXPECT_NEAR(index, e->Length() / 2, e->Length() / 20);
  EXPECT_EQ(e->GetCharBounds(e->Length()).Right, e->GetCachedRangeWidth(1, e->Length()));
  EXPECT_EQ(scope.Services->Passes, 1);
  EXPECT_LE(scope.Services->Units, int64_t(text.size())) << "the whole width, and no range measured on its own";
}

// Services that measure range by range only still answer, through the old path.
TEST(TextElementTest, ServicesWithoutTheOnePassStillMeasureEachRange) {
  class TPlainServices : public TWinFontUtils {
   public:
    // Calls the base class directly and so skips the one-pass measurement of TWinFontUtils, which
    // leaves the element to measure each range separately.
    bool MeasureTextRanges(const TFontParams& font, const std::u16string& text, TTextRangeWidths& widths) override {
      return TFontUtils::MeasureTextRanges(font, text, widths);
    }
  };
  TFontUtils* saved = TextServices();
  TRefObject::AddRef(saved);
  SetTextServices(Create<TPlainServices>());
  const std::u16string text = u"fjord fifty jiffy";
  Ref<TImageTextElement> e = MakeRef<TImageTextElement>(text, 1, int32_t(text.size()), Arial(11), 0);
  EXPECT_EQ(e->GetRangeWidth(3, 5), RangeWidth(Arial(11), text, 3, 5));
  EXPECT_EQ(e->FitCount(1, 40, TShrinkFunc()), ReferenceFit(Arial(11), text, 1, 40, nullptr));
  TImage* image = nullptr;
  TPoint offset;
  // Rendering a span depends on the one-pass widths, so without them the element declines and
  // returns false.
  EXPECT_FALSE(e->RenderSpan(0, 10, image, offset));
  SetTextServices(saved);
}
