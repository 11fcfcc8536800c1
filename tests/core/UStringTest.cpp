/*
 * Checks the UTF-16 string helpers, the UTF-8 and code page conversions, and the comparison and
 * case functions. Much of it is tables run through a loop, with iconv as the reference for
 * encodings and ICU for case folding, so the expected values do not rest on the code under test.
 * Text positions count from 1 and out-of-range values are mostly clipped, while some byte
 * functions take offsets from 0; the cases pin down which is which. The code page tests share one
 * process-wide setting, which their fixture puts back. Hex makes failed conversions readable in
 * the messages.
 */
#include "core/UString.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string r;
  // Read as unsigned char, because a byte above 0x7F may be negative as plain char and would give
  // a negative index. 0xE9 gives the digits at 14 and 9, "E9".
  for (unsigned char c : s) {
    if (!r.empty()) r += ' ';
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

std::string Hex(const std::u16string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string r;
  for (char16_t c : s) {
    if (!r.empty()) r += ' ';
    // Shifts of 12, 8, 4 and 0 give four digits per unit, so U+00E9 prints as "00E9".
    for (int sh = 12; sh >= 0; sh -= 4) r += d[(c >> sh) & 15];
  }
  return r;
}

// Runs iconv over a whole input; nullopt-like empty flag when iconv rejects it.
bool IconvConvert(const char* to, const char* from, const std::string& in, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Four output bytes per input byte cover the growth between the encodings used here, for example
  // UTF-8 "a" to two bytes of UTF-16; the 16 leave room when the input is empty.
  out.assign(in.size() * 4 + 16, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  // A call without input writes what a stateful encoding still needs to return to its initial
  // state. It is skipped after an error, so that rc keeps the failure.
  if (rc != static_cast<size_t>(-1)) rc = iconv(cd, nullptr, nullptr, &op, &ol);
  iconv_close(cd);
  // ol is now the number of bytes left unused. After a rejected input, out holds only what was
  // converted before the error, so callers must look at the result first.
  out.resize(out.size() - ol);
  return rc != static_cast<size_t>(-1);
}

std::string Utf16Bytes(const std::u16string& s) {
  // Bytes in memory order, which matches the "UTF-16LE" passed to iconv on a little-endian
  // machine.
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

std::u16string FromUtf16Bytes(const std::string& b) {
  // An odd last byte is dropped by the division. The copy below avoids reading the bytes through a
  // char16_t pointer, which might be misaligned.
  std::u16string r(b.size() / 2, u'\0');
  std::memcpy(r.data(), b.data(), r.size() * 2);
  return r;
}

// The comparison functions may return a difference of any size, so tables hold only the sign: -7
// gives 0 - 1 = -1.
int Sign(int v) { return (v > 0) - (v < 0); }

// ---- 1-based helpers --------------------------------------------------------

TEST(UStringHelpers, CopyClipsStartAndCount) {
  const std::u16string s = u"abcdef";
  // A start below 1 becomes 1 and the count is kept, so {-5, 2} gives "ab" and not an empty
  // string. A count of 0 or less, or a start past the end, gives an empty result.
  struct {
    int32_t start, count;
    std::u16string expect;
  } cases[] = {
      {1, 3, u"abc"}, {4, 100, u"def"}, {0, 2, u"ab"},  {-5, 2, u"ab"}, {6, 1, u"f"},
      {7, 1, u""},    {3, 0, u""},      {3, -1, u""},   {2, kMaxCount, u"bcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(Copy(s, c.start, c.count), c.expect) << c.start << "," << c.count;
}

TEST(UStringHelpers, PosFindsOneBasedPositions) {
  EXPECT_EQ(Pos(u"cd", u"abcdcd"), 3);
  // The third argument is where the search starts, yet the result still counts from the beginning
  // of the text. From 4 the match at 3 is passed over and 5 is found; from 6 only "d" is left.
  EXPECT_EQ(Pos(u"cd", u"abcdcd", 4), 5);
  EXPECT_EQ(Pos(u"cd", u"abcdcd", 6), 0);
  EXPECT_EQ(Pos(u"x", u"abc"), 0);
  // An empty search text is not found at all, rather than found at 1.
  EXPECT_EQ(Pos(u"", u"abc"), 0);
  EXPECT_EQ(Pos(u'c', u"abcabc", 0), 3);
  EXPECT_EQ(Pos(u'c', u"abcabc", 4), 6);
  EXPECT_EQ(LastPos(u'c', u"abcabc"), 6);
  EXPECT_EQ(LastPos(u'z', u"abc"), 0);
}

TEST(UStringHelpers, DeleteAndInsertClip) {
  struct {
    int32_t start, count;
    std::u16string expect;
  } del[] = {{2, 2, u"adef"}, {5, 100, u"abcd"}, {0, 1, u"bcdef"}, {7, 1, u"abcdef"}, {3, -2, u"abcdef"}};
  for (const auto& c : del) {
    // A fresh copy for each case, because Delete changes the string in place.
    std::u16string s = u"abcdef";
    Delete(s, c.start, c.count);
    EXPECT_EQ(s, c.expect) << c.start << "," << c.count;
  }
  // Positions are clipped to between 1 and the length + 1, so 99 appends just as 4 does, and -3
  // inserts in front.
  struct {
    int32_t pos;
    std::u16string expect;
  } ins[] = {{1, u"XYabc"}, {2, u"aXYbc"}, {4, u"abcXY"}, {99, u"abcXY"}, {-3, u"XYabc"}};
  for (const auto& c : ins) {
    std::u16string s = u"abc";
    Insert(u"XY", s, c.pos);
    EXPECT_EQ(s, c.expect) << c.pos;
  }
  EXPECT_EQ(StringOfChar(u'-', 3), u"---");
  EXPECT_EQ(StringOfChar(u'-', -1), u"");
  EXPECT_EQ(Latin1ToUnicode("a\xE9"), u"a\u00E9");
}

// ---- UTF-8 -------------------------------------------------------------------

TEST(UStringUtf8, EncodeTable) {
  struct {
    std::u16string text;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      // A pair is one character of four bytes.
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      // Unpaired surrogates are kept as three-byte sequences (round trip).
      {std::u16string(1, 0xD83D), "\xED\xA0\xBD"},
      {std::u16string(1, 0xDE00) + u"a", "\xED\xB8\x80" "a"},
      {std::u16string{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},
  };
  // Each case goes through the string encoder, the length function, the byte-array encoder and
  // back through the decoder, so these four cannot drift apart. The last table row holds a low
  // half before a high half, which is no pair, so both are encoded singly.
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(UnicodeToUTF8(c.text)), Hex(c.utf8)) << Hex(c.text);
    EXPECT_EQ(UTF8LengthOf(c.text, 1, kMaxCount), static_cast<int32_t>(c.utf8.size()));
    TBytes b = UnicodeToUTF8Bytes(c.text, 1, kMaxCount);
    EXPECT_EQ(std::string(b.begin(), b.end()), c.utf8);
    EXPECT_EQ(UTF8ToUnicode(c.utf8), c.text) << Hex(c.utf8);
  }
}

TEST(UStringUtf8, RangeCutsAPairIntoSurrogates) {
  // The units are a, D83D, DE00, b, so the pair stands at positions 2 and 3.
  const std::u16string s = u"a\U0001F600b";
  EXPECT_EQ(UnicodeToUTF8Range(s, 2, 2), "\xF0\x9F\x98\x80");
  // A range that ends between the two halves keeps the high half alone.
  EXPECT_EQ(Hex(UnicodeToUTF8Range(s, 1, 2)), Hex("a\xED\xA0\xBD"));
  EXPECT_EQ(UnicodeToUTF8Range(s, 0, 1), "a");
  EXPECT_EQ(UnicodeToUTF8Range(s, 9, 1), "");
}

TEST(UStringUtf8, DecodeTable) {
  // The overlong F0 80 81 81 carries the bits 1 << 6 | 1 = 0x41, which is "A". Rejection is for
  // the whole input: "ab" followed by a cut sequence gives an empty text and not "ab".
  struct {
    std::string utf8;
    std::u16string text;  // empty: rejected
    bool ok;
  } cases[] = {
      {"", u"", true},
      {"plain", u"plain", true},
      {"\xF0\x9F\x98\x80", u"\U0001F600", true},
      // The six-byte form older files hold reads as the same pair.
      {"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600", true},
      // Overlong forms are accepted and decode to their code point; a 4-byte overlong one
      // gives a single unit, with nothing left over after it.
      {"\xC0\xAF", u"/", true},
      {"\xF0\x8F\xBF\xBF", u"\uFFFF", true},
      {"\xF0\x80\x81\x81z", u"Az", true},
      {std::string("\xF0\x80\x80\x80", 4), std::u16string(1, u'\0'), true},
      {"\xF0\x90\x80\x80", u"\U00010000", true},
      {"\xC3\x28", u"", false},
      {"\xE2\x82", u"", false},
      {"ab\xE2\x82", u"", false},
      {"\x80", u"", false},
      {"a\xBF", u"", false},
      {"\xF8\x88\x80\x80\x80", u"", false},
      {"\xE2\x82\xAC", u"\u20AC", true},
      // Above U+10FFFF there is no UTF-16 form.
      {"\xF4\x90\x80\x80", u"", false},
      {"\xF5\x80\x80\x80", u"", false},
  };
  // The plain function returns an empty text both for empty and for rejected input; only the
  // result of the Try function tells them apart.
  for (const auto& c : cases) {
    EXPECT_EQ(UTF8ToUnicode(c.utf8), c.text) << Hex(c.utf8);
    // Preset so that a rejected input is seen to clear the output instead of leaving the old text
    // in it.
    std::u16string out = u"stale";
    EXPECT_EQ(TryUtf8ToUnicode(reinterpret_cast<const uint8_t*>(c.utf8.data()), static_cast<int32_t>(c.utf8.size()),
                               0, kMaxCount, out),
              c.ok)
        << Hex(c.utf8);
    EXPECT_EQ(out, c.text);
  }
}

TEST(UStringUtf8, DecodeParts) {
  const std::string s = "x\xC3\xA9y";
  EXPECT_EQ(UTF8ToUnicodeRange(s, 2, 2), u"\u00E9");
  EXPECT_EQ(UTF8ToUnicodeRange(s, 2, 1), u"");  // cut inside a sequence
  EXPECT_EQ(UTF8ToUnicodeRange(s, 0, 1), u"x");
  TBytes b(s.begin(), s.end());
  // The byte-array form counts from 0: offset 1 is the C3 that position 2 names in the string form
  // above.
  EXPECT_EQ(UTF8BytesToUnicode(b, 1, 3), u"\u00E9y");
  EXPECT_EQ(UTF8BytesToUnicode(b, 2, 2), u"");  // starts on a continuation byte
  std::u16string out;
  EXPECT_TRUE(TryUtf8ToUnicode(b.data(), 4, 3, 1, out));
  EXPECT_EQ(out, u"y");
  // A start far past the end is a valid empty part, not an error; adding the count to it in 32
  // bits would overflow.
  EXPECT_TRUE(TryUtf8ToUnicode(b.data(), 4, INT32_MAX, 1, out));
  EXPECT_EQ(out, u"");
}

TEST(UStringUtf8, ValidateReportsKindUnitsAndPosition) {
  // start counts from 1 and end is exclusive, clipped to the size. On success position is one past
  // the last byte read; on failure it is the first byte of the bad sequence, with units counting
  // the UTF-16 units before it. The emoji and "!" make 2 + 1 = 3 units and end at 6. A sequence
  // cut by the end is Truncated, while a wrong byte inside the range makes it Invalid.
  struct {
    std::string bytes;
    int32_t start, end;
    TUtf8Kind kind;
    int32_t units, position;
  } cases[] = {
      {"", 1, 1, TUtf8Kind::Empty, 0, 1},
      {"abc", 4, 9, TUtf8Kind::Empty, 0, 4},
      {"abc", 1, 99, TUtf8Kind::Ascii, 3, 4},
      {"abc", 2, 3, TUtf8Kind::Ascii, 1, 3},
      {"a\xC3\xA9", 1, 99, TUtf8Kind::Valid, 2, 4},
      {"\xF0\x9F\x98\x80!", 1, 99, TUtf8Kind::Valid, 3, 6},
      // The end cuts the sequence.
      {"a\xC3\xA9", 1, 3, TUtf8Kind::Truncated, 1, 2},
      {"a\xC3(", 1, 99, TUtf8Kind::Invalid, 1, 2},
      {"ab\xFF", 1, 99, TUtf8Kind::Invalid, 2, 3},
  };
  for (const auto& c : cases) {
    // pos goes in as the start and comes back as the end; units starts at -1 so that a result left
    // unset would show.
    int32_t pos = c.start, units = -1;
    TUtf8Kind k = ValidateUTF8(reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<int32_t>(c.bytes.size()),
                               pos, units, c.end);
    EXPECT_EQ(k, c.kind) << Hex(c.bytes);
    EXPECT_EQ(units, c.units) << Hex(c.bytes);
    EXPECT_EQ(pos, c.position) << Hex(c.bytes);
  }
}

TEST(UStringUtf8, EncodeIntoStopsBeforeACharacterThatDoesNotFit) {
  const std::u16string s = u"a\u00E9\U0001F600z";
  uint8_t buf[16];
  // The filler shows stray writes: the bytes before the offset and after the last whole character
  // must keep it.
  std::memset(buf, 0xCC, sizeof buf);
  int32_t offset = 2;
  // Room for 'a' and the two bytes of é, not for the four of the pair.
  EXPECT_EQ(UTF8EncodeInto(s, 1, kMaxCount, buf, 15, offset, 7), 2);
  // "a" fills index 2 and é fills 3 and 4. The pair would need 5 to 8, past the limit of 7, so no
  // part of it is written and two units count as used.
  EXPECT_EQ(offset, 5);
  EXPECT_EQ(buf[1], 0xCC);
  EXPECT_EQ(buf[2], 'a');
  EXPECT_EQ(buf[5], 0xCC);
  // The buffer end limits as well as the limit.
  offset = 0;
  // The argument 3 is the last usable index, not a size: four bytes fit at 0 to 3, and nothing is
  // left for "z". The result counts UTF-16 units, so the pair gives 2.
  EXPECT_EQ(UTF8EncodeInto(s, 3, kMaxCount, buf, 3, offset, 100), 2);
  EXPECT_EQ(offset, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "\xF0\x9F\x98\x80");
  offset = 0;
  EXPECT_EQ(UTF8EncodeInto(s, 1, kMaxCount, buf, 15, offset, 100), 5);
  EXPECT_EQ(offset, 8);
  offset = 0;
  // Unlike the clipping helpers, this one takes nothing for a start of 0 or a negative offset.
  EXPECT_EQ(UTF8EncodeInto(s, 0, kMaxCount, buf, 15, offset, 100), 0);
  offset = -1;
  EXPECT_EQ(UTF8EncodeInto(s, 1, kMaxCount, buf, 15, offset, 100), 0);
  EXPECT_EQ(offset, -1);
}

// Random UTF-16, unpaired surrogates included, survives the round trip; valid
// text encodes exactly as iconv does.
TEST(UStringUtf8, RandomTextRoundTripsAndMatchesIconv) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  // Units at the edges where the encoded length changes (7F/80, 7FF/800) and at both ends of the
  // two surrogate ranges, so short random texts meet them often.
  const char16_t pool[] = {u'a', u'~', 0x7F, 0x80, 0x7FF, 0x800, 0xFFFD, 0xFFFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x4E2D};
  for (int round = 0; round < 2000; ++round) {
    std::u16string s;
    int n = rng() % 12;
    for (int i = 0; i < n; ++i) s += pool[rng() % std::size(pool)];
    std::string u8 = UnicodeToUTF8(s);
    ASSERT_EQ(UTF8ToUnicode(u8), s) << Hex(s);
    std::string expect;
    // iconv rejects unpaired surrogates, so such texts are checked only by the round trip above.
    if (IconvConvert("UTF-8", "UTF-16LE", Utf16Bytes(s), expect)) {
      ASSERT_EQ(Hex(u8), Hex(expect)) << Hex(s);
      std::string back;
      ASSERT_TRUE(IconvConvert("UTF-16LE", "UTF-8", u8, back));
      ASSERT_EQ(FromUtf16Bytes(back), s);
    }
  }
}

// ---- Code pages ----------------------------------------------------------------

class UStringCodePage : public ::testing::Test {
 protected:
  // The setting outlives a test, so it goes back to 1252 here even when a test failed after
  // changing it.
  void TearDown() override { SetAnsiCodePage(1252); }
};

TEST_F(UStringCodePage, SingleByteCodePagesAgreeWithIconv) {
  for (uint32_t cp : {1252u, 1251u, 1250u, 866u}) {
    const std::string name = "CP" + std::to_string(cp);
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      std::string expect;
      if (!IconvConvert("UTF-16LE", name.c_str(), byte, expect)) continue;  // undefined in iconv
      std::u16string got = MultiByteToUnicode(byte, 0, 1, cp);
      ASSERT_EQ(Hex(got), Hex(FromUtf16Bytes(expect))) << cp << " byte " << b;
      // A byte that iconv defines must also come back as itself, which checks both directions of
      // the mapping.
      TBytes back = UnicodeToMultiByte(got.data(), Length(got), cp);
      ASSERT_EQ(back, TBytes(1, static_cast<uint8_t>(b))) << cp << " byte " << b;
    }
  }
}

TEST_F(UStringCodePage, Cp1252UndefinedBytesRoundTripAsC1Controls) {
  // Bytes that iconv leaves undefined are passed over by the test above, so the expected mapping
  // is written out here: 0x81 becomes U+0081 and back.
  const std::string undefined = "\x81\x8D\x8F\x90\x9D";
  std::u16string u = MultiByteToUnicode(undefined, 0, 5, 1252);
  EXPECT_EQ(u, (std::u16string{0x81, 0x8D, 0x8F, 0x90, 0x9D}));
  TBytes b = UnicodeToMultiByte(u.data(), Length(u), 1252);
  EXPECT_EQ(std::string(b.begin(), b.end()), undefined);
}

TEST_F(UStringCodePage, Cp932AgreesWithIconv) {
  // The samples mix one-byte and two-byte characters. U+8868 encodes as 95 5C, whose second byte
  // is also the ASCII backslash, so a trail byte must not be read by itself.
  const std::u16string samples[] = {u"\u65E5\u672C\u8A9E", u"\uFF76\uFF80\uFF76\uFF85", u"abc\u3042\u30A2\u2460",
                                    u"\u00A5\u203E", u"\u8868\u793A"};
  for (const auto& s : samples) {
    std::string expect;
    ASSERT_TRUE(IconvConvert("CP932", "UTF-16LE", Utf16Bytes(s), expect)) << Hex(s);
    TBytes got = UnicodeToMultiByte(s.data(), Length(s), 932);
    EXPECT_EQ(Hex(std::string(got.begin(), got.end())), Hex(expect));
    EXPECT_EQ(Hex(MultiByteToUnicode(expect, 0, static_cast<int32_t>(expect.size()), 932)),
              Hex(FromUtf16Bytes([&] {
                // Compared with iconv's own decoding and not with s, because a character may
                // encode to a byte that decodes to a different one.
                std::string back;
                IconvConvert("UTF-16LE", "CP932", expect, back);
                return back;
              }())));
  }
  // A lead byte cut at the end gives a replacement character, not a failure.
  EXPECT_EQ(MultiByteToUnicode(std::string("a\x82"), 0, 2, 932), u"a\uFFFD");
}

TEST_F(UStringCodePage, UnmappableCharactersBecomeQuestionMarks) {
  // Three question marks come from four units: the CJK character, the pair as one character, and
  // the lone high half.
  const std::u16string s = u"a\u4E2D\U0001F600" + std::u16string(1, 0xD800) + u"b";
  for (uint32_t cp : {1252u, 1251u}) {
    TBytes b = UnicodeToMultiByte(s.data(), Length(s), cp);
    EXPECT_EQ(std::string(b.begin(), b.end()), "a???b") << cp;
  }
  EXPECT_EQ(UnicodeToAnsi(u"\u20AC\u00E9"), "\x80\xE9");
  // Only the unit at position 2 is converted, the euro sign, which is 0x80 in code page 1252.
  EXPECT_EQ(UnicodeToAnsiRange(u"x\u20AC\u00E9", 2, 1), "\x80");
}

TEST_F(UStringCodePage, UnknownCodePageIsRefused) {
  EXPECT_EQ(MultiByteToUnicode(std::string("abc"), 0, 3, 12345), u"");
  const std::u16string s = u"abc";
  EXPECT_TRUE(UnicodeToMultiByte(s.data(), 3, 12345).empty());
  EXPECT_EQ(CodePageToIconvName(12345), nullptr);
  // A refused page must leave the current setting as it was, which the next line checks.
  EXPECT_FALSE(SetAnsiCodePage(12345));
  EXPECT_EQ(AnsiCodePage(), 1252u);
}

TEST_F(UStringCodePage, AnsiIsASetting) {
  EXPECT_EQ(AnsiToUnicode("\xC0"), u"\u00C0");
  ASSERT_TRUE(SetAnsiCodePage(1251));
  // The same byte gives À under 1252 and the Cyrillic А under 1251, so the conversion must look up
  // the setting at the time of the call.
  EXPECT_EQ(AnsiToUnicode("\xC0"), u"\u0410");
  EXPECT_EQ(UnicodeToAnsi(u"\u0416"), "\xC6");
  EXPECT_STREQ(CodePageToIconvName(CP_ACP), "CP1251");
}

TEST_F(UStringCodePage, RangesAndUtf8CodePage) {
  const std::string bytes = "xx\xC3\xA9yy";
  // Offsets into bytes count from 0: 2 is the C3, and three bytes give é and "y". A negative
  // offset becomes 0 with the count kept, and one at or past the end gives an empty text.
  EXPECT_EQ(MultiByteToUnicode(bytes, 2, 3, CP_UTF8), u"\u00E9y");
  EXPECT_EQ(MultiByteToUnicode(bytes, -4, 2, 1252), u"xx");
  EXPECT_EQ(MultiByteToUnicode(bytes, 6, 5, 1252), u"");
  EXPECT_EQ(MultiByteToUnicode(bytes, INT32_MAX, 5, 1252), u"");
  // Invalid UTF-8 through the code-page path is replaced, not dropped.
  EXPECT_EQ(MultiByteToUnicode(std::string("a\xFF" "b"), 0, 3, CP_UTF8), u"a\uFFFDb");
  // The Unicode side counts from 1, so 2 is the high half of the pair, and 4 below lies past the
  // end of "abc".
  TBytes b = UnicodeToMultiByteRange(u"a\U0001F600", 2, 2, CP_UTF8);
  EXPECT_EQ(std::string(b.begin(), b.end()), "\xF0\x9F\x98\x80");
  EXPECT_TRUE(UnicodeToMultiByteRange(u"abc", 4, 2, 1252).empty());
  // A long text takes the same path as a short one.
  std::string longText(10000, '\xE9');
  // Byte E9 is U+0439 in code page 1251. Comparing inside EXPECT_TRUE keeps a failure from
  // printing both long strings.
  EXPECT_TRUE(MultiByteToUnicode(longText, 0, 10000, 1251) == std::u16string(10000, u'\u0439'));
}

// ---- Case --------------------------------------------------------------------

TEST(UStringCase, UpperAndLowerCase) {
  // ß has no single-character upper case in the simple mapping, so it stays and the length does
  // not change.
  EXPECT_EQ(UpperCase(u"stra\u00DFe"), u"STRA\u00DFE");
  EXPECT_EQ(UpperCase(u"abc xyz 09"), u"ABC XYZ 09");
  // U+0130 becomes a plain "i", without the combining dot that a full case mapping would add.
  EXPECT_EQ(LowerCase(u"\u00C0\u0130\u0391BC"), u"\u00E0i\u03B1bc");
  EXPECT_EQ(UpperCase(u"\u00E9t\u00E9 \u044F"), u"\u00C9T\u00C9 \u042F");
  EXPECT_EQ(LowerCaseRange(u"ABCD", 2, 2), u"bc");
  // Characters outside the BMP are kept as they are.
  EXPECT_EQ(UpperCase(u"a\U00010428"), u"A\U00010428");
}

// ---- Comparison and folding --------------------------------------------------------

TEST(UStringCompare, CompareStringsTable) {
  // With case ignored, characters are folded one to one: the Kelvin sign U+212A equals "k", but ß
  // does not equal "ss" and sorts after it, as 0xDF is above 0x73. The U+FFFF row needs units to
  // be compared as unsigned values.
  struct {
    std::u16string a, b;
    bool ignoreCase;
    int sign;
  } cases[] = {
      {u"abc", u"abd", false, -1}, {u"ab", u"abc", false, -1},   {u"abc", u"ab", false, 1},
      {u"ABC", u"abc", true, 0},   {u"ABC", u"abc", false, -1},  {u"", u"", false, 0},
      {u"", u"a", true, -1},       {u"\uFFFF", u"a", false, 1},  {u"\u212A", u"k", true, 0},
      {u"\u00DF", u"ss", true, 1}, {u"Stra\u00DFe", u"STRASSE", true, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Sign(CompareStrings(c.a, c.b, c.ignoreCase)), c.sign) << Hex(c.a) << " / " << Hex(c.b);
  // The numbers are the two starts and the count: "ab" from position 2 is compared with "ac" from
  // position 1, and the first difference is returned.
  EXPECT_EQ(CompareUnits(u"xab", u"ac", 2, 1, 2), u'b' - u'c');
  EXPECT_EQ(CompareUnits(u"ab", u"ab", 1, 1, 99), 0);
}

TEST(UStringCompare, FoldedComparisonTable) {
  EXPECT_TRUE(UnicodeSameText(u"\u212A", u"k"));
  EXPECT_TRUE(UnicodeSameText(u"\u01C5", u"\u01C6"));
  EXPECT_TRUE(UnicodeSameText(u"\U00010400x", u"\U00010428X"));
  EXPECT_FALSE(UnicodeSameText(u"\u00DF", u"ss"));
  EXPECT_FALSE(UnicodeSameText(u"abc", u"ab"));
  // Parts at different places.
  EXPECT_EQ(UnicodeCompareText(u"xxHELLO", 3, 5, u"hello!", 1, 5), 0);
  // The start of -1 is clipped to 1 and the count of 99 to the text, so "xxH" meets "XXh".
  EXPECT_EQ(UnicodeCompareText(u"xxHELLO", -1, 3, u"XXh", 1, 99), 0);
  // When the common part is equal, the shorter part comes first.
  EXPECT_LT(UnicodeCompareText(u"abc", 1, 2, u"ABC", 1, 3), 0);
  EXPECT_EQ(UnicodeCompareText(u"abc", 1, 3, u"ab", 1, 2), 1);
  // A difference in the low half of a pair is read as whole code points.
  const int32_t r = UnicodeCompareText(u"\U00010400", u"\U00010401");
  // Both are folded first, U+10400 to U+10428 and U+10401 to U+10429, so the result is -1.
  EXPECT_EQ(r, 0x10428 - 0x10429);
  EXPECT_EQ(UnicodeCompareText(u"a\U00010400", u"A\U00010428"), 0);
  // Differences come from folded code points.
  EXPECT_EQ(UnicodeCompareText(u"A", u"b"), u'a' - u'b');
}

TEST(UStringCompare, FoldCase) {
  // U+1E9E folds to ß and not to "ss", and both the capital and the final sigma fold to the same
  // small sigma.
  EXPECT_EQ(FoldCase(u"Hello \u212A\u00DF\u1E9E\u03A3\u03C2"), u"hello k\u00DF\u00DF\u03C3\u03C3");
  EXPECT_EQ(FoldCase(u"x\U00010400y", 2, 2), u"\U00010428");
  // A pair cut by the range is folded as a lone surrogate (itself).
  EXPECT_EQ(FoldCase(u"\U00010400", 1, 1), std::u16string(1, 0xD801));
  EXPECT_EQ(FoldChar(0x1E921), 0x1E943u);
  // A value above U+10FFFF comes back unchanged.
  EXPECT_EQ(FoldChar(0x110000), 0x110000u);
  std::u16string longText(5000, u'A');
  EXPECT_EQ(FoldCase(longText), std::u16string(5000, u'a'));
}

// Simple case folding equals ICU's default folding for every code point.
TEST(UStringCompare, FoldCharAgreesWithIcu) {
  int mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    // The default option leaves out the special Turkic mappings of the letter I.
    UChar32 expect = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (static_cast<UChar32>(FoldChar(c)) != expect) {
      ADD_FAILURE() << std::hex << "U+" << c << " folds to " << static_cast<uint32_t>(FoldChar(c)) << ", ICU " << expect;
      // Stops at the 21st mismatch, so that a broken table does not flood the output.
      if (++mismatches > 20) break;
    }
  }
}

TEST(UStringCompare, NaturalCompareTable) {
  // Runs of digits compare by value, so "2" comes before "10" and "12" before "013". Leading zeros
  // count only between equal values, where more of them come first: "00" before "0". With fully
  // set, letters that differ only in case are equal.
  struct {
    std::u16string a, b;
    bool fully;
    int sign;
  } cases[] = {
      {u"file2", u"file10", false, -1},
      {u"file10", u"file2", false, 1},
      {u"x007", u"x07", false, -1},
      {u"x07", u"x7", false, -1},
      {u"x007", u"x7", false, -1},
      {u"x7", u"x7", false, 0},
      {u"Abc", u"abc", false, -1},
      {u"Abc", u"abc", true, 0},
      {u"file", u"file1", false, -1},
      {u"", u"", false, 0},
      {u"", u"a", false, -1},
      {u"a10b", u"a10c", false, -1},
      {u"a010b", u"a10B", true, -1},  // equal values: more leading zeros first
      {u"0", u"00", false, 1},
      {u"12", u"013", false, -1},
      {u"99", u"100", false, -1},
      {u"1a", u"a1", false, -1},
      {u"v1.10", u"v1.9", false, 1},
      {u"FILE2", u"file10", true, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(NaturalCompare(c.a, c.b, c.fully)), c.sign) << Hex(c.a) << " / " << Hex(c.b);
    // Swapping the arguments must turn the sign round; a sort depends on it.
    EXPECT_EQ(Sign(NaturalCompare(c.b, c.a, c.fully)), -c.sign) << Hex(c.b) << " / " << Hex(c.a);
  }
}

TEST(UStringCompare, NaturalOrderSortsFileNames) {
  // img02 and img2 hold the same number, so the extra zero puts img02 first.
  std::vector<std::u16string> names = {u"img10.png", u"img2.png", u"IMG1.png", u"img02.png", u"img1.png", u"img.png"};
  std::sort(names.begin(), names.end(),
            [](const std::u16string& a, const std::u16string& b) { return NaturalCompare(a, b, false) < 0; });
  // "img." is a longer text run than "img", so the name without a number comes last.
  const std::vector<std::u16string> expect = {u"IMG1.png", u"img1.png",  u"img02.png",
                                              u"img2.png", u"img10.png", u"img.png"};
  EXPECT_EQ(names, expect);
}

}  // namespace
}  // namespace qv

