/*
 * Connects a form to a window: form properties become window styles and native flags, and window
 * messages come back as form updates and input events. InitWinForms installs the factory that
 * makes a controller for a form; the window itself is made on demand by CreateHandle and bound to
 * its controller during its first message. From then on WindowMessage runs the hooks, the
 * controller's own handling, the default procedure and the post hooks. Property setters record the
 * change in the form through ApplyUpdates, and RecreateHandle rebuilds the window from the form's
 * recorded properties. FinalizeWinForms undoes the setup, so forms must be used between the two
 * calls.
 */
#include "shell/WinForms.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/Exceptions.h"
#include "core/FileAPI.h"
#include "core/FileStreams.h"
#include "core/Screen.h"
#include "imaging/Bitmap.h"
#include "imaging/IcoFile.h"
#include "imaging/Image.h"
#include "shell/Application.h"
#include "shell/Cursors.h"
#include "shell/Hooks.h"
#include "platform/Desktop.h"
#include "platform/NativeWindows.h"

namespace qv {

// Zero until InitWinForms registers the message; WindowMessage tests for zero so that an
// unregistered value cannot match message 0.
uint32_t FormReleaseMessage = 0;

namespace {

constexpr char16_t kFormClass[] = u"TZkForm";
uint16_t gFormClassAtom = 0;
std::mutex gCreatingLock;
// Carries the controller into CreationProc, because the class's window procedure gets only a
// window and a message. Set and cleared by CreateHandle under gCreatingLock.
TWinFormController* gCreatingController = nullptr;
// True only after the window system has started; without it forms still get handles, but
// CreateHandle attaches no native window to them.
bool gRealWindows = false;

constexpr uint32_t WS_POPUP = 0x80000000u, WS_BORDER = 0x800000u, WS_CAPTION = 0xC00000u,
                   WS_MINIMIZE = 0x20000000u, WS_MAXIMIZE = 0x1000000u, WS_SYSMENU = 0x80000u,
                   WS_MINIMIZEBOX = 0x20000u, WS_MAXIMIZEBOX = 0x10000u, WS_EX_TOPMOST = 0x8u,
                   WS_EX_CONTROLPARENT = 0x10000u, WS_EX_CONTEXTHELP = 0x400u;
constexpr uint32_t kOwnedStyle = 0x86CF0000u, kOwnedExStyle = 0x10180u;

inline int16_t Lo16(uint64_t v) { return static_cast<int16_t>(v & 0xFFFF); }
inline int16_t Hi16(uint64_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

// The first message of a new window of the class: binds it to the controller that
// is creating it.
LRESULT CreationProc(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // A window of this class that CreateHandle did not make has no controller to bind to, so its
  // message is answered with 0.
  TWinFormController* c = gCreatingController;
  if (!c) return 0;
  c->FHandle = window;
  c->HookedWindow = window;
  // The procedure returned here replaces this one, so later messages go straight to WindowMessage.
  // The current message is passed on by hand, or the controller would miss the first one.
  WNDPROC proc = AddWindowHandler(window, TWndHandler::Bind<&TWinFormController::WindowMessage>(c));
  platform::SetWindowLongPtr(window, platform::GWLP_WNDPROC, reinterpret_cast<intptr_t>(proc));
  return proc(window, msg, wParam, lParam);
}

// The atom doubles as the "already registered" flag, so CreateHandle can call this before each
// window. A failed registration raises and leaves the atom 0, and the next call tries again.
void RegisterFormClass() {
  if (gFormClassAtom) return;
  WNDCLASS cls;
  cls.style = platform::CS_VREDRAW | platform::CS_HREDRAW | 0x8;
  cls.lpfnWndProc = CreationProc;
  cls.hInstance = ProgramInstance();
  cls.lpszClassName = kFormClass;
  gFormClassAtom = TWndAPI::RegisterClass(cls);
  if (!gFormClassAtom) RaiseLastSystemError();
}

TFormController* MakeWinController(TZkForm* form) { return Create<TWinFormController>(form); }

// Cursors of the window system.
HCURSOR LoadStandardCursor(int32_t resourceId) { return platform::CreateStandardCursor(resourceId); }
// Copies the bitmap row by row into one packed array, row y starting at y * w, as
// CreateColorCursor is given no row stride. Returns 0 for a nil or empty bitmap.
HCURSOR CursorFromBitmap(TBitmap* bitmap, TPoint hot) {
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) return 0;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) bitmap->ReadRow32(&pixels[static_cast<size_t>(y) * w], 0, 0, y, w);
  return platform::CreateColorCursor(pixels.data(), w, h, hot.x, hot.y);
}

HCURSOR CursorFromFile(const std::u16string& path) {
  std::vector<uint32_t> pixels;
  int32_t w = 0, h = 0;
  TPoint hot;
  if (!ReadCursorFile(path, pixels, w, h, hot)) return 0;
  return platform::CreateColorCursor(pixels.data(), w, h, hot.x, hot.y);
}

}  // namespace

