/*
 * Lays out single paragraphs in an offscreen frame tree and checks their runs, line records, caret
 * rectangles, point lookups and selection edits. The width decides the lines, so a case settles
 * the bounds first and queries afterwards, often building at a throwaway width because text can be
 * measured only once the control exists. Expected positions come from widths measured in the
 * control's own font, or from its runs, so they follow the font in use. Character positions in
 * line records, caret rectangles and selections count from 1, while the column that PositionAt
 * returns is the number of characters before the caret.
 */
#include <gtest/gtest.h>

#include "controls/MemoParagraph.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::TFrameTree;

// Holds one paragraph and the tree it lives in; P is a plain pointer into that tree and is valid
// only as long as this object. The default origin of 10, 20 makes screen and client coordinates
// differ, so mixing them up shows in the point tests.
struct TParagraph {
  TFrameTree Tree{400, 300};
  TFrameMultiline* P = nullptr;
  TParagraph(const std::u16string& text, int32_t width, bool wrap = true, TPoint at = {10, 20}) {
    P = Tree.Add<TFrameMultiline>(Tree.Root.Get(), TRect{at.x, at.y, at.x + width, at.y + 100});
    P->SetWordWrap(wrap);
    P->SetText(text);
  }
  // Measures text with the paragraph's own font, from character 1 on. When no layout is created
  // the width counts as 0.
  int32_t W(const std::u16string& s) {
    Ref<TTextElement> e = Ref<TTextElement>::Adopt(P->Frame->CreateTextLayout(s, 1, int32_t(s.size()), Font(), 0));
    return e ? e->GetTextWidth() : 0;
  }
  TFontParams Font() {
    TFontParams f;
    P->GetFont(f);
    return f;
  }
  std::vector<int32_t> LineStarts() const {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < P->LineCount(); ++i) v.push_back(P->Line(i).FirstChar);
    return v;
  }
  // A point inside the paragraph, in screen coordinates.
  TPoint Screen(int32_t x, int32_t y) {
    const TPoint o = P->ClientToScreen();
    return TPoint{o.x + x, o.y + y};
  }
};

TEST(MemoLayout, AnEmptyOrUnsizedParagraphHasNoLineRecords) {
  TParagraph e(u"", 100);
  // Asserted to be positive first; with a height of 0 the preferred-height checks below would
  // prove nothing.
  const int32_t h = e.P->GetLineHeight();
  ASSERT_GT(h, 0);
  EXPECT_EQ(e.P->RunCount(), 0);
  EXPECT_EQ(e.P->LineCount(), 0);
  EXPECT_EQ(e.P->GetPreferredHeight(100), h);
  EXPECT_EQ(e.P->GetPreferredHeight(37), h);
  const TRect r = e.P->GetCaretRect(1);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 0);
  EXPECT_EQ(r.bottom, 0);
  int32_t column = 77;
  bool lineEnd = true;
  EXPECT_FALSE(e.P->PositionAt(e.Screen(5, 5), column, lineEnd));
  EXPECT_EQ(column, 77) << "the caller's column stays";

  // Splitting into runs does not depend on the width: word, space and word give three runs even at
  // width 0, while line records wait for a usable width.
  TParagraph z(u"first second", 0);
  EXPECT_EQ(z.P->RunCount(), 3);
  EXPECT_EQ(z.P->LineCount(), 0);
  EXPECT_EQ(z.P->GetCaretRect(2).right, 0);
  z.P->SetBounds(TRect{0, 0, 300, 40});
  EXPECT_EQ(z.P->LineCount(), 1) << "sizing lays it out";
}

