// The form services every window and popup of the program is made with: a drawn
// frame-hosting form whose border and icons follow the form kind, a root control that
// fills the client area, keys routed to the newest popup shown over the form, the
// normal bounds kept across maximising, and a minimum size held against the edge
// being dragged.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/DrawFrameForm.h"
#include "controls/FormServices.h"
#include "core/ColorTypes.h"
#include "text/TextInputClient.h"

namespace qv {

class TControlStyles;
class TDesktopChangeHook;
class TDrawFormServices;
class TMenuServices;

// Fills the client area of a service form; every root control of one colour scheme
// shares one styles object.
class TRootControl : public TFrameControl {
  QV_CLASS(TRootControl, TFrameControl)
 public:
  TRootControl(TDrawFrame* frame, uint8_t scheme);

  uint8_t Scheme = 0;                // 0 light, 1 dark
  TControlStyles* Styles = nullptr;  // counted; the scheme's shared styles

  TControlStyles* FindStyles() override;
  void ReleaseStyles();

 protected:
  void Destroy() override;
};

// Remembers the bounds a form has while not maximised and gives them back when the
// form leaves the maximised state.
class TFormPosHelper : public TEventHandler {
  QV_CLASS(TFormPosHelper, TEventHandler)
 public:
  explicit TFormPosHelper(TZkForm* form);

  TZkForm* Form = nullptr;  // not counted; forgotten when the form goes
  TRect NormalBounds{};
  bool HasNormalBounds = false;
  uint8_t StateBits = 0;  // bit 0 minimised, bit 1 maximised

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Detach();

 protected:
  void Destroy() override;
};

class TServiceForm : public TDrawFrameForm {
  QV_CLASS(TServiceForm, TDrawFrameForm)
 public:
  TServiceForm(uint8_t kind, bool accelerated);

  TRootControl* RootControl = nullptr;     // owned
  TDrawFormServices* Services = nullptr;   // not counted: the services own the form
  TZkForm* ShadowForm = nullptr;           // owned; never made on this platform
  std::string PublishedLayout;             // what the window last told of its controls

  void CloseQuery(int32_t& action) override;
  void AdjustBounds(TRect& rect) override;
  void MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override;
  void HandleFormUpdate(uint8_t kind) override;
  void PaintSurface(TDevDrawSurface* surface) override;
  // Closes the popups shown over this form, the newest first.
  void ClosePopups();
  void ReleaseShadow();
  void BeforeDestruction() override;

 protected:
  void Destroy() override;
};

// What SetInputParams takes: the caret of the edited text (screen coordinates) when
// HasPosition is set, and its font.
struct TFormInputParams {
  bool HasPosition = false;
  TPoint Position;
  TFontParams Font;
};

class TDrawFormServices : public TFormServices {
  QV_CLASS(TDrawFormServices, TFormServices)
 public:
  explicit TDrawFormServices(uint8_t kind);
  void AfterConstruction() override;

  TServiceForm* Form = nullptr;            // owned; nil once the form is gone
  TFormPosHelper* PosKeeper = nullptr;     // owned
  uint8_t ModalResult = 0;
  std::vector<TDrawFormServices*> Popups;  // shown over this form, oldest first
  TDrawFormServices* PopupOwner = nullptr;
  TMenuServices* MenuHost = nullptr;       // owned, made on demand
  TDesktopChangeHook* DesktopHook = nullptr;  // owned
  TMethod<void(TKeyboardData* key)> KeyHandler;
  TTextInputClient* TextClient = nullptr;  // the controller holds it
  TTextInputNotify SavedClientNotify;
  int32_t InputNesting = 0;

  void RouteKey(TKeyboardData* key);

  void SetEnabled(bool flag) override;
  std::u16string GetCaption() override;
  void SetCaption(const std::u16string& text) override;
  bool GetState(int32_t index) override;
  void SetState(int32_t index, bool value) override;
  void GetBounds(TRect& rect) override;
  void SetBounds(const TRect& rect) override;
  bool IsForeground() override;
  TObject* GetMenuHost() override;
  void SetMouseTag(int32_t value) override;
  int32_t ShowModal(TFormServices* owner) override;
  void SetTextInputClient(TObject* client) override;
  TObject* GetTextInputClient() override;
  void Refresh() override;
  bool ShowPopup(TFormServices* owner) override;
  void EndModal(int32_t result) override;
  void GetNormalBounds(TRect& rect) override;
  TRect GetFrameExtents() override;
  void SetInputParams(const void* params) override;
  bool IsKeyDown(int32_t virtualKey) override;
  void SetWindowImage(TObject* image, bool release, int32_t opacity) override;
  void SetTaskbarProgress(int32_t state, float value) override;
  HWND GetWindowHandle() override;

 protected:
  void Destroy() override;

 private:
  void TextInputNotify(TTextInputClient* client, uint8_t reason, int64_t param);
  void CloseInputLevels();
  void DesktopChanged(TObject* sender);
  void MenuHostResized(TMenuServices* host);
};

// The form factory: every form gets the background colour, then services of the kind.
TFormServices* DrawFormFactory(uint8_t kind, TFColorA background);

void InitDrawFormServices();
void FinalizeDrawFormServices();

}  // namespace qv
