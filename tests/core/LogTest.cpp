/*
 * Checks the text that the log's methods produce and how the process-wide log is replaced. A
 * capturing subclass collects written lines as UTF-8, so expectations can be plain strings, and a
 * scope object swaps the thread-id function so that thread prefixes are predictable. The cases
 * cover prefix flags, value formatting, the Output redirect, the default global log, its
 * replacement and the debug-output hook. The hooks and the global log are shared by the whole
 * process, so a case that changes one has to restore it for the cases that follow.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/UString.h"

using namespace qv;

namespace {

std::string U8(const std::u16string& s) { return UnicodeToUTF8(s); }

// Collects what the log writes.
class TCaptureLog : public TLog {
  QV_CLASS(TCaptureLog, TLog)
 public:
  void WriteLine(const std::u16string& text) override { Lines.push_back(U8(text)); }
  // Reports through a flag outside the object, because the object is gone by the time a test can
  // look. The flag is set first, while the members can still be read.
  void Destroy() override {
    if (Destroyed) *Destroyed = true;
    TLog::Destroy();
  }
  std::vector<std::string> Lines;
  bool* Destroyed = nullptr;
};

// FakeThreadId is a plain function without arguments, so the id it returns has to travel through
// this variable.
uint32_t gFakeThreadId = 0;
uint32_t FakeThreadId() { return gFakeThreadId; }

// Swaps the thread-id function for the test's own.
struct TThreadIdScope {
  // Initialised before the constructor body runs, so it holds the function that was installed
  // before the swap.
  TThreadIdFunc Saved = LogThreadIdFunc;
  explicit TThreadIdScope(uint32_t id) {
    gFakeThreadId = id;
    LogThreadIdFunc = &FakeThreadId;
  }
  ~TThreadIdScope() { LogThreadIdFunc = Saved; }
};

}  // namespace

TEST(Log, PrefixesByFlags) {
  TThreadIdScope tid(0x1A2C);
  // Pattern must match the whole line. Rows with Time set need one capture group for the logged
  // milliseconds, which is read further down; the other rows have none.
  struct TCase {
    bool Thread, Time;
    const char16_t* LinePrefix;
    const char* Pattern;
  } cases[] = {
      {false, false, u"", "ready"},
      {false, false, u"X: ", "X: ready"},
      {true, false, u"", "#1A2C ready"},
      {false, true, u"", "\\[(\\d+)\\] ready"},
      {true, true, u"", "#1A2C \\[(\\d+)\\] ready"},
      {true, true, u"P|", "P\\|#1A2C \\[(\\d+)\\] ready"},
  };
  Ref<TCaptureLog> log = MakeRef<TCaptureLog>();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Pattern);
    log->Lines.clear();
    log->ThreadPrefix = c.Thread;
    log->TimePrefix = c.Time;
    log->LinePrefix = c.LinePrefix;
    // The time prefix counts milliseconds from LogStartMs. Reading the clock on both sides of the
    // call brackets the logged value, so the check holds however slow the machine is.
    int64_t before = GetClockMs() - LogStartMs();
    log->Log(u"ready");
    int64_t after = GetClockMs() - LogStartMs();
    ASSERT_EQ(log->Lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log->Lines[0], m, std::regex(c.Pattern))) << log->Lines[0];
    if (c.Time) {
      int64_t ms = std::stoll(m[1]);
      EXPECT_GE(ms, before);
      EXPECT_LE(ms, after);
    }
  }
}

// Four digits are a minimum, not a fixed width: 0xAB is padded to 00AB, while 0x12345 keeps its
// five digits.
TEST(Log, ThreadIdIsAtLeastFourUpperCaseHexDigits) {
  Ref<TCaptureLog> log = MakeRef<TCaptureLog>();
  log->ThreadPrefix = true;
  for (auto [id, expected] : std::vector<std::pair<uint32_t, std::string>>{
           {0xAB, "#00AB x"}, {0, "#0000 x"}, {0x12345, "#12345 x"}, {0xfedcba, "#FEDCBA x"}}) {
    TThreadIdScope tid(id);
    log->Lines.clear();
    log->Log(u"x");
    EXPECT_EQ(log->Lines.at(0), expected);
  }
  // Without a thread-id function the thread prefix is left out.
  TThreadIdFunc saved = LogThreadIdFunc;
  LogThreadIdFunc = nullptr;
  log->Lines.clear();
  log->Log(u"x");
  // Restored before the expectation, because Lines.at(0) throws if nothing was written and would
  // skip a later restore.
  LogThreadIdFunc = saved;
  EXPECT_EQ(log->Lines.at(0), "x");
}

TEST(Log, TypedValues) {
  Ref<TCaptureLog> log = MakeRef<TCaptureLog>();
  log->LogInt(u"n=", -42, u";");
  log->LogInt(u"", 5000000000LL, u"");
  log->LogFloat(u"f=", 0.1, u"");
  log->LogFloat(u"f=", 2.0, u"s");
  log->LogFloats(u"v: ", {1.5, -0.25, 3}, u".");
  log->LogBool(u"b=", true, u"");
  log->LogBool(u"b=", false, u"!");
  // 0x100000005 is 2^32 + 5. The expected 5 shows that LogInts writes only the low 32 bits of an
  // item, whereas LogInt above keeps 5000000000 whole.
  log->LogInts(u"i: ", {1, -1, static_cast<intptr_t>(0x100000005LL)}, u"");
  log->LogPoint(u"p(", TPoint{3, -4}, u")");
  int64_t start = 0;
  log->StartTimer(start);
  EXPECT_LE(start, GetClockMs());
  // Moving the start back by 1000 ms gives an elapsed time of at least 1000 without sleeping. The
  // exact number varies, so this line is matched separately and not listed in expected.
  log->LogElapsed(u"took ", start - 1000, u" ms");
  std::vector<std::string> expected = {"n=-42;", "5000000000", "f=0.1",      "f=2s",        "v: 1.5, -0.25, 3.",
                                       "b=True", "b=False!",   "i: 1, -1, 5", "p(3, -4)"};
  ASSERT_EQ(log->Lines.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log->Lines[i], expected[i]);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log->Lines.back(), m, std::regex("took (\\d+) ms")));
  EXPECT_GE(std::stoll(m[1]), 1000);
  EXPECT_LT(std::stoll(m[1]), 60000);
}

TEST(Log, OutputMethodReplacesWriteLine) {
  Ref<TCaptureLog> log = MakeRef<TCaptureLog>();
  struct TSink {
    std::vector<std::string> Got;
    void Take(const std::u16string& s) { Got.push_back(U8(s)); }
  } sink;
  log->Output = TLog::TOutput::Bind<&TSink::Take>(&sink);
  log->Log(u"to sink");
  EXPECT_TRUE(log->Lines.empty());
  EXPECT_EQ(sink.Got, std::vector<std::string>{"to sink"});
}

// The default log drops text even with an Output bound and both prefixes switched on.
TEST(Log, InstalledLogDiscardsEverything) {
  TLog* global = GetGlobalLog();
  ASSERT_NE(global, nullptr);
  EXPECT_TRUE(global->Is<TDumpLog>());
  std::vector<std::string> got;
  struct TSink {
    std::vector<std::string>* Got;
    void Take(const std::u16string& s) { Got->push_back(U8(s)); }
  } sink{&got};
  TLog::TOutput saved = global->Output;
  global->Output = TLog::TOutput::Bind<&TSink::Take>(&sink);
  global->ThreadPrefix = global->TimePrefix = true;
  global->Log(u"a");
  global->LogInt(u"b", 1, u"");
  global->LogFloats(u"c", {1.0}, u"");
  // Put back before the test ends, because sink is a local and the global log outlives it.
  global->Output = saved;
  global->ThreadPrefix = global->TimePrefix = false;
  EXPECT_TRUE(got.empty());
}

TEST(Log, SetGlobalLogReplacesAndFrees) {
  bool destroyed = false;
  TCaptureLog* custom = Create<TCaptureLog>();
  custom->Destroyed = &destroyed;
  SetGlobalLog(custom);
  EXPECT_EQ(GetGlobalLog(), custom);
  SetGlobalLog(custom);  // already installed: kept
  EXPECT_FALSE(destroyed);
  GetGlobalLog()->Log(u"line");
  EXPECT_EQ(custom->Lines, std::vector<std::string>{"line"});
  // The global log owns custom, so this call frees it. From here on only the outside flag may be
  // read, not the object.
  SetGlobalLog(nullptr);
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(GetGlobalLog()->Is<TDumpLog>());
}

TEST(Log, DebugOutputComposesTheText) {
  // Being static, it can be used by the lambda below without a capture. It also keeps its contents
  // if the test is repeated, hence the clear.
  static std::vector<std::string> sent;
  sent.clear();
  TDebugOutputHook saved = DebugOutputHook;
  DebugOutputHook = [](const std::u16string& s) { sent.push_back(U8(s)); };
  DebugOutput(u"count ", 12, u" items");
  DebugOutput(u"value ", -7);
  // kNoNumber leaves the number out, while a real 0 is printed, as the zero case below shows.
  DebugOutput(u"only text", kNoNumber);
  DebugOutput(u"text and ", kNoNumber, u"suffix");
  DebugOutput(u"");
  DebugOutput(u"zero ", 0, u"");
  DebugOutputHook = saved;
  EXPECT_EQ(sent, (std::vector<std::string>{"count 12 items", "value -7", "only text", "text and suffix", "",
                                            "zero 0"}));
}
