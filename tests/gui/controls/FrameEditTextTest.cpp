// The single-line editor and its undo history, offscreen: word rules, deletion keys,
// undo steps, mouse focusing and word selection, scrolling, blinking and the context
// menu's commands on a read-only field.
#include <gtest/gtest.h>

#include <tuple>

#include "controls/EditUndo.h"
#include "controls/FrameCaption.h"
#include "controls/FrameEditText.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/FakeClock.h"
#include "shell/Clipboard.h"
#include "text/TextElement.h"

using namespace qv;
using namespace qv::test;

namespace {

// Codes for kkKeyDown events. Letter shortcuts have no entry here: the tests pass the capital
// letter itself, as in Key('V', kkKeyDown, mbCtrl), while typed text travels as kkChar.
enum : uint16_t { kBack = 0x08, kDelete = 0x2E, kLeft = 0x25, kRight = 0x27, kEnd = 0x23, kHome = 0x24 };

// An in-memory clipboard installed for the lifetime of a test.
class TMemoryClipboard : public TClipbrd {
  QV_CLASS(TMemoryClipboard, TClipbrd)
 public:
  std::u16string Text;
  uint32_t Sequence = 1;
  void GetText(std::u16string& text) override { text = Text; }
  // Only a write through this method counts as a new clipboard state. Tests that assign Text
  // directly leave Sequence as it was.
  void PutText(const std::u16string& text) override {
    Text = text;
    ++Sequence;
  }
  void SetImage(TObject*) override {}
  uint32_t GetSequenceNumber() override { return Sequence; }
  // rfind with start 0 can match at position 0 only, so this is a prefix test that does not scan
  // the whole text; an empty prefix matches.
  bool TextStartsWith(const std::u16string& prefix, bool) override { return Text.rfind(prefix, 0) == 0; }
  TObject* GetImage() override { return nullptr; }
};

// The time the tests see, in milliseconds. The fixture sets it back to 10000, so a test works with
// offsets from that base whatever ran before it.
uint32_t FakeNow = 0;
int32_t FakeClock() { return static_cast<int32_t>(FakeNow); }

// Puts an editor in a 400 × 100 tree with a private clipboard and a settable time. Edit is a plain
// pointer into the tree and is valid only as long as the tree is.
struct TEditFixture {
  TFrameTree T{400, 100};
  TFrameEditText* Edit;
  Ref<TMemoryClipboard> Clip = MakeRef<TMemoryClipboard>();
  // Member initialisers run before the constructor body, so this takes the previous clipboard
  // before the body replaces it.
  TClipbrd* SavedClip = Clipbrd;
  test::TFakeClock Clock{&FakeClock};

