#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "MediaTestUtil.h"
#include "core/FileStreams.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "media/AudioSource.h"
#include "media/FFApi.h"
#include "media/FFMpegVideo.h"
#include "media/FFMpegFrameSource.h"

namespace qv {
namespace {

using qvtest::Fixture;
using qvtest::Probe;
using qvtest::ReferenceFrame;
using qvtest::TTestYUVImage;

std::u16string U(const std::string& s) { return UTF8ToUnicode(s); }

Ref<TVideoSource2> OpenSource(const std::string& path, const TVideoOpenOptions& options = TVideoOpenOptions()) {
  TStream* stream = OpenFileForReading(U(path));
  if (!stream) return nullptr;
  TVideoSource* source = OpenVideoSourceEx(stream, true, U(path), options);
  if (source && !source->Is<TVideoSource2>()) {
    TRefObject::Release(source);
    return nullptr;
  }
  return Ref<TVideoSource2>::Adopt(static_cast<TVideoSource2*>(source));
}

// The frame of an index as an 8-bit (or 16-bit) three-plane picture, packed.
std::string ReadPicture(TVideoSource2* source, int32_t index, bool sixteenBit = false) {
  TFrameInfo info;
  if (!source->ReadFrame(index, info)) return "read failed";
  Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(source->Params.Width, source->Params.Height, sixteenBit);
  if (!source->CopyToImage(image.Get())) return "copy failed";
  if (image->Commits != 1) return "not committed";
  return image->Packed();
}

// ffmpeg's frames of a clip, decoded in one run (each frame as it leaves the decoder,
// which is what select=eq(n,N) picks).
class TReferences {
 public:
  TReferences(std::string path, int width, int height, std::string pixFmt = "yuv420p", std::string filter = "")
      : Path(std::move(path)), PixFmt(std::move(pixFmt)), Filter(std::move(filter)) {
    int sample = PixFmt == "yuv420p" ? 1 : 2;
    FrameBytes = static_cast<size_t>(width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2)) * sample;
  }
  std::string operator[](int n) {
    if (All.empty()) {
      std::vector<std::string> args = {"-i", Path};
      if (!Filter.empty()) args.insert(args.end(), {"-vf", Filter});
      args.insert(args.end(), {"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", PixFmt, "-"});
      qvtest::RunFFmpeg(args, &All);
    }
    if ((n + 1) * FrameBytes > All.size()) return std::string();
    return All.substr(n * FrameBytes, FrameBytes);
  }

 private:
  std::string Path, PixFmt, Filter;
  size_t FrameBytes = 0;
  std::string All;
};

// Identical bytes, reported briefly when not.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (expected.empty()) return ::testing::AssertionFailure() << "no reference frame";
  if (actual == expected) return ::testing::AssertionSuccess();
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size() << " (" << actual.substr(0, 40) << ")";
  size_t diff = 0, first = std::string::npos;
  for (size_t i = 0; i < actual.size(); ++i)
    if (actual[i] != expected[i]) {
      ++diff;
      if (first == std::string::npos) first = i;
    }
  return ::testing::AssertionFailure() << diff << " bytes differ, first at " << first;
}

// ---- Probing against ffprobe ----------------------------------------------------------

struct TExpected {
  int Width = 0, Height = 0, RateNum = 0, RateDen = 1, Frames = 0, Rotation = 0, Aspect = 0;
  bool Interlaced = false, TopFieldFirst = false, TenBit = false, Bt2020 = false;
  std::string Codec;
};

// What the parameters must be, from ffprobe's description and the rules of the source.
TExpected FromProbe(const std::string& path) {
  auto p = Probe(path);
  TExpected e;
  std::string s;
  for (int k = 0; p.count("streams.stream." + std::to_string(k) + ".index"); ++k) {
    std::string pre = "streams.stream." + std::to_string(k) + ".";
    if (p[pre + "codec_type"] == "video" && p[pre + "disposition.attached_pic"] == "0") {
      s = pre;
      break;
    }
  }
  if (s.empty()) return e;
  e.Width = std::stoi(p[s + "width"]);
  e.Height = std::stoi(p[s + "height"]);
  qvtest::ParseRational(p[s + "avg_frame_rate"], e.RateNum, e.RateDen);
  if (e.RateNum == 0 || e.RateDen == 0) qvtest::ParseRational(p[s + "r_frame_rate"], e.RateNum, e.RateDen);
  double seconds = p[s + "duration"] != "N/A" && p.count(s + "duration") ? std::stod(p[s + "duration"]) : 0;
  if (seconds <= 0) seconds = std::stod(p["format.duration"]);
  e.Frames = static_cast<int>(std::nearbyint(seconds * e.RateNum / e.RateDen));
  std::string order = p[s + "field_order"];
  e.Interlaced = order == "tt" || order == "bb" || order == "tb" || order == "bt";
  e.TopFieldFirst = order == "tt" || order == "tb";
  if (e.Interlaced && static_cast<double>(e.RateNum) / e.RateDen > 48) {
    e.RateNum /= 2;
    e.Frames /= 2;
  }
  std::string rotation = p[s + "side_data_list.side_data.0.rotation"];
  if (!rotation.empty()) {
    long t = static_cast<long>(std::trunc(-std::stod(rotation)));
    e.Rotation = static_cast<int>(((t % 360) + 360) % 360);
  }
  e.TenBit = p[s + "pix_fmt"] == "yuv420p10le" || p[s + "pix_fmt"] == "p010le";
  e.Bt2020 = p[s + "color_space"] == "bt2020nc" || p[s + "color_space"] == "bt2020c";
  std::string dar = p[s + "display_aspect_ratio"];
  e.Aspect = dar == "16:9" ? 2 : dar == "4:3" ? 1 : 0;
  std::string codec = p[s + "codec_name"];
  e.Codec = codec == "h264" ? "H264" : codec == "mpeg2video" ? "MPEG2" : codec == "hevc" ? "HEVC" : "OTHER";
  return e;
}

