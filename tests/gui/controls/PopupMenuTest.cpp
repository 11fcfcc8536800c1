/*
 * Drives a popup menu from creation to choice with no real window on screen. The fixture puts its
 * own factory into FormFactoryHook, so the window the menu asks for is a paper form too, and
 * clicks and keys go straight to that form's root control. Fill adds the rows and shows the menu,
 * RowCentre turns a row into a point to click, and the tests then read the chosen item, the
 * cancelled flag and the count of close events. The hook has to be in place before the menu is
 * created.
 */
#include "controls/PopupMenu.h"

#include <gtest/gtest.h>

#include "controls/FrameList.h"
#include "controls/ListBox.h"
#include "core/Screen.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::TRecordingDevice;
using test::TStyledRoot;

// Form services without a window: the root control lives on a recording device and
// follows the bounds; a popup shows and hides through the close callback as a real
// window's close does.
class TPaperForm : public TFormServices {
  QV_CLASS(TPaperForm, TFormServices)
 public:
  explicit TPaperForm(uint8_t kind) : TFormServices(kind) {
    Store = test::BuiltInStore(ssLightScheme);
    Styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(Store.Get(), 96, 96));
    auto* root = Create<TStyledRoot>(Device->CreateRootFrame(), Styles.Get());
    SetRootControl(root);
  }
  Ref<TRecordingDevice> Device = MakeRef<TRecordingDevice>();
  Ref<TStylesStore> Store;
  Ref<TControlStyles> Styles;
  TRect Bounds{};
  bool Shown = false;

  std::u16string GetCaption() override { return {}; }
  void SetCaption(const std::u16string&) override {}
  bool GetState(int32_t i) override { return i == fsShown && Shown; }
  void SetState(int32_t i, bool v) override {
    if (i == fsShown) Shown = v;
  }
  void GetBounds(TRect& r) override { r = Bounds; }
  // The root control follows the size but not the position, so its coordinates stay relative to
  // the window's own corner.
  void SetBounds(const TRect& r) override {
    Bounds = r;
    if (RootControl) RootControl->SetSize(r.right - r.left, r.bottom - r.top);
  }
  bool IsForeground() override { return false; }
  int32_t ShowModal(TFormServices*) override { return 0; }
  void Refresh() override {}
  bool ShowPopup(TFormServices*) override { return Shown = true; }
  // A close callback that returns false keeps the form shown; with no callback set the form hides
  // at once.
  void EndModal(int32_t) override {
    if (!CloseCallback || CloseCallback(this)) Shown = false;
  }
  void GetNormalBounds(TRect& r) override { r = Bounds; }
  bool IsKeyDown(int32_t) override { return false; }

  // A press and release at the point of the root control.
  void Click(int32_t x, int32_t y) {
    // The frames are updated with the root's present size before the mouse goes in, since the menu
    // may have been resized since the last click.
    Device->UpdateFrames(RootControl->Frame, TPoint{}, TRect{0, 0, RootControl->Width, RootControl->Height});
    // The press reports the left button as held in the button bits; the release below names the
    // same button but passes 0, as nothing is held any more.
    Device->DispatchMouse(RootControl->Frame, TPoint{x, y}, TPoint{x, y}, mbLeft, mkDown, mbtLeft, true);
    Device->DispatchMouse(RootControl->Frame, TPoint{x, y}, TPoint{x, y}, 0, mkUp, mbtLeft, true);
  }
  void Key(uint16_t key, uint8_t kind) {
    auto k = MakeRef<TKeyboardData>();
    k->Key = key;
    k->Kind = kind;
    RootControl->DispatchKey(k.Get());
  }

 protected:
  // The root is kept in a local because SetRootControl(nullptr) detaches it before its reference,
  // the one from Create in the constructor, is released. The children go first, while the root is
  // still attached, and the base class finishes last.
  void Destroy() override {
    if (TFrameControl* root = RootControl) {
      root->RemoveAllChildren();
      SetRootControl(nullptr);
      TRefObject::Release(root);
    }
    TFormServices::Destroy();
  }
};

