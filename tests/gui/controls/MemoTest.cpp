// The multi-line editor offscreen: paragraphs from line breaks, the undo history's
// steps and runs, the clipboard, read-only use, keys and clicks through the caret
// control, blinking, and keeping the caret in view.
#include <gtest/gtest.h>

#include "controls/FormServices.h"
#include "controls/Memo.h"
#include "controls/MemoParagraph.h"
#include "controls/ScrollBox.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/FakeClock.h"
#include "platform/Win32Messages.h"
#include "shell/Clipboard.h"

namespace qv {
namespace {

using test::TFrameTree;
using namespace platform;

// Keeps the clipboard text in memory so that tests neither read nor disturb the system clipboard.
// PutText raises the sequence number, as a change of the real clipboard does; a test that assigns
// Text directly leaves the number alone.
class TMemClipboard : public TClipbrd {
  QV_CLASS(TMemClipboard, TClipbrd)
 public:
  std::u16string Text;
  uint32_t Sequence = 1;
  void GetText(std::u16string& text) override { text = Text; }
  void PutText(const std::u16string& text) override {
    Text = text;
    ++Sequence;
  }
  void SetImage(TObject*) override {}
  uint32_t GetSequenceNumber() override { return Sequence; }
  // Searching backwards from index 0 can match only at the very start, which makes this a prefix
  // test; an empty prefix matches.
  bool TextStartsWith(const std::u16string& prefix, bool) override { return Text.rfind(prefix, 0) == 0; }
  TObject* GetImage() override { return nullptr; }
};

// The time the fake clock reports. It lives at file level because the clock is a plain function
// without state, and each new fixture sets it back to its start value.
uint32_t Now = 0;
int32_t FakeClock() { return static_cast<int32_t>(Now); }

// Makes text printable for failure messages; any unit outside ASCII becomes "?", so different
// texts can look alike here.
std::string U8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? char(c) : '?';
  return out;
}

// Builds a focused memo and swaps the global clipboard for its own until destruction. Several
// fixtures may stand in one test: each saves the clipboard it found, and as they are destroyed in
// reverse order the first one's saved pointer is restored last.
struct TMemoFixture {
  TFrameTree T{420, 320};
  TFrameMemo* Memo;
  Ref<TMemClipboard> Clip = MakeRef<TMemClipboard>();
  // Initialized before the constructor body runs, so it still holds the previous clipboard when
  // the body replaces the global.
  TClipbrd* SavedClip = Clipbrd;
  test::TFakeClock Clock{&FakeClock};

