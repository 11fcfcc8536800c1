#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codecs/FPReadGif.h"
#include "codecs/GifFixtures.h"
#include "codecs/SysGifLoader.h"
#include "core/Log.h"
#include "core/Streams.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/ImageTags.h"
#include "imaging/SysImage.h"

using namespace qv;
using namespace qvtest;

namespace {

std::string ReadCommand(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The 32-bit pixels of a bitmap as R, G, B, A bytes.
std::string RgbaOf(TBitmap* bitmap) {
  std::string s;
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    std::vector<uint32_t> row(size_t(bitmap->Width()));
    bitmap->ReadRow32(row.data(), 0, 0, y, bitmap->Width());
    for (uint32_t p : row) {
      s += char((p >> 16) & 0xFF);
      s += char((p >> 8) & 0xFF);
      s += char(p & 0xFF);
      s += char(p >> 24);
    }
  }
  return s;
}

// Equal alpha everywhere and equal colour where a pixel shows; the first difference.
void ExpectSamePixels(const std::string& ours, const std::string& reference, const std::string& what) {
  ASSERT_EQ(ours.size(), reference.size()) << what;
  for (size_t i = 0; i < ours.size(); i += 4) {
    const bool shown = uint8_t(reference[i + 3]) != 0;
    const bool same = ours[i + 3] == reference[i + 3] && (!shown || ours.compare(i, 3, reference, i, 3) == 0);
    ASSERT_TRUE(same) << what << " pixel " << i / 4;
  }
}

Ref<TImage> LoadGif(const std::string& bytes, const std::u16string& name) {
  auto stream = StreamOf(bytes);
  return Ref<TImage>::Adopt(LoadImageFromStream(stream.Get(), name, false));
}

struct TFrames {
  bool FirstOk = false;
  Ref<TFPReaderGif> Reader = MakeRef<TFPReaderGif>();
  std::vector<Ref<TDirectBitmap>> Bitmaps;
  std::vector<bool> Ok;
};

// Every frame through ReadImage and ReadNextFrame.
TFrames ReadAll(TStream* stream) {
  TFrames f;
  TDirectBitmap* b = nullptr;
  f.FirstOk = f.Reader->ReadImage(stream, b);
  if (!b) return f;
  f.Bitmaps.push_back(Ref<TDirectBitmap>::Adopt(b));
  f.Ok.push_back(f.FirstOk);
  for (int i = 0; i < 1000; ++i) {
    const bool ok = f.Reader->ReadNextFrame(stream, b);
    if (!b) break;
    f.Bitmaps.push_back(Ref<TDirectBitmap>::Adopt(b));
    f.Ok.push_back(ok);
  }
  return f;
}

const char* kPalette4 =
    "screen map\n"
    "\trgb 255 0 0 is r\n"
    "\trgb 0 255 0 is g\n"
    "\trgb 0 0 255 is b\n"
    "\trgb 255 255 255 is w\n"
    "end\n";

std::string Control(int disposal, int delay, int transparent) {
  return "graphics control\n\tdisposal mode " + std::to_string(disposal) + "\n\tdelay " + std::to_string(delay) +
         "\n\ttransparent index " + std::to_string(transparent) + "\nend\n";
}

std::string Image(int left, int top, int w, int h, const std::string& rows, bool interlaced = false) {
  std::string s = "image\nimage left " + std::to_string(left) + "\nimage top " + std::to_string(top) + "\n";
  if (interlaced) s += "image interlaced\n";
  return s + "image bits " + std::to_string(w) + " by " + std::to_string(h) + "\n" + rows;
}

std::string Screen(int w, int h) {
  return "screen width " + std::to_string(w) + "\nscreen height " + std::to_string(h) +
         "\nscreen colors 4\nscreen background 0\n" + kPalette4;
}

// Frames with graphic control extensions, transparency, a local table, interlace and
// frames smaller than the screen.
std::string FramesDescription() {
  return Screen(6, 5) + "netscape loop 0\n" + Control(1, 10, 3) +
         Image(0, 0, 6, 5, "rgbwrg\nwbgrwb\nrrrrrr\nggwwbb\nbwbwbw\n") + Control(0, 0, 0) +
         Image(1, 1, 3, 3, "rgb\ngbr\nbrw\n", true) + Control(2, 25, -1) +
         "image\nimage left 2\nimage top 0\nimage map\n\trgb 10 20 30 is x\n\trgb 40 50 60 is y\nend\n"
         "image bits 2 by 4\nxy\nyx\nxx\nyy\n";
}

}  // namespace

