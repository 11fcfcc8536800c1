#include "media/FFMpegAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/FileAPI.h"
#include "core/FileStreams.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "media/FFApi.h"
#include "media/FFLoader.h"
#include "tests/media/MediaTestUtil.h"

using namespace qv;

namespace {

std::string MakeClip(const std::string& name, const std::vector<std::string>& args) {
  std::string path = qvtest::FixtureDir() + "/" + name;
  std::vector<std::string> all = args;
  all.push_back(path);
  if (qvtest::RunFFmpeg(all) != 0) return std::string();
  return path;
}

std::vector<uint8_t> ReadAll(TAudioSource* s) {
  std::vector<uint8_t> out, buf(12345);
  for (;;) {
    int32_t n = s->Read(buf.data(), static_cast<int32_t>(buf.size()));
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

TStream* OpenFile(const std::string& path) { return OpenReadStreamHook(UTF8ToUnicode(path)); }

// Fixed bytes in one format.
class TBytesSource : public TBlockAudioSource {
  QV_CLASS(TBytesSource, TBlockAudioSource)
 public:
  TBytesSource(const TAudioFormat& f, std::vector<uint8_t> data)
      : TBlockAudioSource(f, FormatBytesToMs(f, data.size()), 0), Data(std::move(data)) {}
  int32_t FillBlock(const uint8_t*& block) override {
    int32_t n = static_cast<int32_t>(std::min<size_t>(3000, Data.size() - Offset));
    block = Data.data() + Offset;
    Offset += n;
    return n;
  }
  std::vector<uint8_t> Data;
  size_t Offset = 0;
};

// A file stream that counts the bytes read through it.
class TCountingFileStream : public TFileStream {
  QV_CLASS(TCountingFileStream, TFileStream)
 public:
  int64_t BytesRead = 0;
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override {
    const int32_t n = TFileStream::Read(buffer, high, offset, count);
    if (n > 0) BytesRead += n;
    return n;
  }
};

}  // namespace

TEST(FFMpegAudioFormats, SampleFormatsAndChannelLayouts) {
  struct Case {
    int32_t bits;
    uint8_t flags;
    int32_t av;
  } cases[] = {
      {8, 0, AV_SAMPLE_FMT_U8},
      {16, asfSigned, AV_SAMPLE_FMT_S16},
      {16, asfSigned | asfPlanar, AV_SAMPLE_FMT_S16P},
      {32, asfSigned, AV_SAMPLE_FMT_S32},
      {64, asfSigned | asfPlanar, AV_SAMPLE_FMT_S64P},
      {32, asfSigned | asfFloat, AV_SAMPLE_FMT_FLT},
      {64, asfSigned | asfFloat | asfPlanar, AV_SAMPLE_FMT_DBLP},
      {24, asfSigned, -1},
      {8, asfSigned, -1},
      {16, 0, -1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(SampleFormatToAV(c.bits, c.flags), c.av) << c.bits << "/" << int(c.flags);
    if (c.av >= 0) {
      TSampleKind back = SampleFormatFromAV(c.av);
      EXPECT_EQ(back.Bits, c.bits);
      EXPECT_EQ(back.Flags, c.flags);
    }
  }
  EXPECT_EQ(SampleFormatFromAV(99).Bits, 0);

  EXPECT_EQ(ChannelsToAVLayout(ChannelMaskStereo), 0x3u);
  EXPECT_EQ(ChannelsToAVLayout(ChannelMaskMono), 0x4u);
  EXPECT_EQ(ChannelsToAVLayout((1u << 22) | (1u << 23)), (uint64_t{1} << 33) | (uint64_t{1} << 34));
  int32_t count = 0;
  EXPECT_EQ(ChannelsFromAVLayout(0x3F, &count), 0x3Fu);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(ChannelsFromAVLayout(AV_CH_LOW_FREQUENCY_2 | AV_CH_STEREO_LEFT, &count), (1u << 24) | (1u << 18));
  EXPECT_EQ(count, 2);
}

TEST(FFMpegAudioOpener, DecodesLikeFFmpegInTheNativeFormat) {
  ASSERT_TRUE(LoadLibAV(0));
  // FLAC is lossless, so the decoded samples must match the command-line tool exactly.
  std::string flac = MakeClip("fa_mono48k.flac", {"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=1.5",
                                                  "-c:a", "flac", "-frame_size", "1000"});
  ASSERT_FALSE(flac.empty());
  std::string reference;
  ASSERT_EQ(qvtest::RunFFmpeg({"-i", flac, "-f", "s16le", "-"}, &reference), 0);

  auto src = Ref<TAudioSource>::Adopt(FFmpegAudioOpener(OpenFile(flac), UTF8ToUnicode(flac), true, 0));
  ASSERT_TRUE(src);
  const TAudioFormat& f = src->Format();
  EXPECT_EQ(f.SampleRate, 48000);
  EXPECT_EQ(f.BitsPerSample, 16);
  EXPECT_EQ(f.SampleFlags, asfSigned);
  EXPECT_EQ(f.Channels, 1);
  EXPECT_EQ(f.ChannelMask, ChannelMaskMono);
  EXPECT_NEAR(src->Duration(), 1500, 1);
  auto all = ReadAll(src.Get());
  ASSERT_EQ(all.size(), reference.size());
  EXPECT_EQ(std::memcmp(all.data(), reference.data(), all.size()), 0);
}

TEST(FFMpegAudioOpener, SurroundIsMixedDownAsFFmpegDoes) {
  std::string wav = MakeClip("fa_51.wav", {"-f", "lavfi", "-i",
                                           "aevalsrc=sin(400*t*2*PI)|sin(500*t*2*PI)|0.3|0.1|sin(300*t*2*PI)|0.2:"
                                           "s=44100:d=1:channel_layout=5.1",
                                           "-c:a", "pcm_s16le"});
  ASSERT_FALSE(wav.empty());
  std::string reference;
  ASSERT_EQ(qvtest::RunFFmpeg({"-i", wav, "-ac", "2", "-f", "s16le", "-"}, &reference), 0);
  auto audio = MakeRef<TFFMpegAudio>();
  auto stream = Ref<TStream>::Adopt(OpenFile(wav));
  ASSERT_TRUE(audio->Open(stream.Get(), u"x", true));
  EXPECT_EQ(audio->AudioInfo.Channels, 6);
  EXPECT_EQ(audio->OutChannels, 2);
  std::string got;
  int64_t lastTime = -1;
  while (audio->DecodeAudio()) {
    got.append(reinterpret_cast<const char*>(audio->BlockData), audio->BlockSize);
    if (audio->BlockTimeUs != AV_NOPTS_VALUE) {
      EXPECT_GT(audio->BlockTimeUs, lastTime);
      lastTime = audio->BlockTimeUs;
    }
  }
  ASSERT_EQ(got.size(), reference.size());
  int maxDiff = 0;
  auto* a = reinterpret_cast<const int16_t*>(got.data());
  auto* b = reinterpret_cast<const int16_t*>(reference.data());
  for (size_t i = 0; i < got.size() / 2; ++i) maxDiff = std::max(maxDiff, std::abs(a[i] - b[i]));
  EXPECT_LE(maxDiff, 1);
}

TEST(FFMpegAudioOpener, StartTimesAndFilesWithoutSound) {
  std::string flac = MakeClip("fa_st44k.flac", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                                                "-ac", "2", "-c:a", "flac"});
  ASSERT_FALSE(flac.empty());
  // Beyond the end: refused, the stream left where it stood for the next opener.
  TStream* s = OpenFile(flac);
  s->SetPosition(0);
  EXPECT_EQ(FFmpegAudioOpener(s, u"x", false, 2500), nullptr);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(s->RefCount(), 1);

  // A late start delivers from about that time on.
  std::string reference;
  ASSERT_EQ(qvtest::RunFFmpeg({"-i", flac, "-f", "s16le", "-"}, &reference), 0);
  auto late = Ref<TAudioSource>::Adopt(FFmpegAudioOpener(s, u"x", false, 1000));
  ASSERT_TRUE(late);
  EXPECT_EQ(s->RefCount(), 2);  // the source keeps its own reference
  EXPECT_EQ(late->Position(), 44100 * 4);
  auto rest = ReadAll(late.Get());
  // The sound starts at the time itself, not at the packet that holds it (FLAC's are
  // 4608 samples, a tenth of a second).
  ASSERT_GT(rest.size(), 0u);
  ASSERT_LE(rest.size(), reference.size());
  EXPECT_NEAR(static_cast<double>(rest.size()), static_cast<double>(reference.size() - 44100 * 4), 4 * 441);
  size_t offset = reference.size() - rest.size();
  EXPECT_EQ(std::memcmp(rest.data(), reference.data() + offset, rest.size()), 0);
  late = nullptr;
  EXPECT_EQ(s->RefCount(), 1);
  TRefObject::Free(s);

  // A clip without sound opens but has nothing to give.
  std::string video = qvtest::Fixture("h264.mp4");
  auto silent = Ref<TAudioSource>::Adopt(FFmpegAudioOpener(OpenFile(video), u"v", true, 500));
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->Format().SampleRate, -1);
  EXPECT_TRUE(ReadAll(silent.Get()).empty());
}

TEST(FFMpegAudioConverter, ConvertsFormatsAndRates) {
  ASSERT_TRUE(LoadLibAV(0));
  TAudioFormat s16 = StandardAudioFormat();
  std::vector<uint8_t> data(4 * 5000);
  auto* samples = reinterpret_cast<int16_t*>(data.data());
  for (int i = 0; i < 10000; ++i) samples[i] = static_cast<int16_t>((i * 37) % 60000 - 30000);

  // Same rate, 16-bit to float: exact.
  TAudioFormat fl = s16;
  fl.BitsPerSample = 32;
  fl.SampleFlags = asfSigned | asfFloat;
  auto conv = Ref<TAudioSource>::Adopt(FFmpegAudioConverterHook(Create<TBytesSource>(s16, data), fl));
  ASSERT_TRUE(conv);
  EXPECT_TRUE(SameAudioFormat(conv->Format(), fl));
  auto out = ReadAll(conv.Get());
  ASSERT_EQ(out.size(), data.size() * 2);
  auto* f = reinterpret_cast<const float*>(out.data());
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(f[i], samples[i] / 32768.0f) << i;

  // 22050 Hz sine to 44100 Hz: twice the frames, the same pitch.
  TAudioFormat low = s16;
  low.SampleRate = 22050;
  std::vector<uint8_t> sine(4 * 22050);
  auto* ss = reinterpret_cast<int16_t*>(sine.data());
  for (int i = 0; i < 22050; ++i) ss[2 * i] = ss[2 * i + 1] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 441 * i / 22050.0));
  auto up = Ref<TAudioSource>::Adopt(FFmpegAudioConverterHook(Create<TBytesSource>(low, sine), s16));
  ASSERT_TRUE(up);
  auto* uc = dynamic_cast<TFFMpegAudioConverter*>(up.Get());
  ASSERT_TRUE(uc);
  EXPECT_EQ(uc->SourceRate(), 1);
  EXPECT_EQ(uc->TargetRate(), 2);
  auto o = ReadAll(up.Get());
  EXPECT_EQ(o.size(), sine.size() * 2);
  auto* os = reinterpret_cast<const int16_t*>(o.data());
  // Away from the ends (the resampler's onset and the padded tail), 441 Hz crosses
  // zero 882 times a second.
  int crossings = 0;
  for (size_t i = 4001; i < 4000 + 22050; ++i)
    if ((os[2 * (i - 1)] < 0) != (os[2 * i] < 0)) ++crossings;
  EXPECT_NEAR(crossings, 441, 2);

  // Planar formats are declined; the source stays the caller's.
  TAudioFormat planar = s16;
  planar.SampleFlags |= asfPlanar;
  auto* keep = Create<TBytesSource>(s16, data);
  EXPECT_EQ(FFmpegAudioConverterHook(keep, planar), nullptr);
  EXPECT_EQ(keep->RefCount(), 1);
  TRefObject::Free(keep);
}

