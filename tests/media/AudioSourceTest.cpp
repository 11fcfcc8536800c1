/*
 * Tests the audio source layer, from its arithmetic helpers up to the wrappers that convert,
 * resample, reverse and filter sound. Samples mostly come from memory, either through a
 * TMemAudioSource, whose FillBlock hands out blocks that Read pieces together, or as RIFF bytes
 * from MakeWav put in a stream; one test compares with ffmpeg on a real file. Ramp data makes an
 * expected output sample computable from its index. Sources are reference counted, and opening,
 * converting, reversing or chaining takes over the reference passed in, so tests adopt the
 * outermost object and several check the count.
 */
#include "media/AudioSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "core/Streams.h"
#include "core/UString.h"
#include "tests/media/MediaTestUtil.h"

using namespace qv;

namespace {

TAudioFormat Fmt(int32_t rate, int32_t channels, int32_t bits = 16) {
  TAudioFormat f;
  f.SampleRate = rate;
  f.BitsPerSample = bits;
  f.SampleFlags = asfSigned;
  if (channels == 1)
    SetMono(f);
  else if (channels == 2)
    SetStereo(f);
  else
    SetChannelsFromMask(f, (1u << channels) - 1);
  return f;
}

// Serves fixed bytes in blocks of a chosen size; counts its blocks.
class TMemAudioSource : public TBlockAudioSource {
  QV_CLASS(TMemAudioSource, TBlockAudioSource)
 public:
  // A negative durationMs means the length follows from the data: 4000 bytes at 1000 Hz 16-bit
  // stereo are 1000 ms. The base class is initialised before Data, so data.size() is read before
  // the move empties the vector.
  TMemAudioSource(const TAudioFormat& f, std::vector<uint8_t> data, int32_t blockSize, double durationMs = -1)
      : TBlockAudioSource(f, durationMs >= 0 ? durationMs : FormatBytesToMs(f, data.size()), 0),
        Data(std::move(data)),
        BlockSize(blockSize) {}
  int32_t FillBlock(const uint8_t*& block) override {
    AskedAt.push_back(FPosition);
    // Offset never passes the end, so the subtraction cannot wrap; once the data is used up n is
    // 0, which ends the reading. The block points into Data, which must not be resized while a
    // block is in use.
    int32_t n = static_cast<int32_t>(std::min<size_t>(BlockSize, Data.size() - Offset));
    block = Data.data() + Offset;
    Offset += n;
    return n;
  }
  std::vector<uint8_t> Data;
  size_t Offset = 0;
  int32_t BlockSize;
  std::vector<int64_t> AskedAt;
};

std::vector<uint8_t> Ramp16(int32_t frames, int32_t channels) {
  std::vector<uint8_t> out(static_cast<size_t>(frames) * channels * 2);
  auto* s = reinterpret_cast<int16_t*>(out.data());
  // Channel 0 counts up and channel c above it holds -i * c, so stereo frame 5 is 5, -5. A swapped
  // channel or a shifted frame shows in the values; frame numbers above 32767 no longer fit.
  for (int32_t i = 0; i < frames; ++i)
    for (int32_t c = 0; c < channels; ++c) s[i * channels + c] = static_cast<int16_t>(c == 0 ? i : -i * c);
  return out;
}

std::vector<uint8_t> ReadAll(TAudioSource* s, int32_t piece = 10000) {
  std::vector<uint8_t> out, buf(piece);
  for (;;) {
    int32_t n = s->Read(buf.data(), piece);
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

// A RIFF file: header, fmt chunk, the extra chunks, data chunk.
std::string MakeWav(int channels, int rate, const std::string& samples, const std::string& extra = "",
                    int64_t declaredData = -1) {
  // Copies the host's byte order, so the header is right on little-endian machines, as RIFF
  // numbers are little-endian.
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  std::string fmt = u16(1) + u16(channels) + u32(rate) + u32(rate * channels * 2) + u16(channels * 2) + u16(16);
  // The extra bytes go in as they are, so a chunk of odd size must bring its own pad byte.
  // declaredData changes the size field alone, which lets a header promise more than the file
  // holds.
  std::string body = "WAVEfmt " + u32(16) + fmt + extra + "data" +
                     u32(declaredData >= 0 ? static_cast<uint32_t>(declaredData) : samples.size()) + samples;
  return "RIFF" + u32(body.size()) + body;
}

TStream* StreamOf(const std::string& bytes) {
  auto* s = Create<TMemoryStream>();
  s->WriteBuf(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// Keeps the opener hooks out of the way of the built-in reader.
struct NoHooks {
  // The member initialisers save both hooks before the constructor body clears them; the
  // destructor restores them even when an ASSERT ends the test early.
  TAudioOpenerFunc opener = AudioOpenerHook;
  TAudioConverterFunc converter = AudioConverterHook;
  NoHooks() {
    AudioOpenerHook = nullptr;
    AudioConverterHook = nullptr;
  }
  ~NoHooks() {
    AudioOpenerHook = opener;
    AudioConverterHook = converter;
  }
};


}  // namespace

TEST(AudioSourceHelpers, FractionsAndFrameReversal) {
  EXPECT_EQ(ReduceFraction(44100, 48000), (std::pair<int64_t, int64_t>(147, 160)));
  EXPECT_EQ(ReduceFraction(3, -6), (std::pair<int64_t, int64_t>(-1, 2)));
  EXPECT_EQ(ReduceFraction(5, 1), (std::pair<int64_t, int64_t>(5, 1)));
  EXPECT_EQ(GreatestCommonDivisor(-12, 18), 6);

  struct Case {
    int32_t frameSize;
    std::vector<uint8_t> in, out;
  } cases[] = {
      {4, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}, {4, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}},
      {2, {1, 2, 3, 4, 5, 6}, {5, 6, 3, 4, 1, 2}},
      {3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {7, 8, 9, 4, 5, 6, 1, 2, 3}},
      {0, {1, 2, 3}, {1, 2, 3}},    // no frames: untouched
      {4, {1, 2, 3}, {1, 2, 3}},    // frame larger than the bytes
  };
  for (auto& c : cases) {
    auto b = c.in;
    // Frames change places but keep their inner byte order. The arguments after the data are the
    // last byte's index, the byte count and the frame size.
    ReverseFrames(b.data(), static_cast<int32_t>(b.size()) - 1, static_cast<int32_t>(b.size()), c.frameSize);
    EXPECT_EQ(b, c.out) << "frame size " << c.frameSize;
  }
}

TEST(AudioSourceHelpers, FormatArithmetic) {
  TAudioFormat f = Fmt(44100, 2);
  EXPECT_EQ(GetBlockAlign(f), 4);
  EXPECT_EQ(FormatMsToBytes(f, 1000), 176400);
  // 8000 Hz × 0.0625 ms = 0.5 frames: halves go to even (0), 1.5 goes to 2.
  TAudioFormat g = Fmt(8000, 1);
  EXPECT_EQ(FormatMsToBytes(g, 0.0625), 0);
  EXPECT_EQ(FormatMsToBytes(g, 0.1875), 4);
  EXPECT_DOUBLE_EQ(FormatBytesToMs(f, 176403), 1000.0);  // partial frames do not count
  TAudioFormat five;
  SetChannelsFromMask(five, 0x3F | (1u << 24) | (1u << 30));
  EXPECT_EQ(five.Channels, 7);  // bits above 24 are no positions
  TAudioFormat m = Fmt(44100, 2);
  m.Channels = 9;  // the count is not compared
  EXPECT_TRUE(SameAudioFormat(f, m));
  m.SampleFlags |= asfFloat;
  EXPECT_FALSE(SameAudioFormat(f, m));
}

TEST(AudioSource, BlockReadingSpansBlocksAndTracksPosition) {
  TAudioFormat f = Fmt(1000, 2);
  auto src = Ref<TMemAudioSource>::Adopt(Create<TMemAudioSource>(f, Ramp16(1000, 2), 400));
  uint8_t buf[4000];
  EXPECT_EQ(src->Read(buf, 0), 0);
  EXPECT_EQ(src->Position(), 0);
  EXPECT_EQ(src->Read(buf, 1000), 1000);  // spans three blocks
  EXPECT_EQ(src->Position(), 1000);
  EXPECT_DOUBLE_EQ(src->GetPositionMs(), 250.0);
  // The 1000 bytes are 400 + 400 + 200. The position moves on during the read, so FillBlock sees
  // where each block starts, and the unused 200 bytes of the third block open the next read.
  EXPECT_EQ(src->AskedAt, (std::vector<int64_t>{0, 400, 800}));
  EXPECT_EQ(std::memcmp(buf, src->Data.data(), 1000), 0);
  EXPECT_EQ(src->Read(buf, 4000), 3000);
  EXPECT_EQ(std::memcmp(buf, src->Data.data() + 1000, 3000), 0);
  EXPECT_EQ(src->Read(buf, 4000), 0);
  EXPECT_EQ(src->Position(), 4000);
}

TEST(AudioSourceWav, HeaderParsing) {
  std::string samples(400, '\x11');
  // A LIST chunk of odd size (padded) between the format and the data chunk.
  std::string list = std::string("LIST") + std::string("\x05\0\0\0", 4) + "INFOx" + std::string(1, '\0');
  // The tag is the expected result of ReadWavHeader, 0 meaning refused. The offset counts from the
  // RIFF header, so the stream position is 6 higher because of the prefix.
  struct Case {
    const char* what;
    std::string bytes;
    int32_t tag;
    int64_t offset;
  } cases[] = {
      {"plain", MakeWav(2, 8000, samples), 1, 44},
      {"list chunk", MakeWav(2, 8000, samples, list), 1, 44 + 14},
      {"six channels", MakeWav(6, 8000, samples), 0, 0},
      {"data beyond the file", MakeWav(2, 8000, samples, "", 100000), 0, 0},
      {"no RIFF", "RIFX" + MakeWav(2, 8000, samples).substr(4), 0, 0},
      {"truncated", MakeWav(2, 8000, samples).substr(0, 40), 0, 0},
      {"chunk size past end", MakeWav(2, 8000, "", "JUNK" + std::string("\xff\xff\xff\x7f", 4)), 0, 0},
  };
  for (auto& c : cases) {
    // The header may start anywhere in the stream.
    auto s = Ref<TStream>::Adopt(StreamOf("prefix" + c.bytes));
    s->SetPosition(6);
    TWavInfo info;
    EXPECT_EQ(ReadWavHeader(s.Get(), info), c.tag) << c.what;
    if (c.tag) {
      EXPECT_EQ(info.DataOffset, 6 + c.offset) << c.what;
      EXPECT_EQ(info.DataSize, 400);
      // Success leaves the stream at the first sample byte, while a refusal puts it back where the
      // header began, so that another reader can start there.
      EXPECT_EQ(s->GetPosition(), info.DataOffset);
      EXPECT_EQ(info.Format.SampleRate, 8000);
      EXPECT_EQ(info.Format.ChannelMask, ChannelMaskStereo);
    } else {
      EXPECT_EQ(s->GetPosition(), 6) << c.what;
    }
  }
}

TEST(AudioSourceWav, MatchesFFmpegDecodingAndStartsLate) {
  NoHooks guard;
  std::string wav = qvtest::FixtureDir() + "/audio_src_list.wav";
  // ffmpeg puts a LIST chunk before the data when given metadata.
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=22050:duration=2.5", "-ac",
                               "2", "-metadata", "title=abc", "-c:a", "pcm_s16le", wav}),
            0);
  std::string reference;
  ASSERT_EQ(qvtest::RunFFmpeg({"-i", wav, "-f", "s16le", "-"}, &reference), 0);
  ASSERT_EQ(reference.size(), 22050u * 4 * 5 / 2);

