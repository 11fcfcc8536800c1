/*
 * Runs the Windows-style calls of FileAPI against real files on Linux and checks that results and
 * error codes follow Windows rules. The tests that touch the disk each make their own TTestDir,
 * whose U gives the UTF-16 name for the API and whose Sys gives the byte path for plain system
 * calls. Many results are therefore confirmed with stat or the file's content and not by the API
 * alone. A failure is checked in two steps, first the return value and then GetLastFileError,
 * before another FileAPI call can replace the code. TLockHolder plays the second process in the
 * sharing test.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FileTestDir.h"
#include "core/FileAPI.h"

using namespace qv;
using qvtest::TLockHolder;
using qvtest::TTestDir;

namespace {

// Collects the names in the order the API delivers them, which is what lets callers check sorting.
// The first name comes from FindFirstFile itself, hence the do loop. When nothing matches the list
// is empty and there is no handle to close.
std::vector<std::u16string> List(const std::u16string& pattern) {
  std::vector<std::u16string> names;
  TWin32FindData d;
  THandle h = FileAPI->FindFirstFile(pattern, d);
  if (h == INVALID_HANDLE_VALUE) return names;
  do names.push_back(d.FileName);
  while (FileAPI->FindNextFile(h, d));
  // Tells a normal end of the listing from a search that broke off. It is read before FindClose so
  // that the code is still the one set by the last FindNextFile.
  EXPECT_EQ(GetLastFileError(), ERROR_NO_MORE_FILES);
  FileAPI->FindClose(h);
  return names;
}

}  // namespace

TEST(FileAPI, LongPathPrefixOnStrings) {
  // Three units of drive prefix and 244 letters make 247, the longest path that stays as it is.
  // One more letter makes 248 and brings the prefix.
  std::u16string local247 = u"C:\\" + std::u16string(244, u'a');
  std::u16string local248 = local247 + u"b";
  ASSERT_EQ(local247.size(), 247u);
  EXPECT_EQ(AddLongPathPrefix(local247), local247);
  EXPECT_EQ(AddLongPathPrefix(local248), u"\\\\?\\" + local248);
  std::u16string unc = u"\\\\srv\\share\\" + std::u16string(236, u'x');
  ASSERT_EQ(unc.size(), 248u);
  EXPECT_EQ(AddLongPathPrefix(unc), u"\\\\?\\UNC\\srv\\share\\" + std::u16string(236, u'x'));
  // A path that already has the prefix comes back unchanged, so adding it twice doesn't stack it.
  EXPECT_EQ(AddLongPathPrefix(u"\\\\?\\" + local248), u"\\\\?\\" + local248);

  std::u16string uncName = u"\\\\?\\UNC\\srv\\share\\app.exe";
  EXPECT_EQ(StripLongPathPrefix(uncName, Length(uncName)), u"\\\\srv\\share\\app.exe");
  std::u16string drive = u"\\\\?\\C:\\app.exe";
  EXPECT_EQ(StripLongPathPrefix(drive, Length(drive)), u"C:\\app.exe");
  // The second argument is the number of units to use. A negative length gives an empty text, and
  // 4 cuts the unprefixed path down to /usr.
  EXPECT_EQ(StripLongPathPrefix(u"/usr/bin/x", -1), u"");
  EXPECT_EQ(StripLongPathPrefix(u"/usr/bin/x", 4), u"/usr");
}

TEST(FileAPI, WindowsOnlyFactsOnLinux) {
  TTestDir dir;
  dir.Write("a.txt", "x");
  EXPECT_EQ(FileAPI->GetFileVersion(dir.U("a.txt")), -1);
  std::string shortPath;
  EXPECT_TRUE(FileAPI->GetShortPathAnsi(dir.U("a.txt"), shortPath));
  EXPECT_EQ(shortPath, dir.Sys("a.txt"));
  EXPECT_FALSE(FileAPI->GetShortPathAnsi(dir.U("missing.txt"), shortPath));
  // The call reports failure but still fills in the long path, replacing the text left by the
  // successful call above.
  EXPECT_EQ(shortPath, dir.Sys("missing.txt"));
  TWin32FindData d;
  THandle h = FileAPI->FindFirstFile(dir.U("a.txt"), d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.AlternateFileName, d.FileName);  // the short name is the long name
  FileAPI->FindClose(h);
  EXPECT_FALSE(FileAPI->GetModuleFileName(nullptr).empty());
  // Holds only while the test program is started under a name that contains test_core; renaming it
  // breaks this check and the one on the first argument.
  EXPECT_NE(FileAPI->GetCommandLine().find(u"test_core"), std::u16string::npos);
  const std::vector<std::u16string> arguments = FileAPI->GetCommandArguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_NE(arguments[0].find(u"test_core"), std::u16string::npos);
}

// /proc/<pid>/cmdline: NUL-terminated arguments, empty ones kept.
TEST(FileAPI, CmdlineBytesSplitAtNulOnly) {
  // The length has to be given because the text contains NULs and would otherwise end after prog.
  // The 26 bytes include the NUL that closes the last argument, which must not produce an empty
  // sixth one.
  const std::string bytes("prog\0a b\0\0q\"t\nx\0caf\xc3\xa9.mp4\0", 26);
  using V = std::vector<std::u16string>;
  EXPECT_EQ(SplitCmdlineArguments(bytes), (V{u"prog", u"a b", u"", u"q\"t\nx", u"caf\u00e9.mp4"}));
  // Eleven bytes without a closing NUL: the unfinished last argument still counts.
  EXPECT_EQ(SplitCmdlineArguments(std::string("last\0no-nul", 11)), (V{u"last", u"no-nul"}));
  EXPECT_TRUE(SplitCmdlineArguments("").empty());
}

TEST(FileAPI, ListingsAreSortedAndFollowWindowsWildcards) {
  TTestDir dir;
  for (const char* n : {"b.txt", "A.TXT", "c", "Readme", "x.tar.gz", "d.txtx"}) dir.Write(n, "1");
  mkdir(dir.Sys("Sub").c_str(), 0755);
  // The order ignores case, so Readme stands between d.txtx and Sub. Folders are listed along with
  // files, while the . and .. entries are not.
  EXPECT_EQ(List(dir.U("*.*")),
            (std::vector<std::u16string>{u"A.TXT", u"b.txt", u"c", u"d.txtx", u"Readme", u"Sub", u"x.tar.gz"}));
  EXPECT_EQ(List(dir.U("*.txt")), (std::vector<std::u16string>{u"A.TXT", u"b.txt"}));
  // The question mark takes exactly one character and the star takes the rest, dots included,
  // which is why x.tar.gz matches.
  EXPECT_EQ(List(dir.U("?.t*")), (std::vector<std::u16string>{u"A.TXT", u"b.txt", u"d.txtx", u"x.tar.gz"}));
  // A pattern that ends in a dot selects the names that have no dot at all.
  EXPECT_EQ(List(dir.U("*.")), (std::vector<std::u16string>{u"c", u"Readme", u"Sub"}));
  EXPECT_EQ(List(dir.U("readme.*")), (std::vector<std::u16string>{u"Readme"}));
  // Backslashes from stored Windows paths work too.
  EXPECT_EQ(List(dir.U() + u"\\*.gz"), (std::vector<std::u16string>{u"x.tar.gz"}));

  TWin32FindData d;
  EXPECT_EQ(FileAPI->FindFirstFile(dir.U("*.doc"), d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastFileError(), ERROR_FILE_NOT_FOUND);
  // Here the folder itself is missing, which has its own code; the search above found the folder
  // but no matching name.
  EXPECT_EQ(FileAPI->FindFirstFile(dir.U("nope/*.*"), d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastFileError(), ERROR_PATH_NOT_FOUND);
  // A name without wildcards is looked up exactly (names on disk are case-sensitive).
  EXPECT_EQ(FileAPI->FindFirstFile(dir.U("readme"), d), INVALID_HANDLE_VALUE);
}

// Checks the matcher without a disk. A star can run over dots, but the pattern must reach the end
// of the name: *.gz fits x.tar.gz and *.tar does not. Case is ignored beyond ASCII too, as the
// last row shows.
TEST(FileAPI, WildcardTable) {
  struct {
    const char16_t* Name;
    const char16_t* Pattern;
    bool Match;
  } cases[] = {
      {u"a.txt", u"*.*", true},      {u"noext", u"*.*", true},    {u"noext", u"*.", true},
      {u"a.txt", u"*.", false},      {u"abc", u"a?c", true},      {u"ac", u"a?c", false},
      {u"ABC.Txt", u"abc.TXT", true}, {u"x.tar.gz", u"*.gz", true}, {u"x.tar.gz", u"*.tar", false},
      {u"file", u"file.*", true},    {u"file.c", u"file.*", true}, {u"\u00C4rger", u"\u00E4*", true},
  };
  for (auto& c : cases) EXPECT_EQ(MatchesWildcard(c.Name, c.Pattern), c.Match) << (const char*)UnicodeToUTF8(c.Pattern).c_str();
}

TEST(FileAPI, AttributesTimesAndSizeOnDisk) {
  TTestDir dir;
  dir.Write("f.bin", std::string(10000, 'z'));
  std::u16string f = dir.U("f.bin");
  uint32_t a = FileAPI->GetFileAttributes(f);
  EXPECT_FALSE(a & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(a & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(FileAPI->SetFileAttributes(f, FILE_ATTRIBUTE_READONLY));
  struct stat st;
  stat(dir.Sys("f.bin").c_str(), &st);
  // Read-only means that all three write bits are gone, for owner, group and others.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_TRUE(FileAPI->GetFileAttributes(f) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(FileAPI->SetFileAttributes(f, 0));
  EXPECT_FALSE(FileAPI->GetFileAttributes(f) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(FileAPI->GetFileAttributes(dir.U()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(FileAPI->GetFileAttributes(dir.U("missing")), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastFileError(), ERROR_FILE_NOT_FOUND);
  // The parent folder is missing here, not just the last name, so the code changes from file not
  // found to path not found.
  EXPECT_EQ(FileAPI->GetFileAttributes(dir.U("missing/deeper")), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastFileError(), ERROR_PATH_NOT_FOUND);

  TWin32FindData d;
  THandle h = FileAPI->FindFirstFile(f, d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FileAPI->FindClose(h);
  EXPECT_EQ(d.FileSize, 10000);
  // st_blocks counts units of 512 bytes whatever the block size of the file system. The structure
  // was filled before the read-only flag was cleared, but that changes neither the blocks nor the
  // modification time.
  EXPECT_EQ(d.AllocationSize, static_cast<int64_t>(st.st_blocks) * 512);
  // File times count steps of 100 nanoseconds: seconds are multiplied by 10,000,000 and
  // nanoseconds divided by 100. A time of 1.5 seconds after the Unix epoch adds 15,000,000.
  EXPECT_EQ(d.LastWriteTime, kUnixEpochAsFileTime + static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 +
                                 st.st_mtim.tv_nsec / 100);

  // Setting times through a handle.
  THandle fh = FileAPI->CreateFile(f, GENERIC_WRITE, 7, nullptr, OPEN_EXISTING, 0);
  ASSERT_NE(fh, INVALID_HANDLE_VALUE);
  TFileTime when = kUnixEpochAsFileTime + 1000000000LL * 10000000LL;  // 2001-09-09
  EXPECT_TRUE(FileAPI->SetFileTime(fh, nullptr, &when, &when));
  FileAPI->CloseHandle(fh);
  // The structure still holds the values from before SetFileTime, so it has to be read again.
  stat(dir.Sys("f.bin").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

TEST(FileAPI, CreateFileDispositionsAndErrors) {
  TTestDir dir;
  std::u16string f = dir.U("new.dat");
  EXPECT_EQ(FileAPI->CreateFile(f, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastFileError(), ERROR_FILE_NOT_FOUND);
  THandle h = FileAPI->CreateFile(f, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint32_t n = 0;
  EXPECT_TRUE(FileAPI->WriteFile(h, "hello", 5, n));
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(FileAPI->GetFileSize(h), 5);
  EXPECT_EQ(FileAPI->SeekFile(h, 2, 0), 2);
  // Cuts the file at the current position, which the seek has just set to 2; the five bytes
  // written become two.
  EXPECT_TRUE(FileAPI->SetEndOfFile(h));
  EXPECT_EQ(FileAPI->GetFileSize(h), 2);
  // Origin 1 counts from the current position: 2 - 10 would be -8, in front of the file's start.
  EXPECT_EQ(FileAPI->SeekFile(h, -10, 1), -1);
  EXPECT_EQ(GetLastFileError(), ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(FileAPI->CloseHandle(h));
  EXPECT_EQ(FileAPI->CreateFile(f, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastFileError(), ERROR_FILE_EXISTS);
  // An empty file has size 0, not -1.
  h = FileAPI->CreateFile(f, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0);
  EXPECT_EQ(FileAPI->GetFileSize(h), 0);
  FileAPI->CloseHandle(h);
  // A folder opens only with backup semantics.
  EXPECT_EQ(FileAPI->CreateFile(dir.U(), GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastFileError(), ERROR_ACCESS_DENIED);
  h = FileAPI->CreateFile(dir.U(), GENERIC_WRITE, 7, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  FileAPI->CloseHandle(h);
}

// Opens a FIFO's writing end again and again until stop is set, so that an open for
// reading that waits for a writer comes back.
class TFifoWriter {
 public:
  // The thread works on its own copy of the path, so the caller's string may be a temporary.
  explicit TFifoWriter(const std::string& path)
      : FThread([this, path] {
          while (!FStop) {
            // With O_NONBLOCK an open for writing fails at once while no reader has the FIFO open.
            // So the thread never hangs here and keeps looking at FStop, and a valid descriptor
            // proves that a reader was there.
            int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
              FOpened = true;
              close(fd);
            }
            usleep(20000);
          }
        }) {}
  ~TFifoWriter() {
    // Must come before the join, which would otherwise wait for a loop that never ends.
    FStop = true;
    FThread.join();
  }
  bool Opened() const { return FOpened; }

 private:
  // The flags must stay declared before the thread. Members are initialised in the order of their
  // declaration, and the thread reads FStop as soon as it starts.
  std::atomic<bool> FStop{false}, FOpened{false};
  std::thread FThread;
};

// A FIFO, a device or a link to one is not a file to read: the open neither waits for
// a writer nor reads endless bytes, it fails as for a missing file. A link to a
// regular file still opens.
TEST(FileAPI, OpensForReadingTakeRegularFilesOnly) {
  TTestDir dir;
  ASSERT_EQ(mkfifo(dir.Sys("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.Sys("fifo").c_str(), dir.Sys("to-fifo").c_str()), 0);
  dir.Write("plain", "text");
  ASSERT_EQ(symlink(dir.Sys("plain").c_str(), dir.Sys("to-plain").c_str()), 0);
  std::vector<std::string> refused{"fifo", "to-fifo"};
  // The device joins the list only if it could be made, so a run without the rights still checks
  // the FIFO and the link to it.
  if (mknod(dir.Sys("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) refused.push_back("zero");  // root only
  TFifoWriter writer(dir.Sys("fifo"));
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    THandle h = FileAPI->CreateFile(dir.U(name), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastFileError(), ERROR_FILE_NOT_FOUND);
    if (h != INVALID_HANDLE_VALUE) FileAPI->CloseHandle(h);
  }
  EXPECT_FALSE(writer.Opened()) << "no reader ever opened the FIFO";
  THandle h = FileAPI->CreateFile(dir.U("to-plain"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[8] = {};
  uint32_t n = 0;
  EXPECT_TRUE(FileAPI->ReadFile(h, buffer, sizeof buffer, n));
  // The buffer is larger than the file: the read succeeds and n gives the four bytes that were
  // there.
  EXPECT_EQ(std::string(buffer, n), "text");
  FileAPI->CloseHandle(h);
}

// With FILE_FLAG_OPEN_REPARSE_POINT a link at the name is refused and what it points
// to is neither created nor truncated.
TEST(FileAPI, OpeningWithoutFollowingLinks) {
  TTestDir dir;
  dir.Write("notes", "keep me");
  ASSERT_EQ(symlink(dir.Sys("notes").c_str(), dir.Sys("lock").c_str()), 0);
  // The two links cover the two kinds of damage: notes exists and could be truncated, new doesn't
  // exist and could be created.
  ASSERT_EQ(symlink(dir.Sys("new").c_str(), dir.Sys("dangling").c_str()), 0);
  for (const char* name : {"lock", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FileAPI->CreateFile(dir.U(name), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_FLAG_OPEN_REPARSE_POINT),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastFileError(), ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(dir.Read("notes"), "keep me");
  EXPECT_FALSE(dir.Exists("new"));
  THandle h = FileAPI->CreateFile(dir.U("own"), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_FLAG_OPEN_REPARSE_POINT);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << "a plain name opens as before";
  FileAPI->CloseHandle(h);
}

TEST(FileAPI, ShareModesAcrossProcesses) {
  TTestDir dir;
  dir.Write("task.run", "data");
  std::u16string f = dir.U("task.run");
  {
    TLockHolder other(dir.Sys("task.run"), LOCK_EX);
    // Exclusive, shared-read writer and plain reader all see the sharing violation;
    // a refused CREATE_ALWAYS leaves the file as it was.
    for (uint32_t share : {0u, 1u, 3u}) {
      EXPECT_EQ(FileAPI->CreateFile(f, GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, 0),
                INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastFileError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(dir.Read("task.run"), "data");
    // Ends the other process's lock early. The exclusive open that follows then shows that the
    // lock alone caused the refusals.
    other.Stop();
    THandle h = FileAPI->CreateFile(f, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    FileAPI->CloseHandle(h);
  }
  {
    // Another process writing while sharing reading: readers pass, exclusive opens fail.
    TLockHolder other(dir.Sys("task.run"), LOCK_SH);
    // The reader shares both reading and writing, so it can live beside the other holder. The next
    // open shares nothing and is refused.
    THandle r = FileAPI->CreateFile(f, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0);
    EXPECT_NE(r, INVALID_HANDLE_VALUE);
    FileAPI->CloseHandle(r);
    EXPECT_EQ(FileAPI->CreateFile(f, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastFileError(), ERROR_SHARING_VIOLATION);
  }
  // Within one process two exclusive opens also exclude each other, as on Windows.
  THandle a = FileAPI->CreateFile(f, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  // The first handle has to stay open until this check is done, because it is what refuses the
  // second open.
  EXPECT_EQ(FileAPI->CreateFile(f, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  FileAPI->CloseHandle(a);
}

TEST(FileAPI, MoveFileDoesNotReplaceUnlessAsked) {
  TTestDir dir;
  dir.Write("a", "A");
  dir.Write("b", "B");
  EXPECT_FALSE(FileAPI->MoveFile(dir.U("a"), dir.U("b"), 0));
  // An existing target has a different code here than in CreateFile with CREATE_NEW, which reports
  // ERROR_FILE_EXISTS.
  EXPECT_EQ(GetLastFileError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(dir.Read("b"), "B");
  EXPECT_TRUE(FileAPI->MoveFile(dir.U("a"), dir.U("b"), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(dir.Read("b"), "A");
  EXPECT_FALSE(dir.Exists("a"));
  EXPECT_TRUE(FileAPI->MoveFile(dir.U("b"), dir.U("c"), 0));
  EXPECT_EQ(dir.Read("c"), "A");
}
