/*
 * Checks the icon providers: the names they give to stock kinds and files, the images they load
 * from a resource pack, and the replaceable global provider behind GetIconUtils. The fixture
 * writes a small pack into a temporary program tree, points the program folder at it and installs
 * a default provider. Requests then go from a name or path to a group in the pack and on to one of
 * its entries. Each icon has its own solid colour, so a single pixel tells which entry was served.
 */
#include <gtest/gtest.h>

#include "ImageFixtures.h"
#include "core/Paths.h"
#include "imaging/IconUtils.h"
#include "imaging/ResUtils.h"

using namespace qv;
using namespace qvtest;

namespace {

// A program folder "<dir>/KroX/Main/" whose pack "../Common/Resources/icons.zkres" holds
// "file" (16 and 48 px), "folder" (32 px) and "dlg_error" (24 px); restored afterwards.
class IconUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedFolder = ProgramFolder;
    TZkResWriter w;
    // The last number of each group entry names the image key: id 2 in the "file" group leads to
    // "_2", the 48 px icon with colour 0xFF000002.
    w.Add("icon", "_1", SolidIconDib(16, 16, 0xFF000001u));
    w.Add("icon", "_2", SolidIconDib(48, 48, 0xFF000002u));
    w.Add("icon", "_3", SolidIconDib(32, 32, 0xFF000003u));
    w.Add("icon", "_4", SolidIconDib(24, 24, 0xFF000004u));
    w.Add("icogrp", "file", GroupDirectory({{16, 16, 32, 1}, {48, 48, 32, 2}}));
    w.Add("icogrp", "folder", GroupDirectory({{32, 32, 32, 3}}));
    w.Add("icogrp", "dlg_error", GroupDirectory({{24, 24, 32, 4}}));
    Dir.Write("KroX/Common/Resources/icons.zkres", w.Finish());
    // The placeholder file makes the Main folder exist before it is set as the program folder. The
    // provider is created only after that.
    Dir.Write("KroX/Main/.keep", "");
    SetProgramFolderForTests(Dir.U("KroX/Main"));
    SetIconUtils(Create<TDefIconUtils>());
  }
  void TearDown() override {
    // Drops the provider and then restores the folder, so later tests do not get icons from this
    // temporary pack.
    SetIconUtils(nullptr);
    SetProgramFolderForTests(FSavedFolder);
  }

  static uint32_t FirstPixel(TImage* image) {
    uint32_t pixel = 0;
    image->GetBitmap()->ReadRow32(&pixel, 0, 0, 0, 1);
    return pixel;
  }

  TTestDir Dir;

 private:
  std::u16string FSavedFolder;
};

// A provider that counts its calls.
class TCountingIcons : public TIconUtils {
  QV_CLASS(TCountingIcons, TIconUtils)
 public:
  int32_t Loads = 0;
  // Returning null lets a test see that the call arrived here, through Loads, and that the caller
  // passes the missing image on.
  TImage* LoadIcon(const std::u16string&, int32_t, int32_t) override {
    ++Loads;
    return nullptr;
  }
};

}  // namespace

TEST(IconUtils, NamesOfTheDefaultProvider) {
  auto def = MakeRef<TDefIconUtils>();
  const char16_t* expected[] = {u"", u"dlg_error", u"dlg_warning", u"dlg_question", u"dlg_information",
                                u"file", u"folder", u""};
  for (uint8_t kind = 0; kind <= 7; ++kind) {
    // The preset shows that the unknown kinds 0 and 7 really clear the name instead of leaving it
    // alone.
    std::u16string name = u"x";
    def->GetStockIconName(name, kind);
    EXPECT_EQ(name, expected[kind]) << int(kind);
  }
  TTestDir dir;
  dir.Write("f.txt", "x");
  std::u16string name, location, second = u"x";
  // An existing folder gives "folder"; a path that does not exist is treated like a file.
  def->GetFileIconName(name, dir.U());
  EXPECT_EQ(name, u"folder");
  def->GetFileIconName(name, dir.U("f.txt"));
  EXPECT_EQ(name, u"file");
  def->GetFileIconName(name, dir.U("missing"));
  EXPECT_EQ(name, u"file");
  EXPECT_TRUE(def->GetIconLocation(u"", location));
  EXPECT_EQ(location, u"folder");
  EXPECT_TRUE(def->GetIconLocationEx(dir.U("f.txt"), location, second));
  EXPECT_EQ(location, u"file");
  EXPECT_EQ(second, u"");
  def->GetDefaultFileIconName(name);
  EXPECT_EQ(name, u"file");

  // The base provider knows nothing.
  auto base = MakeRef<TIconUtils>();
  // The name still holds "file" from the check above, so an empty result proves that the base
  // provider clears it.
  base->GetStockIconName(name, 1);
  EXPECT_EQ(name, u"");
  base->GetFileIconName(name, dir.U("f.txt"));
  EXPECT_EQ(name, u"");
  EXPECT_FALSE(base->GetIconLocation(dir.U("f.txt"), location));
  EXPECT_EQ(base->LoadIcon(u"file", 16, 16), nullptr);
}