// Each decoded frame equals ImageMagick's reading of it, at the frame's own size.
TEST(GifReader, FramesMatchImageMagick) {
  TTestDir dir;
  const std::string path = GifBuild(dir, "f.gif", FramesDescription());
  ASSERT_FALSE(path.empty());
  auto stream = StreamOf(dir.Read("f.gif"));
  TFrames frames = ReadAll(stream.Get());
  ASSERT_EQ(frames.Bitmaps.size(), 3u);
  for (size_t i = 0; i < frames.Bitmaps.size(); ++i) {
    EXPECT_TRUE(frames.Ok[i]) << i;
    const std::string reference = ReadCommand("convert '" + path + "[" + std::to_string(i) + "]' -depth 8 rgba:-");
    ExpectSamePixels(RgbaOf(frames.Bitmaps[i].Get()), reference, "frame " + std::to_string(i));
  }
  EXPECT_EQ(frames.Bitmaps[1]->Width(), 3);
  EXPECT_EQ(frames.Reader->LoopCount, 0);
}

// Larger pictures exercise the code width growth up to 12 bits and full tables: plain,
// interlaced, and with 2 and 256 colours.
TEST(GifReader, LargeFramesMatchImageMagick) {
  TTestDir dir;
  const char* makes[] = {"-size 160x120 plasma:fractal -colors 256",
                         "-size 160x120 plasma:fractal -colors 256 -interlace GIF",
                         "-size 257x33 pattern:checkerboard -colors 2", "-size 320x240 xc:white +noise Random -colors 200"};
  for (const char* make : makes) {
    const std::string path = dir.Sys("big.gif");
    ASSERT_TRUE(RunTool(std::string("convert -seed 7 ") + make + " '" + path + "'")) << make;
    auto stream = StreamOf(dir.Read("big.gif"));
    TFrames frames = ReadAll(stream.Get());
    ASSERT_EQ(frames.Bitmaps.size(), 1u) << make;
    EXPECT_TRUE(frames.FirstOk) << make;
    ExpectSamePixels(RgbaOf(frames.Bitmaps[0].Get()), ReadCommand("convert '" + path + "' -depth 8 rgba:-"), make);
  }
}