TEST(FFMpegSource, ParametersMatchFFprobe) {
  for (const char* name : {"h264.mp4", "mpeg2.mpg", "tenbit.mp4", "rotate.mp4", "cover.mp4", "audiofirst.mkv",
                           "interlaced.mpg", "interlaced50.mpg", "bt2020.mp4", "hd.mp4"}) {
    SCOPED_TRACE(name);
    std::string path = Fixture(name);
    TExpected e = FromProbe(path);
    ASSERT_GT(e.Width, 0);
    TVideoParams p = GetVideoParams(U(path));
    EXPECT_EQ(p.Width, e.Width);
    EXPECT_EQ(p.Height, e.Height);
    EXPECT_EQ(p.FrameRateNum, e.RateNum);
    EXPECT_EQ(p.FrameRateDen, e.RateDen);
    EXPECT_DOUBLE_EQ(p.Fps, static_cast<double>(e.RateNum) / e.RateDen);
    EXPECT_EQ(p.FrameCount, e.Frames);
    EXPECT_EQ(p.Interlaced, e.Interlaced);
    EXPECT_EQ(p.TopFieldFirst, e.TopFieldFirst);
    EXPECT_EQ(p.Rotation, e.Rotation);
    EXPECT_EQ(p.TenBit, e.TenBit);
    EXPECT_EQ(p.Bt2020, e.Bt2020);
    EXPECT_EQ(p.AspectKind, e.Aspect);
    EXPECT_EQ(UnicodeToUTF8(p.CodecName), e.Codec);
    EXPECT_FALSE(p.HasAlpha);
    EXPECT_EQ(p.DurationMs, 0);
  }
}

TEST(FFMpegSource, SpecialClipsDescribeAsExpected) {
  // The rotate=90 clip: a display matrix of 90 degrees counter-clockwise is 270 clockwise.
  EXPECT_EQ(GetVideoParams(U(Fixture("rotate.mp4"))).Rotation, 270);
  EXPECT_TRUE(GetVideoParams(U(Fixture("interlaced.mpg"))).Interlaced);
  EXPECT_EQ(GetVideoParams(U(Fixture("interlaced50.mpg"))).FrameRateNum, 25);

  // A cover picture stored after the video is not a video stream.
  std::string cover = Fixture("cover.mp4");
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  Ref<TFileStream> stream = Ref<TFileStream>::Adopt(OpenFileForReading(U(cover)));
  ASSERT_TRUE(video->Open(stream.Get(), U(cover)));
  EXPECT_EQ(video->StreamCount, 2);
  EXPECT_EQ(video->VideoStreamCount, 1);
  EXPECT_EQ(video->FirstVideoStream, 0);
  EXPECT_EQ(video->VideoInfo.CodecName, u"H.264");
  EXPECT_EQ(video->SelectVideoStream(-1), 0);
  EXPECT_EQ(video->SelectVideoStream(5), -1);
  video->Close();
  EXPECT_EQ(video->StreamCount, -1);
  EXPECT_EQ(video->VideoInfo.Width, -1);

  // The audio stream comes first: the video is stream 1.
  std::string mkv = Fixture("audiofirst.mkv");
  Ref<TFileStream> mkvStream = Ref<TFileStream>::Adopt(OpenFileForReading(U(mkv)));
  ASSERT_TRUE(video->Open(mkvStream.Get(), U(mkv)));
  EXPECT_EQ(video->FirstVideoStream, 1);
  EXPECT_EQ(video->SelectVideoStream(0), -1) << "stream 0 is not a video stream";
  video->Close();

  std::string mpeg2 = Fixture("mpeg2.mpg");
  Ref<TFileStream> mpegStream = Ref<TFileStream>::Adopt(OpenFileForReading(U(mpeg2)));
  ASSERT_TRUE(video->Open(mpegStream.Get(), U(mpeg2)));
  EXPECT_EQ(video->VideoInfo.CodecName, u"MPEG2");
}

TEST(FFMpegSource, TagsReadBackAsUtf8) {
  std::string path = Fixture("tags.mkv");
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  Ref<TFileStream> stream = Ref<TFileStream>::Adopt(OpenFileForReading(U(path)));
  ASSERT_TRUE(video->Open(stream.Get(), U(path)));
  TFileStreamInfo info = video->GetFileStreamInfo();
  EXPECT_EQ(info.Title, u"Ünïcødé Titel 标题 😀");
  EXPECT_EQ(UnicodeToUTF8(info.Title), Probe(path)["format.tags.title"]);
  EXPECT_EQ(info.Album, u"Übersicht");
  EXPECT_EQ(info.Year, 2019);
  EXPECT_EQ(info.Track, 0) << "3/12 is not a number";
  EXPECT_EQ(info.Duration, 2000000);
  EXPECT_NE(info.StartTime, INT64_MIN);
  EXPECT_GT(info.BitRate, 0);

  std::string plain = Fixture("tags2.mkv");
  Ref<TFileStream> plainStream = Ref<TFileStream>::Adopt(OpenFileForReading(U(plain)));
  ASSERT_TRUE(video->Open(plainStream.Get(), U(plain)));
  info = video->GetFileStreamInfo();
  EXPECT_EQ(info.Title, u"Plain");
  EXPECT_EQ(info.Track, 7);
  EXPECT_EQ(info.Year, 0);
  EXPECT_TRUE(info.Author.empty());
  EXPECT_TRUE(info.Genre.empty());
  video->Close();
  info = video->GetFileStreamInfo();
  EXPECT_EQ(info.StartTime, INT64_MIN);
  EXPECT_EQ(info.Duration, -1);
}

// ---- Frames against ffmpeg's --------------------------------------------------------------

// The decoder's threads follow the processors as the ffmpeg tool's do: one more than
// them, at most 16, and one on a single processor.
TEST(FFMpegSource, DecoderThreadsFollowTheProcessors) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 1}, {1, 1}, {2, 3}, {3, 4}, {4, 5}, {8, 9}, {15, 16}, {16, 16}, {64, 16}};
  for (const auto& [processors, threads] : cases) EXPECT_EQ(DecoderThreadCount(processors), threads) << processors;
}

