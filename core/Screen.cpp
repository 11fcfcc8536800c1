/*
 * Keeps a list of display monitors and answers questions about size, position, DPI and refresh
 * rate from it, with fixed defaults when the list is empty. RefreshMonitors fills the monitor list
 * and four parallel per-monitor lists in one pass, and the getters treat the first entry as the
 * primary display. The process shares one TScreen, which Screen() creates under a lock and
 * FreeScreen() takes back. Display access goes through replaceable hooks, while cursor and key
 * state are read from the platform directly.
 */
#include "core/Screen.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/SysUtils.h"
#include "platform/Desktop.h"

namespace qv {

TDisplayRequiredHook DisplayRequiredHook = &platform::SetDisplayRequired;
TDisplayEnumHook DisplayEnumHook = &platform::EnumDisplays;
TCaptureScreenRectHook CaptureScreenRectHook = nullptr;

namespace {
// Creation and release are locked, so threads that ask for the screen at the same
// time share one instance; readers take the published pointer without the lock.
std::mutex gScreenLock;
std::atomic<TScreen*> gScreen{nullptr};
// Holds until InitScreen computes the real value.
int32_t gVersionKind = 13;

TRect MakeRect(int32_t l, int32_t t, int32_t r, int32_t b) {
  TRect rect;
  rect.left = l;
  rect.top = t;
  rect.right = r;
  rect.bottom = b;
  return rect;
}

}  // namespace

// The lists are filled during construction, so Screen() never publishes an instance that has not
// enumerated its monitors.
TScreen::TScreen() { RefreshMonitors(); }

// Deletes the old TMonitor objects, so pointers obtained from GetMonitor or MonitorFromRect must
// not be used after this call. The pixels per inch already handed out stay as they are.
void TScreen::RefreshMonitors() {
  for (TMonitor* m : FMonitors) delete m;
  FMonitors.clear();
  FDpiX.clear();
  FDpiY.clear();
  FRefreshHz.clear();
  FBitsPerPixel.clear();
  const std::vector<platform::TDisplayInfo> displays =
      DisplayEnumHook ? DisplayEnumHook() : std::vector<platform::TDisplayInfo>{platform::VirtualDisplay()};
  for (const platform::TDisplayInfo& d : displays) {
    const int32_t index = static_cast<int32_t>(FMonitors.size());
    // The handle is index + 1, so the first monitor gets handle 1 and index 0, and no handle is
    // zero.
    FMonitors.push_back(new TMonitor(index + 1, index, MakeRect(d.Left, d.Top, d.Right, d.Bottom),
                                     MakeRect(d.WorkLeft, d.WorkTop, d.WorkRight, d.WorkBottom), d.Primary));
    FDpiX.push_back(d.DpiX);
    FDpiY.push_back(d.DpiY);
    FRefreshHz.push_back(d.RefreshHz);
    FBitsPerPixel.push_back(d.BitsPerPixel);
  }
}

TScreen::TMonitor* TScreen::GetMonitor(int32_t index) const {
  return index >= 0 && index < GetMonitorCount() ? FMonitors[static_cast<std::size_t>(index)] : nullptr;
}

TScreen::TMonitor* TScreen::MonitorFromRect(const TRect& r) const {
  if (IsRectEmpty(r)) return nullptr;
  TMonitor* best = nullptr;
  int64_t bestArea = 0;
  for (TMonitor* m : FMonitors) {
    TRect b;
    m->GetBoundsRect(b);
    TRect i;
    if (!IntersectRect(i, b, r)) continue;
    const int64_t area = RectArea(i);
    // The strict comparison keeps the earlier monitor on a tie. A window from x 1900 to 2100, 100
    // high, on two 1920-wide monitors side by side overlaps them by 2000 and 18000, so the second
    // wins.
    if (area > bestArea) {
      bestArea = area;
      best = m;
    }
  }
  return best;
}

TSize TScreen::GetSize() const {
  TSize s;
  if (const TMonitor* m = GetMonitor(0)) {
    TRect b;
    m->GetBoundsRect(b);
    s.cx = b.right - b.left;
    s.cy = b.bottom - b.top;
  }
  return s;
}

bool TScreen::GetWorkArea(TRect& r) const {
  if (const TMonitor* m = GetMonitor(0)) {
    m->GetWorkArea(r);
    return true;
  }
  r = TRect();
  return false;
}

TPoint TScreen::GetCursorPos() const {
  TPoint p;
  platform::GetCursorPos(p.x, p.y);
  return p;
}

void TScreen::GetPixelsPerInch(int32_t& x, int32_t& y) {
  std::lock_guard<std::mutex> guard(FPixelsPerInchLock);
  // Zero marks the pair as not yet read; the lock keeps two first callers from filling it at the
  // same time.
  if (FPixelsPerInchX == 0) {
    // Read once: text measured earlier must stay valid.
    FPixelsPerInchX = FDpiX.empty() ? 96 : FDpiX.front();
    FPixelsPerInchY = FDpiY.empty() ? 96 : FDpiY.front();
  }
  x = FPixelsPerInchX;
  y = FPixelsPerInchY;
}

int32_t TScreen::GetColorDepth() const { return FBitsPerPixel.empty() ? 32 : FBitsPerPixel.front(); }

int32_t TScreen::GetRefreshRate() const { return FRefreshHz.empty() ? 60 : FRefreshHz.front(); }

void TScreen::SetKeepDisplayOn(bool value) {
  if (value == FKeepDisplayOn) return;
  // With no hook, or when the hook refuses, the flag keeps its old value, so a later call with the
  // same value tries again.
  if (DisplayRequiredHook && DisplayRequiredHook(value)) FKeepDisplayOn = value;
}

void TScreen::Destroy() {
  // Withdraws the display request while the object is still whole; otherwise it could outlive the
  // screen that made it.
  if (FKeepDisplayOn) SetKeepDisplayOn(false);
  for (TMonitor* m : FMonitors) delete m;
  FMonitors.clear();
  TRefObject::Destroy();
}

void GetMonitorBoundsRect(const TScreen::TMonitor* monitor, TRect& r) {
  if (monitor)
    monitor->GetBoundsRect(r);
  else
    r = MakeRect(0x7FFFFFFF, 0x7FFFFFFF, INT32_MIN, INT32_MIN);
}

// Returns a borrowed pointer: no reference is added, so callers must not free it. The hook that
// enumerates displays runs under gScreenLock during creation and must not call Screen() itself,
// because std::mutex is not recursive.
TScreen* Screen() {
  if (TScreen* s = gScreen.load(std::memory_order_acquire)) return s;
  std::lock_guard<std::mutex> guard(gScreenLock);
  // Checked again under the lock, since another thread may have created the screen between the
  // first load and here.
  TScreen* s = gScreen.load(std::memory_order_relaxed);
  if (!s) {
    s = Create<TScreen>();
    gScreen.store(s, std::memory_order_release);
  }
  return s;
}

void FreeScreen() {
  std::lock_guard<std::mutex> guard(gScreenLock);
  // The pointer is withdrawn before the object is freed, so later calls to Screen() create a new
  // one. Pointers fetched earlier are not protected by this.
  TScreen* s = gScreen.exchange(nullptr, std::memory_order_acq_rel);
  TRefObject::Free(s);
}

int32_t GetDisplayRefreshRate() { return Screen()->GetRefreshRate(); }

// Examples: 4.10 gives 4 with service pack "A" and otherwise 3, 5.1 gives 8, and 6.1 gives 11.
// Version 6.3 matches no case and ends at 13, as 10.0 does.
int32_t WindowsVersionKind(uint32_t major, uint32_t minor, const std::string& servicePack) {
  if (major <= 2) return 0;
  if (major == 3) return 6;
  if (major == 4) {
    if (minor < 10) return 1;
    if (minor < 90) return servicePack == "A" ? 4 : 3;
    return 5;
  }
  if (major == 5) return minor == 0 ? 7 : minor == 1 ? 8 : 9;
  if (major == 6) {
    if (minor == 0) return 10;
    if (minor == 1) return 11;
    if (minor == 2) return 12;
  }
  return 13;
}

int32_t GetWindowsVersionKind() { return gVersionKind; }

// The MK_ bits and the ss bits have different values, so each is mapped singly: MK_SHIFT with
// MK_LBUTTON is 0x05 and becomes 0x12.
TShiftState ShiftStateFromMouseFlags(uint32_t flags) {
  TShiftState s = 0;
  if (flags & MK_SHIFT) s |= ssShift;
  if (flags & MK_CONTROL) s |= ssCtrl;
  if (flags & MK_LBUTTON) s |= ssLeft;
  if (flags & MK_RBUTTON) s |= ssRight;
  if (flags & MK_MBUTTON) s |= ssMiddle;
  if (platform::IsKeyDown(platform::kVkLWin) || platform::IsKeyDown(platform::kVkRWin)) s |= ssWin;
  if (platform::IsKeyDown(platform::kVkMenu)) s |= ssAlt;
  return s;
}

uint8_t ShiftStateByte(uint32_t flags) { return ShiftStateFromMouseFlags(flags); }

TShiftState ShiftStateFromKeyData(int32_t keyData) {
  TShiftState s = 0;
  if (platform::IsKeyDown(platform::kVkLWin) || platform::IsKeyDown(platform::kVkRWin)) s |= ssWin;
  if (platform::IsKeyDown(platform::kVkShift)) s |= ssShift;
  // Alt comes from the message itself, so it reflects the moment of the key press, unlike the
  // other keys, which are polled now.
  if (keyData & (1 << 29)) s |= ssAlt;
  if (platform::IsKeyDown(platform::kVkControl)) s |= ssCtrl;
  return s;
}

TImage* CaptureScreenRect(const TRect& rect) { return CaptureScreenRectHook ? CaptureScreenRectHook(rect) : nullptr; }

HRESULT DwmSetWindowAttributeBound(void*, uint32_t, const void*, uint32_t) { return E_NOTIMPL; }

void InitScreen() {
  // Caches the kind once, so GetWindowsVersionKind needs no lookup. The screen itself is not
  // created here.
  const TWindowsVersion& v = GetWindowsVersion();
  gVersionKind = WindowsVersionKind(v.Major, v.Minor, v.ServicePack);
}

void FinalizeScreen() { FreeScreen(); }

}  // namespace qv
