/*
 * Pins the behaviour of TByteString, whose copies share one mutable byte array, and of the helpers
 * around it: UTF-8 decoding, number parsing and formatting, a builder, a separator-based splitter,
 * a list and a key/value parser. Most cases run tables of inputs against exact results, with a
 * default value that marks a rejected input. Comparison and hashing are tied together, because
 * texts that are equal without regard to case must also give equal caseless hashes, whether they
 * are held as UTF-8 or UTF-16. Byte positions count from 0, while positions in UTF-16 text count
 * from 1.
 */
#include "core/ByteString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace qv {
namespace {

TByteString B(std::string_view s) { return TByteString::FromBytes(s); }
const uint8_t* U8(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }
// The buffer functions take the index of the last byte, not a length: "abc" gives 2 and an empty
// buffer gives -1.
int32_t Last(std::string_view s) { return static_cast<int32_t>(s.size()) - 1; }

// ---- sharing --------------------------------------------------------------

TEST(ByteStringTest, AssignmentSharesOneMutableArray) {
  TByteString a = B("hello");
  TByteString b = a;
  TByteString c;
  a.Copy(c, 0, kMaxCount);  // the whole string: shared
  EXPECT_TRUE(SameByteArray(a, b));
  EXPECT_TRUE(SameByteArray(a, c));

  const uint8_t patch[] = {'J', 'E'};
  // The arguments are position, count, buffer, last buffer index and start within the buffer. The
  // write lands in the shared array, so a and c change along with b.
  EXPECT_EQ(b.WriteAt(0, 2, patch, 1, 0), 2);
  EXPECT_EQ(a.View(), "JEllo");
  EXPECT_EQ(c.View(), "JEllo");

  TByteString forced, part;
  // The last argument forces a separate array even for the whole string. A partial copy has its
  // own bytes too, so the later write at 4 reaches a but neither forced nor part.
  a.Copy(forced, 0, 5, true);
  a.Copy(part, 1, 3);
  EXPECT_FALSE(SameByteArray(a, forced));
  EXPECT_EQ(part.View(), "Ell");
  b.WriteAt(4, 1, patch, 1, 1);
  EXPECT_EQ(a.View(), "JEllE");
  EXPECT_EQ(forced.View(), "JEllo");
  EXPECT_EQ(part.View(), "Ell");

  // Clearing one sharer releases only its reference.
  b.Clear();
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(a.View(), "JEllE");
  // Two empty strings do not count as sharing, so this check cannot serve as a test for equality.
  EXPECT_FALSE(SameByteArray(TByteString(), TByteString()));
}

TEST(ByteStringTest, WriteAtNeverGrows) {
  TByteString s = B("abcdef");
  const uint8_t buf[] = {'1', '2', '3', '4'};
  // Written is the smallest of the count, the room left in the string and the bytes left in the
  // buffer. At position 4 with count 4 that is min(4, 6 - 4, 4) = 2. A BufStart of 5 lies past the
  // last index 3, so nothing is written.
  struct TCase {
    int32_t Pos, Count, Last, BufStart, Written;
    const char* After;
  } cases[] = {
      {4, 4, 3, 0, 2, "abcd12"},  // cut at the string end
      {0, 9, 3, 2, 2, "34cdef"},  // cut at what the buffer holds from its start
      {1, 1, 3, 0, 1, "a1cdef"},  {6, 2, 3, 0, 0, "abcdef"}, {2, 0, 3, 0, 0, "abcdef"},
      {0, 2, 3, 5, 0, "abcdef"},
  };
  for (auto& c : cases) {
    // A fresh string for each row, because a write changes the array in place.
    TByteString t = B("abcdef");
    EXPECT_EQ(t.WriteAt(c.Pos, c.Count, buf, c.Last, c.BufStart), c.Written) << c.After;
    EXPECT_EQ(t.View(), c.After);
  }
  TByteString empty;
  EXPECT_EQ(empty.WriteAt(0, 1, buf, 3, 0), 0);
  EXPECT_EQ(s.View(), "abcdef");
}

TEST(ByteStringTest, EqualsRangeAndBuffer) {
  TByteString s = B("abcabc");
  TByteString abc = B("abc");
  // The range is clipped to the source first, then lengths and bytes must both match. Count 100
  // from position 3 means the last three bytes, and a start at the end means an empty range, which
  // equals the empty string.
  EXPECT_TRUE(abc.EqualsRange(s, 0, 3));
  EXPECT_TRUE(abc.EqualsRange(s, 3, 3));
  EXPECT_TRUE(abc.EqualsRange(s, 3, 100));
  EXPECT_FALSE(abc.EqualsRange(s, 2, 3));
  EXPECT_FALSE(abc.EqualsRange(s, 0, 2));
  EXPECT_TRUE(TByteString().EqualsRange(s, 6, 3));
  EXPECT_TRUE(TByteString().EqualsRange(TByteString()));
  // Sharing one array: only the part from 0 over the whole length is equal.
  TByteString same = s;
  EXPECT_TRUE(same.EqualsRange(s, 0, 6));
  EXPECT_TRUE(same.EqualsRange(s, -2, 99));
  EXPECT_FALSE(same.EqualsRange(s, 0, 5));

  std::string_view buf = "xxabcxx";
  EXPECT_TRUE(abc.EqualsBuffer(U8(buf), Last(buf), 2, 3));
  EXPECT_FALSE(abc.EqualsBuffer(U8(buf), Last(buf), 2, 4));
  EXPECT_FALSE(abc.EqualsBuffer(U8(buf), 3, 2, 3));  // the buffer ends inside the part
}

TEST(ByteStringTest, ByteAtStaysInsideTheData) {
  TByteString s = B("ab");
  EXPECT_EQ(s.ByteAt(0), 'a');
  EXPECT_EQ(s.ByteAt(1), 'b');
  // An index outside the data gives 0, so the result alone cannot tell a stored zero byte from a
  // position past the end.
  EXPECT_EQ(s.ByteAt(2), 0);
  EXPECT_EQ(s.ByteAt(-1), 0);
  EXPECT_EQ(TByteString().ByteAt(0), 0);
}

TEST(ByteStringTest, PartsAndBuffers) {
  TByteString s = B("0123456789");
  // From position 7 only 10 - 7 = 3 bytes remain. A negative start counts as 0 without shortening
  // the count, and a start past the end or a negative count gives 0.
  EXPECT_EQ(s.ClampCount(7, 10), 3);
  EXPECT_EQ(s.ClampCount(-5, 4), 4);
  EXPECT_EQ(s.ClampCount(12, 4), 0);
  EXPECT_EQ(s.ClampCount(2, -1), 0);

  std::string_view buf = "abcdef";
  TByteString t;
  t.CopyFromBuffer(U8(buf), Last(buf), 4, 10);
  EXPECT_EQ(t.View(), "ef");
  // A start just past the last byte is allowed and empties the target instead of keeping its
  // earlier contents.
  t.CopyFromBuffer(U8(buf), Last(buf), 6, 1);
  EXPECT_TRUE(t.IsEmpty());
  t.SetData("xyz", 2);
  EXPECT_EQ(t.View(), "xy");

  TBytes bytes{1, 2, 3};
  t.SetBytes(std::move(bytes));
  EXPECT_EQ(t.Length(), 3);
  TByteString shared;
  // Passing on what Bytes() returns shares the array instead of copying it.
  shared.SetBytes(t.Bytes());
  EXPECT_TRUE(SameByteArray(shared, t));
}

TEST(ByteStringTest, TextConversion) {
  TByteString s;
  s.SetText(u"a\U0001F600\u00E9");
  EXPECT_EQ(s.View(), "a\xF0\x9F\x98\x80\xC3\xA9");  // standard UTF-8
  EXPECT_EQ(s.GetText(), u"a\U0001F600\u00E9");
  // Ranges count bytes: "a" is byte 0, the emoji takes bytes 1 to 4 and the accented letter bytes
  // 5 and 6. A range that splits a sequence gives empty text, not a partial character.
  EXPECT_EQ(s.GetText(1, 4), u"\U0001F600");
  EXPECT_EQ(s.GetText(1, 2), u"");  // cut inside a sequence
  // The start in UTF-16 text counts from 1, so 2 with count 3 picks "ell". CompareWide and
  // HashWideText below count the same way.
  s.SetText(u"hello", 2, 3);
  EXPECT_EQ(s.View(), "ell");
  // The six-byte surrogate form of older files reads back as the same pair.
  EXPECT_EQ(B("\xED\xA0\xBD\xED\xB8\x80").GetText(), u"\U0001F600");
  EXPECT_EQ(B("\xC3\x28").GetText(), u"");
}

// ---- numbers --------------------------------------------------------------

TEST(ByteStringTest, ToIntDef) {
  // One leading blank or 0x08 byte is accepted, while a tab, a trailing blank or a gap after the
  // sign is not. Values beyond the 32-bit range give the default and are not clamped. No row has
  // -99 as its true value, so it marks rejection clearly.
  struct TCase {
    const char* Text;
    int32_t Expected;
  } cases[] = {
      {"12", 12},           {" -12", -12},          {"\x08+7", 7},          {"- 12", -99},
      {"12 ", -99},         {"1e2", -99},           {"", -99},              {" ", -99},
      {"-", -99},           {"2147483647", 2147483647}, {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"2147483648", -99},  {"-2147483649", -99},   {"99999999999", -99},   {"007", 7},
      {"\t5", -99},         {"+-5", -99},           {"0", 0},
  };
  for (auto& c : cases) EXPECT_EQ(B(c.Text).ToIntDef(-99), c.Expected) << '"' << c.Text << '"';
  EXPECT_EQ(B("x=42;").ToIntDef(-1, 2, 2), 42);
  EXPECT_EQ(B("x=42;").ToIntDef(-1, 2, 3), -1);
  EXPECT_EQ(B("abc").ToInt(), 0);
}

TEST(ByteStringTest, ToInt64Def) {
  // 20500000000000000000 less 2^64 is 2053255926290448384, which is larger than the
  // 2050000000000000000 held before the last digit. A check that only looks for a shrinking value
  // would miss this overflow.
  struct TCase {
    const char* Text;
    int64_t Expected;
  } cases[] = {
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", -1},
      // Overflow that wraps to a larger value than the one before it.
      {"20500000000000000000", -1},
      {"99999999999999999999", -1},
      {" -4294967296", -4294967296LL},
      {"12a", -1},
      {"", -1},
  };
  for (auto& c : cases) EXPECT_EQ(B(c.Text).ToInt64Def(-1), c.Expected) << c.Text;
}

TEST(ByteStringTest, ToFloatDef) {
  // A lone point counts as 0, and a blank after the exponent letter is accepted. Too large an
  // exponent gives infinity, not the default. The results are compared exactly, so parsing must
  // round to the same double as the compiler does.
  struct TCase {
    const char* Text;
    double Expected;
  } cases[] = {
      {"1.5e3", 1500},  {".5", 0.5},      {"5.", 5},        {"1e", -7},      {"1.2.3", -7},   {".", 0},
      {"-2.25", -2.25}, {" +3", 3},       {"- 3", -7},      {"", -7},        {"-", -7},       {"1E-2", 0.01},
      {"2e+2", 200},    {"2e 2", 200},    {"1.5x", -7},     {"0.1", 0.1},    {"0e400", 0},    {"1e400", HUGE_VAL},
      {"0.3333333333333333", 0.3333333333333333}, {"12.5e-1", 1.25}, {"3e1.5", -7},
  };
  for (auto& c : cases) EXPECT_EQ(B(c.Text).ToFloatDef(-7), c.Expected) << c.Text;
  EXPECT_EQ(B("[2.5]").ToFloatDef(-1, 1, 3), 2.5);
  EXPECT_EQ(B("z").ToFloat(), 0);
}

TEST(ByteStringTest, BoolsAndHex) {
  EXPECT_TRUE(B("1").ToBool());
  EXPECT_FALSE(B("11").ToBool());
  EXPECT_FALSE(B("true").ToBool());
  // ToBoolDef knows only "1" and "0" and returns the default for other text, whereas ToBool treats
  // whatever is not "1" as false.
  EXPECT_TRUE(B("1").ToBoolDef(false));
  EXPECT_FALSE(B("0").ToBoolDef(true));
  EXPECT_TRUE(B("true").ToBoolDef(true));
  EXPECT_FALSE(B("").ToBoolDef(false));
  EXPECT_TRUE(B("x1x").ToBoolDef(false, 1, 1));

  EXPECT_EQ(B("ff").HexToIntDef(7), 255u);
  EXPECT_EQ(B("fg").HexToIntDef(7), 7u);
  // Empty text is 0 here and not the default, unlike ToIntDef.
  EXPECT_EQ(B("").HexToIntDef(7), 0u);
  EXPECT_EQ(B("DeadBeef").HexToInt(), 0xDEADBEEFu);
  EXPECT_EQ(B("123456789").HexToInt(), 0x23456789u);  // wraps in 32 bits
  EXPECT_EQ(B(" ff").HexToIntDef(7), 7u);
}

// ---- comparison and hashing -------------------------------------------------

TEST(ByteStringTest, DecodeUTF8Char) {
  // -1 stands for an invalid sequence. ED A0 BD and ED B8 80 decode to 0xD83D and 0xDE00, which
  // join as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. In the five-byte row, 0x88 contributes 8 <<
  // 18 = 0x200000.
  struct TCase {
    std::string_view Bytes;
    std::vector<int32_t> CodePoints;
  } cases[] = {
      {"a\xC3\xA9", {'a', 0xE9}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xED\xA0\xBD\xED\xB8\x80", {0x1F600}},  // surrogates encoded alone, joined
      {"\xED\xA0\xBDx", {0xD83D, 'x'}},         // a high surrogate alone stands alone
      {"\x80\x80\x80z", {-1, 'z'}},             // stray continuation bytes skipped together
      {"\xFE\x80z", {-1, 'z'}},
      {"\xC3(", {-1, '('}},                     // a non-continuation byte ends the sequence
      {"\xE2\x82", {-1}},                       // runs past the end
      {"\xF8\x88\x80\x80\x80", {0x200000}},     // five bytes decode (invalid in comparisons)
  };
  for (auto& c : cases) {
    std::vector<int32_t> got;
    // DecodeUTF8Char moves pos forward itself. It must advance on invalid input too, or the loop
    // would not end.
    int32_t pos = 0, end = static_cast<int32_t>(c.Bytes.size());
    while (pos < end) got.push_back(DecodeUTF8Char(U8(c.Bytes), pos, end));
    EXPECT_EQ(got, c.CodePoints);
  }
}

TEST(ByteStringTest, Comparisons) {
  // The result is the difference between the first two unequal code points, or 1 or -1 when one
  // text is the start of the other. Callers should rely on its sign, not its size.
  EXPECT_LT(B("abc").Compare(B("abd")), 0);
  EXPECT_EQ(B("abd").Compare(B("abc")), 1);
  EXPECT_EQ(B("ab").Compare(B("abc")), -1);
  EXPECT_EQ(B("abc").Compare(B("ab")), 1);
  EXPECT_EQ(B("abc").Compare(B("xabcx"), 1, 3), 0);
  EXPECT_EQ(B("").Compare(B("")), 0);
  EXPECT_NE(B("ABC").Compare(B("abc")), 0);
  EXPECT_EQ(B("ABC").CompareText(B("abc")), 0);
  EXPECT_EQ(B("\xE2\x84\xAA").CompareText(B("k")), 0);  // Kelvin sign folds to k
  EXPECT_EQ(B("\xC3\xA9").Compare(B("\xC3\xA9")), 0);
  EXPECT_EQ(B("\xC3\xA9").Compare(B("e")), 0xE9 - 'e');
  EXPECT_EQ(B("\x80").Compare(B("a")), -1 - 'a');  // invalid counts as -1
  // The first decodes to 0x200000, beyond the last Unicode code point, so it counts as -1 just
  // like 0xFE. Different invalid bytes can therefore compare as equal.
  EXPECT_EQ(B("\xF8\x88\x80\x80\x80").Compare(B("\xFE")), 0);  // both invalid
  // Both UTF-8 forms of a character above U+FFFF are the same text.
  EXPECT_EQ(B("\xF0\x9F\x98\x80").Compare(B("\xED\xA0\xBD\xED\xB8\x80")), 0);

  std::string_view buf = "--abc--";
  EXPECT_EQ(B("abc").CompareBuffer(U8(buf), Last(buf), 2, 3), 0);
  EXPECT_EQ(B("abc").CompareBuffer(U8(buf), Last(buf), 2, 2), 1);

  // Against UTF-16 text.
  TByteString gross = TByteString::FromText(u"Gr\u00F6\u00DFe");
  EXPECT_NE(gross.CompareWideText(u"GR\u00D6SSE"), 0);  // simple folding keeps U+00DF
  EXPECT_EQ(gross.CompareWideText(u"GR\u00D6\u00DFE"), 0);
  EXPECT_NE(gross.CompareWide(u"GR\u00D6\u00DFE"), 0);
  EXPECT_EQ(gross.CompareWide(u"Gr\u00F6\u00DFe"), 0);
  EXPECT_EQ(TByteString::FromText(u"\U0001F600").CompareWide(u"\U0001F600"), 0);
  // In UTF-16 this character starts with the unit 0xD83D, which is below 0xFFFF, so comparing unit
  // by unit would give the opposite order.
  EXPECT_GT(TByteString::FromText(u"\U0001F600").CompareWide(u"\uFFFF"), 0);  // code points, not units
  EXPECT_EQ(B("ell").CompareWide(u"hello", 2, 3), 0);
  EXPECT_EQ(B("ell").CompareWide(u"hello", 2, 2), 1);
  // Both ranges pick the middle three letters, although one starts at 1 and the other at 2,
  // because bytes count from 0 and UTF-16 units from 1.
  EXPECT_EQ(B("hello").CompareWideRange(1, 3, u"xELLx", 2, 3), 'e' - 'E');
  EXPECT_EQ(B("hello").CompareWideTextRange(1, 3, u"xELLx", 2, 3), 0);
  EXPECT_EQ(B("\xC7\x85").CompareWideText(u"\u01C6"), 0);  // U+01C5 and U+01C6 fold alike
}

// Exact values are fixed here, so any change to the algorithm shows up. For "a", h becomes 0x61,
// its rotation by 13 is 0xC2000, and 0x61 - 0xC2000 wraps to 0xFFF3E061.
TEST(ByteStringTest, HashesPinned) {
  // h += b; h -= rotl(h, 13), in 32 bits.
  EXPECT_EQ(B("a").Hash(), 0xFFF3E061u);
  EXPECT_EQ(B("Hello").Hash(), 0xB02BF782u);
  EXPECT_EQ(B("\xC3\xA9\xE2\x82\xAC").Hash(), 0x52306E34u);
  // Characters above U+FFFF hash as their two surrogates, whichever form they were read from.
  EXPECT_EQ(B("\xF0\x9F\x98\x80").Hash(), 0x8670E105u);
  EXPECT_EQ(B("\xED\xA0\xBD\xED\xB8\x80").Hash(), 0x8670E105u);
  std::string_view s = "Hello";
  EXPECT_EQ(HashBytes(0, U8(s), Last(s), 0, 5), 0xB02BF782u);
  // The first argument is the hash so far, so hashing "He" and then "llo" must give the same value
  // as hashing "Hello" at once.
  EXPECT_EQ(HashBytes(HashBytes(0, U8(s), Last(s), 0, 2), U8(s), Last(s), 2, 5), 0xB02BF782u);
  EXPECT_EQ(B("xHellox").Hash(1, 5), 0xB02BF782u);
  // Invalid input adds nothing.
  EXPECT_EQ(B("a\x80").Hash(), B("a").Hash());
  EXPECT_EQ(HashCodePoint(123, -1), 123u);
  EXPECT_EQ(HashCodePoint(123, 0x110000), 123u);

  EXPECT_EQ(B("ABC").HashNoCase(), B("abc").HashNoCase());
  // The caseless hash is the plain hash of the folded text, so folded keys can be hashed by either
  // method.
  EXPECT_EQ(B("ABC").HashNoCase(), B("abc").Hash());
  EXPECT_NE(B("ABC").Hash(), B("abc").Hash());
  EXPECT_EQ(TByteString::FromText(u"\u212A").HashNoCase(), B("k").Hash());
  EXPECT_NE(TByteString::FromText(u"Stra\u00DFe").HashNoCase(), B("strasse").HashNoCase());
}

TEST(ByteStringTest, WideAndUtf8HashesAgreeOnRandomText) {
  // The fixed seed repeats the same strings on each run with a given standard library, so a
  // reported string number can be reproduced.
  std::mt19937 rng(7);
  // Weighted towards letters with case, plus other planes and lone surrogates.
  const std::vector<std::pair<char32_t, char32_t>> ranges = {
      {0x20, 0x7E}, {0xC0, 0x24F}, {0x370, 0x52F}, {0x1E00, 0x1FFF}, {0x2100, 0x218F},
      {0xFF00, 0xFFEF}, {0x10400, 0x1044F}, {0x1E900, 0x1E95F}, {0x1F300, 0x1F64F}, {0xD800, 0xDFFF}};
  for (int n = 0; n < 1000; ++n) {
    std::u16string text;
    int len = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int k = 0; k < len; ++k) {
      auto& r = ranges[std::uniform_int_distribution<size_t>(0, ranges.size() - 1)(rng)];
      char32_t c = std::uniform_int_distribution<char32_t>(r.first, r.second)(rng);
      if (c > 0xFFFF) {
        // Splits the code point into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
        // bits give 0xD83D and whose lower ten bits give 0xDE00.
        text += char16_t(0xD800 + ((c - 0x10000) >> 10));
        text += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        text += char16_t(c);
      }
    }
    TByteString utf8 = TByteString::FromText(text);
    // Hashing the UTF-16 text directly has to match hashing its UTF-8 form, lone surrogates
    // included; otherwise equal texts in the two forms would have different hashes.
    ASSERT_EQ(HashWideText(text), utf8.HashNoCase()) << "string " << n;
    ASSERT_EQ(utf8.CompareWideText(text), 0) << "string " << n;
    ASSERT_EQ(utf8.CompareWide(text), 0) << "string " << n;
    ASSERT_EQ(HashWideText(FoldCase(text)), HashWideText(text)) << "string " << n;
  }
  EXPECT_EQ(HashWideText(u"xABCx", 2, 3), B("abc").HashNoCase());
}

// ---- lines and sets ------------------------------------------------------------

TEST(ByteStringTest, LineScanning) {
  TByteString s = B("one\r\ntwo\n\rthree\r\rlast");
  // Both variables carry the scan's state: FindLineEnd fills in the length of the line at start,
  // and NextLine moves start past the break and measures the following line.
  int32_t start = 0, length = 0;
  ASSERT_TRUE(s.FindLineEnd(start, length));
  EXPECT_EQ(length, 3);
  std::vector<std::string> lines{std::string(s.View().substr(start, length))};
  std::vector<bool> breaks;
  // Five calls are expected. The bound keeps a NextLine that stops advancing from hanging the
  // test.
  for (int guard = 0; guard < 10; ++guard) {
    bool consumed = s.NextLine(start, length);
    breaks.push_back(consumed);
    if (!consumed) break;
    lines.emplace_back(s.View().substr(start, length));
  }
  // CR LF and LF CR are one break each; CR CR is two, leaving an empty line.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "", "last"}));
  EXPECT_EQ(breaks, (std::vector<bool>{true, true, true, true, false}));
  EXPECT_EQ(start, s.Length());
  EXPECT_EQ(length, 0);

  // At the end of the text the result is false with length 0, while an empty line before a break
  // gives true with length 0. Only the return value tells the two apart.
  EXPECT_FALSE(s.FindLineEnd(s.Length(), length));
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(B("\n").FindLineEnd(0, length));
  EXPECT_EQ(length, 0);
}

TEST(ByteStringTest, SkipSets) {
  TByteString s = B("  key = value");
  TByteSet blanks = MakeByteSet(" \t");
  TByteSet eq = MakeByteSet("=");
  // Both functions return a position, not a number of skipped bytes, and give the string's length
  // when nothing stops the scan. A negative start is treated as 0.
  EXPECT_EQ(SkipWhileInSet(s, 0, blanks), 2);
  EXPECT_EQ(SkipUntilInSet(s, 0, eq), 6);
  EXPECT_EQ(SkipUntilInSet(s, 7, eq), s.Length());
  EXPECT_EQ(SkipWhileInSet(B("   "), 0, blanks), 3);
  EXPECT_EQ(SkipUntilInSet(s, -4, blanks), 0);
}

// ---- formatting and the builder ---------------------------------------------------

TEST(ByteStringTest, Formatting) {
  EXPECT_EQ(IntToByteString(-42).View(), "-42");
  EXPECT_EQ(IntToByteString(std::numeric_limits<int32_t>::min()).View(), "-2147483648");
  // Decimals is an upper limit: the value is rounded to it and trailing zeros go, along with a
  // bare point. So 1234.5678 with 2 gives "1234.57" and 0.0001 gives "0". Large values are written
  // without an exponent.
  struct TCase {
    double Value;
    int32_t Decimals;
    const char* Text;
  } floats[] = {
      {2.5, 3, "2.5"}, {2.0, 3, "2"},       {2.0, 0, "2"},       {-1.25, 16, "-1.25"}, {0.5, 16, "0.5"},
      {25, 16, "25"},  {1234.5678, 2, "1234.57"}, {100, 2, "100"}, {0.0001, 2, "0"},   {1e20, 1, "100000000000000000000"},
  };
  for (auto& f : floats) EXPECT_EQ(FloatToByteString(f.Value, f.Decimals).View(), f.Text) << f.Value;

  TGUID nil{};
  EXPECT_EQ(GuidToByteString(nil).View(), "{00000000-0000-0000-0000-000000000000}");
  TGUID g{0x1A2B3C4D, 0x5E6F, 0x7081, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09}};
  EXPECT_EQ(GuidToByteString(g).View(), "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}");