  explicit TMemoFixture(int32_t width = 300, int32_t height = 200) {
    Clipbrd = Clip.Get();
    Now = 100000;
    Memo = T.Add<TFrameMemo>(T.Root.Get(), TRect{10, 10, 10 + width, 10 + height});
    T.Root->SetFocus();
    Memo->SetFocus();
  }
  ~TMemoFixture() {
    Clipbrd = SavedClip;
  }
  // Sends a key-down straight to the memo and returns whether it was taken. No character event
  // follows, so a key that should insert text has to go through Type.
  bool Key(uint16_t vk, uint8_t shift = 0) {
    auto key = MakeRef<TKeyboardData>();
    key->Key = vk;
    key->Shift = shift;
    key->Kind = kkKeyDown;
    Memo->KeyEvent(key.Get());
    return key->Handled;
  }
  // Sends one character event per UTF-16 unit; a surrogate pair therefore arrives as two events.
  void Type(const std::u16string& text) {
    for (char16_t c : text) {
      auto key = MakeRef<TKeyboardData>();
      key->Key = c;
      key->Kind = kkChar;
      Memo->KeyEvent(key.Get());
    }
  }
  void Keys(uint16_t vk, int times, uint8_t shift = 0) {
    for (int i = 0; i < times; ++i) Key(vk, shift);
  }
  std::vector<std::u16string> Paras() const {
    std::vector<std::u16string> out;
    for (TFrameMultiline* p : Memo->Paragraphs()) out.push_back(p->GetText());
    return out;
  }
  // The text with "|" at the caret and "[" at a differing anchor, paragraphs joined by "/".
  std::string Marked() const {
    std::string out;
    const TMemoPos a = Memo->GetAnchor(), c = Memo->GetCaret();
    const auto& paras = Memo->Paragraphs();
    for (int32_t i = 0; i < int32_t(paras.size()); ++i) {
      if (i) out += "/";
      const std::u16string& t = paras[size_t(i)]->GetText();
      // Runs one step past the last character, because the caret or the anchor may stand at the
      // paragraph's end.
      for (int32_t k = 0; k <= int32_t(t.size()); ++k) {
        // The caret is tested first, so an empty selection, where both positions are equal, shows
        // only "|".
        if (TMemoPos{i, k} == c) out += "|";
        else if (TMemoPos{i, k} == a) out += "[";
        if (k < int32_t(t.size())) out += t[size_t(k)] < 128 ? char(t[size_t(k)]) : '?';
      }
    }
    return out;
  }
  // The screen point in the middle of the character at the position.
  TPoint At(TMemoPos p, int32_t dx = 0) {
    // Horizontally this is the character's left edge plus dx; only the height is halved. Callers
    // pass 1 to land just inside the character, where the nearest caret position is p itself.
    const TRect r = Memo->Navigator.CaretScreenRect(p);
    return TPoint{r.left + dx, (r.top + r.bottom) / 2};
  }
  // Presses and double clicks add the left-button bit themselves. A drag has to pass mbLeft with
  // its moves, and releases go without it.
  void Mouse(TPoint p, uint8_t kind, uint8_t bits = 0, int32_t button = mbtLeft) {
    T.Mouse(p.x, p.y, bits | (kind == mkDown || kind == mkDoubleClick ? mbLeft : 0), kind, button);
  }
};

// Services without a window that keep what the memo hands the form.
class TInputForm : public TFormServices {
  QV_CLASS(TInputForm, TFormServices)
 public:
  TInputForm() : TFormServices(0) {}
  TObject* Client = nullptr;
  TInputParams Params;
  int32_t ParamCalls = 0;
  void SetTextInputClient(TObject* client) override { Client = client; }
  TObject* GetTextInputClient() override { return Client; }
  // The untyped pointer must point to a TInputParams. The value is copied, so a test can look at
  // it after the call has returned.
  void SetInputParams(const void* params) override {
    Params = *static_cast<const TInputParams*>(params);
    ++ParamCalls;
  }
  std::u16string GetCaption() override { return {}; }
  void SetCaption(const std::u16string&) override {}
  bool GetState(int32_t) override { return false; }
  void SetState(int32_t, bool) override {}
  void GetBounds(TRect& r) override { r = TRect{}; }
  void SetBounds(const TRect&) override {}
  bool IsForeground() override { return true; }
  int32_t ShowModal(TFormServices*) override { return 0; }
  void Refresh() override {}
  bool ShowPopup(TFormServices*) override { return false; }
  void EndModal(int32_t) override {}
  void GetNormalBounds(TRect& r) override { r = TRect{}; }
  bool IsKeyDown(int32_t) override { return false; }
};

TEST(Memo, FocusHandsTheFormItsInputClientAndTheCaretPoint) {
  TMemoFixture f;
  auto form = MakeRef<TInputForm>();
  form->SetRootControl(f.T.Root.Get());
  TFrameControl* other = f.T.AddProbe(f.T.Root.Get(), TRect{330, 10, 350, 30}, "other");
  // The memo had the focus before the form was attached, so the focus is moved away and back to
  // let the form see the handover.
  other->SetFocus();
  EXPECT_EQ(form->Client, nullptr);
  f.Memo->SetFocus();
  EXPECT_EQ(form->Client, f.Memo->InputClient);
  f.Type(u"ab");
  EXPECT_TRUE(form->Params.Active);
  EXPECT_EQ(form->Params.Position, f.Memo->Caret->ClientToScreen()) << "the composition window sits at the caret";
  EXPECT_GT(form->Params.Position.x, f.Memo->ClientToScreen().x + 5);
  // The input method edits through the client; its indexes count a break as one.
  EXPECT_TRUE(f.Memo->InputClient->ReplaceRange(u"\r\nc", 2, 0));
  // The linear index 2 lies after "ab"; the inserted break opens a paragraph and the caret ends
  // behind the new "c".
  EXPECT_EQ(f.Marked(), "ab/c|");
  std::u16string got;
  // Index 1 is "b", 2 the break and 3 "c". The three characters come back as four UTF-16 units
  // because the break is written out as CR LF.
  f.Memo->InputClient->GetRange(got, 1, 3);
  EXPECT_EQ(got, u"b\r\nc");
  EXPECT_EQ(f.Marked(), "ab/c|") << "reading leaves the selection";
  other->SetFocus();
  EXPECT_EQ(form->Client, nullptr);
  EXPECT_FALSE(form->Params.Active);
  // The form was created after the fixture and is released before it, so it lets go of the root
  // control first.
  form->SetRootControl(nullptr);
}

// CR LF and LF CR are one break each, while a doubled CR or LF is two with an empty paragraph
// between. The caret column counts a break once: "a", break, "b" gives 3, though the source text
// has four units.
TEST(Memo, BreaksMakeParagraphsAndCountOneCharacter) {
  struct TCase {
    std::u16string Text;
    std::vector<std::u16string> Paras;
    int32_t Caret;
  } cases[] = {
      {u"a\r\nb", {u"a", u"b"}, 3},
      {u"a\r\rb", {u"a", u"", u"b"}, 4},
      {u"a\n\rb", {u"a", u"b"}, 3},
      {u"a\n\nb", {u"a", u"", u"b"}, 4},
      {u"a\r\n\r\nb\n", {u"a", u"", u"b", u""}, 5},
  };
  for (const TCase& c : cases) {
    TMemoFixture f;
    // Inserted through the selection instead of SetText, as the test needs the caret to end behind
    // the inserted text.
    f.Memo->ReplaceSelection(c.Text);
    EXPECT_EQ(f.Paras(), c.Paras) << U8(c.Text);
    EXPECT_EQ(f.Memo->LinearIndex(f.Memo->GetCaret()), c.Caret) << U8(c.Text);
    // The input method's length and the memo's must use the same counting, or its ranges would
    // drift by one with every break.
    EXPECT_EQ(f.Memo->InputClient->GetLength(), f.Memo->TextLength());
  }
  // Typed: a letter, Enter, a letter; then a break typed in the middle carries the tail.
  TMemoFixture f;
  f.Type(u"a");
  EXPECT_TRUE(f.Key(VK_RETURN));
  f.Type(u"b");
  EXPECT_EQ(f.Marked(), "a/b|");
  EXPECT_EQ(f.Memo->LinearIndex(f.Memo->GetCaret()), 3);
  f.Type(u"cd");
  f.Key(VK_LEFT);
  f.Key(VK_RETURN);
  EXPECT_EQ(f.Marked(), "a/bc/|d");
  EXPECT_TRUE(f.Key(VK_RETURN, mbShift)) << "Enter with a modifier is taken and does nothing";
  EXPECT_EQ(f.Marked(), "a/bc/|d");
  EXPECT_EQ(f.Memo->GetText(), u"a\r\nbc\r\nd");
}

TEST(Memo, DeletingAcrossParagraphsUndoesAndRedoesInOrder) {
  TMemoFixture f;
  f.Memo->SetText(u"abcd\r\nefgh\r\nijkl");
  // The selection takes the tail of the first paragraph, the whole second and the head of the
  // third, so undo has to split the joined paragraph and bring one back.
  f.Memo->SetSelection(TMemoPos{0, 2}, TMemoPos{2, 2});
  std::u16string removed;
  f.Memo->ReplaceSelection(u"", &removed);
  EXPECT_EQ(removed, u"cd\refgh\rij") << "removed paragraphs are joined by CR";
  EXPECT_EQ(f.Marked(), "ab|kl");
  // The second round replays entries that were already undone and redone once, which shows that
  // replaying leaves them usable.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(f.Memo->Undo(false)) << round;
    EXPECT_EQ(f.Paras(), (std::vector<std::u16string>{u"abcd", u"efgh", u"ijkl"})) << round;
    ASSERT_TRUE(f.Memo->Undo(true)) << round;
    EXPECT_EQ(f.Marked(), "ab|kl") << round;
  }
  // Back to the empty memo, step by step; nothing left to undo after that.
  EXPECT_TRUE(f.Memo->Undo(false));
  // The first undo takes back the deletion and this one the SetText, which is itself a recorded
  // step; that is why a single redo further down brings the full text back.
  EXPECT_TRUE(f.Memo->Undo(false));
  EXPECT_EQ(f.Memo->GetText(), u"");
  EXPECT_FALSE(f.Memo->Undo(false));
  EXPECT_TRUE(f.Memo->Undo(true));
  EXPECT_EQ(f.Memo->GetText(), u"abcd\r\nefgh\r\nijkl");
}

