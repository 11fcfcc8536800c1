#include "media/VideoExtractor.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace qv {

namespace {

int64_t Distance(int32_t a, int32_t b) { return std::llabs(static_cast<int64_t>(a) - b); }

// Holds the monitor for a scope.
class TInside {
 public:
  explicit TInside(TMonitor* m) : M(m) { M->Enter(); }
  ~TInside() { M->Leave(); }
  TMonitor* M;
};

}  // namespace

TExtractorTimes& ExtractorTimes() {
  static TExtractorTimes times;
  return times;
}

// ---- TVideoItem ------------------------------------------------------------------------

TVideoItem::TVideoItem(TYUVImage* picture) : Picture(picture) {}

void TVideoItem::Destroy() {
  if (Picture) TRefObject::Release(Picture);
  Picture = nullptr;
  TRefObject::Destroy();
}

// ---- TVideoExtractor ---------------------------------------------------------------------

TVideoExtractor::TVideoExtractor(TFrameSource* source, bool reverse) : FSource(source), FReverse(reverse) {
  Run(TTask::Bind<&TVideoExtractor::Execute>(this), false);
}

void TVideoExtractor::Destroy() {
  Stop();
  if (FSource) TRefObject::Release(FSource);
  FSource = nullptr;
  TActiveMonitor::Destroy();
}

void TVideoExtractor::AddItem(TVideoItem*& item) {
  if (!item) return;
  TInside lock(this);
  item->WantedIndex = -2;
  FQueue.push_back(item);
  item = nullptr;
}

int32_t TVideoExtractor::TimeToFrame(double timeMs) {
  if (!FSource) return 0;
  double fps = FSource->Params.Fps;
  double x = fps > 0 ? timeMs + FTimeOffset / fps : timeMs;
  // The worker decodes frames of the clip only: a time before its start asks for the
  // first frame, one after its end for the last.
  int32_t index = std::max(FSource->TimeToIndex(x), 0);
  const int32_t count = FSource->Params.FrameCount;
  if (count > 0 && index > count - 1) index = count - 1;
  return index;
}

int32_t TVideoExtractor::IndexOfFrameLocked(int32_t index) const {
  for (int32_t i = static_cast<int32_t>(FQueue.size()) - 1; i >= 0; --i)
    if (FQueue[i]->Info.Index == index) return i;
  return -1;
}

TVideoItem* TVideoExtractor::TakeFrame(double timeMs, double displayRate) {
  const int32_t want = TimeToFrame(timeMs);
  const int32_t direction = FReverse ? -1 : 1;
  TInside lock(this);
  int32_t best = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(FQueue.size()); ++i) {
    if (best < 0) {
      best = i;
      continue;
    }
    const int32_t a = FQueue[i]->Info.Index, b = FQueue[best]->Info.Index;
    const int64_t da = Distance(a, want), db = Distance(b, want);
    if (da < db || (da == db && a < want && b >= want)) best = i;
  }
  if (best < 0) return nullptr;
  TVideoItem* item = FQueue[best];
  FQueue.erase(FQueue.begin() + best);
  item->WantedIndex = want;
  FLastWanted = want;

  int64_t next;
  if (displayRate > 0) {
    next = FSource ? FSource->TimeToIndex(timeMs + direction * 1000.0 / displayRate) : int64_t(want) + direction;
    if (next == want) next += direction;
  } else {
    next = int64_t(want) + direction;
  }
  // A frame past the end would be asked for again and again while the clip rests on
  // its last frame.
  const int32_t count = FSource ? FSource->Params.FrameCount : 0;
  const bool inClip = next >= 0 && next <= INT32_MAX && (count <= 0 || next < count);
  if (inClip && item->Info.Index != next && IndexOfFrameLocked(int32_t(next)) < 0 && !GaveUpLocked(int32_t(next)))
    FRequestedIndex = int32_t(next);
  return item;
}

void TVideoExtractor::RequestFrame(double timeMs, bool wait) {
  TInside lock(this);
  for (TVideoItem* item : FQueue)
    if (item->Picture && item->Picture->ContentLost) item->Info.Index = kLostFrameIndex;
  const int32_t f = TimeToFrame(timeMs);
  // A frame the worker gave up on is not asked for again: the nearest decoded one shows.
  if (IndexOfFrameLocked(f) < 0 && !GaveUpLocked(f)) FRequestedIndex = f;
  // The wait ends when the worker has taken the request on, gave up on it or cannot
  // take it (no picture to decode into), when the extractor stops, and when the task
  // the caller runs in is asked to stop.
  if (wait)
    while (!StopRequested() && FRequestedIndex == f && State() == asRunning && (!FQueue.empty() || FFilling))
      if (!WaitUnlessStopped(this)) break;
}

int32_t TVideoExtractor::IndexOfFrame(int32_t index) {
  TInside lock(this);
  return IndexOfFrameLocked(index);
}

bool TVideoExtractor::GetItemTimes(int32_t position, double& startMs, double& endMs) {
  TInside lock(this);
  if (position < 0 || position >= static_cast<int32_t>(FQueue.size())) return false;
  startMs = FQueue[position]->Info.StartMs;
  endMs = FQueue[position]->Info.EndMs;
  return true;
}

int32_t TVideoExtractor::GetCount() {
  TInside lock(this);
  return static_cast<int32_t>(FQueue.size());
}

