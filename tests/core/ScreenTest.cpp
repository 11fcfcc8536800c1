/*
 * Checks the screen object and its monitors, along with helpers for screen capture, display power,
 * Windows versions and shift states. Displays are simulated either by naming an SDL video driver
 * in the environment or by replacing DisplayEnumHook, and this has to happen before the TScreen is
 * built. Screen hands out one shared object, so FreeScreen is called whenever the next caller must
 * get a new one. The hooks are global, and a test that replaces one restores it.
 */
#include "core/Screen.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace qv;

namespace {

TRect R(int32_t l, int32_t t, int32_t r, int32_t b) {
  TRect rect;
  rect.left = l;
  rect.top = t;
  rect.right = r;
  rect.bottom = b;
  return rect;
}

// Sets SDL_VIDEODRIVER for a test and starts from a fresh screen object.
struct TDriverScope {
  std::string Saved;
  // Tells a variable that was unset from one that was set to an empty string, so that the
  // destructor can restore either state.
  bool HadValue;
  explicit TDriverScope(const char* driver) {
    const char* old = std::getenv("SDL_VIDEODRIVER");
    HadValue = old != nullptr;
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (old) Saved = old;
    setenv("SDL_VIDEODRIVER", driver, 1);
    // Without this, Screen would go on returning an object built under the earlier driver.
    FreeScreen();
  }
  ~TDriverScope() {
    if (HadValue)
      setenv("SDL_VIDEODRIVER", Saved.c_str(), 1);
    else
      unsetenv("SDL_VIDEODRIVER");
    // Comes after the variable is restored, so the next screen is built under the original driver.
    // Pointers taken from Screen inside the scope are invalid from here on.
    FreeScreen();
  }
};

}  // namespace

TEST(ScreenTest, WithoutADisplayThereIsOneVirtualMonitor) {
  TDriverScope scope("no-such-driver");  // no video driver can start
  TScreen* s = Screen();
  ASSERT_EQ(s->GetMonitorCount(), 1);
  TRect b;
  s->GetMonitor(0)->GetBoundsRect(b);
  EXPECT_EQ(b, R(0, 0, 1920, 1080));
  EXPECT_EQ(s->GetSize(), (TSize{1920, 1080}));
  TRect work;
  EXPECT_TRUE(s->GetWorkArea(work));
  EXPECT_EQ(work, R(0, 0, 1920, 1080));
  int32_t x = 0, y = 0;
  s->GetPixelsPerInch(x, y);
  EXPECT_EQ(x, 96);
  EXPECT_EQ(y, 96);
  EXPECT_EQ(GetDisplayRefreshRate(), 60);
  EXPECT_EQ(s->GetColorDepth(), 32);
  EXPECT_EQ(s->GetScale(), 1.0);
  // With one monitor, index 1 is out of range and gives null.
  EXPECT_EQ(s->GetMonitor(1), nullptr);
}

TEST(ScreenTest, OffscreenDriverMonitorsComeFromSDL) {
  TDriverScope scope("offscreen");
  TScreen* s = Screen();
  // The test asks SDL directly for its reference values. Subsystem starts are counted, so the
  // matching quit below leaves other users of the video part running.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  const int count = SDL_GetNumVideoDisplays();
  SDL_Rect first{};
  SDL_GetDisplayBounds(0, &first);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  ASSERT_GE(count, 1);
  EXPECT_EQ(s->GetMonitorCount(), count);
  TRect b;
  s->GetMonitor(0)->GetBoundsRect(b);
  // SDL reports a position and a size while TRect holds edges, so the right edge is x + w and the
  // bottom one y + h.
  EXPECT_EQ(b, R(first.x, first.y, first.x + first.w, first.y + first.h));
  EXPECT_NE(b, R(0, 0, 1920, 1080));  // not the stand-in
}

