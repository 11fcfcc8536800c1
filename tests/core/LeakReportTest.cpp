/*
 * Tests the report of objects still alive when the core library shuts down. A table gathers one
 * row per class with a count and an instance size, turns into text, and that text ends up in
 * memleaks.txt in the current folder. Table and collection tests run in the test process and free
 * what they create. Tests that finalise the core run in child processes, because they leak on
 * purpose, change the working folder and cannot undo the shutdown.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "core/RefObject.h"

using namespace qv;

namespace {

class TLeakProbe : public TRefObject {
  QV_CLASS(TLeakProbe, TRefObject)
 public:
  // Makes the class larger than its base, so a report that used the base size would not match.
  char Payload[40] = {};
};

// A class whose name is chosen per instance, to make many distinct classes.
class TNamedProbe : public TRefObject {
 public:
  // FInfo keeps a pointer into FName, so FName must be declared, and therefore initialised, first,
  // and the object must stay where it was built. The reported size is made up as 8 + n, which lets
  // a test recognise the instance.
  explicit TNamedProbe(int n)
      : FName("TDistinct" + std::to_string(n)), FInfo{FName.c_str(), TRefObject::StaticClassInfo(), 8u + n, nullptr} {}
  const TClassInfo* ClassInfo() const override { return &FInfo; }

 private:
  std::string FName;
  TClassInfo FInfo;
};

// The result points into the table's rows, so use it only while that table lives unchanged. Null
// means the class has no row.
const TLeakTable::TRow* FindRow(const TLeakTable& table, const std::string& name) {
  for (const auto& row : table.Rows)
    if (row.ClassName == name) return &row;
  return nullptr;
}

std::string ReadFile(const char* path) {
  // Binary mode keeps the CR LF line ends as written, since the tests compare them.
  std::ifstream f(path, std::ios::binary);
  // A marker text tells an absent file from an empty one.
  if (!f) return "<missing>";
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Moves the child process into a fresh folder, where the report lands.
void EnterTempDir() {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/qv-leakreport-XXXXXX";
  // Exit code 3 marks a failed setup, apart from the 0 and 1 the tests themselves use. _exit skips
  // the exit handlers and static destructors inherited from the parent.
  if (!mkdtemp(dir) || chdir(dir) != 0) _exit(3);
}

}  // namespace

TEST(LeakReport, TableTextListsRowsLastFirst) {
  TLeakTable table;
  for (int i = 0; i < 3; ++i) table.Add("TList", 64);
  table.Add("TStream", 24);
  // The class seen last comes first, and sizes are totals: 3 * 64 = 192 bytes.
  EXPECT_EQ(table.Text(), "TStream: 1 (24 bytes)\r\nTList: 3 (192 bytes)\r\n");
  EXPECT_FALSE(table.Overflow);
  EXPECT_EQ(TLeakTable().Text(), "");
}

TEST(LeakReport, TableKeepsAtMost128Classes) {
  TLeakTable table;
  // Classes 0 to 127 fill the table; 128 and 129 find no room, are left out and set Overflow.
  for (int i = 0; i < 130; ++i) table.Add(("TClass" + std::to_string(i)).c_str(), 4);
  table.Add("TClass0", 4);  // known classes still count
  ASSERT_EQ(table.Rows.size(), 128u);
  EXPECT_TRUE(table.Overflow);
  std::string text = table.Text();
  EXPECT_EQ(text.substr(text.size() - 5), "\r\n...");
  // The oldest row closes the list, followed only by the 3 dots. The row itself is 22 characters
  // long, CR LF included, hence the offset.
  EXPECT_EQ(text.rfind("TClass0: 2 (8 bytes)\r\n"), text.size() - 3 - 22);
  EXPECT_EQ(text.find("TClass128"), std::string::npos);
  EXPECT_EQ(text.find("TClass127: 1 (4 bytes)\r\n"), 0u);
}

TEST(LeakReport, CountsLiveInstancesByClass) {
  std::vector<TLeakProbe*> probes;
  for (int i = 0; i < 3; ++i) probes.push_back(Create<TLeakProbe>());
  TLeakTable table = CollectLiveObjects();
  const TLeakTable::TRow* row = FindRow(table, "TLeakProbe");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Count, 3u);
  EXPECT_EQ(row->InstanceSize, sizeof(TLeakProbe));
  // The expected line is built from sizeof, so it holds on platforms with other object sizes.
  std::string line = "TLeakProbe: 3 (" + std::to_string(3 * sizeof(TLeakProbe)) + " bytes)\r\n";
  EXPECT_NE(table.Text().find(line), std::string::npos);
  for (TLeakProbe* p : probes) p->Free();
  // Freed objects must vanish from the next collection, not merely lower the count to zero.
  EXPECT_EQ(FindRow(CollectLiveObjects(), "TLeakProbe"), nullptr);
}

TEST(LeakReport, ManyLiveClassesOverflowTheTable) {
  std::vector<TNamedProbe*> probes;
  // 140 distinct classes exceed the 128 rows however few other objects are alive.
  for (int i = 0; i < 140; ++i) probes.push_back(Create<TNamedProbe>(i));
  TLeakTable table = CollectLiveObjects();
  EXPECT_EQ(table.Rows.size(), 128u);
  EXPECT_TRUE(table.Overflow);
  const TLeakTable::TRow* row = FindRow(table, "TDistinct5");
  ASSERT_NE(row, nullptr);
  // Instance 5 reported 8 + 5 = 13, so the size comes from the object's class info and not from
  // sizeof.
  EXPECT_EQ(row->InstanceSize, 13u);
  for (TNamedProbe* p : probes) p->Free();
  EXPECT_EQ(FindRow(CollectLiveObjects(), "TDistinct5"), nullptr);
}

// The report runs when the core library finalises; each case gets its own process.
TEST(LeakReportDeathTest, FinalizationWritesTheReportForLeakedObjects) {
  // The statement runs in a child process and its exit code carries the verdict. The leak line is
  // searched for anywhere after the heading, because other live objects may have lines of their
  // own.
  EXPECT_EXIT(
      {
        EnterTempDir();
        LeakReportDisabled = false;
        Create<TLeakProbe>();
        Create<TLeakProbe>();
        FinalizeCore();
        std::string text = ReadFile("memleaks.txt");
        std::string line = "TLeakProbe: 2 (" + std::to_string(2 * sizeof(TLeakProbe)) + " bytes)\r\n";
        bool ok = text.rfind("Memory Leaks\r\n\r\n", 0) == 0 && text.find(line) != std::string::npos;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The switch must silence both routes: the report made during finalisation and a direct call
// afterwards.
TEST(LeakReportDeathTest, DisabledReportWritesNothing) {
  EXPECT_EXIT(
      {
        EnterTempDir();
        LeakReportDisabled = true;
        Create<TLeakProbe>();
        FinalizeCore();
        bool ok = !ReportLiveObjects() && access("memleaks.txt", F_OK) != 0;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Creates and frees one probe, so the file may exist for other leftovers but must not name this
// class.
TEST(LeakReportDeathTest, NoFileWithoutLiveObjects) {
  EXPECT_EXIT(
      {
        EnterTempDir();
        LeakReportDisabled = false;
        Create<TLeakProbe>()->Free();
        FinalizeCore();
        // Whatever else the test program still holds is named in the file; with
        // nothing alive there is no file at all.
        bool alive = TRefObject::LiveObjectCount() > 0;
        bool written = access("memleaks.txt", F_OK) == 0;
        bool ok = alive == written && (!written || ReadFile("memleaks.txt").find("TLeakProbe") == std::string::npos);
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LeakReport, WriteFailsQuietlyWhereTheFolderIsNotWritable) {
  char dir[] = "/tmp/qv-leakro-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/memleaks.txt";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // a folder in the file's place
  char cwd[4096];
  // The working folder belongs to the whole process, so it is saved here and restored before the
  // result is checked; later tests then start from the usual place.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  bool written = WriteLeakReport("TX: 1 (4 bytes)\r\n");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(written);
  // The inner folder goes first, since rmdir removes only empty folders.
  rmdir(path.c_str());
  rmdir(dir);
}
