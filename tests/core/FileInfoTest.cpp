/*
 * Checks folder listing, file attributes and times, and the lookup of special folders against real
 * files in a scratch folder made anew for each test. Callbacks steer EnumerateFolder: the return
 * value decides whether an entry counts, and the stop flag ends the walk. Tests of folder lookups
 * change process-wide environment variables through TEnvGuard, which puts the old values back at
 * scope end. Some expected values come from stat and localtime_r, so they hold on different file
 * systems and time zones.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "FileTestDir.h"
#include "core/FileInfo.h"
#include "core/List.h"
#include "core/Paths.h"

using namespace qv;
using qvtest::TTestDir;

namespace {

// Had keeps an unset variable apart from one set to an empty string, so the destructor knows
// whether to restore Old or to remove the variable again.
struct TEnvGuard {
  std::string Name;
  std::string Old;
  bool Had;
  TEnvGuard(const char* name, const std::string& value) : Name(name) {
    const char* v = getenv(name);
    Had = v != nullptr;
    // Copied before the change, because setenv may invalidate the text getenv returned.
    if (Had) Old = v;
    setenv(name, value.c_str(), 1);
  }
  TEnvGuard(const char* name) : Name(name) {
    const char* v = getenv(name);
    Had = v != nullptr;
    if (Had) Old = v;
    unsetenv(name);
  }
  ~TEnvGuard() {
    if (Had)
      setenv(Name.c_str(), Old.c_str(), 1);
    else
      unsetenv(Name.c_str());
  }
};

struct TStopAt {
  int32_t StopAt;
  std::vector<std::u16string> Seen;
};

// Returning true counts the entry even on the call that sets stop, so with StopAt 3 the third name
// is both recorded and counted.
bool StopCallback(void* context, int32_t, const TFileParams& params, bool& stop) {
  auto* s = static_cast<TStopAt*>(context);
  s->Seen.push_back(params.Name);
  stop = static_cast<int32_t>(s->Seen.size()) == s->StopAt;
  return true;
}

bool OnlyFiles(void*, int32_t, const TFileParams& params, bool&) { return !params.IsFolder; }

}  // namespace

TEST(FileInfo, ListingEmptyAndMissingFolders) {
  TTestDir dir;
  // A new folder gives 0, so the entries "." and ".." are not counted.
  EXPECT_EQ(EnumerateFolder(nullptr, dir.U(), u"*.*", nullptr), 0);
  try {
    EnumerateFolder(nullptr, dir.U("missing"), u"*.*", nullptr);
    FAIL();
  } catch (const EFolderNotFound& e) {
    EXPECT_EQ(e.ErrorCode(), static_cast<int32_t>(ERROR_PATH_NOT_FOUND));
    EXPECT_STREQ(e.what(), "The system cannot find the path specified.");
  }
  // Root passes the permission check on a folder of mode 0, so the denial can only be provoked as
  // another user.
  if (geteuid() != 0) {
    mkdir(dir.Sys("closed").c_str(), 0);
    EXPECT_THROW(EnumerateFolder(nullptr, dir.U("closed"), u"*.*", nullptr), EFolderAccessDenied);
  }
}

TEST(FileInfo, CallbackCountsAndStops) {
  TTestDir dir;
  for (const char* n : {"a", "b", "c", "d"}) dir.Write(n, "x");
  mkdir(dir.Sys("sub").c_str(), 0755);
  TStopAt s{3, {}};
  EXPECT_EQ(EnumerateFolder(&s, dir.U(), u"*.*", StopCallback), 3);
  EXPECT_EQ(s.Seen, (std::vector<std::u16string>{u"a", u"b", u"c"}));
  EXPECT_EQ(EnumerateFolder(nullptr, dir.U(), u"*.*", OnlyFiles), 4);
  EXPECT_EQ(EnumerateFolder(nullptr, dir.U(), u"*.*", nullptr), 5);
}

TEST(FileInfo, ListFolderFillsTheRecords) {
  TTestDir dir;
  dir.Write("README", "12345");
  dir.Write("a.tar.gz", std::string(5000, 'x'));
  mkdir(dir.Sys("Folder").c_str(), 0755);
  chmod(dir.Sys("README").c_str(), 0444);
  Ref<TList> list = MakeRef<TList>();
  EXPECT_EQ(ListFolder(dir.U(), list.Get()), 3);
  ASSERT_EQ(list->Count(), 3);
  // The order ignores case: a.tar.gz, Folder, README. By character code the capitals would come
  // first.
  auto* gz = list->ItemAs<TFileInfo>(0);
  auto* folder = list->ItemAs<TFileInfo>(1);
  auto* readme = list->ItemAs<TFileInfo>(2);
  EXPECT_EQ(gz->Params.Name, u"a.tar.gz");
  // ExtPos counts from 1: the last dot of a.tar.gz is the sixth character. A name without a dot,
  // such as README with 6 characters, gets its length plus one, 7, which leaves an empty
  // extension.
  EXPECT_EQ(gz->Params.ExtPos, 6);
  EXPECT_EQ(gz->Extension(), u".gz");
  EXPECT_EQ(gz->Params.Size, 5000);
  struct stat st;
  stat(dir.Sys("a.tar.gz").c_str(), &st);
  // st_blocks counts units of 512 bytes, whatever the block size of the file system.
  EXPECT_EQ(gz->Params.SizeOnDisk, static_cast<int64_t>(st.st_blocks) * 512);
  EXPECT_TRUE(gz->IsFile);
  EXPECT_EQ(gz->Index, 0);
  EXPECT_TRUE(folder->Params.IsFolder);
  EXPECT_FALSE(folder->IsFile);
  EXPECT_EQ(folder->Params.Size, 0);
  EXPECT_EQ(folder->Params.SizeOnDisk, 0);
  EXPECT_EQ(readme->Params.ExtPos, 7);
  EXPECT_EQ(readme->Extension(), u"");
  EXPECT_EQ(readme->Index, 2);
  EXPECT_TRUE(readme->Params.Attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(readme->Params.ShortName, u"README");
  // Local time of the modification.
  struct tm tm;
  localtime_r(&st.st_mtim.tv_sec, &tm);
  EXPECT_EQ(gz->Params.LastWrite.Year, tm.tm_year + 1900);
  EXPECT_EQ(gz->Params.LastWrite.Hour, tm.tm_hour);
  EXPECT_EQ(gz->Params.LastWrite.Second, tm.tm_sec);
  list->FreeAll();

  EXPECT_EQ(ListFolderMask(dir.U(), u"*.GZ", list.Get()), 1);
  list->FreeAll();

  TFileParams p;
  EXPECT_TRUE(FindFileInfo(dir.U("a.tar.gz"), p));
  EXPECT_EQ(p.Name, u"a.tar.gz");
  EXPECT_FALSE(FindFileInfo(dir.U("none"), p));
}

TEST(FileInfo, AttributesAndTimes) {
  TTestDir dir;
  dir.Write("f", "x");
  uint32_t a = 0;
  EXPECT_TRUE(GetFileAttributesEx(dir.U("f"), a));
  EXPECT_FALSE(a & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(GetFileAttributesEx(dir.U("g"), a));
  EXPECT_TRUE(SetFileAttributes16(dir.U("f"), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(GetFileAttributesEx(dir.U("f"), a));
  EXPECT_TRUE(a & FILE_ATTRIBUTE_READONLY);
  SetFileAttributes16(dir.U("f"), 0);

  // The third field is the day of the week. The 0 given here has no effect, since 6 is read back,
  // worked out from the date.
  TSystemTime t{2020, 2, 0, 29, 13, 45, 30, 250};
  EXPECT_TRUE(SetFileTimes(dir.U("f"), t, t, t));
  TFileParams p;
  ASSERT_TRUE(FindFileInfo(dir.U("f"), p));
  EXPECT_EQ(p.LastWrite.Year, 2020);
  EXPECT_EQ(p.LastWrite.Month, 2);
  EXPECT_EQ(p.LastWrite.Day, 29);
  EXPECT_EQ(p.LastWrite.DayOfWeek, 6);  // a Saturday
  EXPECT_EQ(p.LastWrite.Hour, 13);
  EXPECT_EQ(p.LastWrite.Minute, 45);
  EXPECT_EQ(p.LastWrite.Second, 30);
  EXPECT_EQ(p.LastWrite.Milliseconds, 250);
  EXPECT_EQ(p.LastAccess.Minute, 45);
  // Folders take times too.
  mkdir(dir.Sys("d").c_str(), 0755);
  EXPECT_TRUE(SetFileTimes(dir.U("d"), t, t, t));
  ASSERT_TRUE(FindFileInfo(dir.U("d"), p));
  EXPECT_EQ(p.LastWrite.Day, 29);
  EXPECT_FALSE(SetFileTimes(dir.U("missing"), t, t, t));
}

TEST(FileInfo, SpecialFoldersAreXdgFolders) {
  TTestDir dir;
  TEnvGuard home("HOME", dir.Sys("home"));
  TEnvGuard config("XDG_CONFIG_HOME");
  TEnvGuard data("XDG_DATA_HOME", dir.Sys("data"));
  TEnvGuard videosEnv("XDG_VIDEOS_DIR");
  EXPECT_EQ(GetAppDataFolder(2), dir.U("home/.config"));
  EXPECT_EQ(GetAppDataFolder(1, true), dir.U("data/"));
  EXPECT_EQ(GetAppDataFolder(0), dir.U("data"));
  // Without user-dirs.dirs: the usual folders below home.
  EXPECT_EQ(GetDocumentsFolder(false), dir.U("home/Documents"));
  EXPECT_EQ(GetMediaFolder(3), dir.U("home/Videos"));
  // XDG_CONFIG_HOME is unset, so the file is looked for below home/.config. The lookups above ran
  // before it existed, so its absence must not be remembered. $HOME is expanded, an absolute path
  // is taken as it is, and Documents, which has no entry, still falls back to the folder below
  // home.
  dir.Write("home/.config/user-dirs.dirs",
            "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_MUSIC_DIR=\"/srv/music\"\n");
  EXPECT_EQ(GetMediaFolder(1, true), dir.U("home/Bilder/"));
  EXPECT_EQ(GetMediaFolder(2), u"/srv/music");
  EXPECT_EQ(GetDocumentsFolder(true), dir.U("home/Documents"));
  EXPECT_EQ(GetWindowsFolder(true), u"");
  EXPECT_EQ(GetSpecialFolder(CSIDL_WINDOWS), u"");
}

TEST(FileInfo, TempFolderFromTmpdir) {
  TTestDir dir;
  {
    TEnvGuard tmpdir("TMPDIR", dir.Sys());
    EXPECT_EQ(GetTempFolder(true), dir.U() + u"/");
  }
  // A TMPDIR that names no existing folder is passed over in favour of /tmp.
  TEnvGuard missing("TMPDIR", dir.Sys("missing"));
  EXPECT_EQ(GetTempFolder(false), u"/tmp");
}
