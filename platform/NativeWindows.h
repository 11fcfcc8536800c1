// The native windows of the message-queue layer (platform/Win32Messages.h). A
// top-level window may get a real SDL window: its text, rectangle, visibility and
// capture follow the record, and SDL's window, mouse, keyboard and text events come
// back as messages (by the tables of NativeWindows.cpp). SDL video is started on the
// SDL thread by StartWindowSystem; it answers false when no video driver works.
#pragma once
#include <string>
#include <cstdint>

#include "platform/Win32Messages.h"

namespace qv::platform {

bool StartWindowSystem();
void StopWindowSystem();
bool WindowSystemStarted();
// Native look: 0 a normal frame, bits below. A popup menu is an override-redirect
// window under X: the window manager neither moves, decorates nor focuses it. A thin
// frame is the one-pixel border of a popup window, which no window manager draws for
// an undecorated window: the layer draws it over the outermost pixels of each picture.
enum : uint32_t {
  nwBorderless = 0x1, nwFixedSize = 0x2, nwPopup = 0x4, nwTopmost = 0x8, nwOpenGL = 0x10, nwNoActivate = 0x20,
  nwPopupMenu = 0x40, nwThinFrame = 0x80
};
// The thin frame's colour before one is set: the window-frame colour of the desktop
// the forms were designed on.
constexpr uint32_t kThinFrameColor = 0x646464u;
// False when the window system is not started or the SDL window cannot be made.
bool AttachNativeWindow(HWND window, uint32_t flags);
bool HasNativeWindow(HWND window);
// The SDL_Window, nil without one.
void* NativeWindowOf(HWND window);
HWND WindowOfNative(void* sdlWindow);
bool SetNativeWindowFlags(HWND window, uint32_t flags);
// The colour (0xRRGGBB) of the window's thin frame; false without a native window.
bool SetNativeFrameColor(HWND window, uint32_t rgb);
// Tells the window manager to draw the window's decorations dark or light
// (_GTK_THEME_VARIANT). X11 only; false where it cannot be told.
bool SetNativeThemeVariant(HWND window, bool dark);
// A UTF-8 text property of the window for other programs to read (X11 only; false
// where it cannot be set).
bool SetNativeTextProperty(HWND window, const char* name, const std::string& value);
// The widths of the window manager's frame round the window's client area (left, top,
// right and bottom in the rectangle's fields); false, with zeros, while none is known
// (no native window, no frame, or the window manager has not told it yet).
bool GetNativeFrameExtents(HWND window, RECT& extents);
// The owner whose window this one stays above (a modal form's owner); 0 for none.
bool SetNativeOwner(HWND window, HWND owner);
// Asks the window manager, briefly, for the user's attention to the window (under X11
// the urgency hint of WM_HINTS, cleared again after about a second). False without a
// native window or where the window system cannot be asked.
bool FlashNativeWindow(HWND window);
// 0xAARRGGBB pixels, row 0 at the top.
bool SetNativeWindowIcon(HWND window, const uint32_t* pixels, int32_t width, int32_t height);
// Shows 0xXXRRGGBB pixels in the rectangle (client coordinates) of the window: the
// rectangle's rows, stride values apart. Windows without a native window keep the
// picture too, so what a window shows can always be read back.
bool PresentPixels(HWND window, const uint32_t* pixels, int32_t stride, const RECT& rect);
// What the window shows: 0xFFRRGGBB, the last presented picture (black where nothing was).
// A window that a swap chain presents through its GL surface answers with the chain's
// back buffer, read when asked.
bool ReadWindowPixels(HWND window, uint32_t* pixels, int32_t width, int32_t height);
// How the windows' pictures got to the screen since the process started (for tests
// and benchmarks).
struct TWindowPresentCounters {
  uint64_t GLSwaps = 0;        // swap-chain presents shown through the window's GL surface
  uint64_t ReadBacks = 0;      // swap-chain presents read back to memory instead
  uint64_t ReadBackBytes = 0;  // what those read
  uint64_t Uploads = 0;        // rectangles of pixels copied into a window's surface
  uint64_t UploadBytes = 0;    // what those copied
};
TWindowPresentCounters WindowPresentCounters();
// Where an input method places its candidates (client coordinates).
bool SetTextInputRect(HWND window, const RECT& rect);
// The last rectangle handed to SDL and its window (SDL2 cannot be asked for it); false
// before the first.
bool GetTextInputRect(HWND& window, RECT& rect);
// The virtual key of an SDL keycode; 0 for keys without one. Keypad keys depend on NumLock.
uint16_t VirtualKeyOfSDLKey(int32_t keycode, bool numLock);
// Native cursors: a standard one by its resource id, a colour one from 0xAARRGGBB pixels.
HCURSOR CreateStandardCursor(int32_t resourceId);
HCURSOR CreateColorCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY);
void DestroyNativeCursor(HCURSOR cursor);
// The refresh rate of the display that shows the window (0 unknown).
int32_t WindowRefreshRate(HWND window);

}  // namespace qv::platform
