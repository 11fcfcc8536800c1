// Animated GIFs as video clips: timing from the delays, looping, composing with key
// frames, disposal against ffmpeg's GIF decoder, and GIFs that must not open. Files are
// assembled with gifsicle from one-frame GIFs, or written byte by byte for bad data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/GifFixtures.h"
#include "core/FileStreams.h"
#include "core/FileTestDir.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelFormat.h"
#include "media/GifVideoSource.h"
#include "media/MediaTestUtil.h"
#include "media/VideoPreview.h"
#include "media/VideoSource.h"

using namespace qv;
using qvtest::TGifFrameSpec;
using qvtest::TTestDir;

namespace {

// One frame of an assembled GIF: a rectangle of one colour with, when holed, every
// third pixel transparent.
struct TFrame {
  int X = 0, Y = 0, W = 4, H = 4;
  uint32_t Color = 0xFF0000;  // 0xRRGGBB
  int Delay = 10;
  int Disposal = 0;
  bool Holed = false;
};

std::string OneFrameGif(const TFrame& f) {
  TGifFrameSpec spec;
  spec.Width = f.W;
  spec.Height = f.H;
  spec.TransparentIndex = 1;
  for (int y = 0; y < f.H; ++y)
    for (int x = 0; x < f.W; ++x) spec.Pixels.push_back(f.Holed && (x + y) % 3 == 0 ? 1 : 0);
  return qvtest::MakeGif(f.W, f.H, {f.Color, 0x000000}, {spec});
}

// The frames put together by gifsicle on a screen of w × h; loop < 0 writes no loop
// block, 0 loops forever.
std::string Assemble(const TTestDir& dir, const std::string& name, int w, int h, const std::vector<TFrame>& frames,
                     int loop = -1) {
  std::vector<std::string> args{"gifsicle", "--no-warnings", "--logical-screen",
                                std::to_string(w) + "x" + std::to_string(h)};
  if (loop == 0) args.push_back("--loopcount=forever");
  if (loop > 0) args.push_back("--loopcount=" + std::to_string(loop));
  for (size_t i = 0; i < frames.size(); ++i) {
    const TFrame& f = frames[i];
    const std::string part = name + ".part" + std::to_string(i) + ".gif";
    dir.Write(part, OneFrameGif(f));
    for (const std::string& a : {std::string("-d"), std::to_string(f.Delay), std::string("--disposal"),
                                 std::to_string(f.Disposal), std::string("-p"),
                                 std::to_string(f.X) + "," + std::to_string(f.Y), dir.Sys(part)})
      args.push_back(a);
  }
  args.push_back("-o");
  args.push_back(dir.Sys(name));
  EXPECT_EQ(qvtest::RunTool(args), 0) << "gifsicle could not make " << name;
  return dir.Sys(name);
}

Ref<TGifVideoSource> OpenGif(const std::string& path) {
  TStream* stream = nullptr;
  try {
    stream = TFileStream::CreateAndOpen(UTF8ToUnicode(path), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  } catch (...) {
    return nullptr;
  }
  TVideoSource* source = OpenVideoSource(stream, true, UTF8ToUnicode(path));
  auto* gif = dynamic_cast<TGifVideoSource*>(source);
  if (source && !gif) TRefObject::Release(source);
  return Ref<TGifVideoSource>::Adopt(gif);
}

Ref<TGifVideoSource> OpenGifBytes(const std::string& bytes, const std::u16string& name = u"x.gif") {
  auto stream = MakeRef<TStringStream>(bytes);
  TRefObject::AddRef(stream.Get());
  TVideoSource* source = OpenVideoSource(stream.Get(), true, name);
  auto* gif = dynamic_cast<TGifVideoSource*>(source);
  if (source && !gif) TRefObject::Release(source);
  return Ref<TGifVideoSource>::Adopt(gif);
}

// The source's picture at a frame index, as BGRA bytes.
std::string Picture(TGifVideoSource* source, int32_t index) {
  TFrameInfo info;
  EXPECT_TRUE(source->ReadFrame(index, info));
  auto bitmap = MakeRef<TDirectBitmap>(source->Params.Width, source->Params.Height, pfA8R8G8B8);
  if (!source->CopyToBitmap(bitmap.Get())) return std::string();
  std::string bytes;
  for (int32_t y = 0; y < bitmap->Height(); ++y)
    bytes.append(reinterpret_cast<const char*>(bitmap->RowBytes(y)), size_t(bitmap->Width()) * 4);
  return bytes;
}

uint32_t PixelAt(const std::string& bgra, int width, int x, int y) {
  const size_t at = (size_t(y) * width + x) * 4;
  if (at + 4 > bgra.size()) return 0xDEADBEEF;
  return uint32_t(uint8_t(bgra[at])) | uint32_t(uint8_t(bgra[at + 1])) << 8 | uint32_t(uint8_t(bgra[at + 2])) << 16 |
         uint32_t(uint8_t(bgra[at + 3])) << 24;
}

// ffmpeg's GIF frames, every decoded frame once, as BGRA.
std::vector<std::string> ReferenceFrames(const std::string& path, int width, int height) {
  std::string raw;
  EXPECT_EQ(qvtest::RunFFmpeg({"-i", path, "-fps_mode", "passthrough", "-pix_fmt", "bgra", "-f", "rawvideo", "-"},
                              &raw),
            0);
  const size_t size = size_t(width) * height * 4;
  std::vector<std::string> frames;
  for (size_t at = 0; at + size <= raw.size(); at += size) frames.push_back(raw.substr(at, size));
  return frames;
}

// Equal where ffmpeg shows colour; where it shows nothing, transparent as well.
::testing::AssertionResult SamePicture(const std::string& ours, const std::string& theirs) {
  if (ours.size() != theirs.size()) return ::testing::AssertionFailure() << "sizes " << ours.size() << " / " << theirs.size();
  for (size_t i = 0; i < ours.size(); i += 4) {
    const bool clear = theirs[i + 3] == 0;
    if (clear ? ours[i + 3] != 0 : ours.compare(i, 4, theirs, i, 4) != 0)
      return ::testing::AssertionFailure() << "pixel " << i / 4 << " differs";
  }
  return ::testing::AssertionSuccess();
}

TGifFrameSpec Spec(int left, int top, int width, int height, uint8_t index) {
  TGifFrameSpec f;
  f.Left = left;
  f.Top = top;
  f.Width = width;
  f.Height = height;
  f.Pixels.assign(size_t(width) * height, index);
  f.TransparentIndex = 3;
  return f;
}

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

}  // namespace

TEST(GifVideoSource, DelaysGiveTheRateDurationAndFrameTimes) {
  TTestDir dir;
  const std::string path = Assemble(dir, "t.gif", 4, 4,
                                    {{.Color = 0xFF0000, .Delay = 10}, {.Color = 0x00FF00, .Delay = 0},
                                     {.Color = 0x0000FF, .Delay = 20}});
  Ref<TGifVideoSource> source = OpenGif(path);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Params.Fps, 20.0);
  EXPECT_EQ(source->Params.FrameRateNum, 20);
  EXPECT_EQ(source->Params.FrameRateDen, 1);
  EXPECT_EQ(source->Params.DurationMs, 350);
  EXPECT_EQ(source->Params.FrameCount, 7);  // plays once: 350 ms in steps of 50
  EXPECT_EQ(source->Params.Width, 4);
  EXPECT_TRUE(source->Params.HasAlpha);
  EXPECT_EQ(source->Params.CodecName, u"GIF");
  struct {
    double Ms;
    int32_t GifFrame;
    uint32_t Color;
  } const cases[] = {{0, 0, kRed}, {99, 0, kRed}, {120, 1, kGreen}, {150, 2, kBlue}, {349, 2, kBlue}};
  for (const auto& c : cases) {
    const int32_t index = source->TimeToIndex(c.Ms);
    EXPECT_EQ(source->GifFrameForIndex(index), c.GifFrame) << c.Ms;
    EXPECT_EQ(PixelAt(Picture(source.Get(), index), 4, 3, 3), c.Color) << c.Ms;
  }
  // The same picture through the colour plane of a video picture.
  TFrameInfo info;
  ASSERT_TRUE(source->Seek(120, info));
  auto image = MakeRef<TDirectYUVImage>(source->Params);
  ASSERT_TRUE(image->Rgba);
  ASSERT_TRUE(source->CopyToImage(image.Get()));
  EXPECT_EQ(image->Planes[0]->Row32(2)[1], kGreen);
}