// With the encoder's work known, the decoder gets three times the processors its share
// needs and one more, at least two and at most the count above.
TEST(FFMpegSource, DecoderThreadsFollowTheirShareOfTheWork) {
  constexpr int64_t k720 = 1280 * 720, k1080 = 1920 * 1080, k2160 = 3840 * 2160;
  struct TCase {
    int32_t Processors;
    int64_t Pixels;
    double Work;
    int32_t Threads;
  } const cases[] = {
      {8, k720, 0, 9},                // no encoder known
      {8, 0, 9.0 * k720, 9},          // no clip size known
      {8, k720, 9.0 * k720, 4},       // share 1/10: 2.4 → 3, and one more
      {8, k720, 14.0 * k720, 3},      // share 1/15: 1.6 → 2, and one more
      {8, k1080, 1.6 * k1080, 9},     // share 0.38: as many as the processors and more
      {8, k2160, 9.0 * k720, 9},      // a large clip for a small frame
      {8, k720, 1000.0 * k720, 2},    // at least two
      {2, k720, 9.0 * k720, 2},       // 0.6 → 1, and one more
      {2, k1080, 1.6 * k1080, 3},     // capped at one more than the processors
      {1, k1080, 1.6 * k1080, 1},     // one processor: one thread
      {32, k720, 0.1 * k720, 16},     // libavcodec's limit
  };
  for (const TCase& c : cases)
    EXPECT_EQ(DecoderThreadCount(c.Processors, c.Pixels, c.Work), c.Threads)
        << c.Processors << " processors, " << c.Pixels << " pixels, work " << c.Work;

  // A clip opened while a job's encoder work is set gets the count for its own size.
  if (GetUsableProcessorCount() < 2) GTEST_SKIP() << "one processor: one decoder thread whatever the work";
  TVideoOpenOptions options;
  options.MultiThreaded = 1;
  SetEncoderFrameWork(1e9);
  Ref<TVideoSource2> slow = OpenSource(Fixture("h264.mp4"), options);
  SetEncoderFrameWork(0);
  Ref<TVideoSource2> alone = OpenSource(Fixture("h264.mp4"), options);
  ASSERT_TRUE(slow && alone);
  EXPECT_EQ(slow->Video->ThreadCount, 2);
  EXPECT_EQ(alone->Video->ThreadCount, DecoderThreadCount(GetUsableProcessorCount()));
  EXPECT_EQ(EncoderFrameWork(), 0.0);
}

// Single-threaded and with the decoder's own threads (frame threads for H.264), which
// hold frames back and must give them all up at the end.
TEST(FFMpegSource, FramesAreByteIdenticalToFFmpeg) {
  for (const char* name : {"h264.mp4", "mpeg2.mpg", "audiofirst.mkv"})
  for (uint8_t threaded : {0, 1}) {
    SCOPED_TRACE(std::string(name) + (threaded ? " threaded" : ""));
    TVideoOpenOptions options;
    options.MultiThreaded = threaded;
    std::string path = Fixture(name);
    TReferences ref(path, 320, 240);
    Ref<TVideoSource2> source = OpenSource(path, options);
    ASSERT_TRUE(source);
    const int32_t last = source->Params.FrameCount - 1;
    ASSERT_EQ(last, 49);
    if (threaded && name == std::string("h264.mp4") && GetUsableProcessorCount() > 1) {
      EXPECT_GT(source->Video->ThreadCount, 1);
      EXPECT_EQ(source->Video->ThreadCount, DecoderThreadCount(GetUsableProcessorCount()));
    }
    for (int32_t index : {0, 1, 2}) EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), index), ref[index])) << index;
    // The frame already decoded is not decoded again.
    AVFrame* output = source->Video->OutputFrame;
    int64_t time = source->Video->FrameTimeUs;
    TFrameInfo info;
    ASSERT_TRUE(source->ReadFrame(2, info));
    EXPECT_EQ(source->Video->OutputFrame, output);
    EXPECT_EQ(source->Video->FrameTimeUs, time);
    // ffmpeg's own frame selection agrees.
    EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), 37), ReferenceFrame(path, 37)));
    // Jumps forward and backward.
    for (int32_t index : {5, 37, 36, 1, 48}) {
      EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), index), ref[index])) << index;
      EXPECT_EQ(source->DecodedIndex, index);
    }
    // Stepping onto the last frame and over the end: the last frame is delivered.
    EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), last), ref[last]));
    EXPECT_EQ(source->LastIndex, 0);
    EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), last + 1), ref[last])) << "stepped past the end";
    EXPECT_EQ(source->LastIndex, last);
    EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), 10001), ref[last])) << "clamped";
    EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), 3), ref[3])) << "after the end";
    EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), 0), ref[0]));
    // A jump far past the end from the start of a fresh source.
    Ref<TVideoSource2> fresh = OpenSource(path, options);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(SameBytes(ReadPicture(fresh.Get(), 10000), ref[last])) << "past the end";
    EXPECT_EQ(fresh->LastIndex, last);
    EXPECT_TRUE(SameBytes(ReadPicture(fresh.Get(), 20), ref[20]));
  }
}

TEST(FFMpegSource, ThirdFrameAfterTheFirstIsFoundBySeeking) {
  std::string path = Fixture("h264.mp4");
  TReferences ref(path, 320, 240);
  Ref<TVideoSource2> source = OpenSource(path);
  ASSERT_TRUE(source);
  EXPECT_EQ(static_cast<int>(std::trunc(100000 * source->FramesPerUs)), 2);
  EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), 0), ref[0]));
  EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), 3), ref[3]));
  // Sequential reading through Seek and NextFrame.
  TFrameInfo info;
  ASSERT_TRUE(source->Seek(400, info));
  EXPECT_EQ(info.Index, 10);
  ASSERT_TRUE(source->NextFrame(info));
  EXPECT_EQ(info.Index, 11);
  EXPECT_DOUBLE_EQ(info.StartMs, 440);
  Ref<TTestYUVImage> image = MakeRef<TTestYUVImage>(320, 240);
  ASSERT_TRUE(source->CopyToImage(image.Get()));
  EXPECT_TRUE(SameBytes(image->Packed(), ref[11]));
  EXPECT_EQ(source->GetPixelFormatName(), u"YUV420P");
  EXPECT_FALSE(source->IsHardwareDecoding());
}

