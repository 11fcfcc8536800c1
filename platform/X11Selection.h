// Pictures on the X11 clipboard, which SDL2 does not carry: the CLIPBOARD selection
// spoken directly on a connection of our own, served by a thread of its own; data
// larger than the server takes in one request goes and comes in pieces (INCR). Owner
// changes are counted from XFixes selection notices where the server has them. Without
// an X display every call fails quietly.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv::platform {

// Whether the connection is up (it opens on first use).
bool X11SelectionAvailable();
// Takes the clipboard and offers the data under each MIME type until another owner
// takes it; false without a display.
bool SetX11ClipboardData(std::vector<std::pair<std::string, std::string>> offers);
// The data of the first of the wanted types that the clipboard offers (mime names it);
// false when none is offered or the owner does not answer within timeoutMs (a transfer
// in pieces may take longer as long as each piece comes within it). pump runs
// while waiting, so that an owner in this process can answer.
bool GetX11ClipboardData(const std::vector<std::string>& wanted, std::string& mime, std::string& data,
                         int32_t timeoutMs = 3000, void (*pump)() = nullptr);
// Why the last GetX11ClipboardData brought nothing (which step went unanswered, or what
// the owner said); empty after a read that brought data.
std::string X11ClipboardLastReadEnd();
// Owner changes made by others (not our own picture, and not the text writes announced
// with NoteOwnClipboardWrite); 0 without XFixes.
uint32_t X11ClipboardChangeCount();
bool X11ClipboardChangesSeen();
// Whether our picture is what the clipboard holds.
bool X11OwnsClipboard();
// The next owner change is our own text write through SDL.
void NoteOwnClipboardWrite();
void ReleaseX11Selection();

}  // namespace qv::platform
