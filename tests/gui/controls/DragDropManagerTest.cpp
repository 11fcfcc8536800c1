// In-program drags without a display: drags over a frame tree driven through its
// device, and the drag feedback form over recording services.
#include "controls/DragDropManager.h"

#include <gtest/gtest.h>

#include <functional>

#include "controls/DragForm.h"
#include "controls/FormServices.h"
#include "gui/GuiTestUtil.h"
#include "gui/controls/FrameTestUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"

namespace qv {
namespace {

// ---- In-program drags -----------------------------------------------------------------

// Accepts every drag and logs what reaches it.
class TLogHelper : public TDragDropHelper {
  QV_CLASS(TLogHelper, TDragDropHelper)
 public:
  TLogHelper(TFrameControl* c, TDragDropManager* m, std::vector<std::string>* log)
      : TDragDropHelper(c, m), Log(log) {}
  // Borrowed from the fixture, so the helper and the drag callbacks write to one vector and a test
  // can check the order between them.
  std::vector<std::string>* Log;
  bool Accepts(TDragDropData*, TFrameMouseData*) override { return true; }
  // The phase indexes the names: 0 is enter, 1 over, 2 leave. The answer 2 is the effect that
  // OnOver then logs, as in "moved place 2"; after a leave the callback reports no target and
  // effect 0, so the answer given there does not show.
  int32_t DragOver(TDragDropData*, TFrameMouseData* m, int32_t phase) override {
    static const char* const names[] = {"enter", "over", "leave"};
    Log->push_back(std::string(names[phase]) + " " + std::to_string(m->ScreenPos.x));
    return 2;
  }
  // A cancelled drag ends here too, told apart by the flag, so a helper that was entered hears of
  // either ending.
  void Drop(TDragDropData*, TFrameMouseData* m, bool cancelled) override {
    Log->push_back(std::string(cancelled ? "cancel " : "drop ") + std::to_string(m->ScreenPos.x));
  }
};

// A 400 × 200 tree: the source at the left, a drop place at the right.
class InProgramDrag : public ::testing::Test {
 public:
  void SetUp() override {
    Manager = Ref<TDragDropManager>::Adopt(Create<TDragDropManager>());
    // The source covers x 10 to 110 and the place 200 to 300. A mouse at x 150 or 350 is therefore
    // over neither, which the tests use for moves without a target.
    Source = Tree.AddProbe(Tree.Root.Get(), TRect{10, 10, 110, 60}, "src");
    Place = Tree.AddProbe(Tree.Root.Get(), TRect{200, 10, 300, 60}, "dst");
    Source->TabStop = true;
    Source->SetFocus();
  }
  // Log is the last member and so is destroyed first. Dropping the helper and the manager here
  // keeps a drag that ends late from writing to a dead vector through their pointers.
  void TearDown() override {
    Helper = nullptr;
    Manager = nullptr;
  }
  // Left to each test, because some drags must run with no helper registered. The fixture keeps
  // its own reference, so the helper outlives its entry in the manager.
  void AddHelper() {
    Helper = Ref<TLogHelper>::Adopt(Create<TLogHelper>(Place, Manager.Get(), &Log));
    Manager->RegisterHelper(Helper.Get());
  }
  // Button down on the source, which starts the drag.
  TDragDropData* Press(int32_t x = 20) {
    // The device's mouse is brought to the press position before StartDrag reads it. A drag that
    // ends before its first move therefore reports x 20.
    Tree.Mouse(x, 20, mbLeft, mkDown, mbtLeft);
    return Manager->StartDrag(Source, Tree.Device->Mouse, TDragMoveEvent::Bind<&InProgramDrag::OnOver>(this),
                              TDragEndEvent::Bind<&InProgramDrag::OnEnd>(this));
  }
  // The left button stays in the mask, since the drag is still held. At y 30 the mouse is inside
  // the vertical range of both probes, so x alone decides the target, and it is 10 below the
  // press.
  void Move(int32_t x) { Tree.Mouse(x, 30, mbLeft, mkMove); }
  // The mask is already 0 here: it tells the buttons still down after the event, while the last
  // argument names the one that changed.
  void Release(int32_t x) { Tree.Mouse(x, 30, 0, mkUp, mbtLeft); }
  // Place is null in the tests that destroy it. Testing the target first keeps a null target from
  // matching a null Place, so it is logged as "none".
  void OnOver(TFrameControl* target, TDragDropData*, TFrameMouseData*, int32_t effect) {
    Log.push_back(std::string("moved ") + (target && target == Place ? "place" : target ? "?" : "none") + " " +
                  std::to_string(effect));
  }
  // Runs inside whatever ends the drag, so Source must still hold the old pointer value at that
  // time, even when the source itself is being destroyed.
  void OnEnd(TFrameControl* target, TDragDropData* data, TFrameMouseData* mouse, bool cancelled) {
    Log.push_back(std::string("end ") + (target && target == Place ? "place" : target ? "?" : "none") +
                  (cancelled ? " cancelled " : " dropped ") + std::to_string(mouse->ScreenPos.x));
    EXPECT_EQ(data->Source, Source);
  }

