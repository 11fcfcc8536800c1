// The frame-hosting form over offscreen SDL windows: one paint per batch of input,
// the mouse watch that finishes a drag released outside and clears hover after the
// mouse left, modifier keys that re-run the hit test, swallowed keys, tick pacing
// on an injected clock, and the tick interval from the display refresh rate.
#include "controls/DrawFrameForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "controls/FrameControl.h"
#include "gui/FakeClock.h"
#include "gui/GuiTestUtil.h"
#include "render3d/FormSurfaceHook.h"
#include "shell/AppPostman.h"
#include "shell/Application.h"
#include "shell/WinForms.h"

using namespace qv;
using namespace qv::test;
namespace pf = qv::platform;

namespace {

// A control that logs what reaches it and repaints itself on every move.
class TLogControl : public TFrameControl {
  QV_CLASS(TLogControl, TFrameControl)
 public:
  // A null log is allowed: the root control gets one, so events landing on it outside the child
  // leave no entry. MouseEvent and MouseLeave test the pointer before writing.
  TLogControl(TDrawFrame* frame, std::vector<std::string>* log) : TFrameControl(frame), Log(log) {}
  std::vector<std::string>* Log;
  int32_t HitTests = 0;
  int32_t Ticks = 0;
  TPoint LastPos;
  TControlStyles* FindStyles() override { return nullptr; }
  // Counted before the base class answers, so a test can take the difference around one input and
  // see whether the hit test ran again.
  int32_t MouseHitTest(TFrameMouseData* m) override {
    ++HitTests;
    return TFrameControl::MouseHitTest(m);
  }
  void MouseEvent(TFrameMouseData* m) override {
    static const char* const kinds[] = {"move", "down", "up", "dbl", "wheel"};
    // The bound on Kind keeps the lookup inside the five names. The button number is appended only
    // when it is not 0, so a press of button 1 logs "down1" and a plain move logs "move".
    if (Log) Log->push_back(std::string(m->Kind < 5 ? kinds[m->Kind] : "?") + (m->Button ? std::to_string(m->Button) : ""));
    LastPos = TPoint{m->X, m->Y};
    // Each delivered event leaves something to paint. Without this the paint counts in the
    // batching test would have nothing to measure.
    Invalidate();
    TFrameControl::MouseEvent(m);
  }
  void MouseLeave(TDrawFrame* frame) override {
    if (Log) Log->push_back("leave");
    TFrameControl::MouseLeave(frame);
  }
  void Tick() override { ++Ticks; }
};

// Counts paint passes and leaves the drawing to the base class. The same type serves as the modal
// dialog, and each instance keeps its own count.
class TCountingForm : public TDrawFrameForm {
  QV_CLASS(TCountingForm, TDrawFrameForm)
 public:
  TCountingForm() : TDrawFrameForm(false) {}
  int32_t Paints = 0;
  void PaintSurface(TDevDrawSurface* s) override {
    ++Paints;
    TDrawFrameForm::PaintSurface(s);
  }
};

class TCountingDrawer : public TWinDevDrawer {
  QV_CLASS(TCountingDrawer, TWinDevDrawer)
 public:
  // Static because the surface hook creates the drawer and the tests hold no pointer to it. SetUp
  // resets it, and tests compare differences since the first paints of a form already count.
  static inline int32_t Presents = 0;
  bool Present(TRefreshParams* params) override {
    ++Presents;
    return TWinDevDrawer::Present(params);
  }
};

// Gives a form a surface whose presents are counted. An object that is not a TDrawForm gets false
// and is left untouched.
bool CountingSurfaceHook(TObject* object, bool) {
  auto* form = dynamic_cast<TDrawForm*>(object);
  if (!form) return false;
  form->SetSurface(Create<TDevDrawSurface>(Create<TCountingDrawer>()));
  return true;
}

// The hooks are plain function pointers without a context argument, so the values they report live
// in globals. The cursor is in screen coordinates, which is why tests fill it through ScreenOf.
TPoint gCursor;
TPoint TestCursor() { return gCursor; }
int32_t gRate = 60;
int32_t TestRate() { return gRate; }
int32_t gNow = 0;
int32_t TestClock() { return gNow; }

class DrawFrameForm : public ::testing::Test {
 protected:
  // The hooks go in before any form exists, so the first surface, cursor query and timer interval
  // already come from the test. Each old value is kept for TearDown.
  void SetUp() override {
    // The last argument 0 keeps a driver already chosen in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    FSavedHook = std::exchange(FormSurfaceHook, &CountingSurfaceHook);
    FSavedCursor = std::exchange(FrameFormCursorHook, &TestCursor);
    FSavedRate = std::exchange(FrameFormRefreshRateHook, &TestRate);
    ASSERT_TRUE(InitWinForms(true));
    InitDrawForms();
    TCountingDrawer::Presents = 0;
    // Reset per test because the refresh rate test leaves 2400 behind.
    gRate = 60;
  }
  // Order matters: the test's reference to the root control goes first, then the form, then the
  // deferred handlers and shared timer that the form may have used, and the libraries last. The
  // hooks return to their old values once no form is left to call them.
  void TearDown() override {
    Control = nullptr;
    Root = nullptr;
    if (Form) TRefObject::Free(std::exchange(Form, nullptr));
    FreeDeferredHandlers();
    FreeSharedMultiTimer();
    FinalizeDrawForms();
    FinalizeWinForms();
    FormSurfaceHook = FSavedHook;
    FrameFormCursorHook = FSavedCursor;
    FrameFormRefreshRateHook = FSavedRate;
    ClearFormColor();
  }
  // A shown 200 × 150 form whose root control has one logging child at (20, 20, 100, 80).
  void MakeForm() {
    Form = Create<TCountingForm>();
    Form->SetBounds(TRect{100, 100, 300, 250});
    TRefObject::AddRef(Form->Root);  // the root control holds its frame
    Root = Ref<TLogControl>::Adopt(Create<TLogControl>(Form->Root, nullptr));
    Root->SetSize(200, 150);
    Control = Create<TLogControl>(Root->CreateChildFrame(), &Log);
    Control->SetBounds(TRect{20, 20, 100, 80});
    // Drops the reference from creation. The tree keeps the control alive, so Control is a
    // borrowed pointer from here on.
    TRefObject::Release(Control);
    Form->SetVisible(true);
    // Waits for a first paint and for an empty update region, so a paint left over from showing
    // the form cannot slip into a test's count. The log is then emptied of anything the start-up
    // produced.
    ASSERT_TRUE(FApp.PumpUntil([&] { return Form->Paints > 0 && !Pending(); }));
    Log.clear();
  }
  bool Pending() {
    pf::RECT r;
    return pf::GetUpdateRect(Form->Controller->Handle(), r);
  }
  // Turns a client position into a screen position. Points outside the client area are fine and
  // are used on purpose: x = -40 lies left of the form and x = 250 lies beyond its width of 200.
  TPoint ScreenOf(int32_t x, int32_t y) {
    const TPoint o = Form->Controller->ClientToScreen(TPoint{0, 0});
    return TPoint{o.x + x, o.y + y};
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the application outlives
  // the form and the finalizers.
  TAppScope FApp;
  TCountingForm* Form = nullptr;
  Ref<TLogControl> Root;
  TLogControl* Control = nullptr;
  std::vector<std::string> Log;
  TFormSurfaceHook FSavedHook = nullptr;
  TCursorPosHook FSavedCursor = nullptr;
  TRefreshRateHook FSavedRate = nullptr;
};

TEST_F(DrawFrameForm, PostedBatchOfMovesPaintsAndPresentsOnce) {
  MakeForm();
  gCursor = ScreenOf(50, 30);  // the watch that the moves start sees the cursor inside
  // Outside a batch every move paints on its own.
  int32_t paints = Form->Paints, presents = TCountingDrawer::Presents;
  // The arguments are held buttons, x, y, button and kind. With no batch open, each call paints
  // before it returns, which gives the two paints expected below.
  Form->MouseEvent(0, 30, 30, 0, mkMove);
  Form->MouseEvent(0, 40, 30, 0, mkMove);
  EXPECT_EQ(Form->Paints - paints, 2);

  paints = Form->Paints;
  presents = TCountingDrawer::Presents;
  bool delivered = false;
  // Handle runs from the message pump, which is what makes its two moves one batch: both reach the
  // control, but their invalidations are painted together.
  struct TReceiver {
    TCountingForm* Form;
    bool* Delivered;
    void Handle(int32_t, TObject*&) {
      Form->MouseEvent(0, 50, 30, 0, mkMove);
      Form->MouseEvent(0, 60, 40, 0, mkMove);
      *Delivered = true;
    }
  } receiver{Form, &delivered};
  Ref<TAppPostBox> box = AppPostman->CreatePostBox(TAppPostman::THandler::Bind<&TReceiver::Handle>(&receiver));
  ASSERT_TRUE(box->Post(1, nullptr));
  // Waiting for delivery alone could stop before the batch's paint, so the update region has to be
  // empty as well.
  ASSERT_TRUE(FApp.PumpUntil([&] { return delivered && !Pending(); }));
  EXPECT_EQ(Log, (std::vector<std::string>{"move", "move", "move", "move"}));
  EXPECT_EQ(Form->Paints - paints, 1);
  EXPECT_EQ(TCountingDrawer::Presents - presents, 1);
  // The handler is bound to a local object, so it is detached before that object goes out of
  // scope.
  box->ClearHandler();
}

TEST_F(DrawFrameForm, ReleaseOutsideIsFinishedByTheWatchAtTheCursor) {
  MakeForm();
  const HWND h = Form->Controller->Handle();
  // The position is packed with x in the low word and y in the high word, here (30, 30). That is
  // inside the child, at (10, 10) in its own coordinates.
  pf::SendMessage(h, pf::WM_LBUTTONDOWN, pf::MK_LBUTTON, (30 & 0xFFFF) | (30 << 16));
  ASSERT_EQ(Log, (std::vector<std::string>{"down1"}));
  EXPECT_TRUE(Form->Tracking);
  EXPECT_TRUE(IsTimerEnabled(Form->MouseWatchTimer));
  // The button went up over another window: the form never got the message.
  gCursor = ScreenOf(-40, 10);
  Form->MouseWatch(nullptr);  // still captured: nothing happens
  EXPECT_EQ(Log.size(), 1u);
  // Capture is dropped without any button-up message. The next watch call finds the press still
  // tracked but the capture gone, and delivers the release itself.
  pf::ReleaseCapture();
  Form->MouseWatch(nullptr);
  // At least two entries, because a leave may follow the release. Only the second entry is
  // compared.
  ASSERT_GE(Log.size(), 2u);
  EXPECT_EQ(Log[1], "up1");
  // Positions are relative to the control even outside it: (-40, 10) in the form minus the child's
  // origin (20, 20) gives (-60, -10).
  EXPECT_EQ(Control->LastPos, (TPoint{-40 - 20, 10 - 20})) << "the release is where the cursor is";
  EXPECT_FALSE(Form->Tracking);
  EXPECT_FALSE(IsTimerEnabled(Form->MouseWatchTimer)) << "outside and nothing tracked: the watch stops";
}

TEST_F(DrawFrameForm, LeavingClearsHoverThroughTheRunningWatch) {
  MakeForm();
  gCursor = ScreenOf(30, 30);
  Form->MouseEvent(0, 30, 30, 0, mkMove);
  ASSERT_TRUE(IsTimerEnabled(Form->MouseWatchTimer));
  // The condition is never true, so the pump runs until its limit. That gives the watch timer time
  // to fire with the cursor inside, where it must neither report a leave nor stop.
  FApp.PumpUntil([] { return false; }, 120);
  EXPECT_TRUE(IsTimerEnabled(Form->MouseWatchTimer)) << "the cursor is still inside";
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "leave"), 0);
  // Only the reported cursor changes and no message is sent, so the leave can come from nowhere
  // but the timer.
  gCursor = ScreenOf(250, 30);  // beyond the right edge, no button held
  ASSERT_TRUE(FApp.PumpUntil([&] { return std::count(Log.begin(), Log.end(), "leave") > 0; }, 2000));
  EXPECT_FALSE(IsTimerEnabled(Form->MouseWatchTimer));
}