  auto src = Ref<TAudioSource>::Adopt(OpenAudioFile(UTF8ToUnicode(wav), 0));
  ASSERT_TRUE(src);
  EXPECT_TRUE(src->InheritsFrom(TWavAudioSource::StaticClassInfo()));
  EXPECT_DOUBLE_EQ(src->Duration(), 2500.0);
  auto all = ReadAll(src.Get(), 70001);
  ASSERT_EQ(all.size(), reference.size());
  EXPECT_EQ(std::memcmp(all.data(), reference.data(), all.size()), 0);

  auto late = Ref<TAudioSource>::Adopt(OpenAudioFile(UTF8ToUnicode(wav), 1000));
  ASSERT_TRUE(late);
  EXPECT_DOUBLE_EQ(late->Duration(), 2500.0);
  // Position counts from the start of the sound, not from the opening point: 1000 ms is 88200
  // bytes although nothing has been read yet. The duration likewise stays that of the whole file.
  EXPECT_EQ(late->Position(), 22050 * 4);
  auto rest = ReadAll(late.Get());
  ASSERT_EQ(rest.size(), reference.size() - 22050 * 4);
  EXPECT_EQ(std::memcmp(rest.data(), reference.data() + 22050 * 4, rest.size()), 0);

  double ms = 0;
  EXPECT_TRUE(GetAudioFileDuration(UTF8ToUnicode(wav), ms));
  EXPECT_DOUBLE_EQ(ms, 2500.0);
  EXPECT_FALSE(GetAudioFileDuration(UTF8ToUnicode(qvtest::FixtureDir() + "/missing.wav"), ms));
  EXPECT_EQ(ms, 0);
}