// The atlas cells equal ImageMagick's coalesced frames for the disposal sequences both
// compose alike.
TEST(GifLoader, AtlasMatchesCoalescedFrames) {
  const std::string frame0 = Image(0, 0, 6, 5, "rgbwrg\nwbgrwb\nrrrrrr\nggwwbb\nbwbwbw\n");
  const std::string over1 = Image(1, 1, 3, 2, "wwb\nbww\n");
  const std::string over2 = Image(2, 2, 3, 3, "ggg\ngwg\nggg\n");
  struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"none and keep", Control(0, 5, -1) + frame0 + Control(1, 5, 3) + over1 + Control(0, 5, 3) + over2},
      {"background", Control(0, 5, -1) + frame0 + Control(2, 5, 3) + over1 + Control(0, 5, 3) + over2},
      {"previous after keep",
       Control(1, 5, -1) + frame0 + Control(3, 5, 3) + over1 + Control(1, 5, 3) + over2 + Control(0, 5, 3) + over1},
  };
  for (const auto& c : cases) {
    TTestDir dir;
    const std::string path = GifBuild(dir, "a.gif", Screen(6, 5) + "netscape loop 0\n" + c.body);
    ASSERT_FALSE(path.empty()) << c.name;
    const std::string reference = ReadCommand("convert '" + path + "' -coalesce -depth 8 rgba:-");
    Ref<TImage> image = LoadGif(dir.Read("a.gif"), u"a.gif|framesatlas");
    ASSERT_TRUE(image) << c.name;
    TTilesTag* tag = FindTilesTag(image.Get());
    ASSERT_TRUE(tag) << c.name;
    const int32_t count = tag->Count;
    ASSERT_EQ(image->Width(), 6 * count) << c.name;
    ASSERT_EQ(reference.size(), size_t(6 * 5 * 4 * count)) << c.name;
    const std::string ours = RgbaOf(image->GetBitmap());
    for (int32_t cell = 0; cell < count; ++cell) {
      std::string mine;
      for (int32_t y = 0; y < 5; ++y) mine += ours.substr(size_t((y * 6 * count + cell * 6) * 4), 6 * 4);
      ExpectSamePixels(mine, reference.substr(size_t(cell * 6 * 5 * 4), 6 * 5 * 4),
                       std::string(c.name) + " cell " + std::to_string(cell));
    }
  }
}

// An interlaced 1 × 10 frame fills rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9 in file order.
TEST(GifReader, InterlacedRowOrder) {
  std::vector<uint32_t> palette;
  for (uint32_t i = 0; i < 10; ++i) palette.push_back(0x010101u * (i * 20 + 10));
  TGifFrameSpec f;
  f.Width = 1;
  f.Height = 10;
  f.Interlaced = true;
  f.Pixels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto stream = StreamOf(MakeGif(1, 10, palette, {f}));
  TFrames frames = ReadAll(stream.Get());
  ASSERT_EQ(frames.Bitmaps.size(), 1u);
  const int rows[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int k = 0; k < 10; ++k)
    EXPECT_EQ(frames.Bitmaps[0]->Row32(rows[k])[0], 0xFF000000u | palette[size_t(k)]) << "file row " << k;
}

// Transparency without a graphic control extension comes from a non-zero background
// index; indexes past a short table are transparent black.
TEST(GifReader, BackgroundTransparencyAndShortPalette) {
  const std::vector<uint32_t> palette{0x112233, 0x445566, 0x778899, 0xAABBCC};
  TGifFrameSpec f;
  f.Control = false;
  f.Width = 5;
  f.Pixels = {0, 1, 3, 4, 200};
  struct {
    int background;
    uint32_t third;
  } cases[] = {{3, 0x00AABBCC}, {0, 0xFFAABBCC}};
  for (const auto& c : cases) {
    auto stream = StreamOf(MakeGif(5, 1, palette, {f}, -1, c.background));
    TFrames frames = ReadAll(stream.Get());
    ASSERT_EQ(frames.Bitmaps.size(), 1u);
    uint32_t* row = frames.Bitmaps[0]->Row32(0);
    EXPECT_EQ(row[0], 0xFF112233u) << c.background;
    EXPECT_EQ(row[2], c.third) << c.background;
    EXPECT_EQ(row[3], 0u) << c.background;
    EXPECT_EQ(row[4], 0u) << c.background;
  }
}

// The loop count: 0 and 65535 both endless; none gives 1.
TEST(GifReader, LoopCount) {
  TGifFrameSpec f;
  struct {
    int loop;
    int32_t expected;
    bool netscape;
  } cases[] = {{0, 0, true}, {65535, 0, true}, {7, 7, true}, {-1, 1, false}};
  for (const auto& c : cases) {
    auto stream = StreamOf(MakeGif(1, 1, {0xFF0000}, {f}, c.loop));
    TFrames frames = ReadAll(stream.Get());
    EXPECT_EQ(frames.Reader->LoopCount, c.expected) << c.loop;
    EXPECT_EQ(frames.Reader->HasNetscapeBlock, c.netscape) << c.loop;
    EXPECT_EQ(frames.Reader->HasMoreFrames, c.netscape) << c.loop;
  }
}

