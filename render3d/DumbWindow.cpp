/*
 * Gives an object a window handle, from the host functions when they are installed, otherwise from
 * a counter kept here. SetBounds makes the handle on demand, and Destroy gives it back.
 */
#include "render3d/DumbWindow.h"

#include <atomic>

namespace qv {

TDumbWindowHost DumbWindowHost;

namespace {
// Token handles: far from small numbers, never 0.
std::atomic<TWindowHandle> gNextToken{0x7D000001};
}  // namespace

void TDumbWindow::WndProc(TDumbWindowMessage& message) { message.Result = 0; }

intptr_t TDumbWindow::Dispatch(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  TDumbWindowMessage m{msg, wParam, lParam, 0};
  WndProc(m);
  // Cleared only after WndProc has seen the message; Destroy then does not remove the window a
  // second time.
  if (msg == WM_DESTROY_MESSAGE) Handle = 0;
  return m.Result;
}

void TDumbWindow::CreateHandle() {
  if (Handle) return;
  if (DumbWindowHost.CreateWindow)
    Handle = DumbWindowHost.CreateWindow(this);
  else
    Handle = gNextToken++;
  AttachedHandle = Handle;
}

void TDumbWindow::SetBounds(const TRect& rect) {
  CreateHandle();
  WindowRect = rect;
  if (Handle && DumbWindowHost.SetWindowPos) DumbWindowHost.SetWindowPos(Handle, rect);
}

void TDumbWindow::Destroy() {
  if (Handle && DumbWindowHost.DestroyWindow) DumbWindowHost.DestroyWindow(Handle);
  Handle = 0;
  AttachedHandle = 0;
  TRefObject::Destroy();
}

}  // namespace qv
