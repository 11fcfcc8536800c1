// SDL windows under the message-queue layer: records follow into SDL, SDL's events
// come back as the messages the shell reads.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/NativeWindows.h"
#include "platform/NativeWindowsInternal.h"
#include "platform/Win32Messages.h"

namespace qv::platform {

namespace {

// Last presented client picture of one window, row by row with no padding, so pixel (x, y) is at y
// * Width + x. It is kept apart from TNative because PresentPixels also records pictures for
// windows that have no SDL window.
struct TPicture {
  std::vector<uint32_t> Pixels;
  int32_t Width = 0, Height = 0;
};

// The SDL side of one window handle. The entry owns Window: it is destroyed when the window's
// kDestroyed change arrives or when StopWindowSystem runs.
struct TNative {
  SDL_Window* Window = nullptr;
  // The window's surface (SDL's, kept between presents) as of the last present: a new
  // one, after a resize, is filled whole from the picture.
  SDL_Surface* Surface = nullptr;
  // Compared together with the pointer in PresentPixels, since a new surface can turn up at the
  // address of the one it replaced.
  int32_t SurfaceW = 0, SurfaceH = 0;
  // The nw bits last given to AttachNativeWindow or SetNativeWindowFlags. They are read again
  // later: nwThinFrame at each present, nwNoActivate at each show.
  uint32_t Flags = 0;
  uint32_t FrameColor = kThinFrameColor;
  // When the window's request for attention ends (SDL ticks; 0 none).
  uint64_t AttentionEnd = 0;
  // The window manager's frame as last seen while the window was shown: it takes its
  // frame (and SDL the widths) away when the window is hidden, as it is before a form
  // saves its placement on closing.
  RECT FrameExtents{};
};

// All the state of the layer, guarded by Lock. The lock has to be recursive: AttachNativeWindow,
// for one, calls WindowChanged while holding it, and that takes it again.
struct TNativeState {
  std::recursive_mutex Lock;
  std::map<HWND, TNative> Windows;
  std::map<HWND, TPicture> Pictures;
  // An HCURSOR is the SDL_Cursor pointer itself. This set tells live handles made here from other
  // values, so that no other value is cast and handed to SDL.
  std::set<HCURSOR> Cursors;
  bool Started = false;
  // Follows SDL's focus events, not the requests made through SetForegroundWindow; 0 while none of
  // these windows has the focus.
  HWND Foreground = 0;
  // The earliest end of a window's request for attention (0 none).
  uint64_t NextAttentionEnd = 0;
  // Alt plus keypad digits: Alt went down alone, then keypad digits followed.
  bool AltComposing = false;
  bool AltDigits = false;
  // The modifier keys as of the last key event handled (-1 before the first): the
  // state at a mouse event, which does not carry it, since SDL's own state may
  // already hold keys of events still queued.
  int32_t Mods = -1;
};

// How long a window's request for attention lasts.
constexpr uint64_t kAttentionMs = 1000;

// Made on first use and never deleted, so the lock and the maps still exist for calls that come
// while static objects are being destroyed.
TNativeState& NState() {
  static TNativeState* s = new TNativeState;
  return *s;
}

// Set while a change reported by SDL is written into the records, so it is not sent
// back to SDL.
thread_local bool tFromNative = false;

// Joins surrogate pairs before encoding; half a pair on its own becomes U+FFFD. Example: D83D DE00
// gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as the four bytes F0 9F 98 80.
std::string Utf8Of(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // The low half is looked at only when there is one, and it is consumed by the ++i below, so
    // the loop does not meet it again as a lone half.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The way back from Utf8Of, for the text of SDL's input events. The text must end in a zero byte
// and must not be null. A stray continuation byte becomes U+FFFD.
std::u16string Utf16Of(const char* text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t c = *p++;
    int extra = 0;
    if (c >= 0xF0 && c < 0xF8) {
      c &= 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      extra = 1;
    } else if (c >= 0x80) {
      c = 0xFFFD;
    }
    for (; extra > 0; --extra) {
      // The byte that breaks a sequence is not consumed: it starts the next character. The closing
      // zero is no continuation byte either, so a sequence cut short by the end of the text does
      // not read past it.
      if ((*p & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (*p++ & 0x3F);
    }
    // Above the 16-bit range a pair is needed: 0x1F600 less 0x10000 is 0xF600, whose upper bits
    // 0x3D give D83D and whose low ten bits 0x200 give DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Null for a window without a native side, which is how most callers here test for one. The lock
// covers the lookup alone: the pointer is good until the window is destroyed.
SDL_Window* SdlOf(HWND window) {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  auto it = s.Windows.find(window);
  return it == s.Windows.end() ? nullptr : it->second.Window;
}

void DropSurface(TNative& n) {
  n.Surface = nullptr;  // SDL's own, freed with the window
  n.SurfaceW = n.SurfaceH = 0;
}

// Packs x into the low and y into the high 16 bits, for positions and sizes alike. Masking keeps a
// negative x out of the y half: (-5, 10) gives 0x000AFFFB.
LPARAM PointParam(int32_t x, int32_t y) {
  return static_cast<LPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}

// Before the first key event after a start Mods is -1, and SDL's present state is the best answer
// there is.
uint16_t ModsAtEvent() {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  return s.Mods >= 0 ? static_cast<uint16_t>(s.Mods) : static_cast<uint16_t>(SDL_GetModState());
}

// The wParam bits of a mouse message: buttons from an SDL button mask, Shift and Ctrl from the
// modifiers. Alt has no bit here.
WPARAM MouseKeyFlags(uint16_t mod, uint32_t buttons) {
  WPARAM f = 0;
  if (buttons & SDL_BUTTON_LMASK) f |= MK_LBUTTON;
  if (buttons & SDL_BUTTON_RMASK) f |= MK_RBUTTON;
  if (buttons & SDL_BUTTON_MMASK) f |= MK_MBUTTON;
  if (mod & KMOD_SHIFT) f |= MK_SHIFT;
  if (mod & KMOD_CTRL) f |= MK_CONTROL;
  return f;
}

// For events that carry no button mask: asks SDL for the buttons as they are now, which may be
// later than the event.
WPARAM MouseKeyFlags(uint16_t mod) { return MouseKeyFlags(mod, SDL_GetMouseState(nullptr, nullptr)); }

// 0 when the id no longer names an SDL window, as for events still queued after it was destroyed,
// or names one that was not attached here.
HWND HwndOfId(uint32_t windowId) { return WindowOfNative(SDL_GetWindowFromID(windowId)); }

// Input goes to the capturing window when there is one, in its client coordinates.
HWND MouseTarget(HWND window, int32_t& x, int32_t& y) {
  // Shifts x and y in place by the distance between the two windows. With the event's window at
  // left 100 and the capturing one at left 300, x = 10 becomes -190. The window rectangles serve
  // as client origins because the records hold SDL's positions, which leave out the frame. Without
  // an event window, from stays zero and x and y count as screen coordinates.
  const HWND capture = GetCapture();
  if (!capture || capture == window) return window;
  RECT from{}, to{};
  if (window) GetWindowRect(window, from);
  GetWindowRect(capture, to);
  x += from.left - to.left;
  y += from.top - to.top;
  return capture;
}

// False for no window and for a disabled one. HandleEvent tells the two apart afterwards: input
// for a disabled window is dropped but still counts as handled.
bool TakesInput(HWND window) { return window && IsWindowEnabled(window); }

// Turns one SDL key event into a key message and, where due, a character message. The Alt
// composition state is brought up to date first, so that keys without a virtual key code also take
// part in it.
void PostKey(HWND window, const SDL_KeyboardEvent& key, bool down) {
  const bool numLock = (key.keysym.mod & KMOD_NUM) != 0;
  const uint16_t vk = VirtualKeyOfSDLKey(key.keysym.sym, numLock);
  TNativeState& s = NState();
  const bool alt = (key.keysym.mod & KMOD_ALT) != 0 || vk == VK_MENU;
  const bool isAlt = key.keysym.sym == SDLK_LALT || key.keysym.sym == SDLK_RALT;
  // SDL numbers the keypad digits 1 to 9 and then 0, so this range covers all ten.
  const bool keypadDigit = key.keysym.sym >= SDLK_KP_1 && key.keysym.sym <= SDLK_KP_0;
  bool endComposition = false;
  const uint16_t mods = key.keysym.mod;
  {
    std::lock_guard<std::recursive_mutex> g(s.Lock);
    // The order of the branches matters: a keypad digit is also a key other than Alt and would end
    // the composition if the third test came first. An auto-repeated Alt matches no branch, so
    // holding it down does not throw away digits already typed.
    if (down && isAlt && !key.repeat) {
      s.AltComposing = true;
      s.AltDigits = false;
    } else if (down && keypadDigit && s.AltComposing) {
      s.AltDigits = true;
    } else if (down && !isAlt) {
      s.AltComposing = false;
    } else if (!down && isAlt) {
      // Only Alt, then at least one keypad digit and no other key, makes a composition. Alt
      // pressed and released alone sends no character.
      endComposition = s.AltComposing && s.AltDigits;
      s.AltComposing = s.AltDigits = false;
    }
  }
  // Keys without a Windows code send nothing, but they have already ended a running composition
  // above.
  if (!vk) return;
  // Alt alone carries a scan code; the other keys report 0, so handlers must go by the virtual
  // key.
  const uint32_t scan = isAlt ? 0x38u : 0u;
  // Tells keys with the same virtual code apart. With NumLock off, keypad 7 gives VK_HOME without
  // this bit, while the Home key itself has it.
  const bool extended = key.keysym.sym == SDLK_RALT || key.keysym.sym == SDLK_RCTRL ||
                        key.keysym.sym == SDLK_KP_ENTER || key.keysym.sym == SDLK_KP_DIVIDE ||
                        (!keypadDigit && (vk == VK_INSERT || vk == VK_DELETE || vk == VK_HOME || vk == VK_END ||
                                          vk == VK_PRIOR || vk == VK_NEXT || (vk >= VK_LEFT && vk <= VK_DOWN)));
  // Laid out as Windows does: repeat count 1 in the low word, scan code from bit 16, extended key
  // 24, Alt held 29, down before 30, released 31. Left Alt going down gives 0x20380001; releasing
  // a plain letter gives 0xC0000001.
  uint64_t lp = 1 | (static_cast<uint64_t>(scan) << 16);
  if (extended) lp |= 1u << 24;
  if (alt && down) lp |= 1u << 29;
  // A release looks at the modifiers alone and not at alt, which is also true for the Alt key
  // itself.
  if (!down && (key.keysym.mod & KMOD_ALT)) lp |= 1u << 29;
  if (!down || key.repeat) lp |= 1u << 30;
  if (!down) lp |= 1u << 31;
  const bool sys = alt || vk == 0x79;  // F10 is the menu key
  const uint32_t msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  native::PostInputMessage(window, msg, vk, static_cast<LPARAM>(lp), mods);
  // Text input brings no control characters: Tab, Enter, Escape and Backspace give
  // their characters here, as a translated key-down does.
  const bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
  // For these four keys the virtual code equals the control character (8, 9, 13 and 27), so vk can
  // be sent as the character. With Alt or Ctrl held none is sent.
  if (down && !alt && !ctrl && (vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_BACK))
    native::PostInputMessage(window, WM_CHAR, vk, static_cast<LPARAM>(lp), mods);
  // Releasing Alt after keypad digits ends the composition: a character message with
  // the Alt scan code and the released bit.
  if (endComposition)
    native::PostInputMessage(window, WM_CHAR, 0,
                             static_cast<LPARAM>((0x38ull << 16) | (1ull << 29) | (1ull << 31) | 1), mods);
}

// Declared here because the event handler needs it; the body stands further down, beside
// GetNativeFrameExtents, which reads what it notes.
void NoteFrameExtents(HWND window);

// Brings the window's record in line with what SDL reports, then posts the matching message. The
// messages are queued, so the record is already up to date when they are read.
void HandleWindowEvent(HWND window, const SDL_WindowEvent& e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
      NoteFrameExtents(window);
      InvalidateRect(window, nullptr, false);
      break;
    // Position and size are asked of SDL instead of taken from the event. When several such events
    // are queued, the first one handled writes the latest rectangle and the rest find no
    // difference and post nothing.
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      SDL_Window* w = SdlOf(window);
      if (!w) break;
      int x = 0, y = 0, cw = 0, ch = 0;
      SDL_GetWindowPosition(w, &x, &y);
      SDL_GetWindowSize(w, &cw, &ch);
      NoteFrameExtents(window);
      // Must be read before MoveWindow overwrites the record: the comparison with it decides
      // whether WM_MOVE and WM_SIZE are posted.
      RECT old{};
      GetWindowRect(window, old);
      // While this is set, WindowChanged leaves kRect alone; otherwise an old position could be
      // sent back to SDL during a drag. It is per thread, so moves made by other threads still
      // reach SDL.
      tFromNative = true;
      MoveWindow(window, x, y, cw, ch);
      tFromNative = false;
      if (old.left != x || old.top != y) PostMessage(window, WM_MOVE, 0, PointParam(x, y));
      if (old.right - old.left != cw || old.bottom - old.top != ch) {
        const uint32_t flags = SDL_GetWindowFlags(w);
        // The kind comes from SDL's flags and not from the recorded show state, as the size event
        // may be handled before the one for maximizing.
        const WPARAM kind = flags & SDL_WINDOW_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED;
        PostMessage(window, WM_SIZE, kind, PointParam(cw, ch));
        InvalidateRect(window, nullptr, false);
      }
      break;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
      // The recorded rectangle is left as it is; the message carries size 0.
      SetShowState(window, SW_SHOWMINIMIZED);
      PostMessage(window, WM_SIZE, SIZE_MINIMIZED, 0);
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      // No WM_SIZE is posted here: the size change does that, with SIZE_MAXIMIZED taken from SDL's
      // flags.
      SetShowState(window, SW_MAXIMIZE);
      break;
    case SDL_WINDOWEVENT_RESTORED:
      SetShowState(window, SW_SHOWNORMAL);
      InvalidateRect(window, nullptr, false);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: {
      TNativeState& s = NState();
      {
        std::lock_guard<std::recursive_mutex> g(s.Lock);
        // Set before WM_ACTIVATE is posted, so that its handler finds the new window through
        // GetForegroundWindow.
        s.Foreground = window;
      }
      PostMessage(window, WM_ACTIVATE, 1, 0);
      break;
    }
    case SDL_WINDOWEVENT_FOCUS_LOST: {
      TNativeState& s = NState();
      {
        std::lock_guard<std::recursive_mutex> g(s.Lock);
        // Cleared only if it is still this window: another one may have gained the focus first,
        // and its entry must stay.
        if (s.Foreground == window) s.Foreground = 0;
      }
      PostMessage(window, WM_ACTIVATE, 0, 0);
      break;
    }
    case SDL_WINDOWEVENT_CLOSE:
      // This only asks. The SDL window stays until its record is destroyed, and a disabled window,
      // such as one behind a modal dialog, ignores the request.
      if (TakesInput(window)) PostMessage(window, WM_CLOSE, 0, 0);
      break;
    case SDL_WINDOWEVENT_LEAVE:
      if (TakesInput(window)) PostMessage(window, WM_MOUSELEAVE, 0, 0);
      break;
    default: break;
  }
}

}  // namespace

// Maps an SDL key code to a Windows virtual key, or 0 where there is none; PostKey sends nothing
// for 0. Letters become capitals, as SDLK_c gives 'A' + 2 = 'C', and digits keep their character
// code. NumLock changes only the keypad digits and the keypad period.
uint16_t VirtualKeyOfSDLKey(int32_t k, bool numLock) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<uint16_t>('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<uint16_t>(k);
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<uint16_t>(VK_F1 + (k - SDLK_F1));
  // SDL's codes for F13 to F24 do not follow on from F12, while the Windows ones do; hence a
  // second range that starts 12 further on.
  if (k >= SDLK_F13 && k <= SDLK_F24) return static_cast<uint16_t>(VK_F1 + 12 + (k - SDLK_F13));
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) {
    // Indexed by digit less one: keypad 7 is index 6 and gives VK_HOME, or VK_NUMPAD7 with NumLock
    // on.
    static constexpr uint16_t kOff[9] = {VK_END, VK_DOWN, VK_NEXT, VK_LEFT, VK_CLEAR,
                                         VK_RIGHT, VK_HOME, VK_UP, VK_PRIOR};
    return numLock ? static_cast<uint16_t>(VK_NUMPAD0 + 1 + (k - SDLK_KP_1)) : kOff[k - SDLK_KP_1];
  }
  switch (k) {
    // Handled apart from the other digits because SDL places keypad 0 after 9.
    case SDLK_KP_0: return numLock ? VK_NUMPAD0 : VK_INSERT;
    case SDLK_KP_PERIOD: return numLock ? VK_DECIMAL : VK_DELETE;
    case SDLK_KP_DIVIDE: return VK_DIVIDE;
    case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_ENTER:
    case SDLK_RETURN: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_HOME: return VK_HOME;
    case SDLK_END: return VK_END;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
    case SDLK_LGUI: return VK_LWIN;
    case SDLK_RGUI: return VK_RWIN;
    case SDLK_APPLICATION: return VK_APPS;
    case SDLK_CAPSLOCK: return VK_CAPITAL;
    case SDLK_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDLK_SCROLLLOCK: return VK_SCROLL;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_PRINTSCREEN: return VK_SNAPSHOT;
    case SDLK_SEMICOLON: return VK_OEM_1;
    case SDLK_EQUALS: return VK_OEM_PLUS;
    case SDLK_COMMA: return VK_OEM_COMMA;
    case SDLK_MINUS: return VK_OEM_MINUS;
    case SDLK_PERIOD: return VK_OEM_PERIOD;
    case SDLK_SLASH: return VK_OEM_2;
    case SDLK_BACKQUOTE: return VK_OEM_3;
    case SDLK_LEFTBRACKET: return VK_OEM_4;
    case SDLK_BACKSLASH: return VK_OEM_5;
    case SDLK_RIGHTBRACKET: return VK_OEM_6;
    case SDLK_QUOTE: return VK_OEM_7;
    default: return 0;
  }
}

// Calling it again after success does nothing. The hints are set before the video subsystem comes
// up, so that they are in place when SDL reads them. On failure Started stays false and a later
// call tries again.
bool StartWindowSystem() {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  if (s.Started) return true;
  if (!MessageQueueUsesSDL()) InitMessageQueue();
  // Otherwise SDL catches the interrupt and terminate signals itself and turns them into quit
  // events.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A click on an inactive window is a click, as on the system the design targets.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Window pictures stay plain memory: a GL context of SDL's own made current on this
  // thread would take the place of the 3D device's context.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Windows made for OpenGL get their visual from EGL, as the devices' contexts are
  // made: GLX would refuse to work on a thread where an EGL context is current.
  SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
  if (!native::InitVideoSubsystem()) return false;
  s.Started = true;
  // Forgets modifiers from an earlier run, so ModsAtEvent asks SDL until the first key event.
  s.Mods = -1;
  native::InstallSwapChainPresenter(true);
  return true;
}

// Takes everything down in reverse: presenter, windows, cursors, then the video subsystem they all
// depend on. Cursor handles handed out before are invalid afterwards. The pictures stay, so
// ReadWindowPixels can still answer from them.
void StopWindowSystem() {
  // GL surfaces go before their windows.
  native::InstallSwapChainPresenter(false);
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  if (!s.Started) return;
  for (auto& [h, n] : s.Windows) {
    DropSurface(n);
    SDL_DestroyWindow(n.Window);
  }
  s.Windows.clear();
  for (HCURSOR c : s.Cursors) SDL_FreeCursor(reinterpret_cast<SDL_Cursor*>(c));
  s.Cursors.clear();
  s.Started = false;
  s.Mods = -1;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool WindowSystemStarted() {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  return s.Started;
}

// Gives an existing window record its SDL window. The system must be started. A window that
// already has one answers true and keeps its flags; SetNativeWindowFlags is the way to change
// them.
bool AttachNativeWindow(HWND window, uint32_t flags) {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  if (!s.Started || !IsWindow(window)) return false;
  if (s.Windows.count(window)) return true;
  RECT r{};
  GetWindowRect(window, r);
  // Created hidden in every case: WindowChanged does the showing below, so that show state and
  // activation are dealt with in one place.
  uint32_t sdlFlags = SDL_WINDOW_HIDDEN;
  if (flags & (nwBorderless | nwPopup)) sdlFlags |= SDL_WINDOW_BORDERLESS;
  if (!(flags & (nwFixedSize | nwPopup))) sdlFlags |= SDL_WINDOW_RESIZABLE;
  if (flags & nwPopup) sdlFlags |= SDL_WINDOW_SKIP_TASKBAR;
  if (flags & nwTopmost) sdlFlags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (flags & nwOpenGL) sdlFlags |= SDL_WINDOW_OPENGL;
  if (flags & nwPopupMenu) sdlFlags |= SDL_WINDOW_POPUP_MENU | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_BORDERLESS;
  // An empty rectangle still gets a window of 1 by 1, as in WindowChanged.
  const int w = std::max(1, r.right - r.left), h = std::max(1, r.bottom - r.top);
  const std::string title = Utf8Of(GetWindowText(window));
  SDL_Window* sdl = SDL_CreateWindow(title.c_str(), r.left, r.top, w, h, sdlFlags);
  // Where no GL window can be made the window still shows pictures, read back.
  if (!sdl && (sdlFlags & SDL_WINDOW_OPENGL))
    sdl = SDL_CreateWindow(title.c_str(), r.left, r.top, w, h, sdlFlags & ~uint32_t(SDL_WINDOW_OPENGL));
  if (!sdl) return false;
  // Done while the window is still hidden, so that it does not take the focus when it first
  // appears.
  if (flags & nwNoActivate) native::SetWindowTakesFocus(sdl, false);
  TNative n;
  n.Window = sdl;
  n.Flags = flags;
  // Has to come before the call to WindowChanged, which looks the window up in this map.
  s.Windows.emplace(window, n);
  if (IsWindowVisible(window)) native::WindowChanged(window, native::kShow);
  return true;
}

bool HasNativeWindow(HWND window) { return SdlOf(window) != nullptr; }
void* NativeWindowOf(HWND window) { return SdlOf(window); }

// Searches all windows, as the map is keyed the other way round. 0 for null and for SDL windows
// not attached here.
HWND WindowOfNative(void* sdlWindow) {
  if (!sdlWindow) return 0;
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  for (auto& [h, n] : s.Windows)
    if (n.Window == sdlWindow) return h;
  return 0;
}

// Border, resizing and topmost change at once, and nwThinFrame counts from the next present.
// nwOpenGL, nwPopupMenu and the taskbar hint have effect only when the window is created; here the
// bits are merely stored.
bool SetNativeWindowFlags(HWND window, uint32_t flags) {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  auto it = s.Windows.find(window);
  if (it == s.Windows.end()) return false;
  SDL_Window* w = it->second.Window;
  SDL_SetWindowBordered(w, flags & (nwBorderless | nwPopup) ? SDL_FALSE : SDL_TRUE);
  SDL_SetWindowResizable(w, flags & (nwFixedSize | nwPopup) ? SDL_FALSE : SDL_TRUE);
  SDL_SetWindowAlwaysOnTop(w, flags & nwTopmost ? SDL_TRUE : SDL_FALSE);
  // The exclusive or is non-zero only when the bit differs from the stored flags, so the focus
  // setting is touched only on a change. The new flags must therefore be stored after this line.
  if ((flags ^ it->second.Flags) & nwNoActivate) native::SetWindowTakesFocus(w, !(flags & nwNoActivate));
  it->second.Flags = flags;
  return true;
}

bool SetNativeFrameColor(HWND window, uint32_t rgb) {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  auto it = s.Windows.find(window);
  if (it == s.Windows.end()) return false;
  // The top byte is dropped, as PresentPixels adds its own opaque alpha. The colour shows from the
  // next present, and only on windows with nwThinFrame.
  it->second.FrameColor = rgb & 0xFFFFFFu;
  return true;
}

bool SetNativeThemeVariant(HWND window, bool dark) {
  SDL_Window* w = SdlOf(window);
  return w && native::SetWindowThemeVariant(w, dark ? "dark" : "light");
}

bool SetNativeTextProperty(HWND window, const char* name, const std::string& value) {
  SDL_Window* w = SdlOf(window);
  return w && native::SetWindowUtf8Property(w, name, value);
}

namespace {

// The frame's widths as SDL knows them now; false when it knows none.
bool LiveFrameExtents(SDL_Window* w, RECT& extents) {
  int top = 0, left = 0, bottom = 0, right = 0;
  if (!w || SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) != 0) return false;
  // All four widths being zero counts as not known, so a window without a frame also answers
  // false. The extents are written only on success.
  if (top < 0 || left < 0 || bottom < 0 || right < 0 || (top | left | bottom | right) == 0) return false;
  // The RECT holds four widths here, not two corners.
  extents = RECT{left, top, right, bottom};
  return true;
}

// Notes the frame of a shown window for the time it is hidden.
void NoteFrameExtents(HWND window) {
  SDL_Window* w = SdlOf(window);
  RECT extents;
  if (!w || !(SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN) || !LiveFrameExtents(w, extents)) return;
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  // Looked up again under the lock, since the window may have gone while SDL was being asked.
  auto it = s.Windows.find(window);
  if (it != s.Windows.end()) it->second.FrameExtents = extents;
}

}  // namespace

// Prefers the live widths of a shown window and falls back on those last noted by
// NoteFrameExtents. False, with all widths zero, for a window whose frame was never seen.
bool GetNativeFrameExtents(HWND window, RECT& extents) {
  extents = RECT{};
  SDL_Window* w = SdlOf(window);
  if (!w) return false;
  if ((SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN) && LiveFrameExtents(w, extents)) return true;
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  auto it = s.Windows.find(window);
  if (it == s.Windows.end()) return false;
  extents = it->second.FrameExtents;
  return (extents.left | extents.top | extents.right | extents.bottom) != 0;
}

bool SetNativeOwner(HWND window, HWND owner) {
  SDL_Window* w = SdlOf(window);
  SDL_Window* o = SdlOf(owner);
  if (!w || !o || w == o) return false;
  // Both ways are always tried: the direct call stands to the left of the || below, so it runs
  // even after SDL reports success. Either one succeeding is enough.
  const bool sdl = SDL_SetWindowModalFor(w, o) == 0;
  // SDL leaves the hint unflushed (and sets nothing on some versions): name the owner
  // directly so the window manager sees it when the window maps.
  return native::SetWindowTransientFor(w, o) || sdl;
}

bool FlashNativeWindow(HWND window) {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  auto it = s.Windows.find(window);
  if (it == s.Windows.end() || !it->second.Window) return false;
  SDL_Window* w = it->second.Window;
  // SDL clears its own X11 request as soon as the window takes the focus, which the
  // window asking for attention usually gets at that moment: the hint is set here
  // and cleared by the pump once its time is up.
  if (native::SetWindowUrgency(w, true)) {
    // A second request moves the end on but leaves NextAttentionEnd early. Requests at 5000 and
    // 5500 end at 6500 while the next check stays at 6000; EndAttentionRequests then finds nothing
    // due and sets it to 6500.
    const uint64_t end = SDL_GetTicks64() + kAttentionMs;
    it->second.AttentionEnd = end;
    if (!s.NextAttentionEnd || end < s.NextAttentionEnd) s.NextAttentionEnd = end;
    return true;
  }
  return SDL_FlashWindow(w, SDL_FLASH_BRIEFLY) == 0;
}

// Pixels are 32-bit ARGB, width to a row without padding. The surface only wraps the caller's
// memory, and SDL keeps its own copy of the icon, so both may go once the call returns.
bool SetNativeWindowIcon(HWND window, const uint32_t* pixels, int32_t width, int32_t height) {
  SDL_Window* w = SdlOf(window);
  if (!w || !pixels || width <= 0 || height <= 0) return false;
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32,
                                                         width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!icon) return false;
  SDL_SetWindowIcon(w, icon);
  SDL_FreeSurface(icon);
  return true;
}

// Copies a rectangle into the window's picture, then shows it. The pixels start at the rectangle's
// top left corner, and stride counts pixels, not bytes. A window without a native side still gets
// its picture updated and answers true.
bool PresentPixels(HWND window, const uint32_t* pixels, int32_t stride, const RECT& rect) {
  if (!pixels || stride < rect.right - rect.left) return false;
  RECT client{};
  if (!GetClientRect(window, client)) return false;
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  TPicture& p = s.Pictures[window];
  const int32_t cw = client.right, ch = client.bottom;
  if (p.Width != cw || p.Height != ch) {
    // On a change of size the part common to both sizes is kept and the rest starts as zero, so a
    // partial present after a resize does not lose what was there.
    std::vector<uint32_t> grown(static_cast<size_t>(std::max(cw, 0)) * std::max(ch, 0), 0);
    for (int32_t y = 0; y < std::min(ch, p.Height); ++y)
      std::memcpy(&grown[static_cast<size_t>(y) * cw], &p.Pixels[static_cast<size_t>(y) * p.Width],
                  sizeof(uint32_t) * std::min(cw, p.Width));
    p.Pixels.swap(grown);
    p.Width = cw;
    p.Height = ch;
  }
  // Clipped to the client area, while the source is still indexed from the unclipped corner: with
  // rect.left = -3 the first pixel written is x = 0, read from row[3].
  const int32_t l = std::max(rect.left, 0), t = std::max(rect.top, 0);
  const int32_t r = std::min(rect.right, cw), b = std::min(rect.bottom, ch);
  for (int32_t y = t; y < b; ++y) {
    const uint32_t* row = pixels + static_cast<size_t>(y - rect.top) * stride;
    // The caller's alpha is ignored; pictures are always stored opaque.
    for (int32_t x = l; x < r; ++x) p.Pixels[static_cast<size_t>(y) * cw + x] = 0xFF000000u | row[x - rect.left];
  }
  auto it = s.Windows.find(window);
  if (it == s.Windows.end() || cw <= 0 || ch <= 0) return true;
  TNative& n = it->second;
  if (n.Flags & nwThinFrame) {
    // The whole frame each time: after a resize its lines lie elsewhere in the picture.
    const uint32_t frame = 0xFF000000u | n.FrameColor;
    for (int32_t x = 0; x < cw; ++x) {
      p.Pixels[static_cast<size_t>(x)] = frame;
      p.Pixels[static_cast<size_t>(ch - 1) * cw + x] = frame;
    }
    for (int32_t y = 0; y < ch; ++y) {
      p.Pixels[static_cast<size_t>(y) * cw] = frame;
      p.Pixels[static_cast<size_t>(y) * cw + cw - 1] = frame;
    }
  }
  // The window's surface keeps what was shown: only the rectangle is copied in and
  // sent to the window system, unless the surface is new.
  SDL_Surface* surface = SDL_GetWindowSurface(n.Window);
  if (!surface) return false;
  SDL_Rect area{l, t, r - l, b - t};
  if (surface != n.Surface || surface->w != n.SurfaceW || surface->h != n.SurfaceH) {
    n.Surface = surface;
    n.SurfaceW = surface->w;
    n.SurfaceH = surface->h;
    // A new surface holds nothing yet, so the whole picture goes in. The smaller of the two sizes
    // counts because SDL may have resized the window before the record follows.
    area = SDL_Rect{0, 0, std::min(cw, surface->w), std::min(ch, surface->h)};
  } else {
    area.w = std::min(area.w, surface->w - area.x);
    area.h = std::min(area.h, surface->h - area.y);
  }
  // A rectangle wholly outside ends up with no or negative size, and that is a success with
  // nothing to do. The test must precede the address taken below, which would otherwise point
  // outside the picture.
  if (area.w <= 0 || area.h <= 0) return true;
  const uint32_t* from = &p.Pixels[static_cast<size_t>(area.y) * cw + area.x];
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
  auto* to = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(area.y) * surface->pitch +
             static_cast<size_t>(area.x) * surface->format->BytesPerPixel;
  // Converts to whatever format the surface has. Both pitches are in bytes: the picture's is cw *
  // 4, the surface's is SDL's own and may include padding.
  const int copied = SDL_ConvertPixels(area.w, area.h, SDL_PIXELFORMAT_ARGB8888, from, cw * 4, surface->format->format,
                                       to, surface->pitch);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (copied != 0) return false;
  native::CountPresent(&TWindowPresentCounters::Uploads, 1);
  native::CountPresent(&TWindowPresentCounters::UploadBytes, static_cast<uint64_t>(area.w) * area.h * 4);
  return SDL_UpdateWindowSurfaceRects(n.Window, &area, 1) == 0;
}

// A buffer shown by the swap chain presenter comes first, then the stored picture. The output has
// width pixels to a row. Whatever the picture does not cover is filled with opaque black, also
// when there is no picture at all and the answer is false.
bool ReadWindowPixels(HWND window, uint32_t* pixels, int32_t width, int32_t height) {
  if (!pixels || width <= 0 || height <= 0) return false;
  if (native::ReadPresentedBuffer(window, pixels, width, height)) return true;
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  auto it = s.Pictures.find(window);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint32_t v = 0xFF000000u;
      if (it != s.Pictures.end() && x < it->second.Width && y < it->second.Height)
        v = it->second.Pixels[static_cast<size_t>(y) * it->second.Width + x];
      pixels[static_cast<size_t>(y) * width + x] = v;
    }
  return it != s.Pictures.end();
}

namespace {
// The last caret rectangle given to SDL. There is one for the whole process, guarded by the lock
// in NState().
struct TTextInputRect {
  bool Set = false;
  HWND Window = 0;
  RECT Rect{};
};
TTextInputRect gTextInputRect;
}  // namespace

bool SetTextInputRect(HWND window, const RECT& rect) {
  if (!SdlOf(window)) return false;
  // SDL wants width and height where RECT holds the right and bottom edges. SDL's call names no
  // window, so the window is remembered below for GetTextInputRect.
  SDL_Rect r{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
  SDL_SetTextInputRect(&r);
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  gTextInputRect = {true, window, rect};
  return true;
}

bool GetTextInputRect(HWND& window, RECT& rect) {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  if (!gTextInputRect.Set) return false;
  window = gTextInputRect.Window;
  rect = gTextInputRect.Rect;
  return true;
}

HWND GetForegroundWindow() {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  return s.Foreground;
}

// True means the request was made, not that it was granted: GetForegroundWindow changes only once
// SDL's focus event has been handled.
bool SetForegroundWindow(HWND window) {
  SDL_Window* w = SdlOf(window);
  if (!w) return false;
  SDL_RaiseWindow(w);
  SDL_SetWindowInputFocus(w);
  return true;
}

// Ids not listed give the arrow. Each call makes a new cursor, which lives until
// DestroyNativeCursor or StopWindowSystem; 0 when the system is not started or SDL has no such
// cursor.
HCURSOR CreateStandardCursor(int32_t resourceId) {
  SDL_SystemCursor id;
  switch (resourceId) {
    case 32513: id = SDL_SYSTEM_CURSOR_IBEAM; break;
    case 32514: id = SDL_SYSTEM_CURSOR_WAIT; break;
    case 32515: id = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
    case 32642: id = SDL_SYSTEM_CURSOR_SIZENWSE; break;
    case 32643: id = SDL_SYSTEM_CURSOR_SIZENESW; break;
    case 32644: id = SDL_SYSTEM_CURSOR_SIZEWE; break;
    case 32645: id = SDL_SYSTEM_CURSOR_SIZENS; break;
    case 32646: id = SDL_SYSTEM_CURSOR_SIZEALL; break;
    case 32649: id = SDL_SYSTEM_CURSOR_HAND; break;
    default: id = SDL_SYSTEM_CURSOR_ARROW; break;
  }
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  if (!s.Started) return 0;
  SDL_Cursor* c = SDL_CreateSystemCursor(id);
  if (!c) return 0;
  s.Cursors.insert(reinterpret_cast<HCURSOR>(c));
  return reinterpret_cast<HCURSOR>(c);
}

HCURSOR CreateColorCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY) {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  if (!s.Started || !pixels || width <= 0 || height <= 0) return 0;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32,
                                                            width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return 0;
  // SDL refuses a hot spot outside the picture, so it is pulled to the nearest edge: 40 in a
  // cursor 32 wide becomes 31. SDL copies the pixels, so the surface can be freed straight away.
  SDL_Cursor* c = SDL_CreateColorCursor(surface, std::clamp(hotX, 0, width - 1), std::clamp(hotY, 0, height - 1));
  SDL_FreeSurface(surface);
  if (!c) return 0;
  s.Cursors.insert(reinterpret_cast<HCURSOR>(c));
  return reinterpret_cast<HCURSOR>(c);
}

void DestroyNativeCursor(HCURSOR cursor) {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  // Erasing doubles as the check: a handle not made here, or one already destroyed, is ignored, so
  // nothing is freed twice.
  if (!s.Cursors.erase(cursor)) return;
  // The cursor in use is given up before it is freed, so the current cursor does not go on naming
  // a dead one.
  if (GetCursor() == cursor) SetCursor(0);
  SDL_FreeCursor(reinterpret_cast<SDL_Cursor*>(cursor));
}

// In hertz, for the display the window is on. 0 stands for no native window, a failed query, or a
// display whose rate SDL does not know.
int32_t WindowRefreshRate(HWND window) {
  SDL_Window* w = SdlOf(window);
  if (!w) return 0;
  const int index = SDL_GetWindowDisplayIndex(w);
  SDL_DisplayMode mode;
  if (index < 0 || SDL_GetCurrentDisplayMode(index, &mode) != 0) return 0;
  return mode.refresh_rate;
}

namespace native {

// Handle 0 hides the pointer. A handle not in the set leaves the pointer as it is.
void ApplyCursor(HCURSOR cursor) {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  if (!s.Started) return;
  if (cursor == 0) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  if (!s.Cursors.count(cursor)) return;
  SDL_SetCursor(reinterpret_cast<SDL_Cursor*>(cursor));
  SDL_ShowCursor(SDL_ENABLE);
}

// Carries a change of the window's record over to SDL. The new values are not passed in but read
// from the record, so it must be changed before this is called.
void WindowChanged(HWND window, TChange change) {
  if (change == kDestroyed) DropWindowPresenter(window);
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  // Done before the lookup below, because windows without a native side can have a picture too.
  if (change == kDestroyed) {
    s.Pictures.erase(window);
    if (s.Foreground == window) s.Foreground = 0;
  }
  auto it = s.Windows.find(window);
  if (it == s.Windows.end()) return;
  SDL_Window* w = it->second.Window;
  switch (change) {
    case kText: SDL_SetWindowTitle(w, Utf8Of(GetWindowText(window)).c_str()); break;
    case kRect: {
      // The change came from SDL in the first place; see HandleWindowEvent.
      if (tFromNative) break;
      RECT r{};
      GetWindowRect(window, r);
      SDL_SetWindowPosition(w, r.left, r.top);
      SDL_SetWindowSize(w, std::max(1, r.right - r.left), std::max(1, r.bottom - r.top));
      break;
    }
    case kShow: {
      if (!IsWindowVisible(window)) {
        SDL_HideWindow(w);
        break;
      }
      const int32_t state = GetShowState(window);
      const bool noActivate = state == SW_SHOWNOACTIVATE || state == SW_SHOWNA || state == SW_SHOWMINNOACTIVE ||
                              (it->second.Flags & nwNoActivate);
      // The hint holds for the whole process, so it is set just for this one call and put back
      // right after it.
      SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, noActivate ? "1" : "0");
      SDL_ShowWindow(w);
      SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
      // Minimizing, maximizing and restoring come after the window has been shown, since they act
      // on the shown window.
      if (state == SW_SHOWMINIMIZED || state == SW_MINIMIZE || state == SW_SHOWMINNOACTIVE)
        SDL_MinimizeWindow(w);
      else if (state == SW_MAXIMIZE)
        SDL_MaximizeWindow(w);
      else if (state == SW_RESTORE)
        SDL_RestoreWindow(w);
      break;
    }
    case kCapture: SDL_CaptureMouse(GetCapture() == window ? SDL_TRUE : SDL_FALSE); break;
    // SDL is told nothing: TakesInput asks the record at each event.
    case kEnabled: break;
    case kDestroyed:
      DropSurface(it->second);
      SDL_DestroyWindow(w);
      // Comes last, as it and n's members are gone after the erase.
      s.Windows.erase(it);
      break;
  }
}

// Withdraws the urgency hints whose time is up. NextAttentionEnd makes the usual call cheap: the
// windows are walked only once the earliest end has passed, and that walk also finds the next one.
void EndAttentionRequests() {
  TNativeState& s = NState();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  if (!s.NextAttentionEnd) return;
  const uint64_t now = SDL_GetTicks64();
  if (now < s.NextAttentionEnd) return;
  s.NextAttentionEnd = 0;
  for (auto& [hwnd, n] : s.Windows) {
    if (!n.AttentionEnd) continue;
    if (now >= n.AttentionEnd) {
      n.AttentionEnd = 0;
      SetWindowUrgency(n.Window, false);
    } else if (!s.NextAttentionEnd || n.AttentionEnd < s.NextAttentionEnd) {
      s.NextAttentionEnd = n.AttentionEnd;
    }
  }
}

// Turns one SDL event into messages. False means it concerns no window of this layer and is left
// to the caller; events swallowed for a disabled window answer true.
bool HandleEvent(const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_WINDOWEVENT: {
      const HWND window = HwndOfId(ev.window.windowID);
      if (!window) return false;
      HandleWindowEvent(window, ev.window);
      return true;
    }
    case SDL_MOUSEMOTION: {
      int32_t x = ev.motion.x, y = ev.motion.y;
      const HWND window = MouseTarget(HwndOfId(ev.motion.windowID), x, y);
      if (!TakesInput(window)) return window != 0;
      const uint16_t mods = ModsAtEvent();
      // A motion event carries its own button mask, so the buttons are those of that moment.
      native::PostInputMessage(window, WM_MOUSEMOVE, MouseKeyFlags(mods, ev.motion.state), PointParam(x, y), mods);
      return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int32_t x = ev.button.x, y = ev.button.y;
      const HWND window = MouseTarget(HwndOfId(ev.button.windowID), x, y);
      if (!TakesInput(window)) return window != 0;
      // The press message of the button. Windows numbers release and double click right after it:
      // 0x201, 0x202 and 0x203 for the left button.
      uint32_t base;
      WPARAM button;
      switch (ev.button.button) {
        case SDL_BUTTON_LEFT: base = WM_LBUTTONDOWN; button = MK_LBUTTON; break;
        case SDL_BUTTON_RIGHT: base = WM_RBUTTONDOWN; button = MK_RBUTTON; break;
        case SDL_BUTTON_MIDDLE: base = WM_MBUTTONDOWN; button = MK_MBUTTON; break;
        // Other buttons have no message here; the event still counts as handled.
        default: return true;
      }
      // Every second click of a run is the double click; the third starts over.
      const uint32_t msg = ev.type == SDL_MOUSEBUTTONUP ? base + 1 : ev.button.clicks % 2 == 0 ? base + 2 : base;
      // SDL's button state may already include a later release of a fast click: a press
      // holds its button and a release does not, whatever came after.
      const uint16_t mods = ModsAtEvent();
      WPARAM flags = MouseKeyFlags(mods);
      flags = ev.type == SDL_MOUSEBUTTONUP ? flags & ~button : flags | button;
      native::PostInputMessage(window, msg, flags, PointParam(x, y), mods);
      return true;
    }
    case SDL_MOUSEWHEEL: {
      const HWND window = HwndOfId(ev.wheel.windowID);
      if (!TakesInput(window)) return window != 0;
      int32_t y = ev.wheel.y;
      // With natural scrolling SDL reports the values reversed; this turns them back.
      if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
      int gx = 0, gy = 0;
      // A wheel message carries screen coordinates, unlike the other mouse messages, which carry
      // client coordinates.
      SDL_GetGlobalMouseState(&gx, &gy);
      const uint16_t mods = ModsAtEvent();
      // One notch is 120, signed, in the high word: y = -1 gives 0xFF88 there. The cast to 16 bits
      // keeps the sign from spilling into higher bits.
      const WPARAM wp = (static_cast<WPARAM>(static_cast<uint16_t>(y * 120)) << 16) | MouseKeyFlags(mods);
      native::PostInputMessage(window, WM_MOUSEWHEEL, wp, PointParam(gx, gy), mods);
      return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      {
        TNativeState& s = NState();
        std::lock_guard<std::recursive_mutex> g(s.Lock);
        // Noted before the window is checked, so that keys pressed in a disabled or foreign window
        // still count for the mouse events that follow.
        s.Mods = ev.key.keysym.mod;
      }
      const HWND window = HwndOfId(ev.key.windowID);
      if (!TakesInput(window)) return window != 0;
      PostKey(window, ev.key, ev.type == SDL_KEYDOWN);
      return true;
    }
    case SDL_TEXTINPUT: {
      const HWND window = HwndOfId(ev.text.windowID);
      if (!TakesInput(window)) return window != 0;
      {
        // Keypad digits typed under Alt compose a character of their own.
        TNativeState& s = NState();
        std::lock_guard<std::recursive_mutex> g(s.Lock);
        // PostKey ends this state at the first key that is neither Alt nor a keypad digit, so text
        // typed with Alt and a letter still gets through.
        if (s.AltComposing) return true;
      }
      const uint16_t mods = ModsAtEvent();
      // One message for each UTF-16 unit: a character above U+FFFF arrives as two, high half
      // first.
      for (char16_t c : Utf16Of(ev.text.text)) native::PostInputMessage(window, WM_CHAR, c, 1, mods);
      return true;
    }
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE: return HandleDropEvent(ev);
    default: return false;
  }
}

}  // namespace native

}  // namespace qv::platform