  // The editor covers x from 10 to 10 + width and y from 10 to 30 in the root. That is why mouse
  // positions and pixel probes add 10 to an editor x such as GetCaretX(3).
  explicit TEditFixture(int32_t width = 200) {
    Clipbrd = Clip.Get();
    FakeNow = 10000;
    Edit = T.Add<TFrameEditText>(T.Root.Get(), TRect{10, 10, 10 + width, 30});
    // Focus starts on the root, so the editor begins unfocused. A test that needs a live caret or
    // selection calls Focus() first, and the focusing click can be tested from here.
    T.Root->SetFocus();
  }
  // The body runs before the members are destroyed, so Clipbrd points at the previous clipboard
  // again by the time Clip drops its reference.
  ~TEditFixture() {
    Clipbrd = SavedClip;
  }
  void Focus() { Edit->SetFocus(); }
  // Types the text as character events.
  void Type(const std::u16string& text) {
    // Each UTF-16 unit becomes one event, so a character outside the basic plane would arrive as
    // two.
    for (char16_t c : text) Key(c, kkChar);
  }
  // Hands the event straight to the editor instead of routing it through the root, so it arrives
  // whatever has the focus. The result tells whether the editor marked the key as handled.
  bool Key(uint16_t code, uint8_t kind = kkKeyDown, uint8_t shift = 0) {
    auto key = MakeRef<TKeyboardData>();
    key->Key = code;
    key->Kind = kind;
    key->Shift = shift;
    Edit->KeyEvent(key.Get());
    return key->Handled;
  }
  // Text with "|" at the caret and "[" at a differing anchor, for compact checks.
  std::u16string Marked() const {
    std::u16string s = Edit->GetText();
    const int32_t a = Edit->Anchor, c = Edit->Caret;
    if (a != c) {
      // The mark at the higher index goes in first, because inserting the lower one first would
      // shift the other place by one. With "keep me", anchor 0 and caret 4, "|" goes in at 4, then
      // "[" at 0, giving "[keep| me".
      s.insert(std::max(a, c), a > c ? u"[" : u"|");
      s.insert(std::min(a, c), a > c ? u"|" : u"[");
    } else {
      s.insert(c, u"|");
    }
    return s;
  }
};

// Cuts each unit down to one byte, which is right for ASCII only. It serves to make failure
// messages readable; texts with other characters are compared as u16string.
std::string U8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace

TEST(EditWords, SeparatorsAndWordPositions) {
  for (int c = 0; c < 128; ++c) {
    // Digits (48 to 57) and letters are the only ASCII characters left out of these ranges. The
    // underscore, 95, lies in 91 to 96 and so splits words.
    const bool sep = c <= 47 || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || c >= 123;
    EXPECT_EQ(IsWordSeparator(char16_t(c)), sep) << c;
  }
  EXPECT_FALSE(IsWordSeparator(u'é'));     // an ANSI letter
  EXPECT_FALSE(IsWordSeparator(u'\u0416'));  // every code from 256 up
  EXPECT_FALSE(IsWordSeparator(u'\u3001'));
  EXPECT_TRUE(IsWordSeparator(char16_t(0x80)));  // no ANSI mapping: becomes "?"

  // Start and End are the word positions to the left and right of Pos. The end lies past the
  // separators after the word: "one  two" from 1 gives 5, where "two" begins. From leading
  // separators it passes the next word too, so "  lead" from 0 gives 6. A position past the end
  // counts as the end, as 99 in "abc" shows.
  struct TCase {
    std::u16string Text;
    int32_t Pos, Start, End;
  } cases[] = {
      {u"a_b", 0, 0, 2},          {u"a_b", 3, 2, 3},          {u"one two", 1, 0, 4},
      {u"one two", 4, 0, 7},      {u"one  two", 1, 0, 5},     {u"  lead", 0, 0, 6},
      {u"x, y", 4, 3, 4},         {u"", 0, 0, 0},             {u"abc", 99, 0, 3},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(WordStartPos(c.Text, c.Pos), c.Start) << U8(c.Text) << " @" << c.Pos;
    EXPECT_EQ(WordEndPos(c.Text, c.Pos), c.End) << U8(c.Text) << " @" << c.Pos;
  }

  TEditFixture f;
  f.Edit->SetText(u"a_b");
  f.Focus();
  // Home fixes the starting point at 0, so Ctrl+Right repeats the first row of the table: "a_b"
  // from 0 ends at 2.
  f.Key(kHome);
  EXPECT_TRUE(f.Key(kRight, kkKeyDown, mbCtrl));
  EXPECT_EQ(f.Edit->Caret, 2) << "Ctrl+Right stops before the letter after the underscore";
}

// Each row gives the state before, one key press and the state after. Ctrl with Backspace or
// Delete removes up to the word position on that side. Shift+Delete without a selection deletes to
// the left, as Backspace does. A selection removed by a plain key or by Shift+Delete lands on the
// clipboard, while Ctrl+Delete removes it without copying.
TEST(EditKeys, DeletionKeysFollowTheTable) {
  struct TCase {
    const char16_t* Before;  // "|" caret, "[" anchor when it differs
    uint16_t Key;
    uint8_t Shift;
    const char16_t* After;
    const char16_t* Clip;  // nullptr: clipboard untouched
  } cases[] = {
      {u"one two|", kBack, mbCtrl, u"one |", nullptr},
      {u"one tw|o", kBack, mbCtrl, u"one |o", nullptr},
      {u"|one two", kDelete, mbCtrl, u"|two", nullptr},
      {u"o|ne two", kDelete, mbCtrl, u"o|two", nullptr},
      {u"o[ne t|wo", kDelete, mbCtrl, u"o|wo", nullptr},
      {u"o[ne t|wo", kBack, mbCtrl, u"o[ne t|wo", nullptr},
      {u"one| two", kBack, mbCtrl | mbShift, u"one| two", nullptr},
      {u"one| two", kDelete, mbCtrl | mbShift, u"one| two", nullptr},
      {u"ab|c", kDelete, mbShift, u"a|c", nullptr},
      {u"ab|c", kDelete, 0, u"ab|", nullptr},
      {u"ab|c", kBack, 0, u"a|c", nullptr},
      {u"|abc", kBack, 0, u"|abc", nullptr},
      {u"abc|", kDelete, 0, u"abc|", nullptr},
      {u"a[bc|d", kBack, 0, u"a|d", u"bc"},
      {u"a|bc[d", kDelete, 0, u"a|d", u"bc"},
      {u"a[bc|d", kDelete, mbShift, u"a|d", u"bc"},
  };
  for (const TCase& c : cases) {
    // A new fixture for each row keeps undo steps, selection and clipboard of one row out of the
    // next.
    TEditFixture f;
    std::u16string text = c.Before;
    // The caret mark is found and erased first, so an anchor mark to its right is then found at
    // its true index. In "a|bc[d" the caret is 1, and "[" is found at 3 in "abc[d".
    const size_t caret = text.find(u'|');
    text.erase(caret, 1);
    size_t anchor = text.find(u'[');
    if (anchor != std::u16string::npos) {
      text.erase(anchor, 1);
    } else {
      anchor = caret;
    }
    int32_t caretPos = static_cast<int32_t>(caret);
    // An anchor mark to the left was still in the text when the caret was found, so it counted one
    // too many. In "a[bc|d" the caret is found at 4 and becomes 3 in "abcd".
    if (anchor < caret) --caretPos;  // the "[" stood before the caret
    f.Edit->SetText(text);
    f.Focus();
    // The caret comes first and the anchor second. Swapped, every row with a selection would run
    // from the wrong end.
    f.Edit->SetSelection(caretPos, static_cast<int32_t>(anchor));
    // A text that no row can produce, so a key that copies nothing can be told from one that
    // copies an empty string.
    f.Clip->Text = u"(untouched)";
    f.Key(c.Key, kkKeyDown, c.Shift);
    EXPECT_EQ(U8(f.Marked()), U8(c.After)) << U8(c.Before) << " key " << c.Key << " shift " << int(c.Shift);
    EXPECT_EQ(U8(f.Clip->Text), U8(c.Clip ? c.Clip : u"(untouched)")) << U8(c.Before);
  }
}

TEST(EditKeys, ReadOnlyRefusesEditsButTheMenuKeepsItsReadingCommands) {
  TEditFixture f;
  f.Edit->SetText(u"keep me");
  f.Focus();
  // Selects "keep" with the caret at 4, so Cut, Copy and Delete have something to work on and a
  // refusal cannot come from an empty selection.
  f.Edit->SetSelection(4, 0);
  f.Edit->SetReadOnly(true);
  f.Clip->Text = u"pasted";
  f.Type(u"x");
  f.Key(kBack);
  f.Key(kDelete);
  f.Key('V', kkKeyDown, mbCtrl);
  EXPECT_EQ(U8(f.Edit->GetText()), "keep me");
  // Being disabled in the menu is not enough: RunCommand is called all the same and must refuse by
  // itself, since a caller need not ask IsCommandEnabled first.
  for (int32_t id : {ecCut, ecPaste, ecDelete}) {
    EXPECT_FALSE(f.Edit->IsCommandEnabled(id)) << id;
    f.Edit->RunCommand(id);
    EXPECT_EQ(U8(f.Edit->GetText()), "keep me") << "command " << id;
  }
  EXPECT_EQ(U8(f.Clip->Text), "pasted") << "a refused Cut copies nothing either";
  EXPECT_TRUE(f.Edit->IsCommandEnabled(ecCopy));
  f.Edit->RunCommand(ecCopy);
  EXPECT_EQ(U8(f.Clip->Text), "keep");
  f.Edit->RunCommand(ecSelectAll);
  EXPECT_EQ(U8(f.Marked()), "[keep me|");

  // The same selection and commands with the flag off show that the refusals came from the
  // read-only state. Cut leaves " me" with the caret at 0, and Paste puts "keep" back with the
  // caret after it.
  f.Edit->SetReadOnly(false);
  f.Edit->SetSelection(4, 0);
  f.Edit->RunCommand(ecCut);
  EXPECT_EQ(U8(f.Marked()), "| me");
  EXPECT_EQ(U8(f.Clip->Text), "keep");
  f.Edit->RunCommand(ecPaste);
  EXPECT_EQ(U8(f.Marked()), "keep| me");
}

TEST(EditKeys, PastedLineBreaksStayCharactersOfTheLine) {
  TEditFixture f;
  f.Focus();
  f.Clip->Text = u"a\r\nb\nc";
  EXPECT_TRUE(f.Key('V', kkKeyDown, mbCtrl));
  EXPECT_EQ(f.Edit->GetText(), u"a\r\nb\nc");
}

// Runs one editor through typing, Backspace, Delete and replacement, checking text, caret and
// anchor after each undo. The parts build on each other: each starts from the text the previous
// undo left, so a new step in the middle changes what follows.
TEST(EditUndo, StepsMergeAndReplayAsDesigned) {
  TEditFixture f;
  f.Focus();
  f.Type(u"hello ");
  f.Type(u"world");
  ASSERT_EQ(U8(f.Marked()), "hello world|");
  // Typing runs without a caret move are one step.
  EXPECT_TRUE(f.Key('Z', kkKeyDown, mbCtrl));
  EXPECT_EQ(U8(f.Marked()), "|");
  // The argument picks the direction as in UndoRedo: false for undo, true for redo. Both Type
  // calls went into a single step, so one undo empties the history.
  EXPECT_FALSE(f.Edit->GetUndo()->CanRun(false));
  EXPECT_TRUE(f.Key('Y', kkKeyDown, mbCtrl));
  EXPECT_EQ(U8(f.Marked()), "|hello world[") << "redo selects with the caret at the left end";

  // A caret move separates typing runs; undo leaves the caret where the word began.
  f.Key(kEnd);
  // The End key has just collapsed the selection that redo left. Without it, " foo" would replace
  // the whole line instead of being added at 11.
  f.Type(u" foo");
  f.Key(kLeft);
  // Left and Right bring the caret back to the same place, yet the typing run is closed. "bar"
  // therefore becomes its own step although it directly follows " foo".
  f.Key(kRight);
  f.Type(u"bar");
  EXPECT_EQ(U8(f.Marked()), "hello world foobar|");
  f.Edit->UndoRedo(false);
  EXPECT_EQ(U8(f.Marked()), "hello world foo|");
  f.Edit->UndoRedo(false);
  EXPECT_EQ(U8(f.Marked()), "hello world|");

  // Backspaces after typing are a second step, restored selected with the caret right.
  f.Type(u"abc");
  // The two Backspaces merge into one step holding "bc". The first undo brings that back with
  // anchor 12 and caret 14, and the second removes all of "abc", because the typing run was
  // recorded whole.
  f.Key(kBack);
  f.Key(kBack);
  EXPECT_EQ(U8(f.Marked()), "hello worlda|");
  f.Edit->UndoRedo(false);
  EXPECT_EQ(U8(f.Marked()), "hello worlda[bc|");
  f.Edit->UndoRedo(false);
  EXPECT_EQ(U8(f.Marked()), "hello world|");

  // Delete is one step per press.
  f.Key(kHome);
  // Each press removes the character at 0: first "h", then "e". Undo returns them in reverse
  // order, each selected with the caret on the left at 0, whereas undone Backspaces put it on the
  // right.
  f.Key(kDelete);
  f.Key(kDelete);
  EXPECT_EQ(U8(f.Marked()), "|llo world");
  f.Edit->UndoRedo(false);
  EXPECT_EQ(U8(f.Marked()), "|e[llo world");
  f.Edit->UndoRedo(false);
  EXPECT_EQ(U8(f.Marked()), "|h[ello world");

  // Typing over a selection is one step holding the replaced text.
  f.Edit->SetSelection(11, 6);
  // The first letter replaces "world" (6 to 11) and the other four join its step, so a single undo
  // removes "there" and selects "world" again.
  f.Type(u"there");
  f.Edit->UndoRedo(false);
  EXPECT_EQ(U8(f.Marked()), "hello [world|");
}

TEST(EditUndo, AnySelectionChangeAfterUndoDropsRedo) {
  TEditFixture f;
  f.Focus();
  f.Type(u"abc");
  f.Key(kLeft);
  f.Type(u"X");
  // Undo and redo can follow each other freely, because neither counts as a selection change of
  // the user's. The redo step is lost only at the click below.
  f.Edit->UndoRedo(false);
  f.Edit->UndoRedo(true);
  EXPECT_EQ(f.Edit->GetText(), u"abXc");
  f.Edit->UndoRedo(false);
  EXPECT_EQ(U8(f.Marked()), "ab|c");
  EXPECT_TRUE(f.Edit->IsCommandEnabled(ecRedo));
  // Two pixels past the caret position after "abc", so the click lands at index 3. The editor
  // already has the focus, so the click places the caret instead of selecting everything.
  const int32_t xEnd = 10 + f.Edit->Store->GetCaretX(3) + 2;
  f.T.Mouse(xEnd, 15, mbLeft, mkDown, mbtLeft);
  f.T.Mouse(xEnd, 15, 0, mkUp, mbtLeft);
  EXPECT_EQ(U8(f.Marked()), "abc|");
  EXPECT_FALSE(f.Edit->IsCommandEnabled(ecRedo));
  EXPECT_FALSE(f.Edit->UndoRedo(true));
}

// Setting the text from code is recorded as well, one step per call: "second" goes back to
// "first", and that to the empty text the editor began with.
TEST(EditUndo, SetTextIsUndoneLikeTyping) {
  TEditFixture f;
  f.Edit->SetText(u"first");
  f.Edit->SetText(u"second");
  EXPECT_TRUE(f.Edit->UndoRedo(false));
  EXPECT_EQ(f.Edit->GetText(), u"first");
  EXPECT_TRUE(f.Edit->UndoRedo(false));
  EXPECT_EQ(f.Edit->GetText(), u"");
  EXPECT_FALSE(f.Edit->UndoRedo(false));
  // A new history replaces the old one without leaking it.
  TEditTextUndo* old = f.Edit->Undo;
  // The result is not kept, because construction itself attaches the new history to the editor. It
  // starts empty, so the undo that follows has nothing to do.
  Create<TStdUndo>(f.Edit);
  EXPECT_NE(f.Edit->Undo, old);
  EXPECT_FALSE(f.Edit->UndoRedo(false));
}

TEST(EditMouse, FocusingClickSelectsAllThenTheNextClickPlacesTheCaret) {
  TEditFixture f;
  f.Edit->SetText(u"alpha beta");
  // The exact x of the caret after three characters, so a placing click here gives index 3 without
  // rounding to a neighbour.
  const int32_t x3 = 10 + f.Edit->Store->GetCaretX(3);
  f.T.Mouse(x3, 15, mbLeft, mkDown, mbtLeft);
  ASSERT_TRUE(f.Edit->Focused);
  EXPECT_EQ(U8(f.Marked()), "[alpha beta|");
  f.T.Mouse(x3 + 20, 15, mbLeft, mkMove);
  EXPECT_EQ(U8(f.Marked()), "[alpha beta|") << "the drag after a focusing click selects nothing";
  f.T.Mouse(x3 + 20, 15, 0, mkUp, mbtLeft);
  f.T.Mouse(x3, 15, mbLeft, mkDown, mbtLeft);
  EXPECT_EQ(U8(f.Marked()), "alp|ha beta");
  const int32_t x8 = 10 + f.Edit->Store->GetCaretX(8);
  f.T.Mouse(x8, 15, mbLeft, mkMove);
  EXPECT_EQ(U8(f.Marked()), "alp[ha be|ta") << "a drag after a placing click selects";
  f.T.Mouse(x8, 15, 0, mkUp, mbtLeft);

  // A double click inside the first word selects it with the space after it.
  f.T.Mouse(x3, 15, mbLeft, mkDown, mbtLeft);
  f.T.Mouse(x3, 15, 0, mkUp, mbtLeft);
  // Position 3 lies in "alpha", whose word positions are 0 and 6. The anchor goes to 0 and the
  // caret to 6, past the space. The single click before it has collapsed the drag selection.
  f.T.Mouse(x3, 15, mbLeft, mkDoubleClick, mbtLeft);
  EXPECT_EQ(U8(f.Marked()), "[alpha |beta");
}

TEST(EditMouse, WheelReachesTheEditorOnlyWhileFocused) {
  TEditFixture f;
  auto m = MakeRef<TFrameMouseData>();
  m->Kind = mkWheel;
  m->X = 5;
  m->Y = 5;
  // The same record is tested before and after focusing, so the focus alone decides between a miss
  // (0) and a hit.
  EXPECT_EQ(f.Edit->MouseHitTest(m.Get()), 0);
  f.Focus();
  EXPECT_NE(f.Edit->MouseHitTest(m.Get()), 0);
}

TEST(EditView, TheLastCharacterIsLaidOutMeasuredAndDrawn) {
  TEditFixture f;
  f.Edit->SetText(u"1920");
  TTextStore* store = f.Edit->Store;
  EXPECT_GT(store->GetCaretX(4), store->GetCaretX(3));
  // If the layout stopped one character short, the caret after the fourth character would stand
  // where the third one ends, and the text width would miss the last digit.
  EXPECT_EQ(store->GetTextWidth(), store->GetCaretX(4));
  // The same text in a caption is as wide.
  TFrameCaption* caption = f.T.Add<TFrameCaption>(f.T.Root.Get(), TRect{10, 40, 200, 60});
  TFontParams font;
  f.Edit->GetFont(font);
  // The caption takes the editor's own font, since the widths can be compared only when both
  // measure with the same one.
  caption->SetFont(font, 0);
  caption->SetText(u"1920");
  EXPECT_EQ(store->GetTextWidth(), caption->GetPreferredWidth());
}

TEST(EditView, ScrollsInStepsAndAlignsOnlyWhileNotScrolled) {
  // The two widths lie on either side of the 64-pixel step limit. With 40 the view is 39 wide and
  // the step is 39; with 100 the view is 99 wide and the step is 64.
  for (int32_t width : {40, 100}) {
    TEditFixture f(width);
    f.Edit->Alignment = 1;
    f.Edit->SetText(u"ab");
    f.Focus();
    const int32_t shortWidth = f.Edit->Store->GetTextWidth();
    EXPECT_EQ(f.Edit->AlignmentOffset(), width + f.Edit->Scale(1) - shortWidth - 1) << "right aligned";
    f.Edit->Alignment = 2;
    EXPECT_EQ(f.Edit->AlignmentOffset(), (width + f.Edit->Scale(1) - shortWidth - 1) / 2) << "centred";

    f.Edit->SetText(u"a text much wider than the control it sits in, twice over at least");
    const int32_t e = width - 1, step = std::min(64, e);
    // The largest scroll offset: the part of the text that does not fit into the view. At this
    // offset the text's end meets the view's right edge.
    const int32_t d = f.Edit->Store->GetTextWidth() - e;
    ASSERT_GT(d, 0);
    EXPECT_EQ(f.Edit->ScrollOffset, d) << "the caret at the end shows the text's end";
    EXPECT_EQ(f.Edit->AlignmentOffset(), 0) << "no alignment while scrolled";
    // Going left scrolls back in whole steps from the end.
    f.Key(kHome);
    EXPECT_EQ(f.Edit->ScrollOffset, 0);
    int32_t previous = 0;
    for (int32_t i = 0; i < f.Edit->Length(); ++i) {
      f.Key(kRight);
      const int32_t offset = f.Edit->ScrollOffset;
      if (offset != previous) {
        // Walking right, the offset grows by whole steps until the last scroll, which is cut to d
        // so that no empty space shows behind the text.
        EXPECT_TRUE(offset == d || (offset - previous) % step == 0) << offset;
      }
      EXPECT_GE(f.Edit->CaretX, 0);
      EXPECT_LE(f.Edit->CaretX, e);
      previous = offset;
    }
    EXPECT_EQ(previous, d);
    f.Key(kLeft);
    EXPECT_EQ(f.Edit->ScrollOffset, d) << "a caret still in view does not scroll";
  }
}

TEST(EditView, CaretBlinksWithAHalfPeriodOf500Ms) {
  TEditFixture f;
  f.Edit->SetText(u"blink");
  f.Focus();
  ASSERT_TRUE(f.Edit->CaretVisible);
  struct TStep {
    uint32_t At;
    bool Visible;
  } steps[] = {{499, true}, {500, false}, {999, false}, {1000, true}, {1700, false}};
  // Visibility follows from the time since the phase began, not from the number of ticks. At 1700
  // three half periods have passed, an odd number, so the caret is hidden although no tick came at
  // 1500.
  for (const TStep& s : steps) {
    FakeNow = 10000 + s.At;
    f.Edit->Tick();
    EXPECT_EQ(f.Edit->CaretVisible, s.Visible) << s.At;
  }
  // A caret move restarts the phase.
  f.Key(kLeft);
  // At 1700 the caret was hidden, so seeing it right after the key shows that the move began a new
  // visible half period.
  EXPECT_TRUE(f.Edit->CaretVisible);
  FakeNow += 400;
  f.Edit->Tick();
  EXPECT_TRUE(f.Edit->CaretVisible);
  f.T.Add<TFrameEditText>(f.T.Root.Get(), TRect{10, 40, 100, 60})->SetFocus();
  EXPECT_FALSE(f.Edit->Focused);
  EXPECT_FALSE(f.Edit->CaretVisible);
}

TEST(EditView, EveryCharacterIsLaidOutAndCaretsStandAfterTheirCharacters) {
  TEditFixture f;
  const std::u16string text = u"Plain text";
  f.Edit->SetText(text);
  // The caret after i characters stands where the first i characters end.
  const auto widthOf = [&](const std::u16string& t) {
    // Measures a prefix as a text of its own with the editor's font. Character positions in
    // CreateTextLayout start at 1, and Adopt takes over the reference the call returns.
    Ref<TTextElement> alone =
        Ref<TTextElement>::Adopt(f.Edit->Frame->CreateTextLayout(t, 1, static_cast<int32_t>(t.size()), f.Edit->Store->Font, 0));
    return alone->GetTextWidth();
  };
  EXPECT_EQ(f.Edit->Store->GetCaretX(0), 0);
  for (size_t i = 1; i <= text.size(); ++i)
    EXPECT_EQ(f.Edit->Store->GetCaretX(static_cast<int32_t>(i)), widthOf(text.substr(0, i))) << i;
  EXPECT_GT(f.Edit->Store->GetTextWidth(), widthOf(u"Plain tex")) << "the last character counts";
  // The last character is drawn.
  Ref<TBitmapDrawSurface> shot = f.T.Paint();
  const TFColor back = PixelOf(shot.Get(), 10 + f.Edit->Store->GetTextWidth() + 20, 15);
  int32_t ink = 0;
  // Only the columns of the final "t" are searched, from the width of "Plain tex" to that of
  // "Plain text", so ink from earlier letters cannot satisfy the check.
  for (int32_t x = widthOf(u"Plain tex"); x < widthOf(text); ++x)
    for (int32_t y = 10; y < 30; ++y) ink += !(PixelOf(shot.Get(), 10 + x, y) == back);
  EXPECT_GT(ink, 3);
}

TEST(EditView, PaintsTheSelectionAndAnInvertedCaret) {
  TEditFixture f;
  f.Edit->SetText(u"hello world");
  f.Focus();
  f.Edit->SetSelection(5, 0);
  ASSERT_TRUE(f.Edit->CaretVisible);
  Ref<TBitmapDrawSurface> shot = f.T.Paint();
  const TFColor inverse = Rgb(~f.Edit->Background);
  // The caret line is centred on CaretX, so half its width is taken off. At scale 1 the integer
  // division gives 0 and the column is CaretX itself.
  const int32_t caretColumn = 10 + f.Edit->CaretX - f.Edit->Scale(1) / 2;
  const TFColor top = PixelOf(shot.Get(), caretColumn, 10);
  EXPECT_EQ(top.r, inverse.r);
  EXPECT_EQ(top.g, inverse.g);
  EXPECT_EQ(top.b, inverse.b);
  // With "hello" selected (0 to 5), index 2 lies inside the selection and index 8 in the plain
  // rest.
  const int32_t selX = 10 + f.Edit->Store->GetCaretX(2), plainX = 10 + f.Edit->Store->GetCaretX(8);
  const TFColor sel = PixelOf(shot.Get(), selX, 11), plain = PixelOf(shot.Get(), plainX, 11);
  const TFColor selFill = Rgb(f.T.Styles->SelectionFill);
  EXPECT_EQ(std::make_tuple(sel.r, sel.g, sel.b), std::make_tuple(selFill.r, selFill.g, selFill.b))
      << "the selected span takes the selection colours";
  EXPECT_NE(std::make_tuple(plain.r, plain.g, plain.b), std::make_tuple(selFill.r, selFill.g, selFill.b));
  // Unfocused, neither selection nor caret is drawn.
  f.T.Add<TFrameEditText>(f.T.Root.Get(), TRect{10, 40, 100, 60})->SetFocus();
  shot = f.T.Paint();
  const TFColor after = PixelOf(shot.Get(), selX, 11);
  EXPECT_NE(std::make_tuple(after.r, after.g, after.b), std::make_tuple(selFill.r, selFill.g, selFill.b));
}

// A click in a long line: the caret goes where the search over every caret position,
// each measured on its own, puts it; at the line's start, middle and end.
TEST(EditMouse, ClicksInALongLinePlaceTheCaretAsTheSearchOverEveryPositionDoes) {
  TEditFixture f;
  // The emoji takes two UTF-16 units, so the positions checked below include ones inside a pair.
  std::u16string text;
  while (text.size() < 3000) text += u"fjord 🎵 é ";
  f.Edit->SetText(text);
  f.Focus();
  const int32_t n = int32_t(text.size());
  const TFontParams font = f.Edit->Store->Font;
  // Measures the first i characters afresh through the text services instead of asking the
  // editor's layout, which keeps the reference independent of the code under test.
  const auto caretX = [&](int32_t i) {
    return i <= 0 ? 0 : TextServices()->GetTextWidth(font, text, 1, std::min(i, n));
  };
  // Turns x into a text position and takes the nearer of the two carets around it; a tie goes
  // left. With carets at 10 and 16, 13 gives the left one and 14 the right. A position at or
  // before 0 gives -1 and one past the last caret n + 1, so results may lie outside 0 to n.
  const auto reference = [&](int32_t x) {
    const int32_t p = x + f.Edit->ScrollOffset - f.Edit->AlignmentOffset();
    int32_t previous = 0;
    for (int32_t i = 0; i <= n; ++i) {
      const int32_t cx = caretX(i);
      if (cx >= p) return cx - p < p - previous ? i : i - 1;
      previous = cx;
    }
    return n + 1;
  };
  // The three caret places give different scroll offsets, so the same x values reach the start,
  // middle and end of the text. The x values also go past both edges of the 200-pixel editor.
  for (int32_t at : {0, n / 2, n}) {
    f.Edit->SetSelection(at, at);
    for (int32_t x : {-30, -1, 0, 1, 7, 33, 100, 151, 199, 200, 260})
      EXPECT_EQ(f.Edit->CaretIndexAt(x), reference(x)) << "caret " << at << ", x " << x;
  }
}

// A long line is drawn from the characters the clip shows, pixel for pixel as the image
// of the whole line, which is never made: its width times its height per colour set
// would take hundreds of megabytes for a pasted megabyte.
TEST(EditView, ALongLineIsDrawnFromWhatTheClipShowsAsItsWholeImage) {
  std::u16string text;
  while (text.size() < 1500) text += u"Wfjord 🎵é 日本 ";
  const TFontParams fonts[] = {
      MakeFontParams(u"Arial", 10, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true),
      MakeFontParams(u"DejaVu Serif", 13, fsItalic | fsUnderline, MakeFColor(200, 30, 30), MakeFColor(240, 240, 200),
                     true),
      MakeFontParams(u"Arial", 12, fsBold | fsStrikeOut, MakeFColor(0, 0, 160), MakeFColor(250, 250, 250), false)};
  for (const TFontParams& font : fonts) {
    Ref<TImageTextElement> e = MakeRef<TImageTextElement>(text, 1, int32_t(text.size()), font, 0);
    // A precondition: a line no wider than this limit would not put the span drawing to the test.
    ASSERT_GT(e->GetTextWidth(), TImageTextElement::kWholeImageWidth);
    const int32_t w = e->GetTextWidth();
    // Clips at the start, inside, cutting a pair and a mark, and at the end.
    for (int32_t left : {-5, 1000, 4321, 6003, w - 200}) {
      const TRect clip{20, 5, 320, 45};
      // Shifts the text so that its pixel column "left" falls on the clip's left edge: 1000 gives
      // x = -980. With -5 the text starts five pixels inside the clip, and w - 200 leaves 100
      // empty pixels behind its end.
      const int32_t x = clip.left - left;
      auto spans = MakeRef<TBitmapDrawSurface>(340, 50, 0xFF808080u);
      spans->DrawTextElement(e.Get(), x, 8, clip);
      // This has to be checked before GetImage below, which makes the whole image.
      EXPECT_EQ(e->ImageCount(), 0) << "no image of the whole line";
      auto whole = MakeRef<TBitmapDrawSurface>(340, 50, 0xFF808080u);
      TPoint offset;
      whole->DrawImageAt(e->GetImage(0, offset), clip, x + offset.x, 8 + offset.y);
      int32_t differing = 0, ink = 0;
      // All of the surface is compared, not just the clip, so a stray pixel drawn outside the clip
      // counts as a difference too.
      for (int32_t yy = 0; yy < 50; ++yy)
        for (int32_t xx = 0; xx < 340; ++xx) {
          const TFColor a = PixelOf(spans.Get(), xx, yy), b = PixelOf(whole.Get(), xx, yy);
          differing += !(a == b);
          ink += !(b == PixelOf(whole.Get(), 0, 0));
        }
      EXPECT_EQ(differing, 0) << "left " << left;
      EXPECT_GT(ink, 100) << "left " << left;
      // The next clip starts again without the whole image.
      e = MakeRef<TImageTextElement>(text, 1, int32_t(text.size()), font, 0);
    }
  }

  // A megabyte pasted into the editor is drawn without an image of the whole line.
  TEditFixture f(300);
  std::u16string pasted;
  while (pasted.size() < 1000000) pasted += u"file:///home/user/Videos/holiday-clip_";
  f.Clip->Text = pasted;
  f.Focus();
  f.Key(u'V', kkKeyDown, mbCtrl);
  ASSERT_EQ(f.Edit->Length(), int32_t(pasted.size()));
  Ref<TBitmapDrawSurface> shot = f.T.Paint();
  auto* layout = dynamic_cast<TImageTextElement*>(f.Edit->Store->GetLayout());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->ImageCount(), 0);
  int32_t ink = 0;
  const TFColor back = PixelOf(shot.Get(), 5, 5);
  for (int32_t y = 10; y < 30; ++y)
    for (int32_t x = 10; x < 300; ++x) ink += !(PixelOf(shot.Get(), x, y) == back);
  EXPECT_GT(ink, 100) << "the end of the pasted text is drawn";
}

