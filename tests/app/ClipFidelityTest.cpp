// Clips whose sound has holes in its timestamps and clips tagged with a turn, converted
// through the task list and compared with what the ffmpeg tool makes of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ClipJobLine.h"
#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "media/FFLoader.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using qvtest::Psnr;
using qvtest::PrepareTask;
using qvtest::TProgramRun;
using qvtest::TScratchProgram;
using qvtest::TTestDir;

namespace {

class ClipFidelityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadLibAV(0));
    std::filesystem::create_directories(Dir.Sys("out"));
    std::filesystem::create_directories(Dir.Sys("clips"));
  }
  // Converts the clips, each its own task, in one run of the task list.
  void Convert(const std::vector<std::string>& clips) {
    {
      TScratchProgram program(Dir.Sys("config"));
      for (const std::string& clip : clips) ASSERT_FALSE(PrepareTask(Dir, {clip}).empty());
    }
    TProgramRun run;
    ASSERT_EQ(run.Run({"-TaskListMode"}, Dir.Sys("config"), Dir.Sys("err.txt"), 300000), 0) << run.Err();
  }
  std::string Output(const std::string& clip) {
    const std::string name = std::filesystem::path(clip).stem().string();
    return Dir.Sys("out/" + name + ".converted.mp4");
  }
  TTestDir Dir;
};

// ---- Sound with holes in its timestamps ------------------------------------------------

// A tone that beeps for the first tenth of every half second of its stream.
std::string Beeps(const std::string& seconds) {
  return "sine=frequency=1000:duration=" + seconds + ",volume=enable='gte(mod(t\\,0.5)\\,0.1)':volume=0";
}

// The sound as mono 44.1 kHz samples on the file's timeline, laid out by its timestamps
// (holes filled with silence), as the ffmpeg tool lays it out.
std::vector<int16_t> TimedSound(const std::string& path) {
  std::string pcm;
  qvtest::RunFFmpeg({"-i", path, "-map", "0:a", "-af", "aresample=async=1:first_pts=0", "-ac", "1", "-ar", "44100", "-f",
                     "s16le", "-"},
                    &pcm);
  std::vector<int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  return samples;
}

// Onsets of the beeps (sound after a quiet quarter second), in seconds.
std::vector<double> Onsets(const std::vector<int16_t>& s) {
  std::vector<double> times;
  size_t quiet = 44100;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) > 3000) {
      if (quiet > 44100 / 4) times.push_back(static_cast<double>(i) / 44100);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return times;
}

int Loudest(const std::vector<int16_t>& s, double from, double to) {
  int peak = 0;
  for (size_t i = size_t(from * 44100); i < std::min(s.size(), size_t(to * 44100)); ++i)
    peak = std::max(peak, std::abs(int(s[i])));
  return peak;
}

