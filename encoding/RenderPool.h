// The bounded queue of finished frames between the frame renderer's thread (writer)
// and the encoder's video callback (reader): up to three R8G8B8 frame slots in one
// block behind a 17-byte header. The reader may ask the writer to continue at another
// frame; the writer then drops what it holds and renders from there.
#pragma once
#include <cstdint>

#include "core/Geometry.h"
#include "core/RefObject.h"
#include "render3d/PlanarFrame.h"

namespace qv {

class TSysBitmap;
class TBitmap;
class TMonitor;

class TRenderPool : public TRefObject {
  QV_CLASS(TRenderPool, TRefObject)
 public:
  static constexpr int32_t HeaderSize = 17;
  static constexpr int32_t MaxSlots = 3;

  void Destroy() override;

  // Writer: waits for a free slot and stores the bitmap in it at frameRect, or the
  // planes when given (a frame of 4:2:0 planes, kept as such). True without storing
  // when a seek moved the write position (see CheckPosition); false once closed.
  bool PutFrame(TBitmap* bitmap, const TRect& frameRect, const TPlanarFrame* planes = nullptr);
  // As PutFrame with planes, for planes the writer does not put again: a frame of the
  // pool's size goes in without a copy, its buffer exchanged for the slot's old one, which
  // the planes then hold (samples of no use, Valid cleared). Planes of another size are
  // put as PutFrame puts them, and stay the writer's.
  bool PutTakenPlanes(TPlanarFrame* planes, const TRect& frameRect);
  // True when index is the write position; index becomes the write position.
  bool CheckPosition(int32_t& index);
  // Reader: the frame of that index, asking the writer to seek when it is not the
  // next one in order; false once closed. A frame stored as planes goes into planes when
  // given (Valid set; the bitmap is left alone), else it is packed into the bitmap; a
  // frame stored as a bitmap goes into the bitmap (clearing planes' Valid), or without
  // one into planes, 4:2:0 as the encoder packs it.
  bool GetFrame(int32_t frameIndex, TBitmap* bitmap, TPlanarFrame* planes = nullptr);
  void Close();
  bool IsClosed();

  int32_t SlotCount() const { return FSlotCount; }
  int32_t BlockSize() const { return FBlockSize; }
  int32_t FrameBytes() const { return FFrameBytes; }
  int32_t RowBytes() const { return FRowBytes; }
  const uint8_t* Memory() const { return FMemory; }
  // The slot's bitmap, video black until a frame is put into it.
  TSysBitmap* Slot(int32_t index) const;
  int32_t WritePosition() const { return FWritePosition; }
  int32_t ReadPosition() const { return FReadPosition; }

 protected:
  // Derived constructors call this once their lock exists.
  void Build(const TSize& frameSize, int32_t slotCount);
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Inside the lock: sleeps until the other side takes the lock.
  virtual void Wait() = 0;
  virtual uint8_t* AllocateBlock(int32_t size) = 0;
  virtual void FreeBlock(uint8_t* block) = 0;

  uint8_t* FMemory = nullptr;
  int32_t FBlockSize = 0;

 private:
  bool Put(TBitmap* bitmap, const TRect& frameRect, const TPlanarFrame* planes, TPlanarFrame* taken);
  void RequestSeek(int32_t index);
  int32_t SeekRequest() const;
  void SetSeekRequest(int32_t index);
  int32_t SlotIndex(int32_t slot) const;
  void SetSlotIndex(int32_t slot, int32_t index);

  int32_t FSlotCount = 0;
  int32_t FRowBytes = 0;
  int32_t FFrameBytes = 0;
  TSysBitmap* FSlots[MaxSlots] = {};
  // Frames stored as planes, beside the block (the block's slot is then unused).
  TPlanarFrame FPlanes[MaxSlots];
  bool FPlanar[MaxSlots] = {};
  // A slot is made black when first used as a bitmap: slots that only ever hold planes
  // leave their part of the block untouched (never made resident).
  mutable bool FFilled[MaxSlots] = {};
  void FillSlot(int32_t slot) const;
  int32_t FWritePosition = 0;
  int32_t FReadPosition = 0;
};

// A pool for two threads of one process: heap memory and a monitor.
class TThreadRenderPool : public TRenderPool {
  QV_CLASS(TThreadRenderPool, TRenderPool)
 public:
  TThreadRenderPool(const TSize& frameSize, int32_t slotCount);
  void Destroy() override;

 protected:
  void Lock() override;
  void Unlock() override;
  void Wait() override;
  uint8_t* AllocateBlock(int32_t size) override;
  void FreeBlock(uint8_t* block) override;

 private:
  TMonitor* FMonitor = nullptr;
};

}  // namespace qv
