/*
 * Drives the WAV writer over memory streams and a real file, then reads the result back byte by
 * byte, through the project's own header reader and through FFmpeg. A writer takes a header, then
 * samples, then Finish, which settles the sizes and puts the stream at the first sample byte. The
 * cases cover a header that starts in mid-stream, leftovers of older content, writes after Finish,
 * a missing header and finishing by release alone.
 */
#include "media/WavWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "core/Streams.h"
#include "core/UString.h"
#include "media/AudioSource.h"
#include "tests/media/MediaTestUtil.h"

using namespace qv;

namespace {

// Reads four bytes, lowest first: 44 AC 00 00 gives 0x44 + 0xAC00 = 44100. The top byte is cast
// before its shift because a value from 0x80 up would run into the sign bit of an int.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

std::string Bytes(TMemoryStream* s) { return std::string(reinterpret_cast<const char*>(s->Memory()), s->GetSize()); }

}  // namespace

TEST(WavWriter, SizesAndHeaderFields) {
  struct Case {
    int64_t at;
    int32_t sampleBytes;
  } cases[] = {{0, 0}, {0, 4000}, {100, 4000}};
  for (auto& c : cases) {
    auto s = MakeRef<TMemoryStream>();
    std::string prefix(c.at, 'p');
    s->WriteBuf(prefix.data(), static_cast<int32_t>(prefix.size()));
    auto w = MakeRef<TWavWriter>(s.Get(), false);
    w->WriteHeader(44100, 16, 2);
    std::vector<uint8_t> samples(c.sampleBytes, 7);
    w->WriteSamples(samples.data(), c.sampleBytes);
    w->Finish();
    EXPECT_EQ(s->GetSize(), c.at + 44 + c.sampleBytes);
    EXPECT_EQ(s->GetPosition(), c.at + 44);  // left at the first sample byte
    EXPECT_EQ(w->DataSize(), c.sampleBytes);
    const uint8_t* h = s->Memory() + c.at;
    EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
    // The RIFF size leaves out its own field and the tag before it: 44 - 8 = 36, so 4000 sample
    // bytes give 4036.
    EXPECT_EQ(U32(h + 4), 36u + c.sampleBytes);
    EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(U32(h + 16), 16u);
    EXPECT_EQ(h[20] | h[21] << 8, 1);
    EXPECT_EQ(h[22] | h[23] << 8, 2);
    EXPECT_EQ(U32(h + 24), 44100u);
    // Bytes per second: 44100 frames of 2 channels with 2 bytes each.
    EXPECT_EQ(U32(h + 28), 176400u);
    EXPECT_EQ(h[32] | h[33] << 8, 4);
    EXPECT_EQ(h[34] | h[35] << 8, 16);
    EXPECT_EQ(std::memcmp(h + 36, "data", 4), 0);
    EXPECT_EQ(U32(h + 40), static_cast<uint32_t>(c.sampleBytes));
    // Our own reader takes the file back.
    s->SetPosition(c.at);
    TWavInfo info;
    EXPECT_EQ(ReadWavHeader(s.Get(), info), 1);
    EXPECT_EQ(info.DataOffset, c.at + 44);
    EXPECT_EQ(info.DataSize, c.sampleBytes);
  }
}

TEST(WavWriter, FinishOnceCutsOldBytesAndIgnoresLateWrites) {
  auto s = MakeRef<TMemoryStream>();
  std::string old(10000, 'o');
  s->WriteBuf(old.data(), static_cast<int32_t>(old.size()));
  s->SetPosition(0);
  auto w = MakeRef<TWavWriter>(s.Get(), false);
  w->WriteHeader(8000, 16, 1);
  int16_t samples[100] = {};
  w->WriteSamples(samples, sizeof samples);
  w->Finish();
  std::string first = Bytes(s.Get());
  // The stream held 10000 bytes, so only a cut at the end of the samples gives 244.
  EXPECT_EQ(first.size(), 44u + 200);
  w->WriteSamples(samples, sizeof samples);
  w->Finish();
  EXPECT_EQ(Bytes(s.Get()), first);
  EXPECT_EQ(w->DataSize(), 200);

  // Without a header the sizes stay untouched and the size counts from the start.
  auto t = MakeRef<TMemoryStream>();
  auto raw = MakeRef<TWavWriter>(t.Get(), false);
  raw->WriteSamples(samples, 10);
  raw->Finish();
  EXPECT_EQ(raw->DataSize(), 10);
  EXPECT_EQ(t->GetPosition(), 0);
}

TEST(WavWriter, FileIsReadByFFmpeg) {
  std::string path = qvtest::FixtureDir() + "/ww_out.wav";
  TStream* file = CreateWriteStreamHook(UTF8ToUnicode(path), true);
  ASSERT_TRUE(file);
  std::vector<int16_t> samples(2 * 22050);
  // The ramp wraps: i = 2521 gives 32773, stored as -32763, so both signs and the high bytes get
  // tested.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 13);
  {
    auto w = Ref<TWavWriter>::Adopt(Create<TWavWriter>(file, true));
    w->WriteHeader(22050, 16, 2);
    w->WriteSamples(samples.data(), static_cast<int32_t>(samples.size() * 2));
  }  // released: finished by the clean-up, stream closed
  std::string raw;
  ASSERT_EQ(qvtest::RunFFmpeg({"-i", path, "-f", "s16le", "-"}, &raw), 0);
  ASSERT_EQ(raw.size(), samples.size() * 2);
  EXPECT_EQ(std::memcmp(raw.data(), samples.data(), raw.size()), 0);
  auto probe = qvtest::Probe(path);
  EXPECT_EQ(probe["streams.stream.0.sample_rate"], "22050");
  EXPECT_EQ(probe["streams.stream.0.channels"], "2");
}
