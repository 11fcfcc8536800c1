// Clips the ordinary fixtures do not cover, made here with ffmpeg: alpha formats,
// variable frame rate, damaged and cut files, full-range samples. Each is checked
// against what the ffmpeg tool makes of the same clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "MediaTestUtil.h"
#include "core/FileStreams.h"
#include "core/UString.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "media/FFApi.h"
#include "media/FFMpegFrameSource.h"
#include "media/FFMpegVideo.h"

namespace qv {
namespace {

using qvtest::RunFFmpeg;
using qvtest::TTestYUVImage;

// Makes small clips with the ffmpeg tool, opens them through the program's own video classes and
// compares frames, frame counts and colour parameters with the expected ones. Clip finds or makes
// a file, OpenSource opens it, and FFmpegFrames or FFmpegFrameCount gets the reference from the
// tool. The tests call ReadFrame and then CopyToImage, and the image's Packed bytes are laid out
// like the reference. Clips stay on disk, shared between tests and runs. The alpha and full-range
// tests allow a difference of 1 per byte, while variable-rate frames must match exactly.
std::u16string U(const std::string& s) { return UTF8ToUnicode(s); }

// A file that cannot be opened gives an empty string, which the checks in Clip turn down.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// 64 × 48 RGBA pictures whose alpha rises from left to right.
const std::vector<std::string> kAlphaSource = {
    "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10,format=rgba,geq=r=r(X\\,Y):g=g(X\\,Y):b=b(X\\,Y):a=4*X",
    "-t", "1"};

// Takes the first list by value, so kAlphaSource stays unchanged for the next clip.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The clips of this file, made on first use.
std::string Clip(const std::string& name) {
  // An existing file is used as it is, so a changed recipe below takes effect only once the old
  // file is deleted. For an unknown name nothing is made, and the returned path leads to no file.
  std::string path = qvtest::FixtureDir() + "/faults-" + name;
  if (std::filesystem::exists(path)) return path;
  bool made = false;
  if (name == "rgba64.mov") {
    // The alpha of 4*X runs from 0 to 252 over the 64 columns.
    made = RunFFmpeg(With(kAlphaSource, {"-c:v", "png", "-pix_fmt", "rgba64be", path})) == 0;
  } else if (name == "gbrap16.mkv") {
    made = RunFFmpeg(With(kAlphaSource, {"-c:v", "ffv1", "-pix_fmt", "gbrap16le", path})) == 0;
  } else if (name == "abgr.nut") {
    made = RunFFmpeg(With(kAlphaSource, {"-c:v", "rawvideo", "-pix_fmt", "abgr", path})) == 0;
  } else if (name == "vfr.mp4") {
    // 25 pictures a second with a gap of one second after picture 20.
    made = RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-vf",
                      "setpts='if(gte(N,20),PTS+25,PTS)'", "-fps_mode", "vfr", "-c:v", "libx264", "-preset",
                      "veryfast", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p", path}) == 0;
  } else if (name == "bt601.mp4" || name == "bt709.mp4" || name == "untagged.mp4" || name == "untagged720.mp4" ||
             name == "topleft.mp4") {
    const std::string size = name == "untagged720.mp4" ? "1280x720" : "160x120";
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-t", "0.2", "-c:v",
                                     "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"};
    if (name == "topleft.mp4") {
      args.insert(args.end(), {"-chroma_sample_location", "topleft"});
    } else if (name.rfind("untagged", 0) != 0) {
      // Only bt601.mp4 and bt709.mp4 get here: rfind from position 0 tests for a prefix and keeps
      // both untagged clips out.
      args.insert(args.end(), {"-colorspace", name == "bt601.mp4" ? "smpte170m" : "bt709"});
    }
    args.push_back(path);
    made = RunFFmpeg(args) == 0;
  } else if (name == "faststart.mp4") {
    made = RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "libx264", "-preset",
                      "veryfast", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p", "-movflags", "+faststart", path}) == 0;
  } else if (name == "damaged.mp4") {
    // 3000 bytes of the media data overwritten, a third of the way in.
    std::string bytes = ReadAll(Clip("faststart.mp4"));
    size_t mdat = bytes.find("mdat");
    if (mdat != std::string::npos && bytes.size() > mdat + 10000) {
      // With 100000 bytes from mdat to the end, the damage starts 30008 bytes after mdat. The size
      // check above makes sure that 3000 bytes fit. Overwriting keeps the file's length, so the
      // offsets in the index still hold.
      size_t at = mdat + 8 + (bytes.size() - mdat) * 3 / 10;
      std::fill(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + 3000), '\xFF');
      made = WriteAll(path, bytes);
    }
  } else if (name == "halfindex.mp4") {
    // Index first, then the file cut in the middle of its media data.
    std::string bytes = ReadAll(Clip("faststart.mp4"));
    // Cutting at half the size keeps the index at the front, which still lists pictures whose data
    // is gone.
    made = bytes.size() > 1000 && WriteAll(path, bytes.substr(0, bytes.size() / 2));
  } else if (name == "bt2020.mp4") {
    made = RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "0.2", "-c:v", "libx264", "-preset",
                      "veryfast", "-pix_fmt", "yuv420p", "-colorspace", "bt2020nc", "-color_primaries", "bt2020",
                      "-color_trc", "bt2020-10", "-color_range", "tv", path}) == 0;
  } else if (name == "pcflag.mkv") {
    // Plain yuv420p whose frames carry the full-range flag.
    made = RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "0.2", "-vf", "scale=out_range=pc",
                      "-c:v", "ffv1", "-pix_fmt", "yuv420p", "-color_range", "pc", path}) == 0;
  } else if (name == "fullrange.mkv") {
    made = RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "0.4", "-c:v", "mjpeg", "-q:v", "2",
                      "-pix_fmt", "yuvj420p", path}) == 0;
  }
  if (!made) {
    // Removes what a failed run may have left, since the next call would take any existing file
    // for a finished clip. With the error code, remove reports a failure there instead of
    // throwing.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return path;
}

