#include "encoding/RenderPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "core/UString.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "render3d/PlanarFrame.h"
#include "tests/platform/WaitUntil.h"

using namespace qv;
using qv::test::WaitUntil;

namespace {

class TCaptureLog : public TLog {
 public:
  void Log(const std::u16string& text) override {
    std::lock_guard<std::mutex> lock(Mutex);
    Lines.push_back(UnicodeToUTF8(text));
  }
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> lock(Mutex);
    for (const auto& l : Lines)
      if (l == line) return true;
    return false;
  }
  std::mutex Mutex;
  std::vector<std::string> Lines;
};

Ref<TSysBitmap> Frame(int32_t w, int32_t h, uint8_t value) {
  Ref<TSysBitmap> b = Ref<TSysBitmap>::Adopt(CreateSysDirectBitmap(w, h, pfR8G8B8));
  for (int32_t y = 0; y < h; ++y) std::memset(b->ScanLine(y), value, static_cast<size_t>(w) * 3);
  return b;
}

uint8_t FirstByte(TSysBitmap* b) { return b->ScanLine(0)[0]; }

}  // namespace

TEST(RenderPool, LayoutAndVideoBlack) {
  struct Case {
    int32_t w, h, slots, expectSlots, row, frame, block;
  } cases[] = {
      {1366, 768, 3, 3, 4100, 3148800, 9446417},
      {1366, 768, 5, 3, 4100, 3148800, 9446417},
      {4, 2, 0, 1, 12, 24, 41},
      {3, 1, 2, 2, 12, 12, 41},
  };
  for (const auto& c : cases) {
    auto pool = MakeRef<TThreadRenderPool>(TSize{c.w, c.h}, c.slots);
    EXPECT_EQ(pool->SlotCount(), c.expectSlots);
    EXPECT_EQ(pool->RowBytes(), c.row);
    EXPECT_EQ(pool->FrameBytes(), c.frame);
    EXPECT_EQ(pool->BlockSize(), c.block);
    const uint8_t* m = pool->Memory();
    EXPECT_EQ(m[0], 0);
    // Seek request and every slot index -1.
    for (int32_t i = 0; i < 1 + c.expectSlots; ++i)
      for (int b = 0; b < 4; ++b) EXPECT_EQ(m[1 + 4 * i + b], 0xFF);
    // Every slot video black: V 128, U 128, Y 16 per pixel.
    for (int32_t s = 0; s < c.expectSlots; ++s) {
      TSysBitmap* slot = pool->Slot(s);
      ASSERT_NE(slot, nullptr);
      EXPECT_EQ(slot->ScanLine(0), m + 17 + static_cast<size_t>(s) * c.frame);
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) {
          const uint8_t* p = slot->ScanLine(y) + x * 3;
          ASSERT_EQ(p[0], 128);
          ASSERT_EQ(p[1], 128);
          ASSERT_EQ(p[2], 16);
        }
    }
    EXPECT_EQ(pool->Slot(c.expectSlots), nullptr);
  }
}

TEST(RenderPool, FramesInOrderAndSeeks) {
  auto* log = Create<TCaptureLog>();
  SetGlobalLog(log);
  auto pool = MakeRef<TThreadRenderPool>(TSize{8, 4}, 3);
  std::atomic<int32_t> rendered{0};
  std::atomic<int32_t> skipped{0};
  // The writer renders frame n with the byte value n, and follows seeks.
  std::thread writer([&] {
    int32_t index = 0;
    while (index < 200) {
      auto f = Frame(8, 4, static_cast<uint8_t>(index));
      if (!pool->PutFrame(f.Get(), TRect{0, 0, 8, 4})) break;
      if (!pool->CheckPosition(++index)) ++skipped;
      ++rendered;
    }
  });
  auto out = Frame(8, 4, 0);
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool->GetFrame(i, out.Get()));
    EXPECT_EQ(FirstByte(out.Get()), i);
  }
  EXPECT_FALSE(log->Has("seek idx 3"));
  // Reading out of order asks the writer to drop its slots and go on at 10.
  ASSERT_TRUE(pool->GetFrame(10, out.Get()));
  EXPECT_EQ(FirstByte(out.Get()), 10);
  EXPECT_TRUE(log->Has("seek idx 10"));
  ASSERT_TRUE(pool->GetFrame(11, out.Get()));
  EXPECT_EQ(FirstByte(out.Get()), 11);
  EXPECT_EQ(pool->ReadPosition(), 12);
  pool->Close();
  writer.join();
  EXPECT_TRUE(log->Has("Seek found 10"));
  EXPECT_GE(skipped.load(), 1);
  // The writer never runs more than the slots ahead of the reader.
  EXPECT_LE(pool->WritePosition(), 12 + 3 + 1);
  EXPECT_FALSE(pool->GetFrame(12, out.Get()));
  SetGlobalLog(nullptr);
}

