// Drawing the change from one slide to the next: the record a running transition keeps,
// the item that draws a filter, and the abstract three-dimensional transition kind.
#pragma once
#include <cstdint>

#include "slide_render/DrawFilter.h"
#include "slide_render/DrawItem.h"
#include "slide_render/EffectFactory.h"

namespace qv {

// Draws its filter with the controller of the slide the effecter rendered.
class TEffectItem : public TDrawItem {
  QV_CLASS(TEffectItem, TDrawItem)
 public:
  explicit TEffectItem(TDrawFilter* filter) : Filter(filter) {}
  void DrawTo(T3DDrawer*) override {
    if (Filter) Filter->Draw(Controller);
  }
  TDrawFilter* Filter = nullptr;         // not owned
  TEffController* Controller = nullptr;  // not owned
};

// A transition that renders both slides into effecter layers and then draws itself.
class TSlideEffFilter : public TDrawFilter {
  QV_CLASS(TSlideEffFilter, TDrawFilter)
 public:
  void Draw(TEffController*) override {}
  virtual void Attach(TCustomD3DEffecter* effecter) = 0;
  virtual void Finish() = 0;
  virtual void Reserved() = 0;
  virtual void SetProgress(float progress) = 0;
  virtual void SetSlides(TDrawItem* from, TDrawItem* to) = 0;

  uint8_t LayerFlag = 0;
  TDrawItem* Item = nullptr;  // draws the finished transition; not owned
};

// A running transition, owned by the frame's root item.
struct TTransitionRecord {
  Ref<TKroEffect> Effect;
  double Duration = 0;
  float SoftFraction = 0;
  double Time = 0;  // since the transition began
  Ref<TDrawFilter> Filter;
};

}  // namespace qv