TEST(GifVideoSource, LoopCountDecidesWhatShowsAfterTheEnd) {
  TTestDir dir;
  const std::vector<TFrame> frames{{.Color = 0xFF0000, .Delay = 10}, {.Color = 0x00FF00, .Delay = 5},
                                   {.Color = 0x0000FF, .Delay = 20}};
  struct {
    int Loop;
    int32_t FrameCount;
    int32_t GifFrameAt800;
  } const cases[] = {{2, 7, 2}, {0, 1000000, 1}, {-1, 7, 2}};
  for (const auto& c : cases) {
    Ref<TGifVideoSource> source = OpenGif(Assemble(dir, "l.gif", 4, 4, frames, c.Loop));
    ASSERT_TRUE(source) << c.Loop;
    EXPECT_EQ(source->Params.FrameCount, c.FrameCount) << c.Loop;
    // 800 ms: beyond two plays of 350 ms; looping forever it is 100 ms into the third.
    EXPECT_EQ(source->GifFrameForIndex(source->TimeToIndex(800)), c.GifFrameAt800) << c.Loop;
  }
}

// 30 frames: full frames of changing colour under partial holed ones, with every
// disposal, so a picture is wrong when any frame before it was composed wrongly.
std::vector<TFrame> LongAnimation() {
  std::vector<TFrame> frames;
  for (int i = 0; i < 30; ++i) {
    TFrame f;
    f.Color = uint32_t(0x102030 * (i + 1)) & 0xFFFFFF;
    if (i % 4 == 0) {
      f.W = f.H = 8;
    } else {
      f.X = i % 5;
      f.Y = (i * 3) % 5;
      f.W = 3;
      f.H = 3;
      f.Holed = true;
      f.Disposal = i % 4;
    }
    frames.push_back(f);
  }
  return frames;
}

