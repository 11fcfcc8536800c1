/*
 * Checks how icon names, paths and stock kinds become pictures. The fixture builds a small tree of
 * themes on disk, and the tests add PNG and SVG files to it, then ask a lookup for the path chosen
 * or an icon loader for the finished image. Most lookups see the private tree alone; the last test
 * uses the desktop's own themes and guards what depends on them. Mount tables are passed in as
 * text, so drive icons do not depend on the machine's mounts. Images that the loader returns are
 * released by the test with Free.
 */
#include "shell/ThemeIcons.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "codecs/Codecs.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "imaging/Image.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

// A private icon folder holding four themes: "Mine" (inherits "Parent"), "Parent",
// "Adwaita" and "hicolor", each with the directories its index.theme names.
class ThemeIconsTest : public ::testing::Test {
 protected:
  // The theme's pictures are PNG files.
  static void SetUpTestSuite() { InitCodecs(); }
  static void TearDownTestSuite() { FinalizeCodecs(); }
  // The tree is built anew for each test, so a test may overwrite or remove an index without
  // affecting the next one.
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qv-theme-icons-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    Root = pattern;
    // Each entry becomes one directory and one section: "16x16/apps:Fixed:16" gives [16x16/apps]
    // with Size=16 and Type=Fixed.
    Index("Mine", "Parent", "16x16/apps:Fixed:16,48x48/apps:Threshold:48");
    Index("Parent", "", "32x32/apps:Fixed:32");
    Index("Adwaita", "hicolor", "48x48/legacy:Fixed:48,scalable/apps:Scalable:48");
    Index("hicolor", "", "48x48/apps:Threshold:48");
  }
  void TearDown() override { fs::remove_all(Root); }

  // dirs: "path:Type:Size" entries.
  void Index(const std::string& theme, const std::string& inherits, const std::string& dirs) {
    fs::create_directories(Root + "/" + theme);
    std::ofstream out(Root + "/" + theme + "/index.theme");
    std::string names;
    std::string sections;
    size_t start = 0;
    // The last entry has no comma after it: end then becomes the string's length and start moves
    // one past it, which ends the loop. An empty dirs gives no sections.
    while (start < dirs.size()) {
      size_t end = dirs.find(',', start);
      if (end == std::string::npos) end = dirs.size();
      const std::string entry = dirs.substr(start, end - start);
      // The path ends at the first colon and the size starts after the last. In
      // "32x32/apps:Fixed:32" these are at 10 and 16, so the type is the 5 characters from 11,
      // "Fixed".
      const size_t a = entry.find(':'), b = entry.rfind(':');
      const std::string path = entry.substr(0, a), type = entry.substr(a + 1, b - a - 1), size = entry.substr(b + 1);
      names += (names.empty() ? "" : ",") + path;
      // The icon theme specification uses MinSize and MaxSize for Scalable directories only. No
      // Threshold key is written, so its default of 2 applies: a Threshold directory of size 48
      // covers 46 to 50.
      sections += "[" + path + "]\nSize=" + size + "\nType=" + type + "\nMinSize=8\nMaxSize=512\n\n";
      fs::create_directories(Root + "/" + theme + "/" + path);
      start = end + 1;
    }
    // The Directories line stands in the header, ahead of the sections it names, so both strings
    // are collected first and written only now.
    out << "[Icon Theme]\nName=" << theme << "\n";
    if (!inherits.empty()) out << "Inherits=" << inherits << "\n";
    out << "Directories=" << names << "\n\n" << sections;
  }
  // A solid PNG of the given size made by ImageMagick.
  std::string Png(const std::string& rel, int size, const char* colour = "red") {
    // rel is relative to Root and may name a folder no index lists; the missing parent folders are
    // created.
    const std::string path = Root + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    const std::string cmd = "convert -size " + std::to_string(size) + "x" + std::to_string(size) + " xc:" + colour +
                            " PNG32:" + path;
    // Needs the convert program on the search path. A failure is reported here, but the path is
    // still returned and the test goes on.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return path;
  }
  // A 16 x 16 SVG document: its left half red, its right half empty.
  std::string Svg(const std::string& rel, const std::string& body = "") {
    // Any body that is not empty replaces the default drawing, even a single space.
    const std::string path = Root + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the caller can read it.
    std::ofstream(path) << (body.empty() ? "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" "
                                           "viewBox=\"0 0 16 16\"><rect x=\"0\" y=\"0\" width=\"8\" height=\"16\" "
                                           "fill=\"#ff0000\"/></svg>"
                                         : body);
    return path;
  }
  // Root is the only base folder, which keeps the themes installed on the machine out of the
  // result.
  TIconThemeLookup Lookup(const std::string& user = "Mine") {
    TIconThemeLookup l;
    l.BaseDirs = {Root};
    l.UserTheme = user;
    return l;
  }
  // Gives a found path relative to Root. "Nothing found" stays an empty string; cutting Root's
  // length from it would throw.
  std::string Rel(const std::string& path) { return path.empty() ? "" : path.substr(Root.size() + 1); }

  // Absolute path without a trailing slash, which is why Rel cuts one character more than its
  // length.
  std::string Root;
};