TEST(Memo, UndoMergesTypingAndDeletionRuns) {
  TMemoFixture f;
  f.Type(u"hello world");
  // The caret now stands in "hello wo|rld"; two Backspaces take "wo" and Delete takes "r".
  f.Keys(VK_LEFT, 3);
  f.Keys(VK_BACK, 2);
  f.Key(VK_DELETE);
  EXPECT_EQ(f.Marked(), "hello |ld");
  EXPECT_TRUE(f.Key('Z', mbCtrl));
  EXPECT_EQ(f.Memo->GetText(), u"hello world") << "two Backspaces and a Delete are one step";
  f.Key('Z', mbCtrl);
  EXPECT_EQ(f.Memo->GetText(), u"") << "the typing run is one step";
  f.Key('Y', mbCtrl);
  EXPECT_EQ(f.Memo->GetText(), u"hello world");
  // Ctrl+Shift+Z redoes like Ctrl+Y. The typing step is already back, so this repeats the deletion
  // step.
  f.Key('Z', mbCtrl | mbShift);
  EXPECT_EQ(f.Memo->GetText(), u"hello ld");

  // Typing after a caret move starts a new step.
  TMemoFixture g;
  g.Type(u"ab");
  g.Key(VK_LEFT);
  // "c" lands at 1 and not behind "b", where the first typing run ended, so it cannot join that
  // run.
  g.Type(u"c");
  EXPECT_EQ(g.Marked(), "ac|b");
  g.Key('Z', mbCtrl);
  EXPECT_EQ(g.Memo->GetText(), u"ab");
  g.Key('Z', mbCtrl);
  EXPECT_EQ(g.Memo->GetText(), u"");

  // A Backspace after a surrogate pair takes both halves, and undo brings both back.
  TMemoFixture s;
  s.Type(u"a\U0001F600");
  s.Key(VK_BACK);
  EXPECT_EQ(s.Memo->GetText(), u"a");
  // This one removes the "a". Pair and letter differ in length, yet the single undo that follows
  // must restore both.
  s.Key(VK_BACK);
  s.Key('Z', mbCtrl);
  EXPECT_EQ(s.Memo->GetText(), u"a\U0001F600") << "both Backspaces were one run";
}

