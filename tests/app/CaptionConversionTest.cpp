#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/ClipJobLine.h"
#include "app/ProgramTestUtil.h"
#include "core/FileTestDir.h"
#include "core/UString.h"
#include "media/FFLoader.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using qvtest::TProgramRun;
using qvtest::TTestDir;

namespace {

// The project of a one-second black clip, with the text object given added after the
// clip; the conversion's first frame as rgb24 at 320 x 240.
std::string ConvertWithText(TTestDir& dir, const std::string& textObject) {
  std::filesystem::create_directories(dir.Sys("out"));
  const std::string clip = dir.Sys("a.mp4");
  EXPECT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "color=c=black:size=320x240:rate=25:duration=1", "-c:v",
                               "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip}),
            0);
  std::u16string line;
  // The text joins the slide's root container, after the clip.
  qvtest::EncoderLineForClip(dir, clip, line, [&](const std::string& project) {
    std::ifstream in(project, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const size_t video = text.find("object Video:Video");
    const size_t end = video == std::string::npos ? video : text.find("  end", video);
    EXPECT_NE(end, std::string::npos);
    if (end != std::string::npos) text.insert(text.find('\n', end) + 1, textObject);
    std::ofstream(project, std::ios::binary) << text;
  });
  TProgramRun run;
  EXPECT_EQ(run.Run({"-encoder", UnicodeToUTF8(line)}, dir.Sys("config"), dir.Sys("err.txt"), 300000), 0) << run.Err();
  return qvtest::ReferenceFrame(dir.Sys("out/a.converted.mp4"), 5, "rgb24");
}

int Luma(const std::string& frame, int x, int y) {
  const uint8_t* px = reinterpret_cast<const uint8_t*>(frame.data()) + (size_t(y) * 320 + x) * 3;
  return (px[0] * 3 + px[1] * 6 + px[2]) / 10;
}

}  // namespace

// A caption on the slide is drawn in the conversion: an "I" the height of the frame
// stands white in the middle, the sides stay black.
TEST(CaptionConversion, ACaptionShowsInTheOutput) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  const std::string frame = ConvertWithText(
      dir, "  object Caption:Text\n    Text=I\n    FontName=Liberation Sans\n    ShadowEnable=0\n"
           "    GUID={6B0C9F1E-3A57-4C61-9E0D-2B7F4A1C5E90}\n  end\n");
  ASSERT_EQ(frame.size(), size_t(320) * 240 * 3);
  EXPECT_GT(Luma(frame, 160, 120), 200);
  EXPECT_GT(Luma(frame, 160, 90), 200);
  EXPECT_LT(Luma(frame, 60, 120), 30);
  EXPECT_LT(Luma(frame, 260, 120), 30);
}

// A text animated glyph by glyph is drawn glyph by glyph in the conversion: fading in
// over the slide's time, the "I" is part-way in on an early frame.
TEST(CaptionConversion, AGlyphAnimatedCaptionFadesIn) {
  ASSERT_TRUE(LoadLibAV(0));
  TTestDir dir;
  const std::string frame = ConvertWithText(
      dir, "  object Caption:Text\n    Text=I\n    FontName=Liberation Sans\n    ShadowEnable=0\n"
           "    TextTransform=1\n"
           "    TextParams={mod:1,in:{ord:1,dur:100,glstl:\"Fade\",gl:{g1:{dir:0,time:100}}}}\n"
           "    GUID={6B0C9F1E-3A57-4C61-9E0D-2B7F4A1C5E91}\n  end\n");
  ASSERT_EQ(frame.size(), size_t(320) * 240 * 3);
  // Frame 5 of a one-second slide: a fifth of the way in.
  EXPECT_NEAR(Luma(frame, 160, 120), 255 / 5, 20);
  EXPECT_NEAR(Luma(frame, 160, 90), 255 / 5, 20);
  EXPECT_LT(Luma(frame, 60, 120), 30);
}
