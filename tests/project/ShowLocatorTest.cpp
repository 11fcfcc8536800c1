#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/FileTestDir.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "project/ShowLocator.h"
#include "scene/FileAccessor.h"

using namespace qv;

namespace {

int FakeCalls = 0;
TColorTransform* FakeFactory(TColorProfile*, TColorProfile*) {
  ++FakeCalls;
  return nullptr;
}

// The locator module over a fake factory installed before it; the program's chain and
// the colour switches come back afterwards.
class ShowLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FinalizeShowLocator();
    Saved = ColorTransformFactoryHook;
    SavedOff = ColorManagementOff.load();
    ColorTransformFactoryHook = &FakeFactory;
    InitShowLocator();
    FakeCalls = 0;
  }
  void TearDown() override {
    FinalizeShowLocator();
    ColorTransformFactoryHook = Saved;
    InitShowLocator();
    ColorManagementOff = SavedOff;
    SetWorkingColorProfile(nullptr, false);
  }
  // A current locator whose options say ColorManagement = value.
  TKroShowLocator* Current(const std::u16string& value, bool embedded = false) {
    auto* locator = Create<TKroShowLocator>();
    locator->Options = Create<TIniFile>();
    if (!value.empty()) locator->Options->WriteString(u"Main", u"ColorManagement", value);
    locator->EmbeddedColor = embedded;
    locator->Accessor = CreateDefaultAccessor();
    locator->Accessor->BaseFolder = Dir.U();
    locator->OwnsAccessor = true;
    QueueShowLocator(locator);
    EXPECT_TRUE(PopShowLocator());
    return locator;
  }
  TColorTransformFactory Saved = nullptr;
  bool SavedOff = false;
  qvtest::TTestDir Dir;
};

TEST_F(ShowLocatorTest, WithoutALocatorRequestsPassOn) {
  TColorProfile* adobe = GetBuiltinColorProfile(u"AdobeRGB");
  EXPECT_EQ(CreateEmbeddedTransform(GetBuiltinColorProfile(u"sRGB"), adobe), nullptr);
  EXPECT_EQ(FakeCalls, 1);
  EXPECT_FALSE(PopShowLocator());
  // A locator without embedded data passes on too.
  Current(u"sRGB");
  CreateEmbeddedTransform(GetBuiltinColorProfile(u"sRGB"), adobe);
  EXPECT_EQ(FakeCalls, 2);
}

TEST_F(ShowLocatorTest, AMissingLookupFileMeansNoConversion) {
  Current(u"sRGB", true);
  TColorProfile* adobe = GetBuiltinColorProfile(u"AdobeRGB");
  Ref<TColorTransform> t = Ref<TColorTransform>::Adopt(CreateEmbeddedTransform(GetBuiltinColorProfile(u"sRGB"), adobe));
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->Is<TEmptyColorTransform>());
  EXPECT_EQ(FakeCalls, 0);
  EXPECT_EQ(CreateColorTransform(GetBuiltinColorProfile(u"sRGB"), adobe), nullptr);
}

TEST_F(ShowLocatorTest, ColorManagementOptionChoosesTheWorkingProfile) {
  ColorManagementOff = false;
  Current(u"?");
  EXPECT_EQ(GetWorkingColorProfile(), GetBuiltinColorProfile(u"sRGB"));
  EXPECT_FALSE(ShowWorkingProfileIsNotSRGB());
  EXPECT_FALSE(ColorManagementOff);

  Current(u"adobergb");
  EXPECT_EQ(GetWorkingColorProfile(), GetBuiltinColorProfile(u"AdobeRGB"));
  EXPECT_TRUE(ShowWorkingProfileIsNotSRGB());

  // An ICC file named by the option.
  const std::vector<uint8_t>& bytes = GetBuiltinColorProfile(u"AdobeRGB")->Data;
  ASSERT_FALSE(bytes.empty());
  Dir.Write("wide.icc", std::string(bytes.begin(), bytes.end()));
  Current(Dir.U("wide.icc"));
  EXPECT_EQ(GetWorkingColorProfile()->Name, Dir.U("wide.icc"));
  EXPECT_EQ(GetWorkingColorProfile()->Data, bytes);
  EXPECT_TRUE(ShowWorkingProfileIsNotSRGB());

  // A missing file gives sRGB.
  Current(Dir.U("gone.icc"));
  EXPECT_EQ(GetWorkingColorProfile(), GetBuiltinColorProfile(u"sRGB"));
  EXPECT_FALSE(ShowWorkingProfileIsNotSRGB());

  // No option: colour management goes off.
  Current(u"");
  EXPECT_TRUE(ColorManagementOff);
}

// The option can name any file: one larger than a profile can be is not read into memory.
TEST_F(ShowLocatorTest, OversizedProfileFilesAreRefused) {
  const std::string path = Dir.Sys("huge.icc");
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kMaxIccProfileBytes + 1), 0);
  ::close(fd);
  EXPECT_EQ(ReadIccProfileFile(Dir.U("huge.icc"), u"huge"), nullptr);
  ColorManagementOff = false;
  Current(Dir.U("huge.icc"));
  EXPECT_EQ(GetWorkingColorProfile(), GetBuiltinColorProfile(u"sRGB"));
  // An empty file is no profile either.
  Dir.Write("empty.icc", "");
  EXPECT_EQ(ReadIccProfileFile(Dir.U("empty.icc"), u"empty"), nullptr);
}

