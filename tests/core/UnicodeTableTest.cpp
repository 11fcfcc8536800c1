#include "core/UnicodeTable.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace qv {
namespace {

TEST(UnicodeTable, KnownCharacters) {
  struct {
    char16_t c;
    char16_t upper, lower;
    uint8_t category;
  } cases[] = {
      {u'A', u'A', u'a', ucLetter},       {u'a', u'A', u'a', ucLetter},
      {u'1', u'1', u'1', ucNumber},       {u' ', u' ', u' ', ucSpace},
      {0x00A0, 0x00A0, 0x00A0, ucSpace},  {0x0300, 0x0300, 0x0300, ucMark},
      {0x0000, 0x0000, 0x0000, ucControl}, {u'!', u'!', u'!', ucPunctuation},
      {u'$', u'$', u'$', ucSymbol},       {0x00DF, 0x00DF, 0x00DF, ucLetter},
      {0x0378, 0x0378, 0x0378, ucOther},  // unassigned (Greek block)
      {0xE000, 0xE000, 0xE000, ucOther},  // private use
      {0xD800, 0xD800, 0xD800, ucControl}, {0x200B, 0x200B, 0x200B, ucSpace},
      {0x2028, 0x2028, 0x2028, ucSpace},  {0x01C5, 0x01C4, 0x01C6, ucLetter},
      {0x10A0, 0x10A0, 0x10A0, ucLetter}, {0x2D00, 0x2D00, 0x2D00, ucLetter},
      {0x0345, 0x0345, 0x0345, ucMark},   {0x0130, 0x0130, u'i', ucLetter},
  };
  for (const auto& c : cases) {
    const TUnicodeCharRecord& r = UnicodeChar(c.c);
    EXPECT_EQ(r.Upper, c.upper) << std::hex << unsigned(c.c);
    EXPECT_EQ(r.Lower, c.lower) << std::hex << unsigned(c.c);
    EXPECT_EQ(r.Category, c.category) << std::hex << unsigned(c.c);
  }
}

// ICU's general categories mapped onto the table's groups (see UnicodeTable.h).
uint8_t IcuGroup(UChar32 c) {
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return ucLetter;
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
      return ucMark;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return ucNumber;
    case U_SPACE_SEPARATOR:
      return ucSpace;
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
      return ucControl;
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
      return ucPunctuation;
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return ucSymbol;
    default:  // unassigned, private use, line and paragraph separators
      return ucOther;
  }
}

// Every record agrees with ICU except for these, which are the program's own:
// - U+200B, U+2028, U+2029 are space separators (category 4): word breaking and
//   font fallback treat them as spaces;
// - the Georgian capitals U+10A0..U+10C5 have no lower-case form and their small
//   letters U+2D00..U+2D25 no upper-case one, as in the older Unicode data the
//   table follows;
// - combining marks that take part in a precomposed character map to themselves
//   (U+0345 is the only such mark with a case mapping).
TEST(UnicodeTable, AgreesWithIcuOverTheBmp) {
  const std::set<UChar32> categoryExceptions = {0x200B, 0x2028, 0x2029};
  auto caseException = [](UChar32 c) {
    return (c >= 0x10A0 && c <= 0x10C5) || (c >= 0x2D00 && c <= 0x2D25) || c == 0x0345;
  };
  int failures = 0;
  for (UChar32 c = 0; c <= 0xFFFF && failures < 20; ++c) {
    const TUnicodeCharRecord& r = UnicodeChar(static_cast<char16_t>(c));
    if (categoryExceptions.count(c)) {
      EXPECT_EQ(r.Category, ucSpace) << std::hex << c;
    } else if (r.Category != IcuGroup(c)) {
      ADD_FAILURE() << std::hex << "U+" << c << " category " << int(r.Category) << ", ICU group " << int(IcuGroup(c));
      ++failures;
    }
    UChar32 upper = u_toupper(c), lower = u_tolower(c);
    if (caseException(c)) {
      EXPECT_EQ(r.Upper, c) << std::hex << c;
      EXPECT_EQ(r.Lower, c) << std::hex << c;
      continue;
    }
    if (upper > 0xFFFF) upper = c;  // the table covers the BMP only
    if (lower > 0xFFFF) lower = c;
    if (r.Upper != upper || r.Lower != lower) {
      ADD_FAILURE() << std::hex << "U+" << c << " upper " << r.Upper << " lower " << r.Lower << ", ICU " << upper << " "
                    << lower;
      ++failures;
    }
  }
  // The exceptions are real differences from ICU, so the list is not stale.
  EXPECT_NE(u_tolower(0x10A0), 0x10A0);
  EXPECT_NE(u_toupper(0x0345), 0x0345);
  EXPECT_NE(IcuGroup(0x200B), ucSpace);
}

