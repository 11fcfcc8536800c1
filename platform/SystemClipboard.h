// The system clipboard's text over SDL (SDL2 has no images on the clipboard). The
// layer holds a reference on SDL's video subsystem from the first use until
// ReleaseClipboard; without a video driver every call fails quietly.
#pragma once
#include <string>

namespace qv::platform {

// Whether SDL's video subsystem runs (a clipboard can be read without starting it).
bool ClipboardStarted();
// Starts the video subsystem on first use; false when it cannot.
bool ClipboardAvailable();
// UTF-8 text; false when it could not be written.
bool SetClipboardTextUTF8(const std::string& text);
// Empty when there is no text or no clipboard.
std::string GetClipboardTextUTF8();
bool ClipboardHasText();
// True for SDL's clipboard-update event (the argument is an SDL_Event).
bool IsClipboardUpdateEvent(const void* sdlEvent);
void ReleaseClipboard();
// Lets the window layer answer other programs' clipboard requests (SDL pumps its events,
// calling none of ours).
void PumpClipboardRequests();

}  // namespace qv::platform
