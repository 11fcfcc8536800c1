/*
 * Checks how TCommandLine cuts an option string into switches with their parameters and writes the
 * values back. The first test flattens each parsed line into one string to compare with a table;
 * the second looks at single parameters, where quotes change the value.
 */
#include "encoding/CommandLine.h"

#include <gtest/gtest.h>

#include "core/UString.h"

using namespace qv;

// Text ahead of the first switch becomes a command with an empty name, so "foo -a 1" gives
// "=foo|a=1". A dash inside a word, as in a-b, starts no switch, and repeated switches stay
// separate, in order.
TEST(CommandLine, SplitsSwitchesAndParameters) {
  struct Case {
    const char16_t* text;
    // name=value per switch, joined by "|"
    std::string expected;
  } cases[] = {
      {u"", ""},
      {u"  \t\r\n ", ""},
      {u"-preset slow", "preset=slow"},
      {u"-tune fastdecode -crf 23", "tune=fastdecode|crf=23"},
      {u"-crf 0 -b:v", "crf=0|b:v="},
      {u"foo -a 1", "=foo|a=1"},
      {u"-x264opts \"a=1 b=2\"", "x264opts=\"a=1 b=2\""},
      {u"-metadata title=\"My Film\"", "metadata=\"title=\"My Film\""},
      {u"-preset slow -preset fast", "preset=slow|preset=fast"},
      {u"-x a-b", "x=a-b"},
      {u"-x \"", "x=\"\""},
      {u"-map 0 1 2", "map=0 1 2"},
  };
  for (const auto& c : cases) {
    auto line = MakeRef<TCommandLine>(c.text, u'-');
    std::string got;
    for (int32_t i = 0; i < line->Count(); ++i) {
      if (i) got += "|";
      got += line->Command(i)->Name + "=" + UnicodeToUTF8(line->Command(i)->Value());
      EXPECT_EQ(line->Command(i)->Index, i);
    }
    EXPECT_EQ(got, c.expected) << UnicodeToUTF8(c.text);
    // An index outside 0 to Count() - 1 gives null, so an empty line has no command 0.
    EXPECT_EQ(line->Command(line->Count()), nullptr);
    EXPECT_EQ(line->Command(-1), nullptr);
  }
}

TEST(CommandLine, QuotesOfAParameter) {
  // The blank inside the quotes keeps one token; only the trailing quote goes.
  auto line = MakeRef<TCommandLine>(u"-metadata title=\"My Film\" \"x\"", u'-');
  ASSERT_EQ(line->Count(), 1);
  TCommand* c = line->Command(0);
  ASSERT_EQ(c->ParamCount(), 2);
  EXPECT_EQ(c->Param(0)->Value, u"title=\"My Film");
  EXPECT_TRUE(c->Param(0)->Quoted);
  // WrittenForm puts quotes around the whole of a quoted value, so this one gains a leading quote
  // the input lacked.
  EXPECT_EQ(c->Param(0)->WrittenForm(), u"\"title=\"My Film\"");
  EXPECT_EQ(c->Param(1)->Value, u"x");
  EXPECT_TRUE(c->Param(1)->Quoted);
  EXPECT_EQ(c->Param(2), nullptr);
  // A single quote is an empty, quoted value; an open quote runs to the end.
  auto one = MakeRef<TCommandLine>(u"-b plain -a \"", u'-');
  EXPECT_FALSE(one->Command(0)->Param(0)->Quoted);
  EXPECT_EQ(one->Command(1)->Param(0)->Value, u"");
  EXPECT_TRUE(one->Command(1)->Param(0)->Quoted);
  auto open = MakeRef<TCommandLine>(u"-a \"x -b", u'-');
  ASSERT_EQ(open->Count(), 1);
  EXPECT_EQ(open->Command(0)->Param(0)->Value, u"x -b");
  // Another switch character.
  auto slash = MakeRef<TCommandLine>(u"/a 1 -b", u'/');
  // With '/' as the switch character, -b is just a second parameter of a.
  ASSERT_EQ(slash->Count(), 1);
  EXPECT_EQ(slash->Command(0)->Value(), u"1 -b");
}