// A dropout cut with aselect and a file joined from two parts (the first one's sound
// ending a second before its picture): the sound after the hole keeps the source's
// timing and the hole is silent.
TEST_F(ClipFidelityTest, SoundAfterAHoleInItsTimestampsKeepsItsTime) {
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
  auto make = [&](std::vector<std::string> args, const std::string& path) {
    args.insert(args.end(), h264.begin(), h264.end());
    args.push_back(path);
    ASSERT_EQ(qvtest::RunFFmpeg(args), 0) << path;
  };
  const std::string dropout = Dir.Sys("clips/dropout.mp4"), joined = Dir.Sys("clips/joined.mkv");
  make({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i", Beeps("3"), "-af",
        "aselect='not(between(t\\,0.8\\,1.8))'"},
       dropout);
  make({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i", Beeps("1")},
       Dir.Sys("clips/part1.mkv"));
  make({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i", Beeps("1")},
       Dir.Sys("clips/part2.mkv"));
  {
    std::ofstream list(Dir.Sys("clips/parts.txt"));
    list << "file '" << Dir.Sys("clips/part1.mkv") << "'\nfile '" << Dir.Sys("clips/part2.mkv") << "'\n";
  }
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "concat", "-safe", "0", "-i", Dir.Sys("clips/parts.txt"), "-c", "copy", joined}), 0);
  Convert({dropout, joined});

  struct TCase {
    std::string Clip;
    double HoleFrom, HoleTo;  // well inside the hole
  };
  for (const TCase& c : {TCase{dropout, 0.9, 1.75}, TCase{joined, 1.1, 1.95}}) {
    SCOPED_TRACE(c.Clip);
    const std::vector<int16_t> source = TimedSound(c.Clip), ours = TimedSound(Output(c.Clip));
    const std::vector<double> expected = Onsets(source), got = Onsets(ours);
    ASSERT_EQ(expected.size(), 4u);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 0.02) << "beep " << i;
    EXPECT_LT(Loudest(source, c.HoleFrom, c.HoleTo), 100);
    EXPECT_LT(Loudest(ours, c.HoleFrom, c.HoleTo), 100);
    // The sound still covers the pictures.
    auto probe = qvtest::Probe(Output(c.Clip));
    auto seconds = [&](const std::string& key) {
      std::string v = probe[key];
      v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
      return std::atof(v.c_str());
    };
    EXPECT_NEAR(seconds("streams.stream.1.duration"), seconds("streams.stream.0.duration"), 0.0233);
  }
}

// ---- Turned clips ----------------------------------------------------------------------

// Frame n as ffmpeg shows it (turned by its tag) in 4:2:0 planes.
std::string ShownPlanes(const std::string& path, int n) {
  std::string out;
  qvtest::RunFFmpeg({"-i", path, "-vf", "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1", "-f", "rawvideo",
                     "-pix_fmt", "yuv420p", "-"},
                    &out);
  return out;
}

// PSNR of each plane (Y, U, V) of two 4:2:0 pictures of one size.
std::vector<double> PlanePsnr(const std::string& a, const std::string& b, int width, int height) {
  const size_t y = size_t(width) * height, c = y / 4;
  if (a.size() != y + 2 * c || b.size() != a.size()) return {0, 0, 0};
  return {Psnr(a.substr(0, y), b.substr(0, y)), Psnr(a.substr(y, c), b.substr(y, c)),
          Psnr(a.substr(y + c, c), b.substr(y + c, c))};
}

// Half and quarter turns only move samples: every plane of the turned clip's
// output is as close to the turned source as the untagged clip's output is to it.
TEST_F(ClipFidelityTest, TurnedClipsKeepEveryPlane) {
  const std::string stored = Dir.Sys("clips/plain.mp4");
  // Coloured areas with sharp vertical and horizontal edges, in the matrix a small output
  // is written in, so that the planes compare as they stand.
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264",
                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "smpte170m", stored}),
            0);
  std::vector<std::string> clips{stored};
  for (const char* angle : {"180", "90", "270"}) {
    clips.push_back(Dir.Sys("clips/turned" + std::string(angle) + ".mp4"));
    ASSERT_EQ(qvtest::RunFFmpeg({"-i", stored, "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + angle,
                                 clips.back()}),
              0);
  }
  Convert(clips);
  const std::vector<double> plain = PlanePsnr(ShownPlanes(Output(stored), 12), ShownPlanes(stored, 12), 320, 240);
  for (double p : plain) ASSERT_GT(p, 35.0);
  struct TCase {
    size_t Clip;
    int Width, Height;
  };
  for (const TCase& c : {TCase{1, 320, 240}, TCase{2, 240, 320}, TCase{3, 240, 320}}) {
    SCOPED_TRACE(clips[c.Clip]);
    const std::vector<double> turned =
        PlanePsnr(ShownPlanes(Output(clips[c.Clip]), 12), ShownPlanes(clips[c.Clip], 12), c.Width, c.Height);
    for (int plane = 0; plane < 3; ++plane) EXPECT_GT(turned[plane], plain[plane] - 1.0) << "plane " << plane;
  }
}

}  // namespace