// After the first frame the stream stands on the second separator; the next call gives
// the second frame, the one after that answers false at the trailer (and again after).
TEST(GifReader, FrameByFrame) {
  TGifFrameSpec a, b;
  a.Pixels = {0};
  b.Pixels = {1};
  b.Delay = 7;
  const std::string bytes = MakeGif(1, 1, {0xFF0000, 0x00FF00}, {a, b});
  auto stream = StreamOf(bytes);
  auto reader = MakeRef<TFPReaderGif>();
  ASSERT_TRUE(reader->CheckSignature(stream.Get()));
  EXPECT_EQ(stream->GetPosition(), 0);
  TDirectBitmap* bitmap = nullptr;
  ASSERT_TRUE(reader->ReadImage(stream.Get(), bitmap));
  auto first = Ref<TDirectBitmap>::Adopt(bitmap);
  EXPECT_TRUE(reader->HasMoreFrames);
  EXPECT_EQ(bytes[size_t(stream->GetPosition())], ',');
  ASSERT_TRUE(reader->ReadNextFrame(stream.Get(), bitmap));
  auto second = Ref<TDirectBitmap>::Adopt(bitmap);
  EXPECT_EQ(second->Row32(0)[0], 0xFF00FF00u);
  EXPECT_EQ(int(reader->GraphicControl.Delay), 7);  // a copy: the field is unaligned
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(reader->ReadNextFrame(stream.Get(), bitmap));
    EXPECT_EQ(bitmap, nullptr);
  }
  // Skipping walks the same frames without decoding them.
  stream->SetPosition(0);
  ASSERT_TRUE(reader->ReadImage(stream.Get(), bitmap));
  Ref<TDirectBitmap>::Adopt(bitmap);
  EXPECT_TRUE(reader->SkipFrame(stream.Get()));
  EXPECT_FALSE(reader->SkipFrame(stream.Get()));
}

// Bad data: the frame comes back fully transparent with the answer false, never a crash.
TEST(GifReader, BadFrameData) {
  TGifFrameSpec good;
  good.Width = 4;
  good.Pixels = {1, 1, 1, 1};
  const std::string lzw = GifLzw({1, 1, 1, 1}, 8);
  TGifFrameSpec shortData = good, afterClear = good, endEarly = good, noData = good;
  // Data that stops after two pixels (the sub-blocks end; no end code).
  shortData.Data = GifSubBlocks(8, lzw.substr(0, 3));
  // A first code after a clear that names a table entry not yet made.
  afterClear.Data = GifSubBlocks(2, std::string("\x34\x05", 2));  // clear 4, then code 6
  // An end code before every pixel came.
  endEarly.Data = GifSubBlocks(8, std::string("\x00\x03\x04", 3));  // clear, 1, end
  // Minimum code size beyond the 12-bit table.
  noData.Data = GifSubBlocks(12, std::string("\xFF\xFF", 2));
  for (const TGifFrameSpec& f : {shortData, afterClear, endEarly, noData}) {
    auto stream = StreamOf(MakeGif(4, 1, {0xFF0000, 0x00FF00}, {f, good}));
    TFrames frames = ReadAll(stream.Get());
    ASSERT_EQ(frames.Bitmaps.size(), 2u);
    EXPECT_FALSE(frames.FirstOk);
    EXPECT_EQ(RgbaOf(frames.Bitmaps[0].Get()), std::string(16, '\0'));
    // The reader finds the next frame after the bad one.
    EXPECT_TRUE(frames.Ok[1]);
    EXPECT_EQ(frames.Bitmaps[1]->Row32(0)[3], 0xFF00FF00u);
  }
  // Every truncation of a file loads or is refused, never crashes.
  const std::string whole = MakeGif(4, 1, {0xFF0000, 0x00FF00}, {good, good}, 0);
  for (size_t n = 0; n < whole.size(); ++n) {
    auto stream = StreamOf(whole.substr(0, n));
    Ref<TImage> image = Ref<TImage>::Adopt(LoadImageFromStream(stream.Get(), u"t.gif|framesatlas", false));
    if (image) {
      EXPECT_GT(image->Width(), 0) << n;
    }
  }
}

