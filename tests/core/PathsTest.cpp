/*
 * Pins the path helpers, the environment lookup and the folder operations by comparing their
 * results with literal expectations. Pure string cases sit in tables run by one loop, while tests
 * that touch the disk build a tree through TTestDir, name its entries with U for the code under
 * test and with Sys for raw system calls. Several tests change state that belongs to the whole
 * process: an environment variable, the current folder, or ExeName and ProgramFolder. They put it
 * back or remove it at the end, so that tests running later are not affected.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "FileTestDir.h"
#include "core/FileAPI.h"
#include "core/FileStreams.h"
#include "core/Paths.h"

using namespace qv;
using qvtest::Norm;
using qvtest::TTestDir;

TEST(Paths, StringHelpersWindowsAndLinuxExamples) {
  // Got is computed while the table is being built, so all the helpers have run before the loop
  // compares the first row. A closing separator is dropped before a path is split: "C:\dir\" has
  // the name "dir" and the folder "C:".
  struct {
    std::u16string Got;
    const char16_t* Expected;
  } cases[] = {
      {ExtractFileDir(u"C:\\dir\\file.txt"), u"C:\\dir"},
      {ExtractFileDir(u"C:\\dir\\file.txt", true), u"C:\\dir\\"},
      {ExtractFileDir(u"C:\\dir\\"), u"C:"},
      {ExtractFileDir(u"C:\\dir\\", true), u"C:\\"},
      {ExtractFileDir(u"file.txt"), u""},
      {ExtractFileDir(u"/home/x/file.txt"), u"/home/x"},
      {ExtractFileDir(u"/home"), u"/"},
      {ExtractFileDir(u"/home", true), u"/"},
      {ExtractFileName(u"C:\\dir\\"), u"dir"},
      {ExtractFileName(u"/home/x/f.txt"), u"f.txt"},
      {ExtractFileExt(u"C:\\a.b\\file"), u""},
      {ExtractFileExt(u"name."), u""},
      {ExtractFileExt(u".hidden"), u".hidden"},
      {ExtractFileExt(u"/home/u/.hidden"), u".hidden"},
      {ExtractFileExt(u"/home/u.v/file"), u""},
      {ExtractFileExt(u"/home/u/a.tar.gz"), u".gz"},
      {ChangeFileExt(u"a.txt", u"ini"), u"a.ini"},
      {ChangeFileExt(u"a.txt", u".ini"), u"a.ini"},
      {ChangeFileExt(u"a.txt", u""), u"a"},
      {ChangeFileExt(u"/x.d/a", u"bak"), u"/x.d/a.bak"},
      {CombinePath(u"C:\\x", u""), u"C:\\x"},
      {CombinePath(u"C:\\x\\", u"\\y"), u"C:\\x\\y"},
      {CombinePath(u"", u"y"), u"y"},
      {CombinePath(u"C:\\x", u"y"), u"C:\\x\\y"},
      {CombinePath(u"/a", u"/b"), u"/a/b"},
      {CombinePath(u"/a/", u"b"), u"/a/b"},
      {CombinePath(u"/", u"b"), u"/b"},
      {ExtractRelativePath(u"C:\\a\\b", u"C:\\a\\c\\f.txt"), u"..\\c\\f.txt"},
      {ExtractRelativePath(u"C:\\A\\b", u"c:\\a\\c\\f.txt"), u"..\\c\\f.txt"},
      {ExtractRelativePath(u"C:\\a\\b", u"D:\\f.txt"), u"D:\\f.txt"},
      {ExtractRelativePath(u"/a/b", u"/a/c/f.txt"), u"../c/f.txt"},
      {ExtractRelativePath(u"/a/b/", u"/a/b/c/f.txt"), u"c/f.txt"},
      {ExtractRelativePath(u"/a/b", u"/a/b"), u""},
      {ExtractRelativePath(u"/home/u", u"/etc/x"), u"../../etc/x"},
      // Case counts on Linux: /A is another folder than /a.
      {ExtractRelativePath(u"/A/b", u"/a/b/f"), u"../../a/b/f"},
      {ExtractRelativePath(u"rel/dir", u"/a/f"), u"/a/f"},
      {IncludeTrailingBackslash(u""), u"\\"},
      {IncludeTrailingBackslash(u"C:\\x\\"), u"C:\\x\\"},
      {IncludeTrailingBackslash(u"/x"), u"/x/"},
      {ExcludeTrailingBackslash(u"C:\\x\\"), u"C:\\x"},
      {ExcludeTrailingBackslash(u"/x/"), u"/x"},
      {ExcludeTrailingBackslash(u"/"), u"/"},
      {ExtractPathRoot(u"\\\\srv\\share\\dir"), u"\\\\srv\\share"},
      {ExtractPathRoot(u"/usr/lib"), u"/"},
  };
  // Both sides pass through Norm, so a row proves equality only after that step. The label is the
  // expected text, not the input, and rows with the same expectation, such as the two giving
  // "a.ini", look alike in a failure.
  for (auto& c : cases) EXPECT_EQ(Norm(c.Got), Norm(c.Expected)) << UnicodeToUTF8(c.Expected);
}

TEST(Paths, RootLengths) {
  // A share root counts both names but not the separator after them: "\\srv\share" is 2 + 3 + 1 +
  // 5 = 11. A server without a share has no root, a drive needs a letter, and a single leading
  // backslash is no root although a single slash is.
  struct {
    const char16_t* Path;
    int32_t Length;
  } cases[] = {
      {u"\\\\srv\\share\\dir", 11}, {u"\\\\srv", 0}, {u"1:\\x", 0},   {u"C:\\x", 2},  {u"c:", 2},
      {u"/home/x", 1},             {u"/", 1},      {u"\\dir\\x", 0}, {u"dir/x", 0}, {u"//srv/share/x", 11},
  };
  for (auto& c : cases) EXPECT_EQ(GetPathRootLength(c.Path), c.Length) << UnicodeToUTF8(c.Path);
  // Positions count from 1 here: README has six characters, so 7 is one past its end and means
  // that there is no extension.
  EXPECT_EQ(FindExtensionPos(u"README"), 7);
  // The length includes the dot, 3 for ".gz", but a dot with nothing after it counts as no
  // extension at all.
  EXPECT_EQ(GetExtensionLength(u"a.tar.gz"), 3);
  EXPECT_EQ(GetExtensionLength(u"name."), 0);
  // The two kinds of separator are equal in a comparison, while letter case still tells names
  // apart.
  EXPECT_TRUE(SameFileName(u"/a\\b", u"/a/b"));
  EXPECT_FALSE(SameFileName(u"/a/B", u"/a/b"));
}

TEST(Paths, EnvironmentVariables) {
  // The variable is stored as UTF-8 bytes, C3 A4 for U+00E4, so the lookups below also prove the
  // conversion to UTF-16.
  setenv("QV_PATHS_TEST", "v\xC3\xA4lue", 1);
  EXPECT_EQ(GetEnvVar(u"QV_PATHS_TEST"), u"v\u00E4lue");
  EXPECT_EQ(GetEnvVar(u"%QV_PATHS_TEST%"), u"v\u00E4lue");
  // Percent signs are stripped only as a pair. With just one of them the lookup finds nothing and
  // gives an empty string, as an undefined name does.
  EXPECT_EQ(GetEnvVar(u"%QV_PATHS_TEST"), u"");
  EXPECT_EQ(GetEnvVar(u"QV_PATHS_UNDEFINED_NAME"), u"");
  EXPECT_EQ(GetEnvVar(u"%"), u"");
  EXPECT_EQ(GetEnvVar(u"PATH"), GetEnvVar(u"%PATH%"));
  EXPECT_FALSE(GetEnvVar(u"PATH").empty());
  // Windows names ignore case.
  EXPECT_EQ(GetEnvVar(u"qv_paths_test"), u"v\u00E4lue");
  // The first pair of percent signs encloses an undefined name, so that text stays. Its closing
  // sign is then free to open the next name, which is how QV_PATHS_TEST still gets replaced.
  EXPECT_EQ(ExpandEnvironment(u"a%QV_PATHS_UNDEF%QV_PATHS_TEST%b"), u"a%QV_PATHS_UNDEFv\u00E4lueb");
  EXPECT_EQ(ExpandEnvironment(u"100%"), u"100%");
  unsetenv("QV_PATHS_TEST");
}

TEST(Paths, ProgramFolderAndExeName) {
  // Ties the test to the file name of the test program: building it under another name makes this
  // fail.
  EXPECT_EQ(ExtractFileName(ExeName), u"test_core");
  EXPECT_EQ(ProgramFolder, ExtractFileDir(ExeName, true));
  EXPECT_EQ(ProgramFolder.back(), u'/');
  EXPECT_FALSE(EnvironmentRedecode);
}

TEST(Paths, FoldersAndFiles) {
  TTestDir dir;
  std::u16string deep = dir.U("a/b/c/");
  EXPECT_FALSE(ForceDirectories(u""));
  // Creates the three missing levels in one call, and the closing slash must not disturb that.
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(DirectoryExists(dir.U("a/b/c")));
  EXPECT_FALSE(FileExists(dir.U("a/b/c")));
  EXPECT_TRUE(ForceDirectories(deep));  // exists already
  dir.Write("a/file.txt", "x");
  // The kernel takes a backslash for an ordinary character of a name, yet this spelling has to
  // reach a/file.txt.
  EXPECT_TRUE(FileExists(dir.U("a\\file.txt")));
  // A plain file in the middle of the path cannot hold a folder, so the call reports failure.
  EXPECT_FALSE(ForceDirectories(dir.U("a/file.txt/sub")));

  EXPECT_FALSE(RemoveFolder(dir.U("a/b")));  // not empty
  EXPECT_TRUE(RemoveFolder(dir.U("a/b/c")));
  EXPECT_FALSE(DirectoryExists(dir.U("a/b/c")));

  EXPECT_TRUE(RenameFile(dir.U("a/file.txt"), dir.U("a/moved.txt")));
  dir.Write("a/other.txt", "y");
  // POSIX rename would replace an existing target without a word. RenameFile has to refuse
  // instead, and reading the target afterwards proves that its content survived.
  EXPECT_FALSE(RenameFile(dir.U("a/moved.txt"), dir.U("a/other.txt")));
  EXPECT_EQ(dir.Read("a/other.txt"), "y");

  std::u16string cwd = GetCurrentFolder();
  EXPECT_TRUE(SetCurrentFolder(dir.U("a")));
  EXPECT_EQ(GetCurrentFolder(true), dir.U("a/"));
  EXPECT_TRUE(FileExists(u"moved.txt"));
  SetCurrentFolder(cwd);
}

TEST(Paths, ForceDeleteFile) {
  TTestDir dir;
  dir.Write("ro.txt", "x");
  // On Linux, deleting needs write permission on the folder, not on the file, so mode 0444 must
  // not stop it.
  chmod(dir.Sys("ro.txt").c_str(), 0444);
  ForceDeleteFile(dir.U("ro.txt"));
  EXPECT_FALSE(dir.Exists("ro.txt"));
  ForceDeleteFile(dir.U("ro.txt"));  // missing: nothing happens
  // Root ignores permission bits, so the refusal below can only be provoked as an ordinary user.
  if (geteuid() != 0) {
    // A file in a folder that refuses changes stays, and says so.
    dir.Write("locked/f.txt", "x");
    chmod(dir.Sys("locked").c_str(), 0555);
    try {
      ForceDeleteFile(dir.U("locked/f.txt"));
      FAIL();
    } catch (const EFileAccessError& e) {
      // The code 5 appears only in the message, in front of the system form of the path, while
      // ErrorCode stays 0.
      EXPECT_EQ(e.Message(), "5 " + dir.Sys("locked/f.txt"));
      EXPECT_EQ(e.ErrorCode(), 0);
    }
  }
}

TEST(Paths, DeleteFolderRemovesLinksNotTheirTargets) {
  TTestDir outside;
  outside.Write("keep/precious.txt", "keep me");
  TTestDir dir;
  dir.Write("tree/sub/f.txt", "1");
  dir.Write("tree/ro.txt", "2");
  chmod(dir.Sys("tree/ro.txt").c_str(), 0444);
  chmod(dir.Sys("tree/sub").c_str(), 0555);  // a read-only folder is made writable first
  ASSERT_EQ(symlink(outside.Sys("keep").c_str(), dir.Sys("tree/link-to-folder").c_str()), 0);
  ASSERT_EQ(symlink(outside.Sys("keep/precious.txt").c_str(), dir.Sys("tree/link-to-file").c_str()), 0);
  // A check that follows links reports this one as missing. If it were skipped for that reason,
  // tree would not be empty and could not be removed.
  ASSERT_EQ(symlink("/nonexistent/target", dir.Sys("tree/dangling").c_str()), 0);
  EXPECT_TRUE(DeleteFolder(dir.U("tree/")));
  EXPECT_FALSE(dir.Exists("tree"));
  EXPECT_EQ(outside.Read("keep/precious.txt"), "keep me");

  // The folder given may itself be a link: only the link goes.
  ASSERT_EQ(symlink(outside.Sys("keep").c_str(), dir.Sys("top-link").c_str()), 0);
  EXPECT_TRUE(DeleteFolder(dir.U("top-link")));
  EXPECT_FALSE(dir.Exists("top-link"));
  EXPECT_EQ(outside.Read("keep/precious.txt"), "keep me");

  EXPECT_FALSE(DeleteFolder(u""));
  EXPECT_FALSE(DeleteFolder(dir.U("missing")));
}

TEST(Paths, ProgramFolderCanPointAtAnotherTree) {
  std::u16string savedExe = ExeName;
  std::u16string savedFolder = ProgramFolder;
  // The folder gains its closing slash, and ExeName moves along with it but keeps its own file
  // name.
  SetProgramFolderForTests(u"/opt/quorvane/dist");
  EXPECT_EQ(ProgramFolder, u"/opt/quorvane/dist/");
  EXPECT_EQ(ExeName, u"/opt/quorvane/dist/test_core");
  ExeName = savedExe;
  ProgramFolder = savedFolder;
}

TEST(Paths, ExpandFileNameMakesNamesAbsoluteAsTheFileSystemReadsThem) {
  TTestDir dir;
  std::filesystem::create_directories(dir.Sys("real/inner"));
  std::filesystem::create_directories(dir.Sys("cwd"));
  // Gives the link a parent unlike that of its target. Cancelling "link/.." as text would yield
  // cwd/clip.mp4, whereas the file system arrives at real/clip.mp4.
  std::filesystem::create_directory_symlink(dir.Sys("real/inner"), dir.Sys("cwd/link"));
  const std::u16string base = dir.U("cwd");
  struct TCase {
    std::u16string Name, Expected;
  };
  // Most of these names do not exist, so expansion must work without them: "sub/../../x/clip.mp4"
  // goes from cwd/sub back to cwd, then to its parent, then into x. At the root a further ".."
  // stays at the root.
  const TCase cases[] = {
      {u"clip.mp4", dir.U("cwd/clip.mp4")},
      {u"./sub//clip.mp4", dir.U("cwd/sub/clip.mp4")},
      {u"../clip.mp4", dir.U("clip.mp4")},
      {u"sub/../../x/clip.mp4", dir.U("x/clip.mp4")},
      // ".." after a link leaves the link's target, as opening the name would.
      {u"link/../clip.mp4", dir.U("real/clip.mp4")},
      {u"out/", dir.U("cwd/out/")},
      {u"sub\\clip.mp4", dir.U("cwd/sub/clip.mp4")},
      {u"q\"t sp|ace?.mp4", dir.U("cwd/q\"t sp|ace?.mp4")},
      {u"new\nline.mp4", dir.U("cwd/new\nline.mp4")},
      {u"/abs/./a/../b.mp4", u"/abs/b.mp4"},
      {u"//abs//b.mp4", u"/abs/b.mp4"},
      {u"/../../b.mp4", u"/b.mp4"},
      {u"/", u"/"},
      {u"", u""},
      // Windows roots are left as they were stored.
      {u"C:\\clips\\a.mp4", u"C:\\clips\\a.mp4"},
      {u"\\\\srv\\share\\a.mp4", u"\\\\srv\\share\\a.mp4"},
  };
  // Compared without Norm, unlike the first table, so the separators must match exactly.
  for (const TCase& c : cases) EXPECT_EQ(ExpandFileName(c.Name, base), c.Expected) << UnicodeToUTF8(c.Name);

  // Without a base folder the current one counts; a relative base gives no answer.
  const std::u16string saved = GetCurrentFolder();
  ASSERT_TRUE(SetCurrentFolder(base));
  EXPECT_EQ(ExpandFileName(u"a.mp4"), dir.U("cwd/a.mp4"));
  ASSERT_TRUE(SetCurrentFolder(saved));
  EXPECT_EQ(ExpandFileName(u"a.mp4", u"rel"), u"a.mp4");
}