TEST(FFMpegSource, TenBitFramesScaleIntoEightAndSixteenBitPlanes) {
  std::string path = Fixture("tenbit.mp4");
  TReferences ref(path, 320, 240, "yuv420p10le");
  Ref<TVideoSource2> source = OpenSource(path);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->GetPixelFormatName(), u"YUV420P10LE");
  for (int32_t index : {0, 1, 17}) {
    const std::string& ten = ref[index];
    ASSERT_FALSE(ten.empty());
    std::string narrow(ten.size() / 2, '\0'), wide(ten.size(), '\0');
    for (size_t i = 0; i < narrow.size(); ++i) {
      unsigned v = static_cast<uint8_t>(ten[2 * i]) | (static_cast<uint8_t>(ten[2 * i + 1]) << 8);
      narrow[i] = static_cast<char>(v >> 2);
      unsigned w = v << 6;
      wide[2 * i] = static_cast<char>(w & 0xFF);
      wide[2 * i + 1] = static_cast<char>(w >> 8);
    }
    EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), index), narrow)) << index;
    EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), index, true), wide)) << index;
  }
}

TEST(FFMpegSource, DecoderSeeksAndKeepsTheDecodedSize) {
  std::string path = Fixture("h264.mp4");
  Ref<TFileStream> stream = Ref<TFileStream>::Adopt(OpenFileForReading(U(path)));
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  video->FilterText = u"scale=160:120";
  ASSERT_TRUE(video->Open(stream.Get(), U(path)));
  EXPECT_EQ(video->FrameCount, 50);
  ASSERT_TRUE(video->SeekTo(0));
  EXPECT_EQ(video->FrameTimeUs, 0);
  ASSERT_NE(video->OutputFrame, nullptr);
  EXPECT_FALSE(video->FilterFallback);
  EXPECT_EQ(video->FrameWidth, 320);
  EXPECT_EQ(video->FrameHeight, 240);
  EXPECT_EQ(video->OutputFrame->width, 160);
  // Seeking to the time of frame n delivers frame n.
  ASSERT_TRUE(video->SeekTo(23 * 40000));
  EXPECT_EQ(video->FrameTimeUs, 23 * 40000);
  ASSERT_TRUE(video->DecodeFrame(0));
  EXPECT_EQ(video->FrameTimeUs, 24 * 40000);
  // A frame before the minimum time is passed over without a picture.
  ASSERT_TRUE(video->DecodeFrame(30 * 40000));
  EXPECT_EQ(video->OutputFrame, nullptr);
  EXPECT_EQ(video->FrameTimeUs, 25 * 40000);
}

TEST(FFMpegSource, HeavyClipsAskForTheGpu) {
  Ref<TFFMpegVideo> v = MakeRef<TFFMpegVideo>();
  struct {
    int Codec, Width, Height, Num, Den;
    bool Needs;
  } cases[] = {{AV_CODEC_ID_H264, 1920, 1080, 25, 1, true},     {AV_CODEC_ID_H264, 1280, 720, 30, 1, false},
               {AV_CODEC_ID_HEVC, 1920, 1080, 0, 0, true},      {AV_CODEC_ID_VP9, 1280, 720, 60000, 1001, true},
               {AV_CODEC_ID_MPEG2VIDEO, 1920, 1080, 25, 1, false}, {AV_CODEC_ID_AV1, 3840, 2160, 30, 1, false}};
  for (auto& c : cases) {
    v->VideoInfo.CodecID = c.Codec;
    v->VideoInfo.Width = c.Width;
    v->VideoInfo.Height = c.Height;
    v->VideoInfo.FrameRate = TRational32{c.Num, c.Den};
    EXPECT_EQ(v->NeedsHardwareDecoding(), c.Needs) << c.Codec << " " << c.Width;
    EXPECT_EQ(v->CodecSupportsHardware(), c.Codec != AV_CODEC_ID_MPEG2VIDEO);
  }
}

TEST(FFMpegSource, HardwareSlotsAndSoftwareFallback) {
  ASSERT_EQ(HwSlotsInUse(), 0);
  TVideoOpenOptions hw;
  hw.UseHardware = 1;
  // A small clip does not need the GPU: its slot is given back.
  Ref<TVideoSource2> small = OpenSource(Fixture("h264.mp4"), hw);
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->IsHardwareDecoding());
  EXPECT_EQ(HwSlotsInUse(), 0);
  // Heavy clips hold a slot each, ten at most.
  std::string hd = Fixture("hd.mp4");
  std::vector<Ref<TVideoSource2>> sources;
  for (int i = 0; i < 11; ++i) {
    sources.push_back(OpenSource(hd, hw));
    ASSERT_TRUE(sources.back());
    EXPECT_EQ(sources.back()->IsHardwareDecoding(), i < 10) << i;
  }
  EXPECT_EQ(HwSlotsInUse(), 10);
  // Whatever the machine has, the frames are the clip's (software where no device exists).
  TReferences ref(hd, 1920, 1080);
  EXPECT_TRUE(SameBytes(ReadPicture(sources[0].Get(), 0), ref[0]));
  EXPECT_TRUE(SameBytes(ReadPicture(sources[10].Get(), 2), ref[2]));
  sources.clear();
  EXPECT_EQ(HwSlotsInUse(), 0);
  // Filtered sources never decode on the GPU.
  TVideoOpenOptions filtered = hw;
  filtered.Denoise = 1;
  Ref<TVideoSource2> denoised = OpenSource(hd, filtered);
  ASSERT_TRUE(denoised);
  EXPECT_FALSE(denoised->IsHardwareDecoding());
  EXPECT_EQ(HwSlotsInUse(), 0);
}

