/*
 * Checks the pack and unpack streams that are looked up by method name: Store with ReStore, and
 * Deflate with Inflate. A test finds a method, opens its stream over a memory stream and moves
 * bytes through it. Deflate data is also exchanged with Python's zlib, so a mistake made the same
 * way in both directions still shows. Each stream must keep its own place in the underlying
 * stream, which some tests move between calls to prove it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/DeflateFixtures.h"
#include "codecs/PackStreams.h"
#include "core/Streams.h"

using namespace qv;
using namespace qvtest;

namespace {

Ref<TMemoryStream> Memory(const std::string& bytes = std::string()) {
  Ref<TMemoryStream> s(Create<TMemoryStream>());
  // The Ref holds its own reference, so Free gives up the one from creation and the stream lives
  // as long as the Ref.
  s->Free();
  if (!bytes.empty()) s->WriteBuf(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

std::string Contents(TMemoryStream* s) {
  return std::string(reinterpret_cast<const char*>(s->Memory()), static_cast<size_t>(s->GetSize()));
}

Ref<TUnpackStream> Unpacker(const char16_t* method, TStream* source, int64_t size) {
  TUnpackStreamClass cls = FindUnpackMethod(method);
  EXPECT_NE(cls, nullptr);
  Ref<TUnpackStream> s(cls(source, size));
  s->Free();
  return s;
}

// Read takes the last index of the buffer as its second argument, hence piece - 1. The limit is
// tested before a read, so the result can pass it by up to piece - 1 bytes.
std::string ReadInPieces(TStream* s, int32_t piece, size_t limit) {
  std::string out;
  std::vector<char> buf(piece);
  while (out.size() < limit) {
    int32_t got = s->Read(buf.data(), piece - 1, 0, piece);
    if (got <= 0) break;
    out.append(buf.data(), got);
  }
  return out;
}

}  // namespace

TEST(PackStreams, RegistriesFindMethodsWhateverTheCase) {
  EXPECT_EQ(FindPackMethod(u"store"), &TStoreStream::Create);
  EXPECT_EQ(FindPackMethod(u"DEFLATE"), &TDeflateStream::Create);
  EXPECT_EQ(FindUnpackMethod(u"restore"), &TRestoreStream::Create);
  EXPECT_EQ(FindUnpackMethod(u"Inflate"), &TInflateStream::Create);
  EXPECT_EQ(FindPackMethod(u"Zip"), nullptr);
  EXPECT_EQ(PackMethodNames(), (std::vector<std::u16string>{u"Store", u"Deflate"}));
}

TEST(PackStreams, DeflateThenInflateRoundTrips) {
  std::string data = PythonBytes("out.write(" + PyPayload(3 * 1024 * 1024) + ")");
  auto dest = Memory("0123456789");
  // The packer must start at this position and leave the ten digits in front of its output.
  dest->SetPosition(10);
  TPackStream* pack = FindPackMethod(u"Deflate")(dest.Get(), 3);
  pack->WriteBuf(data.data(), 1000);
  pack->WriteBuf(data.data() + 1000, static_cast<int32_t>(data.size()) - 1000);
  EXPECT_EQ(pack->GetSize(), static_cast<int64_t>(data.size()));
  EXPECT_THROW(pack->ReadByte(), EPackError);
  pack->Free();
  std::string packed = Contents(dest.Get());
  EXPECT_EQ(packed.substr(0, 10), "0123456789");
  ASSERT_GT(packed.size(), 1048576u + 10) << "the random parts keep the packed data above one buffer";

  // Python's inflater agrees with the packed bytes.
  TTestDir dir;
  dir.Write("p.bin", packed.substr(10));
  // The window value -15 makes zlib expect raw deflate data, without header or checksum.
  EXPECT_EQ(PythonBytes("out.write(zlib.decompress(open('" + dir.Sys("p.bin") + "','rb').read(), -15))"), data);

  dest->SetPosition(10);
  // Inflate starts at the source position it finds at creation, here 10; the loop below moves the
  // source to 0 before each read.
  auto inflate = Unpacker(u"Inflate", dest.Get(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(inflate->GetSize(), static_cast<int64_t>(data.size()));
  EXPECT_THROW(inflate->WriteByte(1), EUnpackError);
  // Small reads, with the source moved away between reads, equal one large read.
  std::string small;
  std::vector<char> buf(777);
  for (;;) {
    dest->SetPosition(0);
    int32_t got = inflate->Read(buf.data(), 776, 0, 777);
    if (got <= 0) break;
    small.append(buf.data(), got);
  }
  EXPECT_TRUE(small == data) << small.size();
  inflate->SetPosition(0);
  // The limit is one byte above the size, so surplus output would show too.
  EXPECT_TRUE(ReadInPieces(inflate.Get(), 4 * 1024 * 1024, data.size() + 1) == data);
}

TEST(PackStreams, InflateSeeksBackwardsAndStopsAtTheEnd) {
  std::string data = PythonBytes("out.write(" + PyPayload(300000) + ")");
  auto src = Memory(PythonBytes(PyRawDeflate(PyPayload(300000))) + "tail");
  auto inflate = Unpacker(u"Inflate", src.Get(), 300000);
  inflate->SetPosition(250000);
  EXPECT_EQ(ReadInPieces(inflate.Get(), 1000, 5000), data.substr(250000, 5000));
  // A step backwards: five reads of 1000 bytes have left the stream at 255000.
  inflate->SetPosition(1234);
  EXPECT_EQ(inflate->GetPosition(), 1234);
  EXPECT_EQ(ReadInPieces(inflate.Get(), 100, 3000), data.substr(1234, 3000));
  inflate->SetPosition(10'000'000);  // past the end: stops there instead of waiting
  EXPECT_EQ(inflate->GetPosition(), 300000);
  char c;
  EXPECT_EQ(inflate->Read(&c, 0, 0, 1), 0);
}

TEST(PackStreams, DamagedInflateDataRaises) {
  std::string packed = PythonBytes(PyRawDeflate(PyPayload(300000)));
  // Input that runs out gives a buffer error. A first byte of 0xFF selects block type 3, which
  // deflate reserves, so the garbage gives a data error.
  struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"cut short", packed.substr(0, packed.size() / 2), "buffer error"},
      {"empty", "", "buffer error"},
      {"garbage", std::string(64, '\xff'), "data error"},
  };
  for (auto& c : cases) {
    auto src = Memory(c.bytes);
    auto inflate = Unpacker(u"Inflate", src.Get(), 300000);
    try {
      // The limit lies above the stated 300000 bytes, so the loop cannot end on it before the
      // lacking data is asked for.
      ReadInPieces(inflate.Get(), 65536, 400000);
      ADD_FAILURE() << c.name;
    } catch (const EZDecompressionError& e) {
      EXPECT_EQ(e.Message(), c.error) << c.name;
    }
  }
}

TEST(PackStreams, StoreWritesFromTheDestinationPosition) {
  auto dest = Memory(std::string(100, '.'));
  dest->SetPosition(100);
  TPackStream* store = FindPackMethod(u"Store")(dest.Get(), 5);
  store->WriteBuf("abc", 3);
  dest->SetPosition(0);  // moved by someone else: the next write still follows on
  store->WriteBuf("de", 2);
  EXPECT_EQ(store->GetSize(), 5);
  store->Free();
  EXPECT_EQ(Contents(dest.Get()), std::string(100, '.') + "abcde");

  dest->SetPosition(100);
  auto restore = Unpacker(u"ReStore", dest.Get(), 5);
  // ReStore was opened at 100 and must still read from there.
  dest->SetPosition(0);
  EXPECT_EQ(ReadInPieces(restore.Get(), 2, 10), "abcde");
}

TEST(PackStreams, LevelIndexesOutsideTheRangeAreRefused) {
  auto dest = Memory();
  for (int8_t level : {-2, 6, 100}) EXPECT_THROW(TDeflateStream::Create(dest.Get(), level), EPackError) << int(level);
  for (int8_t level = -1; level <= 5; ++level) {
    TPackStream* s = TDeflateStream::Create(dest.Get(), level);
    s->WriteBuf("x", 1);
    // Finish ends the packed data while the stream object lives on; later writes must raise, and
    // Free must still work.
    static_cast<TDeflateStream*>(s)->Finish();
    EXPECT_THROW(s->WriteBuf("y", 1), EPackError);
    s->Free();
  }
}
