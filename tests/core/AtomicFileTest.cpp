/*
 * Exercises TAtomicFile, which collects new contents in a pending file and puts them under the
 * target name only on Commit. Most cases share one fixture and run twice, with
 * AtomicFileUnnamedPending true and false. They open a target, write, then commit, abort or drop
 * the object, and afterwards inspect the folder's names, modes, owners and contents on disk. Cases
 * about a second user's files or access are skipped unless run as root. The last case stands
 * outside the fixture and covers the stream interface and a failing write.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FileTestDir.h"
#include "SecondUser.h"
#include "core/AtomicFile.h"
#include "core/Streams.h"

using namespace qv;
using qvtest::TLockHolder;
using qvtest::TTestDir;

namespace {

// Directory iteration has no defined order, so the names are sorted to compare with literal lists.
// Dot files are included, which is how a leftover pending file becomes visible.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A failed stat gives 0, so a missing file shows up as a mismatch against any nonzero expected
// mode.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs a case once with unnamed pending files and once with named ones.
class AtomicFileBoth : public ::testing::TestWithParam<bool> {
 protected:
  // The switch outlives a single case, so it has to be set before the first Open and put back to
  // true afterwards, or tests outside the fixture would run with the last parameter.
  void SetUp() override { AtomicFileUnnamedPending = GetParam(); }
  void TearDown() override { AtomicFileUnnamedPending = true; }
};

TEST_P(AtomicFileBoth, ModesOfReplacedAndNewFiles) {
  // The umask belongs to the whole process. Fixing it at 022 makes the default for a new file
  // predictable: 0666 less 022 is 0644.
  const mode_t oldMask = umask(022);
  struct TCase {
    int Existing;  // -1: no file yet
    // With -1 the caller asks for no particular mode. An existing file's mode wins over this
    // value: 0640 on disk with 0644 requested ends as 0640.
    int NewMode;
    int Limit;
    mode_t Final;
  } cases[] = {
      {0600, -1, 07777, 0600},  // a private file stays private
      {0640, 0644, 07777, 0640},
      {0755, -1, 07777, 0755},  // a script keeps its execute bits
      {-1, -1, 07777, 0644},    // 0666 less the umask
      {-1, 0600, 0600, 0600},
      {-1, 0755, 0755, 0755},
  };
  for (const TCase& c : cases) {
    TTestDir dir;
    if (c.Existing >= 0) {
      dir.Write("f", "old");
      chmod(dir.Sys("f").c_str(), static_cast<mode_t>(c.Existing));
    }
    TAtomicFile file;
    ASSERT_TRUE(file.Open(dir.U("f"), c.NewMode, c.Limit)) << c.Existing;
    struct stat pending;
    // The check goes through the open handle because an unnamed pending file has no path to stat.
    ASSERT_EQ(fstat(static_cast<int>(file.Handle()), &pending), 0);
    // While written the pending file is never more open than the final one.
    EXPECT_EQ(pending.st_mode & 0777 & ~c.Final, 0u) << c.Existing << " " << c.NewMode;
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ModeOf(dir.Sys("f")), c.Final) << c.Existing << " " << c.NewMode;
    EXPECT_EQ(dir.Read("f"), "new");
    EXPECT_EQ(Names(dir.Sys()), std::vector<std::string>{"f"});
  }
  umask(oldMask);
}

TEST_P(AtomicFileBoth, AbortAndFailuresKeepTheTarget) {
  TTestDir dir;
  dir.Write("f", "old");
  {
    // The inner scope makes the destructor run without a Commit, which has to discard the pending
    // file and leave the target alone.
    TAtomicFile file;
    ASSERT_TRUE(file.Open(dir.U("f")));
    ASSERT_TRUE(file.Write("partial", 7));
  }  // dropped uncommitted
  EXPECT_EQ(dir.Read("f"), "old");
  EXPECT_EQ(Names(dir.Sys()), std::vector<std::string>{"f"});

  mkdir(dir.Sys("folder").c_str(), 0755);
  TAtomicFile file;
  EXPECT_FALSE(file.Open(dir.U("folder")));
  EXPECT_EQ(GetLastFileError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(file.Open(dir.U("missing/f")));
  EXPECT_EQ(GetLastFileError(), ERROR_PATH_NOT_FOUND);
  // Both Opens failed, so nothing is pending and Commit must report failure rather than success.
  EXPECT_FALSE(file.Commit());
}

TEST_P(AtomicFileBoth, ATargetHeldExclusivelyIsNotReplaced) {
  TTestDir dir;
  dir.Write("task.run", "running");
  TLockHolder holder(dir.Sys("task.run"), LOCK_EX);
  TAtomicFile file;
  // The exclusive lock does not stop Open or Write; the conflict is reported by Commit. The failed
  // Commit also removes the pending file, and the same object can then be opened again, as done
  // below.
  ASSERT_TRUE(file.Open(dir.U("task.run")));
  ASSERT_TRUE(file.Write("new", 3));
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(GetLastFileError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(dir.Read("task.run"), "running");
  EXPECT_EQ(Names(dir.Sys()), std::vector<std::string>{"task.run"});
  // The exclusive lock must be gone before the shared one is requested, since the two cannot be
  // held together.
  holder.Stop();

  // A reader sharing the file does not stop the save.
  TLockHolder reader(dir.Sys("task.run"), LOCK_SH);
  ASSERT_TRUE(file.Open(dir.U("task.run")));
  ASSERT_TRUE(file.Write("new", 3));
  EXPECT_TRUE(file.Commit());
  EXPECT_EQ(dir.Read("task.run"), "new");
}

// A writer killed in the middle leaves no named file, or one that the next save of
// the same target removes; a live writer's pending file is left alone.
TEST_P(AtomicFileBoth, AKilledWriterLeavesNothingForEver) {
  TTestDir dir;
  dir.Write("big.bin", "old");
  dir.Write("other.bin", "other");
  // The child must not return into the test runner, so every path ends in _exit or the signal.
  // SIGKILL cannot be caught, so no destructor tidies up. Exit codes 2 and 3 both fail the
  // WIFSIGNALED check in the parent.
  pid_t child = fork();
  if (child == 0) {
    TAtomicFile file;
    if (!file.Open(UTF8ToUnicode(dir.Sys("big.bin")))) _exit(2);
    std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 4; ++i) file.Write(chunk.data(), static_cast<int32_t>(chunk.size()));
    raise(SIGKILL);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(dir.Read("big.bin"), "old");
  std::vector<std::string> after = Names(dir.Sys());
  if (GetParam()) {
    EXPECT_EQ(after, (std::vector<std::string>{"big.bin", "other.bin"}));
  } else {
    ASSERT_EQ(after.size(), 3u);  // the killed writer's pending file
    // The dot sorts before the letters, so the pending file is the first name. Calling rfind with
    // position 0 tests only the start of the string.
    EXPECT_EQ(after[0].rfind(".big.bin.qvtmp-", 0), 0u) << after[0];
    // A save of another target leaves it; a save of this one removes it.
    TAtomicFile other;
    ASSERT_TRUE(other.Open(dir.U("other.bin")));
    other.Abort();
    EXPECT_EQ(Names(dir.Sys()).size(), 3u);
  }
  TAtomicFile live;
  ASSERT_TRUE(live.Open(dir.U("big.bin")));
  ASSERT_TRUE(live.Write("live", 4));
  // Two pending files for one target exist side by side here. Each Commit replaces the whole
  // target, so the contents go from "live" to "second".
  TAtomicFile second;
  ASSERT_TRUE(second.Open(dir.U("big.bin")));
  ASSERT_TRUE(second.Write("second", 6));
  ASSERT_TRUE(live.Commit());  // its pending file survived the second save's clean-up
  EXPECT_EQ(dir.Read("big.bin"), "live");
  ASSERT_TRUE(second.Commit());
  EXPECT_EQ(dir.Read("big.bin"), "second");
  EXPECT_EQ(Names(dir.Sys()), (std::vector<std::string>{"big.bin", "other.bin"}));
}

TEST_P(AtomicFileBoth, ASecondUserCannotReadAPrivateFileWhileItIsSaved) {
  QV_SKIP_UNLESS_ROOT();
  TTestDir dir;
  chmod(dir.Sys().c_str(), 0755);
  dir.Write("private.ini", "old secret");
  chmod(dir.Sys("private.ini").c_str(), 0600);
  dir.Write("public.ini", "old");
  chmod(dir.Sys("public.ini").c_str(), 0644);
  // Without this control, a folder the second user cannot enter would make the later refusals pass
  // for the wrong reason.
  ASSERT_EQ(qvtest::RunAsSecondUser("cat " + dir.Sys("public.ini")), 0) << "the second user cannot reach the folder";

  TAtomicFile file;
  ASSERT_TRUE(file.Open(dir.U("private.ini")));
  ASSERT_TRUE(file.Write("new secret", 10));
  // In the named form this list includes the pending file. The pipeline's status is that of grep,
  // so nonzero means the second user did not see the new text.
  for (const std::string& name : Names(dir.Sys()))
    EXPECT_NE(qvtest::RunAsSecondUser("cat " + dir.Sys(name) + " | grep -q new"), 0) << name;
  ASSERT_TRUE(file.Commit());
  EXPECT_NE(qvtest::RunAsSecondUser("cat " + dir.Sys("private.ini")), 0);
  EXPECT_EQ(ModeOf(dir.Sys("private.ini")), 0600u);
}

TEST_P(AtomicFileBoth, AReplacedFileKeepsItsOwner) {
  QV_SKIP_UNLESS_ROOT();
  TTestDir dir;
  dir.Write("theirs.ini", "old");
  ASSERT_EQ(chown(dir.Sys("theirs.ini").c_str(), qvtest::kSecondUid, qvtest::kSecondGid), 0);
  chmod(dir.Sys("theirs.ini").c_str(), 0640);
  // The process runs as root, so a plain new file would belong to root. The saved file has to take
  // over the previous owner, group and mode.
  TAtomicFile file;
  ASSERT_TRUE(file.Open(dir.U("theirs.ini")));
  ASSERT_TRUE(file.Write("new", 3));
  ASSERT_TRUE(file.Commit());
  struct stat st;
  ASSERT_EQ(stat(dir.Sys("theirs.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, qvtest::kSecondUid);
  EXPECT_EQ(st.st_gid, qvtest::kSecondGid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_P(AtomicFileBoth, AnOutputReplacingAStrangersFileGetsOurOwnModeAndOwner) {
  QV_SKIP_UNLESS_ROOT();
  TTestDir dir;
  const mode_t oldMask = umask(022);
  // In a shared folder another user left a world-writable file under the name.
  dir.Write("out.mp4", "theirs");
  ASSERT_EQ(chown(dir.Sys("out.mp4").c_str(), qvtest::kSecondUid, qvtest::kSecondGid), 0);
  chmod(dir.Sys("out.mp4").c_str(), 0666);
  dir.Write("mine.mp4", "mine");
  chmod(dir.Sys("mine.mp4").c_str(), 0600);
  for (const char* name : {"out.mp4", "mine.mp4"}) {
    TAtomicFile file;
    // Set before Open, this limits the carry-over of attributes to files we own: out.mp4 drops
    // from 0666 to the default 0644 and becomes ours.
    file.KeepOwnFileAttributesOnly = true;
    ASSERT_TRUE(file.Open(dir.U(name)));
    ASSERT_TRUE(file.Write("new", 3));
    ASSERT_TRUE(file.Commit());
  }
  umask(oldMask);
  struct stat st;
  ASSERT_EQ(stat(dir.Sys("out.mp4").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_NE(qvtest::RunAsSecondUser("echo x >> " + dir.Sys("out.mp4")), 0);
  EXPECT_EQ(ModeOf(dir.Sys("mine.mp4")), 0600u);  // our own file keeps its mode
}

INSTANTIATE_TEST_SUITE_P(Pending, AtomicFileBoth, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Unnamed" : "Named"; });

TEST(AtomicFile, StreamWritesAndReportsAFullDisk) {
  TTestDir dir;
  TAtomicFile file;
  ASSERT_TRUE(file.Open(dir.U("s.bin")));
  TStream* s = file.Stream();
  s->WriteAnsiString("hello world");
  // Position 6 is the "w" of "world", so the five bytes of "there" overwrite in place and the size
  // stays 11.
  s->SetPosition(6);
  s->WriteAnsiString("there");
  EXPECT_EQ(s->GetSize(), 11);
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(dir.Read("s.bin"), "hello there");

  // /dev/full stands in for a full disk.
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  close(full);
  ASSERT_TRUE(file.Open(dir.U("s.bin")));
  int fd = static_cast<int>(file.Handle());
  // dup2 makes the descriptor number held by TAtomicFile refer to /dev/full, where writes fail for
  // lack of space. The duplicate keeps the real pending file open, and it is put back before Abort
  // so that Abort works on its own file.
  int saved = dup(fd);
  int devFull = open("/dev/full", O_WRONLY);
  dup2(devFull, fd);
  close(devFull);
  EXPECT_FALSE(file.Write("x", 1));
  EXPECT_EQ(GetLastFileError(), ERROR_DISK_FULL);
  EXPECT_THROW(file.Stream()->WriteAnsiString("y"), EStreamWriteError);
  dup2(saved, fd);
  close(saved);
  file.Abort();
  EXPECT_EQ(dir.Read("s.bin"), "hello there");
}

}  // namespace