TEST(FFMpegSource, BrokenFilesGiveNoSourceAndAnErrorText) {
  for (const char* name : {"truncated.mp4", "random.mp4"}) {
    SCOPED_TRACE(name);
    std::string path = Fixture(name);
    TVideoParams p = GetVideoParams(U(path));
    EXPECT_EQ(p.Width, 0);
    EXPECT_EQ(p.FrameCount, 0);
    EXPECT_EQ(OpenSource(path), nullptr);
    Ref<TFileStream> stream = Ref<TFileStream>::Adopt(OpenFileForReading(U(path)));
    Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
    EXPECT_FALSE(video->Open(stream.Get(), U(path)));
    EXPECT_EQ(video->ErrorText().rfind(U(path), 0), 0u) << UnicodeToUTF8(video->ErrorText());
    EXPECT_GT(video->ErrorText().size(), path.size() + 2);
    EXPECT_FALSE(video->DecodeFrame(0));
    EXPECT_FALSE(video->SeekTo(40000));
  }
  // A stream of no bytes.
  Ref<TMemoryStream> empty = MakeRef<TMemoryStream>();
  Ref<TFFMpegVideo> video = MakeRef<TFFMpegVideo>();
  EXPECT_FALSE(video->Open(empty.Get(), u"empty.mp4"));
  EXPECT_FALSE(video->ErrorText().empty());
}

TEST(FFMpegSource, CustomInputCallbacks) {
  Ref<TMemoryStream> stream = MakeRef<TMemoryStream>();
  stream->WriteBuf("0123456789", 10);
  stream->SetPosition(4);
  EXPECT_EQ(TFFAVStream::AvioSeek(stream.Get(), 0, AVSEEK_SIZE), 10);
  EXPECT_EQ(stream->GetPosition(), 4);
  EXPECT_EQ(TFFAVStream::AvioSeek(stream.Get(), -3, SEEK_END), 0);
  EXPECT_EQ(stream->GetPosition(), 7);
  EXPECT_EQ(TFFAVStream::AvioSeek(stream.Get(), 2, SEEK_CUR), 0);
  EXPECT_EQ(stream->GetPosition(), 9);
  EXPECT_EQ(TFFAVStream::AvioSeek(stream.Get(), 1, SEEK_SET | AVSEEK_FORCE), 0);
  EXPECT_EQ(stream->GetPosition(), 9) << "combined flags do nothing";
  uint8_t buffer[8];
  EXPECT_EQ(TFFAVStream::AvioRead(stream.Get(), buffer, 8), 1);
  EXPECT_EQ(TFFAVStream::AvioRead(stream.Get(), buffer, 8), AVERROR_EOF);
}

// ---- Filters -----------------------------------------------------------------------------

// Points the program folder at a folder holding a test "videofilters.ini".
class VideoFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved = ProgramFolder;
    Folder = qvtest::FixtureDir() + "/program/";
    std::filesystem::create_directories(Folder);
    std::ofstream ini(Folder + "videofilters.ini");
    ini << "[Main]\n"
        << "DenoiseMedium=" << kDenoise << "\n"
        << "DenoiseStrong=nosuchfilter=1\n"
        << "StabilizationMedium=vidstabtransform=smoothing=10\n"
        << "StabilizationFirstPassMedium=vidstabdetect=shakiness=8:accuracy=15\n";
    ini.close();
    SetProgramFolderForTests(U(Folder));
  }
  void TearDown() override { SetProgramFolderForTests(Saved); }

  static constexpr const char* kDenoise = "hqdn3d=6:4:9:7";
  std::u16string Saved;
  std::string Folder;
};

TEST_F(VideoFilters, DenoisedFramesEqualFFmpegsWithTheSameFilter) {
  std::string path = Fixture("h264.mp4");
  TReferences ref(path, 320, 240, "yuv420p", kDenoise);
  TReferences plain(path, 320, 240);
  TVideoOpenOptions options;
  options.Denoise = 1;
  Ref<TVideoSource2> source = OpenSource(path, options);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Video->FilterText, U(kDenoise));
  EXPECT_FALSE(source->Video->FilterFallback);
  for (int32_t index : {0, 1, 2}) {
    std::string picture = ReadPicture(source.Get(), index);
    EXPECT_TRUE(SameBytes(picture, ref[index])) << index;
    EXPECT_NE(picture, plain[index]) << index;
  }
}

TEST_F(VideoFilters, ABrokenFilterFallsBackToTheBrightenedPicture) {
  std::string path = Fixture("h264.mp4");
  TVideoOpenOptions options;
  options.Denoise = 1;
  options.DenoiseLevel = 1;
  Ref<TVideoSource2> source = OpenSource(path, options);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->Video->FilterFallback);
  EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), 4), ReferenceFrame(path, 4, "yuv420p", "eq=contrast=1.9:brightness=0.7")));
}

bool CountProgress(void* context, double progress, TBitmap* preview) {
  auto* calls = static_cast<std::vector<double>*>(context);
  calls->push_back(progress);
  return preview != nullptr;
}

bool StopAtOnce(void*, double, TBitmap*) { return false; }

