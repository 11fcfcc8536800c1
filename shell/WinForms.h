// The window side of a form: one top-level window of the message-queue layer (with
// a real SDL window when the window system runs) whose styles follow the form's border
// style, icons and form style, whose messages become form updates and input events,
// and which carries out the form's requests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/FormInput.h"
#include "shell/Forms.h"

namespace qv {

class TCustomWinFormController : public TFormController {
  QV_CLASS(TCustomWinFormController, TFormController)
 public:
  using TFormController::TFormController;
  virtual bool HasHandle() = 0;
  virtual void CreateHandle() = 0;
  virtual void RecreateHandle() = 0;
};

// Window styles of a form (the bits the controller owns are written).
struct TFormStyles {
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
};
TFormStyles ComputeWindowStyles(uint8_t borderStyle, uint8_t borderIcons, uint8_t formStyle, bool visible,
                                uint8_t windowState);
// The native window look of a form: border style 0 borderless, 3 and 6 fixed size,
// 4 a popup; form style 1 stays on top, 4 is a popup menu (override-redirect).
uint32_t NativeFlagsOfForm(uint8_t borderStyle, uint8_t formStyle);

class TWinFormController : public TCustomWinFormController {
  QV_CLASS(TWinFormController, TCustomWinFormController)
 public:
  explicit TWinFormController(TZkForm* form);

  using TPaintHook = TMethod<void(HWND window, TWndMessage& message, bool& handled)>;

  HWND FHandle = 0;
  HWND HookedWindow = 0;
  bool StyleUpdating = false;
  int32_t TaskbarState = 0;
  float TaskbarFraction = 0;
  TAltCode AltCode;
  bool Painted = false;
  TPoint ImeCaret{-2147483647, -2147483647};
  bool CharRequest = false;
  bool FullScreen = false;
  uint8_t SavedBorderStyle = 0;
  bool SavedMaximized = false;
  TRect SavedBounds;
  TWinFormController* OwnerController = nullptr;
  bool AutoCapture = true;
  // Shown over another form: a click does not activate it.
  bool NoActivate = false;
  // The native window is made for OpenGL (a form drawn on the 3D screen presents
  // through it); set before the window is made.
  bool OpenGLWindow = false;
  TPaintHook PaintHook;

  void GetDefaultBounds(TRect& rect) override;
  bool IsCapturing() override;
  TPoint ClientToScreen(TPoint point) override;
  TPoint ScreenToClient(TPoint point) override;
  bool IsPointOverForm(TPoint screenPoint) override;
  bool SetBounds(const TRect& rect) override;
  bool SetCaption(const std::u16string& text) override;
  bool SetCursor(int32_t id) override;
  bool SetVisible(bool visible) override;
  bool SetShowInTaskbar(bool show) override;
  bool SetFormStyle(uint8_t style) override;
  bool SetWindowState(uint8_t state) override;
  bool SetBorderStyle(uint8_t style) override;
  bool SetBorderIcons(uint8_t icons) override;
  void SetFullScreen(bool on) override;
  // Asks the window manager briefly for attention to the window.
  void Flash() override;
  void Activate() override;
  void SetCapture() override;
  void ReleaseCapture() override;
  void Invalidate() override;
  void InvalidateRect(const TRect& rect) override;
  void GetClientRect(TRect& rect) override;
  TPoint GetClientOrigin() override;
  HWND Handle() override;
  bool IsActive() override;
  bool IsFullScreen() override { return FullScreen; }
  TFColorA DefaultColor() override;
  void ShowModal(TFormController* owner) override;
  void ShowOver(TFormController* owner, intptr_t a, intptr_t b) override;
  void TextInputEvent(TTextInputClient* sender, uint8_t kind, int64_t param) override;
  void SetImeInfo(const void* info) override;
  bool IsKeyDown(int32_t virtualKey) override;
  // No taskbar progress on this platform.
  bool SetTaskbarProgress(int32_t state, float fraction) override;

  bool HasHandle() override { return FHandle != 0; }
  void CreateHandle() override;
  void RecreateHandle() override;

  // The window's messages, through the per-window dispatcher.
  LRESULT WindowMessage(TWndMessage& message);

 protected:
  void Destroy() override;

 private:
  uint32_t NativeFlags(uint8_t borderStyle, uint8_t formStyle) const;
  bool HandleMessage(TWndMessage& message, bool& handled);
  void AfterDefault(TWndMessage& message);
  void MouseInput(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind);
  void KeyInput(uint8_t shift, uint16_t& key, uint8_t kind);
  void WheelInput(uint8_t shift, int32_t x, int32_t y, int32_t steps);
  void ApplyBoundsFromWindow();
  void DestroyHandle();
  void ApplyIcon();
};

// The private message that releases a form after the current message.
extern uint32_t FormReleaseMessage;
// The window icon of every form ("MAINICON"): 0xAARRGGBB pixels, row 0 at the top.
bool LoadMainIcon(std::vector<uint32_t>& pixels, int32_t& width, int32_t& height);

// The picture (0xAARRGGBB, row 0 at the top) and hot spot of a ".cur" file (an
// ".ico" file points from its centre); false for a file that is missing, unreadable or
// holds no image.
bool ReadCursorFile(const std::u16string& path, std::vector<uint32_t>& pixels, int32_t& width, int32_t& height,
                    TPoint& hotSpot);

// Installs the controller factory and, when SDL video works, the real windows and
// cursors. False when no window system could be started (forms still work, unseen).
bool InitWinForms(bool realWindows = true);
void FinalizeWinForms();

}  // namespace qv