TEST(FFMpegAudioHooks, OpenerAndConverterAreInstalled) {
  std::string flac = MakeClip("fa_hook.flac", {"-f", "lavfi", "-i", "sine=sample_rate=32000:duration=0.5", "-c:a", "flac"});
  ASSERT_FALSE(flac.empty());
  auto src = Ref<TAudioSource>::Adopt(OpenAudioFile(UTF8ToUnicode(flac), 0));
  ASSERT_TRUE(src);
  // Mono 32000 Hz to the standard format: resampled, then doubled.
  auto std = Ref<TAudioSource>::Adopt(ConvertAudioSource(src.Detach(), StandardAudioFormat()));
  ASSERT_TRUE(std);
  EXPECT_TRUE(SameAudioFormat(std->Format(), StandardAudioFormat()));
  auto all = ReadAll(std.Get());
  EXPECT_NEAR(static_cast<double>(all.size()), 44100 * 4 * 0.5, 4 * 1100);
  double ms = 0;
  EXPECT_TRUE(GetAudioFileDuration(UTF8ToUnicode(flac), ms));
  EXPECT_NEAR(ms, 500, 1);
}

namespace {

// Index of the first sample louder than a quiet level in 16-bit mono, -1 when none.
int64_t FirstSoundAt(const std::vector<uint8_t>& bytes) {
  const auto* s = reinterpret_cast<const int16_t*>(bytes.data());
  for (size_t i = 0; i < bytes.size() / 2; ++i)
    if (std::abs(s[i]) > 3000) return static_cast<int64_t>(i);
  return -1;
}

}  // namespace

