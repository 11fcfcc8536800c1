/*
 * Tests how mask text is compiled into linked lists of include and exclude masks and how names are
 * matched against them. Small helpers compile a text, count a list or turn a parsing error into
 * its message, so that many checks can be rows in a table. Some tests walk the compiled parts
 * directly and so depend on how they are linked through NextMask and NextPart.
 */
#include <gtest/gtest.h>

#include "core/FileMask.h"
#include "core/UString.h"

using namespace qv;

namespace {

Ref<TCompoundFileMask> Compile(const std::u16string& text) {
  auto mask = MakeRef<TCompoundFileMask>();
  mask->SetMask(text);
  return mask;
}

int32_t CountMasks(TSingleFileMask* m) {
  int32_t n = 0;
  for (; m; m = m->NextMask) ++n;
  return n;
}

std::string ParseError(const std::u16string& text) {
  auto mask = MakeRef<TCompoundFileMask>();
  try {
    mask->SetMask(text);
  } catch (const EFileMaskParsing& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace

// A mask ending in ".*" also accepts a name without a dot ("thumbs.*" takes "thumbs"), while "*."
// takes just names without one. Case is ignored. An exclude mask wins over the includes, and with
// no include before the bar anything not excluded matches. Spaces around a mask are dropped unless
// they stand inside quotes, where a trailing space has to be in the name too.
TEST(FileMask, MatchesByTheDotRules) {
  struct {
    const char16_t* Mask;
    const char16_t* Name;
    bool Expected;
  } cases[] = {
      {u"*.*", u"README", true},
      {u"*.*", u"a.txt", true},
      {u"*.*", u".hidden", true},
      {u"*.", u"README", true},
      {u"*.", u"a.txt", false},
      {u"*.txt", u"README", false},
      {u"*.txt", u"notes.TXT", true},
      {u"*.txt", u"a.txt.bak", false},
      {u"*.jpg; *.png", u"PHOTO.JPG", true},
      {u"*.jpg; *.png", u"x.png", true},
      {u"*.jpg; *.png", u"x.gif", false},
      {u"*.* |*.tmp", u"a.txt", true},
      {u"*.* |*.tmp", u"b.TMP", false},
      {u"|*.tmp", u"anything", true},
      {u"|*.tmp", u"x.tmp", false},
      {u"?", u"", false},
      {u"?", u"a", true},
      {u"a?c", u"abc", true},
      {u"a?c", u"ac", false},
      {u"a?c", u"abcd", false},
      {u"thumbs.*", u"Thumbs.db", true},
      {u"thumbs.*", u"thumbs", true},
      {u"thumbs.*", u"xthumbs.db", false},
      {u"**.txt", u"a.txt", true},
      {u"a*b*c", u"aXXbYYc", true},
      {u"a*b*c", u"aXXcYYb", false},
      {u"*.tar.gz", u"x.tar.gz", true},
      {u"*.tar.gz", u"x.gz", false},
      {u"\"my file \"", u"my file ", true},
      {u"\"my file \"", u"my file", false},
      {u"my file ;", u"my file", true},
      {u"my file ;", u"my file ", false},
      {u"*", u"", true},
  };
  for (const auto& c : cases) {
    auto mask = Compile(c.Mask);
    EXPECT_EQ(mask->Matches(c.Name), c.Expected)
        << UnicodeToUTF8(c.Mask) << " vs " << UnicodeToUTF8(c.Name);
  }
}

TEST(FileMask, CompilesListsAndMergesStars) {
  // Adjacent separators count as one, so no empty mask arises between the two. A space between
  // them makes it an error, as ParseErrorsNamePositions shows.
  auto two = Compile(u"*.a;;,*.b");
  EXPECT_EQ(CountMasks(two->IncludeMasks), 2);
  EXPECT_EQ(CountMasks(two->ExcludeMasks), 0);

  // After the bar, separators go on adding to the exclude list: *.c and *.d both land there.
  auto excl = Compile(u"*.a, *.b | *.c; *.d");
  EXPECT_EQ(CountMasks(excl->IncludeMasks), 2);
  EXPECT_EQ(CountMasks(excl->ExcludeMasks), 2);

  // Two stars in a row make one part; the literal keeps its lower-cased text.
  auto stars = Compile(u"**ABC");
  TMaskPart* first = stars->IncludeMasks->FirstPart;
  ASSERT_TRUE(first && first->Is<TAnyChars>());
  ASSERT_TRUE(first->NextPart && first->NextPart->Is<TEqualPart>());
  EXPECT_EQ(static_cast<TEqualPart*>(first->NextPart)->Text, u"abc");
  EXPECT_EQ(first->NextPart->NextPart, nullptr);

  // Dots are numbered within their mask.
  auto dots = Compile(u"a.b.c");
  // The chain is a, dot, b, dot, c, so the dots are the second and fourth parts.
  TMaskPart* p = dots->IncludeMasks->FirstPart->NextPart;
  ASSERT_TRUE(p && p->Is<TDotChar>());
  EXPECT_EQ(static_cast<TDotChar*>(p)->DotIndex, 0);
  ASSERT_TRUE(p->NextPart->NextPart->Is<TDotChar>());
  EXPECT_EQ(static_cast<TDotChar*>(p->NextPart->NextPart)->DotIndex, 1);
}

TEST(FileMask, EmptyTextMatchesEverythingAndSameTextIsKept) {
  auto mask = Compile(u"");
  EXPECT_EQ(mask->IncludeMasks, nullptr);
  EXPECT_TRUE(mask->Matches(u"anything.at.all"));

  mask->SetMask(u"*.x");
  TSingleFileMask* before = mask->IncludeMasks;
  mask->SetMask(u"*.x");
  EXPECT_EQ(mask->IncludeMasks, before);  // the same text is not compiled again
  mask->SetMask(u"");
  EXPECT_EQ(mask->IncludeMasks, nullptr);
  EXPECT_TRUE(mask->Matches(u"y.z"));
}

// Positions count characters from 1, spaces included: in "*.a ; ;*.b" the second semicolon is
// character 7. Messages are compared whole, with the spaces at both ends of the brace message.
TEST(FileMask, ParseErrorsNamePositions) {
  struct {
    const char16_t* Text;
    const char* Message;
  } cases[] = {
      {u"*.a ; ;*.b", "Incorrect separator \";\" at pos: 7"},
      {u",*.a", "Incorrect separator \",\" at pos: 1"},
      {u"*.a|*.b|*.c", "Duplicate Exclude File Mask Prefix \"|\" at pos: 8"},
      {u"*.a;|*.b", "Incorrect Exclude File Mask Prefix \"|\" at pos: 5"},
      {u"   ", "File Mask Expected"},
      {u"*.a| ", "File Mask Expected"},
      {u"\"a*\"", " Incorrect File Mask: Brace hasn't been closed "},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.Text), c.Message) << UnicodeToUTF8(c.Text);
  // A quote left open is no error; a trailing separator or prefix is allowed.
  EXPECT_EQ(ParseError(u"\"abc"), "(no error)");
  EXPECT_EQ(ParseError(u"*.a;"), "(no error)");
  EXPECT_EQ(ParseError(u"*.a|"), "(no error)");
}

// Parsing fails at the second bar, when *.a is already in the include list and *.b in the exclude
// list. Both stay in force, so x.b is still turned down, although MaskText holds the whole new
// text.
TEST(FileMask, ErrorKeepsWhatWasCompiledAndTheNewText) {
  auto mask = MakeRef<TCompoundFileMask>();
  EXPECT_THROW(mask->SetMask(u"*.a|*.b|*.c"), EFileMaskParsing);
  EXPECT_EQ(mask->MaskText, u"*.a|*.b|*.c");
  EXPECT_EQ(CountMasks(mask->IncludeMasks), 1);
  EXPECT_EQ(CountMasks(mask->ExcludeMasks), 1);
  EXPECT_FALSE(mask->Matches(u"x.b"));
  EXPECT_TRUE(mask->Matches(u"x.a"));
}

TEST(FileMask, LongChainsReleaseWithoutDeepRecursion) {
  // Many masks and parts: released link by link.
  std::u16string text;
  // Each round adds one mask, and the separator left at the end adds none, giving exactly 200000.
  // If each link released the next from its own destructor, the calls would nest that deep.
  for (int i = 0; i < 200000; ++i) text += u"a;";
  auto mask = Compile(text);
  EXPECT_EQ(CountMasks(mask->IncludeMasks), 200000);
  EXPECT_TRUE(mask->Matches(u"A"));
  mask = nullptr;  // must not overflow the stack
}