TFormServices* PaperFactory(uint8_t kind, TFColorA) { return Create<TPaperForm>(kind); }

class PopupMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    // The earlier hook is kept so that TearDown can put it back for tests that run later in the
    // same process.
    FSaved = std::exchange(FormFactoryHook, &PaperFactory);
    Owner = Ref<TPaperForm>::Adopt(Create<TPaperForm>(0));
    Owner->SetBounds(TRect{100, 100, 500, 400});
    Button = Create<TFrameControl>(Owner->RootControl->CreateChildFrame());
    // Drops the reference that came from Create; the button lives on through the owner's control
    // tree, so the plain pointer is valid until Owner goes.
    TRefObject::Release(Button);
    Button->SetBounds(TRect{20, 20, 120, 44});
    Menu = CreatePopupMenu(Button);
    ASSERT_NE(Menu, nullptr);
    Menu->OnClose = TPopupCloseEvent::Bind<&PopupMenu::Closed>(this);
  }
  // The popup goes before the owner because it was created for a button in the owner's tree. The
  // hook is restored after both forms are done with.
  void TearDown() override {
    FreePopup(Menu);
    Owner = nullptr;
    FormFactoryHook = FSaved;
    FreeDeferredHandlers();
  }
  void Closed(TPopupForm*) { ++Closes; }
  // Rows "Item 0" … with a divider after the third; fitted and shown under the button.
  void Fill(int32_t rows, int32_t dividerAfter = 2) {
    for (int32_t i = 0; i < rows; ++i) {
      Menu->AddItem(u"Item " + std::u16string(1, char16_t(u'0' + i % 10)));
      if (i == dividerAfter) Menu->AddDivider();
    }
    Menu->FitToContent(Button->Width);
    ASSERT_TRUE(Menu->ShowAtControl(Button, false, false));
  }
  // The cast holds because the hook makes the menu's window a TPaperForm.
  TPaperForm* Window() { return static_cast<TPaperForm*>(Menu->OwnServices); }
  // The centre of the row in the popup window's coordinates.
  TPoint RowCentre(int32_t index) {
    TFrameListItem* row = Menu->GetList()->GetItem(index);
    const TRect r = row->GetBoundsRect();
    // The added 1 is the list box's place inside the window, (1, 1); the scroll offset is taken
    // off because row bounds do not change with scrolling.
    return TPoint{1 + (r.left + r.right) / 2, 1 + (r.top + r.bottom) / 2 - Menu->ListBox->GetScrollOffset()};
  }

  TFormFactoryHook FSaved = nullptr;
  Ref<TPaperForm> Owner;
  TFrameControl* Button = nullptr;
  TPopupMenu* Menu = nullptr;
  int32_t Closes = 0;
};

TEST_F(PopupMenu, AClickOnARowChoosesItAndCloses) {
  Fill(5);
  ASSERT_EQ(Menu->GetList()->GetCount(), 6);
  EXPECT_EQ(Menu->GetList()->GetName(), u"MenuList");
  EXPECT_EQ(Menu->ListBox->GetName(), u"MenuListBox");
  EXPECT_EQ(Menu->ListBox->GetPosition(), (TPoint{1, 1}));
  TRect w;
  Window()->GetBounds(w);
  const TPoint b = Button->ClientToScreen();
  EXPECT_EQ(w.left, b.x) << "at the button's bottom-left";
  // The button is 44 - 20 = 24 px high.
  EXPECT_EQ(w.top, b.y + 24);
  EXPECT_EQ(Menu->ListBox->VertBar, nullptr) << "no scroll bar while the rows fit";
  EXPECT_GE(w.right - w.left, Button->Width) << "at least as wide as the button";
  // One pixel on either side of the list box makes the 2 px difference, and the same holds for the
  // height.
  EXPECT_EQ(w.right - w.left, Menu->ListBox->Width + 2);
  EXPECT_EQ(w.bottom - w.top, Menu->ListBox->Height + 2);

  const TPoint p = RowCentre(4);
  Window()->Click(p.x, p.y);
  EXPECT_FALSE(Menu->IsShown());
  EXPECT_FALSE(Window()->Shown);
  EXPECT_EQ(Menu->ChosenItem, Menu->GetList()->GetItem(4));
  EXPECT_EQ(Menu->GetSelectedIndex(), 4);
  EXPECT_FALSE(Menu->Cancelled);
  EXPECT_EQ(Closes, 1);

  // Opened again and closed without a choice: cancelled, the old choice forgotten.
  ASSERT_TRUE(Menu->ShowAtControl(Button, false, false));
  EXPECT_EQ(Menu->ChosenItem, nullptr);
  Menu->Close();
  EXPECT_TRUE(Menu->Cancelled);
  EXPECT_EQ(Closes, 2);

  // Enter on the focused row chooses it as well; Escape cancels.
  ASSERT_TRUE(Menu->ShowAtControl(Button, false, false));
  Menu->GetList()->SetFocusedChild(Menu->GetList()->GetItem(1));
  // Enter arrives as a character, while Escape further down arrives as a key-down.
  Window()->Key(13, kkChar);
  EXPECT_FALSE(Menu->IsShown());
  EXPECT_EQ(Menu->ChosenItem, Menu->GetList()->GetItem(1));
  ASSERT_TRUE(Menu->ShowAtControl(Button, false, false));
  Window()->Key(27, kkKeyDown);
  EXPECT_FALSE(Menu->IsShown());
  EXPECT_TRUE(Menu->Cancelled);
}

