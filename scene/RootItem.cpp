/*
 * Turns a list of slide items into a small stack of layers and draws that stack once or several
 * times for one frame. A selection comes first: it fills Layers, LayerOffsets, Time and
 * Transition, which HasContent, UpdateFrames and DrawTo then read. The last layer slot is kept for
 * the overlay even when that is null, so the slide loops in drawing and sub-frame timing stop one
 * short of the end. The frame interpolator stands apart and shares no state with the root item.
 */
#include "scene/RootItem.h"

#include <algorithm>

#include "scene/KroSlide.h"
#include "scene/ObjectProps.h"
#include "core/SysUtils.h"
#include "scene/SlideProducer.h"
#include "slide_render/Drawer3D.h"

namespace qv {

namespace {

TRootItemFactory gPreviousRootFactory = nullptr;

TDrawRoot* MakeRootItem() { return Create<TRootItem>(true); }

// An item without a clock stands at 0, so only the shift moves it.
double ItemTime(TDrawContainer* item, double shift) { return (item->Clock ? item->Clock->GetTime() : 0) + shift; }

}  // namespace

TRootItem::TRootItem(bool drawBars) : DrawBars(drawBars ? 1 : 0) {}

void TRootItem::Destroy() {
  Layers.clear();
  PreviousLayers.clear();
  Transition = nullptr;
  // Assigning an empty record lets go of the effect reference it holds; the layers and the
  // transition are borrowed and only forgotten.
  Record = TTransitionRecord();
  TDrawRoot::Destroy();
}

void TRootItem::SetMotionBlur(int32_t frames, int32_t span) {
  BlurFrames = frames;
  // Rounded up to a power of two so that the pass weight 1 / BlurScale is exact in a float: 5
  // frames give 8. The value 1 for no frames keeps that division defined.
  BlurScale = frames > 0 ? double(NextPowerOfTwo(uint32_t(frames))) : 1;
  BlurSpan = span;
}

void TRootItem::SetLayer(int32_t index, TDrawItem* item, double offset) {
  // A slot the previous frame did not have counts as null, so a null overlay in a new slot is no
  // change.
  const TDrawItem* before = index < int32_t(PreviousLayers.size()) ? PreviousLayers[size_t(index)] : nullptr;
  if (!Changed && before != item) Changed = 1;
  if (int32_t(Layers.size()) <= index) {
    Layers.resize(size_t(index) + 1, nullptr);
    LayerOffsets.resize(size_t(index) + 1, 0);
  }
  Layers[size_t(index)] = item;
  LayerOffsets[size_t(index)] = offset;
}

void TRootItem::SetTransition(TKroFilter* transition) {
  // The same layers still give a new picture while the transition's elapsed time moves on.
  if (transition && !Changed && transition->ElapsedTime != LastTransitionTime) Changed = 1;
  LastTransitionTime = transition ? transition->ElapsedTime : 0;
  Transition = transition;
}

bool TRootItem::SelectSlides(TRefObject* const* items, int32_t count, TDrawItem* overlay) {
  std::vector<TDrawContainer*> list;
  for (int32_t i = 0; i < count; ++i)
    if (items && items[i] && items[i]->Is<TDrawContainer>()) list.push_back(static_cast<TDrawContainer*>(items[i]));
  return SelectItems(list.data(), int32_t(list.size()), overlay);
}

bool TRootItem::SelectItems(TDrawContainer* const* items, int32_t count, TDrawItem* overlay) {
  PreviousLayers = Layers;
  Layers.clear();
  LayerOffsets.clear();
  Transition = nullptr;
  Changed = 0;
  ContentChanged = 0;
  if (count <= 0 || !items) {
    SetTransition(nullptr);
    return false;
  }
  int32_t cur = -1;
  // Searching from the back makes the latest started item the current one; if none has started,
  // the layers stay empty and the result is false.
  for (int32_t i = count - 1; i >= 0; --i)
    if (ItemTime(items[i], TimeShift) >= items[i]->Times.Start) {
      cur = i;
      break;
    }
  if (cur < 0) return false;
  int32_t first = cur;
  // The previous slide is kept only when the current one has a transition and the previous clock
  // is still between its start and its out end.
  if (cur > 0 && items[cur]->Transition) {
    const double t = ItemTime(items[cur - 1], TimeShift);
    if (t >= items[cur - 1]->Times.Start && SlideOutEndTime(items[cur - 1]->Times) >= t) first = cur - 1;
  }
  for (int32_t i = first; i <= cur; ++i) {
    double t = ItemTime(items[i], TimeShift);
    // Past its out end the current slide holds its last state: with an out end of 5000 and a clock
    // at 5200, Time becomes 5000.
    if (i == cur) t = std::min(t, SlideOutEndTime(items[cur]->Times));
    items[i]->SetTime(t);
    if (i == cur) Time = t;
  }
  TDrawContainer* c = items[cur];
  if (first < cur) {
    TDrawContainer* p = items[first];
    // Without an effect there is nothing to blend, so the previous slide is shown alone until its
    // out time has passed.
    if (c->Transition && c->Transition->Effect) {
      SetLayer(0, p->Slide, p->LoopOffset);
      SetLayer(1, c->Slide, c->LoopOffset);
      SetLayer(2, overlay, 0);
      SetTransition(c->Transition);
      InTransition = 1;
    } else {
      SetLayer(0, p->Slide, p->LoopOffset);
      SetLayer(1, overlay, 0);
      SetTransition(nullptr);
      InTransition = 0;
    }
  } else {
    SetLayer(0, c->Slide, c->LoopOffset);
    SetLayer(1, overlay, 0);
    SetTransition(nullptr);
    InTransition = 0;
  }
  return true;
}

bool TRootItem::HasContent() {
  if (Changed || ContentChanged) return true;
  for (TDrawItem* layer : Layers)
    if (layer && layer->HasContent()) return true;
  return false;
}

void TRootItem::UpdateFrames() {
  for (TDrawItem* layer : Layers)
    if (layer && layer->Is<TKroObject>()) static_cast<TKroObject*>(layer)->UpdateFrames();
  // A custom transition's prepared resource moves on with the frames as well.
  TRefObject* resource = Transition ? Transition->EffectResource : nullptr;
  if (resource && resource->Is<TDrawFilter>()) static_cast<TDrawFilter*>(resource)->UpdateFrames();
}

TScreenView TRootItem::LayerView(TDrawItem* layer) const {
  TScreenView v = View;
  if (layer && layer->Is<TKroSlide>()) {
    const TFloatPoint size = static_cast<TKroSlide*>(layer)->Size;
    // The screen maps the whole scale size onto the view's source rectangle, so the
    // slide is centred there without moving the origin.
    v.ScaleSize = size;
  }
  return v;
}

void TRootItem::SetSubFrameTime(double offset, double elapsed) {
  if (Transition && Layers.size() >= 2) Transition->ElapsedTime = elapsed + offset;
  for (size_t i = 0; i + 1 < Layers.size(); ++i) {
    TDrawItem* layer = Layers[i];
    if (!layer || !layer->Is<TKroSlide>()) continue;
    auto* slide = static_cast<TKroSlide*>(layer);
    // The offset turns show time into the slide's own time: Time 12000, sub-frame 10 and layer
    // offset 10000 give 2010, held at the slide's out end.
    slide->Update(std::min(Time + offset - LayerOffsets[i], slide->SynchEnd + slide->OutTransition), true);
  }
}

void TRootItem::DrawLayers(T3DDrawer* drawer, bool unsharp) {
  if (unsharp) drawer->BeginSharpen();
  auto viewOf = [&](TDrawItem* layer) {
    const TScreenView v = LayerView(layer);
    return unsharp ? drawer->MakeLocalView(v) : v;
  };
  size_t start = 0;
  if (Transition && Layers.size() > 1) {
    // A filter prepared for another effect cannot be reused; with the same effect it survives from
    // frame to frame.
    if (Record.Effect.Get() != Transition->Effect) Record.Filter = nullptr;
    Record.Effect = Ref<TKroEffect>(Transition->Effect);
    Record.Duration = Transition->Duration;
    Record.SoftFraction = Transition->EdgeSmoothness;
    Record.Time = Transition->ElapsedTime;
    TFloatPoint size{};
    if (Layers[1] && Layers[1]->Is<TKroSlide>()) size = static_cast<TKroSlide*>(Layers[1])->Size;
    drawer->DrawTransition(Layers[0], Layers[1], &Record, viewOf(Layers[0]), size);
    start = 2;
  }
  for (size_t i = start; i + 1 < Layers.size(); ++i)
    if (Layers[i]) drawer->Draw(Layers[i], viewOf(Layers[i]));
  // Sharpening ends before the overlay is drawn, so the overlay keeps its own pixels and its plain
  // view.
  if (unsharp) drawer->EndSharpen(UnsharpAmount);
  if (Layers.size() <= start) return;
  TDrawItem* last = Layers.back();
  if (last)
    drawer->Draw(last, LayerView(last));
  else if (DrawBars)
    drawer->FillBorders(FColorToFColorA(BarColor, 255));
}

void TRootItem::DrawTo(T3DDrawer* drawer) {
  if (!drawer) return;
  const bool full = drawer->GetCapabilityLevel() == 2;
  const bool blur = BlurFrames >= 2 && full;
  const bool unsharp = UnsharpAmount > 0 && full;
  if (!blur) {
    DrawLayers(drawer, unsharp);
    return;
  }
  // For 5 frames each pass weighs 1/8 and the last one also passes 8/5, since 5 x 1/8 x 8/5 is 1.
  const float weight = float(1 / BlurScale);
  drawer->BeginMotionFrame();
  // A span of 20 over 5 frames gives offsets 0, 4, 8, 12 and 16. The last pass is drawn after the
  // loop because it carries the correcting factor.
  const double step = double(BlurSpan) / BlurFrames;
  const double elapsed = Transition ? Transition->ElapsedTime : 0;
  double o = 0;
  // Exactly BlurFrames passes, whatever the rounding of the steps.
  for (int32_t pass = 1; pass < BlurFrames && BlurSpan - step > o; ++pass) {
    SetSubFrameTime(o, elapsed);
    DrawLayers(drawer, unsharp);
    drawer->AddMotionFrame(weight, 1);
    o += step;
  }
  SetSubFrameTime(o, elapsed);
  DrawLayers(drawer, unsharp);
  drawer->AddMotionFrame(weight, float(BlurScale / BlurFrames));
  drawer->EndMotionBlur();
}

void InstallRootItemFactory() {
  gPreviousRootFactory = RootItemFactory;
  RootItemFactory = MakeRootItem;
}

void RemoveRootItemFactory() {
  // A factory installed by someone else in the meantime is left in place.
  if (RootItemFactory == MakeRootItem) RootItemFactory = gPreviousRootFactory;
  gPreviousRootFactory = nullptr;
}

// ---- TFrameInterpolator

void TFrameInterpolator::Reset() {
  // The ring needs no clearing, because a slot is written again before its old value is ever
  // subtracted.
  WarmUp = 16;
  RingCount = 0;
  RingIndex = 0;
  RingSum = 0;
}

void TFrameInterpolator::SetHold(bool hold) {
  if (hold) {
    Hold = true;
    ReleasePending = false;
  } else if (Hold) {
    // The release waits for the next call of Next, which still returns the raw time; a new hold
    // before that cancels it.
    ReleasePending = true;
  }
}

double TFrameInterpolator::Next(double x) {
  if (Hold || WarmUp > 0) {
    if (!Hold) --WarmUp;
    Result = x;
  } else {
    ++RingCount;
    // From the 33rd step on, this slot holds the oldest difference, which leaves the sum before it
    // is overwritten.
    if (RingCount > 32) RingSum -= Ring[RingIndex];
    const double d = x - Last;
    RingSum += d;
    Ring[RingIndex] = d;
    RingIndex = (RingIndex + 1) % 32;
    if (RingCount <= 32) {
      Result = x;
    } else {
      // Steps on by the mean of the last 32 differences, then moves a sixth of the way to the raw
      // time: Result 1000, mean 20 and x 1026 give 1020, then 1021.
      const double e = Result + RingSum / 32;
      Result = e + (x - e) / 6;
    }
  }
  Last = x;
  if (ReleasePending) {
    Hold = false;
    ReleasePending = false;
  }
  return Result;
}

}  // namespace qv