  int32_t ints[] = {1, -2, 30};
  EXPECT_EQ(IntArrayToByteString(ints).View(), "1,-2,30");
  EXPECT_EQ(IntArrayToByteString(ints, 1, 1).View(), "-2");
  EXPECT_EQ(IntArrayToByteString(ints, 1, kMaxCount, ';').View(), "-2;30");
  EXPECT_TRUE(IntArrayToByteString(std::span<const int32_t>()).IsEmpty());
  double doubles[] = {0.5, 2, -1.125};
  EXPECT_EQ(FloatArrayToByteString(doubles, 16).View(), "0.5,2,-1.125");
  EXPECT_EQ(FloatArrayToByteString(doubles, 2).View(), "0.5,2,-1.12");  // exact halves go to even
}

TEST(ByteStringTest, IntToCharBuffer) {
  uint8_t buf[8] = {};
  EXPECT_EQ(IntToCharBuffer(-123, buf, 7, 2, 100), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 2, 4), "-123");
  // Success returns the number of characters written, failure the needed number negated. Five
  // digits from index 4 would end at index 8, past the last index 7.
  EXPECT_EQ(IntToCharBuffer(12345, buf, 7, 4, 100), -5);  // past the buffer
  EXPECT_EQ(IntToCharBuffer(12345, buf, 7, 0, 4), -5);    // past the limit
  EXPECT_EQ(IntToCharBuffer(1234, buf, 7, 0, 4), 4);
}