TEST_F(VideoFilters, StabilisationFirstPassFeedsASecondSource) {
  std::string path = Fixture("shaky.mp4");
  TVideoOpenOptions options;
  options.Stabilize = 1;
  options.Denoise = 1;
  // Without transforms yet the source opens with the denoise filter only.
  Ref<TVideoSource2> before = OpenSource(path, options);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->Video->FilterText, U(kDenoise));
  before = nullptr;

  std::u16string transforms = GetTransformFileName(U(path));
  EXPECT_EQ(GetTransformFileName(U(path)), transforms);
  EXPECT_EQ(transforms.substr(transforms.size() - 4), u".trf");
  EXPECT_FALSE(FileExists(transforms));
  std::u16string firstPass = u"vidstabdetect=shakiness=8:accuracy=15:result=";
  EXPECT_FALSE(RunStabilizationFirstPass(U(path), transforms, firstPass, 320, 240, 0, 0, &StopAtOnce, nullptr));
  std::vector<double> calls;
  // An end frame past the clip's end analyses the whole clip.
  ASSERT_TRUE(RunStabilizationFirstPass(U(path), transforms, firstPass, 320, 240, 0, 1000, &CountProgress, &calls));
  ASSERT_TRUE(FileExists(transforms));
  EXPECT_GT(std::filesystem::file_size(UnicodeToUTF8(transforms)), 100u);
  ASSERT_GE(calls.size(), 40u);
  EXPECT_DOUBLE_EQ(calls[0], 1.0 / 40);

  options.Denoise = 0;
  Ref<TVideoSource2> stabilised = OpenSource(path, options);
  ASSERT_TRUE(stabilised);
  std::string text = UnicodeToUTF8(stabilised->Video->FilterText);
  EXPECT_EQ(text.rfind("vidstabtransform=smoothing=10:zoom=0:input=", 0), 0u) << text;
  EXPECT_FALSE(stabilised->Video->FilterFallback);
  Ref<TVideoSource2> unstabilised = OpenSource(path);
  int differing = 0;
  for (int32_t index : {5, 6, 7, 20, 30}) {
    std::string a = ReadPicture(stabilised.Get(), index), b = ReadPicture(unstabilised.Get(), index);
    ASSERT_EQ(a.size(), b.size());
    differing += a != b;
  }
  EXPECT_EQ(differing, 5);
}

TEST(StabilisationNames, TransformFilesAreKeyedByTheFullPath) {
  std::u16string a = GetTransformFileName(u"/videos/one/clip.mp4");
  std::u16string b = GetTransformFileName(u"/videos/two/clip.mp4");
  EXPECT_NE(a, b);
  EXPECT_EQ(GetTransformFileName(u"/videos/one/clip.mp4"), a);
  EXPECT_EQ(ExtractFileDir(a), ExtractFileDir(b)) << "one transform folder per process";
  EXPECT_TRUE(DirectoryExists(ExtractFileDir(a)));
}

TEST(StabilisationNames, FilterPathsAreEscaped) {
  struct {
    std::u16string In, Out;
  } cases[] = {{u"C:\\t\\a.trf", u"C\\\\:\\\\\\\\t\\\\\\\\a.trf"},
               {u"/tmp/a:b/{X}.trf", u"/tmp/a\\\\:b/{X}.trf"},
               {u"ab:", u"ab:"},
               {u"x", u""},
               {u"", u""}};
  for (auto& c : cases) EXPECT_EQ(EscapeFilterPath(c.In), c.Out) << UnicodeToUTF8(c.In);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The settings file the program ships: every entry builds a working filter graph.
TEST(ShippedVideoFilters, EveryEntryBuildsItsFilter) {
  std::u16string saved = ProgramFolder;
  std::string folder = qvtest::FixtureDir() + "/shipped/";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(QV_SOURCE_DIR "/resources/videofilters.ini", folder + "videofilters.ini",
                             std::filesystem::copy_options::overwrite_existing);
  SetProgramFolderForTests(U(folder));
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  ASSERT_TRUE(ini->LoadFromFile(VideoFiltersFileName()));
  std::string path = Fixture("shaky.mp4");
  const char16_t* levels[] = {u"Medium", u"Strong", u"Tripod"};
  const int32_t levelNumbers[] = {0, 1, 2};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(UnicodeToUTF8(levels[i]));
    std::u16string firstPass = ini->ReadString(u"Main", std::u16string(u"StabilizationFirstPass") + levels[i], u"");
    ASSERT_FALSE(firstPass.empty());
    std::u16string transforms = GetTransformFileName(U(path));
    ASSERT_TRUE(RunStabilizationFirstPass(U(path), transforms, firstPass + u":result=", 320, 240, 0, -1, nullptr,
                                          nullptr));
    TVideoOpenOptions options;
    options.Stabilize = 1;
    options.StabilizationLevel = levelNumbers[i];
    options.Denoise = 1;
    options.DenoiseLevel = levelNumbers[i];
    options.Zoom = 5;
    Ref<TVideoSource2> source = OpenSource(path, options);
    ASSERT_TRUE(source);
    std::u16string expected = ini->ReadString(u"Main", std::u16string(u"Stabilization") + levels[i], u"") +
                              u":zoom=5:input=";
    EXPECT_EQ(source->Video->FilterText.rfind(expected, 0), 0u) << UnicodeToUTF8(source->Video->FilterText);
    EXPECT_FALSE(source->Video->FilterFallback);
    TFrameInfo info;
    EXPECT_TRUE(source->ReadFrame(12, info));
    std::filesystem::remove(UnicodeToUTF8(transforms));
  }
  SetProgramFolderForTests(saved);
}

}  // namespace
}  // namespace qv

// ---- The clip's timeline ---------------------------------------------------------------------