TEST_F(DrawFrameForm, ModifierKeysRecheckTheHoverOnlyWhenTheyChange) {
  MakeForm();
  // An empty callback, because a form without one leaves keys alone, as HandledKeyIsSwallowed
  // shows.
  Form->KeyCallback = TMethod<void(TKeyboardData*)>::FromCode([](void*, TKeyboardData*) {}, nullptr);
  // Puts the hover on the control first, so a recheck has something to hit.
  Form->MouseEvent(0, 30, 30, 0, mkMove);
  struct {
    uint16_t Key;
    uint8_t Kind;
    int32_t Rechecks;
  } steps[] = {
      {17, kkKeyDown, 1},  // Ctrl down
      {17, kkKeyDown, 0},  // auto-repeat: nothing changed
      {65, kkKeyDown, 0},  // not a modifier
      {17, kkKeyUp, 1},    // Ctrl up
      {16, kkKeyDown, 1},  // Shift
      {91, kkKeyDown, 1},  // Windows key
  };
  for (const auto& s : steps) {
    // The rows run in order on one form and the modifier state carries over. Ctrl is up again
    // after the fourth row, while Shift and the Windows key stay down, which the final check of
    // the bits relies on.
    const int32_t before = Control->HitTests;
    Form->KeyEvent(0, s.Key, s.Kind);
    EXPECT_EQ(Control->HitTests - before, s.Rechecks) << "key " << s.Key << " kind " << int(s.Kind);
  }
  EXPECT_EQ(Form->Device->Mouse->Bits & 0x0F, mbShift | mbWin);
}

