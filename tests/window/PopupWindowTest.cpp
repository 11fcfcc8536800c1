// Popup forms on the private X server: where ShowAtControl puts the window, the
// window's kind, and the ways it closes (Escape, a click elsewhere, the owner moving).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/FrameCaption.h"
#include "controls/FrameList.h"
#include "controls/FramePanel.h"
#include "controls/ListBox.h"
#include "controls/PopupForm.h"
#include "controls/PopupMenu.h"
#include "controls/StylesStore.h"
#include "controls/UnstyledControls.h"
#include "gui/controls/FrameTestUtil.h"
#include "shell/Cursors.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

// Takes the owner's keys and logs the key-downs.
class TKeyLog : public TFrameControl {
  QV_CLASS(TKeyLog, TFrameControl)
 public:
  using TFrameControl::TFrameControl;
  std::vector<uint16_t> Keys;
  void KeyEvent(TKeyboardData* key) override {
    if (key->Kind == kkKeyDown) Keys.push_back(key->Key);
  }
};

class PopupWindow : public FormWindowFixture {
 protected:
  void SetUp() override {
    FormWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Owner = Make(0, u"Quorvane popup owner", TRect{300, 200, 700, 500});
    Keys = Create<TKeyLog>(Owner->RootControl->CreateChildFrame());
    TRefObject::Release(Keys);
    Keys->SetBounds(TRect{0, 0, 10, 10});
    Keys->SetFocus();
    Anchor = CreateFramePanel(Owner->RootControl->CreateChildFrame(), u"anchor");
    TRefObject::Release(Anchor);
    Anchor->SetColor(0xFF2040E0u);
    Anchor->SetBounds(TRect{40, 30, 160, 54});
    OwnerId = ShowActive(Owner);
    ASSERT_FALSE(OwnerId.empty());
    Popup = NewPopup<TPopupForm>(0);
    ASSERT_NE(Popup, nullptr);
    Popup->OwnServices->SetCaption(u"Quorvane popup form");
    Popup->SetSize(150, 80);
    Popup->OnClose = TPopupCloseEvent::Bind<&PopupWindow::Closed>(this);
  }
  void TearDown() override {
    FreePopup(std::exchange(Popup, nullptr));
    FormWindowFixture::TearDown();
  }
  void Closed(TPopupForm* p) {
    EXPECT_EQ(p, Popup);
    ++Closes;
  }
  // Shows the popup at the anchor and answers its window's rectangle.
  TRect ShowAt(bool above, bool right) {
    EXPECT_TRUE(Popup->ShowAtControl(Anchor, above, right));
    PopupId = WaitForWindow(u"Quorvane popup form");
    EXPECT_FALSE(PopupId.empty());
    return PopupId.empty() ? TRect{} : WindowRect(PopupId);
  }
  void ExpectClosed(const char* how) {
    EXPECT_TRUE(WaitUntil([&] { return !Popup->IsShown(); })) << how;
    EXPECT_FALSE(Popup->OwnServices->GetState(fsShown)) << how;
    EXPECT_TRUE(WaitUntil([&] { return !IsMapped(PopupId); })) << how << ": the window is unmapped";
  }
  // Moves the owner and waits until the window manager has placed it and the form has
  // been told where.
  void MoveOwner(int32_t x, int32_t y) {
    const TRect before = WindowRect(OwnerId);
    Owner->SetPosition(x, y);
    EXPECT_TRUE(WaitUntil([&] {
      const TRect now = WindowRect(OwnerId);
      const TPoint p = Owner->RootControl->ClientToScreen();
      return (now.left != before.left || now.top != before.top) && now.left == p.x && now.top == p.y;
    })) << "the owner moved to " << x << "," << y;
  }

  TDrawFormServices* Owner = nullptr;
  TKeyLog* Keys = nullptr;
  TFramePanel* Anchor = nullptr;
  std::string OwnerId, PopupId;
  TPopupForm* Popup = nullptr;
  int32_t Closes = 0;
};

