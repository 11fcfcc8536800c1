#include "platform/SystemClipboard.h"

#include <SDL.h>

#include <mutex>

#include "platform/NativeWindowsInternal.h"

namespace qv::platform {
namespace {
std::mutex gLock;
bool gVideoHeld = false;
}  // namespace

bool ClipboardStarted() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

bool ClipboardAvailable() {
  std::lock_guard<std::mutex> g(gLock);
  if (!gVideoHeld) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    gVideoHeld = native::InitVideoSubsystem();
  }
  return gVideoHeld;
}

bool SetClipboardTextUTF8(const std::string& text) {
  if (!ClipboardAvailable() || SDL_SetClipboardText(text.c_str()) != 0) return false;
  // The window layer's display connection may still hold the ownership request, and the
  // server takes requests from different connections in no fixed order: our own reader
  // asking the owner next could be told that nobody owns the clipboard. Reading the
  // clipboard back on that connection is a round trip, so the server has the new owner
  // before anyone else asks it (the text comes from our own copy, no transfer).
  SDL_HasClipboardText();
  return true;
}

std::string GetClipboardTextUTF8() {
  if (!ClipboardAvailable()) return {};
  char* text = SDL_GetClipboardText();
  if (!text) return {};
  std::string out(text);
  SDL_free(text);
  return out;
}

bool ClipboardHasText() { return ClipboardAvailable() && SDL_HasClipboardText() == SDL_TRUE; }

bool IsClipboardUpdateEvent(const void* sdlEvent) {
  return sdlEvent && static_cast<const SDL_Event*>(sdlEvent)->type == SDL_CLIPBOARDUPDATE;
}

void ReleaseClipboard() {
  std::lock_guard<std::mutex> g(gLock);
  if (gVideoHeld) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  gVideoHeld = false;
}

void PumpClipboardRequests() {
  if (ClipboardStarted()) SDL_PumpEvents();
}

}  // namespace qv::platform