TEST(Memo, ASelectionMadeBackwardsUndoesToTheSameText) {
  TMemoFixture f;
  f.Type(u"hello world");
  f.Keys(VK_LEFT, 5, mbShift);  // anchor after "world", caret before it
  f.Type(u"X");
  // The anchor is at 11 and the caret at 6, so the edit has to work on the ordered range 6 to 11;
  // undo must then put "world" back at 6.
  EXPECT_EQ(f.Marked(), "hello X|");
  f.Key('Z', mbCtrl);
  EXPECT_EQ(f.Memo->GetText(), u"hello world");
  f.Key('Y', mbCtrl);
  EXPECT_EQ(f.Memo->GetText(), u"hello X");
}

TEST(Memo, ClipboardCarriesCrLfBetweenParagraphs) {
  TMemoFixture f;
  f.Memo->SetText(u"abc\r\ndef");
  // From "bc" over the break to "de": the copied text holds one CR LF, whatever form the memo uses
  // inside.
  f.Memo->SetSelection(TMemoPos{0, 1}, TMemoPos{1, 2});
  EXPECT_TRUE(f.Key('C', mbCtrl));
  EXPECT_EQ(f.Clip->Text, u"bc\r\nde");
  f.Key('X', mbCtrl);
  EXPECT_EQ(f.Marked(), "a|f");
  EXPECT_EQ(f.Clip->Text, u"bc\r\nde");
  // A pasted break counts one character: the caret ends right after the paste.
  f.Key('V', mbCtrl);
  EXPECT_EQ(f.Marked(), "abc/de|f");
  // Shift+Insert pastes like Ctrl+V, and Ctrl+Insert below copies like Ctrl+C. The paste goes in
  // at the caret, before the "f".
  f.Key(VK_INSERT, mbShift);
  EXPECT_EQ(f.Marked(), "abc/debc/de|f");
  f.Key('A', mbCtrl);
  f.Key(VK_INSERT, mbCtrl);
  EXPECT_EQ(f.Clip->Text, u"abc\r\ndebc\r\ndef");
  // Shift+Delete cuts a selection.
  f.Memo->SetSelection(TMemoPos{0, 0}, TMemoPos{0, 2});
  f.Key(VK_DELETE, mbShift);
  EXPECT_EQ(f.Clip->Text, u"ab");
  EXPECT_EQ(f.Marked(), "|c/debc/def");
}

