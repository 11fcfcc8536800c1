// The hidden window: a platform window handle with no visible window, which an
// offscreen render device (and the audio output) hands to APIs that want a window.
#pragma once
#include <cstdint>

#include "core/RefObject.h"
#include "imaging/Bitmap.h"
#include "render3d/Dev3DCore.h"

namespace qv {

class TDumbWindow;

struct TDumbWindowMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

// The window layer's side: makes a hidden, never activated pop-up tool window of class
// "TDumbWindow" whose messages it sends to TDumbWindow::Dispatch, and removes it.
// Installed by the window layer; until then the handles are tokens of this module and
// no messages arrive (enough for offscreen rendering).
struct TDumbWindowHost {
  TWindowHandle (*CreateWindow)(TDumbWindow* owner) = nullptr;
  void (*DestroyWindow)(TWindowHandle handle) = nullptr;
  void (*SetWindowPos)(TWindowHandle handle, const TRect& rect) = nullptr;
};
extern TDumbWindowHost DumbWindowHost;

constexpr uint32_t WM_DESTROY_MESSAGE = 2;

class TDumbWindow : public TRefObject {
  QV_CLASS(TDumbWindow, TRefObject)
 public:
  void Destroy() override;
  // Passes the message on to the default handling (result 0).
  virtual void WndProc(TDumbWindowMessage& message);

  void CreateHandle();
  // Creates the window when needed, then moves and sizes it (hidden, not activated).
  void SetBounds(const TRect& rect);
  // Entry of the window layer's hook: every message of the window.
  intptr_t Dispatch(uint32_t msg, uintptr_t wParam, intptr_t lParam);

  TWindowHandle Handle = 0;
  TWindowHandle AttachedHandle = 0;
  TRect WindowRect;  // the last bounds given
};

}  // namespace qv
