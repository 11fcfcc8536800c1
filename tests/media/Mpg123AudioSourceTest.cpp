// MP3 files through the audio opener chain, against the ffmpeg tool's decode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/FileStreams.h"
#include "media/Mpg123AudioSource.h"
#include "media/MediaTestUtil.h"

using namespace qv;

namespace {

// Widens byte by byte, which gives the right text only for ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The name alone decides whether a file is reused; encode and channels count only when it is first
// made. Each variant therefore needs a name of its own. The tone lasts 2 seconds at 44100 Hz,
// which is 88200 samples per channel.
std::string MakeAudio(const std::string& name, const std::vector<std::string>& encode, int channels = 2) {
  std::string path = qvtest::FixtureDir() + "/" + name;
  if (!std::ifstream(path).good()) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=2",
                                     "-ac", std::to_string(channels)};
    args.insert(args.end(), encode.begin(), encode.end());
    args.push_back(path);
    EXPECT_EQ(qvtest::RunFFmpeg(args), 0);
  }
  return path;
}

std::string Mp3(const std::string& name, int channels = 2) {
  // The format is stated outright, so the ending of the name, such as .MP3, has no part in
  // choosing it.
  return MakeAudio(name, {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"}, channels);
}

// Samples of all channels are interleaved, so the 2-second stereo file gives 176400 values. The
// raw copy relies on a little-endian host, as the tool is asked for s16le.
std::vector<int16_t> ReferencePcm(const std::string& path) {
  std::string out;
  EXPECT_EQ(qvtest::RunFFmpeg({"-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"}, &out), 0);
  std::vector<int16_t> pcm(out.size() / 2);
  std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
  return pcm;
}

// Reads until the source reports the end or an error, and leaves freeing the source to the caller.
std::vector<int16_t> ReadAll(TAudioSource* source) {
  std::vector<int16_t> pcm;
  std::vector<int16_t> buf(3000);  // not a multiple of the decoder's blocks
  // The bound lets a source that never ends fail the test instead of hanging it.
  for (int guard = 0; guard < 100000; ++guard) {
    // Read takes and returns bytes while the buffer counts 16-bit samples, hence the doubling here
    // and the halving below.
    int32_t got = source->Read(buf.data(), static_cast<int32_t>(buf.size() * 2));
    if (got <= 0) break;
    pcm.insert(pcm.end(), buf.begin(), buf.begin() + got / 2);
  }
  return pcm;
}

// Compares just the stretch both have, so a short or empty result can still give 0; callers check
// the sizes separately. The offset counts single samples, not stereo pairs.
int MaxDiff(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t offset = 0) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i + offset < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i + offset]));
  return worst;
}

// Records what the next opener in the chain was asked.
struct TNextCall {
  int Calls = 0;
  TStream* Stream = nullptr;
  std::u16string Name;
  bool HandOver = false;
  double Start = -1;
  // Stays -1 when the opener was not called or got no stream, which keeps it apart from a real
  // position 0.
  int64_t StreamPosition = -1;
};
TNextCall NextCall;

// Answering nullptr declines the file, and no reference to the stream is taken or released.
TAudioSource* RecordingOpener(TStream* stream, const std::u16string& name, bool handOver, double startMs) {
  ++NextCall.Calls;
  NextCall.Stream = stream;
  NextCall.Name = name;
  NextCall.HandOver = handOver;
  NextCall.Start = startMs;
  NextCall.StreamPosition = stream ? stream->Position() : -1;
  return nullptr;
}

// Restoring in the destructor also covers a failed ASSERT, which leaves the test function early;
// later tests would otherwise meet the recording opener.
class TNextOpenerScope {
 public:
  TNextOpenerScope() : FSaved(Mp3NextAudioOpener) {
    NextCall = TNextCall();
    Mp3NextAudioOpener = &RecordingOpener;
  }
  ~TNextOpenerScope() { Mp3NextAudioOpener = FSaved; }

 private:
  TAudioOpenerFunc FSaved;
};

}  // namespace

TEST(Mpg123AudioSource, OpensThroughTheOpenerChainAndDecodesLikeFFmpeg) {
  ASSERT_EQ(AudioOpenerHook, &OpenMp3AudioSource);
  struct Case {
    const char* name;
    int channels;
    uint32_t mask;
  } cases[] = {{"mp3src-stereo.mp3", 2, ChannelMaskStereo}, {"mp3src-mono.MP3", 1, ChannelMaskMono}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Mp3(c.name, c.channels);
    TAudioSource* source = OpenAudioFile(Wide(path), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->Is<TMpg123AudioSource>());
    const TAudioFormat& f = source->Format();
    EXPECT_EQ(f.SampleRate, 44100);
    EXPECT_EQ(f.BitsPerSample, 16);
    EXPECT_EQ(f.SampleFlags, asfSigned);
    EXPECT_EQ(f.Channels, c.channels);
    EXPECT_EQ(f.ChannelMask, c.mask);
    // MP3 frames hold 1152 samples, and 88200 is not a multiple of that. An exact 2000 ms
    // therefore requires that the padding added by encoding is not counted.
    EXPECT_EQ(source->Duration(), 2000.0);
    EXPECT_EQ(source->Position(), 0);
    std::vector<int16_t> ref = ReferencePcm(path);
    std::vector<int16_t> ours = ReadAll(source);
    EXPECT_EQ(ours.size(), ref.size());
    // Position counts bytes, two for each sample: 352800 at the end of the stereo file and 176400
    // for mono.
    EXPECT_EQ(source->Position(), static_cast<int64_t>(ours.size()) * 2);
    // Two decoders may round differently, so a few steps of the 16-bit range are allowed.
    EXPECT_LE(MaxDiff(ours, ref), 4);
    // The end stays the end.
    int16_t more[8];
    EXPECT_EQ(source->Read(more, sizeof more), 0);
    TRefObject::Free(source);
  }
}

