// The press tracker that every pressable part of the toolkit runs on.
//
// TPressTracker keeps the hover, the press and the auto-repeat of a control's parts. The
// control numbers its parts (a control with one part uses part 0) and tells the tracker,
// with each mouse event, which part is under the pointer (kNoPart for none); the tracker
// keeps which part is hot, which part the held press began on and which part repeats.
// Track() applies the common rules, chosen by the pr... flags (which press counts, what
// moves the hover, click on press or on release); a control whose rule is its own
// drives the same state through Hover(), Hold() and Reset(), so its looks and its
// tests read one state whatever the rule.
#pragma once
#include <cstdint>

#include "controls/DrawFrame.h"

namespace qv {

// The looks of a pressable control: hot is the pointer over it, press held off it,
// down held over it.
enum TControlState : uint8_t { csDefault = 0, csHot = 1, csPress = 2, csDown = 3, csDisabled = 4 };

// "def", "hot", "press", "down" or "disabled".
const char16_t* ControlStateName(TControlState state);

// No part: the pointer is off every part, nothing is held, nothing repeats.
enum : int32_t { kNoPart = -1 };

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
  // The press is the click (paPressClick); its release clicks nothing.
  prClickOnPress = 32,
  // Every down of the left button presses, whatever else is held, but not the second
  // press of a double click.
  prAnyLeftDown = 64,
};

// What one mouse event did to a press.
enum : uint8_t { paNone = 0, paPress = 1, paDrag = 2, paRelease = 3, paClick = 4, paPressClick = 5 };

// Hover, press and auto-repeat of the pressable parts of one control.
class TPressTracker {
 public:
  // Feeds one mouse event; part is the part under the event's point. Answers what the
  // event did: paPress a press on a part (paPressClick with prClickOnPress), paClick a
  // release over the part the press began on, paRelease one elsewhere, paDrag a move
  // while held.
  uint8_t Track(const TFrameMouseData* mouse, int32_t part, uint8_t rules);

  // Direct changes for controls with a rule of their own; each answers whether the
  // state changed.
  bool Hover(int32_t part);
  bool Hold(int32_t part);
  bool Leave() { return Hover(kNoPart); }
  // Ends hover, press and repeat.
  bool Reset();

  bool IsHot(int32_t part = 0) const { return part != kNoPart && HotPart == part; }
  bool IsPressed(int32_t part = 0) const { return part != kNoPart && PressedPart == part; }
  // Held with the pointer over it.
  bool IsDown(int32_t part = 0) const { return IsHot(part) && IsPressed(part); }
  // The look of a part, and of the control as a whole (hot when any part is, down when
  // the pointer is over the held part).
  TControlState State(bool enabled, int32_t part) const;
  TControlState State(bool enabled) const;

  // Auto-repeat: the part stepping while held and the clock time (ms) of its last step.
  void StartRepeat(int32_t part, uint32_t lastStep) {
    RepeatPart = part;
    RepeatTime = lastStep;
  }
  void StopRepeat() { RepeatPart = kNoPart; }
  bool IsRepeating(int32_t part) const { return part != kNoPart && RepeatPart == part; }
  // Whether a step is due at now: at least interval since the last step. The step's
  // time becomes now, or with keepRate the due time itself (so a clock ticking late
  // keeps the rate) unless it fell two intervals behind.
  bool RepeatDue(uint32_t now, uint32_t interval, bool keepRate);

  int32_t HotPart = kNoPart;      // the part under the pointer
  int32_t PressedPart = kNoPart;  // the part the held left press began on
  int32_t RepeatPart = kNoPart;   // the part that steps while held
  uint32_t RepeatTime = 0;
};

}  // namespace qv