TEST_F(PopupWindow, OpensAtTheControlAsAnOverrideRedirectWindow) {
  const TPoint a = Anchor->ClientToScreen();
  const TRect below = ShowAt(false, false);
  EXPECT_EQ(below, (TRect{a.x, a.y + 24, a.x + 150, a.y + 24 + 80})) << "under the bottom-left corner";
  const std::string info = RunTool({"xwininfo", "-id", PopupId});
  EXPECT_NE(info.find("Override Redirect State: yes"), std::string::npos) << info;
  const std::string active = RunTool({"xdotool", "getactivewindow"});
  EXPECT_EQ(active.substr(0, active.find('\n')), OwnerId) << "the owner keeps the focus";
  EXPECT_FALSE(Popup->ShowAtControl(Anchor, false, false)) << "already shown";
  EXPECT_FALSE(Popup->ShowAt(Owner, TPoint{0, 0}));
  Popup->Close();
  ExpectClosed("closed by hand");
  EXPECT_EQ(Closes, 1);

  EXPECT_EQ(ShowAt(false, true), (TRect{a.x + 120 - 150, a.y + 24, a.x + 120, a.y + 24 + 80})) << "right-aligned";
  Popup->Close();
  ExpectClosed("closed by hand");
  EXPECT_EQ(ShowAt(true, false), (TRect{a.x, a.y - 80, a.x + 150, a.y})) << "above";
  Popup->Close();
  ExpectClosed("closed by hand");
  EXPECT_EQ(Closes, 3);

  // Without a form under the control, or without an owner, nothing opens.
  TFrameTree offscreen(100, 100);
  EXPECT_FALSE(Popup->ShowAtControl(offscreen.Root.Get(), false, false));
  EXPECT_FALSE(Popup->ShowAt(nullptr, TPoint{10, 10}));
  EXPECT_FALSE(Popup->IsShown());
  EXPECT_EQ(Closes, 3);
}

TEST_F(PopupWindow, MadeInSoftwareInTheSchemeAsked) {
  EXPECT_FALSE(Popup->OwnServices->GetState(fsAccelerated));
  EXPECT_FALSE(Popup->OwnServices->MainForm);
  EXPECT_EQ(static_cast<TRootControl*>(Popup->OwnServices->RootControl)->Scheme, 0) << "light by default";
  EXPECT_EQ(Popup->OwnServices->RootControl->FocusedChild, Popup);
  const TFormSchemeHook scheme = FormSchemeHook;
  NewFormsAccelerated = true;
  TPopupForm* dark = NewPopup<TPopupForm>(2);
  ASSERT_NE(dark, nullptr);
  EXPECT_EQ(static_cast<TRootControl*>(dark->OwnServices->RootControl)->Scheme, 1);
  EXPECT_FALSE(dark->OwnServices->GetState(fsAccelerated));
  EXPECT_TRUE(NewFormsAccelerated) << "restored after the creation";
  EXPECT_EQ(FormSchemeHook, scheme);
  FreePopup(dark);
  // Without a form factory there is no popup, and nothing is changed for good.
  FormFactoryHook = nullptr;
  EXPECT_EQ(NewPopup<TPopupForm>(1), nullptr);
  EXPECT_TRUE(NewFormsAccelerated);
  EXPECT_EQ(FormSchemeHook, scheme);
  FormFactoryHook = &DrawFormFactory;
  FreePopup(nullptr);
}

TEST_F(PopupWindow, StaysOnTheMonitorAtTheScreenEdges) {
  // The anchor's bottom edge 20 px above the screen's bottom edge (the window manager
  // keeps the owner itself on the screen).
  MoveOwner(300, 1080 - 300);
  const TPoint low = Anchor->ClientToScreen();
  Anchor->SetPosition(40, Anchor->GetPosition().y + 1060 - (low.y + 24));
  const TPoint a = Anchor->ClientToScreen();
  ASSERT_EQ(a.y + 24, 1060);
  EXPECT_EQ(ShowAt(false, false), (TRect{a.x, 1000, a.x + 150, 1080})) << "pushed up to end at the bottom edge";
  Popup->Close();
  ExpectClosed("closed by hand");
  EXPECT_EQ(ShowAt(true, false), (TRect{a.x, a.y - 80, a.x + 150, a.y})) << "above only when asked";
  Popup->Close();
  ExpectClosed("closed by hand");
  // A control partly off the screen: the popup stays whole on the monitor whichever
  // edge it is aligned on.
  MoveOwner(-60, 300);
  const TPoint b = Anchor->ClientToScreen();
  ASSERT_EQ(b.x, -20);
  EXPECT_EQ(ShowAt(false, false), (TRect{0, b.y + 24, 150, b.y + 24 + 80}));
  Popup->Close();
  ExpectClosed("closed by hand");
  EXPECT_EQ(ShowAt(false, true), (TRect{0, b.y + 24, 150, b.y + 24 + 80})) << "right-aligned at the left edge";
  Popup->Close();
  ExpectClosed("closed by hand");
  MoveOwner(1920 - 100, 300);
  const TPoint c = Anchor->ClientToScreen();
  EXPECT_EQ(ShowAt(false, true), (TRect{1920 - 150, c.y + 24, 1920, c.y + 24 + 80}));
  Popup->Close();
  ExpectClosed("closed by hand");
  ASSERT_GT(c.x + 150, 1920);
  EXPECT_EQ(ShowAt(false, false), (TRect{1920 - 150, c.y + 24, 1920, c.y + 24 + 80})) << "left-aligned at the right edge";
  Popup->Close();
  ExpectClosed("closed by hand");
}