TEST(GifVideoSource, JumpsBuildKeyFramesOnceAndMatchPlayingInOrder) {
  TTestDir dir;
  const std::string path = Assemble(dir, "long.gif", 8, 8, LongAnimation());
  const std::vector<std::string> reference = ReferenceFrames(path, 8, 8);
  ASSERT_EQ(reference.size(), 30u);
  Ref<TGifVideoSource> source = OpenGif(path);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->FrameCount(), 30);
  source->RecordDecodes = true;
  // All delays are equal: frame index n is GIF frame n.
  for (int32_t n = 0; n <= 3; ++n) EXPECT_TRUE(SamePicture(Picture(source.Get(), n), reference[n])) << n;
  EXPECT_EQ(source->DecodedFrames, (std::vector<int32_t>{1, 2, 3}));
  for (int32_t k : {10, 20}) EXPECT_EQ(source->Frame(k)->Picture, nullptr);

  source->DecodedFrames.clear();
  EXPECT_TRUE(SamePicture(Picture(source.Get(), 27), reference[27]));
  for (int32_t k : {10, 20}) EXPECT_NE(source->Frame(k)->Picture, nullptr) << k;
  std::vector<int32_t> onward;
  for (int32_t i = 4; i <= 27; ++i) onward.push_back(i);
  EXPECT_EQ(source->DecodedFrames, onward);

  // Back to 24: from key frame 20, which is not built again.
  source->DecodedFrames.clear();
  TDirectBitmap* key20 = source->Frame(20)->Picture;
  EXPECT_TRUE(SamePicture(Picture(source.Get(), 24), reference[24]));
  EXPECT_EQ(source->DecodedFrames, (std::vector<int32_t>{21, 22, 23, 24}));
  EXPECT_EQ(source->Frame(20)->Picture, key20);
  // A key frame itself needs no decode; the next frame in order needs one.
  source->DecodedFrames.clear();
  EXPECT_TRUE(SamePicture(Picture(source.Get(), 10), reference[10]));
  EXPECT_TRUE(SamePicture(Picture(source.Get(), 11), reference[11]));
  EXPECT_EQ(source->DecodedFrames, (std::vector<int32_t>{11}));

  // Every frame, backwards, from a fresh source: each one through a rebuild.
  Ref<TGifVideoSource> fresh = OpenGif(path);
  ASSERT_TRUE(fresh);
  for (int32_t n = 29; n >= 0; --n) EXPECT_TRUE(SamePicture(Picture(fresh.Get(), n), reference[n])) << n;
}