bool TVideoExtractor::GaveUpLocked(int32_t index) const {
  return std::find(FGivenUp.begin(), FGivenUp.end(), index) != FGivenUp.end();
}

bool TVideoExtractor::GaveUpOn(int32_t index) {
  TInside lock(this);
  return GaveUpLocked(index);
}

bool TVideoExtractor::DecodeFailedLocked(int32_t r) {
  if (r != FFailedIndex) {
    FFailedIndex = r;
    FFailedRounds = 0;
  }
  if (++FFailedRounds < kDecodeRounds) return false;
  FFailedIndex = -2;
  FFailedRounds = 0;
  if (FGivenUp.size() >= 64) FGivenUp.erase(FGivenUp.begin());
  FGivenUp.push_back(r);
  // Waiters for r see the request change and go on with what the queue holds.
  if (FRequestedIndex == r) FRequestedIndex = -2;
  return true;
}

int32_t TVideoExtractor::GetRequestedIndex() {
  TInside lock(this);
  return FRequestedIndex;
}

void TVideoExtractor::SetTimeOffset(int32_t offset) {
  TInside lock(this);
  FTimeOffset = offset;
}

void TVideoExtractor::SetReadAhead(bool value) {
  TInside lock(this);
  FReadAhead = value;  // entering the monitor wakes the worker
}

int32_t TVideoExtractor::ReadAheadLocked() const {
  // Forward only, a few frames past the one shown, and never beyond the pictures spare.
  if (!FReadAhead || FReverse || FLastWanted < 0 || FLastDecoded < FLastWanted) return -1;
  const int32_t next = FLastDecoded + 1;
  const int32_t count = FSource ? FSource->Params.FrameCount : 0;
  if (next > FLastWanted + 3 || (count > 0 && next >= count)) return -1;
  if (IndexOfFrameLocked(next) >= 0 || GaveUpLocked(next)) return -1;
  return next;
}

void TVideoExtractor::Stop() {
  TInside lock(this);
  Terminate();
  for (TVideoItem* item : FQueue) TRefObject::Release(item);
  FQueue.clear();
}

void TVideoExtractor::Execute() {
  TFrameSource* source = FSource;
  if (source) TRefObject::AddRef(source);
  while (source) {
    int32_t r;
    {
      TInside lock(this);
      while (!StopRequested() && !(FRequestedIndex >= 0 && !FQueue.empty())) {
        const int32_t ahead = FQueue.empty() || FRequestedIndex >= 0 ? -1 : ReadAheadLocked();
        if (ahead >= 0) {
          FRequestedIndex = ahead;
          break;
        }
        Wait();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(0));
      r = FRequestedIndex;
      if (StopRequested()) break;
    }
    TFrameInfo info;
    using TClock = std::chrono::steady_clock;
    const auto decodeStart = TClock::now();
    const bool decoded = source->ReadFrame(r, info);
    ExtractorTimes().DecodeUs +=
        std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - decodeStart).count();
    if (StopRequested()) break;
    if (!decoded) {
      bool gaveUp;
      {
        TInside lock(this);
        gaveUp = DecodeFailedLocked(r);
      }
      // The request stands for a few rounds, with a pause so that a broken frame does not
      // keep the processor busy.
      if (!gaveUp) std::this_thread::sleep_for(std::chrono::milliseconds(kDecodeRetryPauseMs));
      continue;
    }

    TVideoItem* item = nullptr;
    {
      TInside lock(this);
      FLastDecoded = r;
      if (IndexOfFrameLocked(r) >= 0) {
        FRequestedIndex = -2;
        continue;
      }
      int32_t farthest = -1;
      for (int32_t i = 0; i < static_cast<int32_t>(FQueue.size()); ++i)
        if (farthest < 0 || Distance(FQueue[i]->Info.Index, r) > Distance(FQueue[farthest]->Info.Index, r))
          farthest = i;
      if (farthest < 0) continue;  // the drawing side took every picture meanwhile
      item = FQueue[farthest];
      FQueue.erase(FQueue.begin() + farthest);
      FFilling = true;
    }
    const auto copyStart = TClock::now();
    const bool copied = item->Picture && source->CopyToImage(item->Picture);
    if (copied) item->Picture->ContentLost = 0;
    ExtractorTimes().CopyUs += std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - copyStart).count();
    ++ExtractorTimes().Frames;
    item->Info = info;
    // A picture the frame did not reach still holds another frame: it goes back as lost,
    // never as this frame, which is tried again like one that did not decode.
    if (!copied) item->Info.Index = kLostFrameIndex;
    bool gaveUp = false;
    {
      TInside lock(this);
      FFilling = false;
      if (StopRequested()) {
        // Stop released the queue already; this item is no longer anybody's.
        TRefObject::Release(item);
        break;
      }
      FQueue.push_back(item);
      if (!copied) {
        gaveUp = DecodeFailedLocked(r);
      } else {
        if (r == FFailedIndex) FFailedIndex = -2;
        if (FRequestedIndex == r) FRequestedIndex = -2;
      }
    }
    if (!copied && !gaveUp) std::this_thread::sleep_for(std::chrono::milliseconds(kDecodeRetryPauseMs));
  }
  if (source) TRefObject::Release(source);
}

}  // namespace qv
