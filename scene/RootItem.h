// The root of the draw tree for one output frame: before every frame its user hands it
// the slide items of the slide cache and an optional overlay; the selection decides
// from the items' clocks which slide is current and whether the previous one is still
// needed for a running transition, sets the chosen slides to their time and fills up
// to three layers (previous slide, current slide, overlay). Drawing draws the
// transition or the single slide, optionally as several motion-blur sub-frames and
// through an unsharp pass, then the overlay, or the bars outside the content when
// there is no overlay. Also the clock smoother of live playback.
#pragma once
#include <cstdint>
#include <vector>

#include "core/ColorTypes.h"
#include "scene/ShowSource.h"
#include "slide_render/DrawProxy.h"
#include "slide_render/Transitions.h"

namespace qv {

class TDrawContainer;
class TKroFilter;

class TRootItem : public TDrawRoot {
  QV_CLASS(TRootItem, TDrawRoot)
 public:
  explicit TRootItem(bool drawBars);
  void Destroy() override;

  // Items: TDrawContainer objects in ascending slide order.
  bool SelectSlides(TRefObject* const* items, int32_t count, TDrawItem* overlay) override;
  bool SelectItems(TDrawContainer* const* items, int32_t count, TDrawItem* overlay);
  bool HasContent() override;
  // Between frames: every layer's objects move on (video frames and the like).
  void UpdateFrames();
  void DrawTo(T3DDrawer* drawer) override;
  // The motion-blur frame count and the span (ms) the sub-frames cover.
  void SetMotionBlur(int32_t frames, int32_t span);

  int32_t LayerCount() const { return static_cast<int32_t>(Layers.size()); }
  TDrawItem* Layer(int32_t i) const { return i >= 0 && i < LayerCount() ? Layers[size_t(i)] : nullptr; }

  std::vector<TDrawItem*> Layers;          // not owned
  std::vector<TDrawItem*> PreviousLayers;  // not owned
  std::vector<double> LayerOffsets;        // the show time before each layer's pass
  uint8_t DrawBars = 1;
  TKroFilter* Transition = nullptr;  // not owned
  double LastTransitionTime = 0;
  double Time = 0;
  uint8_t InTransition = 0;
  TFColor BarColor{};
  float UnsharpAmount = 0;
  int32_t BlurFrames = 0;
  double BlurScale = 1;
  int32_t BlurSpan = 0;
  double TimeShift = 0;
  // The drawer's record of the running transition (its filter is kept between frames).
  TTransitionRecord Record;

 private:
  void SetLayer(int32_t index, TDrawItem* item, double offset);
  void SetTransition(TKroFilter* transition);
  void SetSubFrameTime(double offset, double elapsed);
  void DrawLayers(T3DDrawer* drawer, bool unsharp);
  TScreenView LayerView(TDrawItem* layer) const;
};

// Installs the root item into the drawer's encoder proxy.
void InstallRootItemFactory();
void RemoveRootItemFactory();

// Turns a raw playback clock into steady frame times.
class TFrameInterpolator : public TRefObject {
  QV_CLASS(TFrameInterpolator, TRefObject)
 public:
  TFrameInterpolator() { Reset(); }
  void Reset();
  void SetHold(bool hold);
  double Next(double time);

  double Result = 0;
  int32_t WarmUp = 16;
  double Last = 0;
  double Ring[32] = {};
  int32_t RingCount = 0, RingIndex = 0;
  double RingSum = 0;
  bool Hold = false, ReleasePending = false;
};

}  // namespace qv