TEST_F(ShowLocatorTest, EmbeddedLookupAddsTheIdentityRamp) {
  EXPECT_EQ(LookupRamp(0, 64), 0);
  EXPECT_EQ(LookupRamp(63, 64), 255);
  EXPECT_EQ(LookupRamp(32, 64), 130);
  EXPECT_EQ(EmbeddedLookupName(u"AdobeRGB"), u"ColorSpaceExe_AdobeRGB].ZKGFX");
  const int32_t n = ColorLookupVolumeSize;
  // Differences of zero but one pixel: the result is the identity volume there.
  TSysBitmap* diff = CreateSysBitmap(n, n * n, pfR8G8B8);
  for (int32_t y = 0; y < diff->Height(); ++y) std::fill_n(diff->ScanLine(y), 3 * n, 0);
  diff->ScanLine(1 * n + 2)[3 * 3 + 0] = 5;
  TImage* image = ImageFromBitmap(diff, true, u"lookup");
  auto t = MakeRef<TEmbededColorTransform>(nullptr, nullptr, image, true);
  ASSERT_NE(t->Lookup, nullptr);
  const uint8_t* p = t->Lookup->ScanLine(1 * n + 2) + 3 * 3;
  EXPECT_EQ(p[0], 5 + LookupRamp(1, n));
  EXPECT_EQ(p[1], LookupRamp(2, n));
  EXPECT_EQ(p[2], LookupRamp(3, n));
  // Apply writes the stored lookup over the bitmap it gets.
  auto target = Ref<TSysBitmap>::Adopt(CreateSysBitmap(n, n * n, pfR8G8B8));
  t->Apply(target.Get());
  EXPECT_EQ(std::memcmp(target->ScanLine(n * n - 1), t->Lookup->ScanLine(n * n - 1), 3 * n), 0);
  EXPECT_EQ(target->ScanLine(n * n - 1)[3 * (n - 1)], 255);
}

// The show's lookup file is found through its accessor under the profile's name and read
// by the loader of its extension; a file no loader reads gives no transform.
TBitmapStore* LookupFileLoader(TStream* stream, const std::u16string&, bool owns, const TLevelChooser&) {
  char first = 0;
  const bool readable = stream->Read(&first, 1, 0, 1) == 1 && first == 'L';
  if (!readable) return nullptr;  // the stream stays the caller's
  if (owns) stream->Free();
  const int32_t n = ColorLookupVolumeSize;
  TSysBitmap* diff = CreateSysBitmap(n, n * n, pfR8G8B8);
  for (int32_t y = 0; y < diff->Height(); ++y) std::fill_n(diff->ScanLine(y), 3 * n, 7);
  TImage* image = ImageFromBitmap(diff, true, u"lookup");
  TBitmapStore* store = image->Store();
  TRefObject::AddRef(store);
  image->Free();
  return store;
}

TEST_F(ShowLocatorTest, TheShowsLookupFileIsReadThroughItsAccessor) {
  const std::vector<TImageLoader> savedLoaders = ImageLoaders;
  const int32_t savedCount = ImageLoaderCount;
  RegisterImageLoader(&LookupFileLoader, {u".zkgfx"});
  TKroShowLocator* locator = Current(u"sRGB", true);
  // The show's own streams: here the test folder.
  struct TFolder {
    std::u16string Path;
    TStream* Open(const std::u16string& name) { return OpenFileStreamEx(Path + u"/" + name); }
  } folder{Dir.U()};
  static_cast<TFileAccessor*>(locator->Accessor)->FallbackOpener = TFallbackOpener::Bind<&TFolder::Open>(&folder);
  TColorProfile* adobe = GetBuiltinColorProfile(u"AdobeRGB");
  TColorProfile* srgb = GetBuiltinColorProfile(u"sRGB");
  const std::string file = Dir.Path + "/ColorSpaceExe_" + UnicodeToUTF8(adobe->Name) + "].ZKGFX";
  std::ofstream(file) << "L";
  Ref<TColorTransform> t = Ref<TColorTransform>::Adopt(CreateColorTransform(adobe, srgb));
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->Is<TEmbededColorTransform>());
  const int32_t n = ColorLookupVolumeSize;
  const uint8_t* p = static_cast<TEmbededColorTransform*>(t.Get())->Lookup->ScanLine(2 * n + 1) + 3 * 4;
  EXPECT_EQ(p[0], 7 + LookupRamp(2, n));
  EXPECT_EQ(p[1], 7 + LookupRamp(1, n));
  EXPECT_EQ(p[2], 7 + LookupRamp(4, n));
  EXPECT_EQ(FakeCalls, 0);
  // A damaged file: no transform, nothing converted.
  std::ofstream(file, std::ios::trunc) << "x";
  EXPECT_EQ(CreateColorTransform(adobe, srgb), nullptr);
  ImageLoaders = savedLoaders;
  ImageLoaderCount = savedCount;
}

}  // namespace
