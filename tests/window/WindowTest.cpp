// Drawn forms as real X11 windows: a private Xvfb (1920 x 1080 x 24, 96 DPI) with
// openbox, input through xdotool, window facts through xwininfo and xprop, and the
// window's picture through ImageMagick's import, saved under build/evidence/.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "controls/Controls.h"
#include "controls/DrawFormServices.h"
#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/StyledButtons.h"
#include "controls/UnstyledControls.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "gui/GuiTestUtil.h"
#include "gui/controls/FrameTestUtil.h"
#include "imaging/Imaging.h"
#include "render3d/Dev3DDrawer.h"
#include "render3d/Render3D.h"
#include "shell/DrawForms.h"
#include "shell/Gui.h"
#include "shell/WinForms.h"
#include "tests/platform/GLRequired.h"
#include "text/Text.h"
#include "window/FormWindowFixture.h"

// Last: Xlib's names are macros.
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

using namespace qv;
using namespace qv::test;
namespace pf = qv::platform;

namespace {

struct TInput {
  int32_t A;
  uint8_t Kind;
  bool operator==(const TInput&) const = default;
};

class TColorForm : public TDrawForm {
  QV_CLASS(TColorForm, TDrawForm)
 public:
  explicit TColorForm(bool accelerated = false) : TDrawForm(accelerated) {}
  struct TBox {
    TRect Rect;
    TFColorA Color;
  };
  std::vector<TBox> Boxes{{{20, 20, 120, 90}, 0xFFD02020u}, {{150, 30, 280, 120}, 0xFF20A040u},
                          {{40, 130, 260, 185}, 0xFF2040E0u}};
  int32_t Paints = 0;
  int32_t CloseAction = caFree;
  std::vector<TInput> Inputs;
  std::atomic<int32_t> InputsSeen{0};  // for a thread beside a modal loop

  void PaintSurface(TDevDrawSurface* s) override {
    ++Paints;
    s->FillRectAlpha(TRect{0, 0, Width(), Height()}, 0xFFF0F0F0u);
    for (const TBox& b : Boxes) s->FillRectAlpha(b.Rect, b.Color);
  }
  void CloseQuery(int32_t& action) override { action = CloseAction; }
  uint16_t KeyEvent(uint8_t shift, uint16_t key, uint8_t kind) override {
    Inputs.push_back({key, kind});
    ++InputsSeen;
    return TDrawForm::KeyEvent(shift, key, kind);
  }
  void MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override {
    if (kind != 0) Inputs.push_back({button, static_cast<uint8_t>(10 + kind)});
    if (kind != 0) ++InputsSeen;
    TDrawForm::MouseEvent(shift, x, y, button, kind);
  }
};

int32_t MaxChannelDifference(uint32_t a, uint32_t b) {
  int32_t d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int32_t((a >> s) & 0xFF) - int32_t((b >> s) & 0xFF)));
  return d;
}

class WindowTest : public WindowFixture {
 protected:
  void SetUp() override {
    QV_REQUIRE_DISPLAY();
    // A window that the window manager never maps would block SDL for good: a stuck
    // test ends the program instead of holding the run.
    alarm(90);
    ASSERT_TRUE(InitWinForms(true));
    InitDrawForms();
  }
  void TearDown() override {
    for (TColorForm* f : FForms) TRefObject::Free(f);
    FForms.clear();
    FinalizeDrawForms();
    FinalizeWinForms();
    alarm(0);
  }
  TColorForm* MakeShown(const std::u16string& caption, uint8_t borderStyle = 1, uint8_t formStyle = 0,
                        bool accelerated = false) {
    auto* f = Create<TColorForm>(accelerated);
    FForms.push_back(f);
    f->BorderStyle = borderStyle;
    f->FormStyle = formStyle;
    f->SetBounds(TRect{200, 150, 500, 350});
    f->SetCaption(caption);
    f->SetVisible(true);
    EXPECT_TRUE(FApp.PumpUntil([&] { return f->Paints > 0; }));
    FId = WaitForWindow(caption);
    EXPECT_TRUE(Placed(FId, [&] { return f->ClientToScreen(TPoint{0, 0}); })) << "the form knows its place";
    return f;
  }
  std::string Prop(const std::string& name) { return RunTool({"xprop", "-id", FId, name}); }
  // Waits until the window's property holds the text (the window manager sets some
  // after it has mapped the window).
  bool WaitForProp(const std::string& id, const std::string& name, const std::string& text) {
    return WaitUntil([&] { return RunTool({"xprop", "-id", id, name}).find(text) != std::string::npos; });
  }
  // The window's picture as 0xRRGGBB once drawn, through import; saved as a PNG too.
  std::vector<uint32_t> Capture(const std::string& evidence, int32_t& w, int32_t& h) {
    TShot shot = CaptureSettled(FId, evidence);
    w = shot.W;
    h = shot.H;
    return std::move(shot.Px);
  }
  bool PumpInputs(TColorForm* f, size_t count) {
    return FApp.PumpUntil([&] { return f->Inputs.size() >= count; }, 3000);
  }