TEST_F(ThemeIconsTest, ThemeOrderFollowsTheUsersThemeThenAdwaitaThenHicolor) {
  // "Parent" comes in through Mine's Inherits line; the other two follow without Mine naming them.
  EXPECT_EQ(Lookup().ThemeOrder(), (std::vector<std::string>{"Mine", "Parent", "Adwaita", "hicolor"}));
  EXPECT_EQ(Lookup("Missing").ThemeOrder(), (std::vector<std::string>{"Adwaita", "hicolor"}))
      << "a theme the settings name but that is not installed is passed over";
  EXPECT_EQ(Lookup("../Mine").ThemeOrder(), (std::vector<std::string>{"Adwaita", "hicolor"}))
      << "a theme name never leaves the base folders";
  // A theme that names itself or loops through its parents ends.
  Index("Loop", "Loop,Mine", "16x16/apps:Fixed:16");
  // Loop's own name among its parents is passed over, then Mine brings in Parent, so each theme is
  // listed once.
  EXPECT_EQ(Lookup("Loop").ThemeOrder(), (std::vector<std::string>{"Loop", "Mine", "Parent", "Adwaita", "hicolor"}));
}

// Several icons exist in more than one theme, size or format, so that each expected path shows
// which rule decided.
TEST_F(ThemeIconsTest, LookupTakesTheFirstThemeThatHasTheIconAtTheNearestSize) {
  Png("Mine/16x16/apps/app.png", 16);
  Png("Mine/48x48/apps/app.png", 48);
  Png("Parent/32x32/apps/parents.png", 32);
  Png("Adwaita/48x48/legacy/app.png", 48);
  // An exact fit for size 48 that must still lose to Parent's 32 pixel icon: the order of themes
  // counts before the nearness of size.
  Png("Adwaita/48x48/legacy/parents.png", 48);
  Png("hicolor/48x48/apps/base.png", 48);
  Png("loose.png", 16);
  Svg("Adwaita/scalable/apps/vector.svg");
  // The same name as SVG and PNG in one folder, written in both orders here and for "base", so the
  // choice cannot rest on which file was made first.
  Svg("Mine/48x48/apps/both.svg");
  Png("Mine/48x48/apps/both.png", 48);
  Svg("hicolor/48x48/apps/base.svg");
  // The names are tried in order, and the expected path is relative to Root, empty when nothing
  // may be found.
  struct TCase {
    std::vector<std::string> names;
    int32_t size;
    const char* expected;
  } cases[] = {
      {{"app"}, 16, "Mine/16x16/apps/app.png"},
      {{"app"}, 48, "Mine/48x48/apps/app.png"},
      {{"app"}, 50, "Mine/48x48/apps/app.png"},     // inside the threshold
      {{"app"}, 40, "Mine/48x48/apps/app.png"},     // 6 from the threshold's edge, 24 from 16
      {{"app"}, 20, "Mine/16x16/apps/app.png"},     // 4 from 16
      {{"parents"}, 48, "Parent/32x32/apps/parents.png"},  // the inherited theme before Adwaita
      {{"base"}, 16, "hicolor/48x48/apps/base.png"},
      {{"none", "base"}, 16, "hicolor/48x48/apps/base.png"},  // the list's next name
      {{"loose"}, 16, "loose.png"},                           // unthemed, in a base folder
      {{"none"}, 16, ""},
      {{"../Mine/16x16/apps/app"}, 16, ""},
      {{"vector"}, 16, "Adwaita/scalable/apps/vector.svg"},   // a scalable folder fits any size
      {{"vector"}, 256, "Adwaita/scalable/apps/vector.svg"},
      {{"both"}, 48, "Mine/48x48/apps/both.png"},             // in one folder PNG first
      {{"base"}, 48, "hicolor/48x48/apps/base.png"},
  };
  TIconThemeLookup lookup = Lookup();
  for (const TCase& c : cases) EXPECT_EQ(Rel(lookup.FindIcon(c.names, c.size)), c.expected) << c.names.back() << " " << c.size;
}

