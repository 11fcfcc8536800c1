#include "controls/StyledControl.h"

#include "controls/StylesStore.h"

namespace qv {

// ---- Helpers ----------------------------------------------------------------------------

TStyleItem* ItemOf(TFrameControl* control, const char16_t* kind) {
  return control && kind ? control->GetStyles()->GetStyleItem(kind) : nullptr;
}

double ScaleXOf(TFrameControl* control) { return control ? control->GetStyles()->ScaleX : 1.0; }

double ScaleYOf(TFrameControl* control) { return control ? control->GetStyles()->ScaleY : 1.0; }

// ---- State ------------------------------------------------------------------------------

const char16_t* ControlStateName(TControlState state) {
  switch (state) {
    case csHot: return u"hot";
    case csPress: return u"press";
    case csDown: return u"down";
    case csDisabled: return u"disabled";
    default: return u"def";
  }
}

TControlState TPressTracker::State(bool enabled) const {
  if (!enabled) return csDisabled;
  if (Hot && Pressed) return csDown;
  if (Hot) return csHot;
  if (Pressed) return csPress;
  return csDefault;
}

uint8_t TPressTracker::Track(const TFrameMouseData* m, bool over, uint8_t rules) {
  const bool onMovesOnly = rules & prHoverOnMoves;
  if (onMovesOnly ? m->Kind == mkMove : (m->Kind != mkWheel || (rules & prHoverOnWheel))) Hot = over;

  if (rules & prEndWithCapture) {
    if (m->Kind == mkDown) {
      if (!(Hot || Pressed) || m->Button != mbtLeft || m->Captured) return paNone;
      Pressed = true;
      return paPress;
    }
    if ((m->Kind != mkMove && m->Kind != mkUp) || !Pressed) return paNone;
    if (m->Captured && (m->Bits & mbLeft)) return paDrag;
    Pressed = false;
    return Hot ? paClick : paRelease;
  }

  const bool press = (rules & prPlainDown) ? m->Kind == mkDown && m->Button == mbtLeft &&
                                                  (MouseButtonsOf(m->Bits) & ~mbLeft) == 0
                                            : IsLeftPress(m);
  if (press) {
    if (onMovesOnly) Hot = over;
    if (!Hot) return paNone;
    Pressed = true;
    return paPress;
  }
  if (!Pressed) return paNone;
  if (m->Kind == mkUp && m->Button == mbtLeft) {
    if (onMovesOnly) Hot = over;
    Pressed = false;
    return Hot ? paClick : paRelease;
  }
  return m->Kind == mkMove ? paDrag : paNone;
}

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
    action = Press.Track(m, PressHit(m), PressRules);
  else
    Press.Reset();
  if (State() != before) StateChanged();
  switch (action) {
    case paPress: PressStarted(m); break;
    case paDrag: Dragged(m); break;
    case paRelease: Released(false); break;
    case paClick: Released(true); break;
    default: break;
  }
  return action;
}

void TStyledControl::SetHot(bool hot) {
  if (Press.Hot == hot) return;
  Press.Hot = hot;
  StateChanged();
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