  // Used when the root is the source. It leaves out the check against Source, which that test has
  // already cleared, and reads nothing from the mouse.
  void OnRootEnd(TFrameControl*, TDragDropData*, TFrameMouseData*, bool cancelled) {
    Log.push_back(std::string("root end ") + (cancelled ? "cancelled" : "dropped"));
  }

  test::TFrameTree Tree{400, 200};
  Ref<TDragDropManager> Manager;
  Ref<TLogHelper> Helper;
  // Plain pointers into the tree, which owns the probes. A test that deletes a probe sets its
  // pointer to null itself.
  test::TProbe* Source = nullptr;
  test::TProbe* Place = nullptr;
  std::vector<std::string> Log;
};

TEST_F(InProgramDrag, AMoveThenAReleaseDropsOnTheHelperUnderTheMouse) {
  AddHelper();
  Press();
  Move(150);  // between the two: no target
  Move(250);  // the source holds the capture: the move still reaches it
  Move(260);
  // Past the right edge of the place at 300: the helper gets its leave first, then the move
  // callback reports no target. Coming back to 260 counts as a fresh enter, not as an over.
  Move(350);
  Move(260);
  Release(270);
  EXPECT_EQ(Log, (std::vector<std::string>{"moved none 0", "enter 250", "moved place 2", "over 260",
                                           "moved place 2", "leave 350", "moved none 0", "enter 260",
                                           "moved place 2", "drop 260", "end place dropped 260"}))
      << "the drop comes with the last move's mouse";
  EXPECT_FALSE(Manager->IsDragging());
  Log.clear();
  Move(280);
  EXPECT_TRUE(Log.empty()) << "the ended drag no longer follows the source";
}

// A cancel reaches the helper only if a move had entered it. The cases that move to 250 log
// "cancel 250" before the end; the ones without a move end with no target at the press position
// 20.
TEST_F(InProgramDrag, CancelPaths) {
  AddHelper();
  struct TCase {
    const char* Name;
    std::function<void(InProgramDrag*)> Act;
    std::vector<std::string> Log;
  } cases[] = {
      {"release without a move", [](InProgramDrag* t) { t->Release(20); }, {"end none cancelled 20"}},
      {"another button", [](InProgramDrag* t) {
         t->Move(250);
         // The left button is still held when the right one goes down, so it is the second press
         // that ends the drag, not a release.
         t->Tree.Mouse(250, 30, mbLeft | mbRight, mkDown, mbtRight);
       },
       {"enter 250", "moved place 2", "cancel 250", "end place cancelled 250"}},
      {"Escape", [](InProgramDrag* t) {
         t->Move(250);
         TKeyboardData key;
         // Key 27 is Escape, sent through the root as a form would pass it on. The drag must also
         // mark it handled.
         key.Key = 27;
         key.Kind = kkKeyDown;
         t->Tree.Root->DispatchKey(&key);
         EXPECT_TRUE(key.Handled);
       },
       {"enter 250", "moved place 2", "cancel 250", "end place cancelled 250"}},
      {"manager ends it", [](InProgramDrag* t) { t->Manager->EndDrag(t->Source, true); }, {"end none cancelled 20"}},
  };
  for (TCase& c : cases) {
    Log.clear();
    Press();
    c.Act(this);
    EXPECT_EQ(Log, c.Log) << c.Name;
    EXPECT_FALSE(Manager->IsDragging()) << c.Name;
    // Some cases end the drag with buttons still down. Releasing both gives the next Press a mouse
    // with no button held; the log is cleared before that press, so nothing from here counts.
    Tree.Mouse(20, 20, 0, mkUp, mbtLeft);
    Tree.Mouse(20, 20, 0, mkUp, mbtRight);
  }
}

TEST_F(InProgramDrag, EscapeDuringADragDoesNotReachTheForm) {
  // The recorder watches the root for keys that bubble up unhandled, which is how a form would see
  // an Escape.
  auto formKeys = MakeRef<test::TRecorder>();
  formKeys->Watch(Tree.Root.Get(), {fnKeyBubble});
  Press();
  TKeyboardData key;
  key.Key = 27;
  key.Kind = kkKeyDown;
  Tree.Root->DispatchKey(&key);
  EXPECT_EQ(formKeys->Count(fnKeyBubble), 0) << "the drag took the Escape";
  EXPECT_EQ(Log, (std::vector<std::string>{"end none cancelled 20"}));
  // A fresh key record is needed, as the drag marked the first one handled. This second Escape
  // also shows that the recorder does hear the key, so the zero above means something.
  TKeyboardData later;
  later.Key = 27;
  later.Kind = kkKeyDown;
  Tree.Root->DispatchKey(&later);
  EXPECT_EQ(formKeys->Count(fnKeyBubble), 1) << "without a drag Escape reaches the form";
}

TEST_F(InProgramDrag, ADestroyedSourceCancels) {
  AddHelper();
  Press();
  Move(250);
  // Drops the enter and the first move, so that what remains is caused by the destruction alone.
  Log.clear();
  Tree.Root->DeleteChild(Source->Index)->Free();
  EXPECT_EQ(Log, (std::vector<std::string>{"cancel 250", "end place cancelled 250"}));
  EXPECT_FALSE(Manager->IsDragging());
  // Cleared only after the free: OnEnd runs during it and compares the drag's source with this
  // pointer.
  Source = nullptr;
}

TEST_F(InProgramDrag, ARootSourceThatGoesCancelsToo) {
  AddHelper();  // the root becomes a place to drop on
  // Registering a helper makes the manager note the root of its control. The last check of the
  // test expects that entry to go with the root.
  ASSERT_EQ(Manager->Roots.size(), 1u);
  // No button was pressed, so the drag gets mouse data of its own instead of the device's. The
  // move callback is left empty, which a drag has to allow.
  auto mouse = Ref<TFrameMouseData>::Adopt(Create<TFrameMouseData>());
  Manager->StartDrag(Tree.Root.Get(), mouse.Get(), {}, TDragEndEvent::Bind<&InProgramDrag::OnRootEnd>(this));
  // The helper and both probe pointers refer to controls that die with the root, so they are given
  // up before it.
  Helper = nullptr;
  Source = Place = nullptr;
  Tree.Root = nullptr;
  EXPECT_EQ(Log, (std::vector<std::string>{"root end cancelled"}));
  EXPECT_FALSE(Manager->IsDragging());
  EXPECT_TRUE(Manager->Roots.empty());
}

TEST_F(InProgramDrag, ANewDragCancelsTheOneStillRunning) {
  Press();
  Move(150);
  // Started without a release in between. The first drag must end inside this call, with the mouse
  // of its own last move at 150, before the new one takes over.
  Manager->StartDrag(Source, Tree.Device->Mouse, TDragMoveEvent::Bind<&InProgramDrag::OnOver>(this),
                     TDragEndEvent::Bind<&InProgramDrag::OnEnd>(this));
  EXPECT_EQ(Log, (std::vector<std::string>{"moved none 0", "end none cancelled 150"}));
  Log.clear();
  Move(250);
  Release(250);
  // A single "moved" for the single move shows that the first drag no longer listens to the
  // source.
  EXPECT_EQ(Log, (std::vector<std::string>{"moved none 0", "end none dropped 250"})) << "one end per drag";
}

TEST_F(InProgramDrag, WithoutHelpersADragEndsThroughOnEndWithNoTarget) {
  Press();
  Move(250);
  Release(250);
  // After a move, a release counts as dropped even with no target; the callback has to look at the
  // target itself. A release without any move is a cancel instead.
  EXPECT_EQ(Log, (std::vector<std::string>{"moved none 0", "end none dropped 250"}));
}

TEST_F(InProgramDrag, AHelperWhoseControlGoesIsNoTargetAnyMore) {
  AddHelper();
  Press();
  Move(250);
  // The move to 250 made this control the current target, so it disappears from under a running
  // drag.
  Tree.Root->DeleteChild(Place->Index)->Free();
  Place = nullptr;
  Log.clear();
  Move(260);
  Release(260);
  EXPECT_EQ(Log, (std::vector<std::string>{"moved none 0", "end none dropped 260"}));
  // The fixture still holds the helper here, so it was the end of the control, not of the helper,
  // that removed the entry.
  EXPECT_TRUE(Manager->Helpers.empty());
}

// ---- Drag feedback form ---------------------------------------------------------------

// Form services that record what the drag form asks of them.
class TPopupServices : public TFormServices {
  QV_CLASS(TPopupServices, TFormServices)
 public:
  using TFormServices::TFormServices;
  // Static, because the drag form makes its window itself and a test has no instance to ask
  // beforehand. The DragForm fixture resets Made to 0 before each test.
  static inline int32_t Made = 0;
  static inline bool AcceleratedAtCreation = true;
  TRect Bounds;
  bool Shown = false;
  int32_t SetBoundsCalls = 0, Shows = 0;
  Ref<TRefObject> Image;
  std::u16string GetCaption() override { return {}; }
  void SetCaption(const std::u16string&) override {}
  // Only the shown state is kept; each other index reads as false and is ignored when set.
  bool GetState(int32_t i) override { return i == fsShown && Shown; }
  void SetState(int32_t i, bool v) override {
    if (i == fsShown) Shown = v;
  }
  void GetBounds(TRect& r) override { r = Bounds; }
  // Counts every call, even one with the same rectangle, so a test can tell a skipped update from
  // a repeated one.
  void SetBounds(const TRect& r) override {
    ++SetBoundsCalls;
    Bounds = r;
  }
  bool IsForeground() override { return false; }
  int32_t ShowModal(TFormServices*) override { return 0; }
  void Refresh() override {}
  // The feedback window is expected to have no owner. Shows counts the requests, which lets a test
  // tell a window never shown from one shown and hidden again.
  bool ShowPopup(TFormServices* owner) override {
    EXPECT_EQ(owner, nullptr);
    ++Shows;
    Shown = true;
    return true;
  }
  void EndModal(int32_t) override { Shown = false; }
  void GetNormalBounds(TRect& r) override { r = Bounds; }
  bool IsKeyDown(int32_t) override { return false; }
  // With release set, the caller hands over its reference, so it is adopted here rather than added
  // to.
  void SetWindowImage(TObject* image, bool release, int32_t) override {
    Image = Ref<TRefObject>::Adopt(static_cast<TRefObject*>(image));
    EXPECT_TRUE(release);
  }
};

TFormServices* PopupFactory(uint8_t kind, TFColorA) {
  EXPECT_EQ(kind, 6);
  ++TPopupServices::Made;
  // Read while the window is being made, because the drag form changes this global only around the
  // creation; afterwards the test would see the restored value.
  TPopupServices::AcceleratedAtCreation = NewFormsAccelerated;
  return Create<TPopupServices>(kind);
}

TImage* SolidImage(int32_t w, int32_t h) {
  auto* bitmap = Create<TDirectBitmap>(w, h, pfA8R8G8B8);
  bitmap->FillRect(TRect{0, 0, w, h}, 0xFF3060C0u);
  return ImageFromBitmap(bitmap, true, u"");
}

class DragForm : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empties the window pool, so that each test starts with no window to reuse and the counts of
    // made and pooled windows are its own.
    FinalizeDragForms();
    FormFactoryHook = PopupFactory;
    TPopupServices::Made = 0;
  }
  void TearDown() override {
    FinalizeDragForms();
    FormFactoryHook = nullptr;
  }
  // The cast holds because these tests let windows come from PopupFactory alone. The window may
  // still be null until the form is first placed.
  static TPopupServices* WindowOf(TDragForm* f) { return static_cast<TPopupServices*>(f->Window); }
};