TEST(AudioSourceWav, TrailingChunksAreNotSoundAndStreamsAreReleased) {
  NoHooks guard;
  std::string samples(8000, '\x22');
  std::string bytes = MakeWav(1, 4000, samples) + "LIST" + std::string("\x04\0\0\0", 4) + "INFO";
  TStream* s = StreamOf(bytes);
  // The extra reference keeps the stream alive after OpenAudioSource has taken over the first one,
  // so that its count can be examined.
  TRefObject::AddRef(s);
  auto src = Ref<TAudioSource>::Adopt(OpenAudioSource(s, u"x.wav", true, 0));
  ASSERT_TRUE(src);
  EXPECT_EQ(ReadAll(src.Get()), std::vector<uint8_t>(samples.begin(), samples.end()));
  src = nullptr;
  EXPECT_EQ(s->RefCount(), 1);  // the source gave its reference back

  // A stream nobody can open is released when handed over.
  TStream* junk = StreamOf("not audio at all, not at all, not at all, not at all");
  TRefObject::AddRef(junk);
  EXPECT_EQ(OpenAudioSource(junk, u"x", true, 0), nullptr);
  EXPECT_EQ(junk->RefCount(), 1);
  // Nonzero start values make it visible that a failure resets ms and puts the position back.
  // Unlike OpenAudioSource, GetAudioStreamDuration leaves the caller's reference alone.
  double ms = 5;
  int64_t pos = 3;
  junk->SetPosition(pos);
  EXPECT_FALSE(GetAudioStreamDuration(junk, u"x", ms));
  EXPECT_EQ(ms, 0);
  EXPECT_EQ(junk->GetPosition(), pos);
  EXPECT_EQ(junk->RefCount(), 1);
  TRefObject::Free(junk);
  TRefObject::Free(s);
}