// Reads the best entry of an icon or cursor file as 32-bit pixels, rows packed without padding.
// The outputs are reset first and filled only after the image has loaded, so a false result leaves
// them empty and zero.
bool ReadCursorFile(const std::u16string& path, std::vector<uint32_t>& pixels, int32_t& width, int32_t& height,
                    TPoint& hotSpot) {
  pixels.clear();
  width = height = 0;
  hotSpot = TPoint{};
  TFileStream* stream = nullptr;
  try {
    stream = TFileStream::CreateAndOpen(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  } catch (const std::exception&) {
    return false;
  }
  if (!stream) return false;
  auto ico = Ref<TIcoFile>::Adopt(Create<TIcoFile>(stream, true, path));
  if (ico->Count <= 0) return false;
  // The entry nearest the usual cursor size, a larger one before a smaller one.
  constexpr int32_t kWanted = 32;
  int32_t best = -1, bestScore = 0;
  for (int32_t i = 0; i < ico->Count; ++i) {
    const auto& e = ico->Entries[i];
    // The format stores the side in one byte, where 0 stands for 256.
    const int32_t side = e.Width ? e.Width : 256;
    // Being too small costs double. Side 32 scores 0, 48 scores 16 and 24 scores 2 * 8 = 16; on
    // such a tie the earlier entry stays, because only a lower score replaces it.
    const int32_t score = side >= kWanted ? side - kWanted : 2 * (kWanted - side);
    if (best < 0 || score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
  Ref<TImage> image;
  try {
    image = Ref<TImage>::Adopt(ico->LoadImage(best));
  } catch (const std::exception&) {
    return false;
  }
  TBitmap* bitmap = image && image->Store() ? image->Store()->GetBitmap(0, nullptr, nullptr) : nullptr;
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) return false;
  width = bitmap->Width();
  height = bitmap->Height();
  pixels.resize(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) bitmap->ReadRow32(&pixels[static_cast<size_t>(y) * width], 0, 0, y, width);
  // A cursor keeps its hot spot where the two fields of an icon keep planes and depth;
  // an icon used as a cursor points from its centre.
  const auto& e = ico->Entries[best];
  // The stored hot spot is capped at the last column and row, so 40 in a picture 32 wide becomes
  // 31. A 32 x 32 icon points from (16, 16).
  hotSpot = ico->IsCursor ? TPoint{std::min<int32_t>(e.Planes, width - 1), std::min<int32_t>(e.BitCount, height - 1)}
                          : TPoint{width / 2, height / 2};
  return true;
}

// Derives both style words from the form's properties alone, without touching a window.
// CreateHandle uses it for a new window, SetBorderStyle and SetBorderIcons to restyle an existing
// one, so the same properties give the same styles either way.
TFormStyles ComputeWindowStyles(uint8_t borderStyle, uint8_t borderIcons, uint8_t formStyle, bool visible,
                                uint8_t windowState) {
  TFormStyles s;
  switch (borderStyle) {
    case 0: s.Style = WS_POPUP; break;
    case 1: s.Style = 0x6C40000u; s.ExStyle = 0x100; break;
    case 2:
    case 3: s.Style = 0x6C40000u; s.ExStyle = 0x180; break;
    case 4: s.Style = WS_POPUP | WS_BORDER; s.ExStyle = 0x100; break;
    default: s.Style = WS_CAPTION; s.ExStyle = 0x100; break;
  }
  s.ExStyle |= WS_EX_CONTROLPARENT;
  if (formStyle == 1) s.ExStyle |= WS_EX_TOPMOST;
  if (visible) s.Style |= platform::WS_VISIBLE;
  if (windowState & 1) s.Style |= WS_MINIMIZE;
  if (windowState & 2) s.Style |= WS_MAXIMIZE;
  // Border styles drop the buttons they cannot carry. With icons 7, border style 2 keeps 7, style
  // 5 keeps 3 (no maximize box) and style 6 keeps 1 (system menu only). Styles 0 and 4 keep none.
  uint8_t icons = 0;
  if (borderStyle >= 1 && borderStyle <= 3) icons = borderIcons;
  else if (borderStyle == 5) icons = borderIcons & ~4;
  else if (borderStyle == 6) icons = borderIcons & ~6;
  // The minimize and maximize boxes depend on the system menu bit: icons 6 without bit 1 give no
  // buttons. Bit 8, the help button, is tested on its own.
  if (icons & 1) {
    s.Style |= WS_SYSMENU;
    if (icons & 2) s.Style |= WS_MINIMIZEBOX;
    if (icons & 4) s.Style |= WS_MAXIMIZEBOX;
  }
  if (icons & 8) s.ExStyle |= WS_EX_CONTEXTHELP;
  return s;
}

// The flags for the native window, which has its own set beside the window styles. Border style 4
// with form style 1 gives nwPopup and nwTopmost; with form style 4 it also gets nwPopupMenu,
// nwNoActivate and nwThinFrame.
uint32_t NativeFlagsOfForm(uint8_t borderStyle, uint8_t formStyle) {
  uint32_t f = 0;
  if (borderStyle == 0) f |= platform::nwBorderless;
  if (borderStyle == 3 || borderStyle == 6) f |= platform::nwFixedSize;
  if (borderStyle == 4) f |= platform::nwPopup;
  if (formStyle == 1 || formStyle == 3) f |= platform::nwTopmost;
  // Form style 4: a drawn popup menu.
  if (formStyle == 4) f |= platform::nwPopup | platform::nwPopupMenu | platform::nwTopmost | platform::nwNoActivate;
  // The thin border of a popup window (border style 4 shown as a popup), which the
  // window system does not draw here. A border style 4 window of another form style
  // stands for a layered picture (a drag image), which has no border.
  if (borderStyle == 4 && formStyle == 4) f |= platform::nwThinFrame;
  return f;
}

// Turns the text picture compiled into the program into pixels, one character for one pixel and
// one line for one row. Use the outputs only on true: a failure part way leaves what was read so
// far.
bool LoadMainIcon(std::vector<uint32_t>& pixels, int32_t& width, int32_t& height) {
  static constexpr std::string_view kArt =
#include "resources/MainIcon.inc"
      ;
  pixels.clear();
  width = height = 0;
  for (size_t start = 0; start < kArt.size();) {
    size_t end = kArt.find('\n', start);
    if (end == std::string_view::npos) end = kArt.size();
    const std::string_view row = kArt.substr(start, end - start);
    start = end + 1;
    if (row.empty()) continue;
    // The first non-empty row fixes the width; a later row of another length makes the picture
    // invalid, as the pixels would no longer line up.
    if (width == 0) width = static_cast<int32_t>(row.size());
    if (static_cast<int32_t>(row.size()) != width) return false;
    for (char c : row) {
      switch (c) {
        case 'l': pixels.push_back(0xFF3B82F6u); break;
        case 'b': pixels.push_back(0xFF1E3A8Au); break;
        case 'w': pixels.push_back(0xFFFFFFFFu); break;
        case 'o': pixels.push_back(0xFFF59E0Bu); break;
        // A character outside the four colours becomes a fully transparent pixel.
        default: pixels.push_back(0); break;
      }
    }
    ++height;
  }
  return width > 0 && height > 0;
}

// ---- Controller --------------------------------------------------------------------

TWinFormController::TWinFormController(TZkForm* form) : TCustomWinFormController(form) {}

// The window goes before the base class tears down, while the controller is still whole.
void TWinFormController::Destroy() {
  DestroyHandle();
  TCustomWinFormController::Destroy();
}

void TWinFormController::DestroyHandle() {
  // The handler goes first: the window's last messages must not reach a controller
  // that is being released.
  if (HookedWindow) RemoveWindowHandler(std::exchange(HookedWindow, 0));
  // The field is cleared before the call, so code reached from DestroyWindow finds no handle and a
  // nested DestroyHandle does nothing.
  const HWND window = std::exchange(FHandle, 0);
  if (window) TWndAPI::DestroyWindow(window);
}

// Three quarters of the work area, centred in it. The starting value of 1920 x 1080 gives 1440 x
// 810 at (240, 135).
void TWinFormController::GetDefaultBounds(TRect& rect) {
  TRect work{0, 0, 1920, 1080};
  Screen()->GetWorkArea(work);
  const int32_t ww = work.right - work.left, wh = work.bottom - work.top;
  const int32_t w = ww * 3 / 4, h = wh * 3 / 4;
  rect.left = work.left + (ww - w) / 2;
  rect.top = work.top + (wh - h) / 2;
  rect.right = rect.left + w;
  rect.bottom = rect.top + h;
}

bool TWinFormController::IsCapturing() { return FHandle && platform::GetCapture() == FHandle; }

// Creates the window if needed, since the answer comes from its real position. The window's top
// left corner is the client origin: client (10, 5) in a window at (100, 200) is screen (110, 205).
TPoint TWinFormController::ClientToScreen(TPoint p) {
  Handle();
  platform::RECT r{};
  platform::GetWindowRect(FHandle, r);
  return TPoint{p.x + r.left, p.y + r.top};
}

TPoint TWinFormController::ScreenToClient(TPoint p) {
  Handle();
  platform::RECT r{};
  platform::GetWindowRect(FHandle, r);
  return TPoint{p.x - r.left, p.y - r.top};
}

// The base class's test comes first; the window system then tells which window lies on top at the
// point, so a part of the form covered by another window does not count.
bool TWinFormController::IsPointOverForm(TPoint screenPoint) {
  if (!TFormController::IsPointOverForm(screenPoint)) return false;
  const HWND under = platform::WindowFromPoint(platform::POINT{screenPoint.x, screenPoint.y});
  return under == FHandle;
}

// The form may adjust the rectangle before the move. Afterwards the bounds are read back from the
// window, so the form records what the window really got and not what was asked for.
bool TWinFormController::SetBounds(const TRect& rect) {
  if (!FHandle) return false;
  TRect r = rect;
  if (Form) Form->AdjustBounds(r);
  platform::MoveWindow(FHandle, r.left, r.top, r.right - r.left, r.bottom - r.top);
  ApplyBoundsFromWindow();
  return true;
}

// Also runs on WM_MOVE and WM_SIZE, which keeps the form in step when the user or the window
// system moves the window. Size and position go in one batch.
void TWinFormController::ApplyBoundsFromWindow() {
  if (!FHandle || !Form) return;
  platform::RECT r{};
  platform::GetWindowRect(FHandle, r);
  TFormUpdate batch[2];
  batch[0].Kind = fuSize;
  batch[0].Size = TSize{r.right - r.left, r.bottom - r.top};
  batch[1].Kind = fuPosition;
  batch[1].Position = TPoint{r.left, r.top};
  Form->ApplyUpdates(batch, 2);
}

bool TWinFormController::SetCaption(const std::u16string& text) {
  if (!FHandle) return false;
  TWndAPI::SetWindowText(FHandle, text);
  TFormUpdate u;
  u.Kind = fuCaption;
  u.Text = text;
  if (Form) Form->ApplyUpdates(&u, 1);
  return true;
}

// The form's cursor is recorded even without a window. The visible pointer changes only when this
// window is under it, or when its position is unknown and this window has the capture; over
// another window the cursor is refreshed instead.
bool TWinFormController::SetCursor(int32_t id) {
  TFormUpdate u;
  u.Kind = fuCursor;
  u.Int = id;
  if (Form) Form->ApplyUpdates(&u, 1);
  if (FHandle) {
    int32_t x = 0, y = 0;
    const bool known = platform::GetCursorPos(x, y);
    const HWND under = known ? platform::WindowFromPoint(platform::POINT{x, y}) : 0;
    if (under == FHandle || (!known && IsCapturing()))
      SetCursorById(id);
    else if (under)
      RefreshCursor();
  }
  return true;
}

// Returns false when nothing changes. Showing creates the window if needed; the form's Visible is
// updated only after the window calls.
bool TWinFormController::SetVisible(bool visible) {
  if (!Form || visible == Form->Visible) return false;
  if (visible) {
    Handle();
    // ShowOver left the window unable to take activation; an ordinary show has to lift that before
    // the window appears.
    if (NoActivate) {
      NoActivate = false;
      platform::SetNativeWindowFlags(FHandle, NativeFlags(Form->BorderStyle, Form->FormStyle));
    }
    const uint8_t state = Form->WindowState;
    // Minimized wins when both bits are set: state 3 or 1 shows minimized, 2 maximized, 0 normal.
    const int32_t cmd = state == 3 || (state & 1) ? platform::SW_SHOWMINIMIZED
                        : state & 2              ? platform::SW_MAXIMIZE
                                                 : platform::SW_SHOWNORMAL;
    // Window managers read the owner when the window is mapped: name it first.
    if (OwnerController && OwnerController->FHandle) platform::SetNativeOwner(FHandle, OwnerController->FHandle);
    platform::ShowWindow(FHandle, cmd);
  } else {
    if (!FHandle) return false;
    // The owner comes back before this window goes, so focus lands on it.
    if (OwnerController && OwnerController->FHandle) {
      platform::EnableWindow(OwnerController->FHandle, true);
      platform::SetForegroundWindow(OwnerController->FHandle);
    }
    platform::ShowWindow(FHandle, platform::SW_HIDE);
  }
  TFormUpdate u;
  u.Kind = fuVisible;
  u.Visible = visible;
  Form->ApplyUpdates(&u, 1);
  return true;
}

// The property decides the parent window, which CreateHandle picks, so the window is made again.
// The form must be updated first because CreateHandle reads the new value from it.
bool TWinFormController::SetShowInTaskbar(bool show) {
  if (!FHandle) return false;
  TFormUpdate u;
  u.Kind = fuShowInTaskbar;
  u.ShowInTaskbar = show;
  if (Form) Form->ApplyUpdates(&u, 1);
  RecreateHandle();
  return true;
}

// Adds the controller's own flags to those of the form. Flag changes should pass through here, or
// a restyle would drop the no-activate or OpenGL flag.
uint32_t TWinFormController::NativeFlags(uint8_t borderStyle, uint8_t formStyle) const {
  return NativeFlagsOfForm(borderStyle, formStyle) | (NoActivate ? platform::nwNoActivate : 0u) |
         (OpenGLWindow ? platform::nwOpenGL : 0u);
}

bool TWinFormController::SetFormStyle(uint8_t style) {
  if (!FHandle || !Form) return false;
  TFormUpdate u;
  u.Kind = fuFormStyle;
  u.FormStyle = style;
  Form->ApplyUpdates(&u, 1);
  platform::SetNativeWindowFlags(FHandle, NativeFlags(Form->BorderStyle, style));
  return true;
}

// A hidden window is refused and the form's state stays as it was; SetVisible applies the form's
// recorded state when the window is shown. As there, the minimize bit goes before the maximize
// bit.
bool TWinFormController::SetWindowState(uint8_t state) {
  if (!FHandle || !Form || !platform::IsWindowVisible(FHandle)) return false;
  TFormUpdate u;
  u.Kind = fuWindowState;
  u.WindowState = state;
  Form->ApplyUpdates(&u, 1);
  platform::ShowWindow(FHandle, state & 1 ? platform::SW_MINIMIZE
                                : state & 2 ? platform::SW_MAXIMIZE
                                            : platform::SW_RESTORE);
  return true;
}

bool TWinFormController::SetBorderStyle(uint8_t style) {
  if (!FHandle || !Form) return false;
  TFormUpdate u;
  u.Kind = fuBorderStyle;
  u.BorderStyle = style;
  Form->ApplyUpdates(&u, 1);
  // Set only while the styles and native flags are being written; it is cleared again before the
  // form is notified.
  StyleUpdating = true;
  const TFormStyles s =
      ComputeWindowStyles(style, Form->BorderIcons, Form->FormStyle, Form->Visible, Form->WindowState);
  platform::SetWindowLongPtr(FHandle, platform::GWL_STYLE, s.Style);
  platform::SetWindowLongPtr(FHandle, platform::GWL_EXSTYLE, s.ExStyle);
  platform::SetNativeWindowFlags(FHandle, NativeFlags(style, Form->FormStyle));
  StyleUpdating = false;
  NotifyForm(fuBorderStyle);
  return true;
}

// Only the two style words change here: the native flags do not depend on the border icons.
bool TWinFormController::SetBorderIcons(uint8_t icons) {
  if (!FHandle || !Form) return false;
  TFormUpdate u;
  u.Kind = fuBorderIcons;
  u.BorderIcons = icons;
  Form->ApplyUpdates(&u, 1);
  const TFormStyles s =
      ComputeWindowStyles(Form->BorderStyle, icons, Form->FormStyle, Form->Visible, Form->WindowState);
  platform::SetWindowLongPtr(FHandle, platform::GWL_STYLE, s.Style);
  platform::SetWindowLongPtr(FHandle, platform::GWL_EXSTYLE, s.ExStyle);
  NotifyForm(fuBorderIcons);
  return true;
}

// A repeated call returns at once, so the saved bounds and border are not overwritten with the
// full-screen ones.
void TWinFormController::SetFullScreen(bool on) {
  if (!Form || on == FullScreen) return;
  if (on) {
    SavedBounds = Form->Bounds;
    TScreen::TMonitor* monitor = Screen()->MonitorFromRect(SavedBounds);
    // Without a monitor the form stays as it is, as neither the flag nor the border has been
    // changed yet.
    if (!monitor) return;
    SavedBorderStyle = Form->BorderStyle;
    SavedMaximized = (Form->WindowState & 2) != 0;
    FullScreen = true;
    // The border goes before the bounds are set, so the whole monitor rectangle is applied to a
    // borderless window. Leaving full screen restores them in the same order.
    Form->SetBorderStyle(0);
    TRect bounds;
    monitor->GetBoundsRect(bounds);
    Form->SetBounds(bounds);
  } else {
    FullScreen = false;
    Form->SetBorderStyle(SavedBorderStyle);
    Form->SetBounds(SavedBounds);
  }
}

void TWinFormController::Activate() {
  if (FHandle) platform::SetForegroundWindow(FHandle);
}

void TWinFormController::Flash() {
  if (FHandle) platform::FlashNativeWindow(FHandle);
}

void TWinFormController::SetCapture() {
  if (!FHandle) return;
  platform::SetCapture(FHandle);
  // The request may fail, so the form is told only once this window really has the capture.
  if (platform::GetCapture() == FHandle) {
    CaptureWindow = FHandle;
    NotifyForm(fuCaptureChanged);
  }
}

void TWinFormController::ReleaseCapture() {
  // Another window's capture is left alone. CaptureWindow is cleared later, when WM_CAPTURECHANGED
  // arrives.
  if (FHandle && platform::GetCapture() == FHandle) platform::ReleaseCapture();
}

void TWinFormController::Invalidate() {
  if (FHandle) platform::InvalidateRect(FHandle, nullptr, false);
}

void TWinFormController::InvalidateRect(const TRect& rect) {
  if (!FHandle) return;
  const platform::RECT r{rect.left, rect.top, rect.right, rect.bottom};
  platform::InvalidateRect(FHandle, &r, false);
}

void TWinFormController::GetClientRect(TRect& rect) {
  Handle();
  platform::RECT r{};
  platform::GetClientRect(FHandle, r);
  rect = TRect{r.left, r.top, r.right, r.bottom};
}

// The client origin relative to the form's bounds: (0, 0) while the bounds match the window.
// Without a form it is the screen position.
TPoint TWinFormController::GetClientOrigin() {
  const TPoint p = ClientToScreen(TPoint{0, 0});
  return Form ? TPoint{p.x - Form->Bounds.left, p.y - Form->Bounds.top} : p;
}

// Creates the window on first use. The result is still 0 when the controller has no form.
HWND TWinFormController::Handle() {
  if (!FHandle) CreateHandle();
  return FHandle;
}

bool TWinFormController::IsActive() { return FHandle && platform::GetForegroundWindow() == FHandle; }

TFColorA TWinFormController::DefaultColor() {
  TFColor c;
  // The system's button face until the program sets its colour.
  if (!GetFormColor(c)) SetFormColor(TFColor{240, 240, 240});
  return TFormController::DefaultColor();
}

void TWinFormController::ShowModal(TFormController* owner) {
  // Ends a drag or other captured mouse action first, as the window holding the capture would
  // otherwise keep getting the mouse input meant for the modal form.
  if (const HWND capture = platform::GetCapture()) TWndAPI::SendMessage(capture, platform::WM_CANCELMODE, 0, 0);
  auto* winOwner = dynamic_cast<TWinFormController*>(owner);
  if (!winOwner) {
    TFormController::ShowModal(owner);
    return;
  }
  // Must precede RecreateHandle, because CreateHandle takes the parent and the native owner from
  // OwnerController.
  TWinFormController* saved = std::exchange(OwnerController, winOwner);
  RecreateHandle();
  const HWND ownerWindow = winOwner->Handle();
  platform::EnableWindow(ownerWindow, false);
  struct TRestore {
    TWinFormController* Self;
    TWinFormController* Saved;
    HWND Owner;
    // Runs on an exception too, so the owner is not left disabled. The owner's window may have
    // gone during the modal loop, hence the IsWindow test.
    ~TRestore() {
      if (platform::IsWindow(Owner)) platform::EnableWindow(Owner, true);
      Self->OwnerController = Saved;
    }
  } restore{this, saved, ownerWindow};
  TFormController::ShowModal(owner);
  // The owner got the focus back while its modal child still counted, which passed
  // that activation on; now that the child is gone the owner takes it.
  if (winOwner->Form && platform::GetForegroundWindow() == ownerWindow) {
    TFormUpdate u;
    u.Kind = fuActivated;
    winOwner->Form->ApplyUpdates(&u, 1);
  }
}

void TWinFormController::ShowOver(TFormController*, intptr_t, intptr_t) {
  Handle();
  // Shown over another form, it shows and takes clicks without taking activation.
  NoActivate = true;
  if (Form) {
    // Affects only the native flags; the form's own style is unchanged. A border style 4 form that
    // is not a popup menu counts as form style 1, which keeps it topmost: form style 0 gives
    // nwPopup, nwTopmost and nwNoActivate.
    const uint8_t style = Form->BorderStyle == 4 ? (Form->FormStyle == 4 ? 4 : 1) : Form->FormStyle;
    platform::SetNativeWindowFlags(FHandle, NativeFlags(Form->BorderStyle, style));
  }
  platform::ShowWindow(FHandle, platform::SW_SHOWNOACTIVATE);
  TFormUpdate u;
  u.Kind = fuVisible;
  u.Visible = 1;
  if (Form) Form->ApplyUpdates(&u, 1);
}

void TWinFormController::TextInputEvent(TTextInputClient* sender, uint8_t kind, int64_t param) {
  // Lets KeyInput put the following characters straight into the text client, until a key event
  // that it does not insert clears the flag.
  if (kind == 3) CharRequest = true;
  TFormController::TextInputEvent(sender, kind, param);
}

// The pointer must refer to data laid out like TImeInfo below. Nil or a false Flag sets the caret
// to a far-off point that marks it as absent.
void TWinFormController::SetImeInfo(const void* info) {
  // The caret point of the text being edited: candidates open below it.
  struct TImeInfo {
    bool Flag;
    TPoint Caret;
  };
  const auto* i = static_cast<const TImeInfo*>(info);
  if (!i || !i->Flag) {
    ImeCaret = TPoint{-2147483647, -2147483647};
    return;
  }
  ImeCaret = i->Caret;
  // The area is one pixel wide and 20 high: a caret at (100, 50) gives (100, 50) to (101, 70).
  if (FHandle)
    platform::SetTextInputRect(FHandle, platform::RECT{ImeCaret.x, ImeCaret.y, ImeCaret.x + 1, ImeCaret.y + 20});
}

bool TWinFormController::IsKeyDown(int32_t virtualKey) { return platform::IsKeyDown(virtualKey); }

bool TWinFormController::SetTaskbarProgress(int32_t state, float fraction) {
  if (state < 0 || state > 3) return false;
  static constexpr int32_t kStates[4] = {0, 2, 4, 8};
  TaskbarState = kStates[state];
  TaskbarFraction = fraction;
  return false;
}

void TWinFormController::CreateHandle() {
  if (FHandle || !Form) return;
  RegisterFormClass();
  TWndCreateParams p;
  p.ClassName = kFormClass;
  p.WindowName = Form->Caption;
  const TFormStyles s =
      ComputeWindowStyles(Form->BorderStyle, Form->BorderIcons, Form->FormStyle, Form->Visible, Form->WindowState);
  p.Style = s.Style;
  p.ExStyle = s.ExStyle;
  p.X = Form->Bounds.left;
  p.Y = Form->Bounds.top;
  p.Width = Form->Width();
  p.Height = Form->Height();
  // A taskbar form stands without a parent. Others, and border style 4 even with the taskbar
  // property set, belong to the owner's window if it exists, else to the application's.
  if (Form->ShowInTaskbar && Form->BorderStyle != 4)
    p.Parent = 0;
  else if (OwnerController && OwnerController->FHandle)
    p.Parent = OwnerController->FHandle;
  else if (Application)
    p.Parent = Application->Handle();
  HWND made;
  {
    // One global names the controller being created, so only one creation runs at a time. The
    // mutex is not recursive: a handler called during CreateWindow must not create another form's
    // window on the same thread.
    std::lock_guard<std::mutex> g(gCreatingLock);
    gCreatingController = this;
    made = TWndAPI::CreateWindow(p, nullptr);
    gCreatingController = nullptr;
  }
  if (!made) RaiseLastSystemError();
  FHandle = made;
  // Icon, owner and title bar belong to the native window, so they are set only once it is
  // attached.
  if (gRealWindows && platform::AttachNativeWindow(FHandle, NativeFlags(Form->BorderStyle, Form->FormStyle))) {
    ApplyIcon();
    if (OwnerController && OwnerController->FHandle) platform::SetNativeOwner(FHandle, OwnerController->FHandle);
    // A dark form asks for a dark title bar.
    const TFColorA c = Form->Color;
    // Dark means a channel average of at most 127: 0x202020 averages 32 and is dark, 0xF0F0F0
    // averages 240 and is not. The top byte is ignored.
    if ((((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3 <= 127) SetWindowDarkMode(FHandle, true);
  }
}

void TWinFormController::ApplyIcon() {
  std::vector<uint32_t> pixels;
  int32_t w = 0, h = 0;
  if (LoadMainIcon(pixels, w, h)) platform::SetNativeWindowIcon(FHandle, pixels.data(), w, h);
}

// For properties that are fixed when a window is made. Does nothing before the first creation,
// since CreateHandle will read the current values anyway.
void TWinFormController::RecreateHandle() {
  if (!FHandle) return;
  const bool visible = platform::IsWindowVisible(FHandle);
  DestroyHandle();
  // The new window has no content yet, so its background must be erased by default until the first
  // paint.
  Painted = false;
  CreateHandle();
  if (visible) platform::ShowWindow(FHandle, platform::SW_SHOWNORMAL);
}

// ---- Messages ----------------------------------------------------------------------

LRESULT TWinFormController::WindowMessage(TWndMessage& m) {
  // The form is freed from the message loop, not from inside one of its own handlers. This comes
  // before the hold below, and nothing of the controller is touched after the call.
  if (m.Msg == FormReleaseMessage && FormReleaseMessage) {
    if (Form) TRefObject::Free(Form);
    return 0;
  }
  // A handler may release the form and with it this controller; the reference keeps the object
  // alive until the post hooks are done.
  Ref<TWinFormController> hold(this);
  THookMessage hm{m.Msg, m.WParam, m.LParam, 0};
  bool handled = false;
  try {
    // A hook that sets handled takes the message: own and default handling are skipped and its
    // result stands. The post hooks still run.
    if (HookManager) HookManager->CallHooks(this, m.Window, hm, handled);
    if (!handled) {
      // HandleMessage overwrites LParam with its result, so it works on a copy and the default
      // procedure still gets the original values.
      TWndMessage own = m;
      LRESULT result = 0;
      if (HandleMessage(own, handled)) result = static_cast<LRESULT>(own.LParam);
      if (handled) {
        hm.Result = result;
      } else {
        hm.Result = TWndAPI::DefWindowProc(m.Window, m.Msg, m.WParam, m.LParam);
        AfterDefault(m);
      }
    }
    if (HookManager) HookManager->CallPostHooks(this, m.Window, hm);
  } catch (...) {
    // Exceptions stop here and do not pass through the window system's calling code; the result
    // set so far is returned.
    ShowLoopException();
  }
  return hm.Result;
}

// True when the message record's lParam now carries the result.
bool TWinFormController::HandleMessage(TWndMessage& m, bool& handled) {
  MSG msg;
  msg.hwnd = m.Window;
  msg.message = m.Msg;
  msg.wParam = m.WParam;
  msg.lParam = m.LParam;
  if (m.Msg >= platform::WM_KEYDOWN && m.Msg <= platform::WM_SYSCHAR) {
    // KeyInput is called from inside this. AltCode keeps its state from one message to the next; a
    // key it marks as consumed gets result 0 and skips the default procedure.
    TranslateKeyMessage(m.Window, msg, TKeyCallback::Bind<&TWinFormController::KeyInput>(this), AltCode, true);
    handled = AltCode.Consumed != 0;
    m.LParam = 0;
    return handled;
  }
  // Mouse and wheel input has reached the form by now, but false leaves the message unhandled so
  // the default procedure sees it too.
  if (TranslateMouseMessage(m.Window, msg, TMouseCallback::Bind<&TWinFormController::MouseInput>(this))) return false;
  if (TranslateWheelMessage(m.Window, msg, TWheelCallback::Bind<&TWinFormController::WheelInput>(this))) return false;
  switch (m.Msg) {
    // DestroyHandle removes the handler first, so this arrives when the window is destroyed some
    // other way. With the field at 0, the next Handle call makes a new window.
    case platform::WM_DESTROY: FHandle = 0; return false;
    // Visibility is brought up to date before the default procedure runs; AfterDefault reports the
    // activation itself afterwards.
    case platform::WM_ACTIVATE: {
      TFormUpdate u;
      u.Kind = fuVisible;
      u.Visible = platform::IsWindowVisible(m.Window);
      if (Form) Form->ApplyUpdates(&u, 1);
      return false;
    }
    case platform::WM_PAINT: {
      // A paint hook takes over completely, including BeginPaint and EndPaint, and the message
      // counts as handled whatever it sets.
      if (PaintHook) {
        PaintHook(m.Window, m, handled);
      } else {
        platform::PAINTSTRUCT ps;
        platform::BeginPaint(m.Window, ps);
        PaintForm(TRect{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom});
        platform::EndPaint(m.Window, ps);
      }
      Painted = true;
      handled = true;
      m.LParam = 0;
      return true;
    }
    case platform::WM_CLOSE:
      handled = true;
      m.LParam = 0;
      Close();
      return true;
    case platform::WM_ERASEBKGND:
      // Once painted, 1 claims the background is erased, so the old picture stays until the next
      // paint and does not flicker.
      if (!Painted) return false;
      handled = true;
      m.LParam = 1;
      return true;
    case platform::WM_MOVE:
    case platform::WM_SIZE: ApplyBoundsFromWindow(); return false;
    case platform::WM_CAPTURECHANGED:
      // Cleared only when no window holds the capture; the form is told of the change in either
      // case.
      if (!platform::GetCapture()) CaptureWindow = 0;
      NotifyForm(fuCaptureChanged);
      return false;
    default: return false;
  }
}

void TWinFormController::AfterDefault(TWndMessage& m) {
  if (!Form) return;
  if (m.Msg == platform::WM_ACTIVATE) {
    TFormUpdate u;
    // A zero WParam means the window is losing activation.
    u.Kind = m.WParam == 0 ? fuDeactivated : fuActivated;
    Form->ApplyUpdates(&u, 1);
  } else if (m.Msg == platform::WM_CANCELMODE) {
    TFormUpdate u;
    // Cancelling a mode does not itself change activation, so the form is given the present state
    // again.
    u.Kind = platform::GetForegroundWindow() == m.Window ? fuActivated : fuDeactivated;
    Form->ApplyUpdates(&u, 1);
  }
}

// With AutoCapture, kind 1 takes the capture before the form sees the event. Kind 2 gives it up
// after the form has handled it, and only when no button is still down: releasing right while left
// is held keeps it.
void TWinFormController::MouseInput(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  bool release = false;
  if (AutoCapture) {
    if (kind == 1 && !IsCapturing()) SetCapture();
    if (kind == 2 && (shift & (fsLeft | fsRight | fsMiddle)) == 0) release = true;
  }
  if (Form) Form->MouseEvent(shift, x, y, button, kind);
  if (release) ReleaseCapture();
}

// The key goes by reference, so the form's answer returns to the translator. With a text client
// present, notifications 1 and 2 bracket the event, and the client is held because a handler may
// release it.
void TWinFormController::KeyInput(uint8_t shift, uint16_t& key, uint8_t kind) {
  if (!Form) return;
  if (TTextInputClient* client = TextInputClient.Get()) {
    Ref<TTextInputClient> hold(client);
    NotifyTextInputClient(client, 1);
    // Control characters are left out: after a request, key 65 inserts "A", while key 13 goes to
    // the form and ends the request.
    if (kind == 2 && CharRequest && key > 31) {
      const char16_t text[2] = {static_cast<char16_t>(key), 0};
      client->InsertText(std::u16string(text, 1));
    } else {
      CharRequest = false;
      key = Form->KeyEvent(shift, key, kind);
    }
    NotifyTextInputClient(client, 2);
    return;
  }
  key = Form->KeyEvent(shift, key, kind);
}

void TWinFormController::WheelInput(uint8_t shift, int32_t x, int32_t y, int32_t steps) {
  if (Form) Form->PostWheel(shift, x, y, steps);
}

// ---- Module ------------------------------------------------------------------------

bool InitWinForms(bool realWindows) {
  // A second call keeps the message number already registered. The controller factory is installed
  // with or without real windows.
  if (!FormReleaseMessage) FormReleaseMessage = TWndAPI::RegisterWindowMessage(u"QuorvaneFormRelease");
  SetFormControllerFactory(MakeWinController);
  // If the window system does not start, the result is false and the default cursor functions stay
  // in place.
  gRealWindows = realWindows && platform::StartWindowSystem();
  if (gRealWindows) {
    CursorFactory.LoadStandard = LoadStandardCursor;
    CursorFactory.CreateFromBitmap = CursorFromBitmap;
    CursorFactory.LoadFile = CursorFromFile;
    CursorFactory.Destroy = platform::DestroyNativeCursor;
  }
  return gRealWindows;
}

void FinalizeWinForms() {
  if (gFormClassAtom) TWndAPI::UnregisterClass(kFormClass, ProgramInstance());
  // Zero makes the next CreateHandle register the class again.
  gFormClassAtom = 0;
  if (gRealWindows) {
    // The installed cursor functions call the window system, so they are replaced before it stops.
    CursorFactory = DefaultCursorFactory();
    platform::StopWindowSystem();
  }
  gRealWindows = false;
  // A factory that other code has installed since is left in place.
  if (FormControllerFactory == MakeWinController) SetFormControllerFactory(nullptr);
}

}  // namespace qv
