// Fixtures for tests on real windows: the waits every such test uses (WindowFixture),
// and forms from the program's form factory on the private X server, found by
// caption, driven with xdotool, read back with xwininfo and import (FormWindowFixture).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "controls/DrawFormServices.h"
#include "gui/GuiTestUtil.h"
#include "shell/DrawForms.h"
#include "shell/WinForms.h"
#include "window/WindowTestUtil.h"

namespace qv::test {

// The whole screen as 0xRRGGBB, saved as the evidence picture.
inline TShot CaptureScreen(const std::string& evidence) { return Capture("root", evidence); }

// Crops the screen shot to the rectangle and saves it as the evidence picture.
inline bool SaveCrop(const std::string& from, const std::string& to, const TRect& r) {
  int st = -1;
  const std::string geometry = std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" +
                               std::to_string(r.left) + "+" + std::to_string(r.top);
  RunTool({"convert", (EvidenceDir() / from).string(), "-crop", geometry, "+repage", (EvidenceDir() / to).string()},
          &st);
  return st == 0;
}

// The waits of a test on real windows: each for a condition (a window shown, input
// handled, a picture drawn, a clock past a delay) with a timeout, on this thread's loop.
class WindowFixture : public ::testing::Test {
 protected:
  // The visible window with the caption, waited for (a form shows on a later pass of the
  // loop); "" after 20 s.
  std::string WaitForWindow(const std::string& name) {
    std::string id;
    WaitUntil([&] { return !(id = VisibleWindow("^" + name + "$")).empty(); }, 20000);
    return id;
  }
  std::string WaitForWindow(const std::u16string& caption) {
    return WaitForWindow(std::string(caption.begin(), caption.end()));
  }
  bool WaitUntil(const std::function<bool()>& done, int ms = 15000) { return FApp.PumpUntil(done, ms); }
  // Waits until the window manager has placed the window and the form has been told
  // where: its client origin is where xwininfo finds the window.
  bool Placed(const std::string& id, const std::function<TPoint()>& origin) {
    return WaitUntil([&] {
      const TRect r = WindowRect(id);
      const TPoint o = origin();
      return r.right > r.left && r.left == o.x && r.top == o.y;
    });
  }
  // Keeps the loop running for ms while a test looks for something that must not happen
  // (a step after a release): the only wait with nothing to wait for.
  void Watch(int ms) { FApp.PumpUntil([] { return false; }, ms); }
  // Pumps until the input the server has sent so far is handled.
  bool InputHandled(int ms = 15000) { return FApp.PumpUntil(NoInputWaiting, ms); }
  // Reads what SDL holds and handles every message waiting, and those they post.
  void Drain() { FApp.App->ProcessMessages(0, 0); }
  // The window's picture once check() accepts it (the form paints on a later pass of its
  // loop than the input that changed it); the last picture taken after ms.
  TShot CaptureWhen(const std::string& id, const std::string& evidence, const std::function<bool(const TShot&)>& check,
                    int ms = 15000) {
    TShot shot;
    WaitUntil([&] { return check(shot = Capture(id, evidence)); }, ms);
    return shot;
  }
  // The picture once two in a row agree: whatever the last input changed is drawn.
  TShot CaptureSettled(const std::string& id, const std::string& evidence, int ms = 3000) {
    TShot last = Capture(id, evidence);
    return CaptureWhen(id, evidence, [&](const TShot& shot) { return shot.Px == std::exchange(last, shot).Px; }, ms);
  }
  static bool IsMapped(const std::string& id) {
    return RunTool({"xwininfo", "-id", id}).find("IsViewable") != std::string::npos;
  }
  void MouseTo(TPoint p) {
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(p.x), std::to_string(p.y)});
    InputHandled();
  }
  // A click of its own: past the double-click time since the last one.
  void ClickAt(TPoint p) {
    MouseTo(p);
    WaitUntil([&] { return FClicks.Past(); });
    RunTool({"xdotool", "click", "1"});
    InputHandled();
    FClicks.Clicked();
  }

  TAppScope FApp;
  TClickClock FClicks;
};

// Forms from the program's form factory, made with Make and freed at the end.
class FormWindowFixture : public WindowFixture {
 protected:
  void SetUp() override {
    QV_REQUIRE_DISPLAY();
    alarm(120);
    ASSERT_TRUE(InitWinForms(true));
    InitDrawForms();
    FSavedFactory = std::exchange(FormFactoryHook, &DrawFormFactory);
  }
  void TearDown() override {
    for (auto it = FMade.rbegin(); it != FMade.rend(); ++it) TRefObject::Free(*it);
    FMade.clear();
    // Released forms and their last posts go before the application does.
    Drain();
    FreeDeferredHandlers();
    FormFactoryHook = FSavedFactory;
    FinalizeDrawForms();
    FinalizeWinForms();
    alarm(0);
  }
  TDrawFormServices* Make(uint8_t kind, const std::u16string& caption, TRect bounds) {
    auto* s = static_cast<TDrawFormServices*>(CreateFormServices(kind, false));
    FMade.push_back(s);
    s->SetCaption(caption);
    s->SetBounds(bounds);
    return s;
  }
  // Shows the form and makes it the active window; its X id.
  std::string ShowActive(TDrawFormServices* s) {
    s->SetState(fsShown, true);
    const std::string id = WaitForWindow(s->GetCaption());
    if (id.empty()) return id;
    RunTool({"xdotool", "windowactivate", "--sync", id});
    EXPECT_TRUE(WaitUntil([&] { return s->Form && s->Form->Active; })) << "the form was activated";
    EXPECT_TRUE(Placed(id, [&] { return s->RootControl->ClientToScreen(); })) << "the form knows its place";
    InputHandled();
    return id;
  }
  std::vector<TDrawFormServices*> FMade;
  TFormFactoryHook FSavedFactory = nullptr;
};

}  // namespace qv::test
