// The slide loader of live playback: on a thread of its own it keeps the slide
// producer's frame size equal to the drawing surface and prepares the slides around the
// show time, one per pass, handing each new set of prepared slides to the engine on the
// main thread. TSlidesCache is such a set of up to three slides.
#pragma once
#include <cstdint>

#include "core/RefObject.h"
#include "scene/ShowSource.h"
#include "shell/AppPostman.h"

namespace qv {

class TColorProfile;
class TDrawContainer;
class TIniFile;
class TKroDrawController;
class TKroSlideLoader;
class TKroSource;
class TSlideCache;
class TSlideProducer;

class TSlidesCache : public TRefObject {
  QV_CLASS(TSlidesCache, TRefObject)
 public:
  void Destroy() override;

  int32_t GetCount() const { return Count; }
  // Nil out of range.
  TDrawContainer* Items(int32_t index) const;
  // The slides of the other set, with new references when addRef.
  void Assign(const TSlidesCache* other, bool addRef);
  // Up to limit non-empty slides of the array, each with a new reference.
  void CopyFrom(TDrawContainer* const* items, int32_t count, int32_t limit);
  // Empty, without releasing.
  void Clear();
  // Empty, releasing each slide from the last to the first.
  void ReleaseAll();
  // True when a slide is shown whole at t (its in-transition over, not ended), or when
  // t lies in a transition whose both slides are present.
  bool Covers(double t) const;

  int32_t Count = 0;
  TDrawContainer* Slides[3] = {nullptr, nullptr, nullptr};  // counted
  TKroSlideLoader* Owner = nullptr;  // not counted
  TSlidesCache* Next = nullptr;      // owned: the older undelivered sets
};

// Frames the program-wide flag the loader passes with the frame size.
extern bool KroLoaderFrameSizeFlag;

class TKroSlideLoader : public TAppPostMonitor {
  QV_CLASS(TKroSlideLoader, TAppPostMonitor)
 public:
  using TPreparedEvent = TMethod<void(TSlideCache* cache, TDrawContainer* item)>;
  using TLoadedEvent = TMethod<void(TKroSlideLoader* sender, TSlidesCache* set)>;
  using TViewportEvent = TMethod<void()>;

  // The thread starts at the end of construction unless startThread is false (tests
  // drive the passes themselves then).
  TKroSlideLoader(TKroSource* show, bool ownsShow, TKroDrawController* controller, TPreparedEvent onPrepared,
                  TLoadedEvent onLoaded, double startTime, int32_t slidesToKeep, bool startThread = true);
  void AfterConstruction() override;

  void Execute() override;
  void HandleMessage(int32_t msgId, TObject*& data) override;
  void UpdateFrameSize();
  // The slide cache's changed callback (loader thread): queues a new set.
  void OnSlidesReady(TSlideCache* cache, TDrawContainer* const* items, int32_t count);
  // One pass of the thread: frame size, then at most one slide.
  void Pass();

  TKroSource* Show = nullptr;
  uint8_t OwnsShow = 0;
  TKroDrawController* Controller = nullptr;  // counted
  TIniFile* Options = nullptr;               // the show's
  TSlideCache* Cache = nullptr;              // owned, with its producer
  TSlideProducer* Producer = nullptr;        // the cache's
  TSlidesCache* Chain = nullptr;             // newest first, owned
  int32_t SlidesKept = 0;
  TLoadedEvent OnLoaded;
  bool FrameSizeFlag = false;
  Ref<TTiming> Timing;
  Ref<TColorProfile> Profile;  // the slide host's destination profile

 protected:
  void Destroy() override;

 private:
  bool FStartThread;
};

}  // namespace qv