// An index.theme that is a FIFO (even one a writer would feed) or far longer than any
// theme's is not read: the theme counts as missing and the next one is searched.
TEST_F(ThemeIconsTest, AnIndexThatIsNoSmallRegularFileMakesNoTheme) {
  // Mine holds the exact size and hicolor only a larger one, so the returned path tells whether
  // Mine's index was accepted.
  Png("Mine/16x16/apps/app.png", 16);
  Png("hicolor/48x48/apps/app.png", 48);
  // The valid text is kept for the FIFO's writer below: if the lookup did read the FIFO, it would
  // get a working theme and return Mine's icon, and the check would fail.
  std::ifstream in(Root + "/Mine/index.theme");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();

  // The copy has to be made before the index is removed. It starts with valid theme text, so only
  // its length can rule it out.
  fs::copy_file(Root + "/Mine/index.theme", Root + "/huge.theme");
  // 9 << 20 is 9437184 bytes; truncate extends the file with zeros after the theme's text.
  ASSERT_EQ(truncate((Root + "/huge.theme").c_str(), 9 << 20), 0);  // sparse: no disk used
  fs::remove(Root + "/Mine/index.theme");
  // The long file is reached through a symbolic link, so the link's own small size says nothing
  // about what would be read.
  ASSERT_EQ(symlink((Root + "/huge.theme").c_str(), (Root + "/Mine/index.theme").c_str()), 0);
  EXPECT_EQ(Rel(Lookup().FindIcon({"app"}, 16)), "hicolor/48x48/apps/app.png");

  // This removes the link and not its target. mkfifo would fail if the name were still taken.
  fs::remove(Root + "/Mine/index.theme");
  ASSERT_EQ(mkfifo((Root + "/Mine/index.theme").c_str(), 0600), 0);
  // A writer that feeds the theme's text to whoever opens the FIFO for reading.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      // With O_NONBLOCK, opening a FIFO for writing fails at once while it has no reader. A
      // blocking open would hang here when the lookup never opens the FIFO, and the thread would
      // not see stop.
      int fd = open((Root + "/Mine/index.theme").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        // Once a reader is there, blocking mode is restored so that the whole text is written and
        // not just what fits at the moment.
        fcntl(fd, F_SETFL, 0);
        (void)!write(fd, text.data(), text.size());
        // Closing the only writing end gives the reader its end of file.
        close(fd);
      }
      usleep(20000);
    }
  });
  EXPECT_EQ(Rel(Lookup().FindIcon({"app"}, 16)), "hicolor/48x48/apps/app.png");
  // The thread uses stop, text and Root by reference, so it has to be joined before they go;
  // destroying a thread that was not joined would also end the process.
  stop = true;
  writer.join();
}

TEST_F(ThemeIconsTest, BrokenThemesAndIconsGiveNoIconWithoutFailing) {
  // Replaces Mine's index with one whose first directory has a size that is no number and whose
  // second has no size at all.
  std::ofstream(Root + "/Mine/index.theme") << "[Icon Theme]\nDirectories=16x16/apps,bad\n[16x16/apps]\nSize=x\n[bad]\n";
  std::ofstream(Root + "/Mine/16x16/apps/app.png") << "not a picture";
  TThemeIconUtils icons(Lookup());
  EXPECT_FALSE(icons.LoadIconImage(u"app", 16, 16));
  // Only the eight byte PNG signature: the file passes for a PNG by its start but holds no
  // picture.
  std::ofstream(Root + "/Adwaita/48x48/legacy/broken.png") << "\x89PNG\r\n\x1a\n";
  EXPECT_FALSE(icons.LoadIconImage(u"broken", 48, 48));
  EXPECT_FALSE(icons.LoadIconImage(u"", 48, 48));
  // A file location with an icon index after the comma; the file does not exist.
  EXPECT_FALSE(icons.LoadIconImage(u"/nowhere/at/all.ico,0", 48, 48));
  std::ofstream(Root + "/short.ico") << "\0\0\1";
  EXPECT_FALSE(icons.LoadIconImage(UTF8ToUnicode(Root + "/short.ico"), 48, 48));
}