TEST(Memo, ReadOnlySelectsAndCopiesButNeverChanges) {
  TMemoFixture f;
  f.Memo->SetText(u"first line\r\nsecond");
  f.Memo->SetReadOnly(true);
  f.Memo->SetSelection(TMemoPos{0, 6}, TMemoPos{1, 3});
  // The marked form includes caret and anchor, so comparing it later also proves that the refused
  // edits leave the selection in place.
  const std::string before = f.Marked();
  // Gives the paste keys something to insert; with an empty clipboard a paste that got through
  // would go unnoticed.
  f.Clip->Text = u"pasted";
  f.Type(u"x");
  for (auto [vk, shift] : std::vector<std::pair<uint16_t, uint8_t>>{{VK_BACK, 0}, {VK_DELETE, 0}, {VK_RETURN, 0},
                                                                     {'V', mbCtrl}, {VK_INSERT, mbShift},
                                                                     {'Z', mbCtrl}, {VK_BACK, mbCtrl}})
    f.Key(vk, shift);
  EXPECT_EQ(f.Marked(), before) << "typing and keyboard edits are refused";
  EXPECT_FALSE(f.Memo->InputClient->ReplaceRange(u"ime", 0, 1));
  f.Key('X', mbCtrl);
  EXPECT_EQ(f.Clip->Text, u"line\r\nsec") << "cutting copies";
  EXPECT_EQ(f.Marked(), before) << "but deletes nothing";

  // The context menu: copy and select all stay, the changing commands are refused.
  for (int32_t id : {ecUndo, ecRedo, ecCut, ecPaste, ecDelete}) {
    EXPECT_FALSE(f.Memo->IsCommandEnabled(id)) << id;
    // Run although reported as disabled: the command itself must refuse, not just the menu that
    // offers it.
    f.Memo->RunCommand(id);
  }
  EXPECT_EQ(f.Memo->GetText(), u"first line\r\nsecond");
  EXPECT_TRUE(f.Memo->IsCommandEnabled(ecCopy));
  // Emptied so that the text checked next can only come from the copy command, not from the
  // earlier cut.
  f.Clip->Text.clear();
  f.Memo->RunCommand(ecCopy);
  EXPECT_EQ(f.Clip->Text, u"line\r\nsec");
  f.Memo->RunCommand(ecSelectAll);
  EXPECT_EQ(f.Memo->GetSelectedText(), u"first line\r\nsecond");
  EXPECT_TRUE(f.Key(VK_LEFT, mbCtrl)) << "caret keys still move";

  // An editable memo's menu does change.
  f.Memo->SetReadOnly(false);
  f.Memo->SelectAll();
  f.Memo->RunCommand(ecDelete);
  EXPECT_EQ(f.Memo->GetText(), u"");
  // Taking back the menu's deletion shows that commands record undo steps as keys do.
  f.Memo->RunCommand(ecUndo);
  EXPECT_EQ(f.Memo->GetText(), u"first line\r\nsecond");
}

TEST(Memo, KeysEditAndMoveThroughTheCaretControl) {
  TMemoFixture f;
  f.Memo->SetText(u"one two three");
  // Ctrl+Backspace with a selection deletes only the selection.
  f.Memo->SetSelection(TMemoPos{0, 4}, TMemoPos{0, 6});
  f.Key(VK_BACK, mbCtrl);
  EXPECT_EQ(f.Marked(), "one |o three");
  f.Key(VK_BACK, mbCtrl);
  EXPECT_EQ(f.Marked(), "|o three") << "without a selection a word goes";
  // Forward deletion takes the rest of the word together with the space after it: "o " goes and
  // "three" stays.
  f.Key(VK_DELETE, mbCtrl);
  EXPECT_EQ(f.Marked(), "|three");
  // Ctrl+Right with no space run after the caret's run stops at the paragraph's end.
  f.Memo->SetText(u"abc\r\nxyz");
  f.Memo->SetSelection(TMemoPos{0, 1}, TMemoPos{0, 1});
  f.Key(VK_RIGHT, mbCtrl);
  EXPECT_EQ(f.Marked(), "abc|/xyz");
  // The break is a stop of its own: one press reaches the end of "abc", the next one the start of
  // "xyz".
  f.Key(VK_RIGHT, mbCtrl);
  EXPECT_EQ(f.Marked(), "abc/|xyz");
  f.Key(VK_END, mbCtrl | mbShift);
  EXPECT_EQ(f.Marked(), "abc/[xyz|");
  EXPECT_FALSE(f.Key(VK_TAB)) << "Tab is left to the focus keys";
}