namespace {
// Counts the times a side went to sleep in the pool, so a test knows it is waiting there.
class TWatchedPool : public TThreadRenderPool {
  QV_CLASS(TWatchedPool, TThreadRenderPool)
 public:
  using TThreadRenderPool::TThreadRenderPool;
  std::atomic<int> Sleeps{0};

 protected:
  void Wait() override {
    ++Sleeps;
    TThreadRenderPool::Wait();
  }
};
}  // namespace

TEST(RenderPool, CloseWakesBothSides) {
  // A reader waiting for a frame nobody writes.
  auto pool = MakeRef<TWatchedPool>(TSize{4, 4}, 1);
  std::atomic<int> result{-1};
  std::thread reader([&] { result = pool->GetFrame(0, nullptr) ? 1 : 0; });
  EXPECT_TRUE(WaitUntil([&] { return pool->Sleeps.load() > 0; }));
  EXPECT_EQ(result.load(), -1);
  pool->Close();
  reader.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(pool->IsClosed());

  // A writer waiting for a free slot.
  auto full = MakeRef<TWatchedPool>(TSize{4, 4}, 1);
  auto f = Frame(4, 4, 7);
  ASSERT_TRUE(full->PutFrame(f.Get(), TRect{0, 0, 4, 4}));
  std::atomic<int> put{-1};
  std::thread writer([&] { put = full->PutFrame(f.Get(), TRect{0, 0, 4, 4}) ? 1 : 0; });
  EXPECT_TRUE(WaitUntil([&] { return full->Sleeps.load() > 0; }));
  EXPECT_EQ(put.load(), -1);
  full->Close();
  writer.join();
  EXPECT_EQ(put.load(), 0);
  EXPECT_FALSE(full->PutFrame(f.Get(), TRect{0, 0, 4, 4}));
}

