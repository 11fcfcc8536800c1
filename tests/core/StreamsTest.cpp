/*
 * Tests the stream base class through memory and string streams: typed reads and writes, growth,
 * copying, loading and text. A helper builds sources by filling a memory stream and rewinding it.
 * Three subclasses bring on the awkward cases: a source that can't tell its size, a sink that
 * fills up, and a source that claims more than it holds. Raw buffer calls report a short transfer
 * through their count, while typed calls raise, as do copies into a sink that takes too little.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/Streams.h"

using namespace qv;

namespace {

Ref<TMemoryStream> MemoryWith(std::vector<uint8_t> bytes) {
  auto s = MakeRef<TMemoryStream>();
  if (!bytes.empty()) s->WriteBuf(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// A source that can only be read forward: size -1, positions are ignored.
class TForwardOnly : public TStream {
  QV_CLASS(TForwardOnly, TStream)
 public:
  explicit TForwardOnly(int32_t total) : FTotal(total) {}
  int64_t GetPosition() override { return FDone; }
  void SetPosition(int64_t p) override { Positions.push_back(p); }
  int64_t GetSize() override { return -1; }
  void SetSize(int64_t) override {}
  int32_t Read(void* buffer, int32_t, int32_t offset, int32_t count) override {
    // Gives what is left, and 0 once FTotal bytes have gone out. The byte at position p is p
    // modulo 256.
    int32_t n = std::min(count, FTotal - FDone);
    for (int32_t i = 0; i < n; ++i) static_cast<uint8_t*>(buffer)[offset + i] = static_cast<uint8_t>(FDone + i);
    FDone += n;
    return n;
  }
  int32_t Write(const void*, int32_t, int32_t, int32_t) override { return 0; }
  std::vector<int64_t> Positions;

 private:
  int32_t FTotal;
  int32_t FDone = 0;
};

// Takes at most Limit bytes in total, then nothing.
class TShortSink : public TMemoryStream {
  QV_CLASS(TShortSink, TMemoryStream)
 public:
  explicit TShortSink(int32_t limit) : FLimit(limit) {}
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override {
    // The limit counts down over the calls, and a write past it is cut short without raising here.
    // With a limit of 3, a 4-byte write returns 3.
    int32_t n = std::min(count, FLimit);
    FLimit -= n;
    return n > 0 ? TMemoryStream::Write(buffer, high, offset, n) : 0;
  }
  // Copies go through Write, so the limit applies to them too.
  int64_t CopyFrom(TStream* source, int64_t count) override { return TStream::CopyFrom(source, count); }

 private:
  int32_t FLimit;
};

// Claims more bytes than it delivers.
class TOverstated : public TMemoryStream {
  QV_CLASS(TOverstated, TMemoryStream)
 public:
  // Reading still stops at the real end, so 5 stored bytes are announced as 11.
  int64_t GetSize() override { return TMemoryStream::GetSize() + 6; }
};

}  // namespace

TEST(Streams, TypedReadersFollowTheirByteOrder) {
  // Low byte first, 01 00 00 80 is 0x80000001: 2147483649 unsigned, and 2147483649 - 4294967296 =
  // -2147483647 signed.
  EXPECT_EQ(MemoryWith({0x01, 0x00, 0x00, 0x80})->ReadInt32(), -2147483647);
  EXPECT_EQ(MemoryWith({0x01, 0x00, 0x00, 0x80})->ReadUInt32(), 2147483649u);
  EXPECT_EQ(MemoryWith({0x00, 0x00, 0x01, 0x00})->ReadUInt32BE(), 256u);
  // High byte first this is 0xFFFE, and 65534 - 65536 = -2.
  EXPECT_EQ(MemoryWith({0xFF, 0xFE})->ReadSmallIntBE(), -2);
  EXPECT_EQ(MemoryWith({0x34, 0x12})->ReadWord(), 0x1234);
  EXPECT_EQ(MemoryWith({0x12, 0x34})->ReadWordBE(), 0x1234);
  EXPECT_EQ(MemoryWith({0x00, 0x00, 0x80, 0x3F})->ReadSingle(), 1.0f);
  EXPECT_EQ(MemoryWith({0xAB})->ReadByte(), 0xAB);
}

TEST(Streams, TypedWritersAreLittleEndian) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteByte(0x01);
  s->WriteShortInt(-1);
  s->WriteWord(0x0203);
  s->WriteInt32(0x04050607);
  s->WriteUInt32(0x80000000u);
  s->WriteSingle(1.0f);
  // Values follow in the order written, low byte first and without padding: 1 + 1 + 2 + 4 + 4 + 4
  // = 16 bytes.
  std::vector<uint8_t> expected = {0x01, 0xFF, 0x03, 0x02, 0x07, 0x06, 0x05, 0x04,
                                   0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x3F};
  ASSERT_EQ(s->GetSize(), 16);
  EXPECT_EQ(std::vector<uint8_t>(s->Memory(), s->Memory() + 16), expected);
}

TEST(Streams, ShortTypedTransfersRaise) {
  auto s = MemoryWith({1, 2, 3});
  s->SetPosition(3);
  EXPECT_THROW(s->ReadByte(), EStreamReadError);
  uint8_t buf[4];
  EXPECT_EQ(s->ReadBuf(buf, 4), 0);
  s->SetPosition(1);
  // Two bytes are left for a 4-byte value. They are consumed before the call raises, and the
  // position isn't put back.
  EXPECT_THROW(s->ReadInt32(), EStreamReadError);
  EXPECT_EQ(s->GetPosition(), 3);  // moved by the bytes that were there

  auto sink = MakeRef<TShortSink>(3);
  try {
    sink->WriteInt32(5);
    FAIL() << "no exception";
  } catch (const EStreamWriteError& e) {
    EXPECT_STREQ(e.what(), "Quorvane Exception: \"EStreamWriteError\"");
  }
  auto sink2 = MakeRef<TShortSink>(2047);
  EXPECT_THROW(sink2->WriteAnsiString(std::string(3000, 'x')), EStreamWriteError);
}

TEST(Streams, MemoryStreamPositionIsClamped) {
  auto s = MemoryWith(std::vector<uint8_t>(10, 7));
  s->SetPosition(1000);
  EXPECT_EQ(s->GetPosition(), 10);
  s->SetPosition(-5);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(s->BytesLeft(), 10);
}

TEST(Streams, MemoryStreamGrowthSteps) {
  auto s = MakeRef<TMemoryStream>();
  uint8_t b = 1;
  s->WriteBuf(&b, 1);
  EXPECT_EQ(s->Capacity(), 16);
  EXPECT_EQ(s->GetSize(), 1);
  std::vector<int32_t> capacities;
  // The stream holds 41 bytes by the end: the 17th raises the capacity to 32 and the 33rd to 48.
  for (int i = 0; i < 40; ++i) {
    s->WriteBuf(&b, 1);
    if (capacities.empty() || capacities.back() != s->Capacity()) capacities.push_back(s->Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{16, 32, 48}));

  // One large write jumps through the whole sequence at once.
  std::vector<int32_t> seen;
  // Each size is one more than a capacity in the sequence, so it forces the next step: 49 gives 48
  // + 64 = 112, 241 gives 240 + 64 = 304, and 305 gives 304 * 2 = 608.
  for (int32_t needed : {49, 113, 177, 241, 305, 609}) {
    auto t = MakeRef<TMemoryStream>();
    std::vector<uint8_t> data(static_cast<size_t>(needed), 0);
    t->WriteBuf(data.data(), needed);
    seen.push_back(t->Capacity());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{112, 176, 240, 304, 608, 1216}));
}

TEST(Streams, MemoryStreamSetSize) {
  auto s = MakeRef<TMemoryStream>();
  s->SetSize(5);
  // SetSize sets the capacity exactly, without the growth steps. Shrinking to 3 keeps the capacity
  // but pulls the position back to the new end; size 0 brings the capacity to 0 as well.
  EXPECT_EQ(s->Capacity(), 5);
  EXPECT_EQ(s->GetSize(), 5);
  s->SetPosition(5);
  s->SetSize(3);
  EXPECT_EQ(s->GetPosition(), 3);
  EXPECT_EQ(s->Capacity(), 5);
  s->SetSize(0);
  EXPECT_EQ(s->Capacity(), 0);
  EXPECT_EQ(s->GetSize(), 0);
}

TEST(Streams, WriteAndReadNeverPassTheCallersBuffer) {
  auto s = MakeRef<TMemoryStream>();
  uint8_t src[4] = {1, 2, 3, 4};
  // Count beyond the buffer: only the buffer's bytes from the offset go.
  EXPECT_EQ(s->Write(src, 3, 2, 100), 2);
  EXPECT_EQ(s->Write(src, 3, 9, 1), 0);
  EXPECT_EQ(s->GetSize(), 2);
  s->SetPosition(0);
  uint8_t dst[3] = {0, 0, 0};
  EXPECT_EQ(s->Read(dst, 1, 1, 100), 1);  // one byte fits after offset 1
  EXPECT_EQ(dst[1], 3);
  EXPECT_EQ(dst[2], 0);
}

TEST(Streams, CopyFromCopiesWhatIsLeft) {
  std::vector<uint8_t> data(50);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  auto src = MemoryWith(data);
  src->SetPosition(20);
  auto dst = MakeRef<TMemoryStream>();
  // Copying starts at the source's current position: 50 - 20 = 30 bytes, and running out before
  // 100 isn't an error.
  EXPECT_EQ(dst->CopyFrom(src.Get(), 100), 30);
  EXPECT_EQ(dst->Memory()[0], 20);

  // The default body through a stream that does not override it.
  src->SetPosition(20);
  auto sink = MakeRef<TShortSink>(1000);
  EXPECT_EQ(sink->CopyFrom(src.Get(), 100), 30);

  // A destination that takes less than it is given.
  src->SetPosition(0);
  auto shortSink = MakeRef<TShortSink>(10);
  EXPECT_THROW(shortSink->CopyFrom(src.Get(), 50), EStreamWriteError);
}

TEST(Streams, LoadFromStreamOfUnknownSize) {
  auto src = MakeRef<TForwardOnly>(70000);
  auto dst = MakeRef<TMemoryStream>();
  // A size of -1 gives no count to copy, so the end shows only when the source delivers no more.
  dst->LoadFromStream(src.Get());
  EXPECT_EQ(dst->GetSize(), 70000);
  EXPECT_EQ(dst->GetPosition(), 0);
  EXPECT_EQ(dst->Memory()[69999], static_cast<uint8_t>(69999));
  // Positioned at 0 for the copy, then back where it was.
  EXPECT_EQ(src->Positions, (std::vector<int64_t>{0, 0}));
}

TEST(Streams, LoadFromStreamRestoresPositionsAndRaisesWhenShort) {
  auto src = MemoryWith({1, 2, 3, 4, 5});
  src->SetPosition(3);
  auto dst = MakeRef<TStringStream>();
  dst->LoadFromStream(src.Get());
  EXPECT_EQ(src->GetPosition(), 3);
  EXPECT_EQ(dst->GetPosition(), 0);
  // DataString can be longer than the stream's size because it covers the capacity, so cut it to
  // the 5 bytes loaded.
  EXPECT_EQ(dst->DataString().substr(0, 5), std::string("\x01\x02\x03\x04\x05", 5));

  auto lying = MakeRef<TOverstated>();
  lying->WriteBuf("12345", 5);
  lying->SetPosition(2);
  auto sink = MakeRef<TShortSink>(1000);
  try {
    // 11 bytes are claimed and 5 delivered. The sink's limit of 1000 is out of reach, so the error
    // comes from the short source. Even then the source must be back at 2 and the sink at 0.
    sink->LoadFromStream(lying.Get());
    FAIL() << "no exception";
  } catch (const EStreamError& e) {
    // Checks the exact class, since the catch would also accept a derived one.
    EXPECT_STREQ(e.ClassName(), "EStreamError");
  }
  EXPECT_EQ(lying->GetPosition(), 2);
  EXPECT_EQ(sink->GetPosition(), 0);
}

TEST(Streams, UnicodeAndAnsiChars) {
  auto s = MakeRef<TMemoryStream>();
  s->WriteUnicodeString(u"ab");
  EXPECT_EQ(std::vector<uint8_t>(s->Memory(), s->Memory() + 4), (std::vector<uint8_t>{0x61, 0, 0x62, 0}));

  auto five = MemoryWith({0x41, 0x00, 0x42, 0x00, 0x43});
  std::u16string text = u"xyz";
  // Positions in the text start at 1. Five bytes hold two whole UTF-16 units, so the 'z' stays.
  EXPECT_EQ(five->ReadUnicodeChars(text, 1, 3), 2);
  EXPECT_EQ(text, u"ABz");

  auto bytes = MemoryWith({'1', '2', '3', '4'});
  std::string ansi = "abc";
  EXPECT_EQ(bytes->ReadAnsiChars(ansi, 2, 10), 2);  // never beyond the string's length
  EXPECT_EQ(ansi, "a12");
  ansi = "----";
  bytes->SetPosition(0);
  EXPECT_EQ(bytes->ReadAnsiChars(ansi, 0, 2), 2);  // start raised to 1
  EXPECT_EQ(ansi, "12--");

  // Writers clip (start, count) to the text and cross the chunk size.
  auto w = MakeRef<TMemoryStream>();
  // From position 2 on, "hello" has 4 characters, so the count of 100 is cut to 4.
  w->WriteAnsiChars("hello", 2, 100);
  std::u16string big(1500, u'\u20AC');
  w->WriteUnicodeChars(big, 1, 1500);
  EXPECT_EQ(w->GetSize(), 4 + 3000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(w->Memory()), 4), "ello");
  EXPECT_EQ(w->Memory()[4 + 2998], 0xAC);
  EXPECT_EQ(w->Memory()[4 + 2999], 0x20);
}

TEST(Streams, StringStreamKeepsTheOriginalString) {
  std::string original = "abc";
  auto s = MakeRef<TStringStream>(original);
  uint8_t buf[8];
  EXPECT_EQ(s->ReadBuf(buf, 8), 3);
  s->SetPosition(1);
  s->WriteByte('X');
  EXPECT_EQ(s->DataString(), "aXc");
  EXPECT_EQ(original, "abc");
  s->SetPosition(3);
  s->WriteByte('d');
  EXPECT_EQ(s->GetSize(), 4);
  EXPECT_EQ(s->DataString().size(), 19u);  // capacity 3 grows by 16
  EXPECT_EQ(s->DataString().substr(0, 4), "aXcd");

  auto src = MemoryWith({'1', '2', '3'});
  EXPECT_EQ(s->CopyFrom(src.Get(), 10), 3);
  EXPECT_EQ(s->DataString().substr(0, 7), "aXcd123");
  s->Clear();
  EXPECT_TRUE(s->DataString().empty());
}

TEST(Streams, HooksAnswerNothingWithoutTheFileModule) {
  // InitStreams replaces these global hooks, so they are put back for the other tests. The checks
  // are EXPECT, which carries on after a failure and so still reaches the restore.
  auto savedRead = OpenReadStreamHook;
  auto savedWrite = CreateWriteStreamHook;
  InitStreams();
  EXPECT_EQ(OpenReadStreamHook(u"/etc/hostname"), nullptr);
  EXPECT_EQ(CreateWriteStreamHook(u"/tmp/x", true), nullptr);
  OpenReadStreamHook = savedRead;
  CreateWriteStreamHook = savedWrite;
}