TEST_F(ThemeIconsTest, StockKindsNameTheThemesIconsAndFallBackToTheAuthoredOnes) {
  TThemeIconUtils icons(Lookup());
  // Indexed by the stock kind: 1 to 6 have a name, while 0, 7 and 8 give an empty location.
  const char16_t* expected[] = {u"", u"dialog-error", u"dialog-warning", u"dialog-question", u"dialog-information",
                                u"text-x-generic", u"folder", u"", u""};
  for (int kind = 0; kind <= 8; ++kind) EXPECT_EQ(icons.StockIconLocation(uint8_t(kind)), expected[kind]) << kind;

  // The theme's own picture when it has one.
  Png("Adwaita/48x48/legacy/dialog-error.png", 48, "blue");
  // The returned image belongs to the test, which frees it after the checks.
  TImage* error = icons.LoadIconImage(u"dialog-error", 48, 48);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Width(), 48);
  error->Free();
  // "folder" is the name of an authored icon too: the theme's picture still comes first.
  Png("Adwaita/48x48/legacy/folder.png", 48, "blue");
  TImage* folder = icons.LoadIconImage(u"folder", 48, 48);
  ASSERT_TRUE(folder);
  uint32_t px = 0;
  folder->GetBitmap()->ReadRow32(&px, 0, 10, 10, 1);
  // Pixels are read as one word with alpha in the top byte, then red, green and blue, so opaque
  // blue is 0xFF0000FF.
  EXPECT_EQ(px, 0xFF0000FFu) << "the theme's folder";
  folder->Free();

  // This theme lacks the warning icon: the program's authored one stands in; a name that
  // is no stock icon gives nothing.
  const std::u16string savedFolder = ProgramFolder;
  // The program folder is global state. It is pointed at the distribution's files for the authored
  // icons and put back at the end, so that later tests see the old value.
  SetProgramFolderForTests(UTF8ToUnicode(std::string(QV_DIST_DIR) + "/KroX/Main/"));
  TImage* warning = icons.LoadIconImage(u"dialog-warning", 32, 32);
  // EXPECT with a separate null check, since ASSERT would leave the test here and skip restoring
  // the program folder.
  EXPECT_TRUE(warning) << "the authored warning icon";
  if (warning) warning->Free();
  EXPECT_FALSE(icons.LoadIconImage(u"video-x-generic", 32, 32));
  SetProgramFolderForTests(savedFolder);
}

