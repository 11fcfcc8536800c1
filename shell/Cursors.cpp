/*
 * Hands out mouse cursors as integer ids and turns an id back into a handle when a cursor is set.
 * Cursors that CursorFactory loads or makes are appended to CursorTable and numbered from
 * crFirstCustom, so an id is a position in that table. InitCursors points the two hooks at the
 * real loaders, and FinalizeCursors empties the table and puts the do-nothing hooks back. The rest
 * are small helpers for window decorations and for passing keys to a text-input client.
 */
#include "shell/Cursors.h"

#include <map>

#include "core/Screen.h"
#include "platform/Desktop.h"
#include "platform/NativeWindows.h"

namespace qv {

std::vector<TCursorEntry> CursorTable;
int32_t CursorCount = 0;
TCursorFactory CursorFactory = DefaultCursorFactory();
int32_t DarkModeAttribute = 19;

namespace {

// Ids already given out by name, so a second request for a name adds no second table entry.
std::map<std::u16string, int32_t> gCursorNames;

HCURSOR StandardByResourceId(int32_t resourceId) { return static_cast<HCURSOR>(resourceId); }
int32_t LoadNothing(const std::u16string&) { return 0; }
int32_t CreateNothing(TBitmap*, TPoint) { return 0; }

// The new id follows from the count after the push: the first entry gets 1000 + 1 - 1 = 1000, the
// second 1001. Entries must not be removed or reordered singly, since ids already given out would
// then name other cursors.
int32_t AddCursor(HCURSOR handle, bool owned) {
  if (CursorTable.size() == CursorTable.capacity()) CursorTable.reserve(std::max<size_t>(16, CursorTable.size() * 2));
  CursorTable.push_back(TCursorEntry{handle, owned});
  CursorCount = static_cast<int32_t>(CursorTable.size());
  return crFirstCustom + CursorCount - 1;
}

int32_t StandardResourceId(int32_t id) {
  switch (id) {
    case crSizeWE: return IDC_SIZEWE;
    case crSizeNS: return IDC_SIZENS;
    case crIBeam: return IDC_IBEAM;
    case crHand: return IDC_HAND;
    case crCross: return IDC_CROSS;
    case crSizeNESW: return IDC_SIZENESW;
    case crSizeNWSE: return IDC_SIZENWSE;
    case crSizeAll: return IDC_SIZEALL;
    case crWait: return IDC_WAIT;
    default: return IDC_ARROW;
  }
}

}  // namespace

TCursorFactory DefaultCursorFactory() {
  TCursorFactory f;
  f.LoadStandard = StandardByResourceId;
  return f;
}

TLoadCursorHook LoadCursorHook = LoadNothing;
TCreateCursorHook CreateCursorHook = CreateNothing;

HCURSOR CursorHandle(int32_t id) {
  // With three entries, 1002 is the last custom id. 1003 falls through to the standard cursors and
  // ends as the arrow.
  if (id >= crFirstCustom && id - crFirstCustom < CursorCount) return CursorTable[id - crFirstCustom].Handle;
  if (id == crNone) return 0;
  return CursorFactory.LoadStandard ? CursorFactory.LoadStandard(StandardResourceId(id)) : 0;
}

bool SetCursorById(int32_t id) {
  const HCURSOR handle = CursorHandle(id);
  if (handle == platform::GetCursor()) return true;
  if (handle || id == crNone) return platform::SetCursor(handle) != 0;
  return false;
}

void RefreshCursor() {
  int32_t x = 0, y = 0;
  if (!platform::GetCursorPos(x, y)) return;
  const HWND window = platform::WindowFromPoint(platform::POINT{x, y});
  if (!window || platform::GetWindowThreadProcessId(window, nullptr) != platform::GetCurrentThreadId()) return;
  // Packs the position as a mouse message does, y in the high word and x in the low: (100, 50)
  // gives 50 * 65536 + 100 = 3276900. The masks keep a negative x from spilling into the y half.
  const LPARAM pos = static_cast<LPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
  const LRESULT hit = platform::SendMessage(window, platform::WM_NCHITTEST, 0, pos);
  platform::SendMessage(window, platform::WM_SETCURSOR, window, static_cast<LPARAM>(hit & 0xFFFF));
}

int32_t LoadCursorByName(const std::u16string& name) {
  if (auto it = gCursorNames.find(name); it != gCursorNames.end()) return it->second;
  HCURSOR handle = 0;
  // A lone "@" has no name behind it and is tried as a file.
  if (name.size() > 1 && name[0] == u'@') {
    if (CursorFactory.LoadResource) handle = CursorFactory.LoadResource(name.substr(1));
  } else if (CursorFactory.LoadFile) {
    handle = CursorFactory.LoadFile(name);
  }
  // A failure isn't remembered, so the next call with this name tries again.
  if (!handle) return 0;
  const int32_t id = AddCursor(handle, false);
  gCursorNames[name] = id;
  return id;
}

int32_t CreateCursorFromImage(TBitmap* bitmap, TPoint hotSpot) {
  if (!bitmap || !CursorFactory.CreateFromBitmap) return 0;
  const HCURSOR handle = CursorFactory.CreateFromBitmap(bitmap, hotSpot);
  // Marked as owned, unlike the loaded cursors, so FinalizeCursors destroys it.
  return handle ? AddCursor(handle, true) : 0;
}

bool ApplyLayeredImage(HWND, TBitmap*, int32_t, bool) { return false; }

bool SetWindowDarkMode(HWND window, bool dark) { return platform::SetNativeThemeVariant(window, dark); }

int32_t NavigationCode(uint16_t virtualKey, uint8_t shift) {
  const bool ctrl = (shift & ssCtrl) != 0;
  switch (virtualKey) {
    case platform::VK_PRIOR: return 9;
    case platform::VK_NEXT: return 10;
    case platform::VK_END: return ctrl ? 8 : 6;
    case platform::VK_HOME: return ctrl ? 7 : 5;
    case platform::VK_LEFT: return ctrl ? 11 : 1;
    case platform::VK_UP: return 3;
    case platform::VK_RIGHT: return ctrl ? 12 : 2;
    case platform::VK_DOWN: return 4;
    default: return 0;
  }
}

bool RequestTypedChar(TTextInputClient* client, uint16_t virtualKey, uint8_t shift) {
  if (!client || (shift & ssCtrl)) return false;
  if (virtualKey == platform::VK_TAB || virtualKey == platform::VK_RETURN || virtualKey == platform::VK_ESCAPE)
    return false;
  if (NavigationCode(virtualKey, shift) != 0) return false;
  client->PendingKey = virtualKey;
  client->PendingShift = shift;
  // Cleared before the listener is told, so a true value afterwards can't be left over from an
  // earlier key.
  client->AcceptChar = false;
  return NotifyTextInputClient(client, 3) && client->AcceptChar;
}

bool NotifyTextInputClient(TTextInputClient* client, uint8_t code) { return NotifyChange(client, code); }

TTextInputNotify ExchangeNotifyHandler(TTextInputClient* client, TTextInputNotify handler) {
  if (!client) return TTextInputNotify();
  TTextInputNotify old = client->OnChange;
  client->OnChange = handler;
  return old;
}

void InitCursors() {
  LoadCursorHook = LoadCursorByName;
  CreateCursorHook = CreateCursorFromImage;
}

void FinalizeCursors() {
  // Handles must be destroyed before the table is cleared, and while CursorFactory still has its
  // Destroy function.
  for (const TCursorEntry& e : CursorTable)
    if (e.Owned && CursorFactory.Destroy) CursorFactory.Destroy(e.Handle);
  CursorTable.clear();
  CursorTable.shrink_to_fit();
  CursorCount = 0;
  gCursorNames.clear();
  LoadCursorHook = LoadNothing;
  CreateCursorHook = CreateNothing;
}

}  // namespace qv