  std::vector<TColorForm*> FForms;
  std::string FId;
};

TEST_F(WindowTest, SoftwareFormShowsItsRectangles) {
  TColorForm* f = MakeShown(u"Quorvane software form");
  ASSERT_FALSE(FId.empty());
  int32_t w = 0, h = 0;
  const std::vector<uint32_t> px = Capture("form-software.png", w, h);
  ASSERT_EQ(w, 300);
  ASSERT_EQ(h, 200);
  for (const auto& b : f->Boxes) {
    const int32_t x = (b.Rect.left + b.Rect.right) / 2, y = (b.Rect.top + b.Rect.bottom) / 2;
    EXPECT_EQ(px[static_cast<size_t>(y) * w + x], b.Color & 0xFFFFFF) << x << "," << y;
  }
}

TEST_F(WindowTest, AcceleratedFormShowsWhatTheSoftwareFormShows) {
  QV_REQUIRE_GL();
  InitDev3DDrawer();
  struct TFinalize {
    ~TFinalize() { FinalizeDev3DDrawer(); }
  } finalize;
  int32_t w = 0, h = 0, gw = 0, gh = 0;
  TColorForm* soft = MakeShown(u"Quorvane software form");
  ASSERT_FALSE(soft->IsAccelerated());
  const std::vector<uint32_t> px = Capture("form-software.png", w, h);
  std::erase(FForms, soft);
  TRefObject::Free(soft);
  Drain();

  TColorForm* gl = MakeShown(u"Quorvane accelerated form", 1, 0, true);
  ASSERT_TRUE(gl->IsAccelerated());
  ASSERT_FALSE(FId.empty());
  const std::vector<uint32_t> gpx = Capture("form-gl.png", gw, gh);
  ASSERT_EQ(gw, 300);
  ASSERT_EQ(gh, 200);
  ASSERT_EQ(px.size(), gpx.size());
  for (const auto& b : gl->Boxes) {
    const int32_t x = (b.Rect.left + b.Rect.right) / 2, y = (b.Rect.top + b.Rect.bottom) / 2;
    EXPECT_LE(MaxChannelDifference(gpx[static_cast<size_t>(y) * gw + x], b.Color), 1) << x << "," << y;
  }
  int32_t worst = 0;
  size_t where = 0;
  for (size_t i = 0; i < px.size(); ++i)
    if (const int32_t d = MaxChannelDifference(px[i], gpx[i]); d > worst) {
      worst = d;
      where = i;
    }
  EXPECT_LE(worst, 1) << "the pictures differ most at " << where % w << "," << where / w;
}

TEST_F(WindowTest, WindowFactsFollowTheForm) {
  MakeShown(u"Quorvane facts");
  ASSERT_FALSE(FId.empty());
  const std::string info = RunTool({"xwininfo", "-id", FId});
  // The client area has the form's size; the frame the window manager added sits at
  // the form's position (xwininfo's geometry is the frame's corner).
  EXPECT_NE(info.find("-geometry 300x200+200+150"), std::string::npos) << info;
  EXPECT_NE(Prop("_NET_WM_NAME").find("\"Quorvane facts\""), std::string::npos);
  EXPECT_NE(Prop("_NET_WM_ICON").find("Icon (32 x 32)"), std::string::npos) << Prop("_NET_WM_ICON").substr(0, 200);
}