TEST_F(PopupWindow, EscapeClosesWithoutReachingTheOwner) {
  ShowAt(false, false);
  RunTool({"xdotool", "key", "--window", OwnerId, "Escape"});
  ExpectClosed("Escape");
  EXPECT_TRUE(Keys->Keys.empty()) << "the owner saw Escape";
  EXPECT_EQ(Closes, 1);
  // Closed, the keys reach the owner again.
  RunTool({"xdotool", "key", "--window", OwnerId, "Escape"});
  EXPECT_TRUE(WaitUntil([&] { return !Keys->Keys.empty(); }));
  EXPECT_EQ(Keys->Keys, (std::vector<uint16_t>{27}));
}

TEST_F(PopupWindow, AClickElsewhereClosesIt) {
  const TRect r = ShowAt(false, false);
  // A click inside the popup keeps it open.
  ClickAt(TPoint{r.left + 10, r.top + 10});
  EXPECT_TRUE(Popup->IsShown());
  TRect owner;
  Owner->GetBounds(owner);
  ClickAt(TPoint{owner.right - 20, owner.bottom - 20});
  ExpectClosed("a click on the owner");
  EXPECT_EQ(Closes, 1);
}

// A popup window has the thin one-pixel border of its kind all round, over what its
// component paints (build/evidence/popup-thin-border.png).
TEST_F(PopupWindow, HasAThinBorderAllRound) {
  const TRect r = ShowAt(false, false);
  ASSERT_EQ(r.right - r.left, 150);
  const TShot shot = CaptureWhen(PopupId, "popup-thin-border.png",
                                 [](const TShot& s) { return s.W == 150 && s.H == 80 && s.At(0, 0) == 0x646464; });
  ASSERT_EQ(shot.W, 150);
  EXPECT_EQ(shot.Differing(TRect{0, 0, 150, 1}, 0x646464), 0) << "top";
  EXPECT_EQ(shot.Differing(TRect{0, 79, 150, 80}, 0x646464), 0) << "bottom";
  EXPECT_EQ(shot.Differing(TRect{0, 0, 1, 80}, 0x646464), 0) << "left";
  EXPECT_EQ(shot.Differing(TRect{149, 0, 150, 80}, 0x646464), 0) << "right";
  EXPECT_EQ(shot.Differing(TRect{1, 1, 149, 79}, 0x646464), 148 * 78) << "the edge only";
}

// A click in a window of another program takes the focus from the program, and the
// popup closes as for a click on its owner.
TEST_F(PopupWindow, AClickInAnotherProgramClosesIt) {
  ShowAt(false, false);
  pid_t other = Spawn({"xmessage", "-geometry", "320x120+1300+650", "-title", "Quorvane other program", "Elsewhere"});
  struct TStopOther {
    pid_t& Pid;
    ~TStopOther() { Stop(Pid); }
  } stop{other};
  const std::string otherId = WaitForWindow("Quorvane other program");
  ASSERT_FALSE(otherId.empty());
  // The window manager may give the new window the focus, which closes the popup as
  // well: it is opened again over our active window before the click.
  if (!Popup->IsShown()) {
    RunTool({"xdotool", "windowactivate", "--sync", OwnerId});
    ShowAt(false, false);
  }
  ASSERT_TRUE(Popup->IsShown());
  const int32_t before = Closes;
  const TRect o = WindowRect(otherId);
  ClickAt(TPoint{o.left + 20, o.bottom - 10});
  ExpectClosed("a click in another program");
  EXPECT_EQ(Closes, before + 1);
}

TEST_F(PopupWindow, MovingOrResizingTheOwnerClosesIt) {
  ShowAt(false, false);
  RunTool({"xdotool", "windowmove", "--sync", OwnerId, "320", "260"});
  ExpectClosed("the owner moved");
  EXPECT_EQ(Closes, 1);
  // It opens again at the moved control.
  const TPoint a = Anchor->ClientToScreen();
  EXPECT_EQ(ShowAt(false, false).left, a.x);
  // Resizing the owner closes it as well.
  RunTool({"xdotool", "windowsize", "--sync", OwnerId, "450", "320"});
  ExpectClosed("the owner was resized");
  EXPECT_EQ(Closes, 2);
}

