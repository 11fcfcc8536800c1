// The window-neutral handle through which the program creates and drives a form:
// its root control, state, placement, modal runs and the placement text windows keep
// in their settings. The window layer supplies the concrete services through the
// form factory hook; every control reaches the services of its form through the
// root tag on its tree's root.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FrameControl.h"
#include "core/ColorTypes.h"
#include "core/Events.h"
#include "core/Geometry.h"

namespace qv {

class TFormServices;
class TMenuDesc;

// The tag on a form's root control that leads to its services (not counted).
class TRootTag : public TRefObject {
  QV_CLASS(TRootTag, TRefObject)
 public:
  explicit TRootTag(TFormServices* services) : Services(services) {}
  TFormServices* Services;

 protected:
  void Destroy() override;
};

// What a form is for, which sets its border, its border icons and whether it has a
// taskbar entry of its own.
enum TFormKind : uint8_t {
  fkMainWindow = 0,        // sizeable, every border icon, own taskbar entry
  fkWindowNoMinimize = 1,  // as the main window without the minimise box
  fkFixedWindow = 2,       // fixed size, own taskbar entry
  fkDialog = 3,            // fixed size, close icon only, owned
  fkSizeableDialog = 4,    // sizeable, no minimise box, owned
  fkPopup = 5,             // borderless popup that never takes the focus
  fkDragImage = 6          // the picture that follows an in-program drag
};

// How a dialog's form draws.
enum TDialogDrawing : uint8_t {
  ddAsNewForms = 0,  // through the 3D device when NewFormsAccelerated says so
  ddSoftware = 1     // in software whatever NewFormsAccelerated says
};

// Form states asked through GetState and SetState.
enum : int32_t { fsShown = 0, fsMinimized = 1, fsMaximized = 2, fsFullScreen = 3, fsAccelerated = 4 };

class TFormServices : public TRefObject {
  QV_CLASS(TFormServices, TRefObject)
 public:
  explicit TFormServices(uint8_t kind);  // a TFormKind

  TFrameControl* RootControl = nullptr;  // not counted; the form holds it
  TRootTag* RootTag = nullptr;           // owned by the root control's tags
  uint8_t Kind = fkMainWindow;  // a TFormKind
  TFormServices* ModalOwner = nullptr;
  int32_t ModalCount = 0;
  int32_t MinWidth = 0, MinHeight = 0;
  int32_t MouseTag = 0;
  TEvents* Events = nullptr;  // event 0: the services are being destroyed
  int32_t Enabled = 1;
  std::u16string Name;
  bool MainForm = false;
  // May refuse closing by answering false.
  TMethod<bool(TFormServices* services)> CloseCallback;

  virtual void SetRootControl(TFrameControl* control);
  virtual void SetEnabled(bool flag) { Enabled = flag ? 1 : 0; }
  virtual std::u16string GetCaption() = 0;
  virtual void SetCaption(const std::u16string& text) = 0;
  virtual bool GetState(int32_t index) = 0;
  virtual void SetState(int32_t index, bool value) = 0;
  // The form's rectangle on the screen.
  virtual void GetBounds(TRect& rect) = 0;
  virtual void SetBounds(const TRect& rect) = 0;
  virtual bool IsForeground() = 0;
  virtual TObject* GetMenuHost() { return nullptr; }
  virtual void SetMouseTag(int32_t value) { MouseTag = value; }
  virtual void SetMinSize(int32_t width, int32_t height);
  virtual int32_t ShowModal(TFormServices* owner) = 0;
  virtual void SetTextInputClient(TObject* /*client*/) {}
  virtual TObject* GetTextInputClient() { return nullptr; }
  virtual void Refresh() = 0;
  virtual bool ShowPopup(TFormServices* owner) = 0;
  virtual void EndModal(int32_t result) = 0;
  // The bounds the form has when not maximised.
  virtual void GetNormalBounds(TRect& rect) = 0;
  // The widths of the window manager's frame round the form (left, top, right, bottom);
  // zeros where there is none or it is not known.
  virtual TRect GetFrameExtents() { return TRect{}; }
  virtual void SetDefaultBounds();
  virtual void SetPosition(int32_t x, int32_t y);
  virtual void SetSize(int32_t width, int32_t height);
  virtual void SetClientSize(int32_t width, int32_t height);
  // An empty rectangle centres on the primary work area.
  virtual void CenterInRect(const TRect& rect);
  virtual void CenterOnWorkArea();
  // Brings a form that lies partly or wholly off the monitors back onto the one that
  // shows most of it.
  virtual void FitToMonitor(bool centre);
  virtual void SetInputParams(const void* /*params*/) {}
  virtual bool IsKeyDown(int32_t virtualKey) = 0;
  virtual void SetWindowImage(TObject* /*image*/, bool /*release*/, int32_t /*opacity*/) {}
  virtual void SetTaskbarProgress(int32_t /*state*/, float /*value*/) {}
  // The form's window, 0 for services without one.
  virtual HWND GetWindowHandle() { return 0; }