// A cut at the shorter length must not split a surrogate pair of the longer text, or
// sorting and binary search see a circular order.
TEST(UStringCompare, FoldedOrderIsTransitiveAcrossSurrogatePairs) {
  // s1 is shorter than s3. Cut to two units, s3 would end in the lone D83D, which is below FF5E,
  // and so come before s1. Against the longer s2 the whole pair is read as U+1F600, which is above
  // FF5E, and s3 comes after s2. With s1 before s2, that would close a circle.
  const std::u16string s1 = u"z\uFF5E", s2 = u"z\uFF5E\u01C6k", s3 = u"Z\U0001F600";
  const std::u16string all[] = {s1, s2, s3, u"z", std::u16string(u"z") + char16_t(0xD83D), u"Z\U0001F600a"};
  // Goes through the 6 * 6 * 6 = 216 ordered triples, so the result does not depend on which text
  // stands first.
  for (const auto& a : all)
    for (const auto& b : all)
      for (const auto& c : all) {
        int ab = qv::UnicodeCompareText(a, b), bc = qv::UnicodeCompareText(b, c), ac = qv::UnicodeCompareText(a, c);
        if (ab < 0 && bc < 0) {
          EXPECT_LT(ac, 0);
        }
        // Also demands that a before b means the same as b after a, which covers equal texts too.
        EXPECT_EQ(ab < 0, qv::UnicodeCompareText(b, a) > 0);
      }
}
