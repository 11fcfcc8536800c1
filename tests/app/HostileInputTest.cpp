// What a user's folders may hold in place of the program's own files: links to other
// files, FIFOs and devices where lock files and settings are looked for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/LockFile.h"
#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "core/UString.h"

using qvtest::TProgramRun;
using qvtest::TTestDir;

namespace {

mode_t TypeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// A link at a lock file's name is no lock: it goes and the lock file takes its place,
// while what it pointed to stays untouched; a FIFO there is left alone and no lock is
// taken.
TEST(HostileLockFile, ALinkAtTheNameIsReplacedAndItsTargetKept) {
  TTestDir dir;
  dir.Write("notes", "my notes");
  ASSERT_EQ(symlink(dir.Sys("notes").c_str(), dir.Sys("to-notes").c_str()), 0);
  ASSERT_EQ(symlink(dir.Sys("never").c_str(), dir.Sys("dangling").c_str()), 0);
  for (const char* name : {"to-notes", "dangling"}) {
    SCOPED_TRACE(name);
    qv::TLockFile lock;
    ASSERT_TRUE(lock.Acquire(dir.U(name)));
    EXPECT_EQ(TypeOf(dir.Sys(name)), S_IFREG);
    EXPECT_EQ(dir.Read(name), "test");
    lock.Release();
    EXPECT_FALSE(dir.Exists(name));
  }
  EXPECT_EQ(dir.Read("notes"), "my notes");
  EXPECT_FALSE(dir.Exists("never"));

  ASSERT_EQ(mkfifo(dir.Sys("fifo").c_str(), 0600), 0);
  qv::TLockFile lock;
  EXPECT_FALSE(lock.Acquire(dir.U("fifo")));
  EXPECT_EQ(TypeOf(dir.Sys("fifo")), S_IFIFO);
}

// The task list's "task.run" and an edited task's "TaskEdit" as links to a user's file:
// the file keeps its text.
TEST(HostileInputProgram, LockFileLinksLeaveTheirTargetsAlone) {
  TTestDir dir;
  dir.Write("notes", "my notes");
  dir.Write("edit-notes", "more notes");
  std::filesystem::create_directories(dir.Sys("Quorvane/TaksList/{t}"));
  ASSERT_EQ(symlink(dir.Sys("notes").c_str(), dir.Sys("Quorvane/task.run").c_str()), 0);
  ASSERT_EQ(symlink(dir.Sys("edit-notes").c_str(), dir.Sys("Quorvane/TaksList/{t}/TaskEdit").c_str()), 0);
  TProgramRun list;
  EXPECT_EQ(list.Run({"-TaskListMode"}, dir.Sys(), dir.Sys("err.txt")), 0) << list.Err();
  EXPECT_EQ(dir.Read("notes"), "my notes");
  EXPECT_FALSE(dir.Exists("Quorvane/task.run"));
  // Without a display the window cannot open, but the edit lock is taken first.
  TProgramRun edit;
  EXPECT_EQ(edit.Run({"-TaskEdit", "{t}"}, dir.Sys(), dir.Sys("err2.txt")), 1) << edit.Err();
  EXPECT_EQ(dir.Read("edit-notes"), "more notes");
  EXPECT_FALSE(dir.Exists("Quorvane/TaksList/{t}/TaskEdit"));
}

// Program options that are a FIFO, a link to one or a device read as missing: the
// headless task list starts, finds nothing to do and ends.
TEST(HostileInputProgram, ProgramOptionsThatAreNoFileReadAsMissing) {
  struct {
    const char* Name;
    bool Device;
  } cases[] = {{"fifo", false}, {"link to a fifo", false}, {"device", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestDir dir;
    std::filesystem::create_directories(dir.Sys("Quorvane"));
    const std::string options = dir.Sys("Quorvane/apr.ini");
    if (c.Device) {
      if (mknod(options.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) continue;  // root only
    } else if (std::string(c.Name) == "fifo") {
      ASSERT_EQ(mkfifo(options.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(mkfifo(dir.Sys("fifo").c_str(), 0600), 0);
      ASSERT_EQ(symlink(dir.Sys("fifo").c_str(), options.c_str()), 0);
    }
    const mode_t type = TypeOf(options);
    TProgramRun run;
    EXPECT_EQ(run.Run({"-TaskListMode"}, dir.Sys(), dir.Sys("err.txt")), 0) << run.Err();
    EXPECT_EQ(TypeOf(options), type);
  }
}

// Damaged program options are read as far as they go and never rewritten by a run
// that changes none.
TEST(HostileInputProgram, DamagedProgramOptionsLeaveTheTaskListWorking) {
  struct {
    const char* Name;
    std::string Text;  // empty with Folder: a folder in its place
    bool Folder;
  } cases[] = {
      {"empty", "", false},
      {"garbage", std::string("\x01\x02garbage\xff\xfe\0[[[", 14), false},
      {"a 10 MB line", "[Options]\nCurrentLanguage=" + std::string(10 << 20, 'x') + "\n", false},
      {"odd numbers", "[Main]\nDarkMode=NaN\n[Options]\nCurrentLanguage=2147483648\nOther=-2147483649\n", false},
      {"format texts", "[Options]\nCurrentLanguage=%s%n%s%n\n", false},
      {"a folder", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestDir dir;
    if (c.Folder)
      std::filesystem::create_directories(dir.Sys("Quorvane/apr.ini"));
    else
      dir.Write("Quorvane/apr.ini", c.Text);
    TProgramRun run;
    EXPECT_EQ(run.Run({"-TaskListMode"}, dir.Sys(), dir.Sys("err.txt")), 0) << run.Err();
    if (c.Folder)
      EXPECT_EQ(TypeOf(dir.Sys("Quorvane/apr.ini")), S_IFDIR);
    else
      EXPECT_EQ(dir.Read("Quorvane/apr.ini"), c.Text);
  }
}

}  // namespace