// A frame whose descriptor claims 65535 × 65535 pixels is refused before anything is
// allocated (the index buffer size would wrap in 32 bits).
TEST(GifReader, HugeFrameRefused) {
  TGifFrameSpec f;
  f.Width = f.Height = 65535;
  f.Data = GifSubBlocks(8, GifLzw({1}, 8));
  auto stream = StreamOf(MakeGif(10, 10, {0xFF0000, 0x00FF00}, {f}));
  auto reader = MakeRef<TFPReaderGif>();
  TDirectBitmap* bitmap = nullptr;
  EXPECT_FALSE(reader->ReadImage(stream.Get(), bitmap));
  EXPECT_EQ(bitmap, nullptr);
  stream->SetPosition(0);
  EXPECT_EQ(LoadGif(MakeGif(10, 10, {0xFF0000}, {f}), u"h.gif").Get(), nullptr);
}

// Delays of 10, 0 and 25 hundredths give the atlas tag its timing; the cells are the
// screen size and the loop count is carried.
TEST(GifLoader, AtlasTiming) {
  std::vector<TGifFrameSpec> frames(3);
  frames[0].Delay = 10;
  frames[1].Delay = 0;
  frames[2].Delay = 25;
  for (size_t i = 0; i < 3; ++i) frames[i].Pixels = {uint8_t(i)};
  Ref<TImage> image = LoadGif(MakeGif(1, 1, {0xFF0000, 0x00FF00, 0x0000FF}, frames, 4), u"x.gif|framesatlas");
  ASSERT_TRUE(image);
  TTilesTag* tag = FindTilesTag(image.Get());
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->Count, 3);
  EXPECT_EQ(tag->Columns, 3);
  EXPECT_EQ(tag->Rows, 1);
  EXPECT_EQ(tag->TileWidth, 1);
  EXPECT_EQ(tag->TileHeight, 1);
  EXPECT_EQ(tag->Intervals.GetText(), u"100,50,250");
  EXPECT_EQ(tag->TotalDuration, 400);
  EXPECT_EQ(tag->AverageInterval, 133);
  EXPECT_EQ(tag->RepeatCount, 4);
  EXPECT_EQ(RgbaOf(image->GetBitmap()), std::string("\xFF\0\0\xFF\0\xFF\0\xFF\0\0\xFF\xFF", 12));
  // The same file as ".gif" is its first frame, without a tag.
  Ref<TImage> still = LoadGif(MakeGif(1, 1, {0xFF0000, 0x00FF00, 0x0000FF}, frames, 4), u"x.gif");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->Width(), 1);
  EXPECT_EQ(FindTilesTag(still.Get()), nullptr);
}

// 80 frames of a 1000 × 1000 screen: 52 cells fit in 52,428,800 pixels, a 53rd would not.
TEST(GifLoader, AtlasPixelLimit) {
  std::vector<TGifFrameSpec> frames(80);
  Ref<TImage> image = LoadGif(MakeGif(1000, 1000, {0xFF0000}, frames, 0), u"big.gif|framesatlas");
  ASSERT_TRUE(image);
  TTilesTag* tag = FindTilesTag(image.Get());
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->Count, 52);
  EXPECT_EQ(image->Width(), 52000);
  EXPECT_EQ(image->Height(), 1000);
  // A 65535 × 65535 screen: one cell alone is above the limit (the 32-bit product of two
  // cells wraps below it), so the file gives its first frame.
  image = LoadGif(MakeGif(65535, 65535, {0xFF0000}, std::vector<TGifFrameSpec>(2), 0), u"wide.gif|framesatlas");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 1);
  EXPECT_EQ(FindTilesTag(image.Get()), nullptr);
}

