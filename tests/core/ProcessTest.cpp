/*
 * Checks how command lines are split and quoted and how child processes are started, awaited and
 * found through PATH. Children leave a file behind, and the tests take its content, its presence
 * or its absence as evidence of what ran. Tests that expect a file work in a TTempDir of their
 * own. Times are taken from a steady clock, so setting the system time cannot upset them.
 */
#include "core/Process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/UString.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

std::u16string U(const std::string& s) { return UTF8ToUnicode(s); }

// Reads in binary mode so that bytes compare exactly; a file that cannot be opened yields an empty
// string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct TTempDir {
  fs::path Path;
  TTempDir() {
    // The process id separates test programs running side by side, and the clock ticks separate
    // tests within one program.
    Path = fs::temp_directory_path() / ("qv-process-" + std::to_string(getpid()) + "-" +
                                        std::to_string(TClock::now().time_since_epoch().count()));
    fs::create_directories(Path);
  }
  ~TTempDir() {
    // The overload with an error code keeps a failed removal from throwing, which in a destructor
    // would end the program.
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
};

// Polls every 5 ms. The check after the loop catches a file that appeared during the last sleep,
// and gives one look even when ms is 0.
bool WaitForFile(const fs::path& p, int ms) {
  const auto end = TClock::now() + std::chrono::milliseconds(ms);
  while (TClock::now() < end) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fs::exists(p);
}

}  // namespace

TEST(ProcessTest, SplitsByWindowsRules) {
  // Backslashes are special only in front of a quote: each pair becomes one, and an odd one left
  // over makes the quote literal. After C++ escaping, the line p a\\"b c" therefore gives the
  // argument a\b c.
  struct TCase {
    const char16_t* Line;
    std::vector<std::u16string> Args;
  } cases[] = {
      {u"", {}},
      {u"   ", {}},
      {u"prog", {u"prog"}},
      {u"\"C:\\Program Files\\x.exe\" a b", {u"C:\\Program Files\\x.exe", u"a", u"b"}},
      {u"C:\\dir\\x.exe a\\\\b", {u"C:\\dir\\x.exe", u"a\\\\b"}},  // backslashes are literal here
      {u"p \"a b\"  c\td", {u"p", u"a b", u"c", u"d"}},
      {u"p a\\\"b", {u"p", u"a\"b"}},              // odd count: literal quote
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},      // even count: quote groups
      {u"p \"a\\\\\"", {u"p", u"a\\"}},            // trailing backslash in quotes
      {u"p \"say \"\"hi\"\"\"", {u"p", u"say \"hi\""}},  // doubled quote inside quotes
      {u"p \"\" x", {u"p", u"", u"x"}},            // an empty argument
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SplitCommandLine(c.Line), c.Args) << UnicodeToUTF8(c.Line);
}

TEST(ProcessTest, QuotingRoundTrips) {
  // The empty argument must be written as a pair of quotes or it would vanish. For "sp ace\" the
  // last backslash has to be doubled, as it would otherwise make the closing quote literal and
  // swallow "end".
  for (const char16_t* arg : {u"plain", u"", u"two words", u"a\"b", u"trail\\", u"sp ace\\", u"\\\\\"x",
                              u"a;b $(touch x) `y` 'z'"}) {
    const std::u16string line = u"prog " + QuoteCommandArg(arg) + u" end";
    EXPECT_EQ(SplitCommandLine(line), (std::vector<std::u16string>{u"prog", arg, u"end"})) << UnicodeToUTF8(line);
  }
}

TEST(ProcessTest, ArgumentsReachTheChildLiterallyWithoutAShell) {
  TTempDir dir;
  const fs::path out = dir.Path / "out.txt";
  const fs::path trap = dir.Path / "pwned";
  const std::string tricky = "name; touch " + trap.string() + " $(touch " + trap.string() + ") \"q\" 'r' `x` \xC3\xA9";
  // sh is the program here; it writes its first argument into the file unchanged.
  const std::u16string line = u"/bin/sh -c " + QuoteCommandArg(u"printf %s \"$1\" > \"$2\"") + u" sh " +
                              QuoteCommandArg(U(tricky)) + u" " + QuoteCommandArg(U(out.string()));
  ASSERT_TRUE(RunProgram(line, true, 0));
  EXPECT_EQ(ReadAll(out), tricky);
  EXPECT_FALSE(fs::exists(trap));
}

