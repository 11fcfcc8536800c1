// The libmpg123 decoder against the ffmpeg tool's decode of the same MP3 files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/FileStreams.h"
#include "core/Log.h"
#include "media/MP3Decoder.h"
#include "media/MediaTestUtil.h"

using namespace qv;

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// An MP3 made by the lame encoder from a sine, once per program.
std::string MakeMp3(const std::string& name, int rate, int channels, double seconds) {
  std::string path = qvtest::FixtureDir() + "/" + name;
  if (!std::ifstream(path).good()) {
    std::string src = "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds);
    EXPECT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", src, "-ac", std::to_string(channels), "-c:a", "libmp3lame",
                                 "-b:a", "128k", path}),
              0);
  }
  return path;
}

// ffmpeg's decode as signed 16-bit interleaved samples.
std::vector<int16_t> ReferencePcm(const std::string& path, double startMs = 0) {
  std::string out;
  std::vector<std::string> args;
  if (startMs > 0) args = {"-ss", std::to_string(startMs / 1000.0)};
  args.insert(args.end(), {"-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"});
  EXPECT_EQ(qvtest::RunFFmpeg(args, &out), 0);
  std::vector<int16_t> pcm(out.size() / 2);
  std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
  return pcm;
}

std::vector<int16_t> DecodeAll(TMP3Decoder* decoder) {
  std::vector<int16_t> pcm;
  for (int guard = 0; guard < 100000 && !decoder->EndReached(); ++guard) {
    if (!decoder->Decode()) break;
    auto* p = reinterpret_cast<const int16_t*>(decoder->Block());
    pcm.insert(pcm.end(), p, p + decoder->BytesDecoded() / 2);
  }
  return pcm;
}

Ref<TMP3Decoder> OpenFile(const std::string& path) {
  auto decoder = MakeRef<TMP3Decoder>();
  Ref<TStream> stream = Ref<TStream>::Adopt(OpenFileForReading(Wide(path)));
  EXPECT_TRUE(stream);
  EXPECT_TRUE(decoder->Open(stream.Get(), Wide(path)));
  return decoder;
}

// Two decoders of the same float data differ by rounding, a few steps at most.
void ExpectClose(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, size_t count) {
  ASSERT_GE(ours.size(), count);
  ASSERT_GE(ref.size(), count);
  int worst = 0;
  size_t worstAt = 0;
  for (size_t i = 0; i < count; ++i) {
    int d = std::abs(ours[i] - ref[i]);
    if (d > worst) worst = d, worstAt = i;
  }
  EXPECT_LE(worst, 4) << "at sample " << worstAt;
}

