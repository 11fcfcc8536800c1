// The property kinds of the options list read and write their values as text: check
// box, edit, memo, button, drop-down and colour (offscreen).
#include <gtest/gtest.h>

#include "controls/ColorDlgHelper.h"
#include "controls/ComboHelper.h"
#include "controls/EditBox.h"
#include "controls/FrameCaption.h"
#include "controls/FrameEditText.h"
#include "controls/MemoParagraph.h"
#include "controls/OptionProps.h"
#include "gui/controls/FrameTestUtil.h"

using namespace qv;
using namespace qv::test;

namespace {

// An options list that fills a 400 by 300 tree. Its creator's reference is given up at once and
// the tree keeps it alive as long as the fixture.
struct TPropsFixture {
  TFrameTree T{400, 300};
  TFrameOptionsList* List;
  TPropsFixture() {
    List = CreateOptionsList(T.Root.Get());
    TRefObject::Release(List);
    List->SetBounds(TRect{0, 0, 400, 300});
  }
  // Each property gets a line of its own, so it has the full column width.
  TOptionsProp* Add(TOptionsPropCreator creator, const std::u16string& caption = u"",
                    const std::u16string& value = u"") {
    return List->AddLine(0)->AddProp(creator, caption, value);
  }
};

}  // namespace

TEST(OptionProps, CheckBoxReadsAndWritesItsThreeStates) {
  TPropsFixture f;
  TOptionsProp* prop = f.Add(NewCheckProp, u"Auto", u"");
  auto* box = static_cast<TFrameCheckBox*>(prop->Editor);
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->AutoWidth);
  EXPECT_EQ(prop->CaptionControl, box->GetCaption());
  // The cases run in this order on one box. "yes" follows "2", so a text that is no state must
  // really reset the grey box.
  struct TCase {
    const char16_t* Write;
    uint8_t State;
    const char16_t* Read;
  } cases[] = {{u"1", cbChecked, u"1"}, {u"2", cbGrey, u"2"}, {u"yes", cbUnchecked, u"0"},
               {u"2", cbGrey, u"2"},    {u"0", cbUnchecked, u"0"}, {u"", cbUnchecked, u"0"}};
  for (const TCase& c : cases) {
    // The case before leaves the box unchecked. It is checked first so that the empty text has
    // something to clear.
    if (*c.Write == 0) box->SetChecked(true);
    prop->SetValue(c.Write);
    EXPECT_EQ(box->State, c.State) << UnicodeToUTF8(c.Write);
    EXPECT_EQ(prop->GetValue(), c.Read) << UnicodeToUTF8(c.Write);
  }
}

TEST(OptionProps, WritingTheCurrentTextTellsNothing) {
  TPropsFixture f;
  TOptionsProp* edit = f.Add(NewEditProp, u"", u"abc");
  TOptionsProp* bare = f.Add(NewEditTextProp, u"", u"abc");
  TOptionsProp* memo = f.Add(NewMemoProp, u"", u"abc");
  for (TOptionsProp* prop : {edit, bare, memo}) {
    SCOPED_TRACE(prop->Editor->ClassName());
    TFrameControl* watched = prop->Editor;
    // A TFrameEdit wraps an inner editor, and a change could be told by either one, so both are
    // watched.
    if (watched->Is<TFrameEdit>()) watched = static_cast<TFrameEdit*>(watched)->Editor;
    auto rec = MakeRef<TRecorder>();
    rec->Watch(prop->Editor, {fnContentChanged});
    if (watched != prop->Editor) rec->Watch(watched, {fnContentChanged});
    // The memo paragraph tells no changes: an untouched selection shows it was left alone.
    auto* memoEditor = prop == memo ? static_cast<TFrameMultiline*>(prop->Editor) : nullptr;
    // Selects one character from position 2, so the end is 3. A rewrite would move the selection
    // to the end of the text.
    if (memoEditor) memoEditor->SetSelection(2, 1);
    EXPECT_EQ(prop->GetValue(), u"abc");
    prop->SetValue(u"abc");
    EXPECT_EQ(rec->Count(fnContentChanged), 0);
    if (memoEditor) {
      EXPECT_EQ(memoEditor->SelEnd(), 3);
    }
    // The counterpart: a different text must be told, which proves that the recorder hears changes
    // at all.
    prop->SetValue(u"new text");
    if (!memoEditor) {
      EXPECT_GT(rec->Count(fnContentChanged), 0);
    }
    EXPECT_EQ(prop->GetValue(), u"new text");
    EXPECT_TRUE(prop->HasValue());
  }
  // The memo wraps words, and after a write its selection is empty at the end.
  auto* m = static_cast<TFrameMultiline*>(memo->Editor);
  EXPECT_TRUE(m->GetWordWrap());
  // Positions count from 1. "new text" has 8 characters, so the place after the last one is 9.
  EXPECT_EQ(m->SelStart(), 9);
  EXPECT_EQ(m->SelEnd(), 9);
  memo->SetValue(u"");
  EXPECT_EQ(memo->GetValue(), u"");
}

TEST(OptionProps, ButtonValueIsItsCaptionShownAsWritten) {
  TPropsFixture f;
  TOptionsProp* prop = f.Add(NewButtonProp, u"", u"Save && close");
  auto* button = static_cast<TFrameButton*>(prop->Editor);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(prop->CaptionControl, button->GetCaption());
  // Both ampersands stay, unlike in the captions of message box buttons.
  EXPECT_EQ(button->GetCaption()->Text, u"Save && close");
  EXPECT_EQ(prop->GetValue(), u"Save && close");
  // The button takes the width of its column.
  EXPECT_EQ(button->Width, prop->Width);
  // The column is the list's width of 400 less 12 and 6, which makes 382.
  EXPECT_EQ(prop->Width, 400 - 12 - 6);
}

