/*
 * Checks the still picture shown for a video file: which frame is chosen, its size, its colours
 * and the film edge drawn over it. Clips are generated with ffmpeg, loaded through the ordinary
 * image loader, flattened to blue, green, red bytes and compared with ffmpeg's own output or with
 * colours known beforehand. The film edge comes from a global hook, so tests that look at pixels
 * or sizes switch it off first. The edge itself is tested directly on a bitmap filled with one
 * colour.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/FileStreams.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "media/MediaTestUtil.h"
#include "media/VideoPreview.h"

using namespace qv;
using namespace qvtest;

namespace {

// The clip is made once and reused on later calls and runs, so changed arguments take effect only
// under a new name or after the old file is deleted. The path goes last, where ffmpeg expects its
// output.
std::string Clip(const std::string& name, const std::vector<std::string>& args) {
  std::string path = FixtureDir() + "/preview-" + name;
  if (!std::filesystem::exists(path)) {
    std::vector<std::string> all = args;
    all.push_back(path);
    EXPECT_EQ(RunFFmpeg(all), 0) << name;
  }
  return path;
}

// Switches the film edge off for the test's length.
struct TNoFilmStrip {
  // Member initialisers run before the constructor body, so the old hook is saved before it is
  // cleared.
  TFilmStripHook Saved = FilmStripHook;
  TNoFilmStrip() { FilmStripHook = nullptr; }
  ~TNoFilmStrip() { FilmStripHook = Saved; }
};

// Blue, green, red bytes of level 0, top row first.
std::string BgrOf(TImage* image) {
  // Asking for 32-bit pixels in a system bitmap lets the loop below read each pixel as one number,
  // whatever format the image is stored in.
  auto* b = static_cast<TSysBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, TSysBitmap::StaticClassInfo()));
  std::string out;
  // No bitmap gives an empty string, which the callers' size or likeness checks then reject.
  if (!b) return out;
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) {
      // Blue sits in the lowest byte; alpha is dropped, leaving three bytes a pixel as in ffmpeg's
      // bgr24.
      uint32_t p = b->Row32(y)[x];
      out.push_back(char(p & 0xFF));
      out.push_back(char((p >> 8) & 0xFF));
      out.push_back(char((p >> 16) & 0xFF));
    }
  return out;
}

// Matrix and ranges are spelled out so that ffmpeg converts as BT.709 from limited to full range
// instead of choosing by itself. The raw frame is written to standard output and collected in out.
std::string FfmpegBgrAt(const std::string& clip, double seconds) {
  std::string out;
  RunFFmpeg({"-ss", std::to_string(seconds), "-i", clip, "-frames:v", "1", "-vf",
             "scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=bgr24", "-f", "rawvideo", "-"},
            &out);
  return out;
}

// The caller gives the image back with ReleaseImage.
TImage* Load(const std::string& path) { return LoadImageFromPath(UTF8ToUnicode(path)); }

}  // namespace

// The expected time is the smaller of half the length and 10 s: 60 s would give 30, so 10 is used,
// while 4 s gives 2.
TEST(VideoPreview, ShowsTheFrameAtHalfTheClipButNoLaterThanTenSeconds) {
  TNoFilmStrip off;
  struct TCase {
    const char* name;
    const char* duration;
    double expected;
  } cases[] = {{"60s.mp4", "60", 10.0}, {"4s.mp4", "4", 2.0}};
  for (const TCase& c : cases) {
    // The test pattern moves, so frames a few steps apart differ and the choice of frame can be
    // measured.
    std::string clip = Clip(c.name, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t", c.duration,
                                     "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                     "-colorspace", "bt709"});
    TImage* image = Load(clip);
    ASSERT_NE(image, nullptr) << c.name;
    EXPECT_EQ(image->Width(), 320);
    EXPECT_EQ(image->Height(), 240);
    // The bytes are a copy, so the image can be released before the comparisons.
    std::string ours = BgrOf(image);
    ReleaseImage(image);
    double at = Psnr(ours, FfmpegBgrAt(clip, c.expected));
    // At 30 fps, 0.1 s is three frames. The likeness must be higher at the expected time than on
    // either side, which pins the moment as well as the general look.
    double before = Psnr(ours, FfmpegBgrAt(clip, c.expected - 0.1));
    double after = Psnr(ours, FfmpegBgrAt(clip, c.expected + 0.1));
    EXPECT_GE(at, 28) << c.name;
    EXPECT_GT(at, before) << c.name;
    EXPECT_GT(at, after) << c.name;
  }
}

TEST(VideoPreview, DisplaySizeFollowsTheSampleAspectAndTheRotation) {
  TNoFilmStrip off;
  // Left half red, right half blue, stored 1440 wide with 4:3 samples.
  std::string flat = Clip("sar.mp4", {"-filter_complex",
                                      "color=c=red:size=720x1080:rate=25:d=1[l];color=c=blue:size=720x1080:rate=25:d=1[r];"
                                      "[l][r]hstack,setsar=4/3,format=yuv420p",
                                      "-c:v", "libx264", "-preset", "ultrafast"});
  // Streams are copied, not encoded again: only the rotation differs between the two files.
  std::string turned = Clip("sar-rot90.mp4", {"-i", flat, "-c", "copy", "-metadata:s:v:0", "rotate=90"});

  TImage* image = Load(flat);
  ASSERT_NE(image, nullptr);
  // 1440 stored columns * 4/3 = 1920 shown; the height is unchanged.
  EXPECT_EQ(image->Width(), 1920);
  EXPECT_EQ(image->Height(), 1080);
  std::string bgr = BgrOf(image);
  ReleaseImage(image);
  // The size must be right before going on, since the lookups below compute offsets from it.
  ASSERT_EQ(bgr.size(), 1920u * 1080 * 3);
  // The width is a parameter because the upright picture has rows of 1080 pixels and the flat one
  // rows of 1920.
  auto at = [&](const std::string& b, int w, int x, int y) { return b.substr((size_t(y) * w + x) * 3, 3); };
  // The cast matters: where char is signed, a level above 127 would read as negative. Index 2 is
  // red and 0 is blue.
  EXPECT_GT(uint8_t(at(bgr, 1920, 100, 540)[2]), 200);  // red on the left
  EXPECT_GT(uint8_t(at(bgr, 1920, 1800, 540)[0]), 200);  // blue on the right

  image = Load(turned);
  ASSERT_NE(image, nullptr);
  // The aspect is applied before the turn, so 1920x1080 becomes 1080x1920.
  EXPECT_EQ(image->Width(), 1080);
  EXPECT_EQ(image->Height(), 1920);
  bgr = BgrOf(image);
  ReleaseImage(image);
  ASSERT_EQ(bgr.size(), 1920u * 1080 * 3);
  // Upright as ffmpeg shows this file (its display matrix turns the right, blue side to the top).
  EXPECT_GT(uint8_t(at(bgr, 1080, 540, 100)[0]), 200);
  // A low opposite channel rules out a mixed or white pixel, which would pass the check on blue
  // alone.
  EXPECT_LT(uint8_t(at(bgr, 1080, 540, 100)[2]), 50);
  EXPECT_GT(uint8_t(at(bgr, 1080, 540, 1800)[2]), 200);
  EXPECT_LT(uint8_t(at(bgr, 1080, 540, 1800)[0]), 50);
}

TEST(VideoPreview, FlatColourFieldsMatchTheReferenceConversion) {
  TNoFilmStrip off;
  // Four flat fields, losslessly coded so only the colour conversion differs.
  std::string png = FixtureDir() + "/preview-fields.png";
  // Two 64x64 fields are joined side by side, the bracketed pair likewise, and the rows stacked to
  // 128x128.
  ASSERT_EQ(RunTool({"convert", "-size", "64x64", "xc:#3366CC", "xc:#E0C020", "+append", "(", "-size", "64x64",
                     "xc:#20A040", "xc:#808080", "+append", ")", "-append", png}),
            0);
  std::string clip = Clip("fields.mkv", {"-i", png, "-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
                                         "-c:v", "libx264", "-qp", "0", "-colorspace", "bt709", "-color_range", "tv"});
  TImage* image = Load(clip);
  ASSERT_NE(image, nullptr);
  std::string ours = BgrOf(image);
  ReleaseImage(image);
  std::string ref = FfmpegBgrAt(clip, 0);
  std::string yuv;
  // The same frame is dumped without conversion to RGB, to serve as input for the exact maths.
  RunFFmpeg({"-i", clip, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}, &yuv);
  ASSERT_EQ(ours.size(), 128u * 128 * 3);
  ASSERT_EQ(ref.size(), ours.size());
  // In 4:2:0 the luma takes 16384 bytes and each chroma plane a quarter of that, 4096, together
  // 24576.
  ASSERT_EQ(yuv.size(), 128u * 128 * 3 / 2);
  for (int field = 0; field < 4; ++field) {
    // Samples the centre of each field, away from the borders where chroma is shared: field 3
    // gives x = 96, y = 96.
    int x = 32 + 64 * (field % 2), y = 32 + 64 * (field / 2);
    // The BT.709 limited-range maths on the decoded samples.
    double Y = (uint8_t(yuv[y * 128 + x]) - 16) / 219.0;
    // Cb starts after the 16384 luma bytes and Cr at 16384 * 5 / 4 = 20480. Both planes are 64
    // wide, so x and y are halved.
    double Cb = (uint8_t(yuv[128 * 128 + (y / 2) * 64 + x / 2]) - 128) / 224.0;
    double Cr = (uint8_t(yuv[128 * 128 * 5 / 4 + (y / 2) * 64 + x / 2]) - 128) / 224.0;
    double exact[3] = {Y + 1.8556 * Cb, Y - 0.18732 * Cb - 0.46812 * Cr, Y + 1.5748 * Cr};  // B, G, R
    for (int c = 0; c < 3; ++c) {
      size_t i = (size_t(y) * 128 + x) * 3 + c;
      // The clamp covers colours that fall slightly outside 0 to 255; one level is left for
      // rounding.
      EXPECT_NEAR(uint8_t(ours[i]), std::clamp(exact[c] * 255, 0.0, 255.0), 1.0) << "field " << field << " channel " << c;
      // swscale's own table conversion strays up to 3 levels from the exact maths.
      EXPECT_NEAR(uint8_t(ours[i]), uint8_t(ref[i]), 3) << "field " << field << " channel " << c;
    }
  }
}

TEST(VideoPreview, FilesNoSourceOpensAreLeftToOtherLoadersWithTheStreamRestored) {
  std::string path = FixtureDir() + "/preview-garbage.mp4";
  {
    // The inner block closes the file, so its bytes are written out before the stream opens it.
    std::ofstream f(path, std::ios::binary);
    f << std::string(4096, '\x5a');
  }
  auto stream = Ref<TStream>::Adopt(OpenFileForReading(UTF8ToUnicode(path)));
  ASSERT_TRUE(stream);
  // A position other than 0 shows that the loader restores the old place and doesn't merely
  // rewind.
  stream->SetPosition(37);
  EXPECT_EQ(VideoPreviewLoader(stream.Get(), UTF8ToUnicode(path), false, TLevelChooser()), nullptr);
  EXPECT_EQ(stream->GetPosition(), 37);
  // The whole chain of loaders must refuse the file too.
  EXPECT_EQ(LoadImageFromPath(UTF8ToUnicode(path)), nullptr);
}

TEST(VideoPreview, ExtensionsAreMatchedWithoutRegardToCase) {
  TNoFilmStrip off;
  std::string lower = Clip("small.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1", "-c:v",
                                         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  std::string upper = FixtureDir() + "/preview-SMALL.MKV";
  // Overwriting lets the test run again over the copy left by an earlier run.
  std::filesystem::copy_file(lower, upper, std::filesystem::copy_options::overwrite_existing);
  TImage* image = Load(upper);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width(), 160);
  ReleaseImage(image);
  std::u16string list = VideoPreviewExtensions;
  EXPECT_EQ(list.find(u"mp3"), std::u16string::npos);
  EXPECT_NE(list.find(u"m2ts"), std::u16string::npos);
}

TEST(VideoPreview, FilmStripIsCutFromAStripStretchedToTheThumbnailsHeight) {
  TDirectBitmap* strip = FilmStripPicture();
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->Width(), 58);
  EXPECT_EQ(strip->Height(), 187);

  // Sprocket holes down one column inside the left edge; a hole is light, film dark.
  auto holes = [](TDirectBitmap* b, int x) {
    int runs = 0;
    bool light = false;
    for (int y = 0; y < b->Height(); ++y) {
      // The lowest byte is enough to tell light from dark.
      bool now = (reinterpret_cast<uint32_t*>(b->RowBytes(y))[x] & 0xFF) > 128;
      // Counts only steps from dark to light, so a hole many rows high counts once, and one
      // touching the top row counts too.
      runs += now && !light;
      light = now;
    }
    return runs;
  };
  struct TCase {
    // At 120 high the 58x187 strip shrinks to 58 * 120 / 187, about 37 wide, so half is (37 - 2) /
    // 2 = 17. At 100 high, stretched 1.4 times, it is cut from a strip 140 high and about 43 wide,
    // giving 20.
    int w, h, half;  // half = (S − 2) div 2 with S the stretched strip's width
    int minHoles, maxHoles;
  } cases[] = {
      {160, 120, 17, 8, 9},  // 4:3: the strip at the picture's height, about 8 holes
      {235, 100, 20, 5, 6},  // 2.35:1: stretched 1.4 times, fewer and larger holes
  };
  for (const TCase& c : cases) {
    auto* bitmap = new TDirectBitmap(c.w, c.h, pfA8R8G8B8);
    // Opaque green marks the pixels the decoration leaves alone.
    bitmap->FillRect(TRect{0, 0, c.w, c.h}, 0xFF00FF00u);
    TDirectBitmap* out = FilmStripDecorate(bitmap, true);
    ASSERT_EQ(out, bitmap);  // an owned 32-bit bitmap is decorated in place
    auto px = [&](int x, int y) { return reinterpret_cast<uint32_t*>(out->RowBytes(y))[x]; };
    // Column (half - 1) / 2 runs down the middle of the left edge, through the holes: 8 for the
    // first case, 9 for the second.
    int n = holes(out, (c.half - 1) / 2);
    EXPECT_GE(n, c.minHoles) << c.w << "x" << c.h;
    EXPECT_LE(n, c.maxHoles) << c.w << "x" << c.h;
    // The edges are covered; the picture between them is untouched.
    EXPECT_NE(px(0, c.h / 2), 0xFF00FF00u);
    // For 160 wide, columns 16 and 142 must still be green, so the left edge ends before the one
    // and the right begins after the other.
    EXPECT_EQ(px(c.half - 1, c.h / 2), 0xFF00FF00u);
    EXPECT_NE(px(c.w - 1, c.h / 2), 0xFF00FF00u);
    EXPECT_EQ(px(c.w - c.half - 1, c.h / 2), 0xFF00FF00u);
    EXPECT_EQ(px(c.w / 2, c.h - 1), 0xFF00FF00u);
    // out and bitmap are the same object, so it is freed once.
    TRefObject::Free(out);
  }
}
