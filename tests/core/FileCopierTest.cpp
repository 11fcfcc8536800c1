/*
 * Checks single file and folder copies: what a copy keeps of its source, which result code each
 * obstacle gives, and what is left on disk when a copy is declined, cancelled, fails or is killed.
 * The callbacks are methods of small structs bound to the copier, which calls them during CopyFile
 * or CopyFolder; through them a test answers, cancels, shrinks the source or kills the process at
 * a known point. Counting a folder's entries afterwards finds pending files whose names the tests
 * don't know. The umask and AtomicFileUnnamedPending apply to the whole process, so tests that
 * change them set them back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <signal.h>
#include <sys/wait.h>

#include "FileTestDir.h"
#include "SecondUser.h"
#include "core/AtomicFile.h"
#include "core/FileCopier.h"
#include "core/FileInfo.h"
#include "core/List.h"
#include "core/Paths.h"
#include "core/StringList.h"

using namespace qv;
using qvtest::TLockHolder;
using qvtest::TTestDir;

namespace {

// Records what the copier asks and reports, and steers it through its fields. It is bound by
// address, so it must outlive the copies it is used for.
struct TCallbacks {
  bool Answer = false;
  int Asked = 0;
  // Counts from 1, as the call is recorded before the comparison. The default -1 equals no count
  // and so never cancels.
  int CancelAtCall = -1;
  std::vector<std::pair<int64_t, int64_t>> Progress;
  bool Ask(TFileCopier*, const std::u16string&, const std::u16string&) {
    ++Asked;
    return Answer;
  }
  void OnProgress(TFileCopier*, const std::u16string&, const std::u16string&, int64_t done, int64_t total,
                  bool& cancel) {
    Progress.push_back({done, total});
    // The call number is the size of Progress, so a test that reuses the struct must clear the
    // list or the count runs on from the previous copy.
    if (static_cast<int>(Progress.size()) == CancelAtCall) cancel = true;
  }
  // True means the entry is copied. The extension is compared with its dot.
  bool SkipLogs(TFileCopier*, const std::u16string&, TFileInfo* entry) { return entry->Extension() != u".log"; }
};

// Counts files, folders and links directly inside the folder, without going deeper. Names that
// start with a dot count too, so a hidden pending file is noticed.
size_t EntriesIn(const std::string& folder) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(folder)) (void)e, ++n;
  return n;
}

}  // namespace

TEST(FileCopier, CopiesContentTimesAndReadOnly) {
  TTestDir dir;
  dir.Write("src.bin", std::string(100000, 'q'));
  // The first time is the last access, the second the last modification. They differ, so a copy
  // that mixed them up would fail the check on 1200000000.
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  utimensat(AT_FDCWD, dir.Sys("src.bin").c_str(), times, 0);
  chmod(dir.Sys("src.bin").c_str(), 0444);
  // The first two flags keep properties of the source, and the last allows an existing destination
  // to be replaced.
  EXPECT_EQ(CopyOneFile(dir.U("src.bin"), dir.U("dst.bin"), true, true, false), 0);
  EXPECT_EQ(dir.Read("dst.bin"), std::string(100000, 'q'));
  struct stat st;
  stat(dir.Sys("dst.bin").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(EntriesIn(dir.Sys()), 2u);  // no pending file left behind

  // Without the keep flags the copy is writable and fresh.
  EXPECT_EQ(CopyOneFile(dir.U("src.bin"), dir.U("plain.bin"), false, false, false), 0);
  stat(dir.Sys("plain.bin").c_str(), &st);
  // The source is still 0444 here, so the owner's write bit shows that its read-only state was not
  // carried over.
  EXPECT_NE(st.st_mode & 0200, 0u);
  EXPECT_NE(st.st_mtim.tv_sec, 1200000000);
}

TEST(FileCopier, ResultCodes) {
  TTestDir dir;
  dir.Write("a", "new");
  dir.Write("b", "old");
  mkdir(dir.Sys("folder").c_str(), 0755);
  EXPECT_EQ(CopyOneFile(dir.U("missing"), dir.U("x"), true, true, true), TFileCopier::cfNoSource);
  // A folder in place of the source file counts as no source, the same as a missing name.
  EXPECT_EQ(CopyOneFile(dir.U("folder"), dir.U("x"), true, true, true), TFileCopier::cfNoSource);
  EXPECT_EQ(CopyOneFile(dir.U("a"), dir.U("folder"), true, true, true), TFileCopier::cfDestination);
  EXPECT_EQ(CopyOneFile(dir.U("a"), dir.U("b"), true, true, false), TFileCopier::cfDestination);
  EXPECT_EQ(dir.Read("b"), "old");
  // Missing parent folders are not created for a single file; the copy fails on the destination
  // side, as it does for an existing file without permission to overwrite.
  EXPECT_EQ(CopyOneFile(dir.U("a"), dir.U("no/such/folder/x"), true, true, true), TFileCopier::cfDestination);
  EXPECT_EQ(CopyOneFile(dir.U("a"), dir.U("b"), true, true, true), TFileCopier::cfCopied);
  EXPECT_EQ(dir.Read("b"), "new");
  // A file onto itself survives.
  EXPECT_EQ(CopyOneFile(dir.U("a"), dir.U("a"), true, true, true), TFileCopier::cfCopied);
  EXPECT_EQ(dir.Read("a"), "new");
}

TEST(FileCopier, AskingBeforeOverwriting) {
  TTestDir dir;
  dir.Write("src", "fresh");
  dir.Write("dst", "existing");
  TCallbacks cb;
  Ref<TFileCopier> c = MakeRef<TFileCopier>();
  c->OnAskOverwrite = TFileCopier::TAskOverwrite::Bind<&TCallbacks::Ask>(&cb);
  // Overwrite is not set, so the existing destination leads to the question. The default answer is
  // false, and the copy ends as declined without touching the file.
  EXPECT_EQ(c->CopyFile(dir.U("src"), dir.U("dst")), TFileCopier::cfDeclined);
  EXPECT_EQ(dir.Read("dst"), "existing");
  EXPECT_EQ(cb.Asked, 1);
  cb.Answer = true;
  EXPECT_EQ(c->CopyFile(dir.U("src"), dir.U("dst")), TFileCopier::cfCopied);
  EXPECT_EQ(dir.Read("dst"), "fresh");
  // These are the five bytes of fresh; the declined attempt before it added nothing.
  EXPECT_EQ(c->BytesCopied, 5);
}

TEST(FileCopier, CancelledCopyKeepsTheOldFileAndLeavesNoNewOne) {
  TTestDir dir;
  dir.Write("src", std::string(50000, 's'));
  dir.Write("old", "precious");
  TCallbacks cb;
  // Progress is reported once at the start with 0 bytes and then after each block. The second call
  // therefore comes after the first 16384 of 50000 bytes, when there is already data to throw
  // away.
  cb.CancelAtCall = 2;
  Ref<TFileCopier> c = MakeRef<TFileCopier>();
  c->BufferSize = 100;  // used as 16384
  c->Overwrite = true;
  c->OnProgress = TFileCopier::TProgress::Bind<&TCallbacks::OnProgress>(&cb);
  EXPECT_EQ(c->CopyFile(dir.U("src"), dir.U("old")), TFileCopier::cfDeclined);
  EXPECT_EQ(c->Buffer().size(), 16384u);
  EXPECT_EQ(dir.Read("old"), "precious");
  // Without this the next copy would start at call 3, and the cancellation at call 2 would never
  // come.
  cb.Progress.clear();
  EXPECT_EQ(c->CopyFile(dir.U("src"), dir.U("new")), TFileCopier::cfDeclined);
  EXPECT_FALSE(dir.Exists("new"));
  EXPECT_EQ(EntriesIn(dir.Sys()), 2u);

  cb.CancelAtCall = -1;
  cb.Progress.clear();
  c->BufferSize = 50000000;
  EXPECT_EQ(c->CopyFile(dir.U("src"), dir.U("new")), TFileCopier::cfCopied);
  // Requested sizes are limited in both directions: 100 was raised to 16384, and 50000000 is
  // lowered to 16777216.
  EXPECT_EQ(c->Buffer().size(), 16777216u);
  // The buffer is now larger than the file, so one block holds it all and only the starting and
  // the final call remain.
  EXPECT_EQ(cb.Progress, (std::vector<std::pair<int64_t, int64_t>>{{0, 50000}, {50000, 50000}}));
}

TEST(FileCopier, FailedCopyKeepsTheOldFileAndLeavesNoNewOne) {
  TTestDir dir;
  dir.Write("src", std::string(50000, 's'));
  dir.Write("old", "precious");
  // The source shrinks under the copy: reading it ends before its size.
  struct TShrinker {
    std::string Source;
    void OnProgress(TFileCopier*, const std::u16string&, const std::u16string&, int64_t done, int64_t, bool&) {
      // Waits until the first block has been read, then empties the source. The next read finds
      // the end with 50000 - 16384 = 33616 bytes still expected.
      if (done > 0) (void)!truncate(Source.c_str(), 0);
    }
  } shrinker{dir.Sys("src")};
  Ref<TFileCopier> c = MakeRef<TFileCopier>();
  // Has to be smaller than the source. With a buffer for the whole file everything would be read
  // before the callback could shrink it.
  c->BufferSize = 16384;
  c->Overwrite = true;
  c->OnProgress = TFileCopier::TProgress::Bind<&TShrinker::OnProgress>(&shrinker);
  EXPECT_EQ(c->CopyFile(dir.U("src"), dir.U("old")), TFileCopier::cfReadFailed);
  EXPECT_EQ(dir.Read("old"), "precious");
  EXPECT_EQ(EntriesIn(dir.Sys()), 2u);  // no pending file left behind

  // The first copy left the source empty, so it is filled again for the case without an old
  // destination.
  dir.Write("src", std::string(50000, 's'));
  EXPECT_EQ(c->CopyFile(dir.U("src"), dir.U("new")), TFileCopier::cfReadFailed);
  EXPECT_FALSE(dir.Exists("new"));
  EXPECT_EQ(EntriesIn(dir.Sys()), 2u);
}

TEST(FileCopier, FileInUseByAnotherProcessIsNotReplaced) {
  TTestDir dir;
  dir.Write("src", "new");
  dir.Write("task.run", "running");
  TLockHolder holder(dir.Sys("task.run"), LOCK_EX);
  // A lock held elsewhere gives the same code as any other destination that can't be written.
  EXPECT_EQ(CopyOneFile(dir.U("src"), dir.U("task.run"), true, true, true), TFileCopier::cfDestination);
  EXPECT_EQ(dir.Read("task.run"), "running");
  // Once the lock is gone the same call succeeds, which shows that nothing else stood in its way.
  holder.Stop();
  EXPECT_EQ(CopyOneFile(dir.U("src"), dir.U("task.run"), true, true, true), TFileCopier::cfCopied);
}

TEST(FileCopier, FolderTreesFiltersAndCounting) {
  TTestDir dir;
  dir.Write("src/a.txt", "aaa");
  dir.Write("src/skip.log", "llll");
  dir.Write("src/sub/b.txt", "bb");
  dir.Write("src/sub/deeper/c.txt", "c");
  EXPECT_TRUE(CopyFolderTree(dir.U("src"), dir.U("copy"), true, true, false));
  EXPECT_EQ(dir.Read("copy/sub/deeper/c.txt"), "c");
  EXPECT_EQ(dir.Read("copy/skip.log"), "llll");

  Ref<TFileCopier> c = MakeRef<TFileCopier>();
  TCallbacks cb;
  c->OnFilter = TFileCopier::TFilter::Bind<&TCallbacks::SkipLogs>(&cb);
  // The destination may end in a separator.
  EXPECT_TRUE(c->CopyFolder(dir.U("src"), dir.U("filtered/")));
  EXPECT_EQ(c->FilesCopied, 3);
  // The bytes of the three files that pass the filter: 3 for a.txt, 2 for b.txt and 1 for c.txt.
  EXPECT_EQ(c->BytesCopied, 6);
  EXPECT_FALSE(dir.Exists("filtered/skip.log"));
  EXPECT_EQ(c->EntryList()->Count(), 0);  // entries are released afterwards

  Ref<TFileCopier> counter = MakeRef<TFileCopier>();
  counter->CountOnly = true;
  EXPECT_TRUE(counter->CopyFolder(dir.U("src"), dir.U("counted")));
  // No filter is set here, so the four bytes of skip.log are added to the other six.
  EXPECT_EQ(counter->BytesCopied, 10);
  EXPECT_TRUE(dir.Exists("counted"));
  EXPECT_EQ(EntriesIn(dir.Sys("counted")), 0u);  // only the top folder is made

  // Existing files are not overwritten: those copies fail, the others still happen.
  dir.Write("src/new.txt", "n");
  EXPECT_FALSE(CopyFolderTree(dir.U("src"), dir.U("copy"), true, true, false));
  EXPECT_EQ(dir.Read("copy/new.txt"), "n");
}

TEST(FileCopier, CopiesKeepTheSourcesPermissionsAndTheDestinationsMode) {
  // Fixes the mask, so that the expected modes don't depend on the shell the tests run from.
  const mode_t oldMask = umask(022);
  struct TCase {
    mode_t Source;
    int Destination;  // -1: no file yet
    mode_t Expected;
  } cases[] = {
      {0600, -1, 0600},    // a private file stays private
      {0755, -1, 0755},    // a script stays executable
      {0640, -1, 0640},
      {0644, 0600, 0600},  // an existing destination keeps its mode
      {0600, 0755, 0755},
  };
  for (const TCase& c : cases) {
    TTestDir dir;
    dir.Write("src", "content");
    // chmod sets the mode exactly, whereas a mode given when a file is created would pass through
    // the mask.
    chmod(dir.Sys("src").c_str(), c.Source);
    if (c.Destination >= 0) {
      dir.Write("dst", "old");
      chmod(dir.Sys("dst").c_str(), static_cast<mode_t>(c.Destination));
    }
    EXPECT_EQ(CopyOneFile(dir.U("src"), dir.U("dst"), true, true, true), TFileCopier::cfCopied);
    struct stat st;
    ASSERT_EQ(stat(dir.Sys("dst").c_str(), &st), 0);
    // Compares the special bits as well as the nine permission bits, so a copy that gained one
    // would fail.
    EXPECT_EQ(st.st_mode & 07777, c.Expected) << std::oct << c.Source << " over " << c.Destination;
    EXPECT_EQ(dir.Read("dst"), "content");
  }
  umask(oldMask);
}

TEST(FileCopier, ASecondUserCannotReadTheCopyOfAPrivateFile) {
  QV_SKIP_UNLESS_ROOT();
  TTestDir dir;
  // Lets the second user enter the folder, so that a refused read comes from the mode of the copy
  // and not from the folder above it.
  chmod(dir.Sys().c_str(), 0755);
  dir.Write("secret", "private words");
  chmod(dir.Sys("secret").c_str(), 0600);
  dir.Write("theirs", "old");
  ASSERT_EQ(chown(dir.Sys("theirs").c_str(), qvtest::kSecondUid, qvtest::kSecondGid), 0);
  chmod(dir.Sys("theirs").c_str(), 0640);
  ASSERT_EQ(CopyOneFile(dir.U("secret"), dir.U("copy"), true, true, false), TFileCopier::cfCopied);
  // A result other than 0 means that cat could not read the copy.
  EXPECT_NE(qvtest::RunAsSecondUser("cat " + dir.Sys("copy")), 0);
  // A replaced file keeps its owner and mode.
  ASSERT_EQ(CopyOneFile(dir.U("secret"), dir.U("theirs"), true, true, true), TFileCopier::cfCopied);
  struct stat st;
  ASSERT_EQ(stat(dir.Sys("theirs").c_str(), &st), 0);
  // The copy runs as root, so a replacement that didn't hand the file back would leave it owned by
  // root. The mode is the destination's 0640, not the source's 0600.
  EXPECT_EQ(st.st_uid, qvtest::kSecondUid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// SIGKILL in the middle of a copy: nothing named is left, or (where pending files
// need a name) the next copy to the same destination removes it.
TEST(FileCopier, AKilledCopyLeavesNothingForEver) {
  for (bool unnamed : {true, false}) {
    TTestDir dir;
    dir.Write("src", std::string(1 << 20, 's'));
    dir.Write("dst", "old");
    // The copy runs in a child because it has to die in the middle. What the child sets in its own
    // memory, such as the pending mode, doesn't reach the parent.
    pid_t child = fork();
    if (child == 0) {
      AtomicFileUnnamedPending = unnamed;
      struct TKiller {
        void OnProgress(TFileCopier*, const std::u16string&, const std::u16string&, int64_t done, int64_t, bool&) {
          // SIGKILL can't be caught, so no destructor or other cleanup runs after the first block.
          // The file has 64 blocks of 16384 bytes, so the copy is far from done.
          if (done > 0) raise(SIGKILL);
        }
      } killer;
      Ref<TFileCopier> c = MakeRef<TFileCopier>();
      c->BufferSize = 16384;
      c->Overwrite = true;
      c->OnProgress = TFileCopier::TProgress::Bind<&TKiller::OnProgress>(&killer);
      c->CopyFile(UTF8ToUnicode(dir.Sys("src")), UTF8ToUnicode(dir.Sys("dst")));
      // Reached only if the copy came back alive, which the signal check below then reports. _exit
      // skips destructors, so the child can't remove the test folder that the parent still needs.
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << unnamed;
    EXPECT_EQ(dir.Read("dst"), "old");
    // The source and the destination, and in the named mode also the pending file the child left
    // behind.
    EXPECT_EQ(EntriesIn(dir.Sys()), unnamed ? 2u : 3u);
    AtomicFileUnnamedPending = unnamed;
    // Runs in the same mode as the killed copy. In the named mode it must also clear away the
    // leftover, which the count of 2 confirms.
    EXPECT_EQ(CopyOneFile(dir.U("src"), dir.U("dst"), true, true, true), TFileCopier::cfCopied);
    AtomicFileUnnamedPending = true;
    EXPECT_EQ(EntriesIn(dir.Sys()), 2u) << unnamed;
  }
}

// Links inside a copied tree are copied as links: a link to an outside folder is not
// entered, and a link to an ancestor does not loop.
TEST(FileCopier, FolderCopiesCopyLinksAsLinks) {
  TTestDir dir;
  dir.Write("outside/victim.txt", "outside");
  dir.Write("src/a.txt", "a");
  dir.Write("src/sub/b.txt", "b");
  ASSERT_EQ(symlink(dir.Sys("outside").c_str(), dir.Sys("src/out").c_str()), 0);
  // From inside src/sub this leads back to src, so a copier that entered links would go round
  // without end.
  ASSERT_EQ(symlink("..", dir.Sys("src/sub/up").c_str()), 0);
  ASSERT_EQ(symlink("../outside/victim.txt", dir.Sys("src/file").c_str()), 0);
  ASSERT_EQ(symlink("missing", dir.Sys("src/dangling").c_str()), 0);

  Ref<TFileCopier> c = MakeRef<TFileCopier>();
  EXPECT_TRUE(c->CopyFolder(dir.U("src"), dir.U("copy")));
  EXPECT_EQ(dir.Read("copy/sub/b.txt"), "b");
  struct TLink {
    const char* Name;
    // Null stands for the absolute path of the outside folder, which is known only once the test
    // folder exists.
    const char* Text;
  } links[] = {{"copy/out", nullptr}, {"copy/sub/up", ".."}, {"copy/file", "../outside/victim.txt"},
               {"copy/dangling", "missing"}};
  for (const TLink& l : links) {
    struct stat st;
    // lstat looks at the link itself. stat would follow it, which fails for the dangling one and
    // hides whether the others are links.
    ASSERT_EQ(lstat(dir.Sys(l.Name).c_str(), &st), 0) << l.Name;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << l.Name;
    // readlink adds no closing NUL. The zeroed buffer, with its last byte held back, supplies one.
    char text[512] = {};
    ASSERT_GT(readlink(dir.Sys(l.Name).c_str(), text, sizeof text - 1), 0);
    EXPECT_EQ(std::string(text), l.Text ? std::string(l.Text) : dir.Sys("outside")) << l.Name;
  }
  EXPECT_EQ(c->FilesCopied, 6);  // two files and four links
  // These are a.txt, sub, out, file and dangling; the folder sub holds b.txt and up.
  EXPECT_EQ(EntriesIn(dir.Sys("copy")), 5u);
  EXPECT_EQ(EntriesIn(dir.Sys("copy/sub")), 2u);

  // Copying again without overwriting refuses the existing links, with overwriting
  // replaces them.
  EXPECT_FALSE(CopyFolderTree(dir.U("src"), dir.U("copy"), true, true, false));
  EXPECT_TRUE(CopyFolderTree(dir.U("src"), dir.U("copy"), true, true, true));
  // Replacing copy/file has to swap the link itself; writing through it would reach this file.
  EXPECT_EQ(dir.Read("outside/victim.txt"), "outside");
}

TEST(FileCopier, PathHelpersAndNewestFolder) {
  // A trailing separator is ignored, and both kinds of slash separate. The flag of ExtractPathHead
  // decides whether the last separator stays on.
  EXPECT_EQ(ExtractPathTail(u"a/b/c/"), u"c");
  EXPECT_EQ(ExtractPathTail(u"a\\b"), u"b");
  EXPECT_EQ(ExtractPathHead(u"a/b\\c", false), u"a/b");
  EXPECT_EQ(ExtractPathHead(u"a/b\\c", true), u"a/b\\");
  EXPECT_EQ(ExtractPathHead(u"", true), u"");

  TTestDir dir;
  // The order of these writes matters: newer is created last, so its creation time is the later
  // one.
  dir.Write("p/older/apr.ini", "1");
  dir.Write("p/none/other.ini", "1");
  dir.Write("p/newer/apr.ini", "1");
  // Without birth times the creation time is the modification time: set the older
  // one's back so the order holds either way.
  struct statx x;
  if (statx(AT_FDCWD, dir.Sys("p/newer").c_str(), 0, STATX_BTIME, &x) != 0 || !(x.stx_mask & STATX_BTIME)) {
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, dir.Sys("p/older").c_str(), old, 0);
  }
  Ref<TStringList> names = MakeRef<TStringList>();
  names->Add(u"older");
  names->Add(u"newer");
  // Starts at a value that no result here has, so the checks show that the call really wrote it.
  int32_t position = 99;
  std::u16string chosen = FindNewestListedFolder(dir.U("p"), u"apr.ini", names.Get(), position);
  EXPECT_EQ(chosen, u"newer");
  // The position is a 0-based index into the list of names: newer is the second entry.
  EXPECT_EQ(position, 1);
  EXPECT_EQ(FindNewestListedFolder(dir.U("p"), u"missing.ini", names.Get(), position), u"");
  // When no listed folder holds the file, the position is set to -1 and does not keep the 1 from
  // the call before.
  EXPECT_EQ(position, -1);
}