TEST_F(DrawFrameForm, HandledKeyIsSwallowed) {
  MakeForm();
  EXPECT_EQ(Form->KeyEvent(0, 'A', kkKeyDown), 'A') << "without a key callback the form leaves keys alone";
  Form->KeyCallback = TMethod<void(TKeyboardData*)>::FromCode(
      [](void*, TKeyboardData* k) { k->Handled = k->Key == 'A'; }, nullptr);
  // KeyEvent returns 0 for a key that was handled and the key itself otherwise. The callback does
  // not look at the kind, so the key-up of 'A' is swallowed too.
  EXPECT_EQ(Form->KeyEvent(0, 'A', kkKeyDown), 0);
  EXPECT_EQ(Form->KeyEvent(0, 'B', kkKeyDown), 'B');
  EXPECT_EQ(Form->KeyEvent(0, 'A', kkKeyUp), 0);
  ++Form->InputBlock;
  EXPECT_EQ(Form->KeyEvent(0, 'A', kkKeyDown), 'A') << "blocked input reaches no handler";
  --Form->InputBlock;
}

// What the form's own subscribers (its menu bar, an open menu) see of the input and
// leave to the frame.
class TFormInputLog : public TEventHandler {
  QV_CLASS(TFormInputLog, TEventHandler)
 public:
  uint16_t Consume = 0;  // a key taken from the frame
  std::vector<std::string> Seen;
  // The value says which record the 64-bit parameter points to, so the cast must match it. Setting
  // Key to 0 inside the record is how a subscriber takes a key: KeyEvent then returns 0 and
  // KeyCallback is not called.
  void HandleEvent(TObject*, int32_t value, int64_t param) override {
    if (value == feKey) {
      auto* k = reinterpret_cast<TKeybordData*>(param);
      Seen.push_back("key " + std::to_string(k->Key));
      if (k->Key == Consume) k->Key = 0;
    } else if (value == feMouse) {
      Seen.push_back("mouse " + std::to_string(reinterpret_cast<TMouseData*>(param)->Kind));
    }
  }
};

