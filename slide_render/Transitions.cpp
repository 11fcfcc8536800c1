/*
 * Draws one moment of a slide change. The record's filter is reused or rebuilt, positioned by the
 * record's time, and its kind then decides the path: slide-effect filters get both slides as
 * layers and draw through their own item, while the others get a slide rendered by the effecter
 * and drawn through a TEffectItem. Layers are acquired before either path renders and released
 * once it has drawn.
 */
#include "slide_render/Transitions.h"

#include <cmath>

#include "slide_render/DepthFilters.h"
#include "slide_render/Drawer3D.h"
#include "slide_render/SlidePushFilters.h"

namespace qv {

TEffController* T3DDrawer::RenderItemToTarget(TDrawItem* item, bool extendEdges, const TScreenView& view) {
  Touch();
  if (!Effecter) return nullptr;
  // The callback captures only the drawer, so the item and view reach it through these members and
  // must be set before RenderSlide.
  EffectItem = item;
  EffectView = MakeLocalView(view);
  TEffController* c = Effecter->RenderSlide([this](const TRect&) { Draw(EffectItem, EffectView); }, extendEdges);
  EffectItem = nullptr;
  return c;
}

void T3DDrawer::DrawTransition(TDrawItem* from, TDrawItem* to, TTransitionRecord* transition,
                               const TScreenView& view, const TFloatPoint& size) {
  Touch();
  // Inside a blur pass: the effect's tiles are not projected quads, and may land anywhere.
  if (InPass) DirtyRect = TRect{0, 0, RectWidth(FrameRect), RectHeight(FrameRect)};
  if (!transition) {
    Draw(from, view);
    return;
  }
  const TFloatRect& s = view.SourceRect;
  const TRect rect{int32_t(std::lround(s.left)), int32_t(std::lround(s.top)), int32_t(std::lround(s.right)),
                   int32_t(std::lround(s.bottom))};
  TDrawFilter* f = transition->Filter.Get();
  auto empty = [](const TRect& r) { return RectWidth(r) <= 0 || RectHeight(r) <= 0; };
  // A filter is kept while the rounded source rectangle stays the same; a changed rectangle means
  // a new filter built for it. Slide-effect filters survive any change.
  const bool keep = f && (f->Is<TSlideEffFilter>() ||
                          (f->DrawRect.left == rect.left && f->DrawRect.top == rect.top &&
                           f->DrawRect.right == rect.right && f->DrawRect.bottom == rect.bottom) ||
                          (empty(f->DrawRect) && empty(rect)));
  if (!keep) {
    transition->Filter = Ref<TDrawFilter>::Adopt(CreateTransitionFilter(
        rect, transition->Effect.Get(), transition->Duration, transition->SoftFraction, to));
    f = transition->Filter.Get();
    if (f) f->DrawRect = rect;
  }
  if (f) f->SetPosition(float(transition->Time));
  // Before time zero, as well as from the duration on, the incoming slide is drawn plainly.
  if (!f || transition->Time < 0 || transition->Time >= f->Duration || !Effecter) {
    Draw(to, view);
    return;
  }
  const double p = double(f->Position) * f->InvDuration;

  if (f->Is<TSlideEffFilter>()) {
    auto* e = static_cast<TSlideEffFilter*>(f);
    // The flag stays on both slides only while they are rendered into layers and is cleared before
    // the effect's own item is drawn. Both slides must be non-null here.
    from->InEffectLayer = to->InEffectLayer = e->LayerFlag;
    InTransition = 1;
    Effecter->AcquireLayers(true);
    for (TDrawItem* slide : {from, to}) {
      EffectItem = slide;
      EffectView = MakeLocalView(view);
      EffectView.SourceRect = TFloatRect{0, 0, float(RectWidth(rect)), float(RectHeight(rect))};
      Effecter->RenderLayer([this](const TRect&) { Draw(EffectItem, EffectView); });
      Effecter->ToggleLayer();
    }
    EffectItem = nullptr;
    InTransition = 0;
    from->InEffectLayer = to->InEffectLayer = 0;
    e->SetProgress(float(p));
    e->SetSlides(from, to);
    e->Attach(Effecter.Get());
    if (RectWidth(rect) > 0) ScaleX = size.x / float(RectWidth(rect));
    if (RectHeight(rect) > 0) ScaleY = size.y / float(RectHeight(rect));
    if (e->Item) Draw(e->Item, view);
    e->Finish();
    Effecter->ReleaseLayers();
    return;
  }

  auto item = MakeRef<TEffectItem>(f);
  Effecter->AcquireLayers(false);
  auto* twoSlides = f->Is<TTwoSlidesEffect>() ? static_cast<TTwoSlidesEffect*>(f) : nullptr;
  int drawn = 0;
  auto slide = [&](TDrawItem* x) {
    // The two-slides effect is told which of its two draws this is.
    if (twoSlides) twoSlides->SelectSlide(drawn > 0);
    ++drawn;
    // The controller is replaced for every slide, so the item must be drawn before the next one is
    // rendered.
    item->Controller = RenderItemToTarget(x, f->ExtendEdges, view);
    Draw(item.Get(), MakeCenteredView(view));
  };
  const double half = transition->Duration / 2;
  if (f->Is<TOverturnEffect>()) {
    if (f->Reverse) {
      slide(p < 0.5 ? to : from);
    } else if (p < 0.5) {
      slide(from);
      to->HoldAt(this, half, half);
    } else {
      slide(to);
      from->HoldAt(this, half, half);
    }
  } else if (twoSlides) {
    const bool fromFirst = f->Reverse ? p < 0.5 : p >= 0.5;
    slide(fromFirst ? from : to);
    slide(fromFirst ? to : from);
  } else if (f->Is<TPushFilter>() && !f->Reverse) {
    auto* push = static_cast<TPushFilter*>(f);
    // The outgoing slide runs the push backwards: position 3 of 10 with direction 1 becomes 7 with
    // direction 2. The second call restores the filter before the incoming slide uses it.
    ReversePush(push);
    slide(from);
    ReversePush(push);
    slide(to);
  } else if (f->Reverse) {
    Draw(to, view);
    slide(from);
  } else {
    Draw(from, view);
    slide(to);
  }
  Effecter->ReleaseLayers();
}

}  // namespace qv
