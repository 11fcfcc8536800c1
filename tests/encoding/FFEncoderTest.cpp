// The encoder and muxer writing real files, read back with ffprobe and ffmpeg, and
// compared with the ffmpeg tool doing the same encode.
#include "encoding/FFEncoder.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "core/FileStreams.h"
#include "core/Log.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "media/FFApi.h"
#include "media/FFLoader.h"
#include "tests/media/MediaTestUtil.h"

using namespace qv;

namespace {

class TCaptureLog : public TLog {
 public:
  void Log(const std::u16string& text) override { Lines.push_back(UnicodeToUTF8(text)); }
  bool Has(const std::string& part) const {
    for (const auto& l : Lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> Lines;
};

// Collects the log lines of one test and puts the silent log back.
struct TLogScope {
  TCaptureLog* Log = nullptr;
  TLogScope() {
    Log = Create<TCaptureLog>();
    SetGlobalLog(Log);
  }
  ~TLogScope() { SetGlobalLog(nullptr); }
};

std::string Path(const std::string& name) { return qvtest::FixtureDir() + "/" + name; }

// Synthetic sources: a moving gradient and a 440 Hz stereo tone, also written out raw
// so that the ffmpeg tool can encode the very same input.
struct TSynth {
  int32_t Frames = 50;
  int64_t AudioBytes = 2 * 44100 * 4;
  int64_t AudioGiven = 0;
  int32_t FramesGiven = 0;
  std::string RawVideo, RawAudio;
  bool Record = false;

  static uint8_t Pixel(int plane, int x, int y, int n) {
    return plane == 0 ? static_cast<uint8_t>(x + y * 2 + n * 3) : static_cast<uint8_t>(128 + ((x + n) & 31) - 16);
  }
  static bool Video(void* self, TFFEncoder*, AVFrame* frame, int32_t number) {
    auto* s = static_cast<TSynth*>(self);
    if (number >= s->Frames) return false;
    for (int plane = 0; plane < 3; ++plane) {
      int w = plane ? frame->width / 2 : frame->width, h = plane ? frame->height / 2 : frame->height;
      for (int y = 0; y < h; ++y) {
        uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
        for (int x = 0; x < w; ++x) row[x] = Pixel(plane, x, y, number);
        if (s->Record) s->RawVideo.append(reinterpret_cast<char*>(row), static_cast<size_t>(w));
      }
    }
    ++s->FramesGiven;
    return true;
  }
  static int32_t Audio(void* self, TFFEncoder*, uint8_t* buffer, int32_t bytes) {
    auto* s = static_cast<TSynth*>(self);
    int32_t n = static_cast<int32_t>(std::min<int64_t>(bytes, s->AudioBytes - s->AudioGiven)) & ~3;
    auto* out = reinterpret_cast<int16_t*>(buffer);
    for (int32_t i = 0; i < n / 4; ++i) {
      int64_t frame = s->AudioGiven / 4 + i;
      auto v = static_cast<int16_t>(std::lrint(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(frame) / 44100)));
      out[2 * i] = v;
      out[2 * i + 1] = static_cast<int16_t>(-v);
    }
    if (s->Record) s->RawAudio.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    s->AudioGiven += n;
    return n;
  }
  void Attach(TFFEncoder* e) {
    e->VideoCallback = TFFEncoder::TVideoCallback::FromCode(&Video, this);
    e->AudioCallback = TFFEncoder::TAudioCallback::FromCode(&Audio, this);
  }
};

struct TSetup {
  const char* Video = "libx264";
  const char* Audio = "aac";
  int32_t Width = 320, Height = 240;
  int32_t AudioBitRate = 128000;
  double Rotation = 0;
};

Ref<TFFEncoder> NewEncoder(const TSetup& s) {
  auto e = MakeRef<TFFEncoder>();
  e->VideoEncoderName = UTF8ToUnicode(s.Video);
  e->AudioEncoderName = UTF8ToUnicode(s.Audio);
  e->Width = s.Width;
  e->Height = s.Height;
  e->FrameRateNum = 25;
  e->FrameRateDen = 1;
  e->AudioBitRate = s.AudioBitRate;
  e->Rotation = s.Rotation;
  return e;
}

// Steps until the callbacks run dry, then closes; the output file is complete.
bool EncodeFile(TFFEncoder* e, TSynth& synth, const std::string& path, uint8_t choice, const std::u16string& video = u"",
                const std::u16string& audio = u"") {
  auto file = Ref<TStream>::Adopt(CreateFileForWriting(UTF8ToUnicode(path), true));
  synth.Attach(e);
  if (!e->Open(file.Get(), UTF8ToUnicode(path), video, audio, choice, true)) return false;
  for (int i = 0; i < 100000; ++i) {
    if (choice == TFFEncoder::scAudio && synth.AudioGiven >= synth.AudioBytes) break;
    if (!e->Encode()) break;
  }
  e->CloseFile(true);
  return true;
}

std::string FirstPts(const std::string& path, const char* stream) {
  std::string out;
  qvtest::RunTool({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time",
                   "-read_intervals", "%+#1", "-of", "csv=p=0", path},
                  &out);
  return out.substr(0, out.find_first_of(",\n"));
}

std::string DecodeErrors(const std::string& path) {
  std::string out;
  qvtest::RunTool({"sh", "-c", "ffmpeg -nostdin -v error -i \"$0\" -f null - 2>&1", path}, &out);
  return out;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(FFEncoder, VideoAndAudioIntoMp4) {
  ASSERT_TRUE(LoadLibAV(0));
  TSynth synth;
  synth.Record = true;
  auto e = NewEncoder({});
  std::string out = Path("enc_out.mp4");
  ASSERT_TRUE(EncodeFile(e.Get(), synth, out, TFFEncoder::scBoth)) << UnicodeToUTF8(e->LastError());
  EXPECT_EQ(synth.FramesGiven, 50);

  auto p = qvtest::Probe(out);
  EXPECT_EQ(p["streams.stream.0.codec_name"], "h264");
  EXPECT_EQ(p["streams.stream.0.width"], "320");
  EXPECT_EQ(p["streams.stream.0.height"], "240");
  EXPECT_EQ(p["streams.stream.0.r_frame_rate"], "25/1");
  EXPECT_EQ(p["streams.stream.0.nb_frames"], "50");
  EXPECT_NEAR(std::stod(p["streams.stream.0.duration"]), 2.0, 0.001);
  EXPECT_EQ(p["streams.stream.0.color_space"], "bt709");
  EXPECT_EQ(p["streams.stream.1.codec_name"], "aac");
  EXPECT_EQ(p["streams.stream.1.sample_rate"], "44100");
  EXPECT_EQ(p["streams.stream.1.channels"], "2");
  EXPECT_NEAR(std::stod(p["format.duration"]), 2.0, 0.05);
  EXPECT_EQ(DecodeErrors(out), "");

  // The ffmpeg tool encoding the same input with the same settings: the first packets
  // of both streams carry the same times.
  std::string yuv = Path("enc_in.yuv"), pcm = Path("enc_in.pcm"), cli = Path("enc_cli.mp4");
  std::ofstream(yuv, std::ios::binary) << synth.RawVideo;
  std::ofstream(pcm, std::ios::binary) << synth.RawAudio;
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "320x240", "-r", "25", "-i", yuv, "-f",
                               "s16le", "-ar", "44100", "-ac", "2", "-i", pcm, "-c:v", "libx264", "-preset", "slow",
                               "-bf", "0", "-g", "250", "-keyint_min", "25", "-c:a", "aac", "-b:a", "128k", cli}),
            0);
  EXPECT_EQ(FirstPts(out, "v:0"), FirstPts(cli, "v:0"));
  EXPECT_EQ(FirstPts(out, "a:0"), FirstPts(cli, "a:0"));
}

