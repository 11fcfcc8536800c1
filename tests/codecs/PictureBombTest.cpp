#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/PictureBombs.h"
#include "core/FileTestDir.h"
#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/ImageTags.h"

extern char** environ;

using namespace qv;
using qvtest::TTestDir;

namespace {

Ref<TImage> LoadFile(const std::string& path, const std::u16string& name) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  try {
    return Ref<TImage>::Adopt(LoadImageFromString(bytes.str(), name));
  } catch (const std::exception&) {
    return {};
  }
}

TBitmap* Level(TImage* image, int32_t level) { return image->Store()->GetBitmap(level, nullptr, nullptr); }

// Runs this test program's child case on the file under the load name; its exit code
// and its peak resident size in kilobytes.
std::pair<int, long> LoadInChild(const std::string& path, const std::string& name) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("QV_BOMB_FILE=" + path);
  env.push_back("QV_BOMB_NAME=" + name);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=PictureBombs.ChildLoad";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return {-1, 0};
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

}  // namespace

// The child's side: loads the picture as a slide does (a GIF as its frames atlas) and asks
// for the full size and a level below it. Exit 10 when no level gives a picture.
TEST(PictureBombs, ChildLoad) {
  const char* file = std::getenv("QV_BOMB_FILE");
  const char* name = std::getenv("QV_BOMB_NAME");
  if (!file || !name) GTEST_SKIP() << "run by the hostile-file tests";
  Ref<TImage> image = LoadFile(file, UTF8ToUnicode(name));
  bool any = false;
  if (image)
    for (int32_t level : {3, 0}) any = any || Level(image.Get(), level) != nullptr;
  std::_Exit(any ? 11 : 10);
}

// A 275-byte animated GIF, a 69-byte PNG and a 560-byte progressive JPEG declaring
// gigapixel-class sizes fail to load, at every level, without ever holding 256 MB.
TEST(PictureBombs, TinyFilesDeclaringHugePicturesFailWithoutTheirDeclaredMemory) {
  TTestDir dir;
  dir.Write("bomb.gif", qvtest::GifBomb());
  dir.Write("bomb.png", qvtest::PngBomb());
  const std::string jpeg = qvtest::JpegBomb(dir.Sys("small.jpg"));
  ASSERT_FALSE(jpeg.empty());
  dir.Write("bomb.jpg", jpeg);
  EXPECT_LT(dir.Read("bomb.gif").size(), 300u);
  EXPECT_LT(dir.Read("bomb.png").size(), 80u);
  EXPECT_LT(dir.Read("bomb.jpg").size(), 1000u);
  for (const auto& [file, name] : std::vector<std::pair<std::string, std::string>>{
           {"bomb.gif", "bomb.gif|framesatlas"}, {"bomb.gif", "bomb.gif"}, {"bomb.png", "bomb.png"},
           {"bomb.jpg", "bomb.jpg"}}) {
    SCOPED_TRACE(name);
    const auto [code, peakKb] = LoadInChild(dir.Sys(file), name);
    EXPECT_EQ(code, 10);
    EXPECT_LT(peakKb, 256 * 1024);
    std::printf("%s: peak %ld kB\n", name.c_str(), peakKb);
  }
}

// Complete pictures of the same kinds still load: an 8192 × 8192 PNG and progressive JPEG,
// the JPEG's level 3 decoded at its own size, and a 300-frame animation as 300 cells.
TEST(PictureBombs, CompletePicturesStillLoad) {
  TTestDir dir;
  ASSERT_EQ(std::system(("convert -size 8192x8192 gradient:red-blue '" + dir.Sys("big.png") + "' && convert '" +
                         dir.Sys("big.png") + "' -interlace JPEG -quality 80 '" + dir.Sys("big.jpg") +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  for (const char* name : {"big.png", "big.jpg"}) {
    SCOPED_TRACE(name);
    Ref<TImage> image = LoadFile(dir.Sys(name), UTF8ToUnicode(name));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width(), 8192);
    TBitmap* small = Level(image.Get(), 3);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->Width(), 1024);
    uint32_t top = 0, bottom = 0;
    small->ReadRow32(&top, 0, 512, 0, 1);
    small->ReadRow32(&bottom, 0, 512, 1023, 1);
    EXPECT_GT((top >> 16) & 0xFF, 240u);  // red at the top
    EXPECT_GT(bottom & 0xFF, 240u);       // blue at the bottom
    TBitmap* full = Level(image.Get(), 0);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Height(), 8192);
  }

  // 300 frames of a 64 × 48 screen, each a 32 × 24 square moving one pixel a frame.
  std::vector<qvtest::TGifFrameSpec> frames(300);
  for (int i = 0; i < 300; ++i) {
    frames[size_t(i)].Left = i % 32;
    frames[size_t(i)].Top = 12;
    frames[size_t(i)].Width = 32;
    frames[size_t(i)].Height = 24;
    frames[size_t(i)].Pixels.assign(32 * 24, uint8_t(1 + i % 2));
    frames[size_t(i)].Delay = 4;
  }
  dir.Write("many.gif", qvtest::MakeGif(64, 48, {0x000000, 0xFF0000, 0x0000FF}, frames, 0));
  Ref<TImage> gif = LoadFile(dir.Sys("many.gif"), u"many.gif|framesatlas");
  ASSERT_TRUE(gif);
  TTilesTag* tag = FindTilesTag(gif.Get());
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->Count, 300);
  EXPECT_EQ(tag->TileWidth, 64);
  EXPECT_EQ(tag->TotalDuration, 300 * 40);
  EXPECT_EQ(gif->Width(), 300 * 64);
  // Frame 299 (blue) at x 11..42; frame 298 (red) shows through at x 10 under disposal 0.
  uint32_t p = 0;
  gif->GetBitmap()->ReadRow32(&p, 0, 299 * 64 + 20, 20, 1);
  EXPECT_EQ(p, 0xFF0000FFu);
  gif->GetBitmap()->ReadRow32(&p, 0, 299 * 64 + 10, 20, 1);
  EXPECT_EQ(p, 0xFFFF0000u);
}

// Frame delays add up in 64 bits: 4000 frames of 655.35 s pass 2^31 ms.
TEST(PictureBombs, LongAnimationsKeepTheirTotalDuration) {
  std::vector<qvtest::TGifFrameSpec> frames(4000);
  for (auto& f : frames) f.Delay = 65535;
  const std::string file = qvtest::MakeGif(1, 1, {0xFF0000}, frames, 0);
  auto stream = qvtest::StreamOf(file);
  Ref<TImage> image = Ref<TImage>::Adopt(LoadImageFromStream(stream.Get(), u"long.gif|framesatlas", false));
  ASSERT_TRUE(image);
  TTilesTag* tag = FindTilesTag(image.Get());
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->Count, 4000);
  EXPECT_EQ(tag->TotalDuration, int64_t(4000) * 655350);
  EXPECT_EQ(tag->AverageInterval, 655350);
}