TEST(ScreenTest, MonitorFromRectPicksTheLargestOverlap) {
  TDriverScope scope("no-such-driver");
  TScreen* s = Screen();
  TScreen::TMonitor* only = s->GetMonitor(0);
  // Only 20 of the 200 columns lie on the monitor, from 1900 to 1920, and that is enough.
  EXPECT_EQ(s->MonitorFromRect(R(1900, 0, 2100, 100)), only);
  EXPECT_EQ(s->MonitorFromRect(R(3000, 0, 3100, 100)), nullptr);  // outside
  EXPECT_EQ(s->MonitorFromRect(R(10, 10, 10, 50)), nullptr);      // empty
  EXPECT_EQ(s->MonitorFromRect(R(10, 50, 20, 10)), nullptr);      // inverted
  TRect none;
  GetMonitorBoundsRect(nullptr, none);
  // A null monitor gives an inverted rectangle, with left and top at the greatest value and right
  // and bottom at the least, so no point lies inside it.
  EXPECT_EQ(none, R(0x7FFFFFFF, 0x7FFFFFFF, INT32_MIN, INT32_MIN));
}

TEST(ScreenTest, MonitorFromRectAcrossTwoMonitors) {
  const TDisplayEnumHook saved = DisplayEnumHook;
  DisplayEnumHook = [] {
    // Both start as the same virtual display; the second is then moved right to cover columns 1920
    // to 3840 and is no longer primary.
    platform::TDisplayInfo left = platform::VirtualDisplay(), right = platform::VirtualDisplay();
    right.Left = right.WorkLeft = 1920;
    right.Right = right.WorkRight = 3840;
    right.Primary = left.Virtual = right.Virtual = false;
    return std::vector<platform::TDisplayInfo>{left, right};
  };
  auto s = MakeRef<TScreen>();
  // The hook can go back at once because the constructor has already read the list.
  DisplayEnumHook = saved;
  ASSERT_EQ(s->GetMonitorCount(), 2);
  TScreen::TMonitor* first = s->GetMonitor(0);
  TScreen::TMonitor* second = s->GetMonitor(1);
  EXPECT_EQ(second->Index, 1);
  EXPECT_TRUE(first->Primary());
  // 300 pixels wide on the first, 500 on the second.
  EXPECT_EQ(s->MonitorFromRect(R(1620, 100, 2420, 200)), second);
  // Mirrors the case above: 500 columns on the first monitor, from 1420 to 1920, and 300 on the
  // second.
  EXPECT_EQ(s->MonitorFromRect(R(1420, 100, 2220, 200)), first);
  EXPECT_EQ(s->MonitorFromRect(R(1820, 100, 2020, 200)), first);  // equal areas: the earlier one
  // The rectangle reaches below the monitor, yet the part inside still selects it, while the next
  // one starts at row 1100, under both monitors, and selects none.
  EXPECT_EQ(s->MonitorFromRect(R(3000, 0, 3100, 2000)), second);
  EXPECT_EQ(s->MonitorFromRect(R(0, 1100, 100, 1200)), nullptr);
  EXPECT_EQ(s->GetSize(), (TSize{1920, 1080}));  // the primary
}

TEST(ScreenTest, CaptureScreenRectWithoutTheImagingLibraryIsNil) {
  const TCaptureScreenRectHook saved = CaptureScreenRectHook;
  CaptureScreenRectHook = nullptr;
  EXPECT_EQ(CaptureScreenRect(R(0, 0, 1, 1)), nullptr);
  CaptureScreenRectHook = saved;
}

TEST(ScreenTest, KeepDisplayOnSwitchesOnlyOnChangeAndKeepsARefusedValue) {
  // Static, so that the lambda can use them without a capture. They are set again below because
  // statics keep their values when the test is repeated in one run.
  static int calls;
  static bool succeed;
  calls = 0;
  succeed = true;
  const TDisplayRequiredHook saved = DisplayRequiredHook;
  DisplayRequiredHook = [](bool) {
    ++calls;
    return succeed;
  };
  auto s = MakeRef<TScreen>();
  s->SetKeepDisplayOn(true);
  s->SetKeepDisplayOn(true);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(s->KeepDisplayOn());
  succeed = false;
  s->SetKeepDisplayOn(false);  // refused: the value stays
  EXPECT_TRUE(s->KeepDisplayOn());
  succeed = true;
  // The refused call left the value true, so this is a real change and reaches the hook as the
  // third call.
  s->SetKeepDisplayOn(false);
  EXPECT_FALSE(s->KeepDisplayOn());
  EXPECT_EQ(calls, 3);
  DisplayRequiredHook = saved;
}

TEST(ScreenTest, KeepDisplayOnUnderTheOffscreenDriver) {
  TDriverScope scope("offscreen");
  auto s = MakeRef<TScreen>();
  s->SetKeepDisplayOn(true);
  EXPECT_TRUE(s->KeepDisplayOn());
  // The hook is not replaced here, so the request has to show in SDL's own screen saver state.
  EXPECT_FALSE(SDL_IsScreenSaverEnabled());
  s->SetKeepDisplayOn(false);
  EXPECT_FALSE(s->KeepDisplayOn());
}