// The size is 32 at 96 pixels per inch and scales from there, dropping the fraction: 110 * 32 / 96
// = 36.67 gives 36.
TEST(IconUtils, DefaultSizeFollowsThePixelsPerInch) {
  EXPECT_EQ(DefaultIconSize(96), 32);
  EXPECT_EQ(DefaultIconSize(144), 48);
  EXPECT_EQ(DefaultIconSize(110), 36);
}

TEST_F(IconUtilsTest, TheDefaultProviderServesThePack) {
  TIconUtils* icons = GetIconUtils();
  ASSERT_TRUE(icons && icons->Is<TDefIconUtils>());
  auto at32 = Ref<TImage>::Adopt(icons->LoadIcon(u"file", 32, 32));
  ASSERT_TRUE(at32);
  EXPECT_EQ(at32->Width(), 48);
  EXPECT_EQ(FirstPixel(at32.Get()), 0xFF000002u);
  EXPECT_EQ(icons->LoadIcon(u"", 16, 16), nullptr);
  EXPECT_EQ(icons->LoadIcon(u"no_such_icon", 16, 16), nullptr);

  // Exact sizes are resized; otherwise the chosen entry comes as it is.
  auto exact = Ref<TImage>::Adopt(GetNamedIconBitmap(u"file", true, 20, 0));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->Width(), 20);
  EXPECT_EQ(exact->Height(), 20);
  EXPECT_EQ(FirstPixel(exact.Get()), 0xFF000002u);
  auto loose = Ref<TImage>::Adopt(GetNamedIconBitmap(u"file", false, 20, 20));
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->Width(), 48);
  EXPECT_EQ(GetNamedIconBitmap(u"", true, 20, 20), nullptr);

  TNamedIcon icon;
  GetNamedIcon(icon, u"dlg_error", 0, 0);  // the default size: the 24 px entry is the largest
  ASSERT_TRUE(icon.Image);
  EXPECT_EQ(icon.Width, 24);
  EXPECT_EQ(icon.Height, 24);
  // TNamedIcon holds a plain pointer, so the image must be released by hand before the struct is
  // filled again.
  icon.Image->Free();
  GetNamedIcon(icon, u"dlg_error", 16, 16);
  EXPECT_EQ(icon.Width, 16);
  TRefObject::Free(icon.Image);
  // The struct still carries the released pointer and the old width; a failed lookup must reset
  // both.
  GetNamedIcon(icon, u"missing", 0, 0);
  EXPECT_EQ(icon.Image, nullptr);
  EXPECT_EQ(icon.Width, 0);

  // A folder path leads to the "folder" group and a file path to "file", where a request for 16
  // finds an exact match.
  auto folder = Ref<TImage>::Adopt(GetFileIconBitmap(Dir.U("KroX"), 32, 32));
  ASSERT_TRUE(folder);
  EXPECT_EQ(FirstPixel(folder.Get()), 0xFF000003u);
  auto file = Ref<TImage>::Adopt(GetFileIconBitmap(Dir.U("KroX/Common/Resources/icons.zkres"), 16, 16));
  ASSERT_TRUE(file);
  EXPECT_EQ(FirstPixel(file.Get()), 0xFF000001u);
  EXPECT_EQ(GetFileIconBitmap(Dir.U("KroX"), 0, 16), nullptr);
}

TEST_F(IconUtilsTest, PackFoundBesideTheProgramTreeOrNotAtAll) {
  // Another program folder: the pack is found through %ZKROOT%\KroX\Main\.
  Dir.Write("Other/.keep", "");
  SetProgramFolderForTests(Dir.U("Other"));
  // Uses a new provider, since the fixture's one may already hold the pack it found. Other has no
  // Common folder beside it, but KroX is its neighbour.
  auto viaRoot = MakeRef<TDefIconUtils>();
  auto image = Ref<TImage>::Adopt(viaRoot->LoadIcon(u"folder", 32, 32));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 32);

  Dir.Write("Deep/Er/.keep", "");
  // One level deeper, neither Deep/Common nor Deep/KroX exists, so both lookups fail and GetPack
  // stays null.
  SetProgramFolderForTests(Dir.U("Deep/Er"));
  auto none = MakeRef<TDefIconUtils>();
  EXPECT_EQ(none->LoadIcon(u"folder", 32, 32), nullptr);
  EXPECT_EQ(none->GetPack(), nullptr);
}

TEST_F(IconUtilsTest, ProvidersAreReplaceable) {
  auto* counting = Create<TCountingIcons>();
  SetIconUtils(counting);
  EXPECT_EQ(GetIconUtils(), counting);
  EXPECT_EQ(GetNamedIconBitmap(u"file", false, 16, 16), nullptr);
  EXPECT_EQ(counting->Loads, 1);
  // Loads is read before this call because the counting provider may be gone afterwards. With none
  // set, GetIconUtils makes a default provider and keeps returning that same one.
  SetIconUtils(nullptr);
  TIconUtils* fresh = GetIconUtils();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->Is<TDefIconUtils>());
  EXPECT_EQ(GetIconUtils(), fresh);
}
