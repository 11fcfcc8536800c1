// The window-neutral half of a form: its state, the input it receives already
// translated into the toolkit's terms, and the events it announces through its hub.
// All platform work goes to the form's controller, made by a factory hook that the
// window layer installs; the controller answers each change as a batch of updates
// that the form stores and announces.
#pragma once
#include <cstdint>
#include <string>

#include "core/ColorTypes.h"
#include "core/Events.h"
#include "core/Geometry.h"
#include "core/List.h"
#include "shell/WndAPI.h"
#include "text/TextInputClient.h"

namespace qv {

class TCallHandle;
class TFormController;
class TZkForm;

// Shift state byte of all input: modifiers in the low four bits, then the buttons.
enum : uint8_t {
  fsCmd = 0x01, fsShift = 0x02, fsAlt = 0x04, fsCtrl = 0x08, fsLeft = 0x10, fsRight = 0x20, fsMiddle = 0x40
};

// One wheel event as the controls see it: the first control that claims it owns it.
struct TWheelInfo {
  void* Owner = nullptr;
  int32_t StepsY = 0;
  int32_t StepsX = 0;
  uint8_t Flags = 0;
  float DeltaX = 0;
  float DeltaY = 0;
};
void MakeWheelInfo(TWheelInfo& wheel, int32_t stepsY, int32_t stepsX, void* owner);
int32_t WheelSteps(const TWheelInfo& wheel);
// An unowned wheel becomes the control's; true when control is nil or the owner.
bool ClaimWheel(TWheelInfo& wheel, void* control);
// The delta when the control owns (or now claims) the wheel, else 0.
float WheelDeltaX(TWheelInfo& wheel, void* control);
float WheelDeltaY(TWheelInfo& wheel, void* control);

// Event records, made on first use and reused.
class TKeybordData : public TRefObject {
  QV_CLASS(TKeybordData, TRefObject)
 public:
  uint8_t Shift = 0;
  uint16_t Key = 0;  // virtual key, or the character; 0 from a handler consumes it
  uint8_t Kind = 0;  // 0 up, 1 down, 2 character
};

class TMouseData : public TRefObject {
  QV_CLASS(TMouseData, TRefObject)
 public:
  uint8_t Shift = 0;
  int32_t X = 0, Y = 0;
  int32_t Button = 0;  // 0 none, 1 left, 4 right, 5 middle
  uint8_t Kind = 0;    // 0 move, 1 down, 2 up, 3 double click
};

class TMouseWheelData : public TRefObject {
  QV_CLASS(TMouseWheelData, TRefObject)
 public:
  uint8_t Shift = 0;
  int32_t X = 0, Y = 0;
  TWheelInfo Wheel;
};

class TAdjustBoundsData : public TRefObject {
  QV_CLASS(TAdjustBoundsData, TRefObject)
 public:
  TRect Rect;
};

// Update kinds; the form event each raises is kind + 1.
enum : uint8_t {
  fuActivated = 0, fuDeactivated = 1, fuCaption = 2, fuCaptureChanged = 3, fuCursor = 4, fuVisible = 5,
  fuPosition = 6, fuSize = 7, fuShowInTaskbar = 8, fuFormStyle = 9, fuWindowState = 10, fuBorderStyle = 11,
  fuBorderIcons = 12, fuNonClientClick = 13
};
// Input events of the form's hub (the parameter is the event record).
enum : int32_t { feKey = 20, feMouse = 21, feWheel = 22, feAdjustBounds = 23 };

struct TFormUpdate {
  uint8_t Kind = 0;
  TPoint Position;
  TSize Size;
  std::u16string Text;
  int32_t Int = 0;
  uint8_t Visible = 0, ShowInTaskbar = 0, FormStyle = 0, WindowState = 0, BorderStyle = 0, BorderIcons = 0;
};

// Close actions a form answers.
enum : int32_t { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };

using TFormControllerFactory = TFormController* (*)(TZkForm* form);

class TZkForm : public TRefObject {
  QV_CLASS(TZkForm, TRefObject)
 public:
  // With a nil factory the installed one; raises when there is none.
  explicit TZkForm(TFormControllerFactory factory = nullptr);

  TZkForm* Next = nullptr;
  TFormController* Controller = nullptr;
  TList* Owned = nullptr;
  TEvents* Events = nullptr;
  TRect Bounds;
  std::u16string Caption;
  int32_t Cursor = 0;
  bool Visible = false;
  uint8_t FormStyle = 0;
  uint8_t WindowState = 0;  // bit 0 minimised, bit 1 maximised
  uint8_t BorderStyle = 1;
  bool Active = false;
  bool ShowInTaskbar = false;
  TKeybordData* KeyData = nullptr;
  TMouseData* MouseData = nullptr;
  TMouseWheelData* WheelData = nullptr;
  TAdjustBoundsData* AdjustData = nullptr;
  uint8_t BorderIcons = 7;
  TFColorA Color = 0xFFFFFFFFu;
  bool ShownOver = false;

  virtual void Paint(const TRect& /*rect*/) {}
  virtual void HandleFormUpdate(uint8_t kind);
  virtual void AdjustBounds(TRect& rect);
  virtual void CloseQuery(int32_t& action) { action = caHide; }
  virtual void Resized() {}
  // Answers the key as the handlers left it (0: consumed).
  virtual uint16_t KeyEvent(uint8_t shift, uint16_t key, uint8_t kind);
  virtual void MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind);
  virtual bool MouseWheel(uint8_t shift, int32_t x, int32_t y, TWheelInfo& wheel);
  virtual void ShowModal(TZkForm* owner);
  virtual void ShowOver(TZkForm* owner, intptr_t a, intptr_t b);

