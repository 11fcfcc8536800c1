// A small control drawn from the states of a style object ("def", "hot", "press",
// "down", "disabled"): the thumb of the styled scroll bar and the mark of the radio
// button. The styled-control base tracks its hover and press; it can be dragged through
// a callback that constrains the new position, and clicks on press or on release.
#pragma once
#include <cstdint>

#include "controls/StyledControl.h"

namespace qv {

class TCustomStyle;
class TImage;
class TStageView;
class TStyleState;
class TStyledThumb;

enum : uint8_t { tcmNone = 0, tcmOnRelease = 1, tcmOnPress = 2 };

// Called with the proposed position (parent coordinates), which it may change.
using TThumbMoveCallback = TMethod<void(TStyledThumb* thumb, TPoint& position)>;

class TStyledThumb : public TStyledControl {
  QV_CLASS(TStyledThumb, TStyledControl)
 public:
  TStyledThumb(TDrawFrame* frame, TCustomStyle* style);

  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void Resized() override;
  bool HitTest(int32_t x, int32_t y) override;

  void SetOverlay(TImage* image);
  void UpdateState();

  TCustomStyle* Style = nullptr;  // counted
  TStyleState* CurrentState = nullptr;
  TStageView* BoxView = nullptr;
  TStageView* HitView = nullptr;
  bool ViewOutdated = true;
  TPoint DragOffset;
  TImage* Overlay = nullptr;
  int32_t Cursor = 0;
  TThumbMoveCallback MoveCallback;
  uint8_t ClickMode = tcmNone;

 protected:
  void Destroy() override;
  void PressStarted(TFrameMouseData* mouse) override;
  void Dragged(TFrameMouseData* mouse) override;
  void Released(bool over) override;
  void StateChanged() override { UpdateState(); }

 private:
  void EnsureView();
};

}  // namespace qv
