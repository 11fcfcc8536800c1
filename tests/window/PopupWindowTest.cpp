// Popup forms on the private X server: where ShowAtControl puts the window, the
// window's kind, and the ways it closes (Escape, a click elsewhere, the owner moving).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/FramePanel.h"
#include "controls/PopupForm.h"
#include "gui/controls/FrameTestUtil.h"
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
    Settle(200);
    return PopupId.empty() ? TRect{} : WindowRect(PopupId);
  }
  void ExpectClosed(const char* how) {
    EXPECT_TRUE(WaitUntil([&] { return !Popup->IsShown(); })) << how;
    EXPECT_FALSE(Popup->OwnServices->GetState(fsShown)) << how;
    Settle(200);
    EXPECT_FALSE(IsMapped(PopupId)) << how;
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

TEST_F(PopupWindow, StaysOnTheMonitorAtTheBottomOfTheScreen) {
  // The anchor's bottom edge 20 px above the screen's bottom edge (the window manager
  // keeps the owner itself on the screen).
  Owner->SetPosition(300, 1080 - 300);
  Settle();
  const TPoint low = Anchor->ClientToScreen();
  Anchor->SetPosition(40, Anchor->GetPosition().y + 1060 - (low.y + 24));
  Settle();
  const TPoint a = Anchor->ClientToScreen();
  ASSERT_EQ(a.y + 24, 1060);
  EXPECT_EQ(ShowAt(false, false), (TRect{a.x, 1000, a.x + 150, 1080})) << "pushed up to end at the bottom edge";
  Popup->Close();
  ExpectClosed("closed by hand");
  EXPECT_EQ(ShowAt(true, false), (TRect{a.x, a.y - 80, a.x + 150, a.y})) << "above only when asked";
  Popup->Close();
  ExpectClosed("closed by hand");
  // A control partly off the screen: the popup keeps to the edge it is aligned on.
  Owner->SetPosition(-60, 300);
  Settle();
  const TPoint b = Anchor->ClientToScreen();
  ASSERT_EQ(b.x, -20);
  EXPECT_EQ(ShowAt(false, false), (TRect{0, b.y + 24, 150, b.y + 24 + 80}));
  Popup->Close();
  ExpectClosed("closed by hand");
  Owner->SetPosition(1920 - 100, 300);
  Settle();
  const TPoint c = Anchor->ClientToScreen();
  EXPECT_EQ(ShowAt(false, true), (TRect{1920 - 150, c.y + 24, 1920, c.y + 24 + 80}));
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

TEST_F(PopupWindow, MovingTheOwnerClosesIt) {
  ShowAt(false, false);
  RunTool({"xdotool", "windowmove", "--sync", OwnerId, "320", "260"});
  ExpectClosed("the owner moved");
  EXPECT_EQ(Closes, 1);
  // It opens again at the moved control.
  const TPoint a = Anchor->ClientToScreen();
  EXPECT_EQ(ShowAt(false, false).left, a.x);
}

}  // namespace
