/*
 * Turns mouse events into hover, press and click answers for numbered parts. Track first settles
 * HotPart, a press copies it into PressedPart, and a release compares the two to tell a click from
 * a release elsewhere. Both State functions derive the look from these same two fields.
 */
#include "controls/PressTracker.h"

namespace qv {

const char16_t* ControlStateName(TControlState state) {
  switch (state) {
    case csHot: return u"hot";
    case csPress: return u"press";
    case csDown: return u"down";
    case csDisabled: return u"disabled";
    default: return u"def";
  }
}

namespace {
TControlState LookOf(bool enabled, bool hot, bool pressed) {
  if (!enabled) return csDisabled;
  if (hot && pressed) return csDown;
  if (hot) return csHot;
  if (pressed) return csPress;
  return csDefault;
}
}  // namespace

TControlState TPressTracker::State(bool enabled, int32_t part) const {
  return LookOf(enabled, IsHot(part), IsPressed(part));
}

// While a part is held, other parts do not count as hot: part 0 held with the pointer over part 1
// looks like csPress, not csDown.
TControlState TPressTracker::State(bool enabled) const {
  if (PressedPart != kNoPart) return LookOf(enabled, HotPart == PressedPart, true);
  return LookOf(enabled, HotPart != kNoPart, false);
}

bool TPressTracker::Hover(int32_t part) {
  if (HotPart == part) return false;
  HotPart = part;
  return true;
}

bool TPressTracker::Hold(int32_t part) {
  if (PressedPart == part) return false;
  PressedPart = part;
  return true;
}

bool TPressTracker::Reset() {
  RepeatPart = kNoPart;
  // Taken before the fields are cleared; a stopped repeat alone does not count as a change.
  const bool changed = HotPart != kNoPart || PressedPart != kNoPart;
  HotPart = PressedPart = kNoPart;
  return changed;
}

bool TPressTracker::RepeatDue(uint32_t now, uint32_t interval, bool keepRate) {
  // The unsigned difference survives the clock's wrap: from 0xFFFFFFF0 to 0x10 is 32.
  const int32_t since = static_cast<int32_t>(now - RepeatTime);
  if (since < static_cast<int32_t>(interval)) return false;
  // With interval 50 and the last step at 1000, a call at 1070 under keepRate stores 1050, so the
  // next step is due at 1100; a call at 1100 or later stores now and drops the missed steps.
  RepeatTime = keepRate && since < 2 * static_cast<int32_t>(interval) ? RepeatTime + interval : now;
  return true;
}

uint8_t TPressTracker::Track(const TFrameMouseData* m, int32_t part, uint8_t rules) {
  const bool onMovesOnly = rules & prHoverOnMoves;
  if (onMovesOnly ? m->Kind == mkMove : (m->Kind != mkWheel || (rules & prHoverOnWheel))) HotPart = part;

  if (rules & prEndWithCapture) {
    if (m->Kind == mkDown) {
      if ((HotPart == kNoPart && PressedPart == kNoPart) || m->Button != mbtLeft || m->Captured) return paNone;
      // A down off every part while a press is still held keeps the part that press began on.
      if (HotPart != kNoPart) PressedPart = HotPart;
      return paPress;
    }
    if ((m->Kind != mkMove && m->Kind != mkUp) || PressedPart == kNoPart) return paNone;
    if (m->Captured && (m->Bits & mbLeft)) return paDrag;
    const bool over = HotPart == PressedPart;
    PressedPart = kNoPart;
    return over ? paClick : paRelease;
  }

  bool press = IsLeftPress(m);
  if (rules & prAnyLeftDown)
    press = m->Kind == mkDown && m->Button == mbtLeft;
  else if (rules & prPlainDown)
    press = press && m->Kind == mkDown;
  if (press) {
    // Under prHoverOnMoves the first step skipped this event, so the press sets the hover itself
    // before testing it.
    if (onMovesOnly) HotPart = part;
    if (HotPart == kNoPart) return paNone;
    PressedPart = HotPart;
    return (rules & prClickOnPress) ? paPressClick : paPress;
  }
  if (PressedPart == kNoPart) return paNone;
  if (m->Kind == mkUp && m->Button == mbtLeft) {
    if (onMovesOnly) HotPart = part;
    // With prClickOnPress the click was answered at the press, so even a release over the part is
    // paRelease.
    const bool over = HotPart == PressedPart && !(rules & prClickOnPress);
    PressedPart = kNoPart;
    return over ? paClick : paRelease;
  }
  return m->Kind == mkMove ? paDrag : paNone;
}

}  // namespace qv