// SVG icons are drawn at the size asked for, whatever size the document names; what
// is not drawn stays transparent; a broken document or a size out of range gives none.
TEST_F(ThemeIconsTest, SvgIconsAreDrawnAtTheSizeAsked) {
  const std::string file = Svg("Adwaita/scalable/apps/vector.svg");
  TThemeIconUtils icons(Lookup());
  // The document is 16 units wide and high, so all sizes but the first need scaling.
  for (int32_t size : {16, 24, 48, 96, 256}) {
    TImage* image = icons.LoadIconImage(u"vector", size, size);
    ASSERT_TRUE(image) << size;
    EXPECT_EQ(image->Width(), size);
    EXPECT_EQ(image->Height(), size);
    std::vector<uint32_t> row(static_cast<size_t>(size));
    // Reads the middle row, from x 0 over the full width.
    image->GetBitmap()->ReadRow32(row.data(), 0, 0, size / 2, size);
    EXPECT_EQ(row[1], 0xFFFF0000u) << size << ": the red half, opaque";
    // The samples keep clear of the edge between the halves, where scaling may blend. For size 16
    // the edge is at 8, and pixels 6 and 9 are read.
    EXPECT_EQ(row[static_cast<size_t>(size / 2 - 2)], 0xFFFF0000u) << size;
    EXPECT_EQ(row[static_cast<size_t>(size / 2 + 1)] >> 24, 0u) << size << ": the empty half, transparent";
    EXPECT_EQ(row[static_cast<size_t>(size - 1)] >> 24, 0u) << size;
    image->Free();
  }
  // A file path to an SVG picture is drawn the same way.
  TImage* direct = icons.LoadIconImage(UTF8ToUnicode(file), 32, 32);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->Width(), 32);
  direct->Free();
  // Half-covered edge pixels keep their colour (the drawing's alpha is undone).
  Svg("Adwaita/scalable/apps/soft.svg",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\"><rect width=\"4\" height=\"4\" "
      "fill=\"#2040c0\" fill-opacity=\"0.5\"/></svg>");
  TImage* soft = icons.LoadIconImage(u"soft", 8, 8);
  ASSERT_TRUE(soft);
  uint32_t px = 0;
  soft->GetBitmap()->ReadRow32(&px, 0, 4, 4, 1);
  // Half of 255 is about 128. Colours still multiplied by alpha would read about 0x10, 0x20 and
  // 0x60; the full 0x20, 0x40 and 0xC0 are expected, with a tolerance of 2 for rounding.
  EXPECT_NEAR(static_cast<int>(px >> 24), 128, 1);
  EXPECT_NEAR(static_cast<int>((px >> 16) & 0xFF), 0x20, 2);
  EXPECT_NEAR(static_cast<int>((px >> 8) & 0xFF), 0x40, 2);
  EXPECT_NEAR(static_cast<int>(px & 0xFF), 0xC0, 2);
  soft->Free();

  Svg("Adwaita/scalable/apps/broken.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect");
  EXPECT_FALSE(icons.LoadIconImage(u"broken", 48, 48));
  // The single space matters: an empty body would make Svg write its default drawing.
  Svg("Adwaita/scalable/apps/empty.svg", " ");
  EXPECT_FALSE(icons.LoadIconImage(u"empty", 48, 48));
  // The renderer is called directly for its limits: a side of 0, a side one above the maximum, and
  // a file that does not exist.
  EXPECT_FALSE(RenderSvgIcon(file, 0, 16));
  EXPECT_FALSE(RenderSvgIcon(file, kMaxSvgIconSide + 1, 16));
  EXPECT_FALSE(RenderSvgIcon(Root + "/nowhere.svg", 16, 16));
}

TEST(DriveIcons, MountKindsGiveTheirIcons) {
  // Text in the form of /proc/mounts: device, mount point, file system type, options and two
  // numbers. That format writes a space in a mount point as \040, which has to be decoded before
  // "My Disk" can match.
  const std::string table =
      "/dev/sda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "//nas/share /mnt/smb cifs rw 0 0\n"
      "/dev/sr0 /mnt/disc iso9660 ro 0 0\n"
      "/dev/sdb1 /media/user/STICK vfat rw 0 0\n"
      "/dev/sdc1 /run/media/user/My\\040Disk exfat rw 0 0\n"
      "/dev/loop0 /mnt/image udf ro 0 0\n";
  // A path belongs to the deepest mount that contains it by whole components: "/mnt/nfs/sub/dir"
  // is on the NFS mount, while "/mnt/nfsother" only shares its first letters and falls to "/". The
  // loop device shows that the udf type is enough for the optical icon.
  struct {
    const char* path;
    const char* icon;
  } cases[] = {
      {"/", "drive-harddisk"},
      {"/mnt/nfs", "network-server"},
      {"/mnt/nfs/sub/dir", "network-server"},
      {"/mnt/smb/", "network-server"},
      {"/mnt/disc", "drive-optical"},
      {"/mnt/image", "drive-optical"},
      {"/media/user/STICK", "drive-removable-media"},
      {"/run/media/user/My Disk", "drive-removable-media"},
      {"/mnt/nfsother", "drive-harddisk"},
  };
  for (const auto& c : cases) EXPECT_EQ(DriveIconName(table, c.path), c.icon) << c.path;
  EXPECT_EQ(DriveIconName("", "/"), "drive-harddisk") << "an unreadable table";

  // Roots are the table's mount points, bare drive letters and a server with its share, each with
  // or without a closing separator.
  for (const char16_t* root : {u"/", u"/mnt/nfs", u"/mnt/nfs/", u"C:", u"c:\\", u"\\\\server\\share", u"\\\\server\\share\\"})
    EXPECT_TRUE(IsRootPath(table, root)) << UnicodeToUTF8(root);
  // "/mnt" only holds mount points and is none itself; a server without a share, or a folder below
  // a share, is no root either.
  for (const char16_t* other : {u"", u"/mnt", u"/mnt/nfs/sub", u"C:\\dir", u"\\\\server", u"\\\\server\\share\\x", u"rel"})
    EXPECT_FALSE(IsRootPath(table, other)) << UnicodeToUTF8(other);
}

