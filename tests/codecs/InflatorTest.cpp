/*
 * Checks TInflator by unpacking raw deflate streams packed at run time by Python's zlib and
 * comparing bytes or error texts. Unpack turns each run into one string, the output or "!" plus
 * the message, so good and failing inputs are compared alike. Memory streams carry the data on
 * both sides.
 */
#include <string>

#include <gtest/gtest.h>

#include "codecs/DeflateFixtures.h"
#include "codecs/Inflator.h"
#include "core/Streams.h"

using namespace qv;
using namespace qvtest;

namespace {

TMemoryStream* MemoryOf(const std::string& bytes) {
  auto* s = Create<TMemoryStream>();
  if (!bytes.empty()) s->WriteBuf(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Writing left the position at the end; without the rewind Inflate would start reading there.
  s->SetPosition(0);
  return s;
}

std::string Contents(TMemoryStream* s) {
  return std::string(reinterpret_cast<const char*>(s->Memory()), static_cast<size_t>(s->GetSize()));
}

// The unpacked bytes, or "!" + the error text.
std::string Unpack(const std::string& packed) {
  Ref<TMemoryStream> src(MemoryOf(packed)), dst(MemoryOf(""));
  // Gives up the creating reference; the Ref keeps the object alive until Unpack returns.
  src->Free();
  dst->Free();
  Ref<TInflator> inf(Create<TInflator>());
  inf->Free();
  try {
    inf->Inflate(src.Get(), dst.Get());
  } catch (const EZDecompressionError& e) {
    // Both work buffers must be empty after a failure too, not just after a normal end.
    EXPECT_TRUE(inf->InBuffer.empty() && inf->OutBuffer.empty());
    return "!" + e.Message();
  }
  EXPECT_TRUE(inf->InBuffer.empty() && inf->OutBuffer.empty());
  return Contents(dst.Get());
}

}  // namespace

TEST(Inflator, UnpacksRawDeflateWhateverTheBlockSize) {
  // Sizes around and far beyond the 32 KB buffers, stored and compressed.
  std::string expected = PythonBytes("out.write(" + PyPayload(3 * 1024 * 1024 + 123) + ")");
  ASSERT_EQ(expected.size(), 3u * 1024 * 1024 + 123);
  EXPECT_EQ(Unpack(PythonBytes(PyRawDeflate(PyPayload(3 * 1024 * 1024 + 123)))), expected);
  std::string stored = PythonBytes(PyRawDeflate(PyPayload(32768 + 5), 0));
  // Mask 6 picks bits 1 and 2 of the first byte, the deflate block type; 0 means stored.
  EXPECT_EQ(static_cast<uint8_t>(stored[0]) & 6, 0) << "level 0 makes stored blocks";
  EXPECT_EQ(Unpack(stored), expected.substr(0, 32768 + 5));
  EXPECT_EQ(Unpack(PythonBytes(PyRawDeflate("b'hello'")) + "trailing bytes after the end"), "hello");
}

// Input that runs out before the final block is a buffer error, malformed input a data error.
// Garbage 0xFF has type bits 11, which deflate reserves.
TEST(Inflator, FailuresRaiseZlibTexts) {
  struct {
    const char* name;
    std::string packed;
    const char* error;
  } cases[] = {
      {"empty source", "", "!buffer error"},
      {"zlib-wrapped", PythonBytes("out.write(zlib.compress(b'hello world'))"), "!data error"},
      {"cut short", PythonBytes(PyRawDeflate(PyPayload(100000))).substr(0, 20000), "!buffer error"},
      {"garbage", std::string("\xff\xff\xff\xff\xff\xff", 6), "!data error"},
  };
  for (auto& c : cases) EXPECT_EQ(Unpack(c.packed), c.error) << c.name;
}

TEST(Inflator, DestinationKeepsWhatWasWrittenBeforeAFailure) {
  std::string data = PythonBytes("out.write(" + PyPayload(200000) + ")");
  std::string packed = PythonBytes(PyRawDeflate(PyPayload(200000))).substr(0, 60000);
  Ref<TMemoryStream> src(MemoryOf(packed)), dst(MemoryOf(""));
  src->Free();
  dst->Free();
  Ref<TInflator> inf(Create<TInflator>());
  inf->Free();
  int progress = 0;
  inf->OnProgress = TMethod<void(TInflator*)>::FromCode([](void* n, TInflator*) { ++*static_cast<int*>(n); }, &progress);
  EXPECT_THROW(inf->Inflate(src.Get(), dst.Get()), EZDecompressionError);
  std::string got = Contents(dst.Get());
  // At least one full 32 KB of output must survive the exception, and it must be a true prefix of
  // the data.
  EXPECT_GE(got.size(), 32768u);
  EXPECT_EQ(got, data.substr(0, got.size()));
  EXPECT_GT(progress, 2);
}
