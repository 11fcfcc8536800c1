/*
 * Tests form services through a form that has no window and keeps its bounds and states in plain
 * fields. A factory hook makes such forms where the code under test creates them, and a display
 * hook supplies invented monitors, so placement can be checked to the pixel. The fixture installs
 * one 1920 by 1040 work area before each test and restores the display hook afterwards; tests that
 * need a second monitor replace the list. Other tests follow modal ownership, the link from
 * controls to their form, component layout and popups posted to the main loop.
 */
#include "controls/FormServices.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/Screen.h"
#include "gui/GuiTestUtil.h"
#include "gui/controls/FrameTestUtil.h"
#include "shell/Menus.h"

namespace qv {
namespace {

// Form services without a window: bounds, states and the normal bounds kept in fields.
class TTestForm : public TFormServices {
  QV_CLASS(TTestForm, TFormServices)
 public:
  using TFormServices::TFormServices;
  TRect Bounds, Normal;
  bool States[5] = {};
  // Tells a form that was left alone from one that was set to the bounds it already had.
  int32_t SetBoundsCalls = 0;
  bool ThrowInModal = false;
  // Remains -1 when ShowModal was not reached or had no owner.
  int32_t OwnerCountInModal = -1;
  TFColorA Background = 0;
  TObject* MenuHost = nullptr;

  TObject* GetMenuHost() override { return MenuHost; }