TEST(OptionProps, DropDownValueIsTheIndexOfTheShownItem) {
  TPropsFixture f;
  TOptionsProp* prop = f.Add(NewComboProp, u"Small|Medium|Large", u"");
  auto* combo = static_cast<TComboProp*>(prop);
  // The caption holds the items, separated by bars, and the value is an index. An empty value at
  // creation shows the first item.
  EXPECT_EQ(combo->ShownText(), u"Small");
  EXPECT_EQ(prop->GetValue(), u"0");
  EXPECT_EQ(prop->GetCaption(), u"Small|Medium|Large");
  // The combo helper on the button lists the items in order.
  ASSERT_NE(combo->Helper, nullptr);
  EXPECT_EQ(FindComboHelper(combo->Button), combo->Helper);
  ASSERT_EQ(combo->Helper->ItemCount(), 3);
  EXPECT_EQ(combo->Helper->GetItemText(2), u"Large");
  // The order matters: "x" is no number and leaves "Large" from the case before. An index outside
  // 0 to 2, or an empty text, clears the shown item, and the value then reads as empty.
  struct TCase {
    const char16_t* Write;
    const char16_t* Shown;
    const char16_t* Read;
  } cases[] = {{u"2", u"Large", u"2"}, {u"x", u"Large", u"2"}, {u"7", u"", u""},
               {u"1", u"Medium", u"1"}, {u"-1", u"", u""},      {u"", u"", u""}};
  for (const TCase& c : cases) {
    prop->SetValue(c.Write);
    EXPECT_EQ(combo->ShownText(), c.Shown) << UnicodeToUTF8(c.Write);
    EXPECT_EQ(prop->GetValue(), c.Read) << UnicodeToUTF8(c.Write);
  }
  // Case-sensitive; the last equal item; empty items never match; "&" stays literal.
  prop->SetCaption(u"a|A|b&c||a");
  EXPECT_EQ(combo->ShownText(), u"a");
  EXPECT_EQ(prop->GetValue(), u"4");
  prop->SetValue(u"2");
  EXPECT_EQ(combo->ShownText(), u"b&c");
  EXPECT_EQ(prop->GetValue(), u"2");
  // Item 3 is the empty one. It counts as an item, but an empty shown text reads as no value.
  prop->SetValue(u"3");
  EXPECT_EQ(prop->GetValue(), u"");
  EXPECT_EQ(combo->Helper->ItemCount(), 5);
  EXPECT_EQ(combo->Helper->GetItemText(1), u"A");
  EXPECT_TRUE(prop->HasValue());
}

TEST(OptionProps, ColourReadsInTheFormatItsCaptionNames) {
  // The caption names the format for reading, while writing accepts the other forms too. #0A141E
  // is 10, 20, 30. As an integer red is the lowest byte: 10 + 20 * 256 + 30 * 65536 = 1971210. An
  // empty or unknown format reads as hex, and alpha appears only with "usealpha".
  struct TCase {
    const char16_t* Format;
    const char16_t* Write;
    const char16_t* Read;
  } cases[] = {
      {u"Color_RGB,usealpha", u"#0A141E,128", u"10,20,30,128"},
      {u"Color_RGB", u"#0A141E,128", u"10,20,30"},
      {u"", u"10,20,30", u"#0A141E"},
      {u"Color_ABC", u"10,20,30", u"#0A141E"},
      {u"Color_HEX,usealpha", u"10,20,30,64", u"#0A141E,64"},
      {u"Color_INT", u"#0A141E", u"1971210"},
      {u"Color_RGB,usealpha", u"", u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(UnicodeToUTF8(c.Format) + " / " + UnicodeToUTF8(c.Write));
    TPropsFixture f;
    auto* prop = static_cast<TOptionsProp_Color*>(f.Add(NewColorProp, c.Format, u""));
    ASSERT_NE(prop->Helper, nullptr);
    EXPECT_EQ(prop->Helper, GetColorDlgHelper(prop->Editor));
    prop->SetValue(c.Write);
    EXPECT_EQ(prop->GetValue(), c.Read);
    // Only an empty text makes the helper empty.
    EXPECT_EQ(prop->Helper->Empty, *c.Write == 0);
  }
}

TEST(OptionProps, AnEmptyColourKeepsNoColourUntilANewOne) {
  TPropsFixture f;
  auto* prop = static_cast<TOptionsProp_Color*>(f.Add(NewColorProp, u"Color_RGB", u"1,2,3"));
  EXPECT_FALSE(prop->Helper->Empty);
  prop->SetValue(u"");
  EXPECT_TRUE(prop->Helper->Empty);
  EXPECT_EQ(prop->GetValue(), u"");
  // A text that is no colour form at all takes the helper's default colour.
  prop->Helper->DefaultColor = 0xFF102030u;
  prop->SetValue(u"1,2,3,4,5");
  EXPECT_FALSE(prop->Helper->Empty);
  EXPECT_EQ(prop->GetValue(), u"16,32,48");
  // Without alpha editing the colour is opaque whatever was written.
  prop->SetValue(u"1,2,3,4");
  EXPECT_EQ(prop->Helper->GetColor(), 0xFF010203u);
}