TEST(FFEncoder, OtherContainersAndAudioOnly) {
  ASSERT_TRUE(LoadLibAV(0));
  {
    TSynth synth;
    auto e = NewEncoder({.Audio = "libvorbis"});
    std::string out = Path("enc_out.mkv");
    ASSERT_TRUE(EncodeFile(e.Get(), synth, out, TFFEncoder::scBoth)) << UnicodeToUTF8(e->LastError());
    auto p = qvtest::Probe(out);
    EXPECT_EQ(p["streams.stream.0.codec_name"], "h264");
    EXPECT_EQ(p["streams.stream.1.codec_name"], "vorbis");
    EXPECT_NEAR(std::stod(p["format.duration"]), 2.0, 0.05);
    EXPECT_EQ(DecodeErrors(out), "");
  }
  {
    TSynth synth;
    synth.AudioBytes = 4 * 44100 * 4;
    auto e = NewEncoder({.Audio = "libmp3lame", .AudioBitRate = 192000});
    std::string out = Path("enc_out.mp3");
    ASSERT_TRUE(EncodeFile(e.Get(), synth, out, TFFEncoder::scAudio)) << UnicodeToUTF8(e->LastError());
    EXPECT_EQ(synth.FramesGiven, 0);
    auto p = qvtest::Probe(out);
    EXPECT_EQ(p["format.nb_streams"], "1");
    EXPECT_EQ(p["streams.stream.0.codec_name"], "mp3");
    EXPECT_EQ(p["streams.stream.0.sample_rate"], "44100");
    EXPECT_EQ(p["streams.stream.0.channels"], "2");
    EXPECT_EQ(p["streams.stream.0.bit_rate"], "192000");
    EXPECT_NEAR(std::stod(p["format.duration"]), 4.0, 0.1);
  }
}