// A menu of eight rows (the fourth a divider) under a button, as a combo box opens it.
class PopupMenuWindow : public FormWindowFixture {
 protected:
  void SetUp() override {
    FormWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Owner = Make(0, u"Quorvane menu owner", TRect{300, 200, 700, 500});
    Button = ButtonFactory(Owner->RootControl->CreateChildFrame(), u"drop");
    TRefObject::Release(Button);
    Button->GetCaption()->SetText(u"Format");
    Button->SetBounds(TRect{40, 30, 160, 56});
    OwnerId = ShowActive(Owner);
    ASSERT_FALSE(OwnerId.empty());
    Menu = CreatePopupMenu(Button);
    ASSERT_NE(Menu, nullptr);
    Menu->OwnServices->SetCaption(u"Quorvane popup menu");
    for (const char16_t* row : {u"MP4 video", u"Matroska video", u"WebM video"}) Menu->AddItem(row);
    Menu->AddDivider();
    for (const char16_t* row : {u"MP3 sound", u"AAC sound", u"WAV sound", u"FLAC sound"}) Menu->AddItem(row);
    Menu->FitToContent(Button->Width);
    ASSERT_TRUE(Menu->ShowAtControl(Button, false, false));
    MenuId = WaitForWindow(u"Quorvane popup menu");
    ASSERT_FALSE(MenuId.empty());
  }
  void TearDown() override {
    FreePopup(std::exchange(Menu, nullptr));
    FormWindowFixture::TearDown();
  }
  // A row's rectangle on the screen.
  TRect RowOnScreen(int32_t index) {
    TFrameListItem* row = Menu->GetList()->GetItem(index);
    const TPoint p = row->ClientToScreen();
    return TRect{p.x, p.y, p.x + row->Width, p.y + row->Height};
  }

  TDrawFormServices* Owner = nullptr;
  TFrameButton* Button = nullptr;
  TPopupMenu* Menu = nullptr;
  std::string OwnerId, MenuId;
};

TEST_F(PopupMenuWindow, AClickOnARowChoosesItAndAClickOnTheDividerNothing) {
  const TRect divider = RowOnScreen(3);
  ClickAt(TPoint{(divider.left + divider.right) / 2, (divider.top + divider.bottom) / 2});
  EXPECT_TRUE(Menu->IsShown()) << "the divider chooses nothing";
  EXPECT_EQ(Menu->ChosenItem, nullptr);
  const TRect row = RowOnScreen(5);
  ClickAt(TPoint{(row.left + row.right) / 2, (row.top + row.bottom) / 2});
  EXPECT_TRUE(WaitUntil([&] { return !Menu->IsShown(); }));
  EXPECT_EQ(Menu->GetSelectedIndex(), 5);
  EXPECT_FALSE(Menu->Cancelled);
  EXPECT_TRUE(WaitUntil([&] { return !IsMapped(MenuId); })) << "the window is unmapped";
  // Opened again and dismissed by a click on the owner: cancelled.
  ASSERT_TRUE(Menu->ShowAtControl(Button, false, false));
  ASSERT_FALSE(WaitForWindow(u"Quorvane popup menu").empty());
  TRect owner;
  Owner->GetBounds(owner);
  ClickAt(TPoint{owner.right - 20, owner.bottom - 20});
  EXPECT_TRUE(WaitUntil([&] { return !Menu->IsShown(); }));
  EXPECT_TRUE(Menu->Cancelled);
}