TEST_F(DrawFrameForm, TheFormsSubscribersSeeKeysBeforeTheFrameAndAnOpenMenuTakesAllInput) {
  MakeForm();
  std::vector<uint16_t> frameKeys;
  Form->KeyCallback = TMethod<void(TKeyboardData*)>::FromCode(
      [](void* keys, TKeyboardData* k) { static_cast<std::vector<uint16_t>*>(keys)->push_back(k->Key); }, &frameKeys);
  auto input = MakeRef<TFormInputLog>();
  Form->Events->SubscribeMany({feKey, feMouse}, input.Get());
  input->Consume = 121;  // F10, as the menu bar takes it

  EXPECT_EQ(Form->KeyEvent(0, 121, kkKeyDown), 0);
  // Subscribers see 'B' (66) too, but leave it, so it goes on to the frame and comes back
  // unchanged.
  EXPECT_EQ(Form->KeyEvent(0, 'B', kkKeyDown), 'B');
  EXPECT_EQ(input->Seen, (std::vector<std::string>{"key 121", "key 66"}));
  EXPECT_EQ(frameKeys, std::vector<uint16_t>{'B'}) << "a key the form's subscriber took never reaches the frame";

  // A menu runs its loop, here from inside a handler of the frame (whose input block
  // stays raised meanwhile): keys and mouse go to the menu alone.
  input->Seen.clear();
  frameKeys.clear();
  // Both counters are raised, since the block alone would keep input from the subscribers as well.
  // MenuLoops above 0 is what lets them still receive it.
  ++Form->InputBlock;
  ++Form->MenuLoops;
  input->Consume = 'C';
  EXPECT_EQ(Form->KeyEvent(0, 'C', kkKeyDown), 0);
  Form->MouseEvent(mbLeft, 30, 30, mbtLeft, mkDown);
  Form->MouseEvent(0, 30, 30, mbtLeft, mkUp);
  EXPECT_EQ(input->Seen, (std::vector<std::string>{"key 67", "mouse 1", "mouse 2"}));
  EXPECT_TRUE(frameKeys.empty());
  EXPECT_TRUE(Log.empty()) << "no click through an open menu";
  // The menu ends first while the block stays raised, which sets up the next case: the same kind
  // of input now reaches neither the subscriber nor the frame.
  --Form->MenuLoops;

  // Without a menu, a blocked form (a modal child shows) gives nobody its input.
  input->Seen.clear();
  EXPECT_EQ(Form->KeyEvent(0, 'D', kkKeyDown), 'D');
  Form->MouseEvent(mbLeft, 30, 30, mbtLeft, mkDown);
  EXPECT_TRUE(input->Seen.empty());
  --Form->InputBlock;
  // The form lives until TearDown, longer than this local subscriber, so the subscription is
  // removed here.
  Form->Events->UnsubscribeAll(input.Get());
}