  std::u16string GetCaption() override { return {}; }
  void SetCaption(const std::u16string&) override {}
  bool GetState(int32_t i) override { return i >= 0 && i < 5 && States[i]; }
  // Only a real change of the maximized state moves the bounds: entering it saves them to Normal
  // and leaving it brings them back. Setting it twice therefore does not overwrite Normal with the
  // maximized bounds.
  void SetState(int32_t i, bool v) override {
    if (i == fsMaximized && v && !States[i]) Normal = Bounds;
    if (i == fsMaximized && !v && States[i]) Bounds = Normal;
    States[i] = v;
  }
  void GetBounds(TRect& r) override { r = Bounds; }
  void SetBounds(const TRect& r) override {
    ++SetBoundsCalls;
    Bounds = r;
  }
  bool IsForeground() override { return false; }
  // Notes the owner's count before it may throw, so both ways out can be checked against the count
  // during the modal run.
  int32_t ShowModal(TFormServices* owner) override {
    OwnerCountInModal = owner ? owner->ModalCount : -1;
    if (ThrowInModal) throw std::runtime_error("modal loop failed");
    return 2;
  }
  void Refresh() override {}
  bool ShowPopup(TFormServices*) override { return false; }
  void EndModal(int32_t) override {}
  void GetNormalBounds(TRect& r) override { r = States[fsMaximized] ? Normal : Bounds; }
  TRect GetFrameExtents() override { return Frame; }
  bool IsKeyDown(int32_t) override { return false; }
  TRect Frame{};
};

// Returns a reference that the caller has to adopt or release.
TFormServices* TestFactory(uint8_t kind, TFColorA background) {
  auto* f = Create<TTestForm>(kind);
  f->Background = background;
  return f;
}

// Writes Bounds directly, which keeps SetBoundsCalls at 0 for tests that count the calls.
Ref<TTestForm> NewForm(const TRect& bounds) {
  auto f = Ref<TTestForm>::Adopt(Create<TTestForm>(0));
  f->Bounds = bounds;
  return f;
}

// Lays out the given work areas as the display monitors for one test.
class FormServices : public ::testing::Test {
 protected:
  // Static, because the display hook below is a lambda without captures and has nowhere else to
  // find the areas.
  static inline std::vector<TRect> Works;
  void SetMonitors(std::vector<TRect> works) {
    Works = std::move(works);
    DisplayEnumHook = [] {
      std::vector<platform::TDisplayInfo> out;
      for (const TRect& w : Works) {
        platform::TDisplayInfo d;
        // The monitor reaches 40 px below its work area, so code that used the full bounds by
        // mistake would give different numbers.
        d.Left = w.left, d.Top = w.top, d.Right = w.right, d.Bottom = w.bottom + 40;
        d.WorkLeft = w.left, d.WorkTop = w.top, d.WorkRight = w.right, d.WorkBottom = w.bottom;
        // The list is still empty for the first area only, which makes that one the primary
        // monitor.
        d.Primary = out.empty();
        out.push_back(d);
      }
      return out;
    };
    // Dropped after the hook has changed, so a screen set up from the earlier monitors does not
    // stay in use.
    FreeScreen();
  }
  void SetUp() override {
    // Must be saved first, since SetMonitors replaces the hook.
    FSavedEnum = DisplayEnumHook;
    SetMonitors({TRect{0, 0, 1920, 1040}});
  }
  void TearDown() override {
    DisplayEnumHook = FSavedEnum;
    FreeScreen();
    FormFactoryHook = nullptr;
  }
  TDisplayEnumHook FSavedEnum = nullptr;
};

TEST_F(FormServices, CreationGoesThroughTheFactoryAndTakesTheDefaultBounds) {
  FormFactoryHook = nullptr;
  EXPECT_EQ(CreateFormServices(1, true), nullptr);

  FormFactoryHook = TestFactory;
  auto placed = Ref<TTestForm>::Adopt(static_cast<TTestForm*>(CreateFormServices(3, true)));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->Kind, 3);
  // The default is 1344 by 832, which is 70 % of the work area's width and 80 % of its height,
  // centred: (1920 - 1344) / 2 = 288 and (1040 - 832) / 2 = 104.
  EXPECT_EQ(placed->Bounds, (TRect{288, 104, 1632, 936}));
  EXPECT_EQ(placed->Background, GetStylesStore(ssLightScheme)->RampColor(0.0f));
  // With false no default bounds are set, hence no SetBounds call. The main-form check below
  // counts the living services, because placed is the first only if these two are the only ones.
  auto unplaced = Ref<TTestForm>::Adopt(static_cast<TTestForm*>(CreateFormServices(0, false)));
  EXPECT_EQ(unplaced->SetBoundsCalls, 0);
  // Only the first living services are the main form.
  EXPECT_EQ(placed->MainForm, TFormServices::InstanceCount() == 2);
  EXPECT_FALSE(unplaced->MainForm);
}

// Dialog services are never the main form, come with a root control or not at all, and
// draw in software only when asked, leaving the flag as it was.
TFrameControl* gDialogRoot = nullptr;
// The flag as the factory saw it, since it is back at its old value once the creating call
// returns.
bool gAcceleratedAtCreation = false;
TFormServices* DialogFactory(uint8_t kind, TFColorA background) {
  gAcceleratedAtCreation = NewFormsAccelerated;
  auto* f = static_cast<TTestForm*>(TestFactory(kind, background));
  // Copies the global root, so a test that leaves it null gets a form without a root.
  f->RootControl = gDialogRoot;
  return f;
}

TEST_F(FormServices, DialogsAreNeverTheMainFormAndNeedARootControl) {
  FormFactoryHook = nullptr;
  EXPECT_EQ(CreateDialogServices(fkDialog), nullptr);

  test::TFrameTree tree(10, 10, false);
  FormFactoryHook = DialogFactory;
  const int32_t living = TFormServices::InstanceCount();
  gDialogRoot = nullptr;
  EXPECT_EQ(CreateDialogServices(fkDialog), nullptr);
  EXPECT_EQ(TFormServices::InstanceCount(), living);  // the rootless form was freed

  gDialogRoot = tree.Root.Get();
  const bool saved = NewFormsAccelerated;
  for (const TDialogDrawing drawing : {ddAsNewForms, ddSoftware}) {
    // Set again for each pass, so that lowering it for ddSoftware and putting it back can both be
    // seen.
    NewFormsAccelerated = true;
    auto dialog = Ref<TTestForm>::Adopt(static_cast<TTestForm*>(CreateDialogServices(fkSizeableDialog, drawing)));
    ASSERT_TRUE(dialog) << int(drawing);
    EXPECT_EQ(dialog->Kind, fkSizeableDialog);
    EXPECT_FALSE(dialog->MainForm) << "first living services, made as a dialog";
    EXPECT_EQ(TFormServices::InstanceCount(), living + 1);
    EXPECT_EQ(dialog->Bounds, (TRect{288, 104, 1632, 936}));
    EXPECT_EQ(gAcceleratedAtCreation, drawing == ddAsNewForms) << int(drawing);
    EXPECT_TRUE(NewFormsAccelerated);
    // The root belongs to the tree, so it is taken off before the dialog is released.
    dialog->RootControl = nullptr;
  }
  NewFormsAccelerated = saved;
  gDialogRoot = nullptr;
}

TEST_F(FormServices, PlacementTextSavesRelativeToTheWorkAreaCentre) {
  auto f = NewForm(TRect{100, 50, 900, 650});
  std::u16string text;
  SaveFormPlacement(text, f.Get(), TRect{});
  // The work area's centre is (960, 520) and the form's is (500, 350), which gives -460 and -170,
  // followed by the size.
  EXPECT_EQ(text, u"-460,-170,800,600");
  SetFormMaximized(f.Get(), true);
  // Bounds now cover the screen, yet the text stays the same apart from the closing 1, because it
  // is made from the normal bounds.
  f->Bounds = TRect{0, 0, 1920, 1040};
  SaveFormPlacement(text, f.Get(), TRect{0, 0, 1920, 1040});
  EXPECT_EQ(text, u"-460,-170,800,600,1");
  SaveFormPlacement(text, nullptr, TRect{});
  EXPECT_EQ(text, u"");
}

// A window manager places a new window by its frame's corner while the bounds are the
// client area's: the text holds the frame's place, so the form reopens where it stood.
TEST_F(FormServices, PlacementTextOfAFramedFormReopensItWhereItStood) {
  auto f = NewForm(TRect{101, 72, 901, 672});
  // The frame adds 1 px at the left and 22 at the top, so the saved corner is (101 - 1, 72 - 22) =
  // (100, 50), and the text equals that of an unframed form standing there.
  f->Frame = TRect{1, 22, 1, 4};
  std::u16string text;
  SaveFormPlacement(text, f.Get(), TRect{});
  EXPECT_EQ(text, u"-460,-170,800,600");
  auto reopened = NewForm(TRect{});
  RestoreFormPlacement(reopened.Get(), text, TRect{}, 800, 600);
  // Asked for at the frame's corner, the client area lands where it was.
  const TRect client{reopened->Bounds.left + 1, reopened->Bounds.top + 22, reopened->Bounds.right + 1,
                     reopened->Bounds.bottom + 22};
  EXPECT_EQ(client, (TRect{101, 72, 901, 672}));
}

TEST_F(FormServices, PlacementTextRestores) {
  struct Case {
    const char16_t* Text;
    TRect Bounds;
    bool Maximized;
  } cases[] = {
      {u"10,20", {570, 240, 1370, 840}, false},
      {u"-460,-170,800,600,1", {100, 50, 900, 650}, true},
      {u"-460,-170,800,600,0", {100, 50, 900, 650}, false},
      {u"", {560, 220, 1360, 820}, false},
      {u"x,20,abc,", {560, 240, 1360, 840}, false},
      // A damaged size keeps the defaults rather than an inverted rectangle.
      {u"0,0,-300,0", {560, 220, 1360, 820}, false},
      // Off every monitor: pulled back onto the work area.
      {u"5000,0,800,600", {560, 220, 1360, 820}, false},
      {u"99999999999,0", {560, 220, 1360, 820}, false},
  };
  // "10,20" puts the centre at (970, 540), so 800 by 600 starts at (570, 240). A part that cannot
  // be read counts as missing: "x,20,abc," keeps the 20 and takes the centre and the default size
  // for the rest. The fifth number sets the maximized state, and the bounds given are still the
  // normal ones.
  for (const Case& c : cases) {
    auto f = NewForm(TRect{});
    RestoreFormPlacement(f.Get(), c.Text, TRect{}, 800, 600);
    EXPECT_EQ(f->Bounds, c.Bounds) << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
    EXPECT_EQ(IsFormMaximized(f.Get()), c.Maximized);
  }
  // A null form has to be accepted without a crash.
  RestoreFormPlacement(nullptr, u"1,2,3,4", TRect{}, 800, 600);
}

// A size read from a settings file is never larger than the work area of the monitor
// the form lands on, so the whole form shows and its surface stays that of a screen.
TEST_F(FormServices, PlacementTextSizesAreClampedToTheMonitor) {
  SetMonitors({TRect{0, 0, 1920, 1040}, TRect{1920, 0, 3200, 1000}});
  struct Case {
    const char16_t* Text;
    TRect Bounds;
  } cases[] = {
      {u"0,0,99999999,600", {0, 220, 1920, 820}},
      {u"0,0,40000,600", {0, 220, 1920, 820}},
      {u"0,0,800,2147483647", {560, 0, 1360, 1040}},
      {u"0,0,2147483647,2147483647,1", {0, 0, 1920, 1040}},
      {u"-2147483648,-2147483648,2147483647,2147483647", {0, 0, 1920, 1040}},
      // On the second monitor: its own, smaller work area bounds the size.
      {u"1600,0,5000,600", {1920, 220, 3200, 820}},
      {u"1600,0,5000,5000", {1920, 0, 3200, 1000}},
  };
  // The offset counts from the primary monitor's centre, so 1600 puts the form's centre at x 2560,
  // on the second monitor. A width of 5000 is cut to its 1280, and a height of 5000 to 1000.
  // Around y 520 that would span 20 to 1020, so it is moved up to start at 0. The largest integers
  // must not overflow on the way.
  for (const Case& c : cases) {
    auto f = NewForm(TRect{});
    RestoreFormPlacement(f.Get(), c.Text, TRect{}, 800, 600);
    EXPECT_EQ(f->Bounds, c.Bounds) << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
  }
}

TEST_F(FormServices, FitToMonitor) {
  SetMonitors({TRect{0, 0, 1920, 1040}, TRect{1920, 0, 3200, 1000}});
  struct Case {
    TRect Start;
    bool Centre;
    TRect Result;
  } cases[] = {
      {{0, 0, 1920, 1040}, false, {0, 0, 1920, 1040}},          // exactly on the first monitor
      {{2000, 100, 3200, 900}, false, {2000, 100, 3200, 900}},  // wholly on the second
      {{1500, 100, 2100, 500}, false, {1320, 100, 1920, 500}},  // mostly on the first, off its right edge
      {{2900, 100, 3400, 500}, false, {2700, 100, 3200, 500}},  // off the second's right edge
      {{-100, -50, 300, 350}, false, {0, 0, 400, 400}},         // off the left and top
      {{10, 100, 2010, 500}, false, {-40, 100, 1960, 500}},     // wider than the work area: centred
      {{100, 900, 500, 2000}, false, {100, -30, 500, 1070}},    // taller: centred vertically
      {{1500, 100, 2100, 500}, true, {660, 320, 1260, 720}},    // centred on the best monitor
      {{5000, 5000, 5400, 5400}, false, {760, 320, 1160, 720}}, // on no monitor: primary work area centre
  };
  // The monitor showing most of the form decides. From x 1500 to 2100, 420 px lie on the first and
  // 180 on the second, so the form moves left by 180 to end at 1920. A form 2000 wide cannot fit
  // into 1920 and is centred at (1920 - 2000) / 2 = -40, keeping its size.
  for (const Case& c : cases) {
    auto f = NewForm(c.Start);
    f->FitToMonitor(c.Centre);
    EXPECT_EQ(f->Bounds, c.Result) << c.Start.left << "," << c.Start.top;
  }
  auto still = NewForm(TRect{100, 100, 500, 500});
  still->FitToMonitor(false);
  EXPECT_EQ(still->SetBoundsCalls, 0) << "a form in place is not touched";
}

TEST_F(FormServices, Geometry) {
  auto f = NewForm(TRect{10, 20, 110, 220});
  f->SetPosition(50, 60);
  EXPECT_EQ(f->Bounds, (TRect{50, 60, 150, 260}));
  f->SetSize(300, 100);
  EXPECT_EQ(f->Bounds, (TRect{50, 60, 350, 160}));
  // The form is 300 by 100, so the left edge is (101 - 300) / 2 = -99.5, cut to -99, and the top
  // is 0.5, cut to 0.
  f->CenterInRect(TRect{0, 0, 101, 101});
  EXPECT_EQ(f->Bounds, (TRect{-99, 0, 201, 100})) << "halves truncate toward zero";
  // An empty rectangle stands for the work area: (1920 - 300) / 2 = 810 and (1040 - 100) / 2 =
  // 470.
  f->CenterInRect(TRect{});
  EXPECT_EQ(f->Bounds, (TRect{810, 470, 1110, 570}));
  // Starts out non-empty to show that a null form clears the result.
  TRect r{1, 1, 1, 1};
  GetFormBounds(nullptr, r);
  EXPECT_EQ(r, TRect{});

  test::TFrameTree t(280, 80, false);
  f->SetRootControl(t.Root.Get());
  // The form is 300 by 100 around a root of 280 by 80, so 20 px are added each way and the client
  // size 400 by 200 gives 420 by 220.
  f->SetClientSize(400, 200);
  EXPECT_EQ(f->Bounds, (TRect{810, 470, 1230, 690})) << "the frame around the root is kept";
  f->SetRootControl(nullptr);
}

TEST_F(FormServices, ShowModalFormRestoresTheOwnerCount) {
  auto owner = NewForm(TRect{});
  auto form = NewForm(TRect{});
  auto earlier = NewForm(TRect{});
  // An owner from before, to show that the call puts back the previous value and does not just
  // clear it.
  form->ModalOwner = earlier.Get();
  owner->ModalCount = 1;

  EXPECT_EQ(ShowModalForm(form.Get(), owner.Get()), 2);
  EXPECT_EQ(form->OwnerCountInModal, 2);
  EXPECT_EQ(owner->ModalCount, 1);
  EXPECT_EQ(form->ModalOwner, earlier.Get());
  // What makes a form busy is its own modal count, not having a modal owner.
  EXPECT_FALSE(IsFormBusy(form.Get()));
  EXPECT_TRUE(IsFormBusy(owner.Get()));

  form->ThrowInModal = true;
  // The count and the old owner must come back when the modal loop throws too, or the owner would
  // stay busy for good.
  EXPECT_THROW(ShowModalForm(form.Get(), owner.Get()), std::runtime_error);
  EXPECT_EQ(owner->ModalCount, 1);
  EXPECT_EQ(form->ModalOwner, earlier.Get());
  EXPECT_EQ(ShowModalForm(nullptr, owner.Get()), 0);
  EXPECT_EQ(owner->ModalCount, 1);
}

TEST_F(FormServices, ControlsFindTheirForm) {
  test::TFrameTree t(200, 100, false);
  auto* child = t.Add<TFrameControl>(t.Root.Get(), TRect{0, 0, 50, 50});
  auto* grandChild = t.Add<TFrameControl>(child, TRect{0, 0, 10, 10});
  EXPECT_EQ(GetFormServices(grandChild), nullptr) << "not on a form";
  EXPECT_EQ(GetFormServices(nullptr), nullptr);

  auto f = NewForm(TRect{});
  f->SetRootControl(t.Root.Get());
  // The grandchild knows nothing of the form itself; it is found by going up to the root, which
  // carries the tag.
  EXPECT_EQ(GetFormServices(grandChild), f.Get());
  EXPECT_EQ(GetFormServices(t.Root.Get()), f.Get());

  // A new root takes the tag along.
  test::TFrameTree other(10, 10, false);
  f->SetRootControl(other.Root.Get());
  EXPECT_EQ(GetFormServices(grandChild), nullptr);
  EXPECT_EQ(GetFormServices(other.Root.Get()), f.Get());

  // Services freed before their root leave no way back to them.
  auto* hub = MakeRef<test::TRecorder>().Detach();
  f->Events->Subscribe(0, hub);
  // Kept only to compare with the event's sender; the services are gone by then and it must not be
  // followed.
  TFormServices* raw = f.Get();
  f = nullptr;
  EXPECT_EQ(hub->Count(0, raw), 1) << "destruction is announced";
  EXPECT_EQ(GetFormServices(other.Root.Get()), nullptr);
  // Detach left this reference in the test's hands.
  TRefObject::Release(hub);
}

TEST_F(FormServices, RootFreedBeforeTheServices) {
  // The form outlives the inner block, so the tree and its root go first and the form must drop
  // its tag for them.
  auto f = NewForm(TRect{});
  {
    test::TFrameTree t(10, 10, false);
    f->SetRootControl(t.Root.Get());
    ASSERT_NE(f->RootTag, nullptr);
  }
  EXPECT_EQ(f->RootTag, nullptr);
}

TEST_F(FormServices, ComponentFollowsItsOwnersSize) {
  test::TFrameTree t(200, 100, false);
  auto f = NewForm(TRect{});
  f->SetRootControl(t.Root.Get());
  auto* c = Create<TFormComponent>(t.Root.Get(), false, false, true);
  // Gives up the creator's reference; the component goes on living with the root it was created
  // on.
  TRefObject::Release(c);
  EXPECT_EQ(c->Services, f.Get());
  EXPECT_EQ(t.Root->FocusedChild, c);
  c->MarginLeft = 5, c->MarginTop = 6, c->MarginRight = 7, c->MarginBottom = 8;
  c->SetFollowOwner(true);
  // Following takes effect at once: the margins leave (5, 6) to (200 - 7, 100 - 8) = (193, 92).
  // When following is switched off, the last bounds stay.
  EXPECT_EQ(c->GetBoundsRect(), (TRect{5, 6, 193, 92}));
  t.Root->SetSize(300, 150);
  EXPECT_EQ(c->GetBoundsRect(), (TRect{5, 6, 293, 142}));
  c->SetFollowOwner(false);
  t.Root->SetSize(100, 50);
  EXPECT_EQ(c->GetBoundsRect(), (TRect{5, 6, 293, 142}));
}

// A menu host that records the popups it is asked to show.
class TPopupHost : public TMenuServices {
  QV_CLASS(TPopupHost, TMenuServices)
 public:
  std::vector<TPoint> Shown;
  // Required by the base class but not needed for popups, so it makes no item.
  TMainMenuItem* CreateMainItem(int32_t, const std::u16string&, TMenuDesc*) override { return nullptr; }
  void Popup(int32_t x, int32_t y, TMenuDesc*) override { Shown.push_back(TPoint{x, y}); }
};

TEST_F(FormServices, PopupMenuAtPostsThroughTheFormsMenuHost) {
  test::TAppScope app;
  auto host = Ref<TPopupHost>::Adopt(Create<TPopupHost>());
  auto f = NewForm(TRect{});
  auto menu = Ref<TMenuDesc>::Adopt(Create<TMenuDesc>(u"context"));
  menu->AddCommand(u"One", 1);

  // No host, no services, no menu: nothing is posted; a handed-over menu is released.
  TRefObject::AddRef(menu.Get());
  // With true as the last argument the call takes over the reference added above, even when it
  // fails. A count back at 1 shows that it was released.
  EXPECT_FALSE(PopupMenuAt(f.Get(), menu.Get(), 10, 20, true));
  EXPECT_EQ(menu->RefCount(), 1);
  TRefObject::AddRef(menu.Get());
  EXPECT_FALSE(PopupMenuAt(nullptr, menu.Get(), 10, 20, true));
  EXPECT_EQ(menu->RefCount(), 1);
  EXPECT_FALSE(PopupMenuAt(f.Get(), menu.Get(), 10, 20, false));
  EXPECT_EQ(menu->RefCount(), 1) << "a menu not handed over stays the caller's";
  f->MenuHost = host.Get();
  EXPECT_FALSE(PopupMenuAt(f.Get(), nullptr, 10, 20, true));
  auto empty = Ref<TMenuDesc>::Adopt(Create<TMenuDesc>(u"empty"));
  EXPECT_FALSE(PopupMenuAt(f.Get(), empty.Get(), 10, 20, false)) << "an empty menu is not posted";
  // A valid object of the wrong class, to show that the host's type is checked before it is used.
  auto plain = Ref<TRefObject>::Adopt(Create<TRefObject>());
  f->MenuHost = plain.Get();
  EXPECT_FALSE(PopupMenuAt(f.Get(), menu.Get(), 10, 20, false)) << "a host must be menu services";

  f->MenuHost = host.Get();
  TRefObject::AddRef(menu.Get());
  EXPECT_TRUE(PopupMenuAt(f.Get(), menu.Get(), 10, 20, true));
  EXPECT_TRUE(host->Shown.empty()) << "the popup opens from the main loop, not inside the call";
  // Runs the main loop until the posted request has reached the host or the time limit passes.
  EXPECT_TRUE(app.PumpUntil([&] { return !host->Shown.empty(); }, 2000));
  EXPECT_EQ(host->Shown, (std::vector<TPoint>{{10, 20}}));
  EXPECT_EQ(menu->RefCount(), 1) << "the handed-over reference went with the request";
}

}  // namespace
}  // namespace qv
