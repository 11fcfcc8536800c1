#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <filesystem>

#include "FileTestDir.h"
#include "SecondUser.h"
#include "core/FileInfo.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/TempFolders.h"

using namespace qv;
using qvtest::TLockHolder;
using qvtest::TTestDir;

namespace {

// Whether another process could take path's lock exclusively right now.
bool LockFreeForOthers(const std::string& path) {
  int result[2];
  if (pipe(result) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_RDWR);
    char c = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
    (void)!write(result[1], &c, 1);
    _exit(0);
  }
  char c = 0;
  (void)!read(result[0], &c, 1);
  int status;
  waitpid(pid, &status, 0);
  close(result[0]);
  close(result[1]);
  return c == 1;
}

struct TEnvGuard {
  std::string Name, Old;
  bool Had;
  TEnvGuard(const char* name, const std::string& value) : Name(name) {
    const char* v = getenv(name);
    Had = v != nullptr;
    if (Had) Old = v;
    setenv(name, value.c_str(), 1);
  }
  ~TEnvGuard() {
    if (Had)
      setenv(Name.c_str(), Old.c_str(), 1);
    else
      unsetenv(Name.c_str());
  }
};

}  // namespace

TEST(TempFolders, RootIsPrivateToTheUser) {
  std::u16string root = GetTempRoot();
  EXPECT_EQ(ExtractFileName(root), u"QUORVANE_TEMP_ROOT1");
  EXPECT_EQ(root.back(), u'/');
  std::string base = PathToSystem(ExtractFileDir(ExcludeTrailingBackslash(root)));
  struct stat st;
  ASSERT_EQ(lstat(base.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(TempFolders, UserBaseChecksOwnerAndMode) {
  TTestDir dir;
  TEnvGuard noRuntime("XDG_RUNTIME_DIR", "");
  TEnvGuard tmp("TMPDIR", dir.Sys());
  TEnvGuard cache("XDG_CACHE_HOME", dir.Sys("cache"));
  std::string mine = dir.Sys("quorvane-" + std::to_string(geteuid()));
  // Created with mode 0700; a loose mode is tightened.
  EXPECT_EQ(GetUserTempBase(), UTF8ToUnicode(mine));
  chmod(mine.c_str(), 0777);
  EXPECT_EQ(GetUserTempBase(), UTF8ToUnicode(mine));
  struct stat st;
  stat(mine.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link planted under that name is not used.
  rmdir(mine.c_str());
  mkdir(dir.Sys("elsewhere").c_str(), 0700);
  ASSERT_EQ(symlink(dir.Sys("elsewhere").c_str(), mine.c_str()), 0);
  mkdir(dir.Sys("cache").c_str(), 0700);
  EXPECT_EQ(GetUserTempBase(), UTF8ToUnicode(dir.Sys("cache/quorvane-tmp-" + std::to_string(geteuid()))));
  if (geteuid() == 0) {
    // A folder of another user under that name is not used either.
    unlink(mine.c_str());
    mkdir(mine.c_str(), 0700);
    ASSERT_EQ(chown(mine.c_str(), 1, 1), 0);
    EXPECT_NE(GetUserTempBase(), UTF8ToUnicode(mine));
  }
  // $XDG_RUNTIME_DIR is used when it is ours.
  mkdir(dir.Sys("run").c_str(), 0700);
  TEnvGuard runtime("XDG_RUNTIME_DIR", dir.Sys("run"));
  EXPECT_EQ(GetUserTempBase(), dir.U("run"));
}

// With no private base the root is refused rather than put in the shared temporary
// folder, where another user may have planted its name as a link.
TEST(TempFolders, NoPrivateBaseRefusesInsteadOfUsingTheSharedFolder) {
  TTestDir dir;
  chmod(dir.Sys().c_str(), 01777);
  mkdir(dir.Sys("theirs").c_str(), 0777);
  std::string mine = dir.Sys("quorvane-" + std::to_string(geteuid()));
  ASSERT_EQ(symlink(dir.Sys("theirs").c_str(), mine.c_str()), 0);
  ASSERT_EQ(symlink(dir.Sys("theirs").c_str(), dir.Sys("QUORVANE_TEMP_ROOT1").c_str()), 0);
  if (geteuid() == 0) {
    lchown(mine.c_str(), qvtest::kSecondUid, qvtest::kSecondGid);
    lchown(dir.Sys("QUORVANE_TEMP_ROOT1").c_str(), qvtest::kSecondUid, qvtest::kSecondGid);
  }
  FinalizeTempFolders();
  {
    TEnvGuard noRuntime("XDG_RUNTIME_DIR", "");
    TEnvGuard tmp("TMPDIR", dir.Sys());
    TEnvGuard noCache("XDG_CACHE_HOME", "");
    TEnvGuard noHome("HOME", "");
    EXPECT_EQ(GetUserTempBase(), u"");
    EXPECT_EQ(GetTempRoot(), u"");
    EXPECT_THROW(CreateTempFolder(), EFolderError);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Sys("theirs")));
  }
  FinalizeTempFolders();
  EXPECT_NE(GetTempRoot(), u"");  // usable again once a private base exists
}

TEST(TempFolders, CreateAndRelease) {
  std::u16string a = CreateTempFolder();
  std::u16string b = CreateTempFolder(true, true);
  EXPECT_NE(a, b);
  EXPECT_EQ(ExtractFileDir(a, true), GetTempRoot());
  EXPECT_TRUE(DirectoryExists(a));
  EXPECT_TRUE(FileExists(a + u".lock"));
  EXPECT_EQ(b.back(), u'/');
  std::string bName = UnicodeToUTF8(ExtractFileName(b));
  EXPECT_TRUE(std::regex_match(bName, std::regex(R"(\[[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\])")))
      << bName;
  EXPECT_TRUE(std::regex_match(UnicodeToUTF8(ExtractFileName(a)), std::regex(R"(\{[0-9A-F-]{36}\})")));
  // The lock is really held: no other process can take it.
  EXPECT_FALSE(LockFreeForOthers(PathToSystem(a + u".lock")));
  // And another process's clean-up leaves the folder alone.
  CleanStaleTempFolders(GetTempRoot());
  EXPECT_TRUE(DirectoryExists(a));

  std::u16string mine = CreateTempFolder();
  std::string marker = PathToSystem(mine + u"/data.txt");
  FILE* f = fopen(marker.c_str(), "w");
  fclose(f);
  // Releasing without the lock stream (the module keeps it until exit) still deletes.
  EXPECT_TRUE(ReleaseTempFolder(mine, nullptr));
  EXPECT_FALSE(DirectoryExists(mine));
  EXPECT_FALSE(ReleaseTempFolder(mine, nullptr));
}

TEST(TempFolders, StaleCleanupRespectsLiveLocks) {
  TTestDir root;
  root.Write("{LIVE}/keep.txt", "x");
  root.Write("{LIVE}.lock", "");
  root.Write("{DEAD}/sub/gone.txt", "x");
  root.Write("{DEAD}.lock", "");
  root.Write("{ORPHAN}.lock", "");
  root.Write("{NOLOCK}/stays.txt", "x");
  TLockHolder live(root.Sys("{LIVE}.lock"), LOCK_EX);
  CleanStaleTempFolders(root.U());
  EXPECT_TRUE(root.Exists("{LIVE}/keep.txt"));
  EXPECT_TRUE(root.Exists("{LIVE}.lock"));
  EXPECT_FALSE(root.Exists("{DEAD}"));
  EXPECT_FALSE(root.Exists("{DEAD}.lock"));
  EXPECT_FALSE(root.Exists("{ORPHAN}.lock"));
  EXPECT_TRUE(root.Exists("{NOLOCK}/stays.txt"));  // only folders beside a lock file are judged
  live.Stop();
  CleanStaleTempFolders(root.U());
  EXPECT_FALSE(root.Exists("{LIVE}"));
  EXPECT_FALSE(root.Exists("{LIVE}.lock"));
}

TEST(TempFolders, FolderThatResistsKeepsAFreshLock) {
  TTestDir root;
  root.Write("{STUCK}/f.txt", "x");
  root.Write("{STUCK}.lock", "");
  // A name that is not UTF-8 cannot be reached by the program, so the folder stays.
  root.Write("{STUCK}/\xFF\xFE", "x");
  CleanStaleTempFolders(root.U());
  EXPECT_TRUE(root.Exists("{STUCK}"));
  EXPECT_TRUE(root.Exists("{STUCK}.lock"));
  EXPECT_TRUE(LockFreeForOthers(root.Sys("{STUCK}.lock")));  // closed at once
  unlink(root.Sys("{STUCK}/\xFF\xFE").c_str());
  CleanStaleTempFolders(root.U());
  EXPECT_FALSE(root.Exists("{STUCK}"));
  EXPECT_FALSE(root.Exists("{STUCK}.lock"));
}