TEST_F(DrawFrameForm, ModalDialogFlushesTheOwnerAndBlocksItsInput) {
  MakeForm();
  int32_t keys = 0;
  Form->KeyCallback = TMethod<void(TKeyboardData*)>::FromCode(
      [](void* count, TKeyboardData*) { ++*static_cast<int32_t*>(count); }, &keys);
  // The open level holds back the paint of the invalidation, so the paint expected later can only
  // come from ShowModal.
  Form->BeginUpdate();
  Control->Invalidate();  // pending inside an open level
  const int32_t paints = Form->Paints;
  auto* dialog = Create<TCountingForm>();
  dialog->SetBounds(TRect{150, 150, 250, 220});
  // Stays -1 if the posted call never runs, which would fail the comparison below.
  int32_t paintsDuring = -1;
  struct TLater {
    std::function<void()> Fn;
    TCallHandle* Handle = nullptr;
    void Run(void*, int32_t, TObject*) {
      Fn();
      // The call gives up its own handle after running, and the exchange leaves no stale pointer
      // behind.
      TRefObject::Release(std::exchange(Handle, nullptr));
    }
  } later{[&] {
    paintsDuring = Form->Paints;
    Form->MouseEvent(mbLeft, 30, 30, mbtLeft, mkDown);
    Form->KeyEvent(0, 'A', kkKeyDown);
    dialog->Hide();
  }};
  // Posted before ShowModal because that call does not return while the dialog is open. The
  // dialog's own loop runs the function, which tries input on the owner and then hides the dialog
  // to end the loop.
  later.Handle = Application->PostCall(TCallMethod::Bind<&TLater::Run>(&later), nullptr, 0, nullptr);
  dialog->ShowModal(Form);
  EXPECT_EQ(paintsDuring, paints + 1) << "what was pending is painted before the dialog runs";
  EXPECT_TRUE(Log.empty()) << "the owner's mouse input was ignored";
  EXPECT_EQ(keys, 0);
  EXPECT_EQ(Form->InputBlock, 0);
  EXPECT_EQ(Form->UpdateCount, 1) << "the owner's open level is given back";
  Form->EndUpdate();
  TRefObject::Free(dialog);
  // The same key that was ignored during the dialog now counts, so the block was really lifted.
  Form->KeyEvent(0, 'A', kkKeyDown);
  EXPECT_EQ(keys, 1);
}

