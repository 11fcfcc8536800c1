/*
 * Tests three stream wrappers: a block cache for reads, a window onto part of a stream, and a
 * standard stream buffer. The first two mostly work on memory streams with a known byte pattern
 * that log the reads reaching them, so a test can check both the bytes returned and what was
 * fetched to get them. A small counter object receives the chunk callbacks. Ownership is checked
 * through reference counts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <istream>
#include <iterator>
#include <ostream>
#include <vector>

#include "core/StreamAdapters.h"

using namespace qv;

namespace {

// A memory source that counts the reads that reach it.
class TCountingSource : public TMemoryStream {
  QV_CLASS(TCountingSource, TMemoryStream)
 public:
  explicit TCountingSource(int32_t size) {
    std::vector<uint8_t> data(static_cast<size_t>(size));
    // The i / 256 term makes neighbouring 256-byte stretches differ: i * 7 alone repeats every 256
    // bytes, so data from a wrong block would look right. Byte 0 is 0 and byte 256 is 1.
    for (int32_t i = 0; i < size; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / 256);
    WriteBuf(data.data(), size);
    SetPosition(0);
  }
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override {
    // Logged before the read, which moves the position.
    Reads.push_back({GetPosition(), count});
    return TMemoryStream::Read(buffer, high, offset, count);
  }
  static uint8_t ByteAt(int32_t i) { return static_cast<uint8_t>(i * 7 + i / 256); }
  std::vector<std::pair<int64_t, int32_t>> Reads;
};

struct TChunkCounter {
  int Calls = 0;
  void OnChunk(TPartialStream*) { ++Calls; }
};

std::string ErrorText(const std::function<void()>& f) {
  try {
    // Other exception types pass through. A call that raises nothing gives "(none)", which matches
    // no expected message.
    f();
  } catch (const TCommonException& e) {
    return e.what();
  }
  return "(none)";
}

}  // namespace

TEST(CachedReadStream, FetchesOnlyTheTouchedBlocksOnce) {
  auto source = MakeRef<TCountingSource>(100000);
  auto cached = MakeRef<TCachedReadStream>(source.Get(), false, 32768);
  cached->SetPosition(70000);
  // 100000 bytes need four blocks of 32768, which makes 131072.
  EXPECT_EQ(cached->CacheCapacity(), 131072);
  source->Reads.clear();
  uint8_t buf[10];
  ASSERT_EQ(cached->ReadBuf(buf, 10), 10);
  ASSERT_EQ(source->Reads.size(), 1u);
  // 70000 lies in the third block, 65536 to 98303, and that block is fetched whole.
  EXPECT_EQ(source->Reads[0], (std::pair<int64_t, int32_t>{65536, 32768}));
  EXPECT_EQ(cached->BlockFill(), (std::vector<int32_t>{0, 0, 32768, 0}));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], TCountingSource::ByteAt(70000 + i));

  cached->SetPosition(70000);
  ASSERT_EQ(cached->ReadBuf(buf, 10), 10);
  EXPECT_EQ(source->Reads.size(), 1u);  // second read served from the cache

  // A read across a block border and the source's end fetches the missing part only.
  cached->SetPosition(98000);
  uint8_t tail[4000];
  // 2000 bytes are left before 100000. The first 304, up to 98303, are already cached, so one read
  // at 98304 brings the other 1696.
  EXPECT_EQ(cached->ReadBuf(tail, 4000), 2000);
  EXPECT_EQ(source->Reads.size(), 2u);
  EXPECT_EQ(source->Reads[1].first, 98304);
  EXPECT_EQ(tail[1999], TCountingSource::ByteAt(99999));
  EXPECT_EQ(cached->ReadBuf(tail, 10), 0);
}

TEST(CachedReadStream, PositionsAndSizesComeFromTheSource) {
  auto source = MakeRef<TCountingSource>(100000);
  auto cached = MakeRef<TCachedReadStream>(source.Get(), false, 10);
  // The requested size of 10 is raised to 64.
  EXPECT_EQ(cached->BlockSize(), 64);
  cached->SetPosition(200000);
  EXPECT_EQ(cached->GetPosition(), 100000);
  EXPECT_EQ(cached->GetSize(), 100000);
  // Clearing the cache then reading again refills it.
  cached->Clear();
  cached->SetPosition(5);
  uint8_t b[3];
  ASSERT_EQ(cached->ReadBuf(b, 3), 3);
  EXPECT_EQ(b[2], TCountingSource::ByteAt(7));
}

TEST(CachedReadStream, OwnedSourceIsReleasedWithIt) {
  TCountingSource* source = Create<TCountingSource>(100);
  // The extra reference keeps the source alive after cached is freed, so that its count can still
  // be read.
  TRefObject::AddRef(source);
  TCachedReadStream* cached = Create<TCachedReadStream>(source, true, 64);
  EXPECT_EQ(source->RefCount(), 2);
  cached->Free();
  EXPECT_EQ(source->RefCount(), 1);
  source->Free();
}

TEST(PartialStream, WindowLimitsAndMessages) {
  auto source = MakeRef<TCountingSource>(100);
  // 90 + 20 passes the source's 100 bytes, so the constructor raises.
  EXPECT_EQ(ErrorText([&] { MakeRef<TPartialStream>(source.Get(), 90, 20, false); }), "Insufficient Source Size");
  auto part = MakeRef<TPartialStream>(source.Get(), 90, 10, false);
  uint8_t buf[32];
  EXPECT_EQ(part->ReadBuf(buf, 32), 10);
  EXPECT_EQ(buf[0], TCountingSource::ByteAt(90));
  EXPECT_EQ(part->GetPosition(), 10);
  part->SetPosition(10);  // the window's end is a valid position
  EXPECT_EQ(ErrorText([&] { part->SetPosition(11); }), "Incorrect Position");
  EXPECT_EQ(ErrorText([&] { part->SetPosition(-1); }), "Incorrect Position");
  EXPECT_EQ(ErrorText([&] { part->SetSize(5); }), "Stream Cannot be resized");
  // Two bytes of the window are left, so 'a' and 'b' land at 98 and 99 of the source.
  part->SetPosition(8);
  EXPECT_EQ(part->WriteBuf("abcd", 4), 2);  // a write stops at the window's end too
  EXPECT_EQ(source->Memory()[99], 'b');
}

TEST(PartialStream, ChunkHandlerCallsAndClamping) {
  auto source = MakeRef<TCountingSource>(100000);
  TChunkCounter counter;
  auto part = MakeRef<TPartialStream>(source.Get(), 0, 100000, false);
  part->SetReader(TPartialStream::TChunkHandler::Bind<&TChunkCounter::OnChunk>(&counter), 32768);
  std::vector<uint8_t> buf(100000);
  EXPECT_EQ(part->ReadBuf(buf.data(), 100000), 100000);
  EXPECT_EQ(counter.Calls, 4);  // 32768, 32768, 32768, 1696

  // Chunk sizes are held between 256 and 1048576. With an empty handler the size goes back to
  // 32768, whatever is asked.
  part->SetReader(TPartialStream::TChunkHandler::Bind<&TChunkCounter::OnChunk>(&counter), 10);
  EXPECT_EQ(part->ChunkSize(), 256);
  part->SetReader(TPartialStream::TChunkHandler::Bind<&TChunkCounter::OnChunk>(&counter), 5000000);
  EXPECT_EQ(part->ChunkSize(), 1048576);
  part->SetReader(TPartialStream::TChunkHandler(), 100);
  EXPECT_EQ(part->ChunkSize(), 32768);
}

TEST(PartialStream, CopyFromWritesToTheSourceWithTwoCallsPerChunk) {
  auto target = MakeRef<TMemoryStream>();
  target->SetSize(1000);
  auto part = MakeRef<TPartialStream>(target.Get(), 100, 500, false);
  TChunkCounter counter;
  part->SetReader(TPartialStream::TChunkHandler::Bind<&TChunkCounter::OnChunk>(&counter), 256);
  auto from = MakeRef<TCountingSource>(600);
  // The copy fills 100 to 699 of the target, past the window's end at 600. Its chunks are 256, 256
  // and 88 bytes.
  EXPECT_EQ(part->CopyFrom(from.Get(), 600), 600);  // not limited by the window
  EXPECT_EQ(counter.Calls, 6);                      // 3 chunks, 2 calls each
  EXPECT_EQ(target->Memory()[100], TCountingSource::ByteAt(0));
  EXPECT_EQ(target->Memory()[699], TCountingSource::ByteAt(599));
}

TEST(RtlStreamAdapter, IsAStandardStreamBuffer) {
  auto* mem = Create<TMemoryStream>();
  mem->WriteAnsiString("line one\nline two\n");
  mem->SetPosition(0);
  TRtlStreamAdapter adapter(mem);
  std::istream in(&adapter);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "line one");
  EXPECT_EQ(adapter.GetPosition(), 9);  // read-ahead is not counted
  // The text has 18 bytes, so this seeks to 14, the start of "two".
  in.seekg(-4, std::ios_base::end);
  std::getline(in, line);
  EXPECT_EQ(line, "two");
  in.clear();
  in.seekg(5);
  EXPECT_EQ(in.tellg(), 5);
  // Both streams work through the one adapter: the write starts at 5, where the input stream was
  // last put, and overwrites "one".
  std::ostream out(&adapter);
  out << "ONE" << std::flush;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mem->Memory()), 9), "line ONE\n");
  out.seekp(0, std::ios_base::end);
  out << "three";
  out.flush();
  // The 18 bytes of text plus the 5 of "three".
  EXPECT_EQ(adapter.GetSize(), 23);
  adapter.SetSize(4);
  EXPECT_EQ(mem->GetSize(), 4);
}

TEST(RtlStreamAdapter, ReleasesTheWrappedStream) {
  auto* mem = Create<TMemoryStream>();
  TRefObject::AddRef(mem);
  {
    TRtlStreamAdapter adapter(mem);
    // The reference added above outlives the adapter, so the count can still be read after the
    // adapter has dropped its own.
    EXPECT_EQ(mem->RefCount(), 2);
  }
  EXPECT_EQ(mem->RefCount(), 1);
  mem->Free();
}