TEST(ScreenTest, WindowsVersionKinds) {
  // The service pack letter matters only for 4.10, where "A" gives 4 but "B" gives the same 3 as
  // none. Versions 6.3 and 10.0 share kind 13.
  struct TCase {
    uint32_t Major, Minor;
    const char* Sp;
    int32_t Kind;
  } cases[] = {{2, 0, "", 0},  {3, 51, "", 6}, {4, 0, "", 1},   {4, 10, "", 3},  {4, 10, "A", 4},
               {4, 10, "B", 3}, {4, 90, "", 5}, {5, 0, "", 7},   {5, 1, "", 8},   {5, 2, "", 9},
               {6, 0, "", 10}, {6, 1, "", 11}, {6, 2, "", 12},  {6, 3, "", 13},  {10, 0, "", 13}};
  for (const TCase& c : cases)
    EXPECT_EQ(WindowsVersionKind(c.Major, c.Minor, c.Sp), c.Kind) << c.Major << "." << c.Minor << " " << c.Sp;
  EXPECT_EQ(GetWindowsVersionKind(), 13);  // Linux reports 10.0
}

TEST(ScreenTest, ShiftStatesFromFlagsKeysAndKeyData) {
  // The modifier state is global in SDL, so it is cleared before the first check and again at the
  // end.
  SDL_SetModState(KMOD_NONE);
  EXPECT_EQ(ShiftStateFromMouseFlags(MK_LBUTTON | MK_CONTROL), 0x18);
  EXPECT_EQ(ShiftStateByte(MK_SHIFT | MK_RBUTTON | MK_MBUTTON), ssShift | ssRight | ssMiddle);
  EXPECT_EQ(ShiftStateFromKeyData(0), 0);
  // Bit 29 of the key data is the one Windows sets while Alt is held down.
  EXPECT_EQ(ShiftStateFromKeyData(1 << 29), ssAlt);
  // Mixes left and right keys to show that either side counts.
  SDL_SetModState(static_cast<SDL_Keymod>(KMOD_LSHIFT | KMOD_RCTRL | KMOD_LALT | KMOD_RGUI));
  EXPECT_EQ(ShiftStateFromKeyData(0), ssWin | ssShift | ssCtrl);  // Alt only from the key data
  EXPECT_EQ(ShiftStateFromMouseFlags(0), ssWin | ssAlt);          // Shift and Ctrl only from the flags
  SDL_SetModState(KMOD_NONE);
}

TEST(ScreenTest, DwmAttributeIsNotAvailable) {
  int value = 1;
  EXPECT_EQ(DwmSetWindowAttributeBound(nullptr, 20, &value, sizeof value), static_cast<HRESULT>(0x80004001u));
}

TEST(ScreenTest, ThreadsAskingAtOnceShareOneScreen) {
  // A slow enumeration of its own keeps the threads inside the first ask together; SDL
  // is left out, as a thread it did not start keeps its error text for ever.
  const TDisplayEnumHook saved = DisplayEnumHook;
  DisplayEnumHook = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::vector<platform::TDisplayInfo>{platform::VirtualDisplay()};
  };
  // A destructor does the cleanup so that it runs however the test ends. It restores the hook
  // first and then frees the screen, so no later test gets one built from the slow enumeration.
  struct TRestore {
    TDisplayEnumHook Saved;
    ~TRestore() {
      DisplayEnumHook = Saved;
      FreeScreen();
    }
  } restore{saved};
  for (int round = 0; round < 20; ++round) {
    // Each round starts without a screen, so the eight threads compete to build it again; twenty
    // rounds give a race more chances to show.
    FreeScreen();
    // Sized in advance, so each thread writes only its own slot and needs no lock. The results are
    // read after all the joins.
    std::vector<TScreen*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&seen, i] {
        seen[i] = Screen();
        int32_t x = 0, y = 0;
        seen[i]->GetPixelsPerInch(x, y);
        EXPECT_EQ(y, 96);
      });
    for (std::thread& t : threads) t.join();
    for (TScreen* s : seen) EXPECT_EQ(s, seen[0]);
  }
}