TEST(GifVideoSource, DisposalsComposeAsFFmpegDoes) {
  TTestDir dir;
  // Disposal 2 clears the frame's place, 3 goes back to the screen before the frame
  // (also across several restoring frames in a row and at frame 0).
  struct {
    const char* Name;
    std::vector<TFrame> Frames;
  } const cases[] = {
      {"background.gif",
       {{.W = 8, .H = 8, .Color = 0xFF0000, .Holed = true},
        {.X = 2, .Y = 2, .W = 4, .H = 4, .Color = 0x00FF00, .Disposal = 2, .Holed = true},
        {.X = 0, .Y = 0, .W = 3, .H = 3, .Color = 0x0000FF, .Holed = true},
        {.X = 1, .Y = 4, .W = 5, .H = 3, .Color = 0xFFFF00, .Disposal = 2, .Holed = true},
        {.X = 5, .Y = 5, .W = 2, .H = 2, .Color = 0x00FFFF}}},
      {"previous.gif",
       {{.W = 8, .H = 8, .Color = 0xFF0000, .Disposal = 3, .Holed = true},
        {.X = 2, .Y = 2, .W = 4, .H = 4, .Color = 0x00FF00, .Disposal = 1},
        {.X = 0, .Y = 0, .W = 3, .H = 3, .Color = 0x0000FF, .Disposal = 3},
        {.X = 3, .Y = 3, .W = 4, .H = 4, .Color = 0xFFFF00, .Disposal = 3, .Holed = true},
        {.X = 5, .Y = 0, .W = 3, .H = 3, .Color = 0xFF00FF, .Disposal = 2, .Holed = true},
        {.X = 4, .Y = 1, .W = 2, .H = 6, .Color = 0x00FFFF, .Disposal = 3},
        {.X = 0, .Y = 6, .W = 8, .H = 2, .Color = 0x808080}}},
  };
  for (const auto& c : cases) {
    const std::string path = Assemble(dir, c.Name, 8, 8, c.Frames);
    const std::vector<std::string> reference = ReferenceFrames(path, 8, 8);
    ASSERT_EQ(reference.size(), c.Frames.size()) << c.Name;
    Ref<TGifVideoSource> inOrder = OpenGif(path), backwards = OpenGif(path);
    ASSERT_TRUE(inOrder && backwards) << c.Name;
    const int32_t n = int32_t(c.Frames.size());
    for (int32_t i = 0; i < n; ++i)
      EXPECT_TRUE(SamePicture(Picture(inOrder.Get(), i), reference[i])) << c.Name << " frame " << i;
    for (int32_t i = n - 1; i >= 0; --i)
      EXPECT_TRUE(SamePicture(Picture(backwards.Get(), i), reference[i])) << c.Name << " frame " << i << " (jump)";
  }
  // The long animation mixes every disposal with key frames: checked frame by frame too.
  const std::string path = Assemble(dir, "long.gif", 8, 8, LongAnimation());
  const std::vector<std::string> reference = ReferenceFrames(path, 8, 8);
  Ref<TGifVideoSource> source = OpenGif(path);
  ASSERT_TRUE(source);
  for (int32_t i = 0; i < 30; ++i) EXPECT_TRUE(SamePicture(Picture(source.Get(), i), reference[i])) << i;
}