TEST(FFEncoder, RotationIsStoredAsDisplayMatrix) {
  ASSERT_TRUE(LoadLibAV(0));
  TSynth synth;
  synth.Frames = 5;
  auto e = NewEncoder({.Rotation = 90});
  std::string out = Path("enc_rot.mp4");
  ASSERT_TRUE(EncodeFile(e.Get(), synth, out, TFFEncoder::scVideo)) << UnicodeToUTF8(e->LastError());
  auto p = qvtest::Probe(out);
  EXPECT_EQ(p["streams.stream.0.side_data_list.side_data.0.side_data_type"], "Display Matrix");
  EXPECT_EQ(std::abs(std::stoi(p["streams.stream.0.side_data_list.side_data.0.rotation"])), 90);
}

TEST(FFEncoder, OptionSwitches) {
  ASSERT_TRUE(LoadLibAV(0));
  // x264 writes its settings into the stream: the profile's preset wins over "slow".
  struct Case {
    std::u16string options;
    const char* mark;
  } presets[] = {{u"", "subme=8"}, {u"-preset fast", "subme=6"}};
  for (const auto& c : presets) {
    TSynth synth;
    synth.Frames = 3;
    auto e = NewEncoder({});
    std::string out = Path("enc_preset.mp4");
    ASSERT_TRUE(EncodeFile(e.Get(), synth, out, TFFEncoder::scVideo, c.options));
    EXPECT_NE(FileBytes(out).find(c.mark), std::string::npos) << c.mark;
  }

  TLogScope log;
  auto e = NewEncoder({.Video = "mpeg4"});
  auto mem = MakeRef<TMemoryStream>();
  ASSERT_TRUE(e->Open(mem.Get(), u"x.mp4", u"-macquality 3 -bogus_option 1 -g 12", u"", TFFEncoder::scVideo, true));
  AVCodecContext* ctx = e->VideoContext();
  EXPECT_EQ(ctx->global_quality, 354);
  EXPECT_TRUE(ctx->flags & AV_CODEC_FLAG_QSCALE);
  // The container's global-header flag survives the quality switch.
  EXPECT_TRUE(ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
  EXPECT_EQ(ctx->gop_size, 12);
  EXPECT_TRUE(log.Log->Has("av_opt_set(video, g,12) Result: 0"));
  EXPECT_TRUE(log.Log->Has("av_opt_set(video, bogus_option,1) Result: -"));
  e->CloseFile(true);
  EXPECT_GT(mem->GetSize(), 0);

  // libx264 at 2160p in quality mode is capped; with a bit rate it is not.
  for (int32_t bitRate : {0, 8000000}) {
    auto big = NewEncoder({.Width = 3840, .Height = 2160});
    big->VideoBitRate = bitRate;
    auto m = MakeRef<TMemoryStream>();
    ASSERT_TRUE(big->Open(m.Get(), u"x.mp4", u"-preset ultrafast", u"", TFFEncoder::scVideo, false));
    EXPECT_EQ(big->VideoContext()->rc_max_rate, bitRate ? 0 : 60000000);
    EXPECT_EQ(big->VideoContext()->rc_buffer_size, bitRate ? 0 : 60000000);
  }
}

// Options that make the encoder write or read files of its own are refused before
// anything is opened; ordinary switches pass.
// x264's work on a frame, from the preset the options name (last one wins; the
// encoder's own "slow" without one); nothing known for other encoders.
TEST(FFEncoder, EncoderFrameWorkFollowsTheX264Preset) {
  const struct {
    const char16_t* Encoder;
    const char16_t* Options;
    double PerPixel;
  } cases[] = {
      {u"libx264", u"", 9},
      {u"libx264", u"-crf 23 -preset veryfast", 1.6},
      {u"libx264", u"-preset ultrafast -preset veryslow", 40},
      {u"libx264", u"-preset Faster", 2.8},
      {u"libx264", u"-preset fancy", 0},
      {u"libx265", u"-preset veryfast", 0},
      {u"mpeg4", u"", 0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(EstimateEncoderFrameWork(c.Encoder, c.Options, 1280, 720), c.PerPixel * 1280 * 720)
        << UnicodeToUTF8(c.Encoder) << " " << UnicodeToUTF8(c.Options);
  EXPECT_EQ(EstimateEncoderFrameWork(u"libx264", u"", 0, 720), 0);
}

TEST(FFEncoder, OptionsNamingFilesAreRefused) {
  ASSERT_TRUE(LoadLibAV(0));
  const std::string target = Path("encoder-own-file");
  const std::u16string t = UTF8ToUnicode(target);
  struct {
    std::u16string options, named;
  } cases[] = {
      {u"-x264-params dump-yuv=" + t, u"-x264-params dump-yuv"},
      {u"-preset fast -x264-params keyint=50:dump_yuv=" + t, u"-x264-params dump_yuv"},
      {u"-x264opts stats=" + t, u"-x264opts stats"},
      {u"-flags +pass1 -stats " + t, u"-flags +pass1"},
      {u"-stats " + t, u"-stats"},
      {u"-stats:v " + t, u"-stats:v"},
      {u"-passlogfile " + t, u"-passlogfile"},
      {u"-flags +cgop+pass2", u"-flags +cgop+pass2"},
      {u"-x265-params csv=" + t, u"-x265-params csv"},
      {u"-x264-params \"qpfile=" + t + u"\"", u"-x264-params qpfile"},
      {u"-svtav1-params pass=1", u"-svtav1-params pass"},
      {u"-x264-params opencl=1:opencl-clbin=" + t, u"-x264-params opencl-clbin"},
      {u"-x264opts opencl_clbin=" + t, u"-x264opts opencl_clbin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(UnicodeToUTF8(c.options));
    EXPECT_EQ(TFFEncoder::FileOption(c.options), c.named);
    auto e = NewEncoder({});
    TSynth synth;
    synth.Frames = 3;
    EXPECT_FALSE(EncodeFile(e.Get(), synth, Path("refused.mp4"), TFFEncoder::scVideo, c.options));
    EXPECT_NE(e->LastError().find(u"\"" + c.named + u"\" is not accepted"), std::u16string::npos);
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  // The audio option text is checked as well.
  auto e = NewEncoder({});
  auto mem = MakeRef<TMemoryStream>();
  EXPECT_FALSE(e->Open(mem.Get(), u"x.m4a", u"", u"-stats " + t, TFFEncoder::scAudio, true));
  for (const char16_t* fine : {u"", u"-profile:v high -tune fastdecode -crf 23", u"-preset 8 -crf 30",
                               u"-x264-params keyint=50:bframes=2", u"-flags +cgop -g 12", u"-cq 23",
                               u"-global_quality 25", u"-macquality 3"})
    EXPECT_EQ(TFFEncoder::FileOption(fine), u"") << UnicodeToUTF8(fine);
}

TEST(FFEncoder, FailuresAreClearAndCloseIsHarmless) {
  ASSERT_TRUE(LoadLibAV(0));
  TLogScope log;
  struct Case {
    const char* name;
    TSetup setup;
    uint8_t choice;
    const char* error;
  } cases[] = {
      // The stream takes mp4's default audio codec, which is not MP3.
      {"x.mp4", {.Audio = "libmp3lame"}, TFFEncoder::scBoth, "avcodec_open2(audio) failed: "},
      {"x.nosuchcontainer", {}, TFFEncoder::scBoth, "av_guess_format() failed."},
      {"x.mp4", {.Video = "no-such-encoder"}, TFFEncoder::scVideo, "avcodec_find_encoder_by_name(no-such-encoder) failed"},
      {"x.mp4", {.Video = ""}, TFFEncoder::scVideo, "Video codec is not set."},
      {"x.mp4", {.Audio = ""}, TFFEncoder::scAudio, "Audio codec is not set."},
      {"x.mp4", {.Width = 0, .Height = 0}, TFFEncoder::scVideo, "avcodec_open2(video) failed: "},
  };
  for (const auto& c : cases) {
    auto e = NewEncoder(c.setup);
    auto mem = MakeRef<TMemoryStream>();
    EXPECT_FALSE(e->Open(mem.Get(), UTF8ToUnicode(c.name), u"", u"", c.choice, true)) << c.error;
    EXPECT_EQ(UnicodeToUTF8(e->LastError()).rfind(c.error, 0), 0u) << UnicodeToUTF8(e->LastError());
    EXPECT_TRUE(log.Log->Has(c.error));
    // No trailer after a failed open; closing twice does nothing more.
    e->CloseFile(true);
    e->CloseFile(true);
    EXPECT_FALSE(e->IsOpen());
    EXPECT_FALSE(e->Encode());
  }
  // A failing audio callback fails the step.
  auto e = NewEncoder({});
  auto mem = MakeRef<TMemoryStream>();
  e->AudioCallback = TFFEncoder::TAudioCallback::FromCode([](void*, TFFEncoder*, uint8_t*, int32_t) { return -1; },
                                                          nullptr);
  ASSERT_TRUE(e->Open(mem.Get(), u"x.m4a", u"", u"", TFFEncoder::scAudio, true));
  EXPECT_FALSE(e->Encode());
  EXPECT_TRUE(log.Log->Has("Failed in Get Audio Callback"));
  e->CloseFile(true);
  e->CloseFile(false);
  auto never = NewEncoder({});
  never->CloseFile(true);
}

TEST(FFEncoder, ShortAudioFrameEndsInSilence) {
  ASSERT_TRUE(LoadLibAV(0));
  // PCM in WAVE is exact: the second callback gives half a frame, the rest must be
  // silence rather than the first frame's samples.
  auto e = NewEncoder({.Audio = "pcm_s16le"});
  struct TState {
    int32_t Calls = 0;
    int32_t FrameBytes = 0;
  } state;
  e->AudioCallback = TFFEncoder::TAudioCallback::FromCode(
      [](void* self, TFFEncoder*, uint8_t* buffer, int32_t bytes) {
        auto* s = static_cast<TState*>(self);
        s->FrameBytes = bytes;
        std::memset(buffer, 0x55, static_cast<size_t>(bytes));
        return ++s->Calls == 1 ? bytes : bytes / 2;
      },
      &state);
  std::string out = Path("enc_short.wav");
  {
    auto file = Ref<TStream>::Adopt(CreateFileForWriting(UTF8ToUnicode(out), true));
    ASSERT_TRUE(e->Open(file.Get(), UTF8ToUnicode(out), u"", u"", TFFEncoder::scAudio, true))
        << UnicodeToUTF8(e->LastError());
    ASSERT_TRUE(e->Encode());
    ASSERT_TRUE(e->Encode());
    e->CloseFile(true);
  }
  std::string pcm;
  ASSERT_EQ(qvtest::RunFFmpeg({"-i", out, "-f", "s16le", "-"}, &pcm), 0);
  ASSERT_EQ(pcm.size(), static_cast<size_t>(state.FrameBytes) * 2);
  const size_t half = static_cast<size_t>(state.FrameBytes) * 3 / 2;
  EXPECT_EQ(pcm.substr(0, half), std::string(half, '\x55'));
  EXPECT_EQ(pcm.substr(half), std::string(pcm.size() - half, '\0'));
}

namespace {

struct TPacketRow {
  int Stream;
  double Dts;
};

// The packets of a file in the order they lie in it.
std::vector<TPacketRow> PacketsInFileOrder(const std::string& path) {
  std::string out;
  qvtest::RunTool({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,dts_time,pos", "-of", "csv=p=0",
                   path},
                  &out);
  std::vector<std::pair<long long, TPacketRow>> rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    int stream = -1;
    double dts = 0;
    long long pos = -1;
    if (std::sscanf(line.c_str(), "%d,%lf,%lld", &stream, &dts, &pos) == 3) rows.push_back({pos, {stream, dts}});
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TPacketRow> packets;
  for (const auto& r : rows) packets.push_back(r.second);
  return packets;
}

// How far one stream runs ahead of the other in the file, while both still have packets
// to come (seconds).
double LargestLead(const std::vector<TPacketRow>& packets) {
  double last[2] = {-1e9, -1e9}, final[2] = {-1e9, -1e9};
  for (const TPacketRow& p : packets)
    if (p.Stream == 0 || p.Stream == 1) final[p.Stream] = std::max(final[p.Stream], p.Dts);
  double lead = 0;
  for (const TPacketRow& p : packets) {
    if (p.Stream != 0 && p.Stream != 1) continue;
    last[p.Stream] = std::max(last[p.Stream], p.Dts);
    if (last[0] < -1e8 || last[1] < -1e8 || last[0] >= final[0] || last[1] >= final[1]) continue;
    lead = std::max(lead, std::fabs(last[0] - last[1]));
  }
  return lead;
}

}  // namespace

// With or without the writer thread, the sound follows the pictures: its packets lie
// beside the pictures of their time, and a sound track of a given length ends with the
// pictures whether its source is shorter or longer than they are. A sound source that
// fails on the writer thread is reported, not written short.
TEST(FFEncoder, SoundInterleavesAndEndsWithThePictures) {
  ASSERT_TRUE(LoadLibAV(0));
  struct TCase {
    const char* name;
    int32_t frames;
    double soundSeconds;  // what the source gives
    bool limited;         // the track is as long as the pictures
  };
  const TCase cases[] = {
      {"sound shorter than the pictures", 100, 1.5, true},
      {"sound longer than the pictures", 100, 6.0, true},
      {"one picture", 1, 6.0, true},
      {"no length, sound longer", 100, 6.0, false},
      {"no length, sound shorter", 100, 1.5, false},
  };
  for (const bool writer : {false, true}) {
    for (const TCase& c : cases) {
      const std::string label = std::string(c.name) + (writer ? ", writer thread" : ", one thread");
      TSynth synth;
      synth.Frames = c.frames;
      synth.AudioBytes = int64_t(c.soundSeconds * 44100) * 4;
      auto e = NewEncoder({.Width = 160, .Height = 120});
      e->WriterThread = writer;
      const double seconds = c.frames / 25.0;
      if (c.limited) e->AudioSampleLimit = int64_t(c.frames) * 44100 / 25;
      const std::string out = Path("enc_interleave.mp4");
      ASSERT_TRUE(EncodeFile(e.Get(), synth, out, TFFEncoder::scBoth, u"-preset ultrafast"))
          << label << ": " << UnicodeToUTF8(e->LastError());
      EXPECT_FALSE(e->WriteFailed()) << label;
      EXPECT_EQ(synth.FramesGiven, c.frames) << label;
      if (c.limited) EXPECT_EQ(e->AudioSamplesSent(), e->AudioSampleLimit) << label;
      std::string count;
      qvtest::RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                       "stream=nb_read_frames", "-of", "csv=p=0", out},
                      &count);
      EXPECT_EQ(std::atoi(count.c_str()), c.frames) << label;
      auto p = qvtest::Probe(out);
      EXPECT_NEAR(std::stod(p["streams.stream.0.duration"]), seconds, 0.001) << label;
      EXPECT_NEAR(std::stod(p["streams.stream.1.duration"]), seconds, c.limited ? 0.03 : 0.1) << label;
      EXPECT_LT(LargestLead(PacketsInFileOrder(out)), 0.5) << label;
      EXPECT_EQ(DecodeErrors(out), "") << label;
    }
  }

  // The writer thread meets a source that fails halfway: the output is marked broken
  // and says why; the pictures stop being encoded.
  TSynth synth;
  synth.Frames = 100;
  auto e = NewEncoder({.Width = 160, .Height = 120});
  e->WriterThread = true;
  e->AudioSampleLimit = 4 * 44100;
  struct TFailing {
    TSynth* Synth;
    int32_t Calls = 0;
  } failing{&synth};
  const std::string out = Path("enc_sound_fails.mp4");
  auto file = Ref<TStream>::Adopt(CreateFileForWriting(UTF8ToUnicode(out), true));
  e->VideoCallback = TFFEncoder::TVideoCallback::FromCode(&TSynth::Video, &synth);
  e->AudioCallback = TFFEncoder::TAudioCallback::FromCode(
      [](void* self, TFFEncoder* sender, uint8_t* buffer, int32_t bytes) {
        auto* f = static_cast<TFailing*>(self);
        return ++f->Calls > 20 ? -1 : TSynth::Audio(f->Synth, sender, buffer, bytes);
      },
      &failing);
  ASSERT_TRUE(e->Open(file.Get(), UTF8ToUnicode(out), u"-preset ultrafast", u"", TFFEncoder::scBoth, true));
  while (e->Encode()) {
  }
  e->CloseFile(true);
  EXPECT_TRUE(e->WriteFailed());
  EXPECT_EQ(UnicodeToUTF8(e->LastError()), "The sound cannot be read or converted.");
  EXPECT_LT(e->VideoFramesSent(), 100);
}

// Planes lent to the encoder in place of filling its frame are read where they lie: the
// stream equals the one of the same pictures written into the frame, the frame's own
// buffers serve the pictures between lent ones, nothing is written into a lent buffer
// and the close has given every one of them back.
TEST(FFEncoder, LentPlanesEncodeLikeWrittenOnesAndAreAllGivenBack) {
  ASSERT_TRUE(LoadLibAV(0));
  constexpr int32_t W = 320, H = 240, Frames = 20;
  TSynth written;
  written.Frames = Frames;
  auto reference = NewEncoder({});
  const std::string expected = Path("lend_written.mp4"), lent = Path("lend_lent.mp4");
  ASSERT_TRUE(EncodeFile(reference.Get(), written, expected, TFFEncoder::scVideo)) << UnicodeToUTF8(reference->LastError());

  struct TLender {
    TSynth Synth;
    std::vector<std::vector<uint8_t>> Buffers;  // one per lent picture, kept by the test
    int32_t Lent = 0, Refused = 0;
    std::atomic<int32_t> GivenBack{0};
    static void Back(void* self, uint8_t*) { ++static_cast<TLender*>(self)->GivenBack; }
    static bool Video(void* self, TFFEncoder* e, AVFrame* frame, int32_t number) {
      auto* l = static_cast<TLender*>(self);
      if (number >= Frames) return false;
      if (number % 2 == 0) return TSynth::Video(&l->Synth, e, frame, number);
      std::vector<uint8_t>& b = l->Buffers[size_t(number)];
      b.assign(size_t(W * H + W * H / 2 + 64), 0);
      uint8_t* planes[3] = {b.data(), b.data() + W * H, b.data() + W * H + W * H / 4};
      const int32_t pitch[3] = {W, W / 2, W / 2};
      for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < (plane ? H / 2 : H); ++y)
          for (int x = 0; x < pitch[plane]; ++x) planes[plane][y * pitch[plane] + x] = TSynth::Pixel(plane, x, y, number);
      AVBufferRef* buffer = ff::av_buffer_create(b.data(), b.size(), &Back, l, AV_BUFFER_FLAG_READONLY);
      if (!buffer) return false;
      ++l->Lent;
      // Another frame than the one given is refused, and its buffer released.
      AVFrame* other = ff::av_frame_alloc();
      if (!e->LendVideoPlanes(other, ff::av_buffer_ref(buffer), planes, pitch)) ++l->Refused;
      ff::av_frame_free(&other);
      return e->LendVideoPlanes(frame, buffer, planes, pitch);
    }
  } lender;
  lender.Buffers.resize(Frames);
  auto e = NewEncoder({});
  {
    auto file = Ref<TStream>::Adopt(CreateFileForWriting(UTF8ToUnicode(lent), true));
    e->VideoCallback = TFFEncoder::TVideoCallback::FromCode(&TLender::Video, &lender);
    ASSERT_TRUE(e->Open(file.Get(), UTF8ToUnicode(lent), u"", u"", TFFEncoder::scVideo, true))
        << UnicodeToUTF8(e->LastError());
    while (e->Encode()) {
    }
    e->CloseFile(true);
  }
  EXPECT_EQ(lender.Lent, Frames / 2);
  EXPECT_EQ(lender.Refused, Frames / 2);
  EXPECT_EQ(lender.GivenBack.load(), lender.Lent);
  EXPECT_EQ(e->VideoFramesSent(), reference->VideoFramesSent());
  // Untouched: the pictures after a lent one were written into the frame's own buffers.
  for (int32_t n = 1; n < Frames; n += 2)
    for (int plane = 0; plane < 3; ++plane) {
      const int32_t pw = plane ? W / 2 : W, ph = plane ? H / 2 : H;
      const uint8_t* p = lender.Buffers[size_t(n)].data() + (plane == 0 ? 0 : W * H + (plane == 2 ? W * H / 4 : 0));
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
          ASSERT_EQ(p[y * pw + x], TSynth::Pixel(plane, x, y, n)) << "frame " << n << " plane " << plane;
    }
  EXPECT_EQ(FileBytes(lent), FileBytes(expected));
  EXPECT_EQ(DecodeErrors(lent), "");
}

// The same pictures give the same bytes, whatever the memory the encoder is given held
// before: in a process that has run jobs, its buffers come from memory freed by them. The
// C library's perturbation fills every buffer it hands out with 0xfe here, which changed
// the H.264 encoder's rate control from the first frame on.
TEST(FFEncoder, TheSamePicturesGiveTheSameBytesWhateverTheHeapHeldBefore) {
#if defined(QV_SANITIZE) || !defined(__GLIBC__)
  GTEST_SKIP() << "needs the C library's own heap";
#else
  ASSERT_TRUE(LoadLibAV(0));
  const std::string clean = Path("heap_clean.mp4"), used = Path("heap_used.mp4");
  TSynth first, second;
  auto a = NewEncoder({});
  ASSERT_TRUE(EncodeFile(a.Get(), first, clean, TFFEncoder::scVideo)) << UnicodeToUTF8(a->LastError());
  a = nullptr;
  auto b = NewEncoder({});
  mallopt(M_PERTURB, 1);
  const bool encoded = EncodeFile(b.Get(), second, used, TFFEncoder::scVideo);
  b = nullptr;
  mallopt(M_PERTURB, 0);
  ASSERT_TRUE(encoded);
  ASSERT_EQ(first.FramesGiven, second.FramesGiven);
  EXPECT_TRUE(FileBytes(clean) == FileBytes(used));
#endif
}