TEST_F(DragForm, AnImageIsCentredOnThePointAndDrawnInSoftware) {
  auto f = Ref<TDragForm>::Adopt(Create<TDragForm>(SolidImage(40, 30)));
  f->MoveToPoint(TPoint{100, 100}, true);
  ASSERT_NE(f->Window, nullptr);
  // Half of 40 × 30 is taken off the point: 100 - 20 = 80 and 100 - 15 = 85, and the full size
  // added again gives 120 and 115.
  EXPECT_EQ(WindowOf(f.Get())->Bounds, (TRect{80, 85, 120, 115}));
  EXPECT_TRUE(f->IsShown());
  EXPECT_TRUE(WindowOf(f.Get())->Image) << "the window took the image";
  EXPECT_EQ(f->PendingImage, nullptr);
  EXPECT_FALSE(TPopupServices::AcceleratedAtCreation);
  EXPECT_TRUE(NewFormsAccelerated) << "the setting is put back";
  f->MoveTo(200, 50);
  EXPECT_EQ(WindowOf(f.Get())->Bounds, (TRect{180, 35, 220, 65}));
  const int32_t calls = WindowOf(f.Get())->SetBoundsCalls;
  f->MoveTo(200, 50);
  EXPECT_EQ(WindowOf(f.Get())->SetBoundsCalls, calls) << "an unchanged place is not set again";
}

