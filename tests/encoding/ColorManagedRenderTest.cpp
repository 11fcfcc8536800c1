// Colour management of whole conversions: pictures that carry an ICC profile are drawn
// in the output's colour space, whether they are a slide's image object or the show's
// logo. Compared with Little CMS's own calculator on the same profile.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "encoding/FrameRenderer.h"
#include "encoding/KroEncoder.h"
#include "imaging/ColorProfile.h"
#include "imaging/LcmsColorTransform.h"
#include "render3d/ScreenTestUtil.h"
#include "tests/app/AdobeRgbReference.h"
#include "tests/media/MediaTestUtil.h"

using namespace qv;
using qvtest::FixtureDir;
using qvtest::RunFFmpeg;
using qvtest::RunTool;

namespace {

using qvtest::kAdobeIcc;
using qvtest::TRgb;
using qvtest::Transicc;

std::string Tmp(const std::string& name) { return FixtureDir() + "/cm-" + name; }

struct TColorManagedScope {
  TColorTransformFactory SavedFactory = ColorTransformFactoryHook;
  bool SavedOff = ColorManagementOff;
  // A display whose working space is Adobe RGB: the output is still sRGB.
  TColorManagedScope() {
    InstallLcmsColorTransforms();
    ColorManagementOff = false;
    SetWorkingColorProfile(GetBuiltinColorProfile(u"AdobeRGB"), false);
  }
  ~TColorManagedScope() {
    ColorTransformFactoryHook = SavedFactory;
    ColorManagementOff = SavedOff;
    SetWorkingColorProfile(nullptr, false);
  }
};

// A picture of two flat halves, tagged with the Adobe RGB profile (the values as
// stored), in the format its name gives.
std::string TwoColourPicture(const std::string& name, const TRgb& left, const TRgb& right) {
  const std::string path = Tmp(name);
  auto fill = [](const TRgb& c) {
    return "xc:rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
  };
  RunTool({"convert", "-size", "40x40", fill(left), fill(right), "+append", "-profile", kAdobeIcc, path});
  return path;
}

}  // namespace

// A slide's picture without key frames and its background (BMPs) and the logo (a PNG),
// all carrying an Adobe RGB profile, come out as transicc converts them into the output's colour space,
// whatever the display's working space: one colour inside both gamuts and one beyond
// sRGB (clipped).
TEST(ColorManagedRender, PicturesWithAProfileShowInTheOutputsColours) {
  QV_REQUIRE_GL();
  TColorManagedScope scope;
  const TRgb inside{180, 120, 60}, beyond{40, 200, 90}, logoInside{200, 60, 120};
  const std::string picture = TwoColourPicture("picture.bmp", inside, beyond);
  const std::string logo = TwoColourPicture("logo.png", logoInside, beyond);
  const TRgb backdrop{90, 140, 190};
  const std::string background = TwoColourPicture("background.bmp", backdrop, backdrop);
  ASSERT_TRUE(FileExists(UTF8ToUnicode(picture)) && FileExists(UTF8ToUnicode(logo)));
  // The picture fills the slide's width, its halves meeting in the middle, over the
  // background picture, which shows above and below it; the logo (216 high, 432 wide)
  // sits at the top left.
  const std::string project = Tmp("profiled.kro");
  std::ofstream(project) << "[Main]\nMinorVersion=34\nopt_scr_width=1280\nopt_scr_height=720\nopt_logo=1\n"
                            "opt_logo_fn=" << logo << "\nopt_logo_pos=5\nopt_logo_size=30\n"
                            "[Times]\nopt_slidescount=1\nopt_synchpos1=400\n[Slide1]\nbstyle=2\nbsize=100\nbfn="
                         << background << "\nobject container:Root\n  object Image:Image\n    ImageName=" << picture
                         << "\n  end\nend\n";
  const std::string out = Tmp("profiled.mkv");
  TEncodeJobParams s;
  s.ProjectFile = UTF8ToUnicode(project);
  s.OutputFile = UTF8ToUnicode(out);
  s.VideoEncoder = u"ffv1";
  s.FrameSize = TSize{1280, 720};
  s.FrameRateNum = 25;
  s.FrameRateDen = 1;
  auto job = MakeRef<TKroEncoder>();
  ASSERT_TRUE(job->Encode2(s)) << UnicodeToUTF8(job->FailureMessage());
  while (!job->IsFinished()) ClockSleepMs(10);
  ASSERT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());

  const std::string rgb = qvtest::ReferenceFrame(out, 2, "rgb24", "scale=flags=accurate_rnd+full_chroma_int");
  ASSERT_EQ(rgb.size(), size_t(1280 * 720 * 3));
  auto at = [&](int x, int y) {
    const size_t i = (size_t(y) * 1280 + x) * 3;
    return TRgb{uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2])};
  };
  struct TProbe {
    const char* what;
    int x, y;
    TRgb stored;
  };
  const TProbe probes[] = {{"picture, inside both gamuts", 500, 500, inside},
                           {"picture, beyond sRGB", 780, 500, beyond},
                           {"logo, inside both gamuts", 100, 100, logoInside},
                           {"logo, beyond sRGB", 330, 100, beyond},
                           {"background", 640, 710, backdrop}};
  for (const TProbe& p : probes) {
    SCOPED_TRACE(p.what);
    const TRgb want = Transicc(p.stored), got = at(p.x, p.y);
    EXPECT_NEAR(got.r, want.r, 3);
    EXPECT_NEAR(got.g, want.g, 3);
    EXPECT_NEAR(got.b, want.b, 3);
  }
}