TEST(UnicodeTable, DecompositionsAndCombiningClasses) {
  char16_t base = 0, mark = 0;
  ASSERT_TRUE(UnicodeDecompose(0x00E9, base, mark));
  EXPECT_EQ(base, u'e');
  EXPECT_EQ(mark, 0x0301);
  // One level only: U+1E69 is U+1E63 + dot above.
  ASSERT_TRUE(UnicodeDecompose(0x1E69, base, mark));
  EXPECT_EQ(base, 0x1E63);
  EXPECT_EQ(mark, 0x0307);
  EXPECT_FALSE(UnicodeDecompose(u'e', base, mark));
  EXPECT_FALSE(UnicodeDecompose(0x00BD, base, mark));  // compatibility only
  EXPECT_EQ(UnicodeCombiningClass(0x0301), 230);
  EXPECT_EQ(UnicodeCombiningClass(0x0345), 240);
  EXPECT_EQ(UnicodeCombiningClass(u'a'), 0);
  EXPECT_EQ(UnicodeCombiningClass(0xFFFF), 0);
  bool found = false;
  for (const TComposition& c : UnicodeCompositionsOf(0x0301)) found |= c.Base == u'e' && c.Precomposed == 0x00E9;
  EXPECT_TRUE(found);
  EXPECT_TRUE(UnicodeCompositionsOf(u'a').empty());
  for (UChar32 c = 0; c <= 0xFFFF; ++c)
    ASSERT_EQ(UnicodeCombiningClass(static_cast<char16_t>(c)), u_getCombiningClass(c)) << std::hex << c;
}

TEST(UnicodeTable, FoldTextCaseLowersThroughTheTable) {
  EXPECT_EQ(FoldTextCase(u"%AppData%\\\u00C9T\u00C9"), u"%appdata%\\\u00E9t\u00E9");
  EXPECT_EQ(FoldTextCase(u"ABCDEF", 2, 3), u"bcd");
  // Unlike case folding, the lower-case mapping leaves the Kelvin sign a 'k'
  // and keeps characters outside the BMP.
  EXPECT_EQ(FoldTextCase(u"\u212A\U00010400\u0130"), u"k\U00010400i");
  std::u16string out;
  FoldTextCase(out, u"XY", 1, 99);
  EXPECT_EQ(out, u"xy");
  std::u16string longText(3000, u'Q');
  EXPECT_EQ(FoldTextCase(longText), std::u16string(3000, u'q'));
}

// The committed table is what the generator makes from the installed Unicode
// data (Debian's unicode-data); skipped when that is not installed.
TEST(UnicodeTable, GeneratedSourceIsUpToDate) {
  const std::string ucd = "/usr/share/unicode";
  if (access((ucd + "/UnicodeData.txt").c_str(), R_OK) != 0 || access((ucd + "/CaseFolding.txt").c_str(), R_OK) != 0)
    GTEST_SKIP() << "unicode-data is not installed";
  char tmpl[] = "/tmp/qv-unicode-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string cmd = std::string("python3 '") + QV_SOURCE_DIR + "/scripts/gen_unicode_table.py' --ucd '" + ucd +
                          "' --output '" + tmpl + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto slurp = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  };
  const std::string regenerated = slurp(tmpl);
  std::remove(tmpl);
  const std::string committed = slurp(std::string(QV_SOURCE_DIR) + "/core/UnicodeTableData.cpp");
  ASSERT_FALSE(regenerated.empty());
  EXPECT_TRUE(regenerated == committed) << "core/UnicodeTableData.cpp differs from the generator's output; run "
                                           "scripts/gen_unicode_table.py";
  EXPECT_NE(committed.find(UnicodeDataVersion()), std::string::npos);
}

}  // namespace
}  // namespace qv
