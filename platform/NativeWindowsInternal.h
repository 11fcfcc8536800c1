// Between the message-queue layer and its SDL windows.
#pragma once
#include <SDL2/SDL.h>

#include <string>

#include "platform/NativeWindows.h"
#include "platform/Win32Messages.h"

namespace qv::platform::native {

enum TChange { kText, kRect, kShow, kCapture, kEnabled, kDestroyed };
// The record changed; the native window (if any) follows. Not under the layer's lock.
void WindowChanged(HWND window, TChange change);
// An SDL event of the layer's windows becomes messages; true when it was one.
bool HandleEvent(const SDL_Event& event);
void ApplyCursor(HCURSOR cursor);
// Posts input of an SDL window with the modifier keys (SDL_Keymod) held when it
// happened; taking it makes them the thread's key state until it takes a message
// that is not input.
bool PostInputMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam, uint16_t mods);
// The modifier keys of the input message the calling thread is handling; false
// while it handles something else.
bool InputModState(uint16_t& mods);
// SDL's drop events: collected per window and delivered to its drop target as one drop.
bool HandleDropEvent(const SDL_Event& event);
// The layer's windows present the swap chains made for them (while the layer runs).
void InstallSwapChainPresenter(bool install);
// The window goes: its GL surface and what its swap chain left are let go (before the
// SDL window is destroyed; not under the layer's lock).
void DropWindowPresenter(HWND window);
// A window whose swap chain presents through its GL surface: its picture, read from
// the chain's back buffer; false for other windows.
bool ReadPresentedBuffer(HWND window, uint32_t* pixels, int32_t width, int32_t height);
// The counters (SwapChainWindows.cpp counts GL swaps and read-backs,
// NativeWindows.cpp uploads).
void CountPresent(uint64_t TWindowPresentCounters::*field, uint64_t amount);
// Whether the window manager may give the window the input focus (X11 only; false
// where it cannot be told).
bool SetWindowTakesFocus(SDL_Window* window, bool takes);
// Keeps X errors about windows already destroyed from ending the process.
void InstallXErrorHandler();
// Starts (or takes one more reference on) SDL's video, with the X error handler in
// place first where SDL may use X11: SDL puts back, when its video ends, the handler
// it found at the start, and Xlib's handler is one for the whole process.
bool InitVideoSubsystem();
// The window manager keeps the window over its owner (WM_TRANSIENT_FOR; null owner
// clears it). X11 only; false where it cannot be told.
bool SetWindowTransientFor(SDL_Window* window, SDL_Window* owner);

// Sets or clears the urgency hint of the window's WM_HINTS, with which a window asks
// the window manager for the user's attention. X11 only; false where it cannot.
bool SetWindowUrgency(SDL_Window* window, bool urgent);
// Clears the requests for attention whose time is up (the message pump calls it).
void EndAttentionRequests();

// Sets the window's _GTK_THEME_VARIANT to the text. X11 only; false where it cannot.
bool SetWindowThemeVariant(SDL_Window* window, const char* variant);
// A UTF-8 text property of the X11 window; false off X11.
bool SetWindowUtf8Property(SDL_Window* window, const char* name, const std::string& value);

}  // namespace qv::platform::native