// Gives an empty Ref if the file cannot be opened, no source is made or the source is of another
// type. In the last case it is released by hand, because no Ref holds it yet.
Ref<TVideoSource2> OpenSource(const std::string& path, bool threaded = false) {
  TVideoOpenOptions options;
  options.MultiThreaded = threaded;
  TStream* stream = OpenFileForReading(U(path));
  if (!stream) return nullptr;
  TVideoSource* source = OpenVideoSourceEx(stream, true, U(path), options);
  if (source && !source->Is<TVideoSource2>()) {
    TRefObject::Release(source);
    return nullptr;
  }
  return Ref<TVideoSource2>::Adopt(static_cast<TVideoSource2*>(source));
}

// All frames ffmpeg makes of a clip, one string per frame.
std::vector<std::string> FFmpegFrames(const std::string& path, size_t frameBytes, const std::string& pixFmt,
                                      const std::vector<std::string>& filter = {}) {
  std::vector<std::string> args = {"-i", path};
  args.insert(args.end(), filter.begin(), filter.end());
  // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, so there is
  // one entry for each frame that leaves the filter.
  args.insert(args.end(), {"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", pixFmt, "-"});
  std::string all;
  RunFFmpeg(args, &all);
  std::vector<std::string> frames;
  // Raw video has no headers, so frames are cut by size alone and an incomplete tail is dropped. A
  // run without output gives an empty list, which the callers' checks on the count catch.
  for (size_t at = 0; at + frameBytes <= all.size(); at += frameBytes) frames.push_back(all.substr(at, frameBytes));
  return frames;
}

// Chroma sizes round up for odd dimensions: 160 x 120 needs 19200 + 2 * 4800 = 28800 bytes, 5 x 3
// needs 15 + 2 * 6 = 27.
size_t Yuv420Bytes(int w, int h) { return static_cast<size_t>(w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2)); }

int MaxDifference(const std::string& a, const std::string& b) {
  // Two bytes differ by 255 at most, so 256 fails whatever tolerance the caller allows.
  if (a.size() != b.size()) return 256;
  int most = 0;
  // The casts matter where char is signed: 0x80 and 0x7F would come out 255 apart instead of 1.
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
  return most;
}

// One BGRA plane, as a picture for clips with alpha.
class TBgraImage : public TYUVImage {
 public:
  // The image owns Plane: it is made here, lent out by LockPlane and freed in Destroy before the
  // base class is torn down.
  TBgraImage(int32_t w, int32_t h) : TYUVImage(w, h) {
    Rgba = 1;
    Plane = CreateSysDirectBitmap(w, h, pfA8R8G8B8);
  }
  void Destroy() override {
    TRefObject::Free(Plane);
    TYUVImage::Destroy();
  }
  TBitmap* LockPlane(int32_t kind) override { return kind == ypBgra ? Plane : nullptr; }
  bool UnlockPlane(int32_t kind, TBitmap* b) override { return kind == ypBgra && b == Plane; }
  void Commit() override {}
  // Takes Width * 4 bytes from each row, so padding at the end of a row stays out, as it does in
  // ffmpeg's raw output.
  std::string Packed() const {
    std::string out;
    for (int32_t y = 0; y < Height; ++y)
      out.append(reinterpret_cast<const char*>(Plane->ScanLine(y)), static_cast<size_t>(Width) * 4);
    return out;
  }
  TSysDirectWrapper* Plane;
};