// The reader asks for exactly the frame the writer is waiting to put: that frame is
// kept and delivered.
TEST(RenderPool, SeekToTheFrameBeingPutKeepsIt) {
  auto pool = MakeRef<TThreadRenderPool>(TSize{4, 4}, 1);
  auto first = Frame(4, 4, 0), second = Frame(4, 4, 1);
  ASSERT_TRUE(pool->PutFrame(first.Get(), TRect{0, 0, 4, 4}));
  std::atomic<int> put{-1};
  std::thread writer([&] { put = pool->PutFrame(second.Get(), TRect{0, 0, 4, 4}) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto out = Frame(4, 4, 9);
  ASSERT_TRUE(pool->GetFrame(1, out.Get()));
  EXPECT_EQ(FirstByte(out.Get()), 1);
  writer.join();
  EXPECT_EQ(put.load(), 1);
  EXPECT_EQ(pool->WritePosition(), 2);
  pool->Close();
}

// Frames of planes go through the pool whole. Planes put again for a frame in which
// nothing moved are copied, and stay the writer's; planes the writer will not put again
// are taken without a copy, and the writer gets the slot's old buffer. The reader gets
// each frame at its size, in a buffer with the padding that lets it lend the planes on
// without a copy, and the buffers go round: none is lost and none is added per frame.
TEST(RenderPool, PlanesArriveWholeWhetherCopiedOrTaken) {
  auto pool = MakeRef<TThreadRenderPool>(TSize{8, 4}, 3);
  TPlanarFrame writer, reader;
  std::vector<const uint8_t*> buffers;
  for (int32_t n = 0; n < 12; ++n) {
    // Every third frame nothing moved: the planes of the frame before are put again, so
    // the frame before a repeat is copied; the others are taken.
    const bool repeat = n % 3 == 2, repeatedNext = n % 3 == 1;
    if (!repeat) {
      // A new frame arrives in whatever buffer the writer holds.
      ASSERT_TRUE(writer.SetSize(8, 4));
      writer.Data.reserve(writer.Data.size() + TPlanarFrame::Padding);
      std::memset(writer.Data.data(), 40 + n, writer.Data.size());
      writer.Valid = true;
    }
    const uint8_t* put = writer.Data.data();
    if (repeatedNext || repeat) {
      ASSERT_TRUE(pool->PutFrame(nullptr, TRect{0, 0, 8, 4}, &writer));
      EXPECT_TRUE(writer.Valid);
      EXPECT_EQ(writer.Data.data(), put);
      ASSERT_EQ(writer.Data.size(), 48u);
    } else {
      ASSERT_TRUE(pool->PutTakenPlanes(&writer, TRect{0, 0, 8, 4}));
      EXPECT_FALSE(writer.Valid) << n;
      EXPECT_NE(writer.Data.data(), put) << n;
    }
    ASSERT_TRUE(pool->GetFrame(n, nullptr, &reader));
    ASSERT_TRUE(reader.Valid);
    EXPECT_EQ(reader.Width, 8);
    EXPECT_EQ(reader.Height, 4);
    ASSERT_EQ(reader.Data.size(), 48u);
    EXPECT_TRUE(reader.Padded()) << n;
    if (!repeat && !repeatedNext) EXPECT_EQ(reader.Data.data(), put) << "taken, not copied: " << n;
    EXPECT_EQ(reader.Data[0], repeat ? 40 + n - 1 : 40 + n) << n;
    EXPECT_EQ(reader.Data[47], reader.Data[0]) << n;
    for (const uint8_t* b : {static_cast<const uint8_t*>(reader.Data.data()), static_cast<const uint8_t*>(writer.Data.data())})
      if (b && std::find(buffers.begin(), buffers.end(), b) == buffers.end()) buffers.push_back(b);
  }
  // The reader's and the writer's buffers and the slots' ones, no more.
  EXPECT_LE(buffers.size(), 5u);

  // Planes of another size than the pool's frames are packed in, and stay the writer's.
  ASSERT_TRUE(writer.SetSize(4, 2));
  std::memset(writer.Data.data(), 90, writer.Data.size());
  writer.Valid = true;
  ASSERT_TRUE(pool->PutTakenPlanes(&writer, TRect{0, 0, 4, 2}));
  EXPECT_TRUE(writer.Valid);
  EXPECT_EQ(writer.Width, 4);
  auto bitmap = Frame(8, 4, 0);
  ASSERT_TRUE(pool->GetFrame(12, bitmap.Get()));
  EXPECT_EQ(bitmap->ScanLine(0)[2], 90) << "Y of the packed frame";
}

// A decoded picture shared into planes (its rows where the decoder left them, wider than
// the picture) goes through the pool as it is, copied or taken: the reader reads the
// decoder's rows, at their pitch, and packs them as it would packs planes of its own. The
// picture is let go once no frame holds it any more. A sharing that does not fit leaves
// the frame as it was.
TEST(RenderPool, SharedPicturesGoThroughWithoutACopy) {
  // 8 x 4 with rows 16 bytes apart (chroma 8), each sample telling its plane, row and column.
  auto decoded = std::make_shared<std::vector<uint8_t>>(16 * 4 + 2 * 8 * 2);
  uint8_t* base = decoded->data();
  const uint8_t* rows[3] = {base, base + 64, base + 80};
  const int32_t pitches[3] = {16, 8, 8};
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t y = 0; y < (p ? 2 : 4); ++y)
      for (int32_t x = 0; x < (p ? 4 : 8); ++x) base[(rows[p] - base) + y * pitches[p] + x] = uint8_t(p * 64 + y * 8 + x);
  std::weak_ptr<const void> held = decoded;

  TPlanarFrame writer, reader;
  ASSERT_TRUE(writer.SetSize(8, 4));
  const int32_t narrow[3] = {7, 4, 4}, wide[3] = {16, 8, 8};
  const uint8_t* missing[3] = {rows[0], nullptr, rows[2]};
  struct TRefused {
    const char* Why;
    int32_t Width, Height;
    const uint8_t* const* Rows;
    const int32_t* Pitches;
    bool Keeper;
  };
  for (const TRefused& c : {TRefused{"a row narrower than the picture", 8, 4, rows, narrow, true},
                            TRefused{"a plane missing", 8, 4, missing, wide, true},
                            TRefused{"no size", 0, 4, rows, wide, true},
                            TRefused{"nothing keeping the rows", 8, 4, rows, wide, false}}) {
    EXPECT_FALSE(writer.Share(c.Width, c.Height, c.Rows, c.Pitches, c.Keeper ? decoded : nullptr)) << c.Why;
    EXPECT_FALSE(writer.IsShared()) << c.Why;
    EXPECT_EQ(writer.Width, 8) << c.Why;
  }

  ASSERT_TRUE(writer.Share(8, 4, rows, pitches, decoded));
  decoded.reset();
  writer.Valid = true;
  EXPECT_TRUE(writer.Padded());
  // Never written through: a writer sets a size of its own first.
  EXPECT_EQ(writer.Plane(0), nullptr);
  // What the pool's reader packs of it, against the same samples in planes of its own.
  TPlanarFrame own;
  ASSERT_TRUE(own.SetSize(8, 4));
  writer.CopyTo(own.Plane(0), 8, own.Plane(1), 4, own.Plane(2), 4);
  EXPECT_EQ(own.Plane(2)[1 * 4 + 3], 2 * 64 + 8 + 3);

  auto pool = MakeRef<TThreadRenderPool>(TSize{8, 4}, 3);
  auto packed = [](const TPlanarFrame& f) {
    auto b = Ref<TSysBitmap>::Adopt(CreateSysBitmap(8, 4, pfR8G8B8));
    EXPECT_TRUE(f.ToPackedYUV(b.Get()));
    std::string out;
    for (int32_t y = 0; y < 4; ++y) out.append(reinterpret_cast<const char*>(b->ScanLine(y)), 8 * 3);
    return out;
  };
  for (int32_t n = 0; n < 2; ++n) {
    const bool taken = n == 1;
    ASSERT_TRUE(taken ? pool->PutTakenPlanes(&writer, TRect{0, 0, 8, 4})
                      : pool->PutFrame(nullptr, TRect{0, 0, 8, 4}, &writer));
    EXPECT_EQ(writer.IsShared(), !taken) << n;
    ASSERT_TRUE(pool->GetFrame(n, nullptr, &reader));
    ASSERT_TRUE(reader.Valid);
    ASSERT_TRUE(reader.IsShared()) << n;
    EXPECT_EQ(std::as_const(reader).Plane(0), rows[0]) << "the decoder's rows, not a copy: " << n;
    EXPECT_EQ(reader.Pitch(0), 16);
    EXPECT_EQ(reader.Pitch(2), 8);
    EXPECT_TRUE(reader.Padded());
    EXPECT_EQ(packed(reader), packed(own)) << n;
  }
  EXPECT_FALSE(held.expired());
  // The reader's next frame of its own, the writer's frame emptied and the pool's slots
  // going with the pool let the picture go.
  ASSERT_TRUE(reader.SetSize(8, 4));
  writer.Unshare();
  EXPECT_EQ(writer.Width, 0);
  pool->Close();
  pool = nullptr;
  EXPECT_TRUE(held.expired());
}
