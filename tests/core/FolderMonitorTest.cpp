/*
 * Tests folder monitors that watch real temporary folders and report changes on the main thread.
 * Reports arrive while the owner loop runs, so a test changes a file, pumps the loop for a time or
 * until a condition holds, and looks at what its handler recorded. Changes close together merge,
 * because reports keep about DelayMs apart. A watcher stopped from inside its own report can't be
 * freed there; it lingers until a later stop, which is why some tests start and stop a second
 * monitor before checking FolderWatcherZombieCount.
 */
#include "core/FolderMonitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/OwnerLoop.h"
#include "core/UString.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

// Process id and clock ticks set the name apart, so test processes running side by side don't
// share a folder. Declared first in a test, it is removed last, after a monitor held by a Ref has
// been released.
struct TTempDir {
  fs::path Path;
  TTempDir() {
    Path = fs::temp_directory_path() / ("qv-watch-" + std::to_string(getpid()) + "-" +
                                        std::to_string(TClock::now().time_since_epoch().count()));
    fs::create_directories(Path);
  }
  ~TTempDir() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
  std::u16string U() const { return UTF8ToUnicode(Path.string()); }
};

void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Must outlive the reports, since the bound method holds its address. OnMain stays false once a
// single report came on another thread.
struct TChanges {
  std::vector<TClock::time_point> Reports;
  bool OnMain = true;
  TFolderChangeMonitor* Sender = nullptr;
  TFolderChangeMonitor* StopOnReport = nullptr;
  void OnChange(TFolderChangeMonitor* sender) {
    Reports.push_back(TClock::now());
    OnMain = OnMain && IsMainThread();
    Sender = sender;
    if (StopOnReport) StopOnReport->Stop();
  }
  TFolderChangeMonitor::TOnChange Method() { return TFolderChangeMonitor::TOnChange::Bind<&TChanges::OnChange>(this); }
};

TOwnerLoop* Loop() { return DefaultOwnerLoop(); }
// The condition is never true, so the loop runs for the full time.
void Pump(int ms) {
  Loop()->RunUntil([] { return false; }, static_cast<uint32_t>(ms));
}

Ref<TFolderChangeMonitor> NewMonitor() { return Ref<TFolderChangeMonitor>::Adopt(FolderMonitorFactory(Loop())); }

}  // namespace

TEST(FolderMonitorTest, FactoryMakesAWatchingMonitorAndTheStubNeverWatches) {
  TTempDir dir;
  auto m = NewMonitor();
  EXPECT_NE(dynamic_cast<TFolderMonitor*>(m.Get()), nullptr);
  EXPECT_EQ(m->DelayMs, 100);
  auto stub = MakeRef<TFolderMonitorStub>(Loop());
  EXPECT_FALSE(stub->Start(dir.U(), 0));
  EXPECT_FALSE(stub->Active());
}

TEST(FolderMonitorTest, MissingFolderCannotBeWatched) {
  TTempDir dir;
  auto m = NewMonitor();
  EXPECT_FALSE(m->Start(dir.U() + u"/missing", 0));
  EXPECT_FALSE(m->Active());
  EXPECT_TRUE(m->FolderPath().empty());
}

// The ten files come about 5 ms apart, well inside the 100 ms delay, so some changes have to merge
// into fewer than ten reports. The limit of 95 ms leaves 5 ms for inexact timing, as the times are
// taken in the handler.
TEST(FolderMonitorTest, BurstOfChangesGivesFewReportsAtLeastTheDelayApart) {
  TTempDir dir;
  auto m = NewMonitor();
  TChanges changes;
  ASSERT_TRUE(m->Start(dir.U(), 0));
  m->OnChange = changes.Method();
  EXPECT_TRUE(m->Active());
  EXPECT_EQ(m->FolderPath(), dir.U());
  for (int i = 0; i < 10; ++i) {
    Touch(dir.Path / ("f" + std::to_string(i)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Loop()->ProcessMessages();  // the main loop runs meanwhile
  }
  Pump(400);
  ASSERT_GE(changes.Reports.size(), 1u);
  EXPECT_LT(changes.Reports.size(), 10u);
  for (std::size_t i = 1; i < changes.Reports.size(); ++i)
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(changes.Reports[i] - changes.Reports[i - 1]).count(),
              95);
  EXPECT_TRUE(changes.OnMain);
  EXPECT_EQ(changes.Sender, m.Get());
  // changes was declared after m and is destroyed first, so the monitor has to be stopped while
  // the handler's object still exists.
  m->Stop();
}

TEST(FolderMonitorTest, StoppingAnIdleWatcherEndsItAtOnce) {
  TTempDir dir;
  auto m = NewMonitor();
  ASSERT_TRUE(m->Start(dir.U(), 0));
  // Gives the watcher time to settle into waiting, so Stop has to wake it rather than catch it
  // starting.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = TClock::now();
  m->Stop();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count(), 1000);
  EXPECT_FALSE(m->Active());
  EXPECT_TRUE(m->FolderPath().empty());
  EXPECT_EQ(FolderWatcherZombieCount(), 0);  // ended within the wait and freed
}

