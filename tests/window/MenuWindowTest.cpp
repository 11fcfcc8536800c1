// A drawn menu bar and its popup on the private X server: the picture of the open
// menu (build/evidence/menu-bar-open.png), the popup's window facts, and choosing,
// dismissing and keyboard use through xdotool.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "controls/ControlStyles.h"
#include "controls/DrawnMenus.h"
#include "controls/StylesStore.h"
#include "controls/WinMenuServices.h"
#include "gui/GuiTestUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"
#include "shell/DrawForms.h"
#include "shell/WinForms.h"
#include "gui/FakeClock.h"
#include "window/WindowTestUtil.h"

using namespace qv;
using namespace qv::test;
namespace pf = qv::platform;

namespace {

constexpr TFColorA kFormColor = 0xFF3A6EA5u;
constexpr uint32_t kPictureColor = 0xD02020u;

class TBarForm : public TDrawForm {
  QV_CLASS(TBarForm, TDrawForm)
 public:
  TBarForm() : TDrawForm(false) {}
  std::atomic<int32_t> Paints{0};
  void PaintSurface(TDevDrawSurface* s) override {
    ++Paints;
    s->FillRectAlpha(TRect{0, 0, Width(), Height()}, kFormColor);
  }
  void CloseQuery(int32_t& action) override { action = caHide; }
};

class TCommandLog : public TEventHandler {
  QV_CLASS(TCommandLog, TEventHandler)
 public:
  std::atomic<int32_t> Count{0};
  std::atomic<int32_t> LastId{0};
  void HandleEvent(TObject* sender, int32_t value, int64_t) override {
    if (value != meCommand) return;
    LastId = static_cast<TMenuDesc*>(sender)->SelectedId();
    ++Count;
  }
};

// The visible window named "Menu" (a popup level), or "".
std::string PopupWindow() { return VisibleWindow("^Menu$"); }

void Click(TPoint p) {
  RunTool({"xdotool", "mousemove", "--sync", std::to_string(p.x), std::to_string(p.y)});
  RunTool({"xdotool", "click", "1"});
}

TPoint Centre(const TRect& r, TPoint origin) {
  return TPoint{origin.x + (r.left + r.right) / 2, origin.y + (r.top + r.bottom) / 2};
}

// The window's ancestor that is a child of the root (the window manager's frame).
std::string TopLevelOf(const std::string& id) {
  std::string current = id;
  for (int i = 0; i < 10; ++i) {
    const std::string tree = RunTool({"xwininfo", "-id", current, "-tree"});
    const size_t root = tree.find("Root window id: ");
    const size_t parent = tree.find("Parent window id: ");
    if (root == std::string::npos || parent == std::string::npos) return current;
    const std::string rootId = tree.substr(root + 16, tree.find(' ', root + 16) - root - 16);
    const std::string parentId = tree.substr(parent + 18, tree.find(' ', parent + 18) - parent - 18);
    if (parentId == rootId) return current;
    current = parentId;
  }
  return current;
}

}  // namespace

