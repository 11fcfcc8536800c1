/*
 * Turns the mouse events of a styled control into press, drag, release and click hooks, and looks
 * up the sheet item and state it is painted from. With prAuto in its rules MouseEvent hands events
 * to TrackMouse, which updates the press tracker, reports a changed look and then runs the hook
 * for the tracker's action. State comes from the tracker and the enabled flag together, so
 * disabling also clears the tracker.
 */
#include "controls/StyledControl.h"

#include "controls/StylesStore.h"

namespace qv {

// ---- Helpers ----------------------------------------------------------------------------

TStyleItem* ItemOf(TFrameControl* control, const char16_t* kind) {
  return control && kind ? control->GetStyles()->GetStyleItem(kind) : nullptr;
}

double ScaleXOf(TFrameControl* control) { return control ? control->GetStyles()->ScaleX : 1.0; }

double ScaleYOf(TFrameControl* control) { return control ? control->GetStyles()->ScaleY : 1.0; }

// ---- TStyledControl ---------------------------------------------------------------------

TStyledControl::TStyledControl(TDrawFrame* frame, const char16_t* kind, uint8_t rules)
    : TFrameControl(frame), StyleKind(kind), PressRules(rules) {}

TStyleItem* TStyledControl::StyleItem() { return ItemOf(this, StyleKind); }

TStyleState* TStyledControl::StyleState(const char16_t* name) {
  TStyleItem* item = StyleItem();
  return item && name ? item->GetState(name, ScaleOf(this)) : nullptr;
}

uint8_t TStyledControl::TrackMouse(TFrameMouseData* m) {
  const TControlState before = State();
  uint8_t action = paNone;
  if (IsEnabled())
    action = Press.Track(m, PressPart(m), PressRules);
  else
    Press.Reset();
  // Comes before the hooks, so a Click handler already finds the new look set.
  if (State() != before) StateChanged();
  switch (action) {
    case paPress: PressStarted(m); break;
    case paPressClick:
      PressStarted(m);
      Click();
      break;
    case paDrag: Dragged(m); break;
    case paRelease: Released(false); break;
    // paClick ends the press over its part and clicks by default; paRelease ends it elsewhere and
    // does not.
    case paClick: Released(true); break;
    default: break;
  }
  return action;
}

void TStyledControl::SetHot(bool hot) {
  if (Press.Hover(hot ? 0 : kNoPart)) StateChanged();
}

void TStyledControl::ResetPress() {
  const TControlState before = State();
  Press.Reset();
  if (State() != before) StateChanged();
}

void TStyledControl::PressStarted(TFrameMouseData*) {
  if (GetTabStop()) SetFocus();
}

void TStyledControl::Released(bool over) {
  if (over) Click();
}

void TStyledControl::MouseEvent(TFrameMouseData* m) {
  // The reference keeps the control alive for the base call below, even if a click handler lets go
  // of it.
  Ref<TFrameControl> keep(this);
  if (PressRules & prAuto) TrackMouse(m);
  TFrameControl::MouseEvent(m);
}

void TStyledControl::MouseLeave(TDrawFrame* frame) {
  SetHot(false);
  TFrameControl::MouseLeave(frame);
}

void TStyledControl::EnabledChanged() {
  // Disabling lets go of hover and press; either way the look changes.
  if (!IsEnabled()) Press.Reset();
  StateChanged();
  TFrameControl::EnabledChanged();
}

}  // namespace qv