TEST_F(DragForm, WithoutAnImageNoWindowShows) {
  auto f = Ref<TDragForm>::Adopt(Create<TDragForm>(nullptr));
  f->MoveToPoint(TPoint{100, 100}, true);
  EXPECT_FALSE(f->IsShown());
  f->Show();
  EXPECT_FALSE(f->IsShown());
  // Both outcomes are allowed: no window at all, or one that was made but never asked to show.
  if (f->Window) {
    EXPECT_EQ(WindowOf(f.Get())->Shows, 0);
  }
}

TEST_F(DragForm, AHiddenMoveKeepsOnlyThePointAndShowAppearsThere) {
  auto f = Ref<TDragForm>::Adopt(Create<TDragForm>(SolidImage(40, 30)));
  f->MoveToPoint(TPoint{100, 100}, true);
  // The same point with the flag off hides the form but keeps its window, which the calls below
  // still count on.
  f->MoveToPoint(TPoint{100, 100}, false);
  ASSERT_FALSE(f->IsShown());
  const int32_t calls = WindowOf(f.Get())->SetBoundsCalls;
  f->MoveTo(300, 400);
  EXPECT_EQ(f->Pos, (TPoint{300, 400}));
  EXPECT_EQ(WindowOf(f.Get())->SetBoundsCalls, calls);
  EXPECT_FALSE(f->IsShown());
  f->Show();
  EXPECT_TRUE(f->IsShown());
  // The bounds come from the point stored while hidden: 300 - 20 = 280 and 400 - 15 = 385.
  EXPECT_EQ(WindowOf(f.Get())->Bounds, (TRect{280, 385, 320, 415}));
}

