/*
 * Checks how a command line is split into arguments, how these are sorted into switches with
 * values, and how the process-wide lookup finds them. The parsing tests go through TParsed, which
 * keeps both stages so that each can be compared. The last two tests replace process-wide state
 * and put it back at their end.
 */
#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "core/CommandOptions.h"
#include "core/FileAPI.h"
#include "core/Process.h"

using namespace qv;

namespace {

struct TParsed {
  Ref<TStringList> Args = MakeRef<TStringList>();
  Ref<TCommandsStorage> Store = MakeRef<TCommandsStorage>();
  // Splits first, since the store is filled from the argument list and not from the line.
  explicit TParsed(const std::u16string& line) {
    CmdSplitCommandLine(line, Args.Get());
    CmdParseCommandLine(Args.Get(), Store.Get());
  }
  std::vector<std::u16string> ArgList() {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < Args->GetCount(); ++i) out.push_back(Args->GetString(i));
    return out;
  }
  // The values of a switch; {"<none>"} when it was not given.
  std::vector<std::u16string> Values(const std::u16string& name) {
    TCommandsStorage::TCommand* c = Store->Find(name);
    // The marker tells a switch that was not given from one given without values, which yields an
    // empty list.
    if (!c) return {u"<none>"};
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < c->Count(); ++i) out.push_back(c->Value(i)->Text);
    return out;
  }
};

using V = std::vector<std::u16string>;

TEST(CommandLine, QuotedPathAndTaskEdit) {
  TParsed p(u"\"/opt/My Apps/quorvane\" -TaskEdit \"{1234} task\"");
  EXPECT_EQ(p.ArgList(), (V{u"/opt/My Apps/quorvane", u"-TaskEdit", u"{1234} task"}));
  // Words ahead of the first switch, the program's path included, are filed under the empty name.
  EXPECT_EQ(p.Values(u""), V{u"/opt/My Apps/quorvane"});
  EXPECT_EQ(p.Values(u"TaskEdit"), V{u"{1234} task"});
}

TEST(CommandLine, SplittingTable) {
  struct TCase {
    std::u16string Line;
    V Args;
  };
  // Quotes group text without ending an argument, so a"b""c"d is one word, abcd, while a lone ""
  // still counts as an empty argument. Control characters separate as blanks do. The literal is
  // broken after \x01 because the b would otherwise be read as another hex digit.
  const TCase cases[] = {
      {u"prog -x\"a b\"c", {u"prog", u"-xa bc"}},
      {u"prog\ta\x01" u"b\r\nc", {u"prog", u"a", u"b", u"c"}},
      {u"prog \"\" x", {u"prog", u"", u"x"}},
      {u"  ", {}},
      {u"a\"b\"\"c\"d", {u"abcd"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(TParsed(c.Line).ArgList(), c.Args);
}

TEST(CommandLine, SwitchStore) {
  // Switch names keep their case, so dark and Dark are two entries and DARK is none. The second
  // -files adds to the first, and the "" after x.mp4 is not stored as a value.
  TParsed p(u"prog a.mp4 -dark -files x.mp4 \"\" -Dark -files y.mp4 -light");
  EXPECT_EQ(p.Values(u""), (V{u"prog", u"a.mp4"}));
  EXPECT_EQ(p.Values(u"dark"), V{});
  EXPECT_EQ(p.Values(u"files"), (V{u"x.mp4", u"y.mp4"}));
  EXPECT_EQ(p.Values(u"Dark"), V{});
  EXPECT_EQ(p.Values(u"light"), V{});
  EXPECT_EQ(p.Values(u"DARK"), V{u"<none>"});
  EXPECT_EQ(p.Values(u"xa bc"), V{u"<none>"});
  // "-x\"a b\"c" names a switch with a blank in it.
  TParsed q(u"prog -x\"a b\"c v");
  EXPECT_EQ(q.Values(u"xa bc"), V{u"v"});
}

// The process's own line reaches lower layers through the command-option lookup.
TEST(CommandLine, ProcessSwitchesThroughTheHook) {
  ASSERT_NE(CommandArguments, nullptr);
  ASSERT_GE(CommandArguments->GetCount(), 1);
  EXPECT_TRUE(FindCommandOption(u""));
  EXPECT_FALSE(FindCommandOption(u"dark"));
  TParsed p(u"prog -dark");
  TCommandsStorage* saved = CommandSwitches;
  // The hook borrows the store from p, so the saved pointer must be back in place before p is
  // destroyed.
  CommandSwitches = p.Store.Get();
  std::vector<std::u16string> values;
  EXPECT_TRUE(FindCommandOption(u"dark", &values));
  EXPECT_TRUE(values.empty());
  EXPECT_FALSE(FindCommandOption(u"light"));
  CommandSwitches = saved;
}

// The process's arguments reach the argument list and the store as the strings they
// are: quotes, blanks, bars, backslashes and line breaks inside a name split nothing.
TEST(CommandLine, ProcessArgumentsAreTakenAsGiven) {
  const V given = {u"/opt/My Apps/quorvane", u"q\"t.mp4", u"sp ace.mp4", u"a|b.mp4", u"new\nline.mp4",
                   u"back\\slash \"x\".mp4", u"", u"-encoder", u"/p/src.kro|0|/o/a b.mp4|||"};
  InitCommandLineFrom(given);
  V listed;
  for (int32_t i = 0; i < CommandArguments->GetCount(); ++i) listed.push_back(CommandArguments->GetString(i));
  EXPECT_EQ(listed, given);
  std::vector<std::u16string> values;
  ASSERT_TRUE(FindCommandOption(u"", &values));
  // The empty argument is in the list above but not among these values: seven strings precede
  // -encoder and six come back.
  EXPECT_EQ(values, (V{u"/opt/My Apps/quorvane", u"q\"t.mp4", u"sp ace.mp4", u"a|b.mp4", u"new\nline.mp4",
                       u"back\\slash \"x\".mp4"}));
  values.clear();
  ASSERT_TRUE(FindCommandOption(u"encoder", &values));
  EXPECT_EQ(values, V{u"/p/src.kro|0|/o/a b.mp4|||"});
  // The text kept for showing splits back into the same arguments.
  EXPECT_EQ(SplitCommandLine(CommandLineText), given);
  // Gives the process its own arguments again for whatever test runs next.
  InitCommandLine();
}

}  // namespace
