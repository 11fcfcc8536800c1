/*
 * Checks a reader that fetches a single value from INI text in a stream without building a tree.
 * ReadFrom feeds it bytes from memory and returns the value or the default, and other tests drive
 * the underlying character reader directly. Bytes are not decoded as UTF-8, and only the letters A
 * to Z match without regard to case.
 */
#include <gtest/gtest.h>

#include "core/Streams.h"
#include "core/UString.h"
#include "legacy_import/QuickIniReader.h"

using namespace qv;

namespace {

// The default is a word that no case stores, so a key that is missing can be told from a key whose
// value is empty.
std::u16string ReadFrom(const std::string& bytes, const std::u16string& section = u"main",
                        const std::u16string& key = u"MinorVersion") {
  Ref<TStringStream> s = MakeRef<TStringStream>(bytes);
  std::u16string value = u"dflt";
  ReadIniValueFromStream(value, s.Get(), section, key, u"dflt");
  return value;
}

}  // namespace

TEST(QuickIniReader, FindsValuesAsFilesStoreThem) {
  struct Case {
    const char* name;
    std::string text;
    std::u16string want;
  } cases[] = {
      {"plain", "[main]\nMinorVersion=34\n", u"34"},
      {"mark", "\xEF\xBB\xBF[main]\r\nMinorVersion=34\r\n", u"34"},
      {"no mark, first byte kept", "[main]\nMinorVersion=7", u"7"},
      {"upper case names", "[MAIN]\nMINORVERSION=12\n", u"12"},
      {"blanks around", "[main]\n  MinorVersion \t=  \t 3 x = y \t \n", u"3 x = y"},
      {"after other keys", "[main]\nA=1\n;MinorVersion=9\nMinorVersionX=8\nMinorVersion=5\n", u"5"},
      {"second section asked", "[a]\nMinorVersion=1\n[main]\nMinorVersion=2\n", u"2"},
      {"key in a later section", "[main]\nOther=1\n[next]\nMinorVersion=4\n", u"dflt"},
      {"empty value", "[main]\nMinorVersion=\nX=1\n", u""},
      {"empty value at the end", "[main]\nMinorVersion=", u""},
      {"no section", "MinorVersion=3\n", u"dflt"},
      {"unclosed section", "[main\nMinorVersion=3\n", u"dflt"},
      {"empty section name", "[]\n[main]\nMinorVersion=6\n", u"6"},
      {"non-ASCII case differs", "[m\xC3\x84in]\nMinorVersion=1\n", u"dflt"},
  };
  // The search ends with the section asked for: a key of the right name in [next] is not taken. A
  // name must match whole, so MinorVersionX is passed over. Blanks around the value go, but those
  // inside it stay.
  for (const Case& c : cases) EXPECT_EQ(ReadFrom(c.text), c.want) << c.name;
  // Bytes are characters one by one: a UTF-8 name is found by its bytes.
  EXPECT_EQ(ReadFrom("[m\xC3\xA4in]\nK=v\n", std::u16string(u"m\u00C3\u00A4in"), u"K"), u"v");
  EXPECT_EQ(ReadFrom("[m\xC3\xA4in]\nK=v\n", std::u16string(u"m\u00C3\u0084in"), u"K"), u"dflt");
}

TEST(QuickIniReader, LongTextsCrossBufferRefills) {
  // The long comment, the long indent and the long value are meant to outgrow the reader's buffer
  // in turn, so that a refill falls inside each kind of text.
  std::string text = "[x]\n" + std::string(5000, ';') + "\n[main]\n" + std::string(3000, ' ') + "MinorVersion=" +
                     std::string(2000, '9') + "\n";
  EXPECT_EQ(ReadFrom(text), std::u16string(2000, u'9'));
}

TEST(QuickIniReader, TruncatedMarkRaisesReadError) {
  // These inputs end while they could still be the start of a byte order mark, and that raises an
  // error. The empty stream is one of them.
  for (std::string bytes : {std::string(), std::string("\xEF"), std::string("\xEF\xBB")}) {
    Ref<TStringStream> s = MakeRef<TStringStream>(bytes);
    std::u16string value;
    EXPECT_THROW(ReadIniValueFromStream(value, s.Get(), u"main", u"MinorVersion", u"0"), EStreamReadError)
        << bytes.size();
  }
  // One or two bytes that do not start a mark are simply text.
  EXPECT_EQ(ReadFrom("A"), u"dflt");
  EXPECT_EQ(ReadFrom("\xEF" "A"), u"dflt");
}

TEST(QuickIniReader, ReaderStartsAtTheStreamPosition) {
  Ref<TStringStream> s = MakeRef<TStringStream>(std::string("junk[main]\nMinorVersion=1\n"));
  s->SetPosition(4);
  Ref<TAsciiTextReader> r = MakeRef<TAsciiTextReader>(s.Get(), false, 3);
  std::u16string buf(6, u' ');
  EXPECT_EQ(r->ReadChars(buf, 1, 6), 6);
  EXPECT_EQ(buf, u"[main]");
  EXPECT_EQ(r->TextOffset(r->GetPosition()), 6);
  EXPECT_TRUE(r->Reset());
  EXPECT_EQ(r->GetPosition(), 4);
  // The stream holds 26 bytes and the text starts at 4, so a skip of 100 passes only the 22 that
  // are left and reports that number. Reading on then gives 0.
  EXPECT_EQ(r->SkipChars(100), 22);
  EXPECT_EQ(r->ReadChars(buf, 1, 1), 0);
}

TEST(QuickIniReader, SameTextAsciiFoldsOnlyAToZ) {
  EXPECT_TRUE(SameTextAscii(u"MinorVersion", u"minorversion"));
  EXPECT_FALSE(SameTextAscii(u"\u00C4", u"\u00E4"));
  EXPECT_FALSE(SameTextAscii(u"ab", u"abc"));
  // These two differ only in the bit that separates upper from lower case letters, so folding by
  // that bit alone would wrongly make them equal.
  EXPECT_FALSE(SameTextAscii(u"[", u"{"));  // not folded as letters
}