TEST(GifVideoSource, FramesReachingOutsideTheScreenAreClipped) {
  // Screen 4 × 4 (global colours red, green, blue, transparent 3). Frame 1 lies half
  // outside and is disposed to background; frame 2 lies wholly outside.
  const TGifFrameSpec f0 = Spec(0, 0, 4, 4, 0), f2 = Spec(100, 0, 2, 2, 2);
  TGifFrameSpec f1 = Spec(2, 2, 6, 5, 1);
  f1.Disposal = 2;
  std::vector<TGifFrameSpec> frames{f0, f1, f2};
  for (int i = 0; i < 9; ++i) frames.push_back(f0);  // frame 10 is a key frame after them
  frames.push_back(f1);
  const std::string bytes = qvtest::MakeGif(4, 4, {0xFF0000, 0x00FF00, 0x0000FF, 0}, frames, 0);

  Ref<TGifVideoSource> source = OpenGifBytes(bytes);
  ASSERT_TRUE(source);
  const std::string one = Picture(source.Get(), 1);
  EXPECT_EQ(PixelAt(one, 4, 1, 1), kRed);
  EXPECT_EQ(PixelAt(one, 4, 3, 3), kGreen);
  EXPECT_EQ(PixelAt(one, 4, 2, 3), kGreen);
  // Disposing frame 1 clears only its visible part; frame 2 draws nothing.
  const std::string two = Picture(source.Get(), 2);
  EXPECT_EQ(PixelAt(two, 4, 1, 1), kRed);
  EXPECT_EQ(PixelAt(two, 4, 3, 3) >> 24, 0u);
  EXPECT_EQ(PixelAt(two, 4, 1, 3), kRed);
  // The same on the way to frame 12 (building key frame 10), back to 2 from key 0, and
  // to 12 again from key 10.
  for (int pass = 0; pass < 2; ++pass) {
    const std::string twelve = Picture(source.Get(), 12);
    EXPECT_EQ(PixelAt(twelve, 4, 3, 3), kGreen) << pass;
    EXPECT_EQ(PixelAt(twelve, 4, 0, 0), kRed) << pass;
    EXPECT_EQ(PixelAt(Picture(source.Get(), 2), 4, 3, 3) >> 24, 0u) << pass;
  }
  EXPECT_NE(source->Frame(10)->Picture, nullptr);
}

// A frame whose data is damaged or ends early ends the clip at the last whole frame
// before it; a first frame without all of its data fails the file. Frames declaring
// 7240 x 7240 on a 4 x 4 screen cost nothing of their declared size.
TEST(GifVideoSource, TheClipEndsAtTheLastWholeFrame) {
  const std::vector<uint32_t> palette{0xFF0000, 0x00FF00, 0x0000FF, 0};
  auto full = [](uint8_t index) { return Spec(0, 0, 2, 2, index); };
  TGifFrameSpec damaged = full(1);
  damaged.Data = std::string("\x08\x02\xFF\xFF\x00", 5);  // a first code past the clear code
  TGifFrameSpec huge = full(1);
  huge.Width = huge.Height = 7240;
  huge.Data = qvtest::GifSubBlocks(2, qvtest::GifLzw({0, 1, 0}, 2));  // three pixels of data
  const std::string whole = qvtest::MakeGif(2, 2, palette, {full(0), full(2), full(1)}, 0);
  const struct {
    const char* What;
    std::string Bytes;
    int32_t Frames;  // 0: the file does not open
  } cases[] = {
      {"damaged third frame", qvtest::MakeGif(2, 2, palette, {full(0), full(2), damaged, full(1)}, 0), 2},
      {"huge third frame with little data", qvtest::MakeGif(2, 2, palette, {full(0), full(2), huge, full(1)}, 0), 2},
      {"cut inside the third frame's data", whole.substr(0, whole.size() - 4), 2},
      {"huge first frame with little data", qvtest::MakeGif(2, 2, palette, {huge, full(2), full(1)}, 0), 0},
      {"damaged first frame", qvtest::MakeGif(2, 2, palette, {damaged, full(2), full(1)}, 0), 0},
      {"the bomb", qvtest::MakeGif(16, 16, palette, std::vector<TGifFrameSpec>(10, huge), 0), 0},
  };
  for (const auto& c : cases) {
    Ref<TGifVideoSource> source = OpenGifBytes(c.Bytes);
    if (c.Frames == 0) {
      EXPECT_FALSE(source) << c.What;
      continue;
    }
    ASSERT_TRUE(source) << c.What;
    EXPECT_EQ(source->FrameCount(), c.Frames) << c.What;
    // Both whole frames show, the last one from then on.
    EXPECT_EQ(PixelAt(Picture(source.Get(), 0), 2, 1, 1), kRed) << c.What;
    EXPECT_EQ(PixelAt(Picture(source.Get(), 1), 2, 0, 0), kBlue) << c.What;
    EXPECT_EQ(source->Params.DurationMs, 100) << c.What;
  }
}