TEST(MemoLayout, WrappingBreaksAfterSpacesElseBetweenCharacters) {
  struct TCase {
    const char* Name;
    std::u16string Text;
    std::u16string Fits;  // the width is this text's width plus Extra
    int32_t Extra;
    std::vector<int32_t> Starts;
  };
  // One character outside the basic plane takes two UTF-16 units, so three of them on lines of
  // their own start at 1, 3 and 5.
  const std::u16string pair = u"\U0001D400";
  // Starts are 1-based. In "one two three" the width ends after "two"; the space behind it hangs
  // over, so the break moves from after "one " (start 5) to after "two " (start 9).
  const TCase cases[] = {
      {"between word+space and both", u"first go", u"first g", 0, {1, 7}},
      {"the space itself overflows", u"first go", u"first", 0, {1, 7}},
      {"the later space replaces the earlier", u"one two three", u"one two", 0, {1, 9}},
      {"a word wider than the width", u"aaaaaaaa", u"aaa", 0, {1, 4, 7}},
      {"width 1: one character per line", u"abcd", u"", 1, {1, 2, 3, 4}},
      {"a surrogate pair stays whole", pair + pair + pair, u"", 1, {1, 3, 5}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Width 10 is a placeholder: the real width needs W, which needs the paragraph to exist.
    TParagraph m(c.Text, 10);
    const int32_t width = m.W(c.Fits) + c.Extra;
    m.P->SetBounds(TRect{0, 0, width, 100});
    EXPECT_EQ(m.LineStarts(), c.Starts);
    // Lines must join without gap or overlap and use up the text: "first go" gives 6 + 2 = 8
    // characters, the hanging space belonging to the first line.
    int32_t covered = 0;
    for (int32_t i = 0; i < m.P->LineCount(); ++i) {
      const TLineInfo& l = m.P->Line(i);
      // Even a width too small for one character must yield a line of one, otherwise the layout
      // could not advance.
      EXPECT_GE(l.Length, 1);
      EXPECT_EQ(l.FirstChar, covered + 1);
      covered += l.Length;
    }
    EXPECT_EQ(covered, m.P->Length());
    // The height asked for another width counts the same lines that width lays out.
    const int32_t h = m.P->GetLineHeight();
    EXPECT_EQ(m.P->GetPreferredHeight(width), h * int32_t(c.Starts.size()));
    // After this the current layout has one line, so the height asked below cannot be read off the
    // existing line records; it has to be counted for the width passed in.
    m.P->SetBounds(TRect{0, 0, width + 1000, 100});
    EXPECT_EQ(m.P->LineCount(), 1);
    EXPECT_EQ(m.P->GetPreferredHeight(width), h * int32_t(c.Starts.size()));
  }

  TParagraph first(u"first go", 10);
  first.P->SetBounds(TRect{0, 0, first.W(u"first g"), 100});
  EXPECT_EQ(first.P->Line(0).Width, first.W(u"first")) << "the hanging space is not counted";
  first.P->SetWordWrap(false);
  EXPECT_EQ(first.P->LineCount(), 1);
  EXPECT_EQ(first.P->GetPreferredHeight(5), first.P->GetLineHeight());
  // Run by run: the runs' own widths, not the whole text's.
  EXPECT_EQ(first.P->GetPreferredWidth(), first.W(u"first") + first.W(u" ") + first.W(u"go"));
}

// A word far wider than the paragraph (a long address without spaces) is cut into lines
// that each take the most characters fitting the width, as a search from the rest of the
// word down, character by character, finds them.
TEST(MemoLayout, ALongWordIsCutWhereTheCharacterByCharacterSearchCutsIt) {
  std::u16string word;
  while (word.size() < 600) word += u"fjWilmoffijj";
  TParagraph m(word, 10);
  m.P->SetBounds(TRect{0, 0, 150, 100});
  const TFontParams font = m.Font();
  std::vector<int32_t> expected;
  // The slow reference search: take the whole rest, drop characters until it measures at most 150,
  // and start the next line there. The minimum of 1 keeps the loop moving when nothing fits.
  for (int32_t start = 1; start <= int32_t(word.size());) {
    expected.push_back(start);
    int32_t count = int32_t(word.size()) - start + 1;
    while (count > 0 && TextServices()->GetTextWidth(font, word, start, count) > 150) --count;
    start += std::max(count, 1);
  }
  EXPECT_GT(expected.size(), 10u);
  EXPECT_EQ(m.LineStarts(), expected);
}

TEST(MemoLayout, ARightToLeftRunIsShownReversedWithEachCharacterInItsOwnBox) {
  const std::u16string hebrew = u"\u05D0\u05D1\u05D2";
  TParagraph m(u"ab " + hebrew + u" cd", 300);
  // Runs are "ab", space, the Hebrew word, space, "cd"; the Hebrew letters are characters 4 to 6.
  ASSERT_EQ(m.P->RunCount(), 5);
  EXPECT_FALSE(m.P->IsRightToLeftRun(0));
  EXPECT_TRUE(m.P->IsRightToLeftRun(2));
  EXPECT_FALSE(m.P->IsRightToLeftRun(4));
  const int32_t x0 = m.W(u"ab "), hw = m.W(hebrew);
  ASSERT_GT(hw, 0);
  const TRect a = m.P->GetCaretRect(4), b = m.P->GetCaretRect(5), c = m.P->GetCaretRect(6);
  // Logical first is visually rightmost.
  EXPECT_EQ(a.right, x0 + hw);
  // Neighbouring boxes share an edge, so the three letters fill the run from right to left without
  // gaps.
  EXPECT_EQ(a.left, b.right);
  EXPECT_EQ(b.left, c.right);
  EXPECT_EQ(c.left, x0);
  EXPECT_EQ(a.right - a.left, m.W(hebrew.substr(0, 1)));
  EXPECT_EQ(c.right - c.left, m.W(hebrew.substr(2, 1)));
  // The run after it starts where the run ends.
  EXPECT_EQ(m.P->GetCaretRect(8).left, x0 + hw + m.W(u" "));

  // A point just inside the run's right edge is before its first character.
  int32_t column = -1;
  bool lineEnd = true;
  ASSERT_TRUE(m.P->PositionAt(m.Screen(x0 + hw - 1, 2), column, lineEnd));
  EXPECT_EQ(column, 3);
  ASSERT_TRUE(m.P->PositionAt(m.Screen(x0 + 1, 2), column, lineEnd));
  EXPECT_EQ(column, 6);
  EXPECT_FALSE(lineEnd);
}

TEST(MemoLayout, RightToLeftWordsOfALineAreShownInReverseOrder) {
  // Two right-to-left words: the space between them takes their direction, so the
  // second word comes first from the left.
  TParagraph m(u"ab \u05D0\u05D1 \u05D2\u05D3 cd", 300);
  ASSERT_EQ(m.P->RunCount(), 7);
  EXPECT_TRUE(m.P->IsRightToLeftRun(3));
  EXPECT_FALSE(m.P->IsRightToLeftRun(5));
  // On screen the runs stand in the order 0, 1, 4, 3, 2, 5, 6. The sums follow that order:
  // "second" and "first" are the right edges of the second and the first Hebrew word.
  const int32_t x0 = m.P->Run(0).Width + m.P->Run(1).Width;
  const int32_t second = x0 + m.P->Run(4).Width;
  const int32_t first = second + m.P->Run(3).Width + m.P->Run(2).Width;
  EXPECT_EQ(m.P->GetCaretRect(7).right, second);
  EXPECT_EQ(m.P->GetCaretRect(8).left, x0);
  EXPECT_EQ(m.P->GetCaretRect(4).right, first);
  EXPECT_EQ(m.P->GetCaretRect(10).left, first + m.P->Run(5).Width);
  int32_t column = -1;
  bool lineEnd = false;
  ASSERT_TRUE(m.P->PositionAt(m.Screen(x0 + 1, 2), column, lineEnd));
  EXPECT_EQ(column, 8) << "the left edge of the shown-first word is its logical end";
}

TEST(MemoLayout, PointsMapToColumnsAndWrappedLineEnds) {
  TParagraph m(u"first go", 10);
  m.P->SetBounds(TRect{10, 20, 10 + m.W(u"first g"), 120});
  ASSERT_EQ(m.LineStarts(), (std::vector<int32_t>{1, 7}));
  const int32_t h = m.P->GetLineHeight();
  // Two lines high exactly, so a point at ten line heights lies below the paragraph and is taken
  // to the last line.
  m.P->SetSize(m.P->Width, 2 * h);
  struct TCase {
    const char* Name;
    int32_t X, Y;
    int32_t Column;
    bool LineEnd;
  };
  const int32_t end0 = m.W(u"first ");
  // Column 6 is both the end of the first line and the start of the second; the line-end flag
  // tells the two places apart.
  const TCase cases[] = {
      {"right of a wrapped line's end", end0 + 3, h / 2, 6, true},
      {"start of the second line", 0, h + h / 2, 6, false},
      {"right of the last line's end", m.P->Width - 1, h + 1, 8, false},
      {"left of the text", -30, 1, 0, false},
      {"below the paragraph", 1, 10 * h, 6, false},
      {"inside the first word", m.W(u"fi") + 1, 1, 2, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int32_t column = -1;
    // Starts as the opposite of the expected value, so the check fails if PositionAt leaves it
    // unset.
    bool lineEnd = !c.LineEnd;
    ASSERT_TRUE(m.P->PositionAt(m.Screen(c.X, c.Y), column, lineEnd));
    EXPECT_EQ(column, c.Column);
    EXPECT_EQ(lineEnd, c.LineEnd);
  }
  // The caret at the wrap column shows at the next line's start; the end of the text
  // after the last character.
  EXPECT_EQ(m.P->GetCaretRect(7).top, h);
  EXPECT_EQ(m.P->GetCaretRect(7).left, 0);
  // Position 9 is one past the 8 characters: a caret rectangle without width behind the last
  // letter. Position 10 has none.
  EXPECT_EQ(m.P->GetCaretRect(9).left, m.W(u"go"));
  EXPECT_EQ(m.P->GetCaretRect(9).right, m.W(u"go"));
  EXPECT_EQ(m.P->GetCaretRect(10).bottom, 0) << "beyond the end: empty";
  EXPECT_EQ(m.P->GetCaretRect(0).bottom, 0);
}

TEST(MemoLayout, RunAndLineLookupsAtTheEnds) {
  TParagraph m(u"first go", 10);
  m.P->SetBounds(TRect{0, 0, m.W(u"first g"), 100});
  struct TCase {
    int32_t Index;
    bool Found;
    int32_t Result;
  };
  // RunAt takes 1-based positions, LineAt 0-based indices.
  const TCase runs[] = {{0, false, -1}, {1, true, 0}, {6, true, 1}, {7, true, 2}, {9, true, 2}, {99, true, 2}};
  for (const TCase& c : runs) {
    int32_t run = 0;
    EXPECT_EQ(m.P->RunAt(c.Index, run), c.Found) << c.Index;
    if (c.Found) { EXPECT_EQ(run, c.Result) << c.Index; }
  }
  const TCase lines[] = {{-1, false, -1}, {0, true, 0}, {5, true, 0}, {6, true, 1}, {8, true, 1}, {9, false, -1}};
  for (const TCase& c : lines) {
    int32_t line = 0;
    EXPECT_EQ(m.P->LineAt(c.Index, line), c.Found) << c.Index;
    if (c.Found) { EXPECT_EQ(line, c.Result) << c.Index; }
  }
  int32_t count = 0;
  // A text exactly as wide as the space given still fits. The next call counts from character 2
  // across run and line borders: 8 - 2 + 1 = 7.
  EXPECT_TRUE(m.P->FitCount(7, m.W(u"g"), count));
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(m.P->FitCount(2, 1000, count));
  EXPECT_EQ(count, 7);
  EXPECT_FALSE(m.P->FitCount(0, 100, count));
  EXPECT_FALSE(m.P->FitCount(9, 100, count));
}

TEST(MemoLayout, SelectionIsClampedReplacedAndPaintedInTheSelectionColours) {
  // Placed at 0, 0 so that paragraph pixels and surface pixels have the same coordinates in the
  // paint check.
  TParagraph m(u"first second", 300, true, {0, 0});
  struct TCase {
    int32_t Start, Count, SelStart, SelEnd;
  };
  // The text has 12 characters, so 13 is the position after the last. The start is clamped before
  // the count is added: 0 becomes 1, and 1 + 2 gives the end 3.
  const TCase cases[] = {{0, 2, 1, 3}, {99, 1, 13, 13}, {2, 99, 2, 13}, {4, 0, 4, 4}};
  for (const TCase& c : cases) {
    m.P->SetSelection(c.Start, c.Count);
    EXPECT_EQ(m.P->SelStart(), c.SelStart) << c.Start << "," << c.Count;
    EXPECT_EQ(m.P->SelEnd(), c.SelEnd) << c.Start << "," << c.Count;
  }

  m.P->SetSelection(1, 5);
  EXPECT_EQ(m.P->GetSelectedText(), u"first");
  m.P->SetSize(300, m.P->GetLineHeight());
  auto surface = m.Tree.Paint();
  const TFColor selFill = test::Rgb(m.Tree.Styles->SelectionFill);
  const int32_t selRight = m.W(u"first");
  int32_t inside = 0, outside = 0;
  for (int32_t y = 0; y < m.P->Height; ++y)
    for (int32_t x = 0; x < 300; ++x) {
      if (test::PixelOf(surface.Get(), x, y) != selFill) continue;
      (x < selRight ? inside : outside)++;
    }
  // A quarter of the area is enough, since glyph pixels cover part of the fill.
  EXPECT_GT(inside, selRight * m.P->Height / 4) << "the selected word lies on the selection's background";
  EXPECT_EQ(outside, 0);

  std::u16string old;
  m.P->ReplaceSelection(u"last", old);
  EXPECT_EQ(old, u"first");
  EXPECT_EQ(m.P->GetText(), u"last second");
  EXPECT_EQ(m.P->SelStart(), 5);
  EXPECT_EQ(m.P->RunCount(), 3);
  // The end is 5 - 3 = 2, so characters 2 to 4 of "last second" go.
  m.P->SetSelection(5, -3);  // an end before the start still replaces the characters between
  m.P->ReplaceSelection(u"", old);
  EXPECT_EQ(old, u"ast");
  EXPECT_EQ(m.P->GetText(), u"l second");
}

}  // namespace
}  // namespace qv