  // How many form services are alive.
  static int32_t InstanceCount();

 protected:
  void Destroy() override;
};

// Makes the concrete services of a form of the kind, its background the colour given.
using TFormFactoryHook = TFormServices* (*)(uint8_t kind, TFColorA background);
extern TFormFactoryHook FormFactoryHook;
// The colour scheme new forms take (light or dark); the program installs its theme
// flag, else the light scheme.
using TFormSchemeHook = int32_t (*)();
extern TFormSchemeHook FormSchemeHook;

// Whether new forms draw through the 3D device (true at start); small windows such as
// the drag feedback form clear it around their creation so they draw in software.
extern bool NewFormsAccelerated;

// The caller's reference, or nil without a factory; kind is a TFormKind.
TFormServices* CreateFormServices(uint8_t kind, bool defaultBounds);
// A dialog's services (the caller's reference) at default bounds and never the main
// form; for ddSoftware NewFormsAccelerated is cleared around the creation (restored
// afterwards, also when creation throws). Nil without a factory or when the form has no
// root control.
TFormServices* CreateDialogServices(TFormKind kind, TDialogDrawing drawing = ddAsNewForms);
// The services of the form the control lives on; nil outside any form.
TFormServices* GetFormServices(TFrameControl* control);
// The zero rectangle for nil services.
void GetFormBounds(TFormServices* services, TRect& rect);

bool IsFormShown(TFormServices* services);
TFormServices* ShowForm(TFormServices* services);
bool IsFormMinimized(TFormServices* services);
bool IsFormMaximized(TFormServices* services);
void SetFormMaximized(TFormServices* services, bool flag);
// Runs the form modally over the owner; the owner's modal count and the form's
// modal owner are restored afterwards, also when the run throws.
uint8_t ShowModalForm(TFormServices* services, TFormServices* owner);
bool IsFormBusy(TFormServices* services);
// Queues the menu's popup at the screen point on the form's menu host. Without
// services, menu or host nothing is posted (the menu is released when handed over);
// answers whether the popup was posted.
bool PopupMenuAt(TFormServices* services, TMenuDesc* menu, int32_t x, int32_t y, bool release);

// "dx,dy,w,h[,1]": the normal bounds' centre relative to the reference's centre
// (the primary work area for an empty reference), the size, and 1 when maximised.
void SaveFormPlacement(std::u16string& text, TFormServices* services, const TRect& reference);
void RestoreFormPlacement(TFormServices* services, const std::u16string& text, const TRect& reference,
                          int32_t defaultWidth, int32_t defaultHeight);

// A control over a sub-area of its owner, optionally following the owner's size.
class TFormComponent : public TFrameControl {
  QV_CLASS(TFormComponent, TFrameControl)
 public:
  TFormComponent(TFrameControl* owner, bool followOwner, bool initialise, bool takeFocus);
  void AfterConstruction() override;

  TFrameControl* Owner;
  TFormServices* Services = nullptr;
  int32_t MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  bool FollowOwner = false;

  virtual void Init() {}
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void SetFollowOwner(bool flag);
  // Bounds = the owner's client area less the margins.
  void ApplyPlacement();

 protected:
  void Destroy() override;

 private:
  bool FInitialise, FTakeFocus, FWantFollow;
};

}  // namespace qv