  void SetBounds(const TRect& rect);
  void SetCaption(const std::u16string& text);
  void SetCursor(int32_t id);
  void SetVisible(bool visible);
  void SetShowInTaskbar(bool show);
  void SetWindowState(uint8_t state);
  void SetBorderStyle(uint8_t style);
  void SetBorderIcons(uint8_t icons);

  void Hide() { SetVisible(false); }
  void Activate();
  // Closes unless a modal child is shown.
  void RequestClose();
  TPoint ClientToScreen(TPoint point);
  bool IsPointOverForm(int32_t x, int32_t y);
  bool IsCapturing();
  TRect GetClientRect();
  TSize ClientSize();
  int32_t Width() const { return Bounds.right - Bounds.left; }
  int32_t Height() const { return Bounds.bottom - Bounds.top; }
  bool IsFullScreen();
  void SetFullScreen(bool on);
  bool IsForeground();

  // A wheel record of whole steps, through MouseWheel (the wheel translator calls it).
  void PostWheel(uint8_t shift, int32_t x, int32_t y, int32_t steps);
  // Applied from the last record to the first, announced from the first to the last.
  void ApplyUpdates(const TFormUpdate* records, int32_t count);

 protected:
  void Destroy() override;

 private:
  // Stores one record; true when it changed the form.
  bool ApplyUpdate(const TFormUpdate& update);
};

class TFormController : public TRefObject {
  QV_CLASS(TFormController, TRefObject)
 public:
  explicit TFormController(TZkForm* form) : Form(form) {}
  // Links itself into the form and gives it the default bounds.
  void AfterConstruction() override;

  Ref<TTextInputClient> TextInputClient;
  TTextInputNotify SavedClientHandler;
  TZkForm* Form;
  TFormController* ModalChild = nullptr;

  virtual intptr_t PassThrough1(intptr_t value) { return value; }
  virtual intptr_t PassThrough2(intptr_t value) { return value; }
  virtual void GetDefaultBounds(TRect& rect) = 0;
  virtual bool IsCapturing() = 0;
  virtual TPoint ClientToScreen(TPoint point) = 0;
  virtual TPoint ScreenToClient(TPoint point) = 0;
  virtual bool IsPointOverForm(TPoint screenPoint);
  // Each answers true when the controller took the change over.
  virtual bool SetBounds(const TRect& rect) = 0;
  virtual bool SetCaption(const std::u16string& text) = 0;
  virtual bool SetCursor(int32_t id) = 0;
  virtual bool SetVisible(bool visible) = 0;
  virtual bool SetShowInTaskbar(bool show) = 0;
  virtual bool SetFormStyle(uint8_t style) = 0;
  virtual bool SetWindowState(uint8_t state) = 0;
  virtual bool SetBorderStyle(uint8_t style) = 0;
  virtual bool SetBorderIcons(uint8_t icons) = 0;
  virtual void SetFullScreen(bool /*on*/) {}
  virtual void Flash() = 0;
  virtual void Activate() = 0;
  // Carries out the form's close action: hide, hide and release after the current
  // message, or minimise.
  virtual void Close();
  virtual void SetCapture() = 0;
  virtual void ReleaseCapture() = 0;
  virtual void Invalidate() = 0;
  virtual void InvalidateRect(const TRect& rect) = 0;
  virtual void GetClientRect(TRect& rect) = 0;
  virtual TPoint GetClientOrigin() = 0;
  virtual HWND Handle() = 0;
  virtual bool IsActive();
  virtual bool IsFullScreen() = 0;
  virtual TFColorA DefaultColor();
  virtual void Reserved() {}
  // Shows the form and runs messages until it hides or the application ends.
  virtual void ShowModal(TFormController* owner);
  virtual void ShowOver(TFormController* owner, intptr_t a, intptr_t b);
  virtual void TextInputEvent(TTextInputClient* sender, uint8_t kind, int64_t param);
  virtual void TextInputChanged() {}
  virtual void SetTextInputClient(TTextInputClient* client);
  virtual void SetImeInfo(const void* /*info*/) {}
  virtual bool IsKeyDown(int32_t /*virtualKey*/) { return false; }
  virtual bool SetTaskbarProgress(int32_t /*state*/, float /*fraction*/) { return false; }
  virtual bool SetLayeredImage(TObject* /*bitmap*/, int32_t /*alpha*/) { return false; }

  // The form's answer to a close request; 0 while a modal child shows.
  int32_t QueryCloseAction();
  void NotifyForm(uint8_t kind);
  void PaintForm(const TRect& rect);
  // Queues the form's release after the current message (once).
  void PostRelease();

 protected:
  void Destroy() override;

 private:
  void RunRelease(void* ptrArg, int32_t intArg, TObject* objArg);
  TCallHandle* FReleaseCall = nullptr;
};

extern TZkForm* FormList;
extern int32_t FormCount;
extern TFormControllerFactory FormControllerFactory;

TZkForm* FindFormByHandle(HWND handle);
void SetFormControllerFactory(TFormControllerFactory factory);
void SetFormColor(TFColor color);
void ClearFormColor();
// Whether an override is set; colour is the override or white.
bool GetFormColor(TFColor& color);

}  // namespace qv