namespace qv {
namespace {

std::string TimelineClip(const std::string& name, std::vector<std::string> args) {
  const std::string path = qvtest::FixtureDir() + "/" + name;
  if (!FileExists(U(path))) {
    args.push_back(path);
    if (qvtest::RunFFmpeg(args) != 0) return std::string();
  }
  return path;
}

const std::vector<std::string> kSmallH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

double ProbeNumber(const std::string& path, const std::string& key) {
  std::string v = Probe(path)[key];
  if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
  return std::atof(v.c_str());
}

// Frames ffmpeg decodes from a file (its first video stream).
int DecodedFrames(const std::string& path) {
  std::string out;
  qvtest::RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=nb_read_frames", "-of", "csv=p=0", path},
                  &out);
  return std::atoi(out.c_str());
}

// A picture that starts after the sound: the clip's frames count from the sound's start,
// the first picture is held until the picture stream begins, and each later frame
// stands at its own time (within a frame of where ffmpeg puts it).
TEST(ClipTimeline, APictureThatStartsLateKeepsItsPlaceAndItsFirstPictureIsHeld) {
  const std::string mkv = TimelineClip(
      "late_picture.mkv", Join({{"-itsoffset", "0.52", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
                                 "-f", "lavfi", "-i", "sine=frequency=1000:duration=3", "-map", "0:v", "-map", "1:a"},
                                kSmallH264,
                                {"-c:a", "aac"}}));
  ASSERT_FALSE(mkv.empty());
  // Copied into MP4 the late start becomes an edit list (encoding into MP4 would repeat
  // the first picture instead).
  const std::string mp4 = TimelineClip("late_picture.mp4", {"-i", mkv, "-c", "copy"});
  for (const std::string& path : {mkv, mp4}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(path.empty());
    Ref<TVideoSource2> source = OpenSource(path);
    ASSERT_TRUE(source);
    // ffmpeg's conversion of the clip holds the same frames.
    const double length = ProbeNumber(path, "format.duration");
    EXPECT_NEAR(source->Params.FrameCount, length * 25, 1);
    const double pictureStart = ProbeNumber(path, "streams.stream.0.start_time");
    ASSERT_GT(pictureStart, 0.4);
    const int lead = static_cast<int>(std::lround(pictureStart * 25));
    const std::string first = ReferenceFrame(path, 0);
    for (int32_t index : {0, 3, lead - 1, lead}) EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), index), first)) << index;
    EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), lead + 10), ReferenceFrame(path, 10)));
    // Jumps back into the held part and forward again.
    EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), 5), first));
    EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), lead + 40), ReferenceFrame(path, 40)));
  }
}

// Sound that outlasts the picture sets the clip's length; the last picture is held.
TEST(ClipTimeline, SoundLongerThanThePictureSetsTheLength) {
  const std::string path = TimelineClip(
      "long_sound.mp4", Join({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                               "sine=frequency=1000:duration=4"},
                              kSmallH264,
                              {"-c:a", "aac"}}));
  ASSERT_FALSE(path.empty());
  Ref<TVideoSource2> source = OpenSource(path);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Params.FrameCount, 100);
  EXPECT_EQ(source->Params.DataEndMs, 0);
  const std::string last = ReferenceFrame(path, 49);
  for (int32_t index : {49, 80, 99}) EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), index), last)) << index;
}

// Reading where the data ends leaves the clip at its start again: the first pictures are
// ffmpeg's, whether the container is sought back (an MP4 that indexes its pictures, with
// reordered pictures and an edit list in front of them) or opened anew (a fragmented MP4,
// Matroska).
TEST(ClipTimeline, AfterTheDataEndIsReadTheFirstPicturesAreTheClipsOwn) {
  const std::vector<std::string> input = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3",
                                          "-f", "lavfi", "-i", "sine=frequency=1000:duration=3"};
  const std::vector<std::string> reordered = {"-c:v", "libx264", "-preset", "fast", "-bf", "3", "-g", "12",
                                              "-pix_fmt", "yuv420p", "-c:a", "aac"};
  const std::string clips[] = {
      TimelineClip("reordered.mp4", Join({input, reordered})),
      TimelineClip("reordered_fragments.mp4", Join({input, reordered, {"-movflags", "frag_keyframe+empty_moov"}})),
      TimelineClip("reordered.mkv", Join({input, reordered})),
  };
  for (const std::string& path : clips) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(path.empty());
    Ref<TVideoSource2> source = OpenSource(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Params.DataEndMs, 0);
    // Without an edit list (the fragmented file) the picture starts after the sound, and
    // its first picture is held until then.
    const double lateBy = ProbeNumber(path, "streams.stream.0.start_time") - ProbeNumber(path, "streams.stream.1.start_time");
    const int lead = static_cast<int>(std::lround(lateBy * 25));
    TReferences ref(path, 320, 240);
    for (int32_t index = 0; index < 30; ++index)
      ASSERT_TRUE(SameBytes(ReadPicture(source.Get(), index), ref[std::max(0, index - lead)])) << index;
  }
}

// A file cut short ends where its data does, however long its header says it is; whole
// files are not touched.
TEST(ClipTimeline, AFileCutShortEndsWhereItsDataEnds) {
  const std::vector<std::string> input = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4",
                                          "-f", "lavfi", "-i", "sine=frequency=1000:duration=4"};
  const std::string mkv = TimelineClip("whole.mkv", Join({input, kSmallH264, {"-g", "25", "-c:a", "aac"}}));
  const std::string mp4 =
      TimelineClip("whole.mp4", Join({input, kSmallH264, {"-g", "25", "-c:a", "aac", "-movflags", "+faststart"}}));
  ASSERT_FALSE(mkv.empty());
  ASSERT_FALSE(mp4.empty());
  // The Matroska file loses everything after its 60th picture; the MP4 file, index in
  // front, its second half.
  std::string positions;
  qvtest::RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos", "-of", "csv=p=0",
                   mkv},
                  &positions);
  std::istringstream lines(positions);
  std::string line;
  for (int i = 0; i < 61 && std::getline(lines, line);) ++i;
  const std::string cutMkv = qvtest::FixtureDir() + "/cut.mkv", cutMp4 = qvtest::FixtureDir() + "/cut.mp4";
  std::filesystem::copy_file(mkv, cutMkv, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(cutMkv, std::stoull(line));
  std::filesystem::copy_file(mp4, cutMp4, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(cutMp4, std::filesystem::file_size(mp4) / 2);

  struct TCase {
    std::string Path;
    bool Cut;
  };
  for (const TCase& c : {TCase{mkv, false}, TCase{mp4, false}, TCase{cutMkv, true}, TCase{cutMp4, true}}) {
    SCOPED_TRACE(c.Path);
    Ref<TVideoSource2> source = OpenSource(c.Path);
    ASSERT_TRUE(source);
    const int decoded = DecodedFrames(c.Path);
    if (!c.Cut) {
      EXPECT_EQ(source->Params.DataEndMs, 0);
      EXPECT_NEAR(source->Params.FrameCount, ProbeNumber(c.Path, "format.duration") * 25, 0.5);
      continue;
    }
    ASSERT_LT(decoded, 90);
    EXPECT_NEAR(source->Params.FrameCount, decoded, 2);
    EXPECT_NEAR(source->Params.DataEndMs, decoded * 40, 80);
    // The parameters everyone reads say the same.
    EXPECT_EQ(GetVideoParams(U(c.Path)).DataEndMs, source->Params.DataEndMs);
    // The last frame is there, and the first still decodes after the end was read.
    TFrameInfo info;
    EXPECT_TRUE(source->ReadFrame(source->Params.FrameCount - 1, info));
    EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), 0), ReferenceFrame(c.Path, 0)));
  }
}