TEST_F(DragForm, TheNextDragReusesThePooledWindow) {
  TFormServices* first;
  {
    auto f = Ref<TDragForm>::Adopt(Create<TDragForm>(SolidImage(40, 30)));
    f->MoveToPoint(TPoint{100, 100}, true);
    // Kept past the end of the form. The pointer stays usable because the window goes to the pool
    // instead of being freed.
    first = f->Window;
  }
  EXPECT_EQ(DragWindowPoolCount(), 1);
  EXPECT_FALSE(IsFormShown(first)) << "a window goes back to the pool hidden";
  // An image of another size, to show that a pooled window is reused whatever it displayed before.
  auto g = Ref<TDragForm>::Adopt(Create<TDragForm>(SolidImage(10, 10)));
  g->MoveToPoint(TPoint{5, 5}, true);
  EXPECT_EQ(g->Window, first);
  EXPECT_EQ(TPopupServices::Made, 1);
  EXPECT_EQ(DragWindowPoolCount(), 0);
}

TEST_F(DragForm, WithoutAFormFactoryTheFormStaysWindowless) {
  FormFactoryHook = nullptr;
  auto f = Ref<TDragForm>::Adopt(Create<TDragForm>(SolidImage(40, 30)));
  f->MoveToPoint(TPoint{100, 100}, true);
  EXPECT_FALSE(f->IsShown());
  EXPECT_EQ(f->Window, nullptr);
}

TEST_F(InProgramDrag, TheDragImageFollowsTheMouseAndGoesWithTheDrag) {
  // This test uses the drag fixture, which knows nothing of windows, so it clears the pool and
  // sets the factory itself and undoes both at the end.
  FinalizeDragForms();
  FormFactoryHook = PopupFactory;
  TDragDropData* data = Press(20);
  data->SetImage(SolidImage(40, 30), TPoint{5, 10});
  ASSERT_NE(Manager->DragForm, nullptr);
  auto* window = static_cast<TPopupServices*>(Manager->DragForm->Window);
  ASSERT_NE(window, nullptr);
  // The point given with the image is its top left corner for the mouse position at the press,
  // (20, 20). Later moves shift it by the distance from there: at (120, 30) it is 5 + 100 = 105
  // and 10 + 10 = 20.
  EXPECT_EQ(window->Bounds, (TRect{5, 10, 45, 40}));
  EXPECT_TRUE(window->Shown);
  Move(120);  // 100 to the right, 10 down
  EXPECT_EQ(window->Bounds, (TRect{105, 20, 145, 50}));
  Release(120);
  EXPECT_EQ(Manager->DragForm, nullptr);
  // The drag form is gone, but its window lives on in the pool, so the pointer may still be read
  // until the pool is emptied below.
  EXPECT_FALSE(window->Shown);
  EXPECT_EQ(DragWindowPoolCount(), 1);
  FinalizeDragForms();
  FormFactoryHook = nullptr;
}

}  // namespace
}  // namespace qv
