/*
 * Checks where the caret lands in a stack of word-wrapped paragraphs after a key press, and which
 * position or run of text a mouse point picks. The fixture builds real paragraph frames in a tree
 * and hands their list to a navigator. Key tests turn a start position into a caret x, ask the
 * navigator for the target and compare paragraph and column. Point tests go the other way, from
 * screen coordinates to a position. Wrap widths are measured from sample text rather than fixed in
 * pixels, so a narrowing test sets its width before it asks about lines.
 */
#include <gtest/gtest.h>

#include "controls/MemoCaret.h"
#include "controls/MemoParagraph.h"
#include "core/Screen.h"
#include "gui/controls/FrameTestUtil.h"
#include "platform/Win32Messages.h"
#include "shell/Cursors.h"

namespace qv {
namespace {

using test::TFrameTree;
using namespace platform;

// Paragraphs stacked at their preferred heights from y = 10, as the editor lays them.
struct TMemoFixture {
  // Nav gets the address of Paras while the list is still empty, so it has to read the list
  // through that pointer at each call. A copied fixture would leave its Nav looking at the
  // original's list.
  TFrameTree Tree{400, 400};
  std::vector<TFrameMultiline*> Paras;
  TMemoNavigator Nav{&Paras};
  TMemoFixture(std::initializer_list<std::u16string> texts, int32_t width = 300) {
    // The height of 10 is only a placeholder; SetWidth gives the real heights once the texts are
    // in.
    for (const std::u16string& t : texts) {
      auto* p = Tree.Add<TFrameMultiline>(Tree.Root.Get(), TRect{5, 0, 5 + width, 10});
      p->SetWordWrap(true);
      p->SetText(t);
      Paras.push_back(p);
    }
    SetWidth(width);
  }
  // Wrapping changes a paragraph's height, so a new width moves every paragraph below it; the
  // whole stack is laid out again from the top.
  void SetWidth(int32_t width) {
    int32_t y = 10;
    for (TFrameMultiline* p : Paras) {
      const int32_t h = p->GetPreferredHeight(width);
      p->SetBounds(TRect{5, y, 5 + width, y + h});
      y += h;
    }
  }
  // Measures in the first paragraph's font, so at least one paragraph must exist. Gives 0 when no
  // layout can be created.
  int32_t W(const std::u16string& s) {
    TFontParams f;
    Paras[0]->GetFont(f);
    Ref<TTextElement> e = Ref<TTextElement>::Adopt(Paras[0]->Frame->CreateTextLayout(s, 1, int32_t(s.size()), f, 0));
    return e ? e->GetTextWidth() : 0;
  }
  // Takes the wanted x afresh from the caret at the start position, so each key stands alone and
  // no x carries over from an earlier move. The final 0 is the viewport height.
  TMemoPos Key(uint16_t vk, uint8_t shift, TMemoPos from) {
    const int32_t x = Nav.CaretScreenRect(from).left;
    return Nav.Target(NavigationCode(vk, shift), from, x, 0);
  }
};

struct TKeyCase {
  const char* Name;
  uint16_t Key;
  uint8_t Shift;
  TMemoPos From, To;
};

void RunKeys(TMemoFixture& m, const std::vector<TKeyCase>& cases) {
  for (const TKeyCase& c : cases) {
    const TMemoPos to = m.Key(c.Key, c.Shift, c.From);
    EXPECT_EQ(to.Para, c.To.Para) << c.Name;
    EXPECT_EQ(to.Column, c.To.Column) << c.Name;
  }
}

// Columns count UTF-16 units: "a" is 0, the pair 1 and 2, "b" 3, and the paragraph ends at 4.
// Column 2 would split the pair, so no step may stop there.
TEST(MemoCaret, CharacterStepsTakeSurrogatePairsWholeAndCrossParagraphs) {
  // "a", U+1D400 as a pair, "b".
  TMemoFixture m({u"a\U0001D400b", u"cd"});
  RunKeys(m, {
                 {"left over a pair (what Backspace deletes)", VK_LEFT, 0, {0, 3}, {0, 1}},
                 {"right over a pair", VK_RIGHT, 0, {0, 1}, {0, 3}},
                 {"left from column 0", VK_LEFT, 0, {1, 0}, {0, 4}},
                 {"right at a paragraph end", VK_RIGHT, 0, {0, 4}, {1, 0}},
                 {"left at the start", VK_LEFT, 0, {0, 0}, {0, 0}},
                 {"right at the end", VK_RIGHT, 0, {1, 2}, {1, 2}},
                 {"text start", VK_HOME, ssCtrl, {1, 1}, {0, 0}},
                 {"text end", VK_END, ssCtrl, {0, 1}, {1, 2}},
                 {"a position out of range is kept inside", VK_RIGHT, 0, {7, 99}, {1, 2}},
             });
}

TEST(MemoCaret, HomeAndEndFollowWrappedVisualLines) {
  TMemoFixture m({u"ab cd ef"});
  // Room for "ab c" but not "ab cd" breaks before each word, so the visual lines start at columns
  // 0, 3 and 6. FirstChar counts from 1 and reads 4 and 7.
  m.SetWidth(m.W(u"ab c"));
  ASSERT_EQ(m.Paras[0]->LineCount(), 3);
  ASSERT_EQ(m.Paras[0]->Line(1).FirstChar, 4);
  ASSERT_EQ(m.Paras[0]->Line(2).FirstChar, 7);
  // Column 3 is both the end of "ab " and the start of "cd ", so End stops at 2. Pressed again
  // from there it moves on to 5, and on the last line it reaches 8.
  RunKeys(m, {
                 {"end stops before the wrapped line's last character", VK_END, 0, {0, 0}, {0, 2}},
                 {"end again: the next visual line's end", VK_END, 0, {0, 2}, {0, 5}},
                 {"end on the last visual line", VK_END, 0, {0, 5}, {0, 8}},
                 {"end right before the last character", VK_END, 0, {0, 7}, {0, 8}},
                 {"end at the paragraph's end", VK_END, 0, {0, 8}, {0, 8}},
                 {"home at a wrapped line's start: the previous line's", VK_HOME, 0, {0, 3}, {0, 0}},
                 {"home inside the second line", VK_HOME, 0, {0, 5}, {0, 3}},
                 {"home at the end", VK_HOME, 0, {0, 8}, {0, 6}},
                 {"home at column 0", VK_HOME, 0, {0, 0}, {0, 0}},
             });
}

TEST(MemoCaret, UpAndDownKeepTheColumnAndStayOnTheOuterLines) {
  TMemoFixture m({u"aa aa aa", u"aaa"});
  m.SetWidth(m.W(u"aa a"));
  ASSERT_EQ(m.Paras[0]->LineCount(), 3);
  // The lines start at columns 0, 3 and 6, so the second letter of each is column 1, 4 or 7, and
  // the next paragraph's is 1 again.
  RunKeys(m, {
                 {"up on the first visual line", VK_UP, 0, {0, 1}, {0, 1}},
                 {"down on the last visual line", VK_DOWN, 0, {1, 1}, {1, 1}},
                 {"down within a paragraph", VK_DOWN, 0, {0, 1}, {0, 4}},
                 {"down into the next paragraph", VK_DOWN, 0, {0, 7}, {1, 1}},
                 {"up into the previous paragraph", VK_UP, 0, {1, 1}, {0, 7}},
                 {"page down with no viewport moves a line", VK_NEXT, 0, {0, 1}, {0, 4}},
             });
  const int32_t x = m.Nav.CaretScreenRect({0, 1}).left;
  // A page of 1000 is taller than the text, so the move ends on the outermost line, still at the
  // same x.
  EXPECT_EQ(m.Nav.Target(NavigationCode(VK_NEXT, 0), {0, 1}, x, 1000), (TMemoPos{1, 1}));
  EXPECT_EQ(m.Nav.Target(NavigationCode(VK_PRIOR, 0), {1, 1}, x, 1000), (TMemoPos{0, 1}));

  // A point after a wrapped line's end steps back onto that line.
  TMemoFixture w({u"a aaaa"});
  // The lines are "a " and "aaaa". The caret at column 6 lies right of the whole first line, whose
  // end, column 2, already belongs to the second line, so Up gives 1.
  w.SetWidth(w.W(u"aaaa") + 1);
  ASSERT_EQ(w.Paras[0]->LineCount(), 2);
  EXPECT_EQ(w.Key(VK_UP, 0, {0, 6}), (TMemoPos{0, 1}));
}

TEST(MemoCaret, WordMovesPassRunsOfSpaces) {
  TMemoFixture m({u"ab  cd ef", u"ab ", u" ab", u"abc,def", u""});
  // In the first paragraph the words start at 0, 4 and 7 and the end is 9. Only spaces part words:
  // the comma in "abc,def" does not stop the move.
  RunKeys(m, {
                 {"right to the next word", VK_RIGHT, ssCtrl, {0, 0}, {0, 4}},
                 {"right from before spaces passes the word after them", VK_RIGHT, ssCtrl, {0, 2}, {0, 7}},
                 {"right in the last word: the end", VK_RIGHT, ssCtrl, {0, 7}, {0, 9}},
                 {"right at the end: the next paragraph", VK_RIGHT, ssCtrl, {0, 9}, {1, 0}},
                 {"right when the paragraph ends with spaces", VK_RIGHT, ssCtrl, {1, 0}, {1, 3}},
                 {"right with no space run after: the end", VK_RIGHT, ssCtrl, {3, 0}, {3, 7}},
                 {"right in an empty paragraph at the end", VK_RIGHT, ssCtrl, {4, 0}, {4, 0}},
                 {"left to the word's start", VK_LEFT, ssCtrl, {0, 9}, {0, 7}},
                 {"left over the space before a word", VK_LEFT, ssCtrl, {0, 7}, {0, 4}},
                 {"left in the first word", VK_LEFT, ssCtrl, {0, 2}, {0, 0}},
                 {"left over leading spaces of the first run", VK_LEFT, ssCtrl, {2, 3}, {2, 0}},
                 {"left from column 0", VK_LEFT, ssCtrl, {1, 0}, {0, 9}},
             });
}

TEST(MemoCaret, ADoubleClickSelectsTheRunBeforeTheNearestColumn) {
  TMemoFixture m({u"ab  cd ef"});
  struct TCase {
    const char* Name;
    std::u16string Left;  // the click lands this text's width in, plus Nudge
    int32_t Nudge;
    bool Found;
    int32_t First, Count;
  };
  // The run is the one holding the character before the column. Column 5 follows "c", giving "cd"
  // at 4; column 4 follows a space, giving the two spaces at 2.
  const TCase cases[] = {
      {"inside a word", u"ab  c", 0, true, 4, 2},
      {"left half of a word's first character: the spaces before", u"ab  ", 1, true, 2, 2},
      {"at the paragraph's first column", u"", 0, false, 0, 0},
      {"after the last word", u"ab  cd ef", 20, true, 7, 2},
  };
  for (const TCase& c : cases) {
    const TPoint o = m.Paras[0]->ClientToScreen();
    TMemoPos pos;
    bool lineEnd = false;
    ASSERT_TRUE(m.Nav.PositionAtPoint(TPoint{o.x + m.W(c.Left) + c.Nudge, o.y + 2}, pos, lineEnd)) << c.Name;
    // Starting at -1 shows that a miss also writes both results, as zeros.
    int32_t first = -1, count = -1;
    EXPECT_EQ(m.Nav.RunBefore(pos, first, count), c.Found) << c.Name;
    EXPECT_EQ(first, c.First) << c.Name;
    EXPECT_EQ(count, c.Count) << c.Name;
  }
}

TEST(MemoCaret, PointsAboveBelowAndOnEmptyParagraphs) {
  TMemoFixture m({u"abc", u"", u"xyz"});
  struct TCase {
    const char* Name;
    int32_t X, Y;
    TMemoPos Pos;
  };
  const TFrameMultiline* last = m.Paras[2];
  const TCase cases[] = {
      {"above the content", 5 + 1, -50, {0, 0}},
      {"below the content", 5 + 400, last->GetPosition().y + 500, {2, 3}},
      {"on the empty paragraph", 5 + 40, m.Paras[1]->GetPosition().y + 1, {1, 0}},
  };
  for (const TCase& c : cases) {
    // The starting values are wrong on purpose, so the call has to write both the position and the
    // flag.
    TMemoPos pos{-1, -1};
    bool lineEnd = true;
    ASSERT_TRUE(m.Nav.PositionAtPoint(TPoint{c.X, c.Y}, pos, lineEnd)) << c.Name;
    EXPECT_EQ(pos, c.Pos) << c.Name;
    EXPECT_FALSE(lineEnd) << c.Name;
  }
  // With no paragraphs a point finds nothing, and a move from an impossible position falls back to
  // the default one.
  std::vector<TFrameMultiline*> none;
  TMemoNavigator empty(&none);
  TMemoPos pos;
  bool lineEnd = false;
  EXPECT_FALSE(empty.PositionAtPoint(TPoint{1, 1}, pos, lineEnd));
  EXPECT_EQ(empty.Target(4, TMemoPos{3, 3}, 0, 0), TMemoPos{});
}

}  // namespace
}  // namespace qv