// One frame: a still file gives the frame and no tag, a NETSCAPE file a one-cell atlas.
// An announced animation without a first frame gives nothing.
TEST(GifLoader, OneFrameAndMissingFirstFrame) {
  TGifFrameSpec f;
  f.Width = 2;
  Ref<TImage> still = LoadGif(MakeGif(3, 3, {0xFF0000}, {f}), u"s.gif|framesatlas");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->Width(), 2);
  EXPECT_EQ(FindTilesTag(still.Get()), nullptr);
  Ref<TImage> one = LoadGif(MakeGif(3, 3, {0xFF0000}, {f}, 0), u"n.gif|framesatlas");
  ASSERT_TRUE(one);
  ASSERT_TRUE(FindTilesTag(one.Get()));
  EXPECT_EQ(FindTilesTag(one.Get())->Count, 1);
  EXPECT_EQ(one->Width(), 3);
  EXPECT_EQ(LoadGif(MakeGif(3, 3, {0xFF0000}, {}, 0), u"e.gif|framesatlas").Get(), nullptr);
  // Not a GIF: refused with the position kept.
  auto stream = StreamOf("xxGIF87b" + std::string(20, '\0'));
  stream->SetPosition(2);
  EXPECT_EQ(LoadGifStore(stream.Get(), u"x.gif", false, TLevelChooser(), false), nullptr);
  EXPECT_EQ(stream->GetPosition(), 2);
}

// Disposal 2 over frame 2's rectangle (10, 10)-(20, 20): transparent pixels of the third
// frame stay transparent inside it and show cell 2 outside; a frame at (5, 5) after
// disposal 1 keeps the previous cell around it.
TEST(GifLoader, DisposalRectangles) {
  const std::vector<uint32_t> palette{0xFF0000, 0x00FF00, 0x0000FF, 0x000000};
  TGifFrameSpec full, square, clear, small;
  full.Width = full.Height = 30;
  full.Pixels.assign(900, 0);
  full.Disposal = 1;
  square.Left = square.Top = 10;
  square.Width = square.Height = 10;
  square.Pixels.assign(100, 1);
  square.Disposal = 2;
  clear.Width = clear.Height = 30;
  clear.Pixels.assign(900, 3);
  clear.TransparentIndex = 3;
  clear.Disposal = 1;
  small.Left = small.Top = 5;
  small.Width = small.Height = 2;
  small.Pixels.assign(4, 2);
  Ref<TImage> image = LoadGif(MakeGif(30, 30, palette, {full, square, clear, small}, 0), u"d.gif|framesatlas");
  ASSERT_TRUE(image);
  ASSERT_EQ(image->Width(), 120);
  auto pixel = [&](int cell, int x, int y) {
    uint32_t p = 0;
    image->GetBitmap()->ReadRow32(&p, 0, cell * 30 + x, y, 1);
    return p;
  };
  EXPECT_EQ(pixel(1, 15, 15), 0xFF00FF00u);
  EXPECT_EQ(pixel(2, 15, 15) >> 24, 0u);
  EXPECT_EQ(pixel(2, 10, 10) >> 24, 0u);
  EXPECT_EQ(pixel(2, 9, 15), 0xFFFF0000u);
  EXPECT_EQ(pixel(2, 20, 15), 0xFFFF0000u);
  EXPECT_EQ(pixel(2, 15, 5), 0xFFFF0000u);
  EXPECT_EQ(pixel(3, 5, 5), 0xFF0000FFu);
  EXPECT_EQ(pixel(3, 4, 5), 0xFFFF0000u);
  EXPECT_EQ(pixel(3, 15, 15) >> 24, 0u);
}