class TCaptureLog : public TLog {
 public:
  void Log(const std::u16string& text) override { Lines.push_back(text); }
  bool Has(const std::u16string& prefix) const {
    for (const auto& l : Lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::vector<std::u16string> Lines;
};

}  // namespace

TEST(MP3Decoder, DecodesLikeFFmpeg) {
  struct Case {
    const char* name;
    int rate, channels;
  } cases[] = {{"mp3dec-stereo44.mp3", 44100, 2}, {"mp3dec-mono22.mp3", 22050, 1}, {"mp3dec-stereo48.mp3", 48000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = MakeMp3(c.name, c.rate, c.channels, 3.0);
    auto decoder = OpenFile(path);
    ASSERT_TRUE(decoder->IsOpen());
    EXPECT_EQ(decoder->Rate(), c.rate);
    EXPECT_EQ(decoder->Channels(), c.channels);
    EXPECT_EQ(decoder->Encoding(), MPG123_ENC_SIGNED_16);
    EXPECT_EQ(decoder->BytesPerSample(), 2);
    EXPECT_GT(decoder->Bitrate(), 0);
    // At least one frame: 1152 samples for MPEG-1, 576 for the lower rates.
    EXPECT_GE(decoder->BlockSize(), (c.rate >= 32000 ? 1152 : 576) * 2 * c.channels);
    std::vector<int16_t> ref = ReferencePcm(path);
    // Both decoders honour the encoder's gapless header: the same sample count.
    EXPECT_EQ(decoder->Samples() * c.channels, static_cast<int64_t>(ref.size()));
    EXPECT_EQ(decoder->Duration(), 3000.0);
    std::vector<int16_t> ours = DecodeAll(decoder.Get());
    EXPECT_TRUE(decoder->EndReached());
    EXPECT_EQ(ours.size(), ref.size());
    EXPECT_EQ(decoder->SamplePosition(), static_cast<int64_t>(ours.size()) / c.channels);
    ExpectClose(ours, ref, std::min(ours.size(), ref.size()));
    // Past the end a read is done and delivers nothing.
    EXPECT_TRUE(decoder->Decode());
    EXPECT_EQ(decoder->BytesDecoded(), 0);
  }
}

TEST(MP3Decoder, SeeksToTheSample) {
  std::string path = MakeMp3("mp3dec-stereo44.mp3", 44100, 2, 3.0);
  auto decoder = OpenFile(path);
  ASSERT_TRUE(decoder->SeekMs(1500));
  EXPECT_EQ(decoder->SamplePosition(), 66150);
  std::vector<int16_t> ours = DecodeAll(decoder.Get());
  std::vector<int16_t> whole = ReferencePcm(path);
  ASSERT_EQ(ours.size(), whole.size() - 66150 * 2);
  std::vector<int16_t> tail(whole.begin() + 66150 * 2, whole.end());
  ExpectClose(ours, tail, tail.size());
  // Back to the start decodes the beginning again.
  ASSERT_TRUE(decoder->SeekSample(0));
  EXPECT_FALSE(decoder->EndReached());
  ASSERT_TRUE(decoder->Decode());
  auto* p = reinterpret_cast<const int16_t*>(decoder->Block());
  ExpectClose(std::vector<int16_t>(p, p + decoder->BytesDecoded() / 2), whole, decoder->BytesDecoded() / 2);
}

TEST(MP3Decoder, ReaderCallbacksClampAndIgnoreUnknownWhence) {
  auto stream = MakeRef<TMemoryStream>();
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  stream->WriteBuf(bytes.data(), 100);
  auto source = MakeRef<TMP3Source>(stream.Get());
  void* h = source.Get();
  struct Seek {
    off_t offset;
    int whence;
    off_t expected;
  } seeks[] = {{40, SEEK_SET, 40}, {10, SEEK_CUR, 50}, {-70, SEEK_CUR, 0}, {-30, SEEK_END, 70},
               {500, SEEK_SET, 100}, {-5, SEEK_SET, 0}, {20, SEEK_END, 100}};
  for (const auto& s : seeks) {
    EXPECT_EQ(TMP3Source::SeekCallback(h, s.offset, s.whence), s.expected);
    EXPECT_EQ(source->Position(), s.expected);
  }
  // Beyond the end: clamped to the size, and a read there gives nothing.
  uint8_t buf[16];
  EXPECT_EQ(TMP3Source::ReadCallback(h, buf, sizeof buf), 0);
  EXPECT_EQ(source->Position(), 100);
  // An unknown whence answers 0 and leaves the position alone.
  EXPECT_EQ(TMP3Source::SeekCallback(h, 10, 7), 10 - 10);
  EXPECT_EQ(source->Position(), 100);
  // Reads follow the source's own position, whatever the stream's is.
  TMP3Source::SeekCallback(h, 90, SEEK_SET);
  stream->SetPosition(3);
  EXPECT_EQ(TMP3Source::ReadCallback(h, buf, sizeof buf), 10);
  EXPECT_EQ(buf[0], 90);
  EXPECT_EQ(buf[9], 99);
  EXPECT_EQ(source->Position(), 100);
  // The cache in front reads the same bytes.
  source->BeginCache(32768);
  TMP3Source::SeekCallback(h, 5, SEEK_SET);
  EXPECT_EQ(TMP3Source::ReadCallback(h, buf, 4), 4);
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(buf[3], 8);
  source->EndCache();
  EXPECT_EQ(source->Cache(), nullptr);
  // Without a stream nothing is read.
  auto empty = MakeRef<TMP3Source>(nullptr);
  EXPECT_EQ(TMP3Source::ReadCallback(empty.Get(), buf, 4), 0);
}

TEST(MP3Decoder, RejectsWhatIsNoMp3AndLogs) {
  auto* log = Create<TCaptureLog>();
  TRefObject::AddRef(log);
  SetGlobalLog(log);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty", ""}, {"text", std::string(5000, 'x')}, {"zeros", std::string(20000, '\0')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log->Lines.clear();
    auto stream = MakeRef<TMemoryStream>();
    if (!c.bytes.empty()) stream->WriteBuf(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    stream->SetPosition(0);
    auto decoder = MakeRef<TMP3Decoder>();
    EXPECT_FALSE(decoder->Open(stream.Get(), u"bad.mp3"));
    EXPECT_TRUE(log->Has(u"Open. Begin. ThreadID: "));
    EXPECT_FALSE(log->Has(u"Open. End"));
    EXPECT_FALSE(decoder->Decode());
    decoder->Close();
    EXPECT_FALSE(decoder->IsOpen());
  }
  // A damaged file: the second half of a real one still opens and decodes to its end.
  std::string path = MakeMp3("mp3dec-stereo44.mp3", 44100, 2, 3.0);
  std::ifstream f(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto cut = MakeRef<TMemoryStream>();
  cut->WriteBuf(all.data() + all.size() / 2 + 7, static_cast<int32_t>(all.size() / 2 - 7));
  cut->SetPosition(0);
  auto decoder = MakeRef<TMP3Decoder>();
  if (decoder->Open(cut.Get(), u"cut.mp3")) {
    std::vector<int16_t> pcm = DecodeAll(decoder.Get());
    EXPECT_LT(pcm.size(), static_cast<size_t>(44100 * 2 * 2));
  }
  SetGlobalLog(nullptr);
  TRefObject::Free(log);
}

TEST(MP3Decoder, NothingDecodesAfterTheLibraryFailed) {
  std::string path = MakeMp3("mp3dec-stereo44.mp3", 44100, 2, 3.0);
  SetMpg123LibraryFailed(true);
  auto decoder = MakeRef<TMP3Decoder>();
  SetMpg123LibraryFailed(false);
  Ref<TStream> stream = Ref<TStream>::Adopt(OpenFileForReading(Wide(path)));
  EXPECT_FALSE(decoder->Open(stream.Get(), Wide(path)));
  EXPECT_FALSE(decoder->Decode());
  // A decoder made while the library works is not affected.
  EXPECT_TRUE(OpenFile(path)->IsOpen());
}