TEST(Mpg123AudioSource, StartsAtTheStartTime) {
  std::string path = Mp3("mp3src-stereo.mp3");
  TAudioSource* source = OpenAudioFile(Wide(path), 1500);
  ASSERT_NE(source, nullptr);
  auto* mp3 = static_cast<TMpg123AudioSource*>(source);
  // 1500 ms at 44100 Hz is 66150 sample pairs of 4 bytes each, so the position counts from the
  // start of the file, not from the start time.
  EXPECT_EQ(source->Position(), 66150 * 4);
  EXPECT_EQ(source->GetPositionMs(), 1500.0);
  std::vector<int16_t> ours = ReadAll(source);
  // The decoder counts sample pairs from the start of the file as well, so it ends at 88200
  // although only 22050 were delivered.
  EXPECT_EQ(mp3->Decoder()->SamplePosition(), 88200);
  std::vector<int16_t> ref = ReferencePcm(path);
  // Here the unit is single samples: 176400 - 132300 leaves 44100, half a second of stereo.
  ASSERT_EQ(ours.size(), ref.size() - 66150 * 2);
  EXPECT_LE(MaxDiff(ours, ref, 66150 * 2), 4);
  TRefObject::Free(source);
}

// With handOver false the source must hold references of its own. Dropping the caller's before any
// data is read shows that these alone keep the stream alive.
TEST(Mpg123AudioSource, KeepsAStreamItIsNotHandedOver) {
  std::string path = Mp3("mp3src-stereo.mp3");
  TStream* stream = OpenFileForReading(Wide(path));
  ASSERT_NE(stream, nullptr);
  TAudioSource* source = OpenMp3AudioSource(stream, u"song.mp3", false, 0);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(stream->RefCount(), 3);  // the caller, the source and the decoder's reader
  TRefObject::Free(stream);  // the caller's own reference
  EXPECT_EQ(ReadAll(source).size(), ReferencePcm(path).size());
  TRefObject::Free(source);
}

TEST(Mpg123AudioSource, HandsOtherFilesToTheNextOpener) {
  TNextOpenerScope scope;
  std::string mp3 = Mp3("mp3src-stereo.mp3");
  std::string mp2 = MakeAudio("mp3src.mp2", {"-c:a", "mp2", "-b:a", "128k"});
  std::string text = qvtest::FixtureDir() + "/mp3src-text.mp3";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // loop opens the file.
  std::ofstream(text) << std::string(3000, 'q');
  std::string silent = qvtest::FixtureDir() + "/mp3src-empty.mp3";
  std::ofstream(silent).flush();
  struct Case {
    std::string file;
    std::u16string name;
  } cases[] = {
      {mp2, u"clip.mp2"},          // another extension: not even tried
      {mp3, u"clip.wav"},          // an MP3 under another name goes on as well
      {text, u"noise.mp3"},        // libmpg123 cannot open it
      {silent, u"empty.mp3"},      // nothing to decode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The scope object clears the record just once, so it is cleared again here; otherwise Calls
    // would add up over the cases.
    NextCall = TNextCall();
    TStream* stream = OpenFileForReading(Wide(c.file));
    ASSERT_NE(stream, nullptr);
    stream->SetPosition(0);
    EXPECT_EQ(OpenMp3AudioSource(stream, c.name, true, 250), nullptr);
    EXPECT_EQ(NextCall.Calls, 1);
    EXPECT_EQ(NextCall.Stream, stream);
    EXPECT_EQ(NextCall.Name, c.name);
    EXPECT_TRUE(NextCall.HandOver);
    EXPECT_EQ(NextCall.Start, 250.0);
    // A failed attempt to decode may have moved the stream, so the opener has to rewind it before
    // passing it on.
    EXPECT_EQ(NextCall.StreamPosition, 0);
    // The hand-over reference is the chain's to release; no opener took it here.
    EXPECT_EQ(stream->RefCount(), 1);
    TRefObject::Free(stream);
  }
}

TEST(Mpg123AudioSource, ADecodingErrorEndsTheData) {
  // The tail of a file cut in the middle of a frame, then garbage: whatever decodes
  // is delivered and the source ends without raising.
  std::string mp3 = Mp3("mp3src-stereo.mp3");
  std::ifstream in(mp3, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string damaged = qvtest::FixtureDir() + "/mp3src-damaged.mp3";
  {
    // The inner block closes the file, and so flushes it, before it is opened for reading.
    std::ofstream out(damaged, std::ios::binary);
    out << bytes.substr(0, bytes.size() / 2);
    for (int i = 0; i < 4000; ++i) out.put(static_cast<char>((i * 37) & 0xFF));
  }
  TAudioSource* source = OpenAudioFile(Wide(damaged), 0);
  // Refusing the damaged file is accepted too; the length is checked only when a source was made.
  if (source) {
    std::vector<int16_t> pcm = ReadAll(source);
    // Half of the file plus 4000 bytes is less data than the whole, about 20000 against 32000
    // bytes at 128 kbit/s, so it must not yield more samples.
    EXPECT_LE(pcm.size(), ReferencePcm(mp3).size());
    TRefObject::Free(source);
  }
}
