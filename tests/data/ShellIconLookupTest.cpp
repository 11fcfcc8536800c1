/*
 * Runs the icon lookups against a registry kept in a map and against small desktop files, so that
 * results do not depend on the machine. The fixture swaps the global registry factory for one that
 * creates the fake, empties the map and the counter of opened keys, and clears the lookup's cache.
 * An extension lookup opens a key, reads its default value and follows it to a DefaultIcon key;
 * the counter then shows whether a later answer came from the cache. The folder tests use a
 * temporary directory with real permissions.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include <map>
#include <utility>

#include "core/FileTestDir.h"
#include "core/Registry.h"
#include "data/IniFile.h"
#include "data/ShellIconLookup.h"

using namespace qv;
using qvtest::TTestDir;

namespace {

// A registry of default values by (root, path), counting the keys opened.
std::map<std::pair<HKEY, std::u16string>, std::u16string> FakeKeys;
int32_t FakeOpens = 0;

class TFakeRegistry : public TRegistry {
  QV_CLASS(TFakeRegistry, TRegistry)
 public:
  bool OpenKeyEx(HKEY root, const std::u16string& path, uint32_t, HKEY& result) override {
    // Raised before the search, so attempts to open a key that does not exist are counted too.
    ++FakeOpens;
    auto it = FakeKeys.find({root, path});
    if (it == FakeKeys.end()) return false;
    // Each object remembers just the value of the key it opened last, and the handle is the same 7
    // for all keys, so two keys open at once in one object would both read the later value.
    FValue = it->second;
    result = 7;
    return true;
  }
  bool CloseKey(HKEY) override { return true; }
  bool QueryValue(HKEY, const std::u16string& name, uint32_t*, uint8_t* data, uint32_t* size) override {
    // Only the unnamed default value exists in the fake; a query for a named value fails.
    if (!name.empty()) return false;
    // The size includes the terminating null: "txtfile" has 7 characters and takes 16 bytes. A
    // call with null data just asks for the size, and a buffer that is too small fails with size
    // left as it was.
    std::u16string text = FValue + u'\0';
    uint32_t bytes = uint32_t(text.size() * 2);
    if (data) {
      if (*size < bytes) return false;
      std::memcpy(data, text.data(), bytes);
    }
    *size = bytes;
    return true;
  }

 private:
  std::u16string FValue;
};

TRegistry* CreateFakeRegistry() { return Create<TFakeRegistry>(); }

class ShellIconLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory is global to the test program, so TearDown must put this one back or later tests
    // would go on getting the fake.
    FSaved = RegistryFactory;
    RegistryFactory = &CreateFakeRegistry;
    FakeKeys.clear();
    FakeOpens = 0;
    FinalizeShellIconLookup();  // each test starts with an empty cache
  }
  void TearDown() override {
    RegistryFactory = FSaved;
    // Drops the answers taken from the fake, which would otherwise outlive the test.
    FinalizeShellIconLookup();
  }
  TRegistryFactoryFunc FSaved = nullptr;
};

Ref<TIniFile> Ini(const std::string& text) {
  auto ini = MakeRef<TIniFile>();
  ini->LoadFromText(TByteString::FromBytes(text));
  return ini;
}

}  // namespace

TEST_F(ShellIconLookupTest, ExtensionIconsAreCachedWithoutRegardToCase) {
  FakeKeys[{HKEY_CLASSES_ROOT, u"\\.txt"}] = u"txtfile";
  FakeKeys[{HKEY_CLASSES_ROOT, u"\\txtfile\\DefaultIcon"}] = u"\"shell.dll\",4";
  // The first open reads the program id txtfile, the second that id's DefaultIcon. The quotes are
  // dropped, the bare file name gets the system folder in front, and the index 4 is kept.
  EXPECT_EQ(GetExtensionIcon(u".TXT"), u"%SystemRoot%\\system32\\shell.dll,4");
  const int32_t opens = FakeOpens;
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(GetExtensionIcon(u".txt"), u"%SystemRoot%\\system32\\shell.dll,4");
  EXPECT_EQ(GetExtensionIcon(u".Txt"), u"%SystemRoot%\\system32\\shell.dll,4");
  EXPECT_EQ(FakeOpens, opens);
}

TEST_F(ShellIconLookupTest, ExtensionLookupFallsBackToTheUsersClasses) {
  // No program id: the extension names its own DefaultIcon key.
  FakeKeys[{HKEY_CURRENT_USER, u"\\SOFTWARE\\Classes\\.abc"}] = u"";
  FakeKeys[{HKEY_CURRENT_USER, u"\\SOFTWARE\\Classes\\.abc\\DefaultIcon"}] = u"C:\\icons\\abc.ico";
  // Nothing is listed for .abc under HKEY_CLASSES_ROOT, so the lookup goes on to the current
  // user's classes.
  EXPECT_EQ(GetExtensionIcon(u".abc"), u"C:\\icons\\abc.ico");
  // A quoted full path keeps its folder and loses its quotes.
  FakeKeys[{HKEY_CLASSES_ROOT, u"\\.q"}] = u"qfile";
  FakeKeys[{HKEY_CLASSES_ROOT, u"\\qfile\\DefaultIcon"}] = u"\"C:\\a b\\q.exe\",-2";
  EXPECT_EQ(GetExtensionIcon(u".q"), u"C:\\a b\\q.exe,-2");
  // Results shorter than 2 characters are not cached.
  FakeKeys[{HKEY_CLASSES_ROOT, u"\\.s"}] = u"s";
  FakeKeys[{HKEY_CLASSES_ROOT, u"\\s\\DefaultIcon"}] = u"x";
  EXPECT_EQ(GetExtensionIcon(u".s"), u"x");
  int32_t opens = FakeOpens;
  EXPECT_EQ(GetExtensionIcon(u".s"), u"x");
  // A higher count means that the second call went to the registry again.
  EXPECT_GT(FakeOpens, opens);
  EXPECT_EQ(GetExtensionIcon(u".none"), u"");
}

TEST_F(ShellIconLookupTest, WithoutRegistryKeysEverythingIsEmpty) {
  RegistryFactory = FSaved;  // the system's stand-in: no keys
  EXPECT_EQ(GetExtensionIcon(u".txt"), u"");
  EXPECT_EQ(ClsidDefaultIcon(u"{20D04FE0-3AEA-1069-A2D8-08002B30309D}"), u"");
  EXPECT_EQ(RegistryDefaultIcon(HKEY_CLASSES_ROOT, u"\\", u".txt"), u"");
  // C is the fallback when the registry gives no answer.
  EXPECT_EQ(GetWindowsDriveLetter(), u'C');
}

TEST_F(ShellIconLookupTest, DesktopFilesNameIcons) {
  FakeKeys[{HKEY_CLASSES_ROOT, u"\\CLSID\\{1234}\\DefaultIcon"}] = u"imageres.dll,-3";
  // The rows show which entry wins: IconResource comes before IconFile, IconIndex is appended only
  // if present, and CLSID leads to the DefaultIcon key of that class. {9999} has no such key in
  // the fake, and entries outside [.ShellClassInfo] do not count.
  struct {
    const char* Text;
    const char16_t* Icon;
  } cases[] = {
      {"[.ShellClassInfo]\nIconFile=x.ico\nIconIndex=3\n", u"x.ico,3"},
      {"[.ShellClassInfo]\nIconFile=x.ico\n", u"x.ico"},
      {"[.ShellClassInfo]\nIconResource=y.dll,-5\nIconFile=x.ico\n", u"y.dll,-5"},
      {"[.ShellClassInfo]\nCLSID={1234}\n", u"imageres.dll,-3"},
      {"[.ShellClassInfo]\nCLSID={9999}\n", u""},
      {"[Other]\nIconFile=x.ico\n", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopIniIcon(Ini(c.Text).Get()), c.Icon) << c.Text;
  EXPECT_EQ(DesktopIniIcon(nullptr), u"");
}

TEST_F(ShellIconLookupTest, OnlyReadOnlyFoldersHonourTheirDesktopFile) {
  TTestDir dir;
  dir.Write("plain/desktop.ini", "[.ShellClassInfo]\r\nIconFile=a.ico\r\n");
  dir.Write("marked/desktop.ini", "[.ShellClassInfo]\r\nIconFile=b.ico\r\nIconIndex=1\r\n");
  // Taking away the write permission is what marks the folder as read-only. It has to come after
  // the file is written, since an ordinary user could no longer create it there.
  chmod(dir.Sys("marked").c_str(), 0555);
  EXPECT_EQ(FolderDesktopIni(dir.U("plain")), nullptr);
  auto marked = Ref<TIniFile>::Adopt(FolderDesktopIni(dir.U("marked")));
  ASSERT_TRUE(marked);
  EXPECT_EQ(DesktopIniIcon(marked.Get()), u"b.ico,1");
  // LoadDesktopIni does not ask for the read-only mark, so it loads the file of the very folder
  // that FolderDesktopIni turned down.
  auto plain = Ref<TIniFile>::Adopt(LoadDesktopIni(dir.U("plain")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(DesktopIniIcon(plain.Get()), u"a.ico");
  EXPECT_EQ(LoadDesktopIni(dir.U("missing")), nullptr);
  EXPECT_EQ(FolderDesktopIni(dir.U("marked/desktop.ini")), nullptr);  // a file, not a folder
}

TEST_F(ShellIconLookupTest, LocalizedNames) {
  TTestDir dir;
  dir.Write("names.dll", "MZ");
  const std::string module = dir.Sys("names.dll");
  auto name = [](const std::string& value) {
    return DesktopIniLocalizedName(Ini("[.ShellClassInfo]\nLocalizedResourceName=" + value + "\n").Get());
  };
  // Text without a leading "@" is the name itself. With one, it refers to a module and a resource
  // number, and each reference tried below ends in an empty name.
  EXPECT_EQ(name("My Pictures"), u"My Pictures");
  EXPECT_EQ(name("@" + module + ",5"), u"");   // a positive number names nothing
  EXPECT_EQ(name("@" + dir.Sys("gone.dll") + ",-5"), u"");
  EXPECT_EQ(name("@" + module), u"");
  // Other modules' string resources cannot be read here.
  EXPECT_EQ(name("@" + module + ",-21770"), u"");
  EXPECT_EQ(DesktopIniLocalizedName(nullptr), u"");
}
