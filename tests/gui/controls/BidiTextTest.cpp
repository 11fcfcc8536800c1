#include <gtest/gtest.h>

#include <unicode/ubidi.h>

#include <random>
#include <string>
#include <vector>

#include "controls/BidiText.h"
#include "core/UString.h"

namespace qv {
namespace {

struct TResolved {
  std::vector<int> Levels;
  std::vector<int32_t> Order;  // logical index at each visual position
  bool Unidirectional = false;
};

// ICU's result for the text in a paragraph of the given ICU level.
TResolved IcuResolve(const std::u16string& text, UBiDiLevel paragraphLevel) {
  UErrorCode err = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_open();
  ubidi_setPara(bidi, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), paragraphLevel, nullptr, &err);
  TResolved out;
  const UBiDiLevel* levels = ubidi_getLevels(bidi, &err);
  out.Order.resize(text.size());
  ubidi_getVisualMap(bidi, out.Order.data(), &err);
  if (U_SUCCESS(err))
    for (size_t i = 0; i < text.size(); ++i) out.Levels.push_back(levels[i]);
  out.Unidirectional = ubidi_getDirection(bidi) != UBIDI_MIXED;
  ubidi_close(bidi);
  return out;
}

TResolved OurResolve(const std::u16string& text, int32_t mode) {
  std::vector<TBidiItem> items;
  BidiClassify(text, items);
  EXPECT_EQ(BidiResolveLevels(items.data(), int32_t(items.size()), 0, int32_t(items.size()), mode),
            int32_t(items.size()));
  TResolved out;
  std::vector<uint8_t> levels;
  for (const TBidiItem& item : items) {
    out.Levels.push_back(item.Level);
    levels.push_back(uint8_t(item.Level));
  }
  BidiReorderLevels(levels.data(), 0, int32_t(levels.size()), out.Order);
  return out;
}

std::string Codes(const std::u16string& text) {
  std::string s;
  for (char16_t c : text) s += std::to_string(int(c)) + " ";
  return s;
}

TEST(BidiText, TheFirstStrongCharacterDecidesTheDirection) {
  struct TCase {
    std::u16string Text;
    bool RightToLeft;
  };
  const TCase cases[] = {
      {u"123 abc", false},
      {u"123 \u05D0\u05D1", true},  // digits are not strong
      {u"12, 3.4/5", false},         // digits and punctuation only
      {u"", false},
      {u"\u0301\u0627", true},       // a mark before an Arabic letter
      {u"\u0416 \u05D0", false},     // Cyrillic is left to right
      {u"\u0660\u0661 x", false},    // Arabic-Indic digits are not strong either
  };
  for (const TCase& c : cases) EXPECT_EQ(IsRightToLeftText(c.Text, 1, int32_t(c.Text.size())), c.RightToLeft) << Codes(c.Text);
  // Only the range asked for counts; out-of-range starts and counts are clipped.
  EXPECT_TRUE(IsRightToLeftText(u"ab\u05D0", 3, 1));
  EXPECT_FALSE(IsRightToLeftText(u"ab\u05D0", 1, 2));
  EXPECT_FALSE(IsRightToLeftText(u"ab", 5, 10));
  EXPECT_TRUE(IsRightToLeftText(u"\u05D0", -3, 100));
}

TEST(BidiText, ReorderingReversesRunsFromTheHighestLevelDown) {
  struct TCase {
    std::vector<uint8_t> Levels;
    std::vector<int32_t> Map;
  };
  const TCase cases[] = {
      {{0, 1, 1, 0}, {0, 2, 1, 3}},
      {{2, 2, 1}, {2, 0, 1}},
      {{0, 0, 0}, {0, 1, 2}},
      {{1, 1, 1}, {2, 1, 0}},
      {{1, 2, 2, 1, 0}, {3, 1, 2, 0, 4}},
  };
  for (const TCase& c : cases) {
    std::vector<int32_t> map;
    BidiReorderLevels(c.Levels.data(), 0, int32_t(c.Levels.size()), map);
    EXPECT_EQ(map, c.Map);
  }
  // A sub-range maps its own logical indices.
  const uint8_t levels[] = {0, 0, 1, 1, 0};
  std::vector<int32_t> map;
  BidiReorderLevels(levels, 2, 2, map);
  EXPECT_EQ(map, (std::vector<int32_t>{3, 2}));
}

TEST(BidiText, RunsSplitByClassAndMarksStayWithTheirBase) {
  std::vector<std::tuple<int, int, int>> runs;
  struct TSink {
    std::vector<std::tuple<int, int, int>>* Runs;
    void Add(uint8_t cls, int32_t a, int32_t b) { Runs->emplace_back(cls, a, b); }
  } sink{&runs};
  const std::u16string text = u"ab\u0301 12\u05D0";
  EXPECT_EQ(BidiSplitRuns(text, int32_t(text.size()), 0, TBidiRunCallback::Bind<&TSink::Add>(&sink)), 4);
  EXPECT_EQ(runs, (std::vector<std::tuple<int, int, int>>{{bcL, 0, 3}, {bcWS, 3, 4}, {bcEN, 4, 6}, {bcR, 6, 7}}));
  runs.clear();
  EXPECT_EQ(BidiSplitRuns(text, 100, 4, TBidiRunCallback::Bind<&TSink::Add>(&sink)), 2) << "count clipped";
  EXPECT_EQ(BidiSplitRuns(text, 0, 0, {}), 0);
}

// Characters of every class of the table, without formatting codes, brackets,
// separators or trailing spaces: the implicit rules must agree with ICU.
const std::u16string kAlphabet = u"aZ\u00E9\u0416\u044F"  // L: Latin, Cyrillic
                                 u"\u05D0\u05EA"           // R: Hebrew
                                 u"\u0627\u0644\u064A"     // AL: Arabic
                                 u"059"                    // EN
                                 u"\u0660\u0669"           // AN
                                 u",./\u202F"              // CS
                                 u"\u0301\u064B"           // NSM
                                 u"  ";                    // WS (inner only)

TEST(BidiText, LevelsAgreeWithIcuForTheTableClasses) {
  const std::u16string table[] = {
      u"abc \u05D0\u05D1\u05D2 def",
      u"\u05D0\u05D1 123 \u05D2",
      u"\u0627\u0644 123.45 \u064A",  // numbers after Arabic letters become Arabic numbers
      u"\u0627 1,2 \u0660\u0661,\u0662",
      u"abc 1/2 \u05D0",
      u"\u05D0 1 2 b",
      u"1.2.3",
      u"\u0301\u05D0\u0301a\u0301",
      u"\u0416\u0417 \u05D0 9 \u0628",
      u"a \u202F 1",
      u"\u0660.\u0661 , 5",
  };
  std::mt19937 random(20261213);
  std::vector<std::u16string> texts(std::begin(table), std::end(table));
  for (int n = 0; n < 400; ++n) {
    std::u16string text;
    const int length = 1 + int(random() % 12);
    for (int i = 0; i < length; ++i) text += kAlphabet[random() % kAlphabet.size()];
    while (!text.empty() && text.back() == u' ') text.pop_back();
    if (!text.empty()) texts.push_back(text);
  }
  int compared = 0;
  for (const std::u16string& text : texts)
    for (const auto& [mode, icuLevel] : {std::pair<int32_t, UBiDiLevel>{bpmAuto, UBIDI_DEFAULT_LTR}, {bpmRightToLeft, 1}}) {
      const TResolved ours = OurResolve(text, mode), icu = IcuResolve(text, icuLevel);
      // ICU reports a text of numbers and letters without neutrals or right-to-left
      // letters as one direction and gives every character the paragraph level; the
      // order shown is the same, so the order is compared there.
      if (icu.Unidirectional) {
        EXPECT_EQ(ours.Order, icu.Order) << "mode " << mode << ": " << Codes(text);
      } else {
        EXPECT_EQ(ours.Levels, icu.Levels) << "mode " << mode << ": " << Codes(text);
        ++compared;
      }
    }
  EXPECT_GT(compared, 500) << "most texts are compared level by level";
}

TEST(BidiText, EmbeddingsAndOverridesNestAndClose) {
  const char16_t LRE = 0x202A, RLE = 0x202B, PDF = 0x202C, LRO = 0x202D, RLO = 0x202E;
  struct TCase {
    std::u16string Text;
    int32_t Mode;
    std::vector<int> Levels;  // of every unit, codes included
  };
  const TCase cases[] = {
      // RLE raises a left-to-right paragraph to 1; PDF returns to 0.
      {std::u16string{u'a', RLE, u'b', PDF, u'c'}, bpmAuto, {0, 0, 2, 2, 0}},
      {std::u16string{u'a', RLE, u'\u05D0', PDF, u'c'}, bpmAuto, {0, 0, 1, 1, 0}},
      // LRE in a right-to-left paragraph gives 2.
      {std::u16string{u'\u05D0', LRE, u'\u05D1', PDF}, bpmAuto, {1, 1, 3, 3}},
      // Overrides force the direction of what they hold.
      {std::u16string{RLO, u'a', u'b', PDF, u'c'}, bpmAuto, {0, 1, 1, 1, 0}},
      // The first strong letter sets the paragraph even under an override.
      {std::u16string{LRO, u'\u05D0', PDF}, bpmAuto, {1, 2, 2}},
      // Nested: PDF closes the innermost only (b is at 1, raised to 2 as a left letter).
      // The codes themselves take the level of what precedes them.
      {std::u16string{RLE, LRE, u'a', PDF, u'b', PDF, u'c'}, bpmAuto, {0, 0, 2, 2, 2, 2, 0}},
      {std::u16string{RLE, LRE, u'a', PDF, u'\u05D0', PDF, u'c'}, bpmAuto, {0, 0, 2, 2, 1, 1, 0}},
      // A PDF without an opener changes nothing.
      {std::u16string{PDF, u'a'}, bpmAuto, {0, 0}},
      // The paragraph modes: overrides of the whole paragraph.
      {u"\u05D0b", bpmLeftOverride, {2, 2}},
      {u"a\u05D0", bpmRightOverride, {1, 1}},
      {u"a\u05D0", bpmLeftToRight, {2, 3}},
  };
  for (const TCase& c : cases) {
    std::vector<TBidiItem> items;
    BidiClassify(c.Text, items);
    BidiResolveLevels(items.data(), int32_t(items.size()), 0, int32_t(items.size()), c.Mode);
    std::vector<int> levels;
    for (const TBidiItem& item : items) levels.push_back(item.Level);
    EXPECT_EQ(levels, c.Levels) << Codes(c.Text);
  }
}

TEST(BidiText, NestingStopsBelowTheLevelLimitAndItsClosersMatch) {
  const char16_t LRE = 0x202A, RLE = 0x202B, PDF = 0x202C;
  // 70 alternating embeddings would climb to 70: the levels stop at 62.
  std::u16string text;
  for (int i = 0; i < 70; ++i) text += (i % 2) ? LRE : RLE;
  text += u'a';
  // Closing the 8 that were refused leaves the deepest valid level in place ...
  for (int i = 0; i < 8; ++i) text += PDF;
  text += u'b';
  // ... and the next closes a real one.
  text += PDF;
  text += u'\u05D0';
  std::vector<TBidiItem> items;
  BidiClassify(text, items);
  BidiResolveLevels(items.data(), int32_t(items.size()), 0, int32_t(items.size()), bpmAuto);
  EXPECT_EQ(items[70].Level, 62);
  EXPECT_EQ(items[79].Level, 62);
  EXPECT_EQ(items[81].Level, 61);
  for (const TBidiItem& item : items) EXPECT_LT(item.Level, kBidiMaxLevel);
}

TEST(BidiText, ResolvedRunsGiveTheirLayoutDirection) {
  std::vector<TBidiItem> items;
  const std::u16string text{u'a', u'\u05D0', u'1', char16_t(0x202C)};
  BidiClassify(text, items);
  BidiResolveLevels(items.data(), 4, 0, 4, bpmAuto);
  EXPECT_EQ(BidiLineMode(items[0]), 3);
  EXPECT_EQ(BidiLineMode(items[1]), 4);
  EXPECT_EQ(BidiLineMode(items[2]), 3) << "a number at level 2";
  EXPECT_EQ(BidiLineMode(items[3]), 0);
}

TEST(BidiText, ResolvingClipsItsRangeAndRefusesNonsense) {
  std::vector<TBidiItem> items;
  BidiClassify(u"\u05D0abc", items);
  EXPECT_EQ(BidiResolveLevels(items.data(), 4, 1, 100, bpmAuto), 3);
  EXPECT_EQ(items[0].Level, 0) << "outside the range: untouched";
  EXPECT_EQ(items[0].Class, bcR);
  EXPECT_EQ(BidiResolveLevels(items.data(), 4, 4, 1, bpmAuto), 0);
  EXPECT_EQ(BidiResolveLevels(items.data(), 4, -1, 1, bpmAuto), 0);
  EXPECT_EQ(BidiResolveLevels(nullptr, 4, 0, 4, bpmAuto), 0);
}

}  // namespace
}  // namespace qv
