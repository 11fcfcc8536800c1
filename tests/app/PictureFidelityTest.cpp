#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ProgramTestUtil.h"
#include "app/TaskTool.h"
#include "core/FileTestDir.h"
#include "core/UString.h"
#include "encoding/TaskData.h"
#include "media/FFLoader.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using qvtest::Psnr;
using qvtest::TProgramRun;
using qvtest::TScratchProgram;
using qvtest::TTestDir;

namespace {

// Converts one clip at its own size with the default preset; lossless turns the line
// into x264 at a fixed quantiser of 0. The output's path.
std::string Convert(const TTestDir& dir, const std::string& clip, bool lossless) {
  std::u16string taskFolder;
  {
    TScratchProgram program(dir.Sys("config"));
    TTaskToolOptions options;
    options.Clips.push_back(UTF8ToUnicode(clip));
    options.OutputFolder = dir.U("out");
    TTaskToolResult result;
    EXPECT_TRUE(MakeConversionTask(options, result)) << UnicodeToUTF8(result.Error);
    taskFolder = result.TaskFolder;
    if (lossless && !taskFolder.empty()) {
      Ref<TTaskData> data = MakeRef<TTaskData>(ExtractFileDir(taskFolder), ExtractFileName(taskFolder));
      std::vector<std::u16string> fields(1);
      for (char16_t c : data->Params) {
        if (c == u'|')
          fields.emplace_back();
        else
          fields.back().push_back(c);
      }
      // The quality (seven fields before its option), the option and the extra options.
      for (size_t k = 7; k + 1 < fields.size(); ++k)
        if (fields[k] == u"-crf") {
          fields[k - 7] = u"0";
          fields[k] = u"-qp";
          fields[k + 1] = u"-preset ultrafast";
          break;
        }
      std::u16string line;
      for (size_t i = 0; i < fields.size(); ++i) line += (i ? u"|" : u"") + fields[i];
      data->Params = line;
      EXPECT_TRUE(data->Save());
    }
  }
  TProgramRun run;
  EXPECT_EQ(run.Run({"-TaskListMode"}, dir.Sys("config"), dir.Sys("err.txt"), 300000), 0) << run.Err();
  const std::string name = std::filesystem::path(clip).stem().string();
  return dir.Sys("out/" + name + ".converted.mp4");
}

// Every frame (the first one the filter passes, with a filter): ffmpeg's decode, by the
// file's own tags.
std::string Frames(const std::string& path, const std::string& pixFmt, const std::string& filter = "") {
  std::vector<std::string> args = {"-i", path};
  if (!filter.empty()) args.insert(args.end(), {"-vf", filter, "-frames:v", "1"});
  // Chroma interpolated for every pixel, rounded accurately.
  if (filter.empty() && pixFmt == "rgb24") args.insert(args.end(), {"-vf", "scale=flags=bicubic+accurate_rnd+full_chroma_int"});
  args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", pixFmt, "-"});
  std::string out;
  qvtest::RunFFmpeg(args, &out);
  return out;
}

// The Y, U and V planes of 4:2:0 frames apart.
std::vector<std::string> Planes(const std::string& frames, int w, int h) {
  std::vector<std::string> p(3);
  const size_t y = size_t(w) * h, c = y / 4;
  for (size_t at = 0; at + y + 2 * c <= frames.size(); at += y + 2 * c) {
    p[0] += frames.substr(at, y);
    p[1] += frames.substr(at + y, c);
    p[2] += frames.substr(at + y + c, c);
  }
  return p;
}

class PictureFidelity : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadLibAV(0));
    std::filesystem::create_directories(Dir.Sys("out"));
  }
  TTestDir Dir;
};

}  // namespace

// A plain clip converted at its own size reaches the encoder as its own samples: with a
// lossless encoder the output is the clip, grain and saturated colours included (no
// clamping, no 8-bit step, no resampling, chroma where the clip sites it). A clip of
// another matrix comes out as the same picture.
TEST_F(PictureFidelity, APlainClipConvertsLosslesslyToItsOwnSamples) {
  struct TCase {
    const char* name;
    std::string source;
    const char* matrix;
    bool keepsMatrix;  // the output's matrix is BT.601
  };
  const TCase cases[] = {
      {"grain", "testsrc2=size=320x180:rate=25:duration=1,noise=alls=25:allf=t", "smpte170m", true},
      {"clean709", "testsrc2=size=640x360:rate=25:duration=1", "bt709", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = Dir.Sys(std::string(c.name) + ".mp4");
    ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", c.source, "-c:v", "libx264", "-preset", "ultrafast", "-crf",
                                 "10", "-pix_fmt", "yuv420p", "-colorspace", c.matrix, clip}),
              0);
    const std::string out = Convert(Dir, clip, true);
    const std::string rgbOut = Frames(out, "rgb24"), rgbClip = Frames(clip, "rgb24");
    ASSERT_EQ(rgbOut.size(), rgbClip.size());
    ASSERT_GT(rgbOut.size(), 0u);
    EXPECT_GE(Psnr(rgbOut, rgbClip), 45.0);
    if (c.keepsMatrix) {
      auto ours = Planes(Frames(out, "yuv420p"), 320, 180), theirs = Planes(Frames(clip, "yuv420p"), 320, 180);
      EXPECT_GE(Psnr(ours[0], theirs[0]), 50.0);
      EXPECT_GE(Psnr(ours[1], theirs[1]), 45.0);
      EXPECT_GE(Psnr(ours[2], theirs[2]), 45.0);
    }
  }
}

