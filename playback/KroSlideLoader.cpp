/*
 * Prepares slides around the show time on a loader thread and delivers them to the main thread in
 * small sets that hold references. Each round matches the producer's frame size to the surface,
 * then lets the slide cache take one load step at the time in Timing. The cache's change callback
 * wraps its slides in a set and pushes it on Chain, and a posted message later hands the sets
 * over, oldest first. Both threads use Chain, so it is swapped out under the lock and worked on
 * outside it.
 */
#include "playback/KroSlideLoader.h"

#include <algorithm>
#include <utility>

#include "core/SysUtils.h"
#include "imaging/ColorProfile.h"
#include "playback/KroDrawController.h"
#include "scene/SlideHost.h"
#include "scene/SlideProducer.h"

namespace qv {

// Copied into a loader by its constructor, so a later change here reaches only loaders made
// afterwards.
bool KroLoaderFrameSizeFlag = false;

// ---- Set of prepared slides -----------------------------------------------------------

void TSlidesCache::Destroy() {
  // The chain is freed one by one, not recursively.
  TSlidesCache* next = std::exchange(Next, nullptr);
  while (next) {
    TSlidesCache* after = std::exchange(next->Next, nullptr);
    TRefObject::Free(next);
    next = after;
  }
  ReleaseAll();
  TRefObject::Destroy();
}

TDrawContainer* TSlidesCache::Items(int32_t index) const {
  return index >= 0 && index < Count ? Slides[index] : nullptr;
}

// Old pointers are overwritten without a release, so a set that holds references needs ReleaseAll
// first. Without addRef the other set must give up its references, or this one be emptied with
// Clear, since Destroy releases whatever is still listed.
void TSlidesCache::Assign(const TSlidesCache* other, bool addRef) {
  Count = 0;
  for (auto*& s : Slides) s = nullptr;
  if (!other) return;
  for (int32_t i = 0; i < other->Count && i < 3; ++i) {
    Slides[i] = other->Slides[i];
    if (addRef && Slides[i]) TRefObject::AddRef(Slides[i]);
  }
  Count = std::min(other->Count, 3);
}

// Appends after the slides already held; limit caps the total, not the number added. Gaps are
// closed: {A, null, B} into an empty set gives Count 2, with A and B in slots 0 and 1.
void TSlidesCache::CopyFrom(TDrawContainer* const* items, int32_t count, int32_t limit) {
  limit = std::min(limit, 3);
  for (int32_t i = 0; i < count && Count < limit; ++i) {
    if (!items[i]) continue;
    TRefObject::AddRef(items[i]);
    Slides[Count++] = items[i];
  }
}

void TSlidesCache::Clear() {
  Count = 0;
  for (auto*& s : Slides) s = nullptr;
}

void TSlidesCache::ReleaseAll() {
  for (int32_t i = Count - 1; i >= 0; --i)
    if (TDrawContainer* s = std::exchange(Slides[i], nullptr)) TRefObject::Release(s);
  Count = 0;
}

// Say A starts at 0, is whole from 1 to 5 and is out at 7, while B starts at 5 and is whole from
// 7. At t = 3 A alone is enough; at t = 6 neither is whole, so both must be present to reach a
// count of 2.
bool TSlidesCache::Covers(double t) const {
  int32_t visible = 0;
  for (int32_t i = 0; i < Count; ++i) {
    if (!Slides[i]) continue;
    const TSlideTimes& s = Slides[i]->Times;
    if (SlideInEndTime(s) <= t && t <= s.End) return true;
    if (s.Start <= t && t <= SlideOutEndTime(s)) ++visible;
  }
  return visible > 1;
}

// ---- Loader -------------------------------------------------------------------------------

TKroSlideLoader::TKroSlideLoader(TKroSource* show, bool ownsShow, TKroDrawController* controller,
                                 TPreparedEvent onPrepared, TLoadedEvent onLoaded, double startTime,
                                 int32_t slidesToKeep, bool startThread)
    : TAppPostMonitor(false), FStartThread(startThread) {
  OnLoaded = onLoaded;
  Timing = MakeRef<TTiming>();
  Timing->Time = startTime;
  Show = show;
  OwnsShow = ownsShow ? 1 : 0;
  Options = show ? show->Tree() : nullptr;
  Controller = controller;
  if (Controller) TRefObject::AddRef(Controller);
  Producer = Create<TSlideProducer>(show, false, nullptr);
  // Pictures and colours of the slides convert into the working profile, as the
  // encoder's convert into its output's.
  Profile = Ref<TColorProfile>(GetWorkingColorProfile());
  if (Producer->Host) Producer->Host->ColorProfile = Profile.Get();
  Producer->Clock = Timing;
  Cache = Create<TSlideCache>(Producer, true, slidesToKeep);
  Cache->OnPrepared = onPrepared;
  Cache->OnChanged = TSlideCache::TChangedEvent::Bind<&TKroSlideLoader::OnSlidesReady>(this);
  SlidesKept = Cache->WantedCount;
  FrameSizeFlag = KroLoaderFrameSizeFlag;
  UpdateFrameSize();
}

void TKroSlideLoader::AfterConstruction() {
  TAppPostMonitor::AfterConstruction();
  // Started only now that the object is complete, because Execute uses the cache, producer and
  // callbacks set up by the constructor.
  if (FStartThread) Start();
}

void TKroSlideLoader::Destroy() {
  Enter();
  TSlidesCache* chain = std::exchange(Chain, nullptr);
  Leave();
  TRefObject::Free(chain);
  TRefObject::Free(std::exchange(Cache, nullptr));
  Producer = nullptr;
  if (OwnsShow) TRefObject::Free(std::exchange(Show, nullptr));
  if (Controller) TRefObject::Release(std::exchange(Controller, nullptr));
  Timing = nullptr;
  Profile = nullptr;
  TAppPostMonitor::Destroy();
}

void TKroSlideLoader::Pass() {
  UpdateFrameSize();
  if (StopRequested() || !Cache) return;
  Cache->LoadStep(Timing->Time);
}

void TKroSlideLoader::Execute() {
  while (!StopRequested()) {
    UpdateFrameSize();
    if (StopRequested()) break;
    if (Cache) Cache->LoadStep(Timing->Time);
    SleepMs(10);
  }
}

void TKroSlideLoader::UpdateFrameSize() {
  if (!Cache) return;
  const TRect r = Controller ? Controller->GetRect() : TRect{0, 0, 0, 0};
  // Without a controller, or with an empty rectangle, the size becomes 10 x 10, so the producer is
  // not given a zero or negative one.
  const int32_t w = std::max(r.right - r.left, 10), h = std::max(r.bottom - r.top, 10);
  if (Producer->FrameSize.x == w && Producer->FrameSize.y == h && Producer->FillMode == FrameSizeFlag) return;
  Producer->SetFrameSize(TPoint{w, h}, 100, 100, FrameSizeFlag);
}

void TKroSlideLoader::OnSlidesReady(TSlideCache*, TDrawContainer* const* items, int32_t count) {
  if (!OnLoaded) return;
  auto* set = Create<TSlidesCache>();
  set->Owner = this;
  set->CopyFrom(items, count, 3);
  Enter();
  const bool wasEmpty = Chain == nullptr;
  set->Next = Chain;
  Chain = set;
  Leave();
  // One message empties the whole chain, so only a set that finds it empty posts; sets added
  // before delivery go along with it.
  if (wasEmpty && PostBox) PostBox->Post(1, nullptr);
}

void TKroSlideLoader::HandleMessage(int32_t msgId, TObject*&) {
  if (msgId != 1) return;
  Enter();
  TSlidesCache* chain = std::exchange(Chain, nullptr);
  Leave();
  // Oldest first.
  TSlidesCache* reversed = nullptr;
  while (chain) {
    TSlidesCache* next = std::exchange(chain->Next, reversed);
    reversed = chain;
    chain = next;
  }
  while (reversed) {
    TSlidesCache* set = reversed;
    // Unlinked before the free below, because destroying a set also frees all the sets behind its
    // Next.
    reversed = std::exchange(set->Next, nullptr);
    if (OnLoaded) OnLoaded(this, set);
    // The set's references end here, so a handler that keeps slides must have taken its own.
    TRefObject::Free(set);
  }
}

}  // namespace qv