// Key pictures of a large screen (2900 x 2900, 32 MB each) are kept up to 64 MB: frames
// 10 and 20 keep theirs, frame 30 composes without one and still shows right.
TEST(GifVideoSource, KeyPicturesStayWithinTheirBudget) {
  std::vector<TGifFrameSpec> frames;
  for (int i = 0; i < 35; ++i) frames.push_back(Spec(i, 0, 1, 1, uint8_t(i % 3)));
  const std::vector<uint32_t> palette{0xFF0000, 0x00FF00, 0x0000FF, 0};
  Ref<TGifVideoSource> source = OpenGifBytes(qvtest::MakeGif(2900, 2900, palette, frames, 0));
  ASSERT_TRUE(source);
  const std::string last = Picture(source.Get(), 34);
  EXPECT_EQ(PixelAt(last, 2900, 34, 0), kGreen);
  EXPECT_EQ(PixelAt(last, 2900, 30, 0), kRed);
  EXPECT_NE(source->Frame(10)->Picture, nullptr);
  EXPECT_NE(source->Frame(20)->Picture, nullptr);
  EXPECT_EQ(source->Frame(30)->Picture, nullptr);
  // A jump back below frame 30 and forward again composes from key 20.
  EXPECT_EQ(PixelAt(Picture(source.Get(), 12), 2900, 12, 0), kRed);
  source->RecordDecodes = true;
  EXPECT_EQ(PixelAt(Picture(source.Get(), 31), 2900, 31, 0), kGreen);
  EXPECT_EQ(source->DecodedFrames.front(), 21);
}

TEST(GifVideoSource, OnlyAnimatedReadableGifsOpen) {
  TTestDir dir;
  const std::vector<TFrame> two{{.Color = 0xFF0000}, {.Color = 0x00FF00}};
  Assemble(dir, "two.gif", 4, 4, two);
  const std::string good = dir.Read("two.gif");
  ASSERT_TRUE(OpenGifBytes(good));
  // Names: ".gif" in any case goes to the GIF source, others pass it by.
  EXPECT_TRUE(OpenGifBytes(good, u"/a/b/Clip.GIF"));
  EXPECT_TRUE(VideoCanOpenHook(u"x.GiF"));

  Assemble(dir, "one.gif", 4, 4, {{.Color = 0xFF0000}});
  Assemble(dir, "one-looped.gif", 4, 4, {{.Color = 0xFF0000}}, 0);
  const std::string looped = dir.Read("one-looped.gif");
  ASSERT_NE(looped.find("NETSCAPE2.0"), std::string::npos);
  std::string zeroScreen = good;
  zeroScreen[6] = zeroScreen[7] = 0;
  std::string hugeScreen = good;
  hugeScreen[6] = hugeScreen[7] = hugeScreen[8] = hugeScreen[9] = char(0xFF);
  // Cut inside the control block of the second frame: the first frame has arrived when
  // the reader fails.
  const size_t second = good.find("\x21\xF9", good.find(','));
  ASSERT_NE(second, std::string::npos);
  struct {
    const char* What;
    std::string Bytes;
  } const cases[] = {
      {"cut in the second control block", good.substr(0, second + 3)},
      {"one frame", dir.Read("one.gif")},
      {"one frame with a loop block", looped},
      {"empty", ""},
      {"header only", good.substr(0, 10)},
      {"not a GIF", "GIF90a" + good.substr(6)},
      {"0 x 0 screen", zeroScreen},
      {"65535 x 65535 screen", hugeScreen},
      {"second frame cut short", good.substr(0, good.size() - 6)},
  };
  for (const auto& c : cases) {
    auto stream = MakeRef<TStringStream>(c.Bytes);
    const int32_t refs = stream->RefCount();
    const size_t live = TRefObject::LiveObjectCount();
    TRefObject::AddRef(stream.Get());
    EXPECT_EQ(OpenVideoSource(stream.Get(), true, u"x.gif"), nullptr) << c.What;
    EXPECT_EQ(stream->RefCount(), refs) << c.What;  // released once, by the opener
    EXPECT_EQ(TRefObject::LiveObjectCount(), live) << c.What;  // nothing read is left behind
  }
}
