/*
 * Checks the conversion, text and exception helpers of the core exceptions header: messages and
 * class names, number and GUID parsing, argument formatting, trimming, replacement, character sets
 * and error reporting. Several tests are tables of inputs and expected results run through one
 * loop, so a further rule is usually one more row. The character set tests share a fixture because
 * the ANSI code page they may switch outlives a test. The reporting test depends on order: the
 * current exception can be asked for only inside a catch block, and the display handler is
 * installed before the report and removed after it.
 */
#include "core/Exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/UString.h"

namespace qv {
namespace {

// Gives the tests a class below EConvertError, so that they can tell the thrown class's name from
// its base's and a real ancestor from the unrelated EThreadError.
QV_EXCEPTION(ETestFailure, EConvertError)

TEST(Exceptions, DefaultMessageNamesTheClass) {
  EXPECT_EQ(TCommonException().Message(), "Quorvane Exception: \"TCommonException\"");
  EXPECT_EQ(ETestFailure().Message(), "Quorvane Exception: \"ETestFailure\"");
  EXPECT_STREQ(ETestFailure().what(), "Quorvane Exception: \"ETestFailure\"");
  EXPECT_EQ(ETestFailure("own text").Message(), "own text");
  // The narrow message is read as UTF-8: the five bytes C3 A9 74 C3 A9 become three UTF-16 units.
  EXPECT_EQ(ETestFailure("\xC3\xA9t\xC3\xA9").UnicodeMessage(), u"\u00E9t\u00E9");
  // Caught through the base, the message still names the class thrown.
  try {
    throw ETestFailure();
  } catch (const TCommonException& e) {
    EXPECT_EQ(e.Message(), "Quorvane Exception: \"ETestFailure\"");
    EXPECT_TRUE(e.InheritsFrom(EConvertError::StaticClassInfo()));
    EXPECT_FALSE(e.InheritsFrom(EThreadError::StaticClassInfo()));
  }
}

TEST(Exceptions, TextToInt) {
  struct {
    std::u16string text;
    bool ok;
    int32_t value;
  } cases[] = {
      {u"0", true, 0},           {u"123", true, 123},       {u"-45", true, -45},
      {u"+7", true, 7},          {u"007", true, 7},         {u"2147483647", true, 2147483647},
      {u"-2147483648", true, INT32_MIN}, {u"2147483648", false, 0}, {u"-2147483649", false, 0},
      {u"12a", false, 0},        {u"", false, 0},           {u"-", false, 0},
      {u" 1", false, 0},         {u"1 ", false, 0},         {u"0x10", false, 0},
      {u"\uFF11", false, 0},  // full-width digit
  };
  for (const auto& c : cases) {
    // No row parses to -99, so a returned default can't be mistaken for a parsed number. A parser
    // that gave 0 on failure would be caught here.
    EXPECT_EQ(TextToIntDef(c.text, -99), c.ok ? c.value : -99) << UnicodeToUTF8(c.text);
    if (c.ok) {
      EXPECT_EQ(TextToInt(c.text), c.value);
    } else {
      try {
        TextToInt(c.text);
        // Reached only when TextToInt returned instead of throwing. It records the failure and
        // lets the loop go on to the remaining rows.
        ADD_FAILURE() << "no exception for " << UnicodeToUTF8(c.text);
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.UnicodeMessage(), u"\"" + c.text + u"\" is not a valid integer value");
      }
    }
  }
  EXPECT_EQ(TextToInt64(u"-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(TextToInt64(u"9223372036854775807"), INT64_MAX);
  // This is 2^32, whose low 32 bits are all zero, so a parse that passed through 32 bits would
  // give 0.
  EXPECT_EQ(TextToInt64(u"4294967296"), 4294967296LL);
  EXPECT_THROW(TextToInt64(u"9223372036854775808"), EConvertError);
}

TEST(Exceptions, HexText) {
  int32_t v = 0;
  // The two numbers are a 1-based start and a digit count: start 2, count 3 skips the x and reads
  // 1aF.
  EXPECT_TRUE(HexTextToInt(u"x1aF", 2, 3, v));
  EXPECT_EQ(v, 0x1AF);
  EXPECT_TRUE(HexTextToInt(u"FFFFFFFF", 1, 8, v));
  // Eight digits fill all 32 bits, and the pattern is taken as signed: FFFFFFFF gives -1 and no
  // overflow error.
  EXPECT_EQ(v, -1);
  EXPECT_FALSE(HexTextToInt(u"12G4", 1, 4, v));
  EXPECT_FALSE(HexTextToInt(u"12", 1, 3, v));  // runs past the end
  uint16_t w = 0;
  EXPECT_TRUE(HexTextToWord(u"12345", 1, 5, w));
  // Too many digits are not an error for the narrower types; the high ones drop out. 0x12345 keeps
  // 0x2345 in a word, and 0xABC keeps 0xBC in a byte.
  EXPECT_EQ(w, 0x2345);
  uint8_t b = 0;
  EXPECT_TRUE(HexTextToByte(u"abc", 1, 3, b));
  EXPECT_EQ(b, 0xBC);
}

TEST(Exceptions, TextToGuid) {
  TGUID g{};
  ASSERT_TRUE(TextToGuid(u"{6B29FC40-CA47-1067-b31d-00DD010662DA}", g));
  EXPECT_EQ(g.D1, 0x6B29FC40u);
  EXPECT_EQ(g.D2, 0xCA47);
  EXPECT_EQ(g.D3, 0x1067);
  const uint8_t d4[8] = {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g.D4[i], d4[i]) << i;
  // A refused text must leave the output alone, so the GUID parsed above is kept and compared
  // after all the bad texts.
  const TGUID before = g;
  // Each text breaks one rule: no braces, no closing brace, an underscore for a dash, G as a
  // digit, the first dash one place early, a character after the closing brace.
  for (const char16_t* bad : {u"6B29FC40-CA47-1067-B31D-00DD010662DA", u"{6B29FC40-CA47-1067-B31D-00DD010662DA",
                              u"{6B29FC40-CA47-1067-B31D_00DD010662DA}", u"{6B29FC40-CA47-1067-B31D-00DD010662DG}",
                              u"{6B29FC4-0CA47-1067-B31D-00DD010662DA}", u"{6B29FC40-CA47-1067-B31D-00DD010662DA}x"}) {
    EXPECT_FALSE(TextToGuid(bad, g)) << UnicodeToUTF8(bad);
  }
  EXPECT_EQ(g, before);
}

// All digits after a percent sign form one number, so %10 asks for argument 10 and is not %1
// followed by 0. A number without an argument inserts nothing, and a percent sign without digits
// vanishes. The twenty-digit row makes sure that a huge number doesn't wrap round to a valid
// index.
TEST(Exceptions, FormatPercentArgs) {
  struct {
    std::u16string pattern;
    std::vector<std::u16string> args;
    std::u16string expect;
  } cases[] = {
      {u"\"%1\" is bad", {u"12a"}, u"\"12a\" is bad"},
      {u"a%0b%9c%1", {u"X"}, u"abcX"},
      {u"%1%1", {u"a"}, u"aa"},
      {u"100%", {u"a"}, u"100"},
      {u"%2-%1", {u"x", u"y"}, u"y-x"},
      {u"%1", {u"%1%2"}, u"%1%2"},  // inserted text is not scanned again
      {u"%10", {u"a"}, u""},
      {u"%01", {u"a"}, u"a"},
      {u"%99999999999999999999x", {u"a"}, u"x"},
      {u"plain", {}, u"plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatPercentArgs(c.pattern, c.args), c.expect) << UnicodeToUTF8(c.pattern);
}

// TrimBlanks takes spaces off both ends and stops at a tab. TrimRightControls works on the right
// end only and takes spaces and control characters alike. Neither touches the no-break space
// U+00A0.
TEST(Exceptions, Trimming) {
  EXPECT_EQ(TrimBlanks(u"  \ta b\t  "), u"\ta b\t");
  EXPECT_EQ(TrimBlanks(u"   "), u"");
  EXPECT_EQ(TrimBlanks(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");
  EXPECT_EQ(TrimRightControls(u" a\t\r\n \x01"), u" a");
  EXPECT_EQ(TrimRightControls(u"\t\t"), u"");
  EXPECT_EQ(TrimRightControls(u"a\u00A0"), u"a\u00A0");
}

TEST(Exceptions, ReplaceText) {
  struct {
    std::u16string text, pattern, replacement;
    bool ignoreCase;
    std::u16string expect;
  } cases[] = {
      {u"aaa", u"aa", u"X", false, u"X"},
      {u"a.b.c", u".", u"::", false, u"a::b::c"},
      {u"abc", u"abcd", u"X", false, u"abc"},
      {u"abc", u"", u"X", false, u"abc"},
      {u"Hello HELLO", u"hello", u"bye", true, u"bye bye"},
      {u"Hello HELLO", u"hello", u"bye", false, u"Hello HELLO"},
      {u"\u212Aelvin", u"k", u"K", true, u"Kelvin"},
      {u"abcabc", u"bc", u"", false, u"aa"},
      // Same unit sum, different units: not a match.
      {u"ad", u"bc", u"X", false, u"ad"},
      {u"xyz", u"xyz", u"", false, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplaceText(c.text, c.pattern, c.replacement, c.ignoreCase), c.expect) << UnicodeToUTF8(c.text);
}

class ExceptionsCharSet : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT as well, so a test that stopped while 1251 was active doesn't
  // change the results of later ones.
  void TearDown() override { SetAnsiCodePage(1252); }
};

TEST_F(ExceptionsCharSet, ScanningFunctions) {
  const TAnsiCharSet digits = MakeCharSet("0123456789");
  const std::u16string t = u"12ab34";
  // Positions are 1-based, and a scan that runs out of text returns its length + 1. Here units 1
  // and 2 are digits, so the first unit outside the set is 3.
  EXPECT_EQ(SkipCharsInSet(t, digits, 1), 3);
  EXPECT_EQ(SkipCharsInSet(t, digits, 5), 7);
  EXPECT_EQ(FindCharInSet(t, digits, 3), 5);
  EXPECT_EQ(FindCharInSet(u"abc", digits, 1), 4);
  EXPECT_EQ(FindCharInSet(t, digits, 0), 1);
  // Ranges: forwards end + 1 when nothing is found; backwards start - 1.
  EXPECT_EQ(FindCharInSetRange(t, digits, 3, 4, false), 5);
  EXPECT_EQ(FindCharInSetRange(t, digits, 3, 10, false), 5);
  // The result comes from the end asked for, not from the text's length: 9 + 1 = 10, though the
  // text has four units.
  EXPECT_EQ(SkipCharsInSetRange(u"1234", digits, 1, 9, false), 10);
  EXPECT_EQ(FindCharInSetRange(t, digits, 1, 4, true), 2);
  // Backwards the scan starts at the end of the range: units 6 and 5 are digits, so it stops at
  // unit 4, the b.
  EXPECT_EQ(SkipCharsInSetRange(t, digits, 1, 6, true), 4);
  EXPECT_EQ(FindCharInSetRange(t, digits, 3, 4, true), 2);
  EXPECT_EQ(SkipCharsInSetRange(u"1234", digits, 2, 99, true), 1);
}

TEST_F(ExceptionsCharSet, MembershipGoesThroughTheAnsiCodePage) {
  TAnsiCharSet s = MakeCharSet("\x80\xE9");
  EXPECT_TRUE(CharInSet(0x00E9, s));
  EXPECT_FALSE(CharInSet(0x20AC, s));  // the euro sign is byte 0x80 but above U+00FF
  EXPECT_FALSE(CharInSet(0x0080, s));  // U+0080 has no 1252 form
  EXPECT_FALSE(CharInSet(0x01E9, s));  // same low byte, outside the range
  // The set holds bytes and is not rebuilt here: 0xE9 is still in it. The answer changes because
  // the character is converted with the code page active at the time of the call.
  ASSERT_TRUE(SetAnsiCodePage(1251));
  EXPECT_FALSE(CharInSet(0x00E9, s));  // not in Windows-1251
  s = MakeCharSet("\xA7");
  EXPECT_TRUE(CharInSet(0x00A7, s));  // section sign is 0xA7 in both
}

TEST(Exceptions, SystemErrorsAndReporting) {
  EXPECT_EQ(SystemErrorMessage(ENOENT), u"No such file or directory");
  // Has to stand directly before the raise, which takes its code from errno; a library call in
  // between could overwrite it.
  errno = EACCES;
  try {
    RaiseLastSystemError();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), EACCES);
    EXPECT_NE(e.UnicodeMessage().find(u"Permission denied"), std::u16string::npos);
    EXPECT_EQ(CurrentException(), &e);
    EXPECT_EQ(CurrentExceptionAddress(), static_cast<const void*>(&e));
  }
  EXPECT_EQ(CurrentException(), nullptr);

  // Static, because the handler is a lambda without captures and could not reach an ordinary local
  // variable.
  static std::u16string shown;
  SetShowExceptionHandler([](const std::exception* e, const void* a) { shown = ExceptionDisplayText(e, a); });
  try {
    throw ETestFailure("broken");
  } catch (...) {
    ShowExceptionMessage(CurrentException(), CurrentExceptionAddress());
  }
  SetShowExceptionHandler(nullptr);
  // Position 0 means the text must begin with these words, not just contain them. The address
  // after them varies from run to run and is left out.
  EXPECT_EQ(shown.find(u"Exception ETestFailure at "), 0u) << UnicodeToUTF8(shown);
  EXPECT_NE(shown.find(u"\nbroken"), std::u16string::npos);
}

}  // namespace
}  // namespace qv
