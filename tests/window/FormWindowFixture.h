// A fixture for tests of drawn controls on real windows: forms from the program's
// form factory on the private X server, found by caption, driven with xdotool, read
// back with xwininfo and import.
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

// The whole screen as 0xRRGGBB.
struct TRootShot {
  int32_t W = 0, H = 0;
  std::vector<uint32_t> Px;
  uint32_t At(int32_t x, int32_t y) const { return Px.at(static_cast<size_t>(y) * W + x); }
};

inline TRootShot CaptureScreen(const std::string& evidence) {
  TRootShot shot;
  const std::string png = (EvidenceDir() / evidence).string();
  RunTool({"import", "-window", "root", png});
  const std::string ppm = RunTool({"convert", png, "-depth", "8", "ppm:-"});
  int maxval = 0, consumed = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &shot.W, &shot.H, &maxval, &consumed) != 3) return shot;
  const auto* p = reinterpret_cast<const unsigned char*>(ppm.data()) + consumed + 1;
  if (ppm.size() < static_cast<size_t>(consumed + 1) + static_cast<size_t>(shot.W) * shot.H * 3) return shot;
  for (int32_t i = 0; i < shot.W * shot.H; ++i, p += 3) shot.Px.push_back((p[0] << 16) | (p[1] << 8) | p[2]);
  return shot;
}

// Crops the screen shot to the rectangle and saves it as the evidence picture.
inline bool SaveCrop(const std::string& from, const std::string& to, const TRect& r) {
  int st = -1;
  const std::string geometry = std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" +
                               std::to_string(r.left) + "+" + std::to_string(r.top);
  RunTool({"convert", (EvidenceDir() / from).string(), "-crop", geometry, "+repage", (EvidenceDir() / to).string()},
          &st);
  return st == 0;
}

class FormWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gDisplay) {
      gDisplay = new TDisplay;
      gDisplay->Start();
    }
    if (!gDisplay->Error.empty()) {
      if (const char* ci = getenv("CI"); ci && std::string(ci) == "true")
        FAIL() << "window tests need their display: " << gDisplay->Error;
      GTEST_SKIP() << gDisplay->Error;
    }
    alarm(120);
    ASSERT_TRUE(InitWinForms(true));
    InitDrawForms();
    FSavedFactory = std::exchange(FormFactoryHook, &DrawFormFactory);
  }
  void TearDown() override {
    for (auto it = FMade.rbegin(); it != FMade.rend(); ++it) TRefObject::Free(*it);
    FMade.clear();
    Settle(300);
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
    FApp.PumpUntil([&] { return s->Form && s->Form->Active; }, 3000);
    Settle();
    return id;
  }
  std::string WaitForWindow(const std::u16string& caption) {
    const std::string name(caption.begin(), caption.end());
    for (int i = 0; i < 100; ++i) {
      FApp.PumpUntil([] { return false; }, 20);
      std::string out = RunTool({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"});
      if (!out.empty()) return out.substr(0, out.find('\n'));
    }
    return {};
  }
  void Settle(int ms = 300) { FApp.PumpUntil([] { return false; }, ms); }
  bool WaitUntil(const std::function<bool()>& done, int ms = 3000) { return FApp.PumpUntil(done, ms); }
  // The window's top-left on the screen and its size, as xwininfo tells them.
  static TRect WindowRect(const std::string& id) {
    const std::string info = RunTool({"xwininfo", "-id", id});
    int x = 0, y = 0, w = 0, h = 0;
    const auto field = [&](const char* name, int& v) {
      const size_t at = info.find(name);
      if (at != std::string::npos) v = std::atoi(info.c_str() + at + std::string(name).size());
    };
    field("Absolute upper-left X:", x);
    field("Absolute upper-left Y:", y);
    field("Width:", w);
    field("Height:", h);
    return TRect{x, y, x + w, y + h};
  }
  static bool IsMapped(const std::string& id) {
    return RunTool({"xwininfo", "-id", id}).find("IsViewable") != std::string::npos;
  }
  void MouseTo(TPoint p) {
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(p.x), std::to_string(p.y)});
    Settle(100);
  }
  void ClickAt(TPoint p) {
    MouseTo(p);
    RunTool({"xdotool", "click", "1"});
    Settle(600);  // past the double-click time
  }

  TAppScope FApp;
  std::vector<TDrawFormServices*> FMade;
  TFormFactoryHook FSavedFactory = nullptr;
};

}  // namespace qv::test
