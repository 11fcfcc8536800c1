// Audio sources on real files, checked against the command-line tools (ffmpeg, mpg123,
// espeak-ng): decoding, conversion, the soundtrack mix written as a WAVE file, and
// damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "core/FileStreams.h"
#include "core/Streams.h"
#include "core/UString.h"
#include "media/AudioSource.h"
#include "media/CompositeAudioSource.h"
#include "media/FFLoader.h"
#include "media/FFMpegAudio.h"
#include "media/Mpg123AudioSource.h"
#include "media/WavWriter.h"
#include "tests/media/MediaTestUtil.h"

using namespace qv;

namespace {

std::string Path(const std::string& name) { return qvtest::FixtureDir() + "/" + name; }

std::string MakeWithFFmpeg(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.push_back(Path(name));
  return qvtest::RunFFmpeg(all) == 0 ? Path(name) : std::string();
}

std::vector<int16_t> ToSamples(const std::string& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Everything a source delivers; stops after a bounded number of reads, so a source
// that never ends fails the test instead of hanging it.
std::vector<int16_t> ReadAll(TAudioSource* s, int32_t* reads = nullptr) {
  std::vector<int16_t> out;
  std::vector<int16_t> buf(6000);
  int32_t n = 0;
  for (; n < 100000; ++n) {
    int32_t got = s->Read(buf.data(), static_cast<int32_t>(buf.size() * 2));
    if (got <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + got / 2);
  }
  if (reads) *reads = n;
  return out;
}

int32_t MaxDiff(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from = 0, size_t to = SIZE_MAX) {
  int32_t worst = 0;
  to = std::min({to, a.size(), b.size()});
  for (size_t i = from; i < to; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

std::string ToolPcm(const std::string& path, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = {"-i", path};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-f", "s16le", "-"});
  std::string out;
  EXPECT_EQ(qvtest::RunFFmpeg(args, &out), 0) << path;
  return out;
}

std::vector<int16_t> DecodeFile(const std::string& path, TAudioFormat* format = nullptr) {
  TAudioSource* s = OpenAudioFile(UTF8ToUnicode(path), 0);
  EXPECT_NE(s, nullptr) << path;
  if (!s) return {};
  if (format) *format = s->Format();
  std::vector<int16_t> out = ReadAll(s);
  TRefObject::Free(s);
  return out;
}

// Fixed samples in 3000-byte blocks.
class TBytesSource : public TBlockAudioSource {
 public:
  TBytesSource(const TAudioFormat& f, std::vector<int16_t> data)
      : TBlockAudioSource(f, FormatBytesToMs(f, static_cast<int64_t>(data.size()) * 2), 0), Data(std::move(data)) {}
  int32_t FillBlock(const uint8_t*& block) override {
    int32_t n = static_cast<int32_t>(std::min<size_t>(3000, Data.size() * 2 - Offset));
    block = reinterpret_cast<const uint8_t*>(Data.data()) + Offset;
    Offset += static_cast<size_t>(n);
    return n;
  }
  std::vector<int16_t> Data;
  size_t Offset = 0;
};

// Restores the converter hook a test switched off.
struct TNoConverterHook {
  TAudioConverterFunc Saved = std::exchange(AudioConverterHook, nullptr);
  ~TNoConverterHook() { AudioConverterHook = Saved; }
};

}  // namespace

TEST(AudioTools, FFmpegSourcesDecodeLikeTheToolInTheirOwnFormat) {
  ASSERT_TRUE(LoadLibAV(0));
  struct Case {
    const char* name;
    std::vector<std::string> make;
    int32_t rate, channels;
    int32_t tolerance;  // LSB
  } cases[] = {
      {"at_flac.flac", {"-f", "lavfi", "-i", "sine=frequency=700:sample_rate=32000:duration=1", "-c:a", "flac"}, 32000, 1, 0},
      {"at_aac.m4a",
       {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1.2", "-ac", "2", "-c:a", "aac", "-b:a", "96k"},
       48000, 2, 0},
      {"at_clip.mp4",
       {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
        "sine=frequency=300:sample_rate=22050:duration=1", "-shortest", "-c:v", "libx264", "-c:a", "aac"},
       22050, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = MakeWithFFmpeg(c.name, c.make);
    ASSERT_FALSE(path.empty());
    TAudioFormat format;
    std::vector<int16_t> ours = DecodeFile(path, &format);
    EXPECT_EQ(format.SampleRate, c.rate);
    EXPECT_EQ(format.Channels, c.channels);
    EXPECT_EQ(format.BitsPerSample, 16);
    std::vector<int16_t> ref = ToSamples(ToolPcm(path, {"-vn"}));
    ASSERT_GT(ref.size(), 1000u);
    EXPECT_EQ(ours.size(), ref.size());
    // The same decoder and the same float-to-16-bit conversion: identical samples.
    EXPECT_LE(MaxDiff(ours, ref), c.tolerance);
  }
}

TEST(AudioTools, ConverterToTheStandardFormatFollowsTheTool) {
  ASSERT_TRUE(LoadLibAV(0));
  std::string path = MakeWithFFmpeg(
      "at_conv48k.flac", {"-f", "lavfi", "-i", "sine=frequency=523:sample_rate=48000:duration=1", "-c:a", "flac"});
  ASSERT_FALSE(path.empty());
  TAudioSource* s = ConvertAudioSource(OpenAudioFile(UTF8ToUnicode(path), 0), StandardAudioFormat());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Format().SampleRate, 44100);
  EXPECT_EQ(s->Format().Channels, 2);
  std::vector<int16_t> ours = ReadAll(s);
  TRefObject::Free(s);
  // The tool's mono-to-stereo step lowers the level by 3 dB, ours copies the channel:
  // compare with the tool's mono output at the new rate.
  std::vector<int16_t> ref = ToSamples(ToolPcm(path, {"-ar", "44100"}));
  // 1 s at 44.1 kHz; the last short input block gives its share rounded up to whole frames.
  EXPECT_NEAR(static_cast<double>(ours.size()) / 2, 44100, 16);
  // Both run swresample with its default filter; the converter primes it with one block
  // of silence, which moves its output by at most the filter's half length (16 frames).
  int32_t bestShift = 0, best = INT_MAX;
  for (int32_t shift = -32; shift <= 32; ++shift) {
    int32_t worst = 0;
    for (size_t i = 1000; i < 40000; ++i) worst = std::max(worst, std::abs(ours[2 * i] - ref[i + shift]));
    if (worst < best) best = worst, bestShift = shift;
  }
  EXPECT_LE(bestShift, 0);
  EXPECT_GE(bestShift, -16);
  EXPECT_LE(best, 1) << "shift " << bestShift;
  for (size_t i = 0; i + 1 < ours.size(); i += 2) ASSERT_EQ(ours[i], ours[i + 1]);
}

TEST(AudioTools, BuiltInConversionOfMonoWavToStereo) {
  TNoConverterHook noHook;
  struct Case {
    const char* name;
    std::vector<std::string> make;
    int32_t rate;
    int32_t inFrames, outFrames;  // 0: no rate change
  } cases[] = {
      {"at_mono48k.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "pcm_s16le"},
       48000, 1120, 1029},
      {"at_mono44k.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "pcm_s16le"},
       44100, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = MakeWithFFmpeg(c.name, c.make);
    ASSERT_FALSE(path.empty());
    // The built-in reader takes the file as it is.
    auto stream = Ref<TStream>::Adopt(OpenReadStreamHook(UTF8ToUnicode(path)));
    TWavInfo info;
    ASSERT_EQ(ReadWavHeader(stream.Get(), info), 1);
    EXPECT_EQ(info.Format.SampleRate, c.rate);
    EXPECT_EQ(info.Format.Channels, 1);
    TAudioSource* wav = Create<TWavAudioSource>(stream.Get(), info, 0.0);
    TRefObject::AddRef(stream.Get());
    std::vector<int16_t> mono = ReadAll(wav);
    TRefObject::Free(wav);
    ASSERT_EQ(mono.size(), static_cast<size_t>(c.rate));

    TAudioSource* s = ConvertAudioSource(OpenAudioFile(UTF8ToUnicode(path), 0), StandardAudioFormat());
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->Is<TMono2StereoResampler>());
    std::vector<int16_t> stereo = ReadAll(s);
    TRefObject::Free(s);
    // 42 whole blocks of 1029 frames and a last one of 960 input frames, which gives
    // 882 (its share rounded up): exactly 44100 frames.
    ASSERT_EQ(stereo.size(), 2u * 44100);
    for (size_t i = 0; i < stereo.size(); i += 2) ASSERT_EQ(stereo[i], stereo[i + 1]) << i;
    if (c.inFrames) {
      auto* resampler = Create<TAudioResampler>(Create<TWavAudioSource>(
                                                    [&] {
                                                      TRefObject::AddRef(stream.Get());
                                                      stream->SetPosition(0);
                                                      ReadWavHeader(stream.Get(), info);
                                                      return stream.Get();
                                                    }(),
                                                    info, 0.0),
                                                44100);
      EXPECT_EQ(resampler->InputFrames(), c.inFrames);
      EXPECT_EQ(resampler->OutputFrames(), c.outFrames);
      TRefObject::Free(resampler);
      // Block starts keep the input frame: output frame 1029·k is input frame 1120·k.
      for (int k = 0; k < 42; ++k) ASSERT_EQ(stereo[static_cast<size_t>(k) * 1029 * 2], mono[static_cast<size_t>(k) * 1120]);
    } else {
      for (size_t i = 0; i < mono.size(); ++i) ASSERT_EQ(stereo[2 * i], mono[i]);
    }
  }
}

TEST(AudioTools, SpeechFromEspeakPassesMonoToStereo) {
  std::string path = Path("at_speech.wav");
  ASSERT_EQ(qvtest::RunTool({"espeak-ng", "-w", path, "audio sources and the mix"}), 0) << "espeak-ng missing";
  auto stream = Ref<TStream>::Adopt(OpenReadStreamHook(UTF8ToUnicode(path)));
  TWavInfo info;
  ASSERT_EQ(ReadWavHeader(stream.Get(), info), 1);
  EXPECT_EQ(info.Format.SampleRate, 22050);
  EXPECT_EQ(info.Format.Channels, 1);
  int64_t frames = info.DataSize / 2;
  ASSERT_GT(frames, 10000);

  TAudioFormat wanted = StandardAudioFormat();
  wanted.SampleRate = 22050;
  TAudioSource* s = ConvertAudioSource(OpenAudioFile(UTF8ToUnicode(path), 0), wanted);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Format().Channels, 2);
  std::vector<int16_t> stereo = ReadAll(s);
  TRefObject::Free(s);
  std::vector<int16_t> ref = ToSamples(ToolPcm(path));
  ASSERT_EQ(stereo.size(), 2 * ref.size());
  ASSERT_EQ(static_cast<int64_t>(ref.size()), frames);
  for (size_t i = 0; i < ref.size(); ++i) {
    ASSERT_EQ(stereo[2 * i], ref[i]) << i;
    ASSERT_EQ(stereo[2 * i + 1], ref[i]) << i;
  }
}

TEST(AudioTools, MixWrittenAsWaveFile) {
  ASSERT_TRUE(LoadLibAV(0));
  std::string a = MakeWithFFmpeg("at_mix_a.wav", {"-f", "lavfi", "-i", "anoisesrc=seed=3:amplitude=0.4:r=44100:d=1",
                                                   "-ac", "2", "-c:a", "pcm_s16le"});
  std::string b = MakeWithFFmpeg("at_mix_b.wav", {"-f", "lavfi", "-i", "anoisesrc=seed=7:amplitude=0.5:r=44100:d=2",
                                                   "-ac", "2", "-c:a", "pcm_s16le"});
  // Full scale: left 32767, right -32768.
  std::string c = MakeWithFFmpeg("at_mix_c.wav", {"-f", "lavfi", "-i", "aevalsrc=exprs=1|-1:s=44100:d=0.2",
                                                   "-c:a", "pcm_s16le"});
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  ASSERT_FALSE(c.empty());

  // a: the whole file at 500 ms; b: 500..1500 ms of the file, reversed, at 2000 ms;
  // c twice at 3100 ms.
  auto params = Ref<TCompositeParams>::Adopt(Create<TCompositeParams>());
  params->Duration = 3500;
  TCompositeItem* ia = params->AddItem(UTF8ToUnicode(a), 500);
  ia->Duration = 1000;
  TCompositeItem* ib = params->AddItem(UTF8ToUnicode(b), 2000);
  ib->BeginTime = 500;
  ib->Duration = 1000;
  ib->Reverse = true;
  for (int i = 0; i < 2; ++i) params->AddItem(UTF8ToUnicode(c), 3100)->Duration = 200;
  std::u16string text = params->SaveToText();
  ASSERT_TRUE(IsCompositeDescription(text));

  TCompositeAudioSource* mix = BuildCompositeSource(text, 0, 44100, {});
  ASSERT_NE(mix, nullptr);
  EXPECT_EQ(mix->Duration(), 3500);
  std::string out = Path("at_mix.wav");
  {
    auto file = Ref<TStream>::Adopt(CreateFileForWriting(UTF8ToUnicode(out), true));
    auto writer = Ref<TWavWriter>::Adopt(Create<TWavWriter>(file.Get(), false));
    writer->WriteHeader(44100, 16, 2);
    std::vector<uint8_t> buf(40000);
    int64_t left = mix->Length();
    while (left > 0) {
      int32_t got = mix->Read(buf.data(), static_cast<int32_t>(std::min<int64_t>(left, buf.size())));
      ASSERT_GT(got, 0);
      writer->WriteSamples(buf.data(), got);
      left -= got;
    }
    writer->Finish();
    EXPECT_EQ(writer->DataSize(), 3500 * 441 * 4 / 10);
  }
  TRefObject::Free(mix);

  auto probe = qvtest::Probe(out);
  EXPECT_EQ(probe["streams.stream.0.sample_rate"], "44100");
  EXPECT_EQ(probe["streams.stream.0.channels"], "2");
  EXPECT_NEAR(std::stod(probe["format.duration"]), 3.5, 0.001);

  std::ifstream in(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 44u + 3500 * 441 * 4 / 10);
  std::vector<int16_t> mixed = ToSamples(bytes.substr(44));
  std::vector<int16_t> fa = ToSamples(ToolPcm(a));
  const size_t startA = 22050 * 2, startB = 88200 * 2, span = 44100 * 2;
  // Silence up to the first item, which starts at its exact byte with its own samples
  // (begins at 0 and is not cut: no fades).
  for (size_t i = 0; i < startA; ++i) ASSERT_EQ(mixed[i], 0) << i;
  ASSERT_NE(mixed[startA], 0);
  for (size_t i = 0; i < span; ++i) ASSERT_EQ(mixed[startA + i], fa[i]) << i;
  for (size_t i = startA + span; i < startB; ++i) ASSERT_EQ(mixed[i], 0) << i;

  // The reversed item equals the tool's reversal of the same span once its 10 ms
  // fade-in is over; during the fade the gain rises linearly from 0 to 1.
  std::vector<int16_t> rb = ToSamples(ToolPcm(b, {"-af", "atrim=start_sample=22050:end_sample=66150,areverse"}));
  ASSERT_EQ(rb.size(), span);
  const size_t fade = 441 * 2;
  for (size_t i = fade; i < span; ++i) ASSERT_EQ(mixed[startB + i], rb[i]) << i;
  for (size_t i = 0; i < fade; ++i) {
    double gain = static_cast<double>(i / 2) / 441.0;
    ASSERT_NEAR(mixed[startB + i], rb[i] * gain, 2.0 + std::abs(rb[i]) * 0.003) << i;
  }
  // The two full-scale items add up beyond 16 bits and are clamped.
  const size_t startC = 136710 * 2, spanC = 8820 * 2;
  for (size_t i = startB + span; i < startC; ++i) ASSERT_EQ(mixed[i], 0) << i;
  for (size_t i = startC; i < startC + spanC; i += 2) {
    ASSERT_EQ(mixed[i], 32767) << i;
    ASSERT_EQ(mixed[i + 1], -32768) << i;
  }
  for (size_t i = startC + spanC; i < mixed.size(); ++i) ASSERT_EQ(mixed[i], 0) << i;
}

TEST(AudioTools, Mp3MatchesMpg123AndTheProbedLength) {
  std::string path = MakeWithFFmpeg("at_tone.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                                                     "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"});
  ASSERT_FALSE(path.empty());
  TAudioSource* s = OpenAudioFile(UTF8ToUnicode(path), 0);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->Is<TMpg123AudioSource>());
  std::vector<int16_t> ours = ReadAll(s);
  TRefObject::Free(s);
  std::string ref;
  ASSERT_EQ(qvtest::RunTool({"mpg123", "-q", "-s", path}, &ref), 0) << "mpg123 missing";
  // The same library with the same gapless handling: byte-identical.
  ASSERT_EQ(ours.size() * 2, ref.size());
  EXPECT_EQ(std::memcmp(ours.data(), ref.data(), ref.size()), 0);
  // ffprobe's length counts the encoder's padding; the difference stays within the
  // codec delay (576 + 529 samples) and one frame of padding (1152).
  auto probe = qvtest::Probe(path);
  double probed = std::stod(probe["streams.stream.0.duration"]) * 44100;
  EXPECT_LE(std::abs(probed - static_cast<double>(ours.size() / 2)), 576 + 529 + 1152);
}

TEST(AudioTools, DamagedFilesEndCleanly) {
  ASSERT_TRUE(LoadLibAV(0));
  std::string wav = MakeWithFFmpeg("at_whole.wav", {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=1", "-ac", "2",
                                                    "-c:a", "pcm_s16le"});
  std::string mp3 = MakeWithFFmpeg("at_whole.mp3", {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=1", "-ac", "2",
                                                    "-c:a", "libmp3lame"});
  ASSERT_FALSE(wav.empty());
  ASSERT_FALSE(mp3.empty());
  auto load = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::string w = load(wav), m = load(mp3);
  std::string garbled = m;
  for (size_t i = m.size() / 3; i < m.size() / 3 + 2000 && i < m.size(); ++i) garbled[i] = static_cast<char>(i * 7919);
  std::string hugeData = w;
  std::memcpy(&hugeData[40], "\xf0\xff\xff\xff", 4);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"at_cut.wav", w.substr(0, w.size() / 2 + 1)},
      {"at_hugedata.wav", hugeData},
      {"at_headeronly.wav", w.substr(0, 44)},
      {"at_cut.mp3", m.substr(0, m.size() / 2 + 3)},
      {"at_garbled.mp3", garbled},
      {"at_header.mp3", m.substr(0, 10)},
      {"at_empty.wav", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = Path(c.name);
    std::ofstream(p, std::ios::binary).write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    TAudioSource* s = OpenAudioFile(UTF8ToUnicode(p), 0);
    if (!s) continue;  // refused is a clean end too
    int32_t reads = 0;
    std::vector<int16_t> got = ReadAll(s, &reads);
    EXPECT_LT(reads, 100000);
    // Nothing beyond what the file could hold (1 s of stereo at most).
    EXPECT_LE(got.size(), 2u * 44100 + 2 * 1152);
    int16_t more[16];
    EXPECT_LE(s->Read(more, sizeof more), 0);
    TRefObject::Free(s);
  }
}

TEST(AudioTools, WavWriterRefusesToPassFourGiB) {
  std::string path = Path("at_big.wav");
  auto file = Ref<TStream>::Adopt(CreateFileForWriting(UTF8ToUnicode(path), true));
  auto writer = Ref<TWavWriter>::Adopt(Create<TWavWriter>(file.Get(), false));
  writer->WriteHeader(44100, 16, 2);
  // A sparse file: jump to 10 bytes before the largest size the header can describe.
  const int64_t limit = int64_t{std::numeric_limits<uint32_t>::max()} + 8;
  file->SetPosition(limit - 10);
  char bytes[11] = {};
  EXPECT_THROW(writer->WriteSamples(bytes, 11), EStreamWriteError);
  EXPECT_EQ(file->GetPosition(), limit - 10);
  writer->WriteSamples(bytes, 10);
  writer->Finish();
  uint8_t header[44];
  file->SetPosition(0);
  ASSERT_EQ(file->ReadBuf(header, 44), 44);
  uint32_t riff, data;
  std::memcpy(&riff, header + 4, 4);
  std::memcpy(&data, header + 40, 4);
  EXPECT_EQ(riff, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(data, std::numeric_limits<uint32_t>::max() - 36);
  writer = nullptr;
  file = nullptr;
  std::remove(path.c_str());
}

TEST(AudioTools, ShortLastBlockIsPaddedWithSilence) {
  // 48 kHz stereo: one whole input block of 1120 frames at one level, then 300 frames
  // at another. Left-over bytes of the whole block behind the short one would sound.
  TAudioFormat in = StandardAudioFormat();
  in.SampleRate = 48000;
  auto make = [&](int16_t first, int16_t last) {
    std::vector<int16_t> data(2 * (1120 + 300), first);
    std::fill(data.begin() + 2 * 1120, data.end(), last);
    return Create<TBytesSource>(in, std::move(data));
  };
  TNoConverterHook noHook;
  TAudioSource* s = ConvertAudioSource(make(1000, -1000), StandardAudioFormat());
  ASSERT_TRUE(s && s->Is<TAudioResampler>());
  std::vector<int16_t> out = ReadAll(s);
  TRefObject::Free(s);
  // 1029 frames, then the short block's share rounded up: 276.
  ASSERT_EQ(out.size(), 2u * (1029 + 276));
  // Its last frame lies 88/256 of the way from input frame 299 (-1000) to the
  // padding: silence gives -657; the whole block's 1000 would give -313.
  EXPECT_EQ(out[out.size() - 2], -657);
}