TEST_F(DrawFrameForm, TicksRunOnlyWhenNoFlushHappenedInTheLastHalfInterval) {
  test::TFakeClock clock(&TestClock);
  // Set before the form is made, so every flush time it stamps is on the fake clock.
  gNow = 1000;
  MakeForm();
  ASSERT_TRUE(Form->TickTimer);
  ASSERT_EQ(Form->TickTimer->Interval(), 16);
  ASSERT_TRUE(RequestControlTick(Control));
  Control->Invalidate();  // a paint now stamps the flush time
  Form->BeginUpdate();
  Form->EndUpdate();
  const int32_t ticks = Control->Ticks;
  EXPECT_EQ(ticks, 1) << "a flush runs the queued ticks";
  ASSERT_TRUE(RequestControlTick(Control));
  gNow += 8;  // 2 × 8 = 16, not above the interval
  // Called by hand, so the result depends on the fake clock alone. The flush was at 1000. At 1008,
  // 2 × 8 = 16 does not exceed the interval of 16 and the tick waits; at 1009, 2 × 9 = 18 does and
  // it runs.
  Form->TickTimerFired(nullptr);
  EXPECT_EQ(Control->Ticks, ticks);
  gNow += 1;
  Form->TickTimerFired(nullptr);
  EXPECT_EQ(Control->Ticks, ticks + 1);
}

TEST_F(DrawFrameForm, TickIntervalFollowsTheRefreshRate) {
  struct {
    int32_t Rate, Interval;
  } cases[] = {{0, 16}, {-1, 16}, {30, 16}, {60, 16}, {75, 13}, {144, 6}, {1000, 1}, {2400, 1}};
  // The results match 1000 / rate in whole milliseconds, held between 1 and 16. 75 Hz gives 13 and
  // 144 Hz gives 6, while 30 Hz would give 33 and is cut to 16. 2400 Hz would give 0 and is raised
  // to 1. Rates of 0 and below also give 16.
  for (const auto& c : cases) EXPECT_EQ(FrameTickInterval(c.Rate), c.Interval) << c.Rate << " Hz";
  gRate = 2400;
  MakeForm();
  ASSERT_TRUE(Form->TickTimer);
  EXPECT_EQ(Form->TickTimer->Interval(), 1);
}

}  // namespace
