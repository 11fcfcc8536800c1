// A small control drawn from the states of a style object ("def", "hot", "press",
// "down", "disabled"): the thumb of the styled scroll bar and the mark of the radio
// button. It tracks hover and press, can be dragged through a callback that constrains
// the new position, and clicks on press or on release.
#pragma once
#include <cstdint>

#include "controls/FrameControl.h"

namespace qv {

class TCustomStyle;
class TImage;
class TStageView;
class TStyleState;
class TStyledThumb;

enum : uint8_t { tfHovered = 1, tfPressed = 2 };
enum : uint8_t { tcmNone = 0, tcmOnRelease = 1, tcmOnPress = 2 };

// Called with the proposed position (parent coordinates), which it may change.
using TThumbMoveCallback = TMethod<void(TStyledThumb* thumb, TPoint& position)>;

class TStyledThumb : public TFrameControl {
  QV_CLASS(TStyledThumb, TFrameControl)
 public:
  TStyledThumb(TDrawFrame* frame, TCustomStyle* style);

  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void EnabledChanged() override;
  void Resized() override;
  bool HitTest(int32_t x, int32_t y) override;

  void SetOverlay(TImage* image);
  void UpdateState();
  // The name of the state the flags choose.
  const char16_t* StateName() const;

  TCustomStyle* Style = nullptr;  // counted
  TStyleState* CurrentState = nullptr;
  TStageView* BoxView = nullptr;
  TStageView* HitView = nullptr;
  bool ViewOutdated = true;
  uint8_t Flags = 0;
  TPoint DragOffset;
  TImage* Overlay = nullptr;
  int32_t Cursor = 0;
  TThumbMoveCallback MoveCallback;
  uint8_t ClickMode = tcmNone;

 protected:
  void Destroy() override;

 private:
  void EnsureView();
};

}  // namespace qv