TEST(Memo, WrappedLinesKeepTheCaretOnTheLineItWasSentTo) {
  // The width of 0 is temporary; the needed one is measured with the memo's font and set further
  // down.
  TMemoFixture f(0, 200);
  f.Memo->SetWordWrap(true);
  f.Memo->SetText(u"ab cd ef");
  // A viewport just wide enough for "ab c" gives three visual lines.
  TFrameMultiline* p = f.Memo->GetParagraph(0);
  TFontParams font;
  f.Memo->GetFont(font);
  Ref<TTextElement> e = Ref<TTextElement>::Adopt(p->Frame->CreateTextLayout(u"ab c", 1, 4, font, 0));
  // The extra 10 leaves room for what the memo keeps around its text. With space for "ab c" the
  // lines become "ab ", "cd " and "ef".
  f.Memo->SetSize(e->GetTextWidth() + 10, 200);
  ASSERT_EQ(p->LineCount(), 3);
  f.Key(VK_HOME, mbCtrl);
  f.Key(VK_END);
  EXPECT_EQ(f.Memo->GetCaret(), (TMemoPos{0, 2})) << "End stops before the space at the break";
  const int32_t lineTop = f.Memo->Caret->GetPosition().y;
  // Typing must go in before the space, giving "abX cd ef". The Backspace after it restores the
  // text and puts the caret back at 2, so the next End starts from a line's end again.
  f.Type(u"X");
  EXPECT_EQ(f.Memo->GetCaret(), (TMemoPos{0, 3}));
  f.Key(VK_BACK);
  f.Key(VK_END);
  EXPECT_EQ(f.Memo->GetCaret(), (TMemoPos{0, 5})) << "End again: the next visual line's end";
  EXPECT_GT(f.Memo->Caret->GetPosition().y, lineTop);
  // The first Home goes to the start of the second line, column 3; the second one, already at a
  // line's start, goes on to column 0.
  f.Key(VK_HOME);
  f.Key(VK_HOME);
  EXPECT_EQ(f.Memo->GetCaret(), (TMemoPos{0, 0})) << "Home at a wrapped line's start: the previous line's";
  f.Key(VK_UP);
  EXPECT_EQ(f.Memo->GetCaret(), (TMemoPos{0, 0})) << "Up on the first visual line";
  f.Key(VK_END, mbCtrl);
  f.Key(VK_DOWN);
  EXPECT_EQ(f.Memo->GetCaret(), (TMemoPos{0, 8})) << "Down on the last visual line";
}

TEST(Memo, ClicksPlaceSelectWordsAndSelectAll) {
  TMemoFixture f;
  f.Memo->SetText(u"alpha beta gamma\r\nsecond");
  f.T.Update();
  // Column 8 is the "t" of "beta"; one pixel inside it the nearest caret position is still 8.
  const TPoint inBeta = f.At(TMemoPos{0, 8}, 1);
  f.Mouse(inBeta, mkDown);
  f.Mouse(inBeta, mkUp);
  EXPECT_EQ(f.Marked(), "alpha be|ta gamma/second");
  // A step of 150 keeps the clicks in one series, while 600 further down ends it.
  Now += 150;
  f.Mouse(inBeta, mkDoubleClick);
  f.Mouse(inBeta, mkUp);
  EXPECT_EQ(f.Memo->GetSelectedText(), u"beta");
  Now += 150;
  // An ordinary press, not a double click: the memo has to recognise the third click from the time
  // and place of the earlier ones.
  f.Mouse(inBeta, mkDown);
  f.Mouse(inBeta, mkUp);
  EXPECT_EQ(f.Memo->GetSelectedText(), u"alpha beta gamma\r\nsecond") << "the third click selects all";
  Now += 600;
  f.Mouse(inBeta, mkDown);
  f.Mouse(inBeta, mkUp);
  EXPECT_EQ(f.Marked(), "alpha be|ta gamma/second") << "a click after the pause is a single click";

  // Shift+click extends from the anchor; a drag extends too; below the text: its end.
  Now += 600;
  // The anchor is still at column 8 of the first paragraph from the last single click, so this
  // selects from there into the second one.
  f.Mouse(f.At(TMemoPos{1, 3}, 1), mkDown, mbShift);
  f.Mouse(f.At(TMemoPos{1, 3}, 1), mkUp, mbShift);
  EXPECT_EQ(f.Marked(), "alpha be[ta gamma/sec|ond");
  Now += 600;
  f.Mouse(f.At(TMemoPos{0, 1}, 1), mkDown);
  f.Mouse(f.At(TMemoPos{0, 3}, 1), mkMove, mbLeft);
  // The memo spans y 10 to 210, so this point is below it; the drag still reaches the end of the
  // last paragraph.
  f.Mouse(TPoint{100, 300}, mkMove, mbLeft);
  f.Mouse(TPoint{100, 300}, mkUp);
  EXPECT_EQ(f.Marked(), "a[lpha beta gamma/second|");
}