TEST_F(WindowTest, BorderAndFormStylesReachTheWindowManager) {
  MakeShown(u"Quorvane borderless", 0, 0);
  // Motif hints: flags, functions, decorations (0: none).
  EXPECT_NE(Prop("_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos) << Prop("_MOTIF_WM_HINTS");
  MakeShown(u"Quorvane on top", 1, 1);
  WaitForProp(FId, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
  EXPECT_NE(Prop("_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos) << Prop("_NET_WM_STATE");
}

TEST_F(WindowTest, XdotoolInputGivesFormEvents) {
  TColorForm* f = MakeShown(u"Quorvane input");
  ASSERT_FALSE(FId.empty());
  RunTool({"xdotool", "mousemove", "--sync", "260", "210"});
  RunTool({"xdotool", "click", "1"});
  ASSERT_TRUE(PumpInputs(f, 2));
  EXPECT_EQ(f->Inputs, (std::vector<TInput>{{1, 11}, {1, 12}}));
  FClicks.Clicked();
  WaitUntil([&] { return FClicks.Past(); });  // so the next click starts a new run
  f->Inputs.clear();
  RunTool({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
  ASSERT_TRUE(PumpInputs(f, 5));
  EXPECT_EQ(f->Inputs, (std::vector<TInput>{{1, 11}, {1, 12}, {1, 11}, {1, 13}, {1, 12}}))
      << "a double click is a down, then kind 3";
  f->Inputs.clear();
  RunTool({"xdotool", "key", "--window", FId, "b"});
  ASSERT_TRUE(PumpInputs(f, 3));
  EXPECT_EQ(f->Inputs[0], (TInput{'B', 1}));
  EXPECT_EQ(f->Inputs[1], (TInput{'b', 2}));
  f->Inputs.clear();
  // A keyboard with é on a key of its own, as a French one has.
  RunTool({"setxkbmap", "fr"});
  Drain();  // the new keymap is read before the key comes
  RunTool({"xdotool", "type", "--window", FId, "\xC3\xA9"});
  ASSERT_TRUE(FApp.PumpUntil([&] {
    for (const TInput& i : f->Inputs)
      if (i.Kind == 2) return true;
    return false;
  }, 3000));
  RunTool({"setxkbmap", "us"});
  bool typed = false;
  for (const TInput& i : f->Inputs) typed |= i.Kind == 2 && i.A == 0xE9;
  EXPECT_TRUE(typed) << "é typed through xdotool";
}

TEST_F(WindowTest, ClickOnAFormShownOverAnotherDoesNotActivateIt) {
  TColorForm* owner = MakeShown(u"Quorvane owner");
  const std::string ownerId = FId;
  ASSERT_FALSE(ownerId.empty());
  RunTool({"xdotool", "windowactivate", "--sync", ownerId});
  ASSERT_TRUE(FApp.PumpUntil([&] { return owner->Active; }, 3000));
  auto* over = Create<TColorForm>();
  FForms.push_back(over);
  over->SetBounds(TRect{700, 150, 900, 300});
  over->SetCaption(u"Quorvane shown over");
  over->ShowOver(owner, 0, 0);
  const std::string overId = WaitForWindow(u"Quorvane shown over");
  ASSERT_FALSE(overId.empty());
  Drain();
  EXPECT_FALSE(over->Active) << "showing over does not activate";
  RunTool({"xdotool", "mousemove", "--sync", "750", "200"});
  RunTool({"xdotool", "click", "1"});
  ASSERT_TRUE(PumpInputs(over, 2));
  EXPECT_EQ(over->Inputs, (std::vector<TInput>{{1, 11}, {1, 12}})) << "the click itself arrives";
  Drain();
  EXPECT_FALSE(over->Active);
  EXPECT_TRUE(owner->Active);
  const std::string active = RunTool({"xdotool", "getactivewindow"});
  EXPECT_EQ(active.substr(0, active.find('\n')), ownerId);

  // Shown the usual way again, the same form is activated by a click.
  over->Hide();
  ASSERT_TRUE(WaitUntil([&] { return !IsMapped(overId); })) << "hidden";
  over->SetVisible(true);
  ASSERT_FALSE(WaitForWindow(u"Quorvane shown over").empty());
  RunTool({"xdotool", "windowactivate", "--sync", ownerId});
  ASSERT_TRUE(WaitUntil([&] { return owner->Active; }));
  RunTool({"xdotool", "mousemove", "--sync", "760", "210"});
  RunTool({"xdotool", "click", "1"});
  EXPECT_TRUE(FApp.PumpUntil([&] { return over->Active; }, 3000));
}

TEST_F(WindowTest, AltF4AsksTheFormToClose) {
  TColorForm* keep = MakeShown(u"Quorvane stays");
  keep->CloseAction = caHide;
  RunTool({"xdotool", "windowactivate", "--sync", FId});
  RunTool({"xdotool", "key", "alt+F4"});
  ASSERT_TRUE(FApp.PumpUntil([&] { return !keep->Visible; }, 3000)) << "action 1 hides";
  std::erase(FForms, keep);
  TRefObject::Free(keep);
  TColorForm* last = MakeShown(u"Quorvane last");
  std::erase(FForms, last);  // released by its own close
  RunTool({"xdotool", "windowactivate", "--sync", FId});
  RunTool({"xdotool", "key", "alt+F4"});
  EXPECT_TRUE(FApp.PumpUntil([&] { return FormCount == 0; }, 3000)) << "action 2 releases the form";
  EXPECT_TRUE(FApp.App->TerminateRequested) << "closing the last form ends the program";
}

TEST_F(WindowTest, ModalFormBlocksItsOwnerUntilHidden) {
  TColorForm* owner = MakeShown(u"Quorvane owner");
  const std::string ownerId = FId;
  auto* modal = Create<TColorForm>();
  FForms.push_back(modal);
  modal->CloseAction = caHide;
  modal->SetBounds(TRect{700, 150, 900, 300});
  modal->SetCaption(u"Quorvane modal");
  std::string transient;
  // The user's side, while the modal loop runs: look at the window, click and type on
  // the owner, then close the modal form.
  std::thread user([&] {
    std::string id;
    PollFor([&] { return !(id = VisibleWindow("^Quorvane modal$")).empty(); }, 10000);
    if (!id.empty()) transient = RunTool({"xprop", "-id", id, "WM_TRANSIENT_FOR"});
    RunTool({"xdotool", "mousemove", "--sync", "260", "210", "click", "1"});
    RunTool({"xdotool", "key", "--window", ownerId, "c"});
    // A key for the modal form after them: once it has arrived, so has all that went
    // to the owner before it.
    if (!id.empty()) RunTool({"xdotool", "windowactivate", "--sync", id});
    if (!id.empty()) RunTool({"xdotool", "key", "--window", id, "x"});
    PollFor([&] { return modal->InputsSeen > 0; });
    // The modal window was made again for its owner: ask the controller for it now.
    pf::PostMessage(static_cast<TWinFormController*>(modal->Controller)->FHandle, pf::WM_CLOSE, 0, 0);
  });
  modal->ShowModal(owner);
  user.join();
  EXPECT_FALSE(modal->Visible);
  char ownerHex[32];
  std::snprintf(ownerHex, sizeof ownerHex, "window id # 0x%lx", std::stoul(ownerId));
  EXPECT_NE(transient.find(ownerHex), std::string::npos) << "the modal window is transient for its owner: " << transient;
  EXPECT_TRUE(owner->Inputs.empty()) << "clicks and keys on the owner change nothing while the modal form shows";
  EXPECT_TRUE(pf::IsWindowEnabled(owner->Controller->Handle()));
  EXPECT_TRUE(FApp.PumpUntil([&] { return owner->Active; }, 3000)) << "the owner is active again";
}

// A dialog made by the form services (kind 4): OK (default), Cancel, a three-state
// check box and three radio buttons on a panel, on the services' root control.
struct TButtonsDialog {
  TDrawFormServices* Services = nullptr;
  TFrameCheckBox* Box = nullptr;
  TFrameRadioButton* Radio[3] = {};
  TFrameButton *Ok = nullptr, *Cancel = nullptr;
  Ref<TRecorder> Runs = MakeRef<TRecorder>();
  int32_t EscapesSeen = 0;

  explicit TButtonsDialog(TDrawFormServices* services) : Services(services) {
    TFrameControl* root = services->RootControl;
    Box = CheckBoxFactory(root->CreateChildFrame(), u"remember");
    TRefObject::Release(Box);
    Box->GetCaption()->SetText(u"&Remember");
    Box->SetPosition(20, 20);
    Box->AllowGrey = Box->GreyFirst = true;
    auto* group = CreateFramePanel(root->CreateChildFrame(), u"group");
    TRefObject::Release(group);
    group->SetBounds(TRect{20, 50, 300, 130});
    const char16_t* names[] = {u"Small", u"Medium", u"Large"};
    for (int i = 0; i < 3; ++i) {
      Radio[i] = RadioButtonFactory(group->CreateChildFrame(), names[i]);
      TRefObject::Release(Radio[i]);
      Radio[i]->GetCaption()->SetText(names[i]);
      Radio[i]->SetPosition(0, 25 * i);
    }
    Radio[0]->SetChecked(true);
    Ok = ButtonFactory(root->CreateChildFrame(), u"ok");
    TRefObject::Release(Ok);
    Ok->GetCaption()->SetText(u"OK");
    Ok->SetPosition(120, 155);
    Ok->SetDefault(true);
    Cancel = ButtonFactory(root->CreateChildFrame(), u"cancel");
    TRefObject::Release(Cancel);
    Cancel->GetCaption()->SetText(u"Cancel");
    Cancel->SetPosition(215, 155);
    Cancel->SetCancel(true);
    Runs->Watch(Ok, {fnClick});
    Runs->Watch(Cancel, {fnClick});
    root->SetFocus();
    Box->SetFocus();
    // The form still sees a key its controls left unhandled.
    services->KeyHandler = TMethod<void(TKeyboardData*)>::Bind<&TButtonsDialog::Key>(this);
  }
  void Key(TKeyboardData* key) {
    Services->RootControl->DispatchKey(key);
    if (key->Key == 27 && key->Kind == kkKeyDown && !key->Handled) ++EscapesSeen;
  }
  TControlStyles* Styles() { return Services->RootControl->GetStyles(); }
};

// The window ids xdotool gives are decimal, xprop writes them in hexadecimal.
std::string HexId(const std::string& decimal) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", std::stoul(decimal));
  return buf;
}

// Logs the keys a popup's root control receives.
class TKeyTaker : public TFrameControl {
  QV_CLASS(TKeyTaker, TFrameControl)
 public:
  using TFrameControl::TFrameControl;
  std::vector<uint16_t> Keys;
  void KeyEvent(TKeyboardData* key) override {
    if (key->Kind == kkKeyDown) Keys.push_back(key->Key);
    key->Handled = true;
  }
};

// Form services from the real factory, whatever an earlier test left installed.
class ServicesWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    FSavedFactory = std::exchange(FormFactoryHook, &DrawFormFactory);
  }
  void TearDown() override {
    for (auto it = FMade.rbegin(); it != FMade.rend(); ++it) TRefObject::Free(*it);
    FMade.clear();
    // Released forms and their timers' last posts go before the application does.
    Drain();
    FreeDeferredHandlers();
    FormFactoryHook = FSavedFactory;
    WindowTest::TearDown();
  }
  TDrawFormServices* Make(uint8_t kind, const std::u16string& caption, TRect bounds) {
    auto* s = static_cast<TDrawFormServices*>(CreateFormServices(kind, false));
    FMade.push_back(s);
    s->SetCaption(caption);
    s->SetBounds(bounds);
    return s;
  }
  std::string Show(TDrawFormServices* s) {
    s->SetState(fsShown, true);
    const std::string id = WaitForWindow(s->GetCaption());
    if (!id.empty()) {
      EXPECT_TRUE(Placed(id, [&] { return s->RootControl->ClientToScreen(); })) << "placed";
    }
    return id;
  }
  // Runs the form modally over the owner while check() looks at it from another
  // thread, then closes it the way the window manager's close button does.
  void WhileModal(TDrawFormServices* s, TDrawFormServices* owner, const std::function<void(const std::string&)>& check) {
    const std::u16string caption = s->GetCaption();
    const std::string name(caption.begin(), caption.end());
    std::thread user([&] {
      std::string id;
      PollFor([&] { return !(id = VisibleWindow("^" + name + "$")).empty(); });
      check(id);
      pf::PostMessage(static_cast<TWinFormController*>(s->Form->Controller)->FHandle, pf::WM_CLOSE, 0, 0);
    });
    s->ShowModal(owner);
    user.join();
  }

  std::vector<TDrawFormServices*> FMade;
  TFormFactoryHook FSavedFactory = nullptr;
};

TEST_F(ServicesWindowTest, FormKindsReachTheWindowManager) {
  TDrawFormServices* main = Make(0, u"Quorvane kind 0", TRect{100, 100, 400, 300});
  const std::string mainId = Show(main);
  ASSERT_FALSE(mainId.empty());
  WaitForProp(mainId, "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_CLOSE");
  const std::string actions = RunTool({"xprop", "-id", mainId, "_NET_WM_ALLOWED_ACTIONS"});
  for (const char* a : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                        "_NET_WM_ACTION_CLOSE"})
    EXPECT_NE(actions.find(a), std::string::npos) << "kind 0 is sizeable with all icons: " << a << "\n" << actions;

  TDrawFormServices* fixed = Make(2, u"Quorvane kind 2", TRect{500, 100, 800, 300});
  const std::string fixedId = Show(fixed);
  ASSERT_FALSE(fixedId.empty());
  WaitForProp(fixedId, "WM_NORMAL_HINTS", "maximum size");
  WaitForProp(fixedId, "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_CLOSE");
  const std::string hints = RunTool({"xprop", "-id", fixedId, "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.find("minimum size: 300 by 200"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 300 by 200"), std::string::npos) << hints;
  EXPECT_EQ(RunTool({"xprop", "-id", fixedId, "_NET_WM_ALLOWED_ACTIONS"}).find("_NET_WM_ACTION_RESIZE"),
            std::string::npos);

  // Message boxes and dialogs belong to the form they are shown over.
  for (uint8_t kind : {uint8_t(3), uint8_t(4)}) {
    const std::u16string caption = kind == 3 ? u"Quorvane kind 3" : u"Quorvane kind 4";
    TDrawFormServices* owned = Make(kind, caption, TRect{200, 400, 500, 600});
    std::string transient, ownedHints;
    WhileModal(owned, main, [&](const std::string& id) {
      transient = RunTool({"xprop", "-id", id, "WM_TRANSIENT_FOR"});
      ownedHints = RunTool({"xprop", "-id", id, "WM_NORMAL_HINTS"});
    });
    EXPECT_NE(transient.find("window id # " + HexId(mainId)), std::string::npos) << int(kind) << ": " << transient;
    EXPECT_EQ(ownedHints.find("maximum size: 300 by 200") != std::string::npos, kind == 3) << ownedHints;
  }

  // Popups, drop-downs and hints: override-redirect, undecorated, at their bounds.
  // The owner's activation after the modal runs closes popups: let it arrive first.
  RunTool({"xdotool", "windowactivate", "--sync", mainId});
  ASSERT_TRUE(FApp.PumpUntil([&] { return main->Form->Active; }, 3000));
  Drain();
  for (uint8_t kind : {uint8_t(5), uint8_t(6)}) {
    const std::u16string caption = kind == 5 ? u"Quorvane kind 5" : u"Quorvane kind 6";
    TDrawFormServices* popup = Make(kind, caption, TRect{150, 150, 350, 250});
    ASSERT_TRUE(popup->ShowPopup(main));
    const std::string id = WaitForWindow(caption);
    ASSERT_FALSE(id.empty()) << popup->GetState(fsShown);
    const std::string info = RunTool({"xwininfo", "-id", id});
    EXPECT_NE(info.find("Override Redirect State: yes"), std::string::npos) << info;
    EXPECT_NE(info.find("-geometry 200x100+150+150"), std::string::npos) << info;
    EXPECT_EQ(RunTool({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}).find("="), std::string::npos)
        << "no frame around a popup";
    const std::string active = RunTool({"xdotool", "getactivewindow"});
    EXPECT_NE(active.substr(0, active.find('\n')), id) << "a popup never takes the focus";
    popup->SetState(fsShown, false);
  }
}

TEST_F(ServicesWindowTest, DialogButtonsFollowMouseAndKeys) {
  TDrawFormServices* main = Make(0, u"Quorvane dialog owner", TRect{100, 100, 260, 200});
  ASSERT_FALSE(Show(main).empty());
  TDrawFormServices* s = Make(4, u"Quorvane buttons", TRect{300, 200, 620, 400});
  TButtonsDialog dialog(s);
  TButtonsDialog* f = &dialog;
  FId = Show(s);
  ASSERT_FALSE(FId.empty());
  TStylesStore* store = GetStylesStore(ssLightScheme);
  const auto fill = [&](const char16_t* state) { return store->GetState(u"btn", state, 1)->FillColor & 0xFFFFFF; };
  const auto frame = [&](const char16_t* state) { return store->GetState(u"btn", state, 1)->FrameColor & 0xFFFFFF; };
  const uint32_t ink = store->RampColor(1) & 0xFFFFFF;
  int32_t w = 0, h = 0;
  std::vector<uint32_t> px;
  const auto at = [&](int32_t x, int32_t y) { return px.at(static_cast<size_t>(y) * w + x); };
  const auto shot = [&](const std::string& name) {
    InputHandled();
    px = Capture(name, w, h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 200);
  };
  // A picture once the button shows the state's fill (it is drawn on a later pass).
  const auto shotOf = [&](const std::string& name, TFrameButton* b, const char16_t* state) {
    InputHandled();
    const TPoint p = b->GetPosition();
    const TShot taken = CaptureWhen(FId, name, [&](const TShot& t) {
      return t.W == 320 && t.At(p.x + 5, p.y + 4) == fill(state);
    });
    px = taken.Px;
    w = taken.W;
    h = taken.H;
  };
  // Fill inside the margin and the left frame column of a button.
  const auto expectLook = [&](TFrameButton* b, const char16_t* state, const char* what) {
    const TPoint p = b->GetPosition();
    EXPECT_EQ(at(p.x + 5, p.y + 4), fill(state)) << what;
    EXPECT_EQ(at(p.x, p.y + b->Height / 2), frame(state)) << what;
  };
  // Within a few steps of the ink: icons have soft edges.
  const auto inky = [&](uint32_t c) {
    const int dr = int(c >> 16) - int(ink >> 16), dg = int((c >> 8) & 255) - int((ink >> 8) & 255),
              db = int(c & 255) - int(ink & 255);
    return std::abs(dr) < 48 && std::abs(dg) < 48 && std::abs(db) < 48;
  };
  const auto click = [&](int32_t x, int32_t y) {
    RunTool({"xdotool", "mousemove", "--window", FId, std::to_string(x), std::to_string(y)});
    InputHandled();
    WaitUntil([&] { return FClicks.Past(); });  // a click of its own, not a double click
    RunTool({"xdotool", "click", "1"});
    InputHandled();
    FClicks.Clicked();
  };
  const auto key = [&](const char* name) {
    RunTool({"xdotool", "key", "--window", FId, name});
    InputHandled();
  };
  RunTool({"xdotool", "windowactivate", "--sync", FId});

  shot("dialog-buttons-start.png");
  const uint32_t back = at(5, 5);
  EXPECT_EQ(back, store->RampColor(0) & 0xFFFFFF) << "the dialog's fill is the form colour";
  expectLook(f->Ok, u"focused", "OK is the default while the focus is off the buttons");
  expectLook(f->Cancel, u"def", "Cancel");
  const TPoint radioMark{20 + 6, 50 + 6};
  const uint32_t checkedMark = at(radioMark.x, radioMark.y), plainMark = at(radioMark.x, radioMark.y + 25);
  EXPECT_NE(checkedMark, plainMark) << "the checked radio button shows its dot";
  EXPECT_TRUE(inky(checkedMark));

  // Clicks cycle the three states; the box's pixels follow.
  const TPoint tick{20 + 5, 20 + 8}, square{20 + 6, 20 + 5};
  EXPECT_EQ(at(square.x, square.y), back);
  click(20 + 6, 20 + 6);
  EXPECT_EQ(f->Box->State, 1);
  shot("dialog-buttons-grey.png");
  EXPECT_TRUE(inky(at(square.x, square.y)));
  click(20 + 40, 20 + 6);
  EXPECT_EQ(f->Box->State, 2) << "a click on the caption";
  shot("dialog-buttons-checked.png");
  EXPECT_TRUE(inky(at(tick.x, tick.y)));
  click(20 + 6, 20 + 6);
  EXPECT_EQ(f->Box->State, 0);
  shot("dialog-buttons-clear.png");
  EXPECT_EQ(at(square.x, square.y), back);
  EXPECT_EQ(at(tick.x, tick.y), back);

  // A press on Cancel moved off before the release runs nothing.
  const TPoint c = f->Cancel->GetPosition();
  RunTool({"xdotool", "mousemove", "--window", FId, std::to_string(c.x + 40), std::to_string(c.y + 10)});
  InputHandled();
  WaitUntil([&] { return FClicks.Past(); });
  RunTool({"xdotool", "mousedown", "1"});
  shotOf("dialog-buttons-pressed.png", f->Cancel, u"down");
  expectLook(f->Cancel, u"down", "Cancel held");
  RunTool({"xdotool", "mousemove", "--window", FId, "60", "185"});
  shotOf("dialog-buttons-moved-off.png", f->Cancel, u"hot");
  expectLook(f->Cancel, u"hot", "held off the button");
  RunTool({"xdotool", "mouseup", "1"});
  InputHandled();
  FClicks.Clicked();
  EXPECT_EQ(f->Runs->Count(fnClick), 0);

  // Tab enters the group at its checked button, arrows move the check, Tab goes on.
  f->Box->SetFocus();
  s->Refresh();
  key("Tab");
  EXPECT_TRUE(f->Radio[0]->Focused);
  key("Down");
  EXPECT_TRUE(f->Radio[1]->Focused && f->Radio[1]->Checked);
  EXPECT_FALSE(f->Radio[0]->Checked);
  shot("dialog-buttons-radio-focus.png");
  {
    // The focused radio button's caption has a dotted frame: every other pixel of the
    // row above its line is the ink.
    TFrameCaption* caption = f->Radio[1]->GetCaption();
    const TRect b = caption->GetBoundsRect();
    const int32_t y = 50 + 25 + (b.top + b.bottom - caption->GetPreferredHeight(b.right - b.left)) / 2 - 1;
    int32_t dots = 0;
    for (int32_t x = 20 + b.left; x < 20 + b.right; ++x) dots += inky(at(x, y)) ? 1 : 0;
    EXPECT_NEAR(dots, (b.right - b.left) / 2, 1);
  }
  key("Tab");
  EXPECT_TRUE(f->Ok->Focused);
  key("Tab");
  EXPECT_TRUE(f->Cancel->Focused);
  shot("dialog-buttons.png");
  expectLook(f->Ok, u"def", "the default while Cancel has the focus");
  expectLook(f->Cancel, u"focused", "the focused Cancel");
  EXPECT_EQ(at(radioMark.x, radioMark.y + 25), checkedMark) << "the dot moved to the second";
  EXPECT_EQ(at(radioMark.x, radioMark.y), plainMark);

  // Escape runs Cancel and the form still sees it; Enter from the group runs OK.
  key("Escape");
  EXPECT_EQ(f->Runs->Count(fnClick, f->Cancel), 1);
  EXPECT_EQ(f->EscapesSeen, 1);
  key("shift+Tab");
  key("shift+Tab");
  EXPECT_TRUE(f->Radio[1]->Focused);
  key("Return");
  EXPECT_EQ(f->Runs->Count(fnClick, f->Ok), 1);
  EXPECT_EQ(f->Runs->Count(fnClick), 2) << "each ran once";

  // A popup over the dialog takes the keys while it is open and closes on a click in
  // the dialog; the keys then reach the dialog again.
  TDrawFormServices* popup = Make(5, u"Quorvane popup", TRect{340, 260, 460, 300});
  auto* taker = Create<TKeyTaker>(popup->RootControl->CreateChildFrame());
  TRefObject::Release(taker);
  taker->SetBounds(TRect{0, 0, 120, 40});
  taker->SetFocus();
  ASSERT_TRUE(popup->ShowPopup(s));
  const std::string popupId = WaitForWindow(u"Quorvane popup");
  ASSERT_FALSE(popupId.empty());
  key("Return");
  key("Escape");
  EXPECT_EQ(taker->Keys, (std::vector<uint16_t>{13, 27}));
  EXPECT_EQ(f->Runs->Count(fnClick), 2) << "the dialog's buttons did not see the keys";
  EXPECT_EQ(f->EscapesSeen, 1);
  click(10, 190);
  EXPECT_FALSE(popup->GetState(fsShown));
  EXPECT_TRUE(WaitUntil([&] { return !IsMapped(popupId); })) << "the popup's window is unmapped";
  key("Return");
  EXPECT_EQ(taker->Keys.size(), 2u);
  EXPECT_EQ(f->Runs->Count(fnClick, f->Ok), 2) << "Enter reaches the dialog again";
}

}  // namespace

// A request about a window that is gone, still queued on SDL's connection when the
// window layer stops, is answered while SDL closes that connection. Xlib's default
// answer to the error ends the process; the layer's handler must still be the one in
// place then, in every start and stop of the layer.
TEST(WindowSystemTest, AnErrorAboutAGoneWindowAtTheLayersStopEndsNothing) {
  QV_REQUIRE_DISPLAY();
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(InitWinForms(true)) << "round " << round;
    SDL_Window* probe = SDL_CreateWindow("probe", 0, 0, 8, 8, SDL_WINDOW_HIDDEN);
    ASSERT_TRUE(probe) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(probe, &info)) << SDL_GetError();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    Display* layers = info.info.x11.display;
    SDL_DestroyWindow(probe);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    const Window gone = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(other, gone);
    XCloseDisplay(other);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gone;
    event.xclient.format = 32;
    XSendEvent(layers, gone, False, NoEventMask, &event);  // not flushed: the close finds it
    FinalizeWinForms();
  }
  SUCCEED() << "the program lived through both stops";
}

int main(int argc, char** argv) {
  // xdotool reads the text it types in the locale: a machine without one set would
  // refuse "é" as an invalid multi-byte sequence.
  setenv("LC_ALL", "C.UTF-8", 1);
  // A known double-click time, so that a test knows when its next click counts alone.
  SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME, std::to_string(kDoubleClickMs).c_str());
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitText();
  qv::InitRender3D();
  qv::InitGui();
  qv::InitControls();
  const int rc = RUN_ALL_TESTS();
  qv::FinalizeControls();
  qv::FinalizeGui();
  qv::FinalizeRender3D();
  qv::FinalizeText();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  delete gDisplay;
  return rc;
}