TEST(FolderMonitorTest, NoReportAfterStop) {
  TTempDir dir;
  auto m = NewMonitor();
  TChanges changes;
  m->OnChange = changes.Method();
  ASSERT_TRUE(m->Start(dir.U(), 0));
  // The loop doesn't run between this change and Stop, so a report already on its way must be
  // dropped, not delivered by the pump below.
  Touch(dir.Path / "before-stop");  // a change just before the stop
  m->Stop();
  Pump(300);
  EXPECT_TRUE(changes.Reports.empty());
  // A watcher caught inside that report was left to finish; the next stop frees it.
  auto other = NewMonitor();
  ASSERT_TRUE(other->Start(dir.U(), 0));
  other->Stop();
  EXPECT_EQ(FolderWatcherZombieCount(), 0);
}

TEST(FolderMonitorTest, SubtreeWatchSeesAFileInANewSubfolder) {
  TTempDir dir;
  fs::create_directories(dir.Path / "old" / "deep");
  auto m = NewMonitor();
  TChanges changes;
  m->OnChange = changes.Method();
  ASSERT_TRUE(m->Start(dir.U(), kWatchSubtree));
  Touch(dir.Path / "old" / "deep" / "a");  // an existing sub-folder
  ASSERT_TRUE(Loop()->RunUntil([&] { return changes.Reports.size() >= 1; }, 5000));
  // Lets late reports of the first change arrive, past the 100 ms delay, so that a rise above the
  // count taken next points to a new change.
  Pump(150);
  const std::size_t afterExisting = changes.Reports.size();
  // The folder's own report is awaited before a file goes into it, which gives the watcher time to
  // cover the new folder.
  fs::create_directories(dir.Path / "new");
  ASSERT_TRUE(Loop()->RunUntil([&] { return changes.Reports.size() > afterExisting; }, 5000));
  Pump(150);
  const std::size_t afterFolder = changes.Reports.size();
  Touch(dir.Path / "new" / "file");
  EXPECT_TRUE(Loop()->RunUntil([&] { return changes.Reports.size() > afterFolder; }, 5000));
  m->Stop();
}

TEST(FolderMonitorTest, WithoutSubtreeNestedChangesAreNotReported) {
  TTempDir dir;
  // Made before Start, so creating it isn't itself a change to report.
  fs::create_directories(dir.Path / "sub");
  auto m = NewMonitor();
  TChanges changes;
  m->OnChange = changes.Method();
  ASSERT_TRUE(m->Start(dir.U(), 0));
  Touch(dir.Path / "sub" / "nested");
  Pump(250);
  EXPECT_TRUE(changes.Reports.empty());
  m->Stop();
}

TEST(FolderMonitorTest, MonitorStoppedDuringItsReportDoesNotFreeTheWatcherUnderIt) {
  TTempDir dir;
  auto m = NewMonitor();
  TChanges changes;
  changes.StopOnReport = m.Get();
  m->OnChange = changes.Method();
  ASSERT_TRUE(m->Start(dir.U(), 0));
  Touch(dir.Path / "x");
  ASSERT_TRUE(Loop()->RunUntil([&] { return !changes.Reports.empty(); }, 5000));
  EXPECT_FALSE(m->Active());
  // The watcher was inside its report: it was left to finish and is freed by a
  // later stop.
  Pump(100);
  // m is stopped, so this change must add nothing and the count stays 1.
  Touch(dir.Path / "y");
  Pump(200);
  EXPECT_EQ(changes.Reports.size(), 1u);
  auto other = NewMonitor();
  ASSERT_TRUE(other->Start(dir.U(), 0));
  other->Stop();  // reaps finished watchers
  EXPECT_EQ(FolderWatcherZombieCount(), 0);
}

TEST(FolderMonitorTest, ReleasingAMonitorDuringItsReportIsSafe) {
  TTempDir dir;
  // A plain pointer, since the handler gives up the reference the factory returned; a Ref would
  // release it a second time. m must not be used after the report.
  auto* m = FolderMonitorFactory(Loop());
  struct TReleaser {
    TFolderChangeMonitor* Monitor;
    int Calls = 0;
    void OnChange(TFolderChangeMonitor*) {
      ++Calls;
      TRefObject::Free(Monitor);  // the owner drops the monitor from its handler
    }
  } releaser{m};
  m->OnChange = TFolderChangeMonitor::TOnChange::Bind<&TReleaser::OnChange>(&releaser);
  ASSERT_TRUE(m->Start(dir.U(), 0));
  Touch(dir.Path / "x");
  ASSERT_TRUE(Loop()->RunUntil([&] { return releaser.Calls == 1; }, 5000));
  Pump(100);
  EXPECT_EQ(releaser.Calls, 1);
}

TEST(FolderMonitorTest, AttributeChangesAreReportedOnlyWhenAsked) {
  TTempDir dir;
  Touch(dir.Path / "f");
  for (const bool asked : {false, true}) {
    auto m = NewMonitor();
    TChanges changes;
    m->OnChange = changes.Method();
    ASSERT_TRUE(m->Start(dir.U(), asked ? kWatchAttributes : 0));
    // Just the mode changes, not the content or name. The bit is taken away again after Stop, so
    // that the second pass makes a real change too.
    fs::permissions(dir.Path / "f", fs::perms::owner_exec, fs::perm_options::add);
    Pump(200);
    EXPECT_EQ(!changes.Reports.empty(), asked);
    m->Stop();
    fs::permissions(dir.Path / "f", fs::perms::owner_exec, fs::perm_options::remove);
    Pump(20);
  }
}
