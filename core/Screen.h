// The desktop as forms, the preview and playback see it: display monitors and
// their rectangles, the monitor that best holds a window, work area, size, pixels
// per inch, refresh rate and colour depth, and keeping the display on. Beside it:
// the Windows version kind, the keyboard and mouse modifier state, and the bound
// DWM attribute call (not available here).
//
// Monitor facts come from SDL; with no display there is one virtual 1920x1080
// monitor at 96 DPI and 60 Hz.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"
#include "platform/Desktop.h"

namespace qv {

class TScreen : public TRefObject {
  QV_CLASS(TScreen, TRefObject)
 public:
  // A display monitor (a plain object, owned by the screen). Named TMonitor in the
  // design; nested here because the monitor lock already has that name.
  class TMonitor {
   public:
    TMonitor(intptr_t handle, int32_t index, const TRect& bounds, const TRect& work, bool primary)
        : Handle(handle), Index(index), FBounds(bounds), FWork(work), FPrimary(primary) {}
    void GetBoundsRect(TRect& r) const { r = FBounds; }
    void GetWorkArea(TRect& r) const { r = FWork; }
    bool Primary() const { return FPrimary; }

    intptr_t Handle;  // non-zero
    int32_t Index;    // position in the screen's list

   private:
    TRect FBounds, FWork;
    bool FPrimary;
  };

  TScreen();

  // Enumerates the display monitors again (SDL's order; the first is primary).
  void RefreshMonitors();
  int32_t GetMonitorCount() const { return static_cast<int32_t>(FMonitors.size()); }
  // nil out of range.
  TMonitor* GetMonitor(int32_t index) const;
  // The monitor whose rectangle has the largest intersection with r (the earlier
  // one on equal areas); nil for an empty r or when none intersects.
  TMonitor* MonitorFromRect(const TRect& r) const;

  // Size of the primary screen.
  TSize GetSize() const;
  // Work area of the primary monitor.
  bool GetWorkArea(TRect& r) const;
  TPoint GetCursorPos() const;
  // Read on the first call and kept.
  void GetPixelsPerInch(int32_t& x, int32_t& y);
  int32_t GetColorDepth() const;
  double GetScale() const { return 1.0; }
  int32_t GetRefreshRate() const;
  // Switches the display-required state; the value is kept only when the switch
  // succeeded, and an unchanged value does nothing.
  void SetKeepDisplayOn(bool value);
  bool KeepDisplayOn() const { return FKeepDisplayOn; }

 protected:
  void Destroy() override;

 private:
  bool FKeepDisplayOn = false;
  std::vector<TMonitor*> FMonitors;
  std::mutex FPixelsPerInchLock;
  int32_t FPixelsPerInchX = 0, FPixelsPerInchY = 0;
  // Per monitor, from the last enumeration.
  std::vector<int32_t> FDpiX, FDpiY, FRefreshHz, FBitsPerPixel;
};

// The bounds of a monitor; for nil the empty rectangle (left and top 0x7FFFFFFF,
// right and bottom -0x80000000).
void GetMonitorBoundsRect(const TScreen::TMonitor* monitor, TRect& r);

// The process-wide screen, created on first use (safe from any thread).
TScreen* Screen();
// Frees it (module finalisation; tests that change the video driver).
void FreeScreen();

// Refresh rate of the primary display in Hz.
int32_t GetDisplayRefreshRate();

// Switches the display-required state; answers success. Tests replace it.
using TDisplayRequiredHook = bool (*)(bool on);
extern TDisplayRequiredHook DisplayRequiredHook;
// The display monitors in enumeration order, the primary first (platform's
// EnumDisplays). Tests replace it to lay out several monitors.
using TDisplayEnumHook = std::vector<platform::TDisplayInfo> (*)();
extern TDisplayEnumHook DisplayEnumHook;

class TImage;
// Copies the screen inside a rectangle into a new 24-bit image (the caller's
// reference); nil when there is no screen to read. The imaging library installs
// it; without it CaptureScreenRect answers nil.
using TCaptureScreenRectHook = TImage* (*)(const TRect& rect);
extern TCaptureScreenRectHook CaptureScreenRectHook;
TImage* CaptureScreenRect(const TRect& rect);

// Classification of a Windows version (2 is never produced).
int32_t WindowsVersionKind(uint32_t major, uint32_t minor, const std::string& servicePack);
// The kind of the running system, computed at initialisation (10.0 gives 13).
int32_t GetWindowsVersionKind();

// Modifier flags: a Windows key, Shift, Alt, Ctrl, left, right and middle button.
using TShiftState = uint8_t;
enum : TShiftState {
  ssWin = 0x01, ssShift = 0x02, ssAlt = 0x04, ssCtrl = 0x08, ssLeft = 0x10, ssRight = 0x20, ssMiddle = 0x40
};
// MK_ flags of a mouse message.
constexpr uint32_t MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08, MK_MBUTTON = 0x10;

// From the MK_ flags; the Windows keys and Alt from the key state.
TShiftState ShiftStateFromMouseFlags(uint32_t flags);
uint8_t ShiftStateByte(uint32_t flags);
// From a key message's data: Alt from its context bit 29, the others from the key
// state.
TShiftState ShiftStateFromKeyData(int32_t keyData);

// The dark title bar call; there is no DWM here, so it answers E_NOTIMPL.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
HRESULT DwmSetWindowAttributeBound(void* window, uint32_t attribute, const void* data, uint32_t size);

void InitScreen();
void FinalizeScreen();

}  // namespace qv