TEST(Memo, CaretBlinksWhileFocusedAndFollowsTheText) {
  TMemoFixture f;
  TFrameMemoCaret* caret = f.Memo->Caret;
  EXPECT_TRUE(caret->GetVisible());
  const int32_t x0 = caret->GetPosition().x;
  f.Type(u"abc");
  EXPECT_GT(caret->GetPosition().x, x0);
  EXPECT_TRUE(caret->BlinkVisible);
  // The blink state depends on the clock, and Tick is called by hand, so moving the clock alone
  // changes nothing until the caret is ticked.
  Now += 500;
  caret->Tick();
  EXPECT_FALSE(caret->BlinkVisible);
  Now += 500;
  caret->Tick();
  EXPECT_TRUE(caret->BlinkVisible);
  Now += 500;
  // The third toggle leaves the caret hidden, so that the key after it has something to bring
  // back.
  caret->Tick();
  f.Key(VK_LEFT);
  EXPECT_TRUE(caret->BlinkVisible) << "a move restarts the blink";
  f.T.AddProbe(f.T.Root.Get(), TRect{330, 10, 350, 30}, "other")->SetFocus();
  EXPECT_FALSE(caret->GetVisible());
  EXPECT_FALSE(f.Memo->Focused);
  // Without the focus a click takes it.
  f.T.Update();
  // The focus sits on the probe here; the press has to bring it back to the memo besides placing
  // the caret.
  f.Mouse(f.At(TMemoPos{0, 1}, 1), mkDown);
  f.Mouse(f.At(TMemoPos{0, 1}, 1), mkUp);
  EXPECT_TRUE(f.Memo->Focused);
}

TEST(Memo, TheCaretStaysInViewAndTheWheelScrolls) {
  TMemoFixture f(200, 80);
  for (int i = 0; i < 30; ++i) {
    // No Enter before the first line, which gives exactly 30 paragraphs, far more than the height
    // of 80 can show.
    if (i) f.Key(VK_RETURN);
    f.Type(u"line");
  }
  TFrameScrollBox* box = f.Memo->Box;
  ASSERT_TRUE(box->ScrollBars & sbmVertical);
  auto caretInView = [&] {
    const TRect r = f.Memo->CaretContentRect(f.Memo->GetCaret());
    // Scrolling moves the content up, so its position is zero or negative; the negated value is
    // the first visible content row.
    const int32_t top = -box->Content->GetPosition().y;
    return r.top >= top && r.bottom <= top + box->Viewport->Height;
  };
  EXPECT_TRUE(caretInView()) << "typing at the end keeps the caret in view";
  f.Key(VK_HOME, mbCtrl);
  EXPECT_EQ(box->Content->GetPosition().y, 0);
  // The wheel moves by the large step, inside the range, once per event.
  const int32_t range = box->Content->Height - box->Viewport->Height;
  auto wheel = [&](int32_t steps) {
    auto m = MakeRef<TFrameMouseData>();
    m->Kind = mkWheel;
    m->Wheel.StepsY = steps;
    f.Memo->MouseEvent(m.Get());
  };
  // Three steps in one event still move by a single large step. Negative steps scroll down, and
  // the expected value is capped by the range for content that is only a little taller than the
  // viewport.
  wheel(-3);
  EXPECT_EQ(box->Content->GetPosition().y, -std::min(box->VertSteps[1], range));
  // Many more events than needed, so the position has to stop at the end of the range and not run
  // past it.
  for (int i = 0; i < 50; ++i) wheel(-1);
  EXPECT_EQ(box->Content->GetPosition().y, -range);
  wheel(1);
  EXPECT_EQ(box->Content->GetPosition().y, std::min(0, -range + box->VertSteps[1]));
  f.Key(VK_END, mbCtrl);
  EXPECT_TRUE(caretInView());
}