TEST(MenuWindowTest, BarAndPopupUnderXvfb) {
  QV_REQUIRE_DISPLAY();
  alarm(120);
  // A quit left by an earlier test that closed its last form would end the menu loops.
  pf::MSG pending;
  while (pf::PeekMessage(pending, 0, 0, 0, pf::PM_REMOVE)) {
  }
  TAppScope app;
  ASSERT_TRUE(InitWinForms(true));
  InitDrawForms();
  struct TEnd {
    ~TEnd() {
      FinalizeDrawForms();
      FinalizeWinForms();
      alarm(0);
    }
  } end;

  Ref<TBarForm> form = Ref<TBarForm>::Adopt(Create<TBarForm>());
  form->SetBounds(TRect{200, 150, 700, 450});
  form->SetCaption(u"Quorvane menu bar");
  form->SetVisible(true);
  ASSERT_TRUE(app.PumpUntil([&] { return form->Paints > 0; }));
  std::string formId;
  app.PumpUntil([&] { return !(formId = VisibleWindow("^Quorvane menu bar$")).empty(); });
  ASSERT_FALSE(formId.empty());
  // Placed by the window manager, and the form told where.
  EXPECT_TRUE(app.PumpUntil([&] {
    const TRect r = WindowRect(formId);
    const TPoint o = form->ClientToScreen(TPoint{0, 0});
    return r.left == o.x && r.top == o.y && r.left != 0;
  })) << "the form knows its place";

  // The bar: File with every kind of item, Edit and Help.
  Ref<TStylesStore> store = Ref<TStylesStore>::Adopt(LoadStyleSheet(ssDarkScheme));
  ASSERT_TRUE(store);
  auto styles = MakeRef<TControlStyles>(store.Get(), 96, 96);
  auto services = MakeRef<TWinMenuServices>(form.Get(), Create<TMenuTheme>(styles.Get()));
  auto log = MakeRef<TCommandLog>();
  auto* file = Create<TMenuDesc>(u"File");
  file->AddCommand(u"&Check", 1)->AddCommand(u"&Radio", 2)->AddCommand(u"&Default", 3);
  file->AddCommand(u"D&isabled", 4, false)->AddSeparator()->AddCommand(u"&Picture", 5);
  file->SetItemFlags(mfChecked, 0);
  file->SetItemFlags(mfRadio | mfChecked, 1);
  file->SetDefaultItem(2);
  file->SetItemShortcut('P', fsCtrl, 5);
  file->AddHandler(log.Get(), true, meCommand);
  auto* edit = Create<TMenuDesc>(u"Edit");
  edit->AddCommand(u"&Undo", 11);
  auto* help = Create<TMenuDesc>(u"Help");
  help->AddCommand(u"&About", 21);
  TMainMenuItem* fileItem = services->AddMainItem(u"&File", file, true);
  services->AddMainItem(u"&Edit", edit, true);
  services->AddMainItem(u"&Help", help, true);
  TZkMenu* fileMenu = static_cast<TWinMainMenuItem*>(fileItem)->NativeItem->Submenu;
  ASSERT_TRUE(fileMenu);
  // A picture whose corners are transparent.
  auto* bitmap = Create<TDirectBitmap>(16, 16, pfA8R8G8B8);
  bitmap->FillRect(TRect{0, 0, 16, 16}, 0xFF000000u | kPictureColor);
  for (TRect corner : {TRect{0, 0, 3, 3}, TRect{13, 0, 16, 3}, TRect{0, 13, 3, 16}, TRect{13, 13, 16, 16}})
    bitmap->FillRect(corner, 0x00000000u);
  fileMenu->Items[5]->SetImage(ImageFromBitmap(bitmap, true, u"picture"));

  // Where things are, worked out before the user acts.
  std::vector<TWinMenuServices::TBarEntry> entries;
  services->LayoutBar(entries);
  ASSERT_EQ(entries.size(), 3u);
  const TPoint origin = form->ClientToScreen(TPoint{0, 0});
  const int32_t barHeight = services->BarHeight();
  TMenuLayout layout;
  LayoutPopupMenu(fileMenu, services->Theme, layout);
  ASSERT_EQ(layout.Boxes.size(), 6u);
  const TPoint popupAt{origin.x + entries[0].Rect.left, origin.y + barHeight};
  const uint32_t barColour = services->Theme->BarColor & 0xFFFFFF;
  const uint32_t highlight = services->Theme->HighlightColor & 0xFFFFFF;
  const int32_t formW = form->Width(), formH = form->Height();
  const int32_t paints = form->Paints;
  form->Repaint();
  EXPECT_TRUE(app.PumpUntil([&] { return form->Paints > paints; })) << "the bar is drawn";

  std::atomic<bool> userDone{false};
  std::thread user([&] {
    struct TDone {
      std::atomic<bool>& Flag;
      ~TDone() { Flag = true; }
    } done{userDone};
    RunTool({"xdotool", "windowactivate", "--sync", formId});
    ASSERT_TRUE(PollFor([&] { return form->Active; })) << "the form is active";

    // A click on the entry opens its popup just below it, above the form.
    Click(Centre(entries[0].Rect, origin));
    std::string popup;
    ASSERT_TRUE(PollFor([&] { return !(popup = PopupWindow()).empty(); })) << "the popup opened";
    const std::string info = RunTool({"xwininfo", "-id", popup});
    EXPECT_NE(info.find("Override Redirect State: yes"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left X:  " + std::to_string(popupAt.x)), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  " + std::to_string(popupAt.y)), std::string::npos) << info;
    EXPECT_NE(RunTool({"xprop", "-id", popup, "_NET_WM_WINDOW_TYPE"}).find("_NET_WM_WINDOW_TYPE_POPUP_MENU"),
              std::string::npos);
    const std::string children = RunTool({"xwininfo", "-root", "-children"});
    const size_t formAt = children.find(TopLevelOf(formId) + " ");
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx ", std::stoul(popup));
    const size_t popupAtList = children.find(hex);
    ASSERT_NE(formAt, std::string::npos) << children;
    ASSERT_NE(popupAtList, std::string::npos) << children;
    // xwininfo lists the root's children from the top of the stack down.
    EXPECT_LT(popupAtList, formAt) << "the popup is above its form";

    const TShot shot = PollSettledCapture("root", "menu-bar-open.png");
    ASSERT_EQ(shot.W, 1920);
    const int32_t lastRight = origin.x + entries[2].Rect.right;
    EXPECT_EQ(shot.At(origin.x + formW - 10, origin.y + barHeight / 2), barColour)
        << "the free space right of the last entry";
    EXPECT_EQ(shot.At(lastRight + 5, origin.y + 2), barColour);
    for (size_t i = 1; i < entries.size(); ++i) {
      const TRect r = entries[i].Rect;
      EXPECT_GT(shot.Differing(TRect{origin.x + r.left, origin.y + r.top, origin.x + r.right, origin.y + r.bottom},
                               barColour),
                10)
          << "text in entry " << i;
    }
    const TRect opened{origin.x + entries[0].Rect.left, origin.y, origin.x + entries[0].Rect.right,
                       origin.y + barHeight};
    EXPECT_EQ(shot.At(opened.left + 2, opened.top + 2), highlight)
        << "the open entry is highlighted";
    // The marks sit in the gutter of their items; an unmarked item has none.
    auto gutter = [&](int32_t box) {
      const TRect& r = layout.Boxes[static_cast<size_t>(box)].Rect;
      return TRect{popupAt.x + r.left, popupAt.y + r.top, popupAt.x + layout.TextX - 6, popupAt.y + r.bottom};
    };
    EXPECT_GT(shot.Differing(gutter(0), barColour), 8) << "the check mark";
    EXPECT_GT(shot.Differing(gutter(1), barColour), 8) << "the radio mark";
    EXPECT_EQ(shot.Differing(gutter(2), barColour), 0) << "no mark";
    const TRect& pr = layout.Boxes[5].Rect;
    const int32_t gx = pr.left + (layout.TextX - 6 - pr.left) / 2, cy = (pr.top + pr.bottom) / 2;
    const TPoint picture{popupAt.x + gx - 8, popupAt.y + cy - 8};
    const uint32_t centre = shot.At(picture.x + 8, picture.y + 8);
    for (int32_t shift : {16, 8, 0})
      EXPECT_NEAR(static_cast<int32_t>((centre >> shift) & 0xFF), static_cast<int32_t>((kPictureColor >> shift) & 0xFF),
                  2)
          << "the picture";
    for (TPoint corner : {TPoint{0, 0}, TPoint{15, 0}, TPoint{0, 15}, TPoint{15, 15}})
      EXPECT_EQ(shot.At(picture.x + corner.x, picture.y + corner.y), barColour) << "a transparent corner";
    // Text of each item inside its box.
    for (int32_t box : {0, 1, 2, 3, 5}) {
      const TRect& r = layout.Boxes[static_cast<size_t>(box)].Rect;
      EXPECT_GT(shot.Differing(TRect{popupAt.x + layout.TextX, popupAt.y + r.top, popupAt.x + r.right,
                                     popupAt.y + r.bottom},
                               barColour),
                10)
          << "text of item " << box;
    }

    // A click on an item runs its command once and closes the menu.
    Click(Centre(layout.Boxes[2].Rect, popupAt));
    EXPECT_TRUE(PollFor([&] { return log->Count == 1; }));
    EXPECT_EQ(log->LastId, 3);
    EXPECT_TRUE(PollFor([&] { return PopupWindow().empty(); })) << "closed after the choice";

    // Escape, and a press outside, close it with no command.
    Click(Centre(entries[0].Rect, origin));
    EXPECT_TRUE(PollFor([&] { return !PopupWindow().empty(); }));
    RunTool({"xdotool", "key", "Escape"});
    EXPECT_TRUE(PollFor([&] { return PopupWindow().empty(); })) << "Escape closes";
    Click(Centre(entries[0].Rect, origin));
    EXPECT_TRUE(PollFor([&] { return !PopupWindow().empty(); }));
    Click(TPoint{origin.x + formW - 30, origin.y + formH - 30});
    EXPECT_TRUE(PollFor([&] { return PopupWindow().empty(); })) << "a press outside closes";
    EXPECT_EQ(log->Count, 1);

    // A disabled item cannot be chosen: the menu stays.
    Click(Centre(entries[0].Rect, origin));
    EXPECT_TRUE(PollFor([&] { return !PopupWindow().empty(); }));
    Click(Centre(layout.Boxes[3].Rect, popupAt));
    // Nothing to wait for: the press must change nothing, so the menu's loop is given
    // time to have taken it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(PopupWindow().empty()) << "still open";
    RunTool({"xdotool", "key", "Escape"});
    EXPECT_TRUE(PollFor([&] { return PopupWindow().empty(); }));
    EXPECT_EQ(log->Count, 1);

    // Alt and the letter after "&" open the entry; arrows move; Enter chooses. The
    // pointer is put where the popup will not be, so that it picks no item itself.
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(origin.x + formW - 30),
             std::to_string(origin.y + formH - 30)});
    RunTool({"xdotool", "key", "alt+f"});
    EXPECT_TRUE(PollFor([&] { return !PopupWindow().empty(); })) << "Alt+F opens File";
    RunTool({"xdotool", "key", "Down"});
    RunTool({"xdotool", "key", "Return"});
    EXPECT_TRUE(PollFor([&] { return log->Count == 2; }));
    EXPECT_EQ(log->LastId, 2) << "the second item";
    EXPECT_TRUE(PollFor([&] { return PopupWindow().empty(); }));
  });
  app.PumpUntil([&] { return userDone.load(); }, 100000);
  user.join();
  services = nullptr;
  form = nullptr;
  // The last form gone asked the loop to quit; that quit ends here.
  pf::MSG m;
  while (pf::PeekMessage(m, 0, 0, 0, pf::PM_REMOVE)) {
  }
}

