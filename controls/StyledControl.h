// The base of pressable controls drawn from the style sheet. It keeps the hover, press
// and disabled state of the control, names it as the sheet's states are named ("def",
// "hot", "press", "down", "disabled"), finds the control's style item and its states at
// the form's scale, and turns mouse events into a press that clicks when released over
// the control. A new control derives from TStyledControl, passes its style kind (the
// sheet section, "btn" say) to the constructor, paints from StyleState() or StateName(),
// repaints in StateChanged() (the default invalidates) and overrides Click(); nothing
// else is needed for hover, press, release off the control and the disabled look.
// Controls whose mouse handling has rules of its own (a drag, a drop-down part) keep
// their MouseEvent, leave prAuto out of their rules and call TrackMouse() from it.
// The small helpers every styled control uses (DropRef, ItemOf, ScaleOf, StyleAtScale)
// live here too.
#pragma once
#include <cstdint>

#include "controls/ControlStyles.h"
#include "controls/FrameControl.h"

namespace qv {

class TStyleItem;
class TStyleState;

// ---- Helpers ----------------------------------------------------------------------------

// Releases the object, if any, and clears the pointer.
template <class T>
void DropRef(T*& object) {
  if (object) TRefObject::Release(object);
  object = nullptr;
}

// The style item of the kind in the control's styles; nil without a control, kind or item.
TStyleItem* ItemOf(TFrameControl* control, const char16_t* kind);
// The form's scales; 1 without a control.
double ScaleXOf(TFrameControl* control);
double ScaleYOf(TFrameControl* control);
// The horizontal scale as style objects and states are keyed.
inline float ScaleOf(TFrameControl* control) { return float(ScaleXOf(control)); }

// The item's style object of the class at the scale, made and kept in the item's list
// on first use; setup runs on a new object before it loads. Nil for nil.
template <class T, class F>
Ref<T> StyleAtScale(TStyleItem* item, float scale, F&& setup) {
  if (!item) return nullptr;
  if (TCustomStyle* found = TCustomStyle::FindInstance(T::StaticClassInfo(), item, scale))
    return Ref<T>(static_cast<T*>(found));
  auto style = Ref<T>::Adopt(Create<T>(item, scale));
  setup(style.Get());
  style->Init(true);
  return style;
}
template <class T>
Ref<T> StyleAtScale(TStyleItem* item, float scale) {
  return StyleAtScale<T>(item, scale, [](T*) {});
}

// ---- State ------------------------------------------------------------------------------

// The looks of a pressable control: hot is the pointer over it, press held off it,
// down held over it.
enum TControlState : uint8_t { csDefault = 0, csHot = 1, csPress = 2, csDown = 3, csDisabled = 4 };

// "def", "hot", "press", "down" or "disabled".
const char16_t* ControlStateName(TControlState state);

// Rules of a press tracker.
enum : uint8_t {
  // The base's MouseEvent tracks the press and clicks (controls without their own
  // mouse handling).
  prAuto = 1,
  // Only a plain down of the left button presses, not the second press of a double
  // click, and not while another button is held.
  prPlainDown = 2,
  // Wheel events move the hover too (by default they leave it).
  prHoverOnWheel = 4,
  // Only moves, the press and the release move the hover.
  prHoverOnMoves = 8,
  // A dragged part: a down presses while the mouse is not captured, and the press
  // ends on the first move or release once the left button or the capture is gone.
  prEndWithCapture = 16,
};

// What one mouse event did to a press.
enum : uint8_t { paNone = 0, paPress = 1, paDrag = 2, paRelease = 3, paClick = 4 };

// Hover and press of one pressable part, fed with the part's mouse events.
class TPressTracker {
 public:
  // Over tells whether the event's point is on the part. Answers what the event did:
  // paClick is a release over the part, paRelease one off it, paDrag a move while held.
  uint8_t Track(const TFrameMouseData* mouse, bool over, uint8_t rules);
  void Leave() { Hot = false; }
  void Reset() { Hot = Pressed = false; }
  TControlState State(bool enabled) const;

  bool Hot = false;      // the pointer is over the part
  bool Pressed = false;  // the left button went down on the part and is held
};

// ---- Base control -----------------------------------------------------------------------

class TStyledControl : public TFrameControl {
  QV_CLASS(TStyledControl, TFrameControl)
 public:
  // The kind names the style item (nil for none); the rules are the press tracker's.
  explicit TStyledControl(TDrawFrame* frame, const char16_t* kind = nullptr, uint8_t rules = prAuto);

  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void EnabledChanged() override;

  // The state from the enabled flag and the tracker, and its name in the sheet.
  TControlState State() const { return Press.State(IsEnabled()); }
  const char16_t* StateName() const { return ControlStateName(State()); }
  bool IsHot() const { return Press.Hot; }
  bool IsPressed() const { return Press.Pressed; }
  // Held with the pointer over it.
  bool IsDown() const { return Press.Hot && Press.Pressed; }

  // The control's style item and the state named at the form's scale; nil when missing.
  TStyleItem* StyleItem();
  TStyleState* StyleState(const char16_t* name);
  TStyleState* StyleState() { return StyleState(StateName()); }

  const char16_t* StyleKind = nullptr;
  uint8_t PressRules = prAuto;
  TPressTracker Press;

 protected:
  // Feeds the event to the tracker: with PressHit deciding whether it is over the
  // control, calls PressStarted, Dragged or Released, and StateChanged when the state
  // changed. A disabled control neither hovers nor holds. Answers the tracker's action.
  uint8_t TrackMouse(TFrameMouseData* mouse);
  // Sets the hover and calls StateChanged when it changed.
  void SetHot(bool hot);
  // Ends hover and press; StateChanged when the state changed.
  void ResetPress();

  virtual bool PressHit(TFrameMouseData* mouse) { return HitTest(mouse->X, mouse->Y); }
  // A press began: the default focuses a tab stop.
  virtual void PressStarted(TFrameMouseData* mouse);
  virtual void Dragged(TFrameMouseData* /*mouse*/) {}
  // The press ended, over the control or not: the default clicks when over.
  virtual void Released(bool over);
  virtual void StateChanged() { Invalidate(); }
};

}  // namespace qv
