// Turning the slides of an opened show into ready slide objects: the producer knows the
// output frame size and the show's screen size and aspect, works out where the slide
// content lies in the frame and makes slides (and the blank lead-in before the first
// one) wrapped in slide items that carry the slide's clock and time record. The slide
// cache keeps the one to three items around the current time and moves that window as
// time passes: synchronously for the encoder, one slide per call for live playback.
#pragma once
#include <cstdint>
#include <string>

#include "core/Geometry.h"
#include "core/RefObject.h"
#include "scene/ShowSource.h"
#include "scene/SlideHost.h"

namespace qv {

class TKroSlide;
class TKroSlideHost;
class TKroDialog;
class TKroFilter;
class TIniList;

// One prepared slide of the window.
class TDrawContainer : public TRefObject {
  QV_CLASS(TDrawContainer, TRefObject)
 public:
  void Destroy() override;
  // The slide at the show time (less the passes before it) and the transition's progress.
  void SetTime(double time);

  TFloatPoint SlideSize;
  Ref<TTiming> Clock;
  TKroSlide* Slide = nullptr;  // owned; nil when the slide's section is missing
  TSlideTimes Times;
  double LoopOffset = 0;
  TKroFilter* Transition = nullptr;  // the slide's incoming transition, not owned; nil without a slide
  int32_t SlideIndex = 0;      // unreduced; -1 for the lead-in
};

class TSlideProducer : public TRefObject {
  QV_CLASS(TSlideProducer, TRefObject)
 public:
  // Without a host one is made over the source's file accessor; it asks the
  // effect-resource method for "EffectResource:" pictures.
  TSlideProducer(TKroSource* source, bool ownsSource, TKroSlideHost* host = nullptr,
                 TKroSlideHost::TEffectResourceCallback effectResource = {});
  void Destroy() override;

  void SetFrameSize(const TPoint& frameSize, float scaleX, float scaleY, bool fillMode);
  TRect ContentRect() const;
  TRect ContentRectFor(const TPoint& frameSize) const;
  bool IsFillMode() const { return FillMode; }
  // False when the content is too narrow to draw (the size is then a stand-in).
  bool GetSlideSize(TFloatPoint& size) const;
  // The caller's references, or nil.
  TKroSlide* CreateSlide(int32_t index, int32_t loop);
  TKroDialog* CreateDialogSlide(const std::u16string& name);
  TDrawContainer* CreateSlideItem(int32_t index);
  TSlideTimes SlideTiming(int32_t index);
  void FindSlideRange(double time, int32_t& first, int32_t& last);
  // The highest index a slide item can have: the last slide of a show that ends (it
  // stops or closes, or has no length), unbounded for a show that repeats.
  int32_t LastSlideIndex() const;

  TKroSource* Source = nullptr;
  uint8_t OwnsSource = 0, OwnsHost = 0;
  TPoint FrameSize{0, 0};
  float ScaleX = 100, ScaleY = 100;
  double AspectRatio = 1.333333333;
  bool FillMode = false;
  TFloatPoint FrameCentre;
  TPoint ContentSize{0, 0};
  int32_t ScreenWidth = 1920, ScreenHeight = 1080;
  bool FullFixedSize = false;
  int32_t Cursor = 0;
  TKroSlideHost* Host = nullptr;
  bool EnlargeFixedSize = false;
  Ref<TTiming> Clock;

 private:
  void UpdateContentSize();
  void SetSlideScale(TKroSlide* slide, const TFloatPoint& size);
  TIniList* FindProjectSection(const std::u16string& name);
  TPoint HostFrameSize();
};

class TSlideCache : public TRefObject {
  QV_CLASS(TSlideCache, TRefObject)
 public:
  using TPreparedEvent = TMethod<void(TSlideCache* cache, TDrawContainer* item)>;
  using TChangedEvent = TMethod<void(TSlideCache* cache, TDrawContainer* const* items, int32_t count)>;

  TSlideCache(TSlideProducer* producer, bool ownsProducer, int32_t wantedCount);
  void Destroy() override;

  // Moves the window to the slides of the time at once; true when it changed.
  bool Update(double time);
  // The encoder's move before a frame outside the held pair.
  bool SeekTo(double time) { return Update(time); }
  // Makes at most one missing slide (or remakes resized ones); true when something changed.
  bool LoadStep(double time);
  // The item of a slide index, or nil.
  TDrawContainer* ItemOf(int32_t index) const;

  TSlideProducer* Producer = nullptr;
  uint8_t OwnsProducer = 0;
  int32_t FirstIndex = kEmptyFirstIndex;
  int32_t Count = 0;
  TDrawContainer* Items[3] = {nullptr, nullptr, nullptr};  // owned, ascending
  int32_t WantedCount = 1;
  int64_t LastRefresh = 0;
  TPreparedEvent OnPrepared;
  TChangedEvent OnChanged;

  static constexpr int32_t kEmptyFirstIndex = -2147483647;

 private:
  void Changed();
};

}  // namespace qv