// Two transport streams joined end to end, the second larger and with a higher tone,
// both starting at the same timestamp: the ffmpeg tool follows the restart, and so do
// the pictures (the second part scaled to the clip's size), their length, a seek into
// the second part and the sound.
TEST(ClipTimeline, JoinedTransportStreamsPlayWhole) {
  const std::string a = TimelineClip(
      "part_a.ts", Join({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=1"},
                         kSmallH264,
                         {"-c:a", "aac"}}));
  const std::string b = TimelineClip(
      "part_b.ts", Join({{"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1", "-f", "lavfi", "-i",
                          "sine=frequency=880:sample_rate=44100:duration=1"},
                         kSmallH264,
                         {"-c:a", "aac"}}));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  const std::string joined = qvtest::FixtureDir() + "/joined.ts";
  {
    std::ofstream out(joined, std::ios::binary);
    out << std::ifstream(a, std::ios::binary).rdbuf() << std::ifstream(b, std::ios::binary).rdbuf();
  }
  const int frames = DecodedFrames(joined);
  ASSERT_EQ(frames, 50);
  Ref<TVideoSource2> source = OpenSource(joined);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Params.Width, 320);
  EXPECT_EQ(source->Params.Height, 240);
  EXPECT_NEAR(source->Params.FrameCount, frames, 1);
  EXPECT_EQ(source->Params.DataEndMs, 0);
  // The picture starts a little after the sound: its first frame is held until then.
  const int lead = int(std::lround(
      (ProbeNumber(joined, "streams.stream.0.start_time") - ProbeNumber(joined, "streams.stream.1.start_time")) * 25));
  TReferences ref(joined, 320, 240, "yuv420p", "scale=320:240");
  auto shown = [&](int32_t index) { return ref[std::max(0, index - lead)]; };
  for (int32_t index = 0; index < frames; ++index) {
    const std::string got = ReadPicture(source.Get(), index);
    if (index < 25)
      ASSERT_TRUE(SameBytes(got, shown(index))) << index;
    else
      ASSERT_GT(qvtest::Psnr(got, shown(index)), 40.0) << index;
  }
  // Jumps into the second part and back.
  EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), 5), shown(5)));
  EXPECT_GT(qvtest::Psnr(ReadPicture(source.Get(), 40), shown(40)), 40.0);
  EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), 12), shown(12)));

  // The sound goes on with the second part's tone, as long as the tool's, also when it
  // is read from a time in the second part.
  auto readSound = [&](double startMs, TAudioFormat& format) {
    TAudioSource* sound = ConvertAudioSource(OpenAudioFile(U(joined), startMs), StandardAudioFormat());
    std::vector<int16_t> pcm;
    if (!sound) return pcm;
    std::vector<int16_t> buffer(8192);
    for (int32_t got; (got = sound->Read(buffer.data(), int32_t(buffer.size() * 2))) > 0;)
      pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got / 2);
    format = sound->Format();
    TRefObject::Free(sound);
    return pcm;
  };
  // The tone over 0.3 s from a second, by the zero crossings of the left channel.
  auto tone = [](const std::vector<int16_t>& pcm, const TAudioFormat& format, double from) {
    int crossings = 0;
    const size_t first = size_t(format.SampleRate * from), last = size_t(format.SampleRate * (from + 0.3));
    for (size_t i = first + 1; i < last && 2 * i < pcm.size(); ++i) crossings += (pcm[2 * i] < 0) != (pcm[2 * i - 2] < 0);
    return crossings / 2 / 0.3;
  };
  TAudioFormat format;
  const std::vector<int16_t> whole = readSound(0, format);
  ASSERT_EQ(format.Channels, 2);
  std::string tool;
  ASSERT_EQ(qvtest::RunFFmpeg({"-i", joined, "-vn", "-f", "s16le", "-ac", "2", "-ar",
                               std::to_string(format.SampleRate), "-"},
                              &tool),
            0);
  const double toolSeconds = double(tool.size()) / 4 / format.SampleRate;
  EXPECT_NEAR(double(whole.size()) / 2 / format.SampleRate, toolSeconds, 0.05);
  EXPECT_NEAR(tone(whole, format, 0.3), 440, 20);
  EXPECT_NEAR(tone(whole, format, 1.3), 880, 20);
  const std::vector<int16_t> late = readSound(1300, format);
  EXPECT_NEAR(double(late.size()) / 2 / format.SampleRate, toolSeconds - 1.3, 0.05);
  EXPECT_NEAR(tone(late, format, 0.1), 880, 20);
}

// A Matroska file whose timestamps start far from zero states its length from zero: the
// whole clip is there, and nothing is said to be missing.
TEST(ClipTimeline, AClipStartingFarFromZeroIsWhole) {
  const std::string path = TimelineClip(
      "far_start.mkv", Join({{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                              "sine=frequency=1000:duration=2"},
                             kSmallH264,
                             {"-c:a", "aac", "-output_ts_offset", "99999.98"}}));
  ASSERT_FALSE(path.empty());
  ASSERT_GT(ProbeNumber(path, "format.start_time"), 99999.0);
  Ref<TVideoSource2> source = OpenSource(path);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Params.DataEndMs, 0);
  EXPECT_NEAR(source->Params.FrameCount, DecodedFrames(path), 1);
  const int lead = int(std::lround(
      (ProbeNumber(path, "streams.stream.0.start_time") - ProbeNumber(path, "streams.stream.1.start_time")) * 25));
  EXPECT_TRUE(SameBytes(ReadPicture(source.Get(), 49), ReferenceFrame(path, 49 - lead)));
}

}  // namespace
}  // namespace qv
