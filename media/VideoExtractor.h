// Decoding ahead of drawing: a worker thread over one frame source fills a small pool
// of pictures that the drawing side lends it. Taking the picture nearest to the time
// to show also tells the worker which frame to decode next, forwards or backwards.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/Monitors.h"
#include "media/VideoSource.h"

namespace qv {

// Frame index of a picture whose content was lost: matches no frame.
constexpr int32_t kLostFrameIndex = -2147483647;

// Time the workers of every extractor spent decoding frames and copying them into the
// pictures of their pools, and the frames they delivered, for measurements.
struct TExtractorTimes {
  std::atomic<int64_t> DecodeUs{0};
  std::atomic<int64_t> CopyUs{0};
  std::atomic<int64_t> Frames{0};
};
TExtractorTimes& ExtractorTimes();

// One picture of the pool.
class TVideoItem : public TRefObject {
  QV_CLASS(TVideoItem, TRefObject)
 public:
  // Takes over the caller's reference on picture.
  explicit TVideoItem(TYUVImage* picture);
  void Destroy() override;

  TYUVImage* Picture = nullptr;
  int32_t WantedIndex = -2;  // -2 while queued
  TFrameInfo Info{-2, -1.0, -1.0, false};
};

class TVideoExtractor : public TActiveMonitor {
  QV_CLASS(TVideoExtractor, TActiveMonitor)
 public:
  // Takes over the caller's reference on source and starts the worker. The worker
  // holds a reference on the extractor: call Stop before releasing it.
  TVideoExtractor(TFrameSource* source, bool reverse);
  void Destroy() override;

  // Queues the item (taking over the caller's reference) and clears the caller's pointer.
  void AddItem(TVideoItem*& item);
  // The queued item nearest to the frame of time ms (one reference, the caller's), or nil.
  TVideoItem* TakeFrame(double timeMs, double displayRate);
  // Asks for the frame of time ms (the first or last frame for a time outside the
  // clip) unless a queued item holds it; with wait, returns when the worker took the
  // request on, gave up on it or has no picture to decode it into, or a stop was
  // requested (of the extractor or of the task the caller runs in).
  void RequestFrame(double timeMs, bool wait);
  int32_t TimeToFrame(double timeMs);
  // Position of a queued item holding that frame (searching from the end), -1 when none.
  int32_t IndexOfFrame(int32_t index);
  bool GetItemTimes(int32_t position, double& startMs, double& endMs);
  int32_t GetCount();
  // Asks the worker to stop and releases every queued item.
  void Stop();

  int32_t GetRequestedIndex();
  // True when the worker gave up on that frame after failed decode rounds.
  bool GaveUpOn(int32_t index);
  void SetTimeOffset(int32_t offset);
  // Playing forward live: an idle worker decodes the frames after the one last taken
  // into the pictures it has spare, so that a clip shown in real time is ready ahead.
  void SetReadAhead(bool value);

 private:
  void Execute();
  int32_t IndexOfFrameLocked(int32_t index) const;
  bool GaveUpLocked(int32_t index) const;
  // Counts a failed decode of r; true when the worker gives up on it.
  bool DecodeFailedLocked(int32_t r);

  std::vector<TVideoItem*> FQueue;
  TFrameSource* FSource = nullptr;
  int32_t FRequestedIndex = -2;
  bool FReverse = false;
  int32_t FTimeOffset = 0;
  bool FReadAhead = false;
  int32_t FLastWanted = -2;   // the frame of the last TakeFrame
  int32_t FLastDecoded = -2;  // the frame the worker decoded last
  bool FFilling = false;      // the worker holds a picture out of the queue to fill it
  // The frame to decode ahead, -1 when none.
  int32_t ReadAheadLocked() const;
  // Failed rounds in a row on FFailedIndex, and the frames given up on (newest last).
  int32_t FFailedIndex = -2;
  int32_t FFailedRounds = 0;
  std::vector<int32_t> FGivenUp;
};

// Decode rounds a frame gets before the worker gives up on it, and the pause between
// two failed rounds.
constexpr int32_t kDecodeRounds = 3;
constexpr int32_t kDecodeRetryPauseMs = 10;

}  // namespace qv