TEST(ProcessTest, ProgramNamesAreLookedUpInPath) {
  TTempDir dir;
  const fs::path out = dir.Path / "touched";
  ASSERT_TRUE(RunProgram(u"touch " + QuoteCommandArg(U(out.string())), true, 1));
  EXPECT_TRUE(fs::exists(out));
}

// An empty PATH entry is not the current folder: a program planted there is not run.
TEST(ProcessTest, EmptyPathEntriesAreNotTheCurrentFolder) {
  TTempDir dir;
  const fs::path planted = dir.Path / "qv-planted-tool";
  const fs::path marker = dir.Path / "ran";
  {
    // The inner scope closes the script before it is run, since Linux refuses to execute a file
    // still open for writing.
    std::ofstream script(planted);
    script << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  }
  fs::permissions(planted, fs::perms::owner_all);
  const std::string old = fs::current_path().string();
  // Makes the planted folder the current one, so a lookup that took an empty entry for the current
  // folder would find the script.
  fs::current_path(dir.Path);
  const char* oldPath = getenv("PATH");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string savedPath = oldPath ? oldPath : "";
  // Covers an empty entry at the start, at the end, in the middle, and a PATH that is empty
  // altogether.
  for (const char* path : {":/nonexistent", "/nonexistent:", "/nonexistent::/usr/bin", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FindProgramInPath("qv-planted-tool", path), "");
    setenv("PATH", path, 1);
    EXPECT_FALSE(RunProgram(u"qv-planted-tool", true, 0));
    EXPECT_FALSE(fs::exists(marker));
  }
  setenv("PATH", savedPath.c_str(), 1);
  fs::current_path(old);
  // Named entries are searched in order, with or without a closing "/".
  const std::string found = FindProgramInPath("qv-planted-tool", ("/nonexistent:" + dir.Path.string() + "/").c_str());
  EXPECT_EQ(found, dir.Path.string() + "/qv-planted-tool");
  // A null search path still finds sh in /bin, so it is not treated like the empty one above.
  EXPECT_EQ(FindProgramInPath("sh", nullptr), "/bin/sh");
  // A name that contains a slash is not searched for.
  EXPECT_EQ(FindProgramInPath("a/b", "/bin"), "");
}

TEST(ProcessTest, MissingProgramReturnsFalse) {
  EXPECT_FALSE(RunProgram(u"/nonexistent/quorvane-no-such-tool --x", true, 0));
  // Even without waiting, a program that could not be started must be reported as false.
  EXPECT_FALSE(RunProgram(u"quorvane-no-such-tool-in-path", false, 0));
  EXPECT_FALSE(RunProgram(u"", false, 0));
  EXPECT_FALSE(RunProgram(u"x " + std::u16string(40000, u'a'), false, 0));  // too long
}

TEST(ProcessTest, WaitReturnsAfterTheChildEnded) {
  TTempDir dir;
  const fs::path out = dir.Path / "done";
  const auto start = TClock::now();
  ASSERT_TRUE(RunProgram(u"/bin/sh -c " + QuoteCommandArg(U("sleep 0.3; touch '" + out.string() + "'")), true, 0));
  EXPECT_TRUE(fs::exists(out));
  // The child sleeps for 300 ms; the limit leaves 20 ms of tolerance.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count(), 280);
}

TEST(ProcessTest, WithoutWaitReturnsAtOnce) {
  TTempDir dir;
  const fs::path out = dir.Path / "later";
  const auto start = TClock::now();
  ASSERT_TRUE(RunProgram(u"/bin/sh -c " + QuoteCommandArg(U("sleep 0.3; touch '" + out.string() + "'")), false, 0));
  // The limit lies below the child's 300 ms sleep, so a call that waited would fail here.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count(), 250);
  // Also keeps the folder alive until the child has written into it.
  EXPECT_TRUE(WaitForFile(out, 5000));
}