// An untagged clip is read as BT.601 below 720 lines and as BT.709 from 720 lines on,
// and the output names what it holds: flat colour bars come out as the source shows.
TEST_F(PictureFidelity, UntaggedClipsKeepTheirColours) {
  for (const auto& [size, matrix] : {std::pair{"640x360", "bt601"}, std::pair{"1280x720", "bt709"}}) {
    SCOPED_TRACE(size);
    const std::string clip = Dir.Sys(std::string("bars") + size + ".mp4");
    ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", std::string("smptebars=size=") + size + ":rate=25:duration=0.4",
                                 "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", clip}),
              0);
    const std::string out = Convert(Dir, clip, false);
    // One pixel in the middle of each of the top row's seven bars.
    const std::string shown = Frames(out, "rgb24", "select=eq(n\\,5)");
    const std::string source = Frames(clip, "rgb24", std::string("select=eq(n\\,5),scale=in_color_matrix=") + matrix);
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(shown.size(), source.size());
    const int w = std::atoi(size), h = std::atoi(std::strchr(size, 'x') + 1);
    for (int bar = 0; bar < 7; ++bar) {
      const size_t at = (size_t(h / 4) * w + size_t(w * (2 * bar + 1) / 14)) * 3;
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(uint8_t(shown[at + ch]), uint8_t(source[at + ch]), 3) << "bar " << bar << " channel " << ch;
    }
  }
}

// The shipped preset corrects colours into the limited range with the matrix a clip of
// the output's height is read with when untagged: BT.601 below 720 lines, BT.709 from
// there on. A clip of that matrix keeps it, so the output's quality stays within 0.5 dB
// of ffmpeg's own encode of the clip at the same x264 settings.
TEST_F(PictureFidelity, TheShippedPresetKeepsTheMatrixOfClipsOfItsSize) {
  struct TCase {
    const char* size;
    const char* matrix;  // of the clip and the output
  };
  for (const TCase& c : {TCase{"640x360", "smpte170m"}, TCase{"1280x720", "bt709"}}) {
    SCOPED_TRACE(c.size);
    const std::string clip = Dir.Sys(std::string("clip") + c.size + ".mp4");
    ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", std::string("testsrc2=size=") + c.size + ":rate=25:duration=0.6",
                                 "-vf", std::string("scale=out_color_matrix=") + (c.matrix[0] == 's' ? "bt601" : "bt709"),
                                 "-c:v", "libx264", "-preset", "ultrafast", "-crf", "8", "-pix_fmt", "yuv420p",
                                 "-colorspace", c.matrix, clip}),
              0);
    const std::string out = Convert(Dir, clip, false);
    EXPECT_EQ(qvtest::Probe(out)["streams.stream.0.color_space"], c.matrix);
    // ffmpeg with the quality x264 recorded in the output, and the job's preset.
    std::string bytes;
    qvtest::RunTool({"cat", out}, &bytes);
    const size_t crf = bytes.find(" crf=");
    ASSERT_NE(crf, std::string::npos);
    const std::string theirs = Dir.Sys(std::string("ffmpeg") + c.size + ".mp4");
    ASSERT_EQ(qvtest::RunFFmpeg({"-i", clip, "-c:v", "libx264", "-preset", "slow", "-profile:v", "high", "-crf",
                                 bytes.substr(crf + 5, bytes.find(' ', crf + 5) - crf - 5), "-an", theirs}),
              0);
    const std::string source = Frames(clip, "rgb24");
    const double ours = Psnr(Frames(out, "rgb24"), source), ffmpeg = Psnr(Frames(theirs, "rgb24"), source);
    EXPECT_GE(ours, ffmpeg - 0.5) << "ours " << ours << " dB, ffmpeg's " << ffmpeg << " dB";
  }
}
