// An animated GIF given as a clip converts like a video: its frames in time, its
// length from its delays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/ClipJobLine.h"
#include "app/ProgramTestUtil.h"
#include "codecs/GifFixtures.h"
#include "core/FileTestDir.h"
#include "media/FFLoader.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using qvtest::TProgramRun;
using qvtest::TScratchProgram;
using qvtest::TTestDir;

namespace {

std::string Value(std::map<std::string, std::string>& probe, const std::string& key) {
  std::string v = probe[key];
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// The RGB pixel in the middle of frame n of the output.
std::vector<int> MiddleColour(const std::string& path, int n) {
  const std::string frame = qvtest::ReferenceFrame(path, n, "rgb24", "crop=2:2:iw/2:ih/2");
  if (frame.size() < 3) return {};
  return {uint8_t(frame[0]), uint8_t(frame[1]), uint8_t(frame[2])};
}

}  // namespace

TEST(GifConversion, AnAnimatedGifConvertsFrameByFrame) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  std::filesystem::create_directories(dir.Sys("out"));
  // 160 x 120, four whole frames (red, green, blue, yellow) shown for 250, 50 (a delay
  // of 0), 250 and 500 ms, played once: 21 frames of 50 ms.
  const std::vector<uint32_t> palette{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  std::vector<qvtest::TGifFrameSpec> frames;
  const int delays[4] = {25, 0, 25, 50};
  for (uint8_t i = 0; i < 4; ++i) {
    qvtest::TGifFrameSpec f;
    f.Width = 160;
    f.Height = 120;
    f.Delay = delays[i];
    f.Pixels.assign(160 * 120, i);
    frames.push_back(f);
  }
  dir.Write("clips/anim.gif", qvtest::MakeGif(160, 120, palette, frames));
  {
    TScratchProgram program(dir.Sys("config"));
    ASSERT_FALSE(qvtest::PrepareTask(dir, {dir.Sys("clips/anim.gif")}).empty());
  }
  TProgramRun run;
  ASSERT_EQ(run.Run({"-TaskListMode"}, dir.Sys("config"), dir.Sys("err.txt"), 300000), 0) << run.Err();
  const std::string output = dir.Sys("out/anim.converted.mp4");
  auto probe = qvtest::Probe(output);
  ASSERT_EQ(Value(probe, "streams.stream.0.width"), "160") << run.Err();
  EXPECT_EQ(Value(probe, "streams.stream.0.height"), "120");
  // The rate follows the shortest delay.
  EXPECT_EQ(Value(probe, "streams.stream.0.nb_frames"), "21");
  EXPECT_EQ(Value(probe, "streams.stream.0.r_frame_rate"), "20/1");
  const struct {
    int Frame;
    std::vector<int> Rgb;
  } expected[] = {{0, {255, 0, 0}}, {4, {255, 0, 0}},    {5, {0, 255, 0}},    {6, {0, 0, 255}},
                  {10, {0, 0, 255}}, {11, {255, 255, 0}}, {20, {255, 255, 0}}};
  for (const auto& e : expected) {
    const std::vector<int> colour = MiddleColour(output, e.Frame);
    ASSERT_EQ(colour.size(), 3u) << e.Frame;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(colour[c], e.Rgb[c], 24) << "frame " << e.Frame << " channel " << c;
  }
}