// ---- Colour matrix ------------------------------------------------------------------------

// The stream's colour tags and the range of its samples reach the source's parameters;
// a clip that names BT.601 is drawn with it, BT.709 and untagged clips are not.
TEST(DecodeFaults, TheStreamsColourTagsReachTheSource) {
  const struct {
    const char* Name;
    int ColorSpace, Primaries, Transfer;
    // Bt601 follows the matrix tag where there is one, so bt709.mp4 has false although it is only
    // 120 lines high. With 2 in the first column the height decides.
    bool Bt601, Bt2020, FullRange;
    int ChromaLocation;
  } cases[] = {
      {"bt601.mp4", 6, 2, 2, true, false, false, 1},        // smpte170m matrix only
      {"bt709.mp4", 1, 2, 2, false, false, false, 1},       //
      {"untagged.mp4", 2, 2, 2, true, false, false, 1},     // below 720 lines: BT.601
      {"untagged720.mp4", 2, 2, 2, false, false, false, 1}, // 720 lines: BT.709
      {"topleft.mp4", 2, 2, 2, true, false, false, 3},      //
      {"bt2020.mp4", 9, 9, 14, false, true, false, 1},      // bt2020nc, bt2020, bt2020-10
      {"fullrange.mkv", 5, 2, 2, true, false, true, 2},     // MJPEG yuvj420p: BT.601, centred chroma
      {"pcflag.mkv", 2, 2, 2, true, false, true, 0},        // yuv420p flagged full range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TVideoSource2> source = OpenSource(Clip(c.Name));
    // ASSERT ends the whole test, so clips after one that does not open are not checked.
    ASSERT_TRUE(source);
    const TVideoParams& p = source->Params;
    EXPECT_EQ(int(p.ColorSpace), c.ColorSpace);
    EXPECT_EQ(int(p.ColorPrimaries), c.Primaries);
    EXPECT_EQ(int(p.ColorTransfer), c.Transfer);
    EXPECT_EQ(p.Bt601, c.Bt601);
    EXPECT_EQ(p.Bt2020, c.Bt2020);
    EXPECT_EQ(p.FullRange, c.FullRange);
    EXPECT_EQ(int(p.ChromaLocation), c.ChromaLocation);
  }
}

// ---- Alpha --------------------------------------------------------------------------------

TEST(DecodeFaults, AlphaClipsAreShownWithTheirAlpha) {
  for (const char* name : {"rgba64.mov", "gbrap16.mkv", "abgr.nut"}) {
    SCOPED_TRACE(name);
    std::string path = Clip(name);
    Ref<TVideoSource2> source = OpenSource(path);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->Params.HasAlpha);
    std::vector<std::string> ref = FFmpegFrames(path, 64 * 48 * 4, "bgra");
    ASSERT_GE(ref.size(), 4u);
    for (int32_t index : {0, 3}) {
      TFrameInfo info;
      ASSERT_TRUE(source->ReadFrame(index, info));
      Ref<TBgraImage> image = MakeRef<TBgraImage>(64, 48);
      ASSERT_TRUE(source->CopyToImage(image.Get())) << index;
      // A difference of 1 leaves room for rounding when the 16-bit samples of two of the clips
      // become 8-bit.
      EXPECT_LE(MaxDifference(image->Packed(), ref[index]), 1) << index;
    }
  }
}

// ---- Variable frame rate -----------------------------------------------------------------

// Index k shows the frame that covers time k / rate: what ffmpeg's fps filter picks.
TEST(DecodeFaults, VariableRateClipSteppedLikeTheFpsFilter) {
  std::string path = Clip("vfr.mp4");
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "single thread");
    Ref<TVideoSource2> source = OpenSource(path, threaded);
    ASSERT_TRUE(source);
    const TVideoParams& p = source->Params;
    std::string rate = std::to_string(p.FrameRateNum) + "/" + std::to_string(p.FrameRateDen);
    // The source's own rate, passed as an exact fraction, puts the filter on the same time grid as
    // the frame indices.
    std::vector<std::string> ref = FFmpegFrames(path, Yuv420Bytes(160, 120), "yuv420p", {"-vf", "fps=" + rate});
    const int32_t count = std::min<int32_t>(p.FrameCount, static_cast<int32_t>(ref.size()));
    ASSERT_GT(count, 30);
    int32_t wrong = 0;
    for (int32_t k = 0; k < count; ++k) {
      TFrameInfo info;
      ASSERT_TRUE(source->ReadFrame(k, info)) << k;
      Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(160, 120);
      ASSERT_TRUE(source->CopyToImage(image.Get())) << k;
      if (image->Packed() != ref[k]) {
        ADD_FAILURE() << "index " << k << " differs from ffmpeg's";
        // Three mismatches end only this loop; the jumps below are still tried.
        if (++wrong == 3) break;
      }
    }
    // Jumps, into the gap (indices 14 to 29 hold the frame before it) and around it.
    for (int32_t k : {20, 5, 40, 13, 29, 2, 30, 16}) {
      TFrameInfo info;
      ASSERT_TRUE(source->ReadFrame(k, info)) << k;
      Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(160, 120);
      ASSERT_TRUE(source->CopyToImage(image.Get())) << k;
      EXPECT_TRUE(image->Packed() == ref[k]) << "jump to " << k;
    }
  }
}

