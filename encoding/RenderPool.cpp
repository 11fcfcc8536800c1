/*
 * Hands frames from one writer to one reader through slots tagged with a frame index, where -1
 * means free. The writer claims a free slot, fills it outside the lock and then publishes the
 * index; the reader waits for its index, takes the frame outside the lock and frees the slot. The
 * closed flag, a pending seek and the slot indexes sit in the block's header and are shared under
 * the lock. Each side advances its own position, and a seek moves the writer's.
 */
#include "encoding/RenderPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "core/ColorTypes.h"
#include "core/Log.h"
#include "core/Monitors.h"
#include "core/UString.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"

namespace qv {

namespace {
void LogIndex(const char16_t* text, int32_t index) { GetGlobalLog()->LogInt(text, index, u""); }

// Built byte by byte, lowest first, because the header's fields start at odd offsets. The top byte
// is made unsigned before the shift, which could otherwise run into the sign bit.
int32_t Get32(const uint8_t* p) {
  uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}
// The two frames' buffers (or shared pictures) change hands, each with its own size;
// Valid stays with each.
void ExchangeBuffers(TPlanarFrame& a, TPlanarFrame& b) {
  // The swap carries Valid along with the buffers, so both flags are saved and put back.
  const bool aValid = a.Valid, bValid = b.Valid;
  std::swap(a, b);
  a.Valid = aValid;
  b.Valid = bValid;
}
void Put32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

// Calls the pure virtual AllocateBlock, so it cannot run from this class's own constructor.
void TRenderPool::Build(const TSize& frameSize, int32_t slotCount) {
  FSlotCount = std::clamp(slotCount, 1, MaxSlots);
  int32_t width = std::max(frameSize.cx, 0), height = std::max(frameSize.cy, 0);
  // Rounds the row up to a multiple of 4 bytes: width 5 needs 15 and gets 16, width 4 gets exactly
  // 12. Width 0 is handled apart because the formula would give 4.
  FRowBytes = width > 0 ? ((width * 3 - 1) / 4 + 1) * 4 : 0;
  int64_t frameBytes = static_cast<int64_t>(FRowBytes) * height;
  // Computed in 64 bits. For 1920x1080 a row is 5760 bytes and a frame 6220800, so three slots and
  // the header take 18662417.
  int64_t blockSize = FSlotCount * frameBytes + HeaderSize;
  // The header fields are 32-bit: a block that does not fit them is no pool.
  FMemory = blockSize <= INT32_MAX ? AllocateBlock(static_cast<int32_t>(blockSize)) : nullptr;
  if (!FMemory) {
    // With no slots, Put and GetFrame return false before they touch the null block.
    FSlotCount = 0;
    return;
  }
  FFrameBytes = static_cast<int32_t>(frameBytes);
  FBlockSize = static_cast<int32_t>(blockSize);
  // Zero means "open" for the first byte, but it is a real frame index, so the other fields are
  // set to -1 next. The frame area is not cleared.
  std::memset(FMemory, 0, HeaderSize);
  SetSeekRequest(-1);
  for (int32_t i = 0; i < FSlotCount; ++i) SetSlotIndex(i, -1);
  for (int32_t i = 0; i < FSlotCount; ++i) {
    TScanLines rows(static_cast<size_t>(height));
    uint8_t* first = FMemory + HeaderSize + static_cast<size_t>(i) * FFrameBytes;
    for (int32_t y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = first + static_cast<size_t>(y) * FRowBytes;
    FSlots[i] = Create<TSysBitmap>(TSize{width, height}, pfR8G8B8, std::move(rows), FRowBytes);
  }
}

void TRenderPool::FillSlot(int32_t slot) const {
  // The flag also guards stored frames: a slot marked before its first copy is not painted black
  // by a later call of Slot.
  if (FFilled[slot] || !FSlots[slot]) return;
  FFilled[slot] = true;
  // The slots hold packed YUV, in which black is 16, 128, 128 and not zeros.
  FSlots[slot]->FillRect(TRect{0, 0, FSlots[slot]->Width(), FSlots[slot]->Height()}, MakeFColorA(16, 128, 128, 255));
}

TSysBitmap* TRenderPool::Slot(int32_t index) const {
  if (index < 0 || index >= MaxSlots) return nullptr;
  FillSlot(index);
  return FSlots[index];
}

void TRenderPool::Destroy() {
  // The bitmaps go before the block, since their rows point into it.
  for (TSysBitmap*& slot : FSlots) TRefObject::Free(std::exchange(slot, nullptr));
  if (FMemory) FreeBlock(std::exchange(FMemory, nullptr));
  TRefObject::Destroy();
}

// Header layout: byte 0 closed, bytes 1 to 4 the seek request, then 4 bytes per slot, so slot 2
// ends at byte 16. Once both threads run, call these four only inside the lock.
int32_t TRenderPool::SeekRequest() const { return Get32(FMemory + 1); }
void TRenderPool::SetSeekRequest(int32_t index) { Put32(FMemory + 1, index); }
int32_t TRenderPool::SlotIndex(int32_t slot) const { return Get32(FMemory + 5 + 4 * slot); }
void TRenderPool::SetSlotIndex(int32_t slot, int32_t index) { Put32(FMemory + 5 + 4 * slot, index); }

bool TRenderPool::IsClosed() {
  if (!FMemory) return true;
  Lock();
  bool closed = FMemory[0] != 0;
  Unlock();
  return closed;
}

void TRenderPool::Close() {
  if (!FMemory) return;
  Lock();
  // Nothing sets this back to 0. Both waiting loops test it on each pass, so a sleeping side gives
  // up when it wakes.
  FMemory[0] = 1;
  Unlock();
}

bool TRenderPool::PutFrame(TBitmap* bitmap, const TRect& frameRect, const TPlanarFrame* planes) {
  return Put(bitmap, frameRect, planes, nullptr);
}

bool TRenderPool::PutTakenPlanes(TPlanarFrame* planes, const TRect& frameRect) {
  // The same planes go in twice: once to be read, once as permission to take their buffer.
  return Put(nullptr, frameRect, planes, planes);
}

bool TRenderPool::Put(TBitmap* bitmap, const TRect& frameRect, const TPlanarFrame* planes, TPlanarFrame* taken) {
  if (FSlotCount <= 0) return false;
  int32_t remembered = FWritePosition;
  int32_t slot = -1;
  Lock();
  while (FMemory[0] == 0) {
    // Looked at before the search for a slot, so a seek also frees a writer facing a full pool.
    // With 5, 6 and 7 stored and 8 being put, a request for 20 empties all slots and sets the
    // write position to 20; frame 8 is then dropped.
    int32_t request = SeekRequest();
    if (request >= 0) {
      FWritePosition = request;
      LogIndex(u"Seek found ", FWritePosition);
      SetSeekRequest(-1);
      for (int32_t i = 0; i < FSlotCount; ++i) SetSlotIndex(i, -1);
      // A seek to the very frame being put keeps it: it needs a slot like any other.
      continue;
    }
    for (int32_t i = 0; i < FSlotCount && slot < 0; ++i)
      if (SlotIndex(i) < 0) slot = i;
    if (slot >= 0) break;
    Wait();
  }
  if (FMemory[0] != 0) {
    Unlock();
    return false;
  }
  // The copying runs unlocked. The slot still reads -1, so the reader does not take it for a
  // frame.
  Unlock();
  // Returns true because the pool is still open; the writer learns the new index from
  // CheckPosition.
  if (FWritePosition != remembered) {
    LogIndex(u"Skip frame ", remembered);
    return true;
  }
  FPlanar[slot] = false;
  const bool whole =
      planes && planes->Valid && planes->Width == FSlots[slot]->Width() && planes->Height == FSlots[slot]->Height();
  // Must come before the copy, or the black would cover the frame.
  if (!whole) FillSlot(slot);
  if (whole && taken) {
    // Not put again: the buffers change hands.
    ExchangeBuffers(FPlanes[slot], *taken);
    taken->Valid = false;
    FPlanar[slot] = true;
  } else if (whole) {
    // Copied (a shared picture shared again): the writer puts the same planes again for a
    // frame in which nothing moved. The copy keeps the padding past the planes, so the
    // reader can lend them on.
    FPlanes[slot].CopyFrom(*planes);
    FPlanar[slot] = true;
  } else if (planes && planes->Valid) {
    // Planes of another size than the frame go in packed, like a bitmap of their size.
    Ref<TSysBitmap> packed = Ref<TSysBitmap>::Adopt(CreateSysBitmap(planes->Width, planes->Height, pfR8G8B8));
    if (planes->ToPackedYUV(packed.Get()))
      FSlots[slot]->CopyRect(frameRect, packed.Get(), TPoint{}, TSysBitmap::pmNone);
  } else if (bitmap) {
    FSlots[slot]->CopyRect(frameRect, bitmap, TPoint{}, TSysBitmap::pmNone);
  }
  Lock();
  // Written only once the frame is complete, because this index is what lets the reader in.
  SetSlotIndex(slot, remembered);
  Unlock();
  ++FWritePosition;
  return true;
}

// After the seek from 8 to 20, a writer that asks with 9 gets false and 20, and renders on from
// there.
bool TRenderPool::CheckPosition(int32_t& index) {
  bool same = index == FWritePosition;
  index = FWritePosition;
  return same;
}

// There is one request field, so a newer seek replaces one the writer has not yet seen.
void TRenderPool::RequestSeek(int32_t index) {
  Lock();
  SetSeekRequest(index);
  LogIndex(u"seek idx ", index);
  Unlock();
}

bool TRenderPool::GetFrame(int32_t frameIndex, TBitmap* bitmap, TPlanarFrame* planes) {
  if (FSlotCount <= 0) return false;
  // Both positions start at 0, so reading in order from frame 0 sends no seek. Asking for frame 5
  // twice does, as the position is 6 after the first time.
  if (FReadPosition != frameIndex) {
    RequestSeek(frameIndex);
    FReadPosition = frameIndex;
  }
  int32_t slot = -1;
  Lock();
  while (FMemory[0] == 0) {
    for (int32_t i = 0; i < FSlotCount && slot < 0; ++i)
      if (SlotIndex(i) == frameIndex) slot = i;
    if (slot >= 0) break;
    Wait();
  }
  // Frames still stored when the pool closes are not handed out.
  if (FMemory[0] != 0) {
    Unlock();
    return false;
  }
  Unlock();
  if (FPlanar[slot] && planes) {
    // The slot's buffer is replaced whole by the next put: the two are exchanged.
    ExchangeBuffers(*planes, FPlanes[slot]);
    planes->Valid = true;
  } else if (FPlanar[slot]) {
    if (bitmap && bitmap->Is<TSysBitmap>() && !FPlanes[slot].ToPackedYUV(static_cast<TSysBitmap*>(bitmap))) {
      // When the planes cannot be packed straight into the caller's bitmap, they go through a
      // temporary one of their own size.
      Ref<TSysBitmap> packed = Ref<TSysBitmap>::Adopt(CreateSysBitmap(FPlanes[slot].Width, FPlanes[slot].Height, pfR8G8B8));
      if (FPlanes[slot].ToPackedYUV(packed.Get())) bitmap->CopyFrom(packed.Get());
    }
  } else if (bitmap) {
    bitmap->CopyFrom(FSlots[slot]);
    if (planes) planes->Valid = false;
  } else if (planes) {
    planes->Valid = planes->FromPackedYUV(FSlots[slot]);
  }
  Lock();
  // Freed only after the frame has been taken; any earlier, the writer could overwrite it during
  // the copy.
  SetSlotIndex(slot, -1);
  Unlock();
  ++FReadPosition;
  return true;
}

TThreadRenderPool::TThreadRenderPool(const TSize& frameSize, int32_t slotCount) {
  FMonitor = Create<TMonitor>();
  Build(frameSize, slotCount);
}

// Both threads must have left the pool by now, as nothing here closes it or waits for them.
void TThreadRenderPool::Destroy() {
  TRenderPool::Destroy();
  TRefObject::Free(std::exchange(FMonitor, nullptr));
}

void TThreadRenderPool::Lock() { FMonitor->Enter(); }
void TThreadRenderPool::Unlock() { FMonitor->Leave(); }
// Call with the monitor held. The callers check their condition again after each wake, so waking
// without news does no harm.
void TThreadRenderPool::Wait() { FMonitor->Wait(); }

uint8_t* TThreadRenderPool::AllocateBlock(int32_t size) {
  return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
}
void TThreadRenderPool::FreeBlock(uint8_t* block) { std::free(block); }

}  // namespace qv
