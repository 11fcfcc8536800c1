// The drawn form that hosts a frame-control tree: its frame device, the root frame,
// and the input and timers that drive the tree. Every entry point opens an update
// level; when the outermost level closes, queued ticks run and whatever was
// invalidated is painted and presented once, so a burst of input, a batch of posts or
// a display frame costs one paint.
#pragma once
#include <cstdint>

#include "controls/DrawFrame.h"
#include "core/Timers.h"
#include "shell/DrawForms.h"

namespace qv {

class TCallHandle;
class TDrawFrameForm;
class TExtraDrawCallback;
class TPostmanEventNotifier;

class TFormDevice : public TFrameDevice {
  QV_CLASS(TFormDevice, TFrameDevice)
 public:
  TFormDevice(TDrawFrameForm* form, float pixelsPerInchX, float pixelsPerInchY);

  TDrawFrameForm* Form;  // not counted: the form owns the device
  bool UpdatePassNeeded = false;
  bool RectsPending = false;
  int32_t Painting = 0;
  bool RecheckAfterKey = false;
  int32_t MouseTag = 0;

  void SetTicking(bool ticking) override;
  int32_t RecheckMouse(TDrawFrame* root) override;
  TPoint GetScreenOrigin(TDrawFrame* root) override;
  // Dropped while the tree is being painted.
  void InvalidateRect(const TRect& rect) override;
  TTextElement* CreateTextLayout(const std::u16string& text, int32_t start, int32_t count, const TFontParams& font,
                                 int32_t flags) override;
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) override;
};

// Lets another part widen the area a paint covers (a shadow, a drag image).
class TExtraDrawCallback : public TRefObject {
  QV_CLASS(TExtraDrawCallback, TRefObject)
 public:
  using TCallback = TMethod<bool(TRect* rect)>;
  // Links itself at the head of the form's chain.
  TExtraDrawCallback(TDrawFrameForm* form, TCallback callback);

  TExtraDrawCallback* Next = nullptr;
  TDrawFrameForm* Form = nullptr;
  TCallback Callback;

 protected:
  void Destroy() override;
};

// Calls the chain from its tail to its head; each may enlarge rect. True when any
// answered true.
bool CallExtraDrawCallbacks(TExtraDrawCallback* chain, TRect& rect);

// The tick interval for a display refresh rate: 1000 / rate, the rate held to
// 60..1000 Hz (an unknown rate counts as 60).
int32_t FrameTickInterval(int32_t refreshRate);

// Where the frame-hosting forms read the display refresh rate and the cursor; tests
// replace them.
using TRefreshRateHook = int32_t (*)();
using TCursorPosHook = TPoint (*)();
extern TRefreshRateHook FrameFormRefreshRateHook;
extern TCursorPosHook FrameFormCursorHook;

class TDrawFrameForm : public TDrawForm {
  QV_CLASS(TDrawFrameForm, TDrawForm)
 public:
  static constexpr int32_t kMouseWatchInterval = 50;

  explicit TDrawFrameForm(bool accelerated, TFormControllerFactory factory = nullptr);
  void AfterConstruction() override;

  TFormDevice* Device = nullptr;  // owned
  TDrawFrame* Root = nullptr;     // owned
  int32_t UpdateCount = 0;
  bool TicksDue = false;
  int32_t LastFlush = 0;
  TCustomTimer* TickTimer = nullptr;  // owned; nil without an application
  TTimerRec MouseWatchTimer;
  bool Tracking = false;
  int32_t TrackedButton = 0;
  TKeyboardData* FrameKeyData = nullptr;  // owned, reused for every key
  int32_t InputBlock = 0;
  // Popup menus tracking over the form: while one runs, the form's input goes to the
  // form's own subscribers (the menu) and none of it to the frame.
  int32_t MenuLoops = 0;
  TPostmanEventNotifier* Notifier = nullptr;  // owned
  TExtraDrawCallback* ExtraDraw = nullptr;    // head of the chain (not counted)
  bool InputDisabled = false;
  TMethod<void()> MovedCallback;
  TMethod<void(int32_t width, int32_t height)> ResizedCallback;
  TMethod<void(TKeyboardData* key)> KeyCallback;
  int32_t MouseTag = 0;

  void BeginUpdate(int32_t count = 1);
  void EndUpdate();
  // Paints everything pending now; answers the nesting it found (0: none open).
  int32_t Flush();
  // A change made outside every update level (a folder watch, a thread's result
  // handed over without the postman) is painted by a posted flush.
  void FlushSoon();

  uint16_t KeyEvent(uint8_t shift, uint16_t key, uint8_t kind) override;
  void MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override;
  bool MouseWheel(uint8_t shift, int32_t x, int32_t y, TWheelInfo& wheel) override;
  void ShowModal(TZkForm* owner) override;
  void Moved() override;
  void UpdateSurfaceSize(bool repaint) override;
  void PaintSurface(TDevDrawSurface* surface) override;

  // The timers' handlers (public so that tests can drive them without waiting).
  void TickTimerFired(TCustomTimer* sender);
  void MouseWatch(TTimerEvent* sender);

 protected:
  void Destroy() override;

 private:
  bool InputIgnored() const { return InputDisabled || InputBlock > 0 || MenuLoops > 0; }
  bool IsInside(TPoint client, TPoint screen);
  void PostmanPhase(int32_t phase, int32_t eventId, TObject* param);
  void RunFlush(void*, int32_t, TObject*);
  int32_t FNotifierLevels = 0;
  TCallHandle* FFlushCall = nullptr;  // the posted flush, freed to cancel it
  bool FDestroying = false;
};

}  // namespace qv
