/*
 * Checks what can follow a finished job: opening a result or showing it in its folder, preparing
 * the input of the disc muxer, and writing an HTML page around a video. The fixture swaps the
 * launch and message hooks for recorders, so most launches end up as argument lists in globals and
 * no program starts. Two tests put the saved launcher back and place shell scripts on PATH
 * instead. Those programs run on their own, so these tests wait for a script's output file or for
 * posts in a recording box before they compare.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/FileTestDir.h"
#include "core/List.h"
#include "core/Monitors.h"
#include "core/Paths.h"
#include "core/TempFolders.h"
#include "core/UString.h"
#include "encoding/AfterJobCommands.h"
#include "encoding/DiscAuthoring.h"
#include "encoding/HtmlPage.h"
#include "encoding/ParamLine.h"

using namespace qv;
using qvtest::TTestDir;

namespace {

// One argument list for each launch, with the program's name first. These are globals because the
// hooks are plain functions and can't carry state.
std::vector<std::vector<std::u16string>> gLaunches;
// The exit code that Record hands back for every launch; a test sets it to 1 to play a program
// that fails.
int32_t gResult = 0;
int32_t Record(const std::vector<std::u16string>& args, bool) {
  gLaunches.push_back(args);
  return gResult;
}
std::vector<std::u16string> gMessages;
// Keeps the second string and drops the first.
void RecordMessage(const std::u16string&, const std::u16string& text) { gMessages.push_back(text); }

class AfterJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The globals outlive a test, so each one starts by emptying them.
    gLaunches.clear();
    gMessages.clear();
    gResult = 0;
    // Both hooks are saved before they are replaced. SavedLaunch also serves the tests that want
    // the real launcher.
    SavedLaunch = LaunchHook;
    SavedMessage = MessageOutHook;
    LaunchHook = &Record;
    MessageOutHook = &RecordMessage;
  }
  void TearDown() override {
    // Without this the recorders would stay in place for whatever test runs next in the process.
    LaunchHook = SavedLaunch;
    MessageOutHook = SavedMessage;
  }
  TLaunchHook SavedLaunch;
  TMessageOutHook SavedMessage;
  TTestDir Dir;
};

// The command words still classify command texts, but what the program opens is a
// name: none of them is refused for a word it holds.
TEST_F(AfterJobTest, CommandWordsNeverRefuseANameOrAddress) {
  // WordAllowed is the answer expected of IsAllowedCommand alone. RunShellCommand must open the
  // text in either case, so the rows with false matter most.
  const struct {
    const char16_t* Text;
    const char16_t* Opened;
    bool WordAllowed;
  } cases[] = {
      {u"notepad.exe", u"notepad.exe", true},
      {u"\"/home/u/My Videos/clip.mp4\"", u"/home/u/My Videos/clip.mp4", true},
      {u"https://example.org/page", u"https://example.org/page", true},
      {u"cmd /c del x", u"cmd /c del x", false},
      {u"C:\\Windows\\System32\\CMD.EXE /c dir", u"C:\\Windows\\System32\\CMD.EXE /c dir", false},
      {u"notepad a.txt, del b.txt", u"notepad a.txt, del b.txt", true},  // never split at the comma
      // Outputs as the progress window's Play passes them (quoted) and as its preview
      // passes them (bare).
      {u"\"/v/start.mp4\"", u"/v/start.mp4", false},
      {u"\"/v/format.mp4\"", u"/v/format.mp4", false},
      {u"\"/v/del.converted.mp4\"", u"/v/del.converted.mp4", false},
      {u"\"/v/a>b.mp4\"", u"/v/a>b.mp4", false},
      {u"Copy of x.mp4", u"Copy of x.mp4", false},
      {u"/usr/bin/del.sh", u"/usr/bin/del.sh", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(UnicodeToUTF8(c.Text));
    gLaunches.clear();
    gMessages.clear();
    EXPECT_EQ(IsAllowedCommand(c.Text), c.WordAllowed);
    EXPECT_TRUE(RunShellCommand(c.Text));
    // Exactly one launch with two arguments: even "cmd /c del x" arrives as a single name, and
    // just the outer quotes are gone.
    EXPECT_EQ(gLaunches, (std::vector<std::vector<std::u16string>>{{u"xdg-open", c.Opened}}));
    EXPECT_TRUE(gMessages.empty());
  }
}

// Through the real launcher: an opener found on PATH gets each name as its one argument.
TEST_F(AfterJobTest, TheDesktopOpenerGetsEachNameWholeAsItsOneArgument) {
  // TearDown sets the same value again, so nothing has to be undone for this hook.
  LaunchHook = SavedLaunch;
  // The script appends the number of its arguments and the first of them. A name split at a blank
  // or comma would show as a count above 1.
  Dir.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + Dir.Sys("opened") + "'\n");
  // A script without the execute bit would not be run as a program from PATH.
  ASSERT_EQ(chmod(Dir.Sys("bin/xdg-open").c_str(), 0755), 0);
  const char* path = getenv("PATH");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string savedPath = path ? path : "";
  setenv("PATH", (Dir.Sys("bin") + ":" + savedPath).c_str(), 1);
  std::string expected;
  for (const char* name : {"start.mp4", "format.mp4", "del.converted.mp4", "a>b.mp4", "Copy of x.mp4", "a, b.mp4"}) {
    SCOPED_TRACE(name);
    // None of these files is created: what counts is how the name travels.
    const std::u16string file = Dir.U(std::string("out/") + name);
    // Quoted as the Play button passes it, bare as a preview's end passes it.
    for (const std::u16string& text : {u"\"" + file + u"\"", file}) {
      EXPECT_TRUE(RunShellCommand(text));
      // The expected text grows with each call and is compared whole, so a lost, doubled or
      // reordered launch shows up.
      expected += "1|" + Dir.Sys(std::string("out/") + name) + "\n";
      // The opener is not waited for: its line is.
      for (int i = 0; i < 500 && Dir.Read("opened").size() < expected.size(); ++i) usleep(10000);
      // The loop above gives the opener up to 500 waits of 10 ms, about 5 seconds, before this
      // comparison decides.
      EXPECT_EQ(Dir.Read("opened"), expected);
    }
  }
  setenv("PATH", savedPath.c_str(), 1);
  EXPECT_TRUE(gMessages.empty());
}

// The blanks and quotes around a name go, while everything inside stays literal: the "$(...)" part
// reaches the opener as plain characters.
TEST_F(AfterJobTest, OpensExactlyOneNameWithoutItsQuotes) {
  EXPECT_TRUE(RunShellCommand(u"  \"/v/a, b; $(rm -rf x).mp4\"  "));
  // Has to stop the test on failure, since the next line indexes the list.
  ASSERT_EQ(gLaunches.size(), 1u);
  EXPECT_EQ(gLaunches[0], (std::vector<std::u16string>{u"xdg-open", u"/v/a, b; $(rm -rf x).mp4"}));
  // A name that would read as an option of the opener.
  EXPECT_TRUE(RunShellCommand(u"-x.mp4"));
  // The prefix names the same relative file, but the argument no longer begins with a dash.
  EXPECT_EQ(gLaunches[1][1], u"./-x.mp4");
  // Line breaks and other control characters never reach a launch.
  EXPECT_FALSE(RunShellCommand(u"/v/a.mp4\n/v/b.mp4"));
  EXPECT_FALSE(RunShellCommand(u""));
  // Still the two launches from above: the refused texts started nothing.
  EXPECT_EQ(gLaunches.size(), 2u);
}

TEST_F(AfterJobTest, RevealSelectsTheFileAndFallsBackToItsFolder) {
  Dir.Write("a b%.mp4", "x");
  // Writing a file below it is what creates the folder "sub".
  Dir.Write("sub/x", "");
  EXPECT_TRUE(RevealInExplorer(Dir.U("sub")));
  // A folder is opened itself, not selected inside its parent.
  EXPECT_EQ(gLaunches.back(), (std::vector<std::u16string>{u"xdg-open", Dir.U("sub")}));

  EXPECT_TRUE(RevealInExplorer(Dir.U("a b%.mp4")));
  ASSERT_EQ(gLaunches.back()[0], u"gdbus");
  // The tenth argument is a list holding one file URL, in which the blank becomes %20 and the
  // percent sign %25. The folder part is expected unchanged, so the test folder's path must need
  // no encoding.
  EXPECT_EQ(gLaunches.back()[9], u"['file://" + Dir.U() + u"/a%20b%25.mp4']");

  gResult = 1;  // no file manager answers
  gLaunches.clear();
  // The return value is left unchecked, as the recorder answers 1 for the fallback too. Two
  // launches are expected: the file manager call that fails, then the opener with the folder.
  RevealInExplorer(Dir.U("a b%.mp4"));
  ASSERT_EQ(gLaunches.size(), 2u);
  EXPECT_EQ(gLaunches[1], (std::vector<std::u16string>{u"xdg-open", Dir.U()}));
}

namespace {

// What reached the box: the message id and the failure's target, opener and exit code.
class TRecordingBox : public TPostBox {
 public:
  // Holds copies of the failure's fields, because the posted object is released before DoPost
  // returns.
  struct TPost {
    int32_t MsgId;
    std::u16string Target, Opener;
    int32_t ExitCode;
  };
  bool DoPost(int32_t msgId, TObject* item) override {
    // An item of another class is kept with "?" for its names, so it still counts and then fails
    // the comparison.
    auto* failure = dynamic_cast<TOpenerFailure*>(item);
    {
      std::lock_guard<std::mutex> g(FLock);
      FPosts.push_back(failure ? TPost{msgId, failure->Target, failure->Opener, failure->ExitCode}
                               : TPost{msgId, u"?", u"?", 0});
    }
    // A posted item belongs to the box, so it is released here, after its fields were copied and
    // outside the lock.
    TList::ReleaseOrFree(item);
    return true;
  }
  // Nothing is recorded for a send, so a failure reported that way would leave the test waiting
  // until it fails.
  bool DoSend(int32_t, TObject*) override { return false; }
  // Returns a copy made under the lock, which the caller can sort and read while further posts
  // arrive.
  std::vector<TPost> Posts() {
    std::lock_guard<std::mutex> g(FLock);
    return FPosts;
  }

 private:
  std::mutex FLock;
  std::vector<TPost> FPosts;
};

// Tests the condition before the first sleep, so one that already holds costs no time. The steady
// clock keeps the limit right when the system time is changed.
bool PollFor(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

// The program's own launcher with stand-ins on PATH: an opener that ends with an error
// or is not there reaches the box with the name it was to open, one that succeeds does
// not.
TEST_F(AfterJobTest, AnOpenerThatFailsOrIsMissingIsReportedWithTheNameItWasToOpen) {
  LaunchHook = SavedLaunch;
  // Restores PATH in its destructor, because a failing ASSERT leaves the test early and would skip
  // a plain call at the end.
  struct TRestorePath {
    std::string Saved = getenv("PATH") ? getenv("PATH") : "";
    ~TRestorePath() { setenv("PATH", Saved.c_str(), 1); }
  } restorePath;
  const auto tool = [&](const std::string& name, const std::string& body) {
    Dir.Write("tools/" + name, "#!/bin/sh\n" + body);
    chmod(Dir.Sys("tools/" + name).c_str(), 0755);
  };
  // The stand-in notes each name it is given; it opens ok.mp4 and fails on the rest.
  tool("xdg-open", "printf '%s\\n' \"$1\" >> '" + Dir.Sys("opened") +
                       "'\ncase \"$1\" in *ok.mp4) exit 0;; esac\nexit 4\n");
  tool("gdbus", "exit 1\n");  // no file manager answers
  setenv("PATH", Dir.Sys("tools").c_str(), 1);
  Dir.Write("a.mp4", "x");
  Ref<TRecordingBox> box = MakeRef<TRecordingBox>();

  EXPECT_TRUE(OpenReporting(u"\"" + Dir.U("ok.mp4") + u"\"", box.Get(), 1));
  // Waiting here fixes the first line of the script's output before the two overlapping calls
  // begin.
  ASSERT_TRUE(PollFor([&] { return Dir.Read("opened") == Dir.Sys("ok.mp4") + "\n"; }));
  EXPECT_TRUE(OpenReporting(Dir.U("a.mp4"), box.Get(), 2));
  // The numbers 1 to 4 are message ids and tell which call a post came from.
  EXPECT_TRUE(RevealReporting(Dir.U("a.mp4"), box.Get(), 3));
  ASSERT_TRUE(PollFor([&] { return box->Posts().size() == 2; })) << box->Posts().size();
  // Must come after both failures have arrived, since those calls still need the script.
  unlink(Dir.Sys("tools/xdg-open").c_str());
  // The call returns true even without an opener; the failure arrives only as a post.
  EXPECT_TRUE(OpenReporting(Dir.U("a.mp4"), box.Get(), 4));
  ASSERT_TRUE(PollFor([&] { return box->Posts().size() == 3; }));

  std::vector<TRecordingBox::TPost> posts = box->Posts();
  // Calls 2 and 3 overlap and may report in either order, so the posts are sorted by id before
  // they are indexed.
  std::sort(posts.begin(), posts.end(), [](const auto& a, const auto& b) { return a.MsgId < b.MsgId; });
  EXPECT_EQ(posts[0].MsgId, 2) << "a successful open tells nothing";
  EXPECT_EQ(posts[0].Target, Dir.U("a.mp4"));
  EXPECT_EQ(posts[0].Opener, u"xdg-open");
  EXPECT_EQ(posts[0].ExitCode, 4);
  EXPECT_EQ(posts[1].MsgId, 3);
  EXPECT_EQ(posts[1].Target, Dir.U("a.mp4")) << "the file, not the folder the opener was given";
  // The code is that of the opener, which was given the folder after gdbus had ended with 1.
  EXPECT_EQ(posts[1].ExitCode, 4);
  EXPECT_EQ(posts[2].MsgId, 4);
  EXPECT_EQ(posts[2].ExitCode, -1) << "no opener";
  // The last two ran side by side: in either order.
  const std::string opened = Dir.Read("opened"), ok = Dir.Sys("ok.mp4") + "\n", file = Dir.Sys("a.mp4") + "\n";
  // Three lines in all: the fourth call adds none, because the script was gone by then.
  EXPECT_TRUE(opened == ok + file + Dir.Sys() + "\n" || opened == ok + Dir.Sys() + "\n" + file) << opened;
}

TEST_F(AfterJobTest, MetaFileHasThreeLfLinesWithQuotedNamesJoinedByPlus) {
  std::string meta;
  std::u16string error;
  ASSERT_TRUE(BuildAuthoringMeta({u"/v/a.mp4", u"/v/Kaffee\u00e9 \u6771.mp4"}, false, meta, error));
  // The same joined list of names stands in the video and the audio line, encoded as UTF-8, and
  // the last line has no line feed.
  EXPECT_EQ(meta,
            "MUXOPT --no-pcr-on-video-pid --new-audio-pes --avchd --vbr  --insertBlankPL --auto-chapters=5 "
            "--vbv-len=500\n"
            "V_MPEG4/ISO/AVC, \"/v/a.mp4\"+\"/v/Kaffee\xC3\xA9 \xE6\x9D\xB1.mp4\", insertSEI, contSPS, track=256\n"
            "A_AAC, \"/v/a.mp4\"+\"/v/Kaffee\xC3\xA9 \xE6\x9D\xB1.mp4\", timeshift=-22ms, track=257");
  ASSERT_TRUE(BuildAuthoringMeta({u"/v/a.mp4"}, true, meta, error));
  // 62 is the length of the text up to and including the two blanks after "--vbr", so the
  // comparison covers the disc type.
  EXPECT_EQ(meta.substr(0, 62), "MUXOPT --no-pcr-on-video-pid --new-audio-pes --blu-ray --vbr  ");
  EXPECT_EQ(meta.find('\r'), std::string::npos);

  for (const char16_t* bad : {u"/v/a\".mp4", u"/v/a\n.mp4", u"/v/a\r.mp4"}) {
    // Names stand between double quotes on one line, so a quote would end the name and a line
    // break the line. One such name refuses the whole list, even after a good one.
    EXPECT_FALSE(BuildAuthoringMeta({u"/v/ok.mp4", bad}, false, meta, error));
    // The text from the successful call before must not be left behind.
    EXPECT_TRUE(meta.empty());
    EXPECT_FALSE(error.empty());
  }
  std::u16string file = WriteAuthoringMeta("abc\n");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(ExtractFileExt(file), u".meta");
  EXPECT_EQ(ExtractFileDir(file), ExcludeTrailingBackslash(GetTempRoot()));
  // Two jobs at once each keep their own meta file.
  std::u16string second = WriteAuthoringMeta("def\n");
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, file);
  std::ifstream first(UnicodeToUTF8(file), std::ios::binary), other(UnicodeToUTF8(second), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>()), "abc\n");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(other)), std::istreambuf_iterator<char>()), "def\n");
  ForceDeleteFile(second);
  // The muxer gets the output's folder, not the name of the output file.
  EXPECT_EQ(AuthoringArgs(u"/m/tsMuxeR", file, u"/out/dir/a.mp4"),
            (std::vector<std::u16string>{u"/m/tsMuxeR", file, u"/out/dir"}));
  // A relative folder named like an option never reaches the muxer as one.
  EXPECT_EQ(AuthoringArgs(u"/m/tsMuxeR", file, u"-rf/o.mp4"), (std::vector<std::u16string>{u"/m/tsMuxeR", file, u"./-rf"}));
  // An output without a folder gives the current one, not an empty argument.
  EXPECT_EQ(AuthoringArgs(u"/m/tsMuxeR", file, u"o.mp4"), (std::vector<std::u16string>{u"/m/tsMuxeR", file, u"."}));
}

TEST_F(AfterJobTest, PageValuesConditionsAndAMissingTemplate) {
  // Puts every kind of placeholder into one template, along with a name and a condition that don't
  // exist: the first becomes empty and the second drops its block.
  Dir.Write("t.ini", "{{value_w}}x{{value_h}} {{res_w}}x{{res_h}} [{{name}}|{{FileName}}|{{other}}]"
                     "{{#if_cont}}C{{/if_cont}}{{#if_auto}}A{{/if_auto}}{{#if_loop}}L{{/if_loop}}"
                     "{{#if_other}}O{{/if_other}} <video src=\"{{FileName}}\"></video> tail");
  TParamLineFields fields;
  ParseParamLine(u"p.kro|4|o.mp4|||||||1280|720", fields);  // no element size: 854 x 480
  // With these two bits set the C and L blocks stay and the A block goes.
  fields.Flags = 128 | 512;
  THtmlPageResult page;
  ASSERT_TRUE(WriteHtmlPage(fields, Dir.U("clip's \"a\".mp4"), Dir.U("t.ini"), page));
  // The page is written next to the video under the same name, with the extension replaced.
  EXPECT_EQ(page.PageFile, Dir.U("clip's \"a\".html"));
  EXPECT_EQ(Dir.Read("clip's \"a\".html"),
            "854x480 1280x720 [clip&#39;s &quot;a&quot;|clip&#39;s &quot;a&quot;.mp4|]CL "
            "<video src=\"clip&#39;s &quot;a&quot;.mp4\"></video> tail");
  // The snippet is the video element cut out of the finished page, without the text around it.
  EXPECT_EQ(page.Snippet, u"<video src=\"clip&#39;s &quot;a&quot;.mp4\"></video>");

  // Now the line names an element size, which takes the place of the default 854 x 480.
  ParseParamLine(u"p.kro|4|o.mp4|640|360", fields);
  ASSERT_TRUE(WriteHtmlPage(fields, Dir.U("b.mp4"), Dir.U("t.ini"), page));
  EXPECT_EQ(Dir.Read("b.html").substr(0, 7), "640x360");

  // The source is a relative URL: "#", "?", "%" and ":" would point elsewhere.
  ASSERT_TRUE(WriteHtmlPage(fields, Dir.U("a:b #1? 50%.mp4"), Dir.U("t.ini"), page));
  // The colon, hash, question mark and percent sign become %3A, %23, %3F and %25, while blanks
  // stay as they are.
  EXPECT_EQ(page.Snippet, u"<video src=\"a%3Ab %231%3F 50%25.mp4\"></video>");

  // Without a template the call fails but still leaves an empty page, and it clears the snippet of
  // the previous run.
  EXPECT_FALSE(WriteHtmlPage(fields, Dir.U("c.mp4"), Dir.U("missing.ini"), page));
  EXPECT_TRUE(Dir.Exists("c.html"));
  EXPECT_EQ(Dir.Read("c.html"), "");
  EXPECT_TRUE(page.Snippet.empty());
  EXPECT_EQ(HtmlEscape(u"<a href='x'>&</a>"), u"&lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt;");
}

}  // namespace