TEST(Memo, UpdatesLayOutOnceAndParagraphsInsertAroundTheSelection) {
  TMemoFixture f;
  f.Memo->SetText(u"one\r\ntwo");
  f.Memo->SetSelection(TMemoPos{1, 1}, TMemoPos{1, 2});
  auto seen = MakeRef<test::TRecorder>();
  // Watching starts after the text is set, so notifications from the setup do not enter the
  // counts.
  seen->Watch(f.Memo, {fnContentChanged});
  f.Memo->BeginUpdate();
  // Each insertion at 0 pushes the earlier ones down, so the selected paragraph moves from index 1
  // to 1 + 5 = 6, and caret and anchor must move along.
  for (int i = 0; i < 5; ++i) f.Memo->InsertParagraph(0, u"log " + std::u16string(1, char16_t(u'0' + i)));
  // An index equal to the paragraph count appends. Larger ones, such as 99 below, are ignored,
  // which leaves 2 + 5 + 1 = 8 paragraphs.
  f.Memo->InsertParagraph(f.Memo->ParagraphCount(), u"last");
  EXPECT_EQ(seen->Count(fnContentChanged), 0) << "no layout while locked";
  f.Memo->EndUpdate();
  EXPECT_EQ(seen->Count(fnContentChanged), 1) << "one layout when the lock ends";
  EXPECT_EQ(f.Memo->GetSelectedText(), u"w") << "the selection stays on its text";
  EXPECT_EQ(f.Memo->GetCaret(), (TMemoPos{6, 2}));
  EXPECT_EQ(f.Paras().back(), u"last");
  f.Memo->InsertParagraph(99, u"refused");
  EXPECT_EQ(f.Memo->ParagraphCount(), 8);
  // Every paragraph sits right below the one before it.
  int32_t y = 0;
  for (TFrameMultiline* p : f.Memo->Paragraphs()) {
    EXPECT_EQ(p->GetPosition().y, y);
    y += p->Height;
  }
}

TEST(Memo, AWrappedReadOnlyMemoPaintsItsSelectionInsideTheBorder) {
  TMemoFixture f(160, 150);
  f.Memo->SetWordWrap(true);
  f.Memo->SetText(u"The encoder wrote every frame of the first pass.\r\nSecond pass: audio and video "
                  u"streams are muxed.\r\nDone.");
  f.Memo->SetReadOnly(true);
  ASSERT_GE(f.Memo->GetParagraph(0)->LineCount(), 2);
  // The focus leaves before the first paint; otherwise a caret drawn in either picture would count
  // as a difference.
  f.T.AddProbe(f.T.Root.Get(), TRect{380, 10, 400, 30}, "other")->SetFocus();  // a log shows no caret
  const auto plain = f.T.Paint();
  // From inside the first paragraph to column 6 of the second, so the third must look the same in
  // both pictures.
  f.Memo->SetSelection(TMemoPos{0, 12}, TMemoPos{1, 6});
  const auto selected = f.T.Paint();
  ASSERT_TRUE(test::SaveEvidencePng(selected.Get(), "memo-readonly-selection.png"));
  // The selection shows in the rows of the first two paragraphs, not in the third.
  auto changedRows = [&](TFrameMultiline* p) {
    const TPoint o = p->ClientToScreen();
    int32_t n = 0;
    // Adds up differing pixels over the paragraph's rows. Columns 11 to 168 leave out the border
    // at 10 and 169.
    for (int32_t y = o.y; y < o.y + p->Height; ++y)
      for (int32_t x = 11; x < 169; ++x) n += !(test::PixelOf(plain.Get(), x, y) == test::PixelOf(selected.Get(), x, y));
    return n;
  };
  EXPECT_GT(changedRows(f.Memo->GetParagraph(0)), 0);
  EXPECT_GT(changedRows(f.Memo->GetParagraph(1)), 0);
  EXPECT_EQ(changedRows(f.Memo->GetParagraph(2)), 0);
  // The border is one uniform line and the wrapped text keeps off it: the inner
  // margin columns hold only the background.
  const TFColor border = test::PixelOf(selected.Get(), 10, 80);
  // Column 12 is in the inner margin next to the left border; this colour is the reference for the
  // margin columns on both sides.
  const TFColor back = test::PixelOf(selected.Get(), 12, 80);
  EXPECT_FALSE(border == back);
  // The memo covers rows 10 to 159; its top and bottom border rows are left out, as the margin
  // columns would meet the border colour there.
  for (int32_t y = 11; y < 159; ++y) {
    EXPECT_TRUE(test::PixelOf(selected.Get(), 169, y) == test::PixelOf(selected.Get(), 169, 80)) << y;
    for (int32_t x : {11, 12, 167, 168}) EXPECT_TRUE(test::PixelOf(selected.Get(), x, y) == back) << x << "," << y;
  }
}

}  // namespace
}  // namespace qv