TEST(ByteStringTest, BuilderInsertsAndGrows) {
  TByteStringBuilder b;
  EXPECT_TRUE(b.Extract().IsEmpty());  // never received bytes

  // A negative position appends, as does one past the end. The return value is where the text
  // actually went, hence 11 for the "!" inserted at 99.
  EXPECT_EQ(b.InsertText(-1, u"world"), 0);
  EXPECT_EQ(b.Capacity(), 16);
  EXPECT_EQ(b.InsertBytes(0, "hello "), 0);
  EXPECT_EQ(b.InsertBytes(99, "!"), 11);  // past the end appends
  EXPECT_EQ(b.View(), "hello world!");
  // The number has 11 characters, so the length grows from 12 to 23 and the capacity has to double
  // from 16 to 32.
  EXPECT_EQ(b.InsertInt(5, std::numeric_limits<int32_t>::min()), 5);
  EXPECT_EQ(b.View(), "hello-2147483648 world!");
  EXPECT_EQ(b.Capacity(), 32);
  EXPECT_EQ(b.Delete(5, 11), 11);
  EXPECT_EQ(b.Delete(11, 5), 1);
  EXPECT_EQ(b.Delete(11, 1), 0);
  // Unlike the insert methods, Delete does not read -1 as the end; it removes nothing and returns
  // 0.
  EXPECT_EQ(b.Delete(-1, 1), 0);
  EXPECT_EQ(b.View(), "hello world");
  b.InsertInt64(-1, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(b.View(), "hello world-9223372036854775808");
  b.Delete(11, 100);
  // The last argument is the exact number of digits: with 2, 0xABC keeps its low digits "BC", and
  // with 5 it is padded to "00ABC".
  EXPECT_EQ(b.InsertHex(0, 0xABC, 2), 0);
  EXPECT_EQ(b.InsertHex(-1, 0xABC, 5), 13);
  EXPECT_EQ(b.View(), "BChello world00ABC");
  EXPECT_EQ(b.InsertSpace(2, 2, '_'), 2);
  EXPECT_EQ(b.View(), "BC__hello world00ABC");

  // Copying from the builder's own bytes survives the buffer moving.
  TByteStringBuilder self;
  self.InsertBytes(-1, "0123456789abcdef");
  self.InsertBuffer(-1, reinterpret_cast<const uint8_t*>(self.View().data()), 15, 0, 16);
  EXPECT_EQ(self.View(), "0123456789abcdef0123456789abcdef");

  EXPECT_EQ(b.GetBytes(2, 2), (TBytes{'_', '_'}));
  EXPECT_EQ(b.GetText(4, 5), u"hello");
  // Extract hands over the contents and leaves the builder empty, so the second call gives an
  // empty string.
  TByteString s = b.Extract();
  EXPECT_EQ(s.View(), "BC__hello world00ABC");
  EXPECT_EQ(b.Length(), 0);
  EXPECT_TRUE(b.Extract().IsEmpty());
}

TEST(ByteStringTest, BuilderAppendsBytesWithoutReallocating) {
  TByteStringBuilder b;
  b.AppendByte('a');
  EXPECT_EQ(b.Capacity(), 16);
  const char* data = b.View().data();
  for (int i = 1; i < 16; ++i) b.AppendByte('a' + i);
  // An unchanged pointer shows that sixteen bytes fit the first allocation. Pointers from View
  // must not be kept across an append that grows the buffer.
  EXPECT_EQ(b.View().data(), data);
  b.AppendByte('q');
  EXPECT_EQ(b.Capacity(), 32);
  EXPECT_EQ(b.View(), "abcdefghijklmnopq");
  // A big first gap sets the capacity.
  TByteStringBuilder big;
  big.InsertSpace(-1, 40, 0);
  EXPECT_EQ(big.Capacity(), 40);
  EXPECT_EQ(big.Length(), 40);
}

// ---- fields, lists and the key/value parser ---------------------------------------

TEST(ByteStringTest, CommaListFields) {
  // Each separator starts another field, so "," gives two empty fields, while empty text gives
  // none. An empty field and an index past the end both yield the default.
  struct TCase {
    const char* Text;
    std::vector<std::u16string> Fields;  // "<def>" where GetTextDef gives the default
  } cases[] = {
      {"a,,b", {u"a", u"<def>", u"b"}},
      {"a,", {u"a", u"<def>"}},
      {",", {u"<def>", u"<def>"}},
      {"", {}},
      {"abc", {u"abc"}},
      {"1,2,3,4,5,6,7", {u"1", u"2", u"3", u"4", u"5", u"6", u"7"}},
  };
  for (auto& c : cases) {
    TCommaList l;
    l.Split(B(c.Text));
    ASSERT_EQ(l.Count(), static_cast<int32_t>(c.Fields.size())) << c.Text;
    for (int32_t i = 0; i < l.Count(); ++i) EXPECT_EQ(l.GetTextDef(i, u"<def>"), c.Fields[i]) << c.Text << " " << i;
    EXPECT_EQ(l.GetTextDef(l.Count(), u"<def>"), u"<def>");
    int32_t start, length;
    EXPECT_FALSE(l.GetRange(-1, start, length));
    EXPECT_EQ(length, 0);
  }
}

TEST(ByteStringTest, CommaListSwitchesToArrayForm) {
  TCommaList l;
  // Separator positions are held either packed or in an array. The switch must not show in the
  // results, so the same getters are checked on both sides of it.
  l.Split(B("1,2,3,4,5,6"));  // five separators still pack
  EXPECT_FALSE(l.UsesArray());
  l.Split(B("1,2,3,4,5,6,7"));  // the sixth does not
  EXPECT_TRUE(l.UsesArray());
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(l.GetInt(i, -1), i + 1);
  EXPECT_EQ(l.SeparatorPos(5), 11);
  EXPECT_EQ(l.SeparatorPos(6), -1);

  // A separator at position 63 or beyond also needs the array.
  std::string longText(70, 'x');
  longText[10] = ';';
  longText[65] = ';';
  l.Split(B(longText), ';');
  EXPECT_TRUE(l.UsesArray());
  ASSERT_EQ(l.Count(), 3);
  // The separators sit at 10 and 65, so this field covers 11 to 64, which is 54 bytes, and the
  // last covers 66 to 69.
  EXPECT_EQ(l.GetField(1).Length(), 54);
  EXPECT_EQ(l.GetField(2).Length(), 4);

  // Many separators: the array doubles and keeps every field.
  std::string many;
  for (int i = 0; i < 100; ++i) many += std::to_string(i) + ",";
  l.Split(B(many));
  ASSERT_EQ(l.Count(), 101);
  for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(l.GetInt(i, -1), i);
  // The trailing comma opens a 101st field, which is empty and so gives the default.
  EXPECT_EQ(l.GetInt(100, -1), -1);
}

TEST(ByteStringTest, CommaListValuesAndViews) {
  TCommaList l;
  TByteString text = B("12,2.5,1,x,0");
  l.Split(text);
  EXPECT_EQ(l.GetInt(0, -1), 12);
  EXPECT_EQ(l.GetInt(3, -1), -1);
  EXPECT_EQ(l.GetFloat(1, -1), 2.5);
  EXPECT_TRUE(l.GetBool(2, false));
  EXPECT_FALSE(l.GetBool(4, true));
  EXPECT_TRUE(l.GetBool(3, true));
  EXPECT_EQ(l.GetInt(9, -5), -5);
  EXPECT_TRUE(SameByteArray(l.Text(), text));

  l.Split(text, ';');  // no separator: one field, the whole text, shared
  EXPECT_TRUE(SameByteArray(l.GetField(0), text));

  l.SplitText(u"\u00E9,b");
  EXPECT_EQ(l.GetText(0), u"\u00E9");
  // Positions count bytes of the UTF-8 form, where the accented letter takes two.
  EXPECT_EQ(l.SeparatorPos(0), 2);

  // SplitFrom: the start itself counts as a separator.
  l.SplitFrom(B("ab,cd,ef"), 3);
  // Position 3 is the "c", which is dropped as if it were a separator. The comma before it is not
  // split on and stays in the first field.
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l.GetText(0), u"ab,");
  EXPECT_EQ(l.GetText(1), u"d");
  EXPECT_EQ(l.GetText(2), u"ef");
  // A start at the end of the text splits nothing and leaves one field with the whole text.
  l.SplitFrom(B("ab,cd"), 5);
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(l.GetText(0), u"ab,cd");

  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}