TEST_F(PopupMenu, ADividerChoosesNothing) {
  Fill(5);
  TFrameListItem* divider = Menu->GetList()->GetItem(3);
  ASSERT_TRUE(divider->Is<TDivItem>());
  const TPoint p = RowCentre(3);
  Window()->Click(p.x, p.y);
  EXPECT_TRUE(Menu->IsShown()) << "a click on the divider leaves the menu open";
  EXPECT_EQ(Menu->ChosenItem, nullptr);
  Menu->GetList()->SetFocusedChild(divider);
  EXPECT_EQ(Menu->GetSelectedIndex(), -1) << "a focused divider is no selection";
  Menu->GetList()->SetFocusedChild(nullptr);
  EXPECT_EQ(Menu->GetSelectedIndex(), -1);
  Menu->Close();
  EXPECT_TRUE(Menu->Cancelled);
  // Had the click on the divider closed the menu, the count would be 2 by now.
  EXPECT_EQ(Closes, 1);
}

TEST_F(PopupMenu, ALongMenuScrollsWithinTheWorkAreaHeight) {
  TRect work;
  Screen()->GetWorkArea(work);
  // The 2 px left out are the window's border, so list box and border together just fill the work
  // area.
  ASSERT_EQ(Menu->MaxHeight, work.bottom - work.top - 2);
  for (int32_t i = 0; i < 200; ++i) Menu->AddItem(u"Item");
  Menu->FitToContent(0);
  EXPECT_EQ(Menu->ListBox->Height, Menu->MaxHeight);
  EXPECT_EQ(Menu->Height, Menu->MaxHeight + 2);
  ASSERT_NE(Menu->ListBox->VertBar, nullptr);
  EXPECT_TRUE(Menu->ListBox->VertBar->GetVisible());
  const int32_t rowsWidth = Menu->GetList()->GetPreferredWidth();
  EXPECT_EQ(Menu->ListBox->Viewport->Width, rowsWidth) << "the rows keep their visible width beside the bar";
  EXPECT_EQ(Menu->ListBox->Width, rowsWidth + Menu->ListBox->VertBar->Width);
  TRect w;
  Window()->GetBounds(w);
  // FitToContent has already sized the window, before the menu is first shown.
  EXPECT_EQ(w.bottom - w.top, Menu->MaxHeight + 2);
  // The last row is reachable by scrolling.
  ASSERT_TRUE(Menu->ShowAtControl(Button, false, false));
  Window()->Key(35, kkKeyDown);  // End
  // No divider was added here, so 200 items end at index 199.
  EXPECT_EQ(Menu->GetSelectedIndex(), 199);
  EXPECT_GT(Menu->ListBox->GetScrollOffset(), 0);
}

}  // namespace
}  // namespace qv