namespace {

// How many popup levels show.
int32_t PopupLevels() {
  int32_t n = 0;
  for (const TXWindow& w : ListXWindows()) n += w.Name == "Menu";
  return n;
}

}  // namespace

// The menu behaviour the desktop does not give a drawn menu: a sub-menu that opens when
// the mouse has rested on its item for 400 ms (on the controls' clock, which the test
// moves) and closes when the mouse has rested on another item as long; F10 and Alt
// alone giving the bar the keyboard; and a click in another program's window closing
// the open menu with no command.
TEST(MenuWindowTest, HoverDelayBarKeyboardAndFocusLeavingTheProgram) {
  QV_REQUIRE_DISPLAY();
  alarm(120);
  pf::MSG pending;
  while (pf::PeekMessage(pending, 0, 0, 0, pf::PM_REMOVE)) {
  }
  TAppScope app;
  ASSERT_TRUE(InitWinForms(true));
  InitDrawForms();
  pid_t other = -1;
  struct TEnd {
    pid_t& Other;
    ~TEnd() {
      Stop(Other);
      FinalizeDrawForms();
      FinalizeWinForms();
      alarm(0);
    }
  } end{other};
  TFakeClock clock;

  Ref<TBarForm> form = Ref<TBarForm>::Adopt(Create<TBarForm>());
  form->SetBounds(TRect{200, 150, 700, 450});
  form->SetCaption(u"Quorvane menu keys");
  form->SetVisible(true);
  ASSERT_TRUE(app.PumpUntil([&] { return form->Paints > 0; }));
  std::string formId;
  app.PumpUntil([&] { return !(formId = VisibleWindow("^Quorvane menu keys$")).empty(); });
  ASSERT_FALSE(formId.empty());
  EXPECT_TRUE(app.PumpUntil([&] {
    const TRect r = WindowRect(formId);
    const TPoint o = form->ClientToScreen(TPoint{0, 0});
    return r.left == o.x && r.top == o.y && r.left != 0;
  }));

  auto services = MakeRef<TWinMenuServices>(form.Get(), Create<TMenuTheme>(nullptr));
  auto log = MakeRef<TCommandLog>();
  auto* file = Create<TMenuDesc>(u"File");
  file->AddCommand(u"&Open", 1)->AddCommand(u"&Recent", 0)->AddCommand(u"&Close", 2);
  auto* recent = Create<TMenuDesc>(u"Recent");
  recent->AddCommand(u"&One", 31)->AddCommand(u"&Two", 32);
  file->SetItemSubmenu(recent, 1);
  file->AddHandler(log.Get(), true, meCommand);
  auto* edit = Create<TMenuDesc>(u"Edit");
  edit->AddCommand(u"&Undo", 11);
  TMainMenuItem* fileItem = services->AddMainItem(u"&File", file, true);
  services->AddMainItem(u"&Edit", edit, true);
  TZkMenu* fileMenu = static_cast<TWinMainMenuItem*>(fileItem)->NativeItem->Submenu;
  ASSERT_TRUE(fileMenu);
  ASSERT_TRUE(fileMenu->Items[1]->Submenu);

  std::vector<TWinMenuServices::TBarEntry> entries;
  services->LayoutBar(entries);
  ASSERT_EQ(entries.size(), 2u);
  const TPoint origin = form->ClientToScreen(TPoint{0, 0});
  const int32_t barHeight = services->BarHeight();
  TMenuLayout layout;
  LayoutPopupMenu(fileMenu, services->Theme, layout);
  ASSERT_EQ(layout.Boxes.size(), 3u);
  const TPoint popupAt{origin.x + entries[0].Rect.left, origin.y + barHeight};
  const uint32_t highlight = services->Theme->HighlightColor & 0xFFFFFF;
  const uint32_t frame = services->Theme->FrameColor & 0xFFFFFF;
  const int32_t formW = form->Width(), formH = form->Height();
  // Where a box of the File popup is lit: just inside its left end.
  auto litAt = [&](const TShot& shot, int32_t box) {
    const TRect& r = layout.Boxes[static_cast<size_t>(box)].Rect;
    return shot.At(popupAt.x + r.left + 3, popupAt.y + (r.top + r.bottom) / 2) == highlight;
  };
  auto entryLit = [&](const TShot& shot, int32_t entry) {
    return shot.At(origin.x + entries[static_cast<size_t>(entry)].Rect.left + 2, origin.y + 2) == highlight;
  };
  auto shotWhen = [&](const char* evidence, const std::function<bool(const TShot&)>& check) {
    TShot shot;
    PollFor([&] { return check(shot = Capture("root", evidence)); });
    return shot;
  };

  std::atomic<bool> userDone{false};
  std::thread user([&] {
    struct TDone {
      std::atomic<bool>& Flag;
      ~TDone() { Flag = true; }
    } done{userDone};
    RunTool({"xdotool", "windowactivate", "--sync", formId});
    ASSERT_TRUE(PollFor([&] { return form->Active; }));

    // Resting on the sub-menu item: nothing at 399 ms, the sub-menu at 400 ms.
    Click(Centre(entries[0].Rect, origin));
    ASSERT_TRUE(PollFor([&] { return PopupLevels() == 1; })) << "File opened";
    const TShot bordered = PollSettledCapture("root", "menu-thin-border.png");
    ASSERT_EQ(bordered.W, 1920);
    const TRect popupRect = WindowRect(PopupWindow());
    for (TPoint p : {TPoint{popupRect.left, popupRect.top + 5}, TPoint{popupRect.right - 1, popupRect.top + 5},
                     TPoint{popupRect.left + 5, popupRect.top}, TPoint{popupRect.left + 5, popupRect.bottom - 1}})
      EXPECT_EQ(bordered.At(p.x, p.y), frame) << "the popup's border at " << p.x << "," << p.y;
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(popupAt.x + layout.Boxes[1].Rect.left + 20),
             std::to_string(popupAt.y + (layout.Boxes[1].Rect.top + layout.Boxes[1].Rect.bottom) / 2)});
    const TShot hovered = shotWhen("menu-hover-recent.png", [&](const TShot& s) { return s.W > 0 && litAt(s, 1); });
    EXPECT_TRUE(litAt(hovered, 1)) << "the item under the mouse is lit";
    TFakeClock::Advance(399);
    // Nothing to wait for: the sub-menu must not open, so the loop is given time to
    // have looked at the clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(PopupLevels(), 1) << "not before 400 ms";
    TFakeClock::Advance(1);
    EXPECT_TRUE(PollFor([&] { return PopupLevels() == 2; })) << "the sub-menu opens at 400 ms";
    PollSettledCapture("root", "menu-hover-submenu.png");

    // Resting on a plain item of the first level closes the sub-menu as late.
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(popupAt.x + layout.Boxes[2].Rect.left + 20),
             std::to_string(popupAt.y + (layout.Boxes[2].Rect.top + layout.Boxes[2].Rect.bottom) / 2)});
    shotWhen("menu-hover-close.png", [&](const TShot& s) { return s.W > 0 && litAt(s, 2); });
    EXPECT_EQ(PopupLevels(), 2) << "still open on the way";
    TFakeClock::Advance(400);
    EXPECT_TRUE(PollFor([&] { return PopupLevels() == 1; })) << "closed after resting on Close";
    RunTool({"xdotool", "key", "Escape"});
    EXPECT_TRUE(PollFor([&] { return PopupLevels() == 0; }));
    EXPECT_EQ(log->Count, 0);

    // F10 selects the first entry, Down opens it; Escape closes.
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(origin.x + formW - 30),
             std::to_string(origin.y + formH - 30)});
    RunTool({"xdotool", "key", "F10"});
    EXPECT_TRUE(entryLit(shotWhen("menu-bar-f10.png", [&](const TShot& s) { return s.W > 0 && entryLit(s, 0); }), 0))
        << "F10 lights File";
    EXPECT_EQ(PopupLevels(), 0) << "the bar is selected, nothing opened";
    RunTool({"xdotool", "key", "Down"});
    EXPECT_TRUE(PollFor([&] { return PopupLevels() == 1; })) << "Down opens File";
    EXPECT_EQ(WindowRect(PopupWindow()).left, popupAt.x);
    RunTool({"xdotool", "key", "Escape"});
    EXPECT_TRUE(PollFor([&] { return PopupLevels() == 0; }));

    // Alt alone selects the bar, Right moves to Edit, Enter opens Edit under its entry.
    RunTool({"xdotool", "key", "alt"});
    EXPECT_TRUE(entryLit(shotWhen("menu-bar-alt.png", [&](const TShot& s) { return s.W > 0 && entryLit(s, 0); }), 0))
        << "Alt lights File";
    RunTool({"xdotool", "key", "Right"});
    const TShot right = shotWhen("menu-bar-alt-right.png", [&](const TShot& s) { return s.W > 0 && entryLit(s, 1); });
    EXPECT_TRUE(entryLit(right, 1));
    EXPECT_FALSE(entryLit(right, 0));
    RunTool({"xdotool", "key", "Return"});
    EXPECT_TRUE(PollFor([&] { return PopupLevels() == 1; })) << "Enter opens Edit";
    EXPECT_EQ(WindowRect(PopupWindow()).left, origin.x + entries[1].Rect.left);
    RunTool({"xdotool", "key", "Escape"});
    EXPECT_TRUE(PollFor([&] { return PopupLevels() == 0; }));
    // Alt again leaves the bar; Alt with another key never selects it.
    RunTool({"xdotool", "key", "alt"});
    shotWhen("menu-bar-alt-again.png", [&](const TShot& s) { return s.W > 0 && entryLit(s, 0); });
    RunTool({"xdotool", "key", "alt"});
    EXPECT_FALSE(entryLit(shotWhen("menu-bar-alt-off.png", [&](const TShot& s) { return s.W > 0 && !entryLit(s, 0); }), 0))
        << "the second Alt gives the keyboard back";
    RunTool({"xdotool", "key", "alt+x"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(entryLit(Capture("root", "menu-bar-alt-x.png"), 0)) << "Alt with a key is no Alt alone";

    // A click in another program's window takes the focus from the program: the menu
    // closes without a command.
    other = Spawn({"xmessage", "-geometry", "320x120+1300+650", "-title", "Quorvane other program", "Elsewhere"});
    std::string otherId;
    ASSERT_TRUE(PollFor([&] { return !(otherId = VisibleWindow("^Quorvane other program$")).empty(); }));
    RunTool({"xdotool", "windowactivate", "--sync", formId});
    ASSERT_TRUE(PollFor([&] { return form->Active; }));
    Click(Centre(entries[0].Rect, origin));
    ASSERT_TRUE(PollFor([&] { return PopupLevels() == 1; }));
    const TRect o = WindowRect(otherId);
    Click(TPoint{o.left + 20, o.bottom - 10});
    EXPECT_TRUE(PollFor([&] { return PopupLevels() == 0; })) << "the click elsewhere closed the menu";
    EXPECT_EQ(log->Count, 0);
  });
  app.PumpUntil([&] { return userDone.load(); }, 100000);
  user.join();
  services = nullptr;
  form = nullptr;
  pf::MSG m;
  while (pf::PeekMessage(m, 0, 0, 0, pf::PM_REMOVE)) {
  }
}