TEST(ByteStringTest, ByteStringListGrowsByDoubling) {
  TByteStringList l;
  EXPECT_EQ(l.Capacity(), 0);
  EXPECT_EQ(l.AddEmpty(), 0);
  EXPECT_EQ(l.Capacity(), 16);
  for (int i = 1; i < 17; ++i) EXPECT_EQ(l.Add(IntToByteString(i)), i);
  EXPECT_EQ(l.Capacity(), 32);
  EXPECT_EQ(l.Count(), 17);
  EXPECT_TRUE(l.Get(0).IsEmpty());
  EXPECT_EQ(l.Get(16).View(), "16");
  // An index past the end gives an empty string, so it looks the same as an entry added by
  // AddEmpty.
  EXPECT_TRUE(l.Get(17).IsEmpty());
}

TEST(ByteStringTest, PListParser) {
  TPListParser p;
  for (auto name : {u"name", u"id", u"type", u"range"}) p.AddName(name);
  // Six old values for four names: Parse has to shrink the array and also clear the entries whose
  // keys do not occur.
  TByteStringArray out{B("stale"), B("stale"), B("stale"), B("stale"), B("stale"), B("stale")};
  EXPECT_EQ(p.Parse(out, B("name: a; id: 5")), 2);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].View(), "a");
  EXPECT_EQ(out[1].View(), "5");
  EXPECT_TRUE(out[2].IsEmpty());
  EXPECT_TRUE(out[3].IsEmpty());

  TByteString bad = B("id: 5; name: a");
  // Keys must come in the order the names were added. An error returns -(position + 1), and "name"
  // stands at 7. The added 1 keeps an error at position 0 apart from a result of no pairs.
  EXPECT_EQ(p.Parse(out, bad), -(7 + 1));
  // Keys match without regard to case, and blanks around keys and values are trimmed while inner
  // ones stay. A repeated key overwrites its value. After an error, the values read before it
  // remain, as "a" does in the row returning -9.
  struct TCase {
    const char* Text;
    int32_t Result;
    std::vector<std::string> Values;
  } cases[] = {
      {"  NAME :  big  value  ;type:t;", 2, {"big  value", "", "t", ""}},
      {"name:a;name:b", 2, {"b", "", "", ""}},  // a key may repeat
      {"id:;range:1-2", 2, {"", "", "", "1-2"}},
      {"", 0, {"", "", "", ""}},
      {"name", -1, {"", "", "", ""}},
      {"name:a; bogus:1", -9, {"a", "", "", ""}},
      {"name:a;  ", 1, {"a", "", "", ""}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(p.Parse(out, B(c.Text)), c.Result) << c.Text;
    ASSERT_EQ(out.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i].View(), c.Values[i]) << c.Text << " " << i;
  }
}

TEST(ByteStringTest, PListParserSlots) {
  TPListParser p;
  p.AddName(u"a");
  // The second argument names the entry that receives the value, so b is the second name but fills
  // out[4], and out[1] stays empty.
  p.AddName(u"b", 4);
  p.AddName(u"c", 1);  // not beyond its own index: goes to entry 2
  TByteStringArray out;
  EXPECT_EQ(p.Parse(out, B("a:1;b:2;c:3")), 3);
  ASSERT_EQ(out.size(), 5u);  // room for every slot, not only the last name's
  EXPECT_EQ(out[0].View(), "1");
  EXPECT_EQ(out[2].View(), "3");
  EXPECT_EQ(out[4].View(), "2");
  EXPECT_TRUE(out[1].IsEmpty());
}

}  // namespace
}  // namespace qv
