/*
 * Feeds JPEG byte strings, built segment by segment, to ReadJpegICCProfile and compares the
 * profile it returns. Segment and IccChunk assemble the markers, and Walk runs the reader with a
 * capturing global log, so a case checks both the bytes and the messages. Two further tests cover
 * a stream too large to be read and a real file whose profile needs several segments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/JpegFixtures.h"
#include "codecs/JpegIccProfile.h"
#include "core/Log.h"

using namespace qv;

namespace {

// The big-endian length counts its own two bytes and the payload but not the marker: a 14-byte
// payload gives 00 10.
std::string Segment(uint8_t code, const std::string& payload) {
  const size_t length = payload.size() + 2;
  return std::string("\xFF") + char(code) + char(length >> 8) + char(length & 0xFF) + payload;
}

// The explicit 12 keeps the identifier's closing NUL. With the length field and the two numbering
// bytes, 16 bytes of the segment length come before any profile data. Chunk numbers start at 1.
std::string IccChunk(int number, int count, const std::string& data) {
  return Segment(0xE2, std::string("ICC_PROFILE\0", 12) + char(number) + char(count) + data);
}

const std::string kSoi = "\xFF\xD8";
const std::string kJfif = Segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
// The scan data follows the segment and is not counted in its length.
const std::string kSos = Segment(0xDA, std::string("\x01\x01\0\0\x3F\0", 6)) + "scan data";

class TCaptureLog : public TLog {
 public:
  void Log(const std::u16string& text) override { Lines.push_back(text); }
  std::vector<std::u16string> Lines;
};

struct TWalk {
  std::string Profile;
  std::vector<std::u16string> Log;
};

// Installs a fresh log for each call, so lines from one case cannot reach the next. The lines are
// copied into the result before the log is uninstalled and released.
TWalk Walk(const std::string& bytes) {
  auto* log = Create<TCaptureLog>();
  TRefObject::AddRef(log);
  SetGlobalLog(log);
  auto stream = qvtest::MemoryStreamOf(bytes);
  const std::vector<uint8_t> profile = ReadJpegICCProfile(stream.Get());
  TWalk walk{std::string(profile.begin(), profile.end()), log->Lines};
  SetGlobalLog(nullptr);
  log->Free();
  return walk;
}

// Reports a size and counts what is read.
class THugeStream : public TStream {
 public:
  int64_t GetPosition() override { return 0; }
  void SetPosition(int64_t) override {}
  int64_t GetSize() override { return 120 * 1024 * 1024; }
  void SetSize(int64_t) override {}
  // Counts the bytes asked for, though none are delivered, so even an attempted read shows up in
  // Reads.
  int32_t Read(void*, int32_t, int32_t, int32_t count) override {
    Reads += count;
    return 0;
  }
  int32_t Write(const void*, int32_t, int32_t, int32_t) override { return 0; }
  int64_t Reads = 0;
};

}  // namespace

// The walker's cases: each file and what it gives, and the log lines it writes.
TEST(JpegIccProfile, WalksMarkersToTheProfile) {
  // Offsets in the expected log lines count from the start of the file: SOI takes 2 bytes and the
  // JFIF segment 18, so the stray byte sits at 20. The chunk cut to 30 bytes has 18 of marker and
  // header, leaving 12 of the 24 bytes in p1.
  const std::string p1 = "first part of a profile ", p2 = "second part ", p3 = "third";
  // The payload is longer than an ICC header, so its identifier is what sets it apart from a
  // profile chunk.
  const std::string flashPix = Segment(0xE2, std::string("FPXR\0\0\0\0\0\0\0\0\0\0extension data", 28));
  struct {
    const char* what;
    std::string file;
    std::string profile;
    std::vector<std::u16string> log;
  } cases[] = {
      {"one chunk after JFIF", kSoi + kJfif + IccChunk(1, 1, p1) + kSos, p1, {}},
      {"chunks joined in chunk order", kSoi + IccChunk(2, 3, p2) + kJfif + IccChunk(1, 3, p1) + IccChunk(3, 3, p3) + kSos,
       p1 + p2 + p3, {}},
      {"a chunk missing", kSoi + IccChunk(1, 3, p1) + IccChunk(3, 3, p3) + kSos, "", {}},
      {"a chunk twice", kSoi + IccChunk(1, 2, p1) + IccChunk(1, 2, p1) + IccChunk(2, 2, p2) + kSos, "", {}},
      {"counts that disagree", kSoi + IccChunk(1, 2, p1) + IccChunk(2, 3, p2) + kSos, "", {}},
      {"FlashPix APP2 passed over", kSoi + flashPix + IccChunk(1, 1, p1) + kSos, p1, {}},
      {"first marker not SOI", "\xFF\xE0" + kJfif.substr(2) + IccChunk(1, 1, p1), "", {}},
      {"duplicate FF", "\xFF\xFF\xD8" + IccChunk(1, 1, p1), p1, {u"Error: duplicate $FF encountered at 1"}},
      {"stray byte", kSoi + kJfif + "!" + IccChunk(1, 1, p1), "", {u"Error: marker expected at 20"}},
      {"scan before APP2", kSoi + kJfif + kSos + IccChunk(1, 1, p1), "", {}},
      {"end before APP2", kSoi + kJfif, "", {u"Jpeg Marker expected"}},
      // Lengths too short for their header give nothing, never a zero-padded block.
      {"APP2 length below 16", kSoi + Segment(0xE2, "ICC_PRO") + kSos, "", {}},
      {"APP2 length below 2", kSoi + "\xFF\xE2\x00\x01" + std::string(40, '\0'), "", {}},
      {"chunk cut by the end", kSoi + IccChunk(1, 1, p1).substr(0, 30), "", {}},
  };
  for (const auto& c : cases) {
    const TWalk walk = Walk(c.file);
    EXPECT_EQ(walk.Profile, c.profile) << c.what;
    // An empty list is a check as well: the case must write no line at all.
    EXPECT_EQ(walk.Log, c.log) << c.what;
  }
}

TEST(JpegIccProfile, HugeStreamsAreNotRead) {
  auto stream = MakeRef<THugeStream>();
  EXPECT_TRUE(ReadJpegICCProfile(stream.Get()).empty());
  EXPECT_EQ(stream->Reads, 0);
}

// A profile above 64 KB spans several segments; joined, it is what exiftool extracts.
TEST(JpegIccProfile, LargeProfileEqualsExiftool) {
  qvtest::TTestDir d;
  ASSERT_TRUE(qvtest::Sh("convert rose: -profile /usr/share/color/icc/ITULab.icc " + d.Sys("big.jpg")));
  // Sh discards the output of the whole command, but the inner redirection still sends the profile
  // to the file.
  ASSERT_TRUE(qvtest::Sh("exiftool -icc_profile -b " + d.Sys("big.jpg") + " > " + d.Sys("big.icc")));
  const std::string expected = d.Read("big.icc");
  // Proves the profile had to be split: a segment length is at most 65535, which leaves 65519
  // profile bytes after the 16 of header.
  ASSERT_GT(expected.size(), 65536u);
  auto stream = qvtest::MemoryStreamOf(d.Read("big.jpg"));
  const std::vector<uint8_t> profile = ReadJpegICCProfile(stream.Get());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both profiles in full.
  EXPECT_TRUE(std::string(profile.begin(), profile.end()) == expected);
}