TEST(AudioSourceConvert, ChoosesTheRightWrapper) {
  NoHooks guard;
  TAudioFormat target = StandardAudioFormat();

  auto* same = Create<TMemAudioSource>(Fmt(44100, 2), Ramp16(100, 2), 64);
  // A source already in the target format comes back as the same object with its one reference,
  // which r1 adopts; same must not be freed separately.
  auto r1 = Ref<TAudioSource>::Adopt(ConvertAudioSource(same, target));
  EXPECT_EQ(r1.Get(), same);

  auto r2 = Ref<TAudioSource>::Adopt(
      ConvertAudioSource(Create<TMemAudioSource>(Fmt(22050, 2), Ramp16(100, 2), 64), target));
  auto* rs = dynamic_cast<TAudioResampler*>(r2.Get());
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->InputFrames(), 512);
  EXPECT_EQ(rs->OutputFrames(), 1024);
  EXPECT_TRUE(SameAudioFormat(rs->Format(), target));

  auto r3 = Ref<TAudioSource>::Adopt(
      ConvertAudioSource(Create<TMemAudioSource>(Fmt(44100, 1), Ramp16(100, 1), 64), target));
  ASSERT_TRUE(r3 && r3->InheritsFrom(TMono2StereoResampler::StaticClassInfo()));
  EXPECT_TRUE(SameAudioFormat(r3->Format(), target));
  auto st = ReadAll(r3.Get());
  ASSERT_EQ(st.size(), 400u);
  auto* s = reinterpret_cast<const int16_t*>(st.data());
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(s[2 * i], i);
    EXPECT_EQ(s[2 * i + 1], i);
  }

  // Mono at another rate: the rate is changed first, then the channel doubled.
  auto r4 = Ref<TAudioSource>::Adopt(
      ConvertAudioSource(Create<TMemAudioSource>(Fmt(22050, 1), Ramp16(512, 1), 64), target));
  ASSERT_TRUE(r4);
  EXPECT_TRUE(SameAudioFormat(r4->Format(), target));
  EXPECT_EQ(ReadAll(r4.Get()).size(), 1024u * 4);

  // Float or 24-bit sources have no built-in conversion: released, nil.
  TAudioFormat fl = Fmt(48000, 2, 32);
  fl.SampleFlags = asfSigned | asfFloat;
  auto* floatSrc = Create<TMemAudioSource>(fl, std::vector<uint8_t>(800), 64);
  // floatSrc must not be used after this call, because the reference is consumed on failure too.
  EXPECT_EQ(ConvertAudioSource(floatSrc, target), nullptr);
  EXPECT_EQ(ConvertAudioSource(nullptr, target), nullptr);
}