// A BT.2020 clip comes out in the output's colours, as ffmpeg converts it (primaries,
// transfer and matrix) into the output's BT.709 space and matrix: flat patches of
// saturated and pale colours, into a BT.601 and a BT.709 output.
TEST(ColorManagedRender, ABt2020ClipShowsAsFfmpegConvertsIt) {
  QV_REQUIRE_GL();
  TColorManagedScope scope;
  // Colours as BT.2020 RGB: the clip stores them with the BT.2020 matrix.
  const uint32_t patches[4] = {0xB07050, 0x30A060, 0x8080C0, 0xE0E0A0};
  std::string graph;
  for (int i = 0; i < 4; ++i) {
    char colour[96];
    std::snprintf(colour, sizeof colour, "color=0x%06X:s=160x180:r=25:d=0.4[p%d];", patches[i], i);
    graph += colour;
  }
  graph += "[p0][p1][p2][p3]hstack=inputs=4,scale=out_color_matrix=bt2020,format=yuv420p";
  const std::string clip = Tmp("bt2020.mkv");
  ASSERT_EQ(RunFFmpeg({"-filter_complex", graph, "-c:v", "ffv1", "-colorspace", "bt2020nc", "-color_primaries",
                       "bt2020", "-color_trc", "bt2020-10", "-color_range", "tv", clip}),
            0);
  const std::string project = Tmp("bt2020.kro");
  std::ofstream(project) << "[Main]\nMinorVersion=34\nopt_scr_width=640\nopt_scr_height=360\n[Times]\n"
                            "opt_slidescount=1\nopt_synchpos1=400\n[Slide1]\nobject container:Root\n"
                            "  object Video:Video\n    ImageIndex=1\n    FileName="
                         << clip << "\n    Duration=400\n  end\nend\n";
  struct TCase {
    TSize size;
    bool correction;  // the shipped profile's colour correction
    const char* matrix;
  };
  for (const TCase& c : {TCase{{640, 360}, true, "smpte170m"}, TCase{{1280, 720}, false, "bt709"}}) {
    SCOPED_TRACE(c.matrix);
    const std::string out = Tmp(std::string("bt2020-") + c.matrix + ".mp4");
    TEncodeJobParams s;
    s.ProjectFile = UTF8ToUnicode(project);
    s.OutputFile = UTF8ToUnicode(out);
    s.VideoEncoder = u"libx264";
    s.ExtraOptions = u"-preset ultrafast";
    s.Lossless = true;
    s.FrameSize = c.size;
    s.FrameRateNum = 25;
    s.FrameRateDen = 1;
    s.ColorCorrection = c.correction;
    s.AudioEncoder = u"aac";
    s.AudioSampleRate = 44100;
    s.AudioBitRate = 128;
    auto job = MakeRef<TKroEncoder>();
    ASSERT_TRUE(job->Encode2(s)) << UnicodeToUTF8(job->FailureMessage());
    while (!job->IsFinished()) ClockSleepMs(10);
    ASSERT_TRUE(job->Succeeded()) << UnicodeToUTF8(job->FailureMessage());
    EXPECT_EQ(qvtest::Probe(out)["streams.stream.0.color_space"], c.matrix);
    // Both decoded by their own matrix; ffmpeg's picture scaled to the output's size.
    const std::string w = std::to_string(c.size.cx), h = std::to_string(c.size.cy);
    const std::string ours = qvtest::ReferenceFrame(out, 2, "rgb24", "scale=flags=accurate_rnd+full_chroma_int");
    const std::string theirs = qvtest::ReferenceFrame(
        clip, 2, "rgb24",
        std::string("colorspace=all=") + (c.correction ? "bt601-6-525" : "bt709") +
            ":primaries=bt709:trc=bt709,scale=" + w + ":" + h + ":flags=accurate_rnd+full_chroma_int");
    ASSERT_EQ(ours.size(), size_t(c.size.cx) * c.size.cy * 3);
    ASSERT_EQ(theirs.size(), ours.size());
    for (int i = 0; i < 4; ++i) {
      const size_t at = (size_t(c.size.cy / 2) * c.size.cx + size_t(c.size.cx * (2 * i + 1) / 8)) * 3;
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(uint8_t(ours[at + ch]), uint8_t(theirs[at + ch]), 3) << "patch " << i << " channel " << ch;
    }
  }
}

// Colour correction writes BT.601 below 720 stored lines and BT.709 from there on;
// portrait frames are stored turned, so their width counts.
TEST(ColorManagedRender, ColourCorrectionTakesTheMatrixOfTheStoredHeight) {
  const struct {
    TSize size;
    bool correction, bt601;
  } cases[] = {{{640, 360}, true, true},   {{1280, 718}, true, true},   {{1280, 720}, true, false},
               {{1920, 1080}, true, false}, {{480, 854}, true, true},   {{720, 1280}, true, false},
               {{640, 360}, false, false}};
  for (const auto& c : cases) {
    TEncodeJobParams s;
    s.FrameSize = c.size;
    s.ColorCorrection = c.correction;
    EXPECT_EQ(ColorCorrectionIsBt601(s), c.bt601) << c.size.cx << "x" << c.size.cy << " " << c.correction;
  }
}