// Sound that starts half a second after the picture keeps its place on the clip's
// timeline, read from the start and from a time inside the gap, as ffmpeg lays it out.
TEST(FFMpegAudioOpener, SoundThatStartsLateIsPrecededBySilence) {
  for (const char* ext : {"mkv", "mp4"}) {
    SCOPED_TRACE(ext);
    std::string clip = MakeClip(std::string("fa_late.") + ext,
                                {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=3", "-itsoffset", "0.5",
                                 "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=2", "-map",
                                 "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
    ASSERT_FALSE(clip.empty());
    std::string reference;
    ASSERT_EQ(qvtest::RunFFmpeg({"-i", clip, "-map", "0:a", "-af", "aresample=async=1:first_pts=0", "-ac", "1", "-f",
                                 "s16le", "-"},
                                &reference),
              0);
    const int64_t expected = FirstSoundAt(std::vector<uint8_t>(reference.begin(), reference.end()));
    ASSERT_GT(expected, 44100 * 4 / 10);
    for (double startMs : {0.0, 200.0}) {
      SCOPED_TRACE(startMs);
      auto source = Ref<TAudioSource>::Adopt(FFmpegAudioOpener(OpenFile(clip), UTF8ToUnicode(clip), true, startMs));
      ASSERT_TRUE(source);
      ASSERT_EQ(source->Format().Channels, 1);
      const int64_t start = static_cast<int64_t>(startMs * 44.1);
      // Within a millisecond of ffmpeg's; without the silence the tone came half a
      // second early.
      EXPECT_NEAR(FirstSoundAt(ReadAll(source.Get())), expected - start, 44);
    }
  }
}

namespace {

// Onsets of the beeps in 16-bit mono (sound after a quiet quarter second), in samples.
std::vector<int64_t> Onsets(const std::vector<uint8_t>& bytes) {
  const auto* s = reinterpret_cast<const int16_t*>(bytes.data());
  std::vector<int64_t> onsets;
  size_t quiet = 44100;
  for (size_t i = 0; i < bytes.size() / 2; ++i) {
    if (std::abs(s[i]) > 3000) {
      if (quiet > 44100 / 4) onsets.push_back(static_cast<int64_t>(i));
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

}  // namespace

// A second cut out of the sound's timestamps (a dropout) is a second of silence, read
// from the start, from inside the sound and from inside the hole, as ffmpeg lays it out.
TEST(FFMpegAudioOpener, AHoleInTheTimestampsIsSilence) {
  for (const char* ext : {"mkv", "mp4"}) {
    SCOPED_TRACE(ext);
    std::string clip = MakeClip(std::string("fa_hole.") + ext,
                                {"-f", "lavfi", "-i",
                                 "sine=frequency=1000:sample_rate=44100:duration=3,volume=enable='gte(mod(t\\,0.5)\\,0.1)':volume=0",
                                 "-af", "aselect='not(between(t\\,0.8\\,1.8))'", "-c:a", "aac"});
    ASSERT_FALSE(clip.empty());
    std::string reference;
    ASSERT_EQ(qvtest::RunFFmpeg({"-i", clip, "-af", "aresample=async=1:first_pts=0", "-ac", "1", "-f", "s16le", "-"},
                                &reference),
              0);
    const std::vector<int64_t> expected = Onsets(std::vector<uint8_t>(reference.begin(), reference.end()));
    ASSERT_EQ(expected.size(), 4u);  // 0, 0.5, 2 and 2.5 s
    for (double startMs : {0.0, 300.0, 1200.0}) {
      SCOPED_TRACE(startMs);
      auto source = Ref<TAudioSource>::Adopt(FFmpegAudioOpener(OpenFile(clip), UTF8ToUnicode(clip), true, startMs));
      ASSERT_TRUE(source);
      const int64_t start = static_cast<int64_t>(startMs * 44.1);
      std::vector<int64_t> want;
      for (int64_t t : expected)
        if (t >= start) want.push_back(t - start);
      const std::vector<int64_t> got = Onsets(ReadAll(source.Get()));
      ASSERT_EQ(got.size(), want.size());
      // Within 10 ms of ffmpeg's; without the silence the last two came a second early.
      for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 441) << "beep " << i;
    }
  }
}

// The sound of a clip whose picture takes nearly all of the file is decoded without
// reading the picture's packets: the demuxer passes over them, and the sound is still
// the ffmpeg tool's.
TEST(FFMpegAudioOpener, TheSoundIsReadWithoutThePicturesPackets) {
  std::string clip = MakeClip("fa_bigpicture.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=2",
                                                    "-f", "lavfi", "-i", "sine=frequency=600:sample_rate=48000:duration=2",
                                                    "-c:v", "mpeg4", "-q:v", "1", "-c:a", "flac", "-strict", "-2",
                                                    "-shortest"});
  ASSERT_FALSE(clip.empty());
  std::string reference;
  ASSERT_EQ(qvtest::RunFFmpeg({"-i", clip, "-vn", "-f", "s16le", "-"}, &reference), 0);
  auto* stream = Create<TCountingFileStream>();
  stream->Open(UTF8ToUnicode(clip), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  const int64_t fileSize = stream->GetSize();
  auto audio = MakeRef<TFFMpegAudio>();
  ASSERT_TRUE(audio->Open(stream, u"x", true));
  std::string got;
  while (audio->DecodeAudio()) got.append(reinterpret_cast<const char*>(audio->BlockData), audio->BlockSize);
  EXPECT_EQ(got, reference) << got.size() << " bytes against " << reference.size();
  EXPECT_LT(stream->BytesRead, fileSize / 3) << "of " << fileSize;
  audio = nullptr;
  TRefObject::Release(stream);
}