TEST_F(PopupMenuWindow, ThePictureOfAHoveredRow) {
  const TRect third = RowOnScreen(2);
  // The first motion only enters the window: the mouse rests on the row a moment.
  const TPoint over{(third.left + third.right) / 2, (third.top + third.bottom) / 2};
  for (int i = 0; i < 10 && Menu->GetSelectedIndex() != 2; ++i) {
    MouseTo(TPoint{over.x + i % 2, over.y});
    WaitUntil([&] { return Menu->GetSelectedIndex() == 2; }, 300);
  }
  EXPECT_EQ(Menu->GetSelectedIndex(), 2) << "the row under the mouse is focused";
  const TRect window = WindowRect(MenuId);
  const TPoint b = Button->ClientToScreen();
  EXPECT_EQ(window.left, b.x) << "directly below the button";
  EXPECT_EQ(window.top, b.y + Button->Height);
  EXPECT_EQ(window.right - window.left, Menu->Width);
  EXPECT_EQ(window.bottom - window.top, Menu->Height);

  const TShot shot = CaptureSettled("root", "popup-menu-screen.png");
  ASSERT_EQ(shot.W, 1920);
  // The evidence: the button and the menu under it.
  ASSERT_TRUE(SaveCrop("popup-menu-screen.png", "G11-popup-menu.png",
                       TRect{b.x - 10, b.y - 10, window.right + 10, window.bottom + 10}));
  const auto near = [](uint32_t got, uint32_t want, int tolerance) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > tolerance) return false;
    return true;
  };
  const auto hex = [](uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06X", c);
    return std::string(buf);
  };
  // The hovered row: outlined, inner corners softened, the gradient inside.
  const TRect r = third;
  const int32_t mid = (r.left + r.right) / 2, h = r.bottom - r.top;
  EXPECT_EQ(shot.At(mid, r.top), 0x7DA2CEu) << hex(shot.At(mid, r.top));                      // (125, 162, 206)
  EXPECT_EQ(shot.At(mid, r.bottom - 1), 0x7DA2CEu) << hex(shot.At(mid, r.bottom - 1));
  EXPECT_EQ(shot.At(r.left, r.top + h / 2), 0x7DA2CEu) << hex(shot.At(r.left, r.top + h / 2));
  EXPECT_EQ(shot.At(r.left + 1, r.top + 1), 0xAFC7E3u) << hex(shot.At(r.left + 1, r.top + 1));  // (175, 199, 227)
  EXPECT_EQ(shot.At(r.right - 2, r.bottom - 2), 0xAFC7E3u) << hex(shot.At(r.right - 2, r.bottom - 2));
  // Inside, left of the caption: from near (220, 235, 252) at the top through (209, 229,
  // 252) in the middle to near (194, 220, 252) at the bottom.
  const int32_t x = r.left + 3;
  EXPECT_TRUE(near(shot.At(x, r.top + 1), 0xDCEBFCu, 4)) << hex(shot.At(x, r.top + 1));
  EXPECT_TRUE(near(shot.At(x, r.top + 10), 0xD1E5FCu, 2)) << hex(shot.At(x, r.top + 10));
  EXPECT_TRUE(near(shot.At(x, r.bottom - 2), 0xC2DCFCu, 4)) << hex(shot.At(x, r.bottom - 2));
  // The other rows keep the window's plain background.
  const TRect first = RowOnScreen(0);
  const uint32_t background = GetStylesStore(ssLightScheme)->RampColor(0) & 0xFFFFFFu;
  EXPECT_EQ(shot.At(first.left + 3, first.top + 3), background) << hex(shot.At(first.left + 3, first.top + 3));
  // The divider: its two lines in the ramp colours at 0.4 and -0.1, the rest plain.
  const TRect d = RowOnScreen(3);
  const TRect m = Menu->GetList()->GetItemMargins();
  TStylesStore* store = GetStylesStore(ssLightScheme);
  const int32_t dx = (d.left + d.right) / 2;
  EXPECT_EQ(shot.At(dx, d.top + m.top), store->RampColor(0.4f) & 0xFFFFFFu) << hex(shot.At(dx, d.top + m.top));
  EXPECT_EQ(shot.At(dx, d.top + m.top + 1), store->RampColor(-0.1f) & 0xFFFFFFu)
      << hex(shot.At(dx, d.top + m.top + 1));
  EXPECT_EQ(shot.At(dx, d.top + m.top - 1), background);
  EXPECT_EQ(shot.At(dx, d.top + m.top + 2), background);
}

}  // namespace

namespace {
class DarkModeWindow : public FormWindowFixture {};
}  // namespace

// The dark title bar here: the window tells the window manager its theme variant, and
// the answer says it was told.
TEST_F(DarkModeWindow, SetsTheGtkThemeVariantOfTheWindow) {
  TDrawFormServices* form = Make(0, u"Quorvane dark mode", TRect{300, 200, 600, 400});
  const std::string id = ShowActive(form);
  ASSERT_FALSE(id.empty());
  const auto handle = form->Form->Controller->Handle();
  auto variant = [&] { return RunTool({"xprop", "-id", id, "_GTK_THEME_VARIANT"}); };
  EXPECT_EQ(variant().find("\"dark\""), std::string::npos) << "a light form asks for nothing";
  EXPECT_TRUE(SetWindowDarkMode(handle, true));
  EXPECT_NE(variant().find("_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\""), std::string::npos) << variant();
  EXPECT_TRUE(SetWindowDarkMode(handle, false));
  EXPECT_NE(variant().find("= \"light\""), std::string::npos) << variant();
  EXPECT_FALSE(SetWindowDarkMode(0, true)) << "no window";
}
