/*
 * Checks the mapping between key codes, their long and short names, and shortcut texts, in both
 * directions. Tables pair codes with names for KeyName and KeyCodeFromName, and a sweep over the
 * codes 1 to 255 ties the two functions together. The shortcut tests build a value with
 * MakeShortcut, turn it into text and parse that text back, then check which key presses it
 * matches.
 */
#include "shell/KeyNames.h"

#include <gtest/gtest.h>

#include "core/UString.h"

using namespace qv;

namespace {

// Cuts each UTF-16 unit to one char so that gtest prints readable text; this is exact only for
// ASCII.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(KeyNames, NamesOfKeys) {
  struct Case {
    uint16_t Key;
    bool Short;
    const char16_t* Name;
  } cases[] = {
      {33, true, u"PgUp"},       {33, false, u"PageUp"},     {8, false, u"BackSpace"}, {8, true, u"BkSpc"},
      {96, false, u"Numpad0"},   {96, true, u"Num0"},         {112, true, u"F1"},       {135, false, u"F24"},
      {21, false, u"Hangul"},    {25, false, u"Kanji"},       {91, false, u"LWin"},     {65, true, u"A"},
      {13, true, u"Enter"},      {191, true, u"Question"},    {191, false, u"QuestionMark"},
      {0xE5, true, u"#E5"},      {0, false, u"#00"},          {5, true, u"#05"},        {0x1234, false, u"#1234"},
  };
  // A code without a name comes out as # and at least two hex digits: 5 gives #05 and 0x1234 gives
  // #1234.
  for (const Case& c : cases) EXPECT_EQ(Narrow(KeyName(c.Key, c.Short)), Narrow(c.Name)) << c.Key;
}

TEST(KeyNames, ParsingNames) {
  struct Case {
    const char16_t* Text;
    uint16_t Key;
  } cases[] = {
      {u"PgUp", 33},   {u"pgup", 33},  {u"PGUP", 33},  {u"PageUp", 33}, {u"pageUP", 33},
      {u"#E5", 0xE5},  {u"#e5", 0xE5}, {u"#21", 33},   {u"Kana", 0},     {u"Hangul", 21},
      {u"", 0},        {u"Nope", 0},   {u"#", 0},      {u"#1G", 0x20},   {u"#E-5", 0},
      {u"PgUpX", 0},   {u"+", 0},      {u"#FFFF", 0xFFFF},
      // Past the key range: no key rather than a wrapped one.
      {u"#10000", 0},  {u"#FFFFFFFFF", 0},
  };
  // A result of 0 means no key. Case is ignored both in names and in hex digits, so #E5 and #e5
  // give the same code.
  for (const Case& c : cases) EXPECT_EQ(KeyCodeFromName(c.Text), c.Key) << Narrow(c.Text);
}

// Each named key parses back from both names; keys registered a second time under a
// new name must not cut other keys out of the lookup.
TEST(KeyNames, EveryNamedKeyRoundTrips) {
  int named = 0;
  // Starts at 1 because 0 is also the answer for no key, so a failed lookup would look like a
  // success there.
  for (int key = 1; key < 256; ++key) {
    std::u16string longName = KeyName(static_cast<uint16_t>(key), false);
    std::u16string shortName = KeyName(static_cast<uint16_t>(key), true);
    EXPECT_EQ(KeyCodeFromName(longName), key) << Narrow(longName);
    EXPECT_EQ(KeyCodeFromName(UpperCase(longName)), key) << Narrow(longName);
    EXPECT_EQ(KeyCodeFromName(LowerCase(shortName)), key) << Narrow(shortName);
    // A leading # marks the hex fallback, so only codes with a real name are counted.
    if (longName[0] != u'#') ++named;
  }
  EXPECT_EQ(named, 127);  // the distinct codes of the key table
}

TEST(KeyNames, ShortcutTexts) {
  // The modifier bits are 1 for Cmd, 2 for Shift, 4 for Alt and 8 for Ctrl, so 8 | 2 reads as
  // Shift+Ctrl.
  TShortCut s = MakeShortcut('S', 8 | 2, 15);
  EXPECT_EQ(Narrow(ShortcutToText(s)), "Shift+Ctrl+S");
  TShortCut back;
  ASSERT_TRUE(TextToShortcut(u"Shift+Ctrl+S", back));
  EXPECT_EQ(back, s);

  struct Case {
    uint16_t Key;
    uint8_t Shift;
    const char* Text;
  } cases[] = {
      {115, 4, "Alt+F4"}, {46, 8, "Ctrl+Del"}, {0xE5, 1 | 4, "Cmd+Alt+#E5"}, {187, 8, "Ctrl+Plus"}, {27, 0, "Esc"},
  };
  for (const Case& c : cases) {
    TShortCut sc = MakeShortcut(c.Key, c.Shift, 15);
    EXPECT_EQ(Narrow(ShortcutToText(sc)), c.Text);
    std::u16string text(c.Text, c.Text + strlen(c.Text));
    ASSERT_TRUE(TextToShortcut(text, back)) << c.Text;
    EXPECT_EQ(back, sc) << c.Text;
  }
  // Without a key there is no text, even though the Ctrl bit is set.
  EXPECT_EQ(ShortcutToText(MakeShortcut(0, 8, 15)), u"");
  // Only the low four bits are modifiers.
  EXPECT_EQ(MakeShortcut('A', 0xF8, 0xFF), (TShortCut{'A', 8, 15}));
}

TEST(KeyNames, RejectedShortcutTexts) {
  // Modifier names, unlike key names, must match in case: ctrl+S fails where Ctrl+S parses. The
  // plus key is written Plus, since + separates the parts.
  for (const char16_t* text : {u"Control+S", u"Ctrl++", u"Ctrl+", u"ctrl+S", u"Ctrl++S", u"+S", u"Ctrl+Nope", u""}) {
    TShortCut s{1, 1, 1};
    EXPECT_FALSE(TextToShortcut(text, s)) << Narrow(text);
  }
}

TEST(KeyNames, MatchingTakesTheExactModifiers) {
  TShortCut ctrlS;
  ASSERT_TRUE(TextToShortcut(u"Ctrl+S", ctrlS));
  EXPECT_TRUE(ShortcutMatches(ctrlS, 'S', 8));
  EXPECT_TRUE(ShortcutMatches(ctrlS, 'S', 8 | 0x10));  // a held mouse button is no modifier
  EXPECT_FALSE(ShortcutMatches(ctrlS, 'S', 8 | 2));
  EXPECT_FALSE(ShortcutMatches(ctrlS, 'S', 0));
  EXPECT_FALSE(ShortcutMatches(ctrlS, 'A', 8));
  // A mask leaves the other modifiers free.
  EXPECT_TRUE(ShortcutMatches(MakeShortcut('S', 8, 8), 'S', 8 | 2));
  // A shortcut without a key matches nothing, not even key 0 with no modifiers.
  EXPECT_FALSE(ShortcutMatches(MakeShortcut(0, 0, 15), 0, 0));
  // 0x7A splits into 0x0A, the modifiers Ctrl and Shift, and 0x70, the mouse buttons.
  EXPECT_EQ(ShiftModifiers(0x7A), 0x0A);
  EXPECT_EQ(ShiftButtons(0x7A), 0x70);
}

}  // namespace