TEST(EditInput, TheInputClientEditsThroughTheUndoHistoryAndHonoursReadOnly) {
  TEditFixture f;
  f.Edit->SetText(u"abc");
  f.Focus();
  TEditInputClient* client = f.Edit->InputClient;
  EXPECT_EQ(client->GetLength(), 3);
  // The arguments are a start and a length: 1, 1 replaces "b" alone. It makes one undo step, so
  // the single undo below restores "abc".
  EXPECT_TRUE(client->ReplaceRange(u"XY", 1, 1));
  EXPECT_EQ(f.Edit->GetText(), u"aXYc");
  std::u16string part;
  client->GetRange(part, 1, 99);
  EXPECT_EQ(part, u"XYc") << "a range past the end is cut";
  // A start before 0 counts as 0, so this gives the first two characters of "aXYc".
  client->GetRange(part, -5, 2);
  EXPECT_EQ(part, u"aX");
  EXPECT_TRUE(f.Edit->UndoRedo(false));
  EXPECT_EQ(f.Edit->GetText(), u"abc");
  // The anchor goes to the start of the range and the caret to its end.
  client->SetSelection(TextRange(0, 2));
  EXPECT_EQ(f.Edit->Anchor, 0);
  EXPECT_EQ(f.Edit->Caret, 2);
  f.Edit->SetReadOnly(true);
  EXPECT_FALSE(client->ReplaceRange(u"Z", 0, 1));
  EXPECT_EQ(f.Edit->GetText(), u"abc");
}