TEST(AudioSourceConvert, LinearResamplingKeepsEndsAndInterpolates) {
  NoHooks guard;
  // 48000 -> 44100: blocks of 1120 input and 1029 output frames.
  const int32_t frames = 1120 * 2 + 300;
  // Blocks of 999 bytes split the 4-byte frames, so the resampler has to gather its input across
  // blocks. The conversion on the next line takes over src.
  auto* src = Create<TMemAudioSource>(Fmt(48000, 2), Ramp16(frames, 2), 999);
  auto conv = Ref<TAudioSource>::Adopt(ConvertAudioSource(src, StandardAudioFormat()));
  auto* rs = dynamic_cast<TAudioResampler*>(conv.Get());
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->InputFrames(), 1120);
  EXPECT_EQ(rs->OutputFrames(), 1029);
  auto out = ReadAll(conv.Get(), 5000);
  // Two whole blocks plus the short last one, rounded up to whole frames.
  int32_t lastFrames = (1029 * 300 + 1119) / 1120;
  ASSERT_EQ(out.size(), static_cast<size_t>((2 * 1029 + lastFrames) * 4));
  auto* s = reinterpret_cast<const int16_t*>(out.data());
  for (int b = 0; b < 2; ++b) {
    const int16_t* blk = s + b * 1029 * 2;
    int32_t base = b * 1120;
    EXPECT_EQ(blk[0], base);
    EXPECT_EQ(blk[1], -base);
    EXPECT_EQ(blk[1028 * 2], base + 1119);
    EXPECT_EQ(blk[1028 * 2 + 1], -(base + 1119));
    for (int i = 0; i < 1029; ++i) {
      // Both ends of a block land on input frames, so the step is 1119 / 1028 rather than 1120 /
      // 1029. Frame 514 of the first block lies at 559.5, and dropping such fractions is what the
      // tolerance of 1 allows for.
      double exact = base + i * 1119.0 / 1028.0;
      EXPECT_NEAR(blk[2 * i], exact, 1.0) << i;
      EXPECT_NEAR(blk[2 * i + 1], -exact, 1.0) << i;
    }
  }
  // Interpolation truncates toward zero: between 1 and 2 at 1/2 gives 1, between -1 and -2 gives -1.
  int16_t in[] = {1, -1, 2, -2};
  int16_t o[6];
  ResampleStereo16(in, o, 2, 3);
  EXPECT_EQ(o[0], 1);
  EXPECT_EQ(o[2], 1);
  EXPECT_EQ(o[3], -1);
  EXPECT_EQ(o[4], 2);
  EXPECT_EQ(o[5], -2);
}

TEST(AudioSourceReverse, SilenceFirstThenReversedFrames) {
  // 1000 Hz stereo, 1 s decoded, 2 s asked.
  auto* src = Create<TMemAudioSource>(Fmt(1000, 2), Ramp16(1000, 2), 300);
  auto rev = Ref<TAudioSource>::Adopt(Create<TReverseAudioSource>(src, 2000));
  // 2000 frames of 4 bytes. The source lasts 1000 ms, so the second half of the asked span is
  // empty, and reversing puts that gap first.
  EXPECT_EQ(rev->Length(), 8000);
  auto out = ReadAll(rev.Get(), 3000);
  ASSERT_EQ(out.size(), 8000u);
  auto* s = reinterpret_cast<const int16_t*>(out.data());
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(s[2 * i], 0) << i;
    ASSERT_EQ(s[2 * i + 1], 0) << i;
  }
  for (int i = 0; i < 1000; ++i) {
    // Output frame 1000 + i holds source frame 999 - i; in stereo, frame 1000 begins at sample
    // index 2000.
    int j = 999 - i;
    ASSERT_EQ(s[2000 + 2 * i], j) << i;
    ASSERT_EQ(s[2000 + 2 * i + 1], -j) << i;
  }
}

TEST(AudioSourceFilter, ChainOwnsItsPredecessors) {
  auto* first = Create<TAudioFilter>(nullptr, 0, u"reverse");
  // The second filter takes over the reference that Create returned; this extra one lets first be
  // checked after second is gone.
  TRefObject::AddRef(first);
  auto second = Ref<TAudioFilter>::Adopt(Create<TAudioFilter>(first, 3, u"other"));
  EXPECT_EQ(second->Previous(), first);
  EXPECT_EQ(second->Process(0.25), 0.25);
  second = nullptr;
  EXPECT_EQ(first->RefCount(), 1);
  TRefObject::Free(first);
}
