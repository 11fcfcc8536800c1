// Small shared services of the shell: mouse cursors addressed by integer ids
// (standard ones by fixed ids, loaded or made ones from 1000 up), the layered-window
// image and the dark title bar, and the helpers through which edit controls talk to
// their text-input client (navigation codes, typed-character requests).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "shell/WndAPI.h"
#include "text/TextInputClient.h"

namespace qv {

class TBitmap;

using HCURSOR = platform::HCURSOR;

// Standard cursor ids and the resource ids they load.
enum : int32_t {
  crNone = -1, crArrow = 0, crSizeWE = 1, crSizeNS = 2, crIBeam = 3, crHand = 4, crCross = 5, crSizeNESW = 6,
  crSizeNWSE = 7, crSizeAll = 8, crWait = 9, crFirstCustom = 1000
};
constexpr int32_t IDC_ARROW = 32512, IDC_IBEAM = 32513, IDC_WAIT = 32514, IDC_CROSS = 32515,
                  IDC_SIZENWSE = 32642, IDC_SIZENESW = 32643, IDC_SIZEWE = 32644, IDC_SIZENS = 32645,
                  IDC_SIZEALL = 32646, IDC_HAND = 32649;

struct TCursorEntry {
  HCURSOR Handle = 0;
  bool Owned = false;  // made by the program, destroyed at finalisation
};
extern std::vector<TCursorEntry> CursorTable;
extern int32_t CursorCount;

// What makes real cursors: the window layer installs its own; until then nothing is
// made, except that a standard cursor's handle is its resource id.
struct TCursorFactory {
  HCURSOR (*LoadStandard)(int32_t resourceId) = nullptr;
  HCURSOR (*LoadResource)(const std::u16string& name) = nullptr;  // a cursor of the program
  HCURSOR (*LoadFile)(const std::u16string& path) = nullptr;
  HCURSOR (*CreateFromBitmap)(TBitmap* bitmap, TPoint hotSpot) = nullptr;
  void (*Destroy)(HCURSOR cursor) = nullptr;
};
extern TCursorFactory CursorFactory;
TCursorFactory DefaultCursorFactory();

// Both answer a cursor id, 0 on failure. Defaults make nothing; InitCursors installs
// LoadCursorByName and CreateCursorFromImage.
using TLoadCursorHook = int32_t (*)(const std::u16string& name);
using TCreateCursorHook = int32_t (*)(TBitmap* bitmap, TPoint hotSpot);
extern TLoadCursorHook LoadCursorHook;
extern TCreateCursorHook CreateCursorHook;

// The handle of an id: a table entry, 0 for −1, else the standard cursor (the arrow
// for unknown ids).
HCURSOR CursorHandle(int32_t id);
bool SetCursorById(int32_t id);
// Asks the window under the mouse, when it is this thread's, to set its cursor again.
void RefreshCursor();
// "@name" is a cursor of the program, anything else a cursor file; loaded once per name.
int32_t LoadCursorByName(const std::u16string& name);
int32_t CreateCursorFromImage(TBitmap* bitmap, TPoint hotSpot);

// Not available here (SDL windows have no per-pixel alpha): false.
extern int32_t DarkModeAttribute;
bool ApplyLayeredImage(HWND window, TBitmap* bitmap, int32_t alpha, bool clickThrough);
// Asks the window manager for dark or light decorations of the window (its
// _GTK_THEME_VARIANT); false where the window has no X11 window to tell.
bool SetWindowDarkMode(HWND window, bool dark);

// Navigation codes: 1 left, 2 right, 3 up, 4 down, 5 line start, 6 line end, 7 text
// start, 8 text end, 9 page up, 10 page down, 11 word left, 12 word right; 0 other keys.
int32_t NavigationCode(uint16_t virtualKey, uint8_t shift);
// Offers a key for the character it types; true when the client's listener took it.
bool RequestTypedChar(TTextInputClient* client, uint16_t virtualKey, uint8_t shift);
bool NotifyTextInputClient(TTextInputClient* client, uint8_t code);
// Puts a new notification into the client; the old one (empty for no client).
TTextInputNotify ExchangeNotifyHandler(TTextInputClient* client, TTextInputNotify handler);

void InitCursors();
void FinalizeCursors();

}  // namespace qv