TEST_F(ThemeIconsTest, PathsGiveTheirFolderFileTypeOrOwnPicture) {
  // The themes come from the machine running the test, so checks that need a certain icon ask
  // HasIcon first.
  TThemeIconUtils icons(TIconThemeLookup::FromEnvironment());
  // A fixed table replaces the machine's mounts, so "/" is a local disk wherever the test runs.
  icons.MountTable = "/dev/sda1 / ext4 rw 0 0\nserver:/x /mnt/nfs nfs rw 0 0\n";
  const std::string dir = Root + "/files";
  fs::create_directories(dir + "/plain");
  fs::create_directories(dir + "/own");
  // A folder's .directory file can give it a display name and an icon of its own.
  std::ofstream(dir + "/own/.directory") << "[Desktop Entry]\nIcon=folder-music\nName=My Music\n";
  fs::create_directories(dir + "/gone");
  std::ofstream(dir + "/gone/.directory") << "[Desktop Entry]\nIcon=no-such-icon-anywhere\n";
  const std::string png = Png("files/picture.png", 20);
  std::ofstream(dir + "/clip.mp4") << "x";
  std::ofstream(dir + "/tool.exe") << "x";
  std::ofstream(dir + "/notes.unknownext") << "x";
  // A single letter is no valid icon, yet the location checked below is this file's path: the
  // choice is made without decoding the file.
  std::ofstream(dir + "/icon.ico") << "x";

  EXPECT_EQ(icons.PathIconLocation(u"/"), u"drive-harddisk");
  EXPECT_EQ(icons.PathIconLocation(u"\\\\server\\share"), u"network-server");
  EXPECT_EQ(icons.PathIconLocation(UTF8ToUnicode(dir + "/plain")), u"folder");
  std::u16string location;
  // The name is the return value and the icon's location comes back through the second argument.
  EXPECT_EQ(icons.FolderNameAndIcon(UTF8ToUnicode(dir + "/own"), location), u"My Music");
  if (icons.Lookup.HasIcon("folder-music")) EXPECT_EQ(location, u"folder-music");
  EXPECT_EQ(icons.PathIconLocation(UTF8ToUnicode(dir + "/gone")), u"folder") << "an icon the theme lacks";
  EXPECT_EQ(icons.PathIconLocation(UTF8ToUnicode(png)), UTF8ToUnicode(png)) << "a picture shows itself";
  EXPECT_EQ(icons.PathIconLocation(UTF8ToUnicode(dir + "/icon.ico")), UTF8ToUnicode(dir + "/icon.ico"));
  // Only an existing file can stand for itself; a missing one gets the icon of its extension.
  EXPECT_EQ(icons.PathIconLocation(UTF8ToUnicode(dir + "/missing.ico")), icons.FileTypeIconLocation(u".ico"));
  EXPECT_EQ(icons.PathIconLocation(UTF8ToUnicode(dir + "/tool.exe")), u"application-x-executable");
  EXPECT_EQ(icons.PathIconLocation(UTF8ToUnicode(dir + "/notes.unknownext")), u"text-x-generic");
  if (icons.Lookup.HasIcon("video-x-generic")) {
    EXPECT_EQ(icons.PathIconLocation(UTF8ToUnicode(dir + "/clip.mp4")), u"video-x-generic");
    // The extension is matched without regard to case.
    EXPECT_EQ(icons.FileTypeIconLocation(u".MKV"), u"video-x-generic");
  }
  // The desktop's own theme answers the stock icons at the size asked for.
  if (!icons.Lookup.HasIcon("dialog-information")) GTEST_SKIP() << "no icon theme installed";
  // Kind 4 is "dialog-information", the icon the guard above has just found. The guard stands last
  // because skipping leaves the test at once.
  TImage* info = icons.LoadIconImage(icons.StockIconLocation(4), 48, 48);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Width(), 48);
  info->Free();
}

}  // namespace
