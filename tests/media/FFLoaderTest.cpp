#include <gtest/gtest.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "MediaTestUtil.h"
#include "core/FileStreams.h"
#include "core/UString.h"
#include "media/FFApi.h"
#include "media/FFLoader.h"
#include "media/FFMpegVideo.h"
#include "media/VideoSource.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string Narrow(const std::u16string& s) { return UnicodeToUTF8(s); }

// Runs a check in a fresh process (nothing loaded yet); an empty answer is success.
void InFreshProcess(const std::function<std::string()>& check) {
  EXPECT_EXIT(
      {
        std::string failure = check();
        if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
        std::fflush(stderr);
        std::_Exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Where the system keeps a shared object.
std::string SystemLibrary(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::string();
  link_map* map = nullptr;
  dlinfo(handle, RTLD_DI_LINKMAP, &map);
  // Left loaded: unloading FFmpeg's dependencies would strand what their start-up allocated.
  return map && map->l_name ? map->l_name : "";
}

// A library folder holding links to some of the system's libraries; a pair maps a
// file name in the folder to the system library it stands for.
std::string MakeLibraryFolder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& links) {
  std::string dir = qvtest::FixtureDir() + "/" + name;
  fs::create_directories(dir);
  std::error_code ec;  // the links exist already in a death test's child
  for (const auto& [file, target] : links) fs::create_symlink(SystemLibrary(target.c_str()), dir + "/" + file, ec);
  return dir;
}

const std::vector<std::pair<std::string, std::string>> kDefaultLibraries = {
    {"libavutil.so.57", "libavutil.so.57"},       {"libswscale.so.6", "libswscale.so.6"},
    {"libswresample.so.4", "libswresample.so.4"}, {"libavcodec.so.59", "libavcodec.so.59"},
    {"libavformat.so.59", "libavformat.so.59"}};

#define CHECK_OR_SAY(cond)                                \
  do {                                                    \
    if (!(cond)) return std::string("failed: ") + #cond; \
  } while (0)

TEST(FFLoader, FileNamesAreTheSystemSharedObjectNames) {
  TLibInfo info;
  info.Name = u"avcodec";
  info.Major = 59;
  EXPECT_EQ(GetLibFileName(info), u"libavcodec.so.59");
  EXPECT_EQ(GetLibFileName(u"postproc", 56), u"libpostproc.so.56");
  EXPECT_EQ(GetLibFileName(TLibInfo()), u"");
  TFFLoader* loader = GetFFLoader();
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(GetLibFileName(loader->Libs[static_cast<int>(TLibrary::avFilter)]), u"libavfilter.so.8");
  EXPECT_EQ(loader->Libs[static_cast<int>(TLibrary::avFilter)].DependencyName, u"postproc");
  for (int i = 7; i < kLibraryCount; ++i) EXPECT_TRUE(loader->Libs[i].Name.empty());
}

TEST(FFLoader, LoadsOnlyWhatIsMissing) {
  InFreshProcess([] {
    CHECK_OR_SAY(ff::av_frame_alloc == nullptr);
    int32_t before = LibraryLoadCount();
    CHECK_OR_SAY(LoadLibAV(LibMaskStartup));
    CHECK_OR_SAY(LibraryLoadCount() == before + 7);  // five, postproc, avfilter
    CHECK_OR_SAY(ff::av_frame_alloc != nullptr && ff::avfilter_graph_alloc != nullptr);
    CHECK_OR_SAY(LoadLibAV(0));
    CHECK_OR_SAY(LoadLibAV(LibMaskDefault | 0x0780));  // bits without a library never fail
    CHECK_OR_SAY(LibraryLoadCount() == before + 7);
    // The hardware probe ran once and recorded what it found.
    CHECK_OR_SAY(HwProbed.load());
    std::u16string text = HwDeviceTypeText;
    bool ok = text.size() > 3 && text.substr(text.size() - 3) == u"=OK";
    bool failed = text.size() > 7 && text.substr(text.size() - 7) == u"=Failed";
    CHECK_OR_SAY(ok == HwDeviceAvailable.load() && ok != failed);
    CHECK_OR_SAY(HwDeviceUsers.load() == 1);
    CHECK_OR_SAY(HwDeviceAvailable.load() == (HwDevice != nullptr));
    return std::string();
  });
}

TEST(FFLoader, FolderWithSomeLibrariesLoadsWhatTheMaskAsks) {
  std::string dir = MakeLibraryFolder("LibAV-partial", kDefaultLibraries);
  std::string clipPath = qvtest::Fixture("h264.mp4");
  InFreshProcess([dir, clipPath] {
    SetLibAVFolder(UTF8ToUnicode(dir));
    CHECK_OR_SAY(!LoadLibAV(LibMaskStartup));
    std::string error = Narrow(LibAVErrorText());
    CHECK_OR_SAY(error.rfind("ffmpeg: ", 0) == 0 && error.find("libavfilter.so.8") != std::string::npos);
    // The libraries before avfilter stay loaded.
    CHECK_OR_SAY(ff::av_frame_alloc != nullptr && ff::avformat_alloc_context != nullptr);
    CHECK_OR_SAY(ff::avfilter_graph_alloc == nullptr);
    // The same request again fails without touching the disk.
    int32_t count = LibraryLoadCount();
    CHECK_OR_SAY(!LoadLibAV(LibMaskStartup));
    CHECK_OR_SAY(LibraryLoadCount() == count);
    // A request without avfilter is a new attempt, and succeeds.
    CHECK_OR_SAY(LoadLibAV(LibMaskDefault));
    CHECK_OR_SAY(LoadLibAV(0));
    // Decoding works; a filter needs avfilter and fails cleanly instead of crashing.
    Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
    TStream* file = OpenFileForReading(UTF8ToUnicode(clipPath));
    CHECK_OR_SAY(file && video->Open(file, u"h264.mp4"));
    CHECK_OR_SAY(video->DecodeFrame(INT64_MIN + 1) && video->OutputFrame);
    Ref<TFFMpegVideo> filtered = MakeRef<TFFMpegVideo>();
    filtered->FilterText = u"hqdn3d";
    CHECK_OR_SAY(filtered->Open(file, u"h264.mp4"));
    CHECK_OR_SAY(!filtered->DecodeFrame(INT64_MIN + 1));
    filtered = nullptr;
    video = nullptr;
    TRefObject::Release(file);
    return std::string();
  });
}

TEST(FFLoader, LibraryWithoutARequiredFunctionIsRefused) {
  auto links = kDefaultLibraries;
  links.push_back({"libpostproc.so.56", "libpostproc.so.56"});
  links.push_back({"libavfilter.so.8", "libswscale.so.6"});  // a library lacking every filter function
  std::string dir = MakeLibraryFolder("LibAV-wrong", links);
  InFreshProcess([dir] {
    SetLibAVFolder(UTF8ToUnicode(dir));
    CHECK_OR_SAY(!LoadLibAV(LibMaskStartup));
    std::string error = Narrow(LibAVErrorText());
    CHECK_OR_SAY(error.rfind("ffmpeg: ", 0) == 0);
    if (error.find("libavfilter.so.8 lacks the function av_buffersink_get_frame") == std::string::npos)
      return "unexpected error text: " + error;
    CHECK_OR_SAY(ff::avfilter_graph_alloc == nullptr && ff::av_buffersink_get_frame == nullptr);
    CHECK_OR_SAY(GetFFLoader()->Libs[static_cast<int>(TLibrary::avFilter)].Handle == nullptr);
    CHECK_OR_SAY(LoadLibAV(LibMaskDefault));
    return std::string();
  });
}

TEST(FFLoader, MissingLibrariesGiveNoSourceAndNoCrash) {
  std::string dir = MakeLibraryFolder("LibAV-empty", {});
  std::string clipPath = qvtest::Fixture("h264.mp4");
  InFreshProcess([dir, clipPath] {
    SetLibAVFolder(UTF8ToUnicode(dir));
    CHECK_OR_SAY(!LoadLibAV(0));
    std::u16string clip = UTF8ToUnicode(clipPath);
    TVideoParams params = GetVideoParams(clip);
    CHECK_OR_SAY(params.Width == 0 && params.FrameRateNum == 1 && params.FrameCount == 0);
    Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
    TStream* file = OpenFileForReading(clip);
    CHECK_OR_SAY(file && !video->Open(file, clip));
    CHECK_OR_SAY(Narrow(video->ErrorText()).rfind("ffmpeg: ", 0) == 0);
    CHECK_OR_SAY(!video->DecodeFrame(0) && !video->SeekTo(0));
    video = nullptr;
    TRefObject::Release(file);
    // An empty setting switches loading off.
    SetLibAVFolder(u"");
    CHECK_OR_SAY(!LoadLibAV(0));
    return std::string();
  });
}

// The folder setting changes while other threads load: every read and write goes
// through the loader's lock (the ThreadSanitizer build reports any that does not).
TEST(FFLoader, FolderSettingChangesWhileAnotherThreadLoads) {
  const std::u16string folder = GetLibAVFolder();
  ASSERT_FALSE(folder.empty());
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) SetLibAVFolder(i % 2 ? folder : folder + u"");
  });
  int loaded = 0;
  for (int i = 0; i < 200; ++i) loaded += LoadLibAV(0) ? 1 : 0;
  writer.join();
  EXPECT_EQ(loaded, 200);
  EXPECT_EQ(GetLibAVFolder(), folder);
}

}  // namespace
}  // namespace qv
