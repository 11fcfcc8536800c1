// Makes an edit box a numeric field that the mouse can change: dragging over a drag
// area (usually the field's caption) changes the value by one unit per pixel, a middle
// or double click resets it to the default and a right click offers the minimum,
// default and maximum; Page Up/Down and Up/Down step it. The value lives in the text.
#pragma once
#include <cstdint>

#include "controls/EditBox.h"

namespace qv {

class TMenuDesc;
class TFormServices;

enum : uint8_t { feRangeActive = 0x01, feClamp = 0x02 };

// A child over its owner that only catches the mouse, inside the owner's box less the
// insets; it draws nothing and follows the owner's size.
class TMouseHook : public TFrameControl {
  QV_CLASS(TMouseHook, TFrameControl)
 public:
  TMouseHook(TDrawFrame* frame, TFrameControl* owner, const TRect& insets);
  bool HitTest(int32_t x, int32_t y) override;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  TFrameControl* Owner;  // not counted: the owner holds the hook
  TRect Insets;
};

class TFloatEditHelper : public TEventHandler {
  QV_CLASS(TFloatEditHelper, TEventHandler)
 public:
  explicit TFloatEditHelper(TFrameEdit* edit);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  TFrameEdit* Edit;  // not counted: the edit's tags hold the helper
  uint8_t Flags = 0;
  double Minimum = 0;
  double Maximum = 100;
  TMouseHook* Hook = nullptr;  // not counted: its owner holds it
  bool Dragging = false;
  TPoint DragStart{};
  double DragStartValue = 0;
  double DefaultValue = 0;
  double SmallStep = 1.0;
  double LargeStep = 10.0;
  int32_t Decimals = 3;
  // Where the value menu is shown; the form's services of the hook when unset.
  TFormServices* Services = nullptr;

  // Flags only hold when minimum < maximum.
  void SetRange(double minimum, double maximum, uint8_t flags);
  // The trimmed text as a number (the default when it is none), clamped with the clamp flag.
  double GetValue() const;
  void SetValue(double value);
  void SetValueClamped(double value);
  // Replaces the drag area's mouse hook, dropping the old one's subscription.
  void SetHook(TMouseHook* hook);
  // The minimum, default and maximum as whole numbers, ascending and without repeats;
  // choosing one sets the value. The caller owns the menu.
  TMenuDesc* BuildValueMenu();

 protected:
  void Destroy() override;

 private:
  void HookMouse(TFrameMouseData* m);
  double Clamp(double value) const;
};

// The edit's helper (made when there is none and create is set, else nil) with a new
// drag area over the owner, inset by x and y on each side.
TFloatEditHelper* AttachFloatEditHelper(TFrameEdit* edit, TFrameControl* owner, int32_t x, int32_t y, bool create);

}  // namespace qv
