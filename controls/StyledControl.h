// The base of pressable controls drawn from the style sheet. It names the state of its
// press tracker (controls/PressTracker.h) as the sheet's states are named ("def", "hot",
// "press", "down", "disabled"), finds the control's style item and its states at the
// form's scale, and feeds its mouse events to the tracker. A new control derives from
// TStyledControl, passes its style kind (the sheet section, "btn" say) and its rules to
// the constructor, paints from StyleState() or StateName(), repaints in StateChanged()
// (the default invalidates) and overrides Click(); nothing else is needed for hover,
// press, release off the control and the disabled look. A control with several parts
// overrides PressPart() to say which part is under the pointer and paints each part
// from PartState(). Controls whose mouse handling has rules of its own (a drag, a
// drop-down part) keep their MouseEvent, leave prAuto out of their rules and call
// TrackMouse() from it.
// The small helpers every styled control uses (DropRef, ItemOf, ScaleOf, StyleAtScale)
// live here too.
#pragma once
#include <cstdint>

#include "controls/ControlStyles.h"
#include "controls/FrameControl.h"
#include "controls/PressTracker.h"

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
  // The look of one part of a control with several.
  TControlState PartState(int32_t part) const { return Press.State(IsEnabled(), part); }
  // Any part hot, held, held with the pointer over it.
  bool IsHot() const { return Press.HotPart != kNoPart; }
  bool IsPressed() const { return Press.PressedPart != kNoPart; }
  bool IsDown() const { return Press.IsDown(Press.PressedPart); }

  // The control's style item and the state named at the form's scale; nil when missing.
  TStyleItem* StyleItem();
  TStyleState* StyleState(const char16_t* name);
  TStyleState* StyleState() { return StyleState(StateName()); }

  const char16_t* StyleKind = nullptr;
  uint8_t PressRules = prAuto;
  TPressTracker Press;

 protected:
  // Feeds the event to the tracker with the part PressPart names, calls PressStarted
  // (and Click for paPressClick), Dragged or Released, and StateChanged when the hover
  // or press changed. A disabled control neither hovers nor holds. Answers the
  // tracker's action.
  uint8_t TrackMouse(TFrameMouseData* mouse);
  // Sets the hover of the whole control (part 0) and calls StateChanged when it changed.
  void SetHot(bool hot);
  // Ends hover and press; StateChanged when the state changed.
  void ResetPress();

  // The part under the event's point: part 0 when PressHit says it is over the control.
  virtual int32_t PressPart(TFrameMouseData* mouse) { return PressHit(mouse) ? 0 : kNoPart; }
  virtual bool PressHit(TFrameMouseData* mouse) { return HitTest(mouse->X, mouse->Y); }
  // A press began: the default focuses a tab stop.
  virtual void PressStarted(TFrameMouseData* mouse);
  virtual void Dragged(TFrameMouseData* /*mouse*/) {}
  // The press ended, over the part it began on or not: the default clicks when over.
  virtual void Released(bool over);
  virtual void StateChanged() { Invalidate(); }
};

}  // namespace qv