// ---- Damaged input ------------------------------------------------------------------------

int FFmpegFrameCount(const std::string& path) {
  std::string out;
  // The framecrc output has one line per frame, and its header lines start with #.
  RunFFmpeg({"-i", path, "-fps_mode", "passthrough", "-f", "framecrc", "-"}, &out);
  std::istringstream lines(out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != '#') ++n;
  return n;
}

TEST(DecodeFaults, DamagedClipsDecodeAsFarAsFFmpegDoes) {
  for (const char* name : {"damaged.mp4", "halfindex.mp4"}) {
    const int expected = FFmpegFrameCount(Clip(name));
    ASSERT_GT(expected, 10) << name;
    for (int32_t threads : {1, 4}) {
      SCOPED_TRACE(std::string(name) + (threads > 1 ? " threaded" : ""));
      TStream* file = OpenFileForReading(U(Clip(name)));
      ASSERT_TRUE(file);
      int decoded = 0;
      {
        // The inner block ends the video's life before the stream it was opened on is released
        // below.
        Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
        video->ThreadsRequested = threads;
        ASSERT_TRUE(video->Open(file, U(name)));
        // DecodeFrame can succeed without giving a picture, so OutputFrame decides what counts.
        // The guard, far above the clip's 50 pictures, stops a decoder that never comes to an end.
        for (int guard = 0; guard < 1000 && video->DecodeFrame(INT64_MIN + 1); ++guard)
          if (video->OutputFrame) ++decoded;
        EXPECT_TRUE(video->EndReached) << "the end of the input is marked";
        EXPECT_TRUE(video->IsEndOfInput());
      }
      TRefObject::Release(file);
      EXPECT_NEAR(decoded, expected, 2);
    }
    // Every index of the clip's nominal length gives a picture: past the frames that
    // could be decoded, the last one.
    Ref<TVideoSource2> source = OpenSource(Clip(name));
    ASSERT_TRUE(source);
    for (int32_t k = 0; k < source->Params.FrameCount; ++k) {
      TFrameInfo info;
      Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(320, 240);
      ASSERT_TRUE(source->ReadFrame(k, info) && source->CopyToImage(image.Get())) << name << " index " << k;
    }
  }
}

// ---- Full range -----------------------------------------------------------------------------

TEST(DecodeFaults, FullRangeSamplesComeOutInLimitedRange) {
  std::string path = Clip("fullrange.mkv");
  Ref<TVideoSource2> source = OpenSource(path);
  ASSERT_TRUE(source);
  // Asking for yuv420p makes ffmpeg convert the full-range yuvj420p pictures, so the reference is
  // in limited range as well.
  std::vector<std::string> ref = FFmpegFrames(path, Yuv420Bytes(320, 240), "yuv420p");
  ASSERT_GE(ref.size(), 5u);
  for (int32_t k : {0, 1, 4}) {
    TFrameInfo info;
    ASSERT_TRUE(source->ReadFrame(k, info));
    Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(320, 240);
    ASSERT_TRUE(source->CopyToImage(image.Get()));
    // Luma comes first, in 320 * 240 bytes, and only that part is held to 16 to 235, where
    // full-range 0 and 255 end up. The comparison is unsigned because a signed char would sort 235
    // below 16.
    std::string planes = image->Packed();
    EXPECT_LE(MaxDifference(planes, ref[k]), 1) << k;
    // Limited range: no luma sample below 16 or above 235.
    auto [low, high] = std::minmax_element(planes.begin(), planes.begin() + 320 * 240,
                                           [](char a, char b) { return uint8_t(a) < uint8_t(b); });
    EXPECT_GE(uint8_t(*low), 16);
    EXPECT_LE(uint8_t(*high), 235);
  }
}

}  // namespace
}  // namespace qv
