/*
 * Drives real forms without a window by giving each one a controller that declines every change
 * and records the requests it gets. Updates, bounds, closing, modal display, wheel claims and text
 * input then run through the form's own code, and the tests read the order of events from the
 * global gLog. The fixture empties that log before each test, and many tests empty it again just
 * before the step they measure. Tests that close, post calls or run a modal loop first open a
 * TAppScope, because queued work needs an application object to run it.
 */
#include "shell/Forms.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "gui/GuiTestUtil.h"

using namespace qv;
using namespace qv::test;

namespace {

// What the forms and their controllers did, in order: form events by the field their
// update changed, "R" for Resized, and the controller calls by name.
std::vector<std::string> gLog;

// A controller without a window: it takes no change over, so every setter falls back
// on the form, and it records the requests that would reach a window.
class TRecordingController : public TFormController {
  QV_CLASS(TRecordingController, TFormController)
 public:
  using TFormController::TFormController;
  // Makes showing fail, to test how a modal show cleans up. Hiding still works while it is set.
  bool ThrowOnShow = false;
  // Zero until a test sets it; FindFormByHandle finds the form through this value.
  HWND FakeHandle = 0;

  // Every new form starts 100 wide and 200 high at (10, 20). The expected rectangles in the tests
  // below are worked out from these numbers.
  void GetDefaultBounds(TRect& rect) override { rect = TRect{10, 20, 110, 220}; }
  bool IsCapturing() override { return false; }
  TPoint ClientToScreen(TPoint p) override { return TPoint{p.x + Form->Bounds.left, p.y + Form->Bounds.top}; }
  TPoint ScreenToClient(TPoint p) override { return TPoint{p.x - Form->Bounds.left, p.y - Form->Bounds.top}; }
  bool SetBounds(const TRect&) override { return false; }
  bool SetCaption(const std::u16string&) override { return false; }
  bool SetCursor(int32_t) override { return false; }
  bool SetVisible(bool visible) override {
    if (visible && ThrowOnShow) throw TCommonException("cannot show");
    return false;
  }
  bool SetShowInTaskbar(bool) override { return false; }
  bool SetFormStyle(uint8_t) override { return false; }
  bool SetWindowState(uint8_t) override { return false; }
  bool SetBorderStyle(uint8_t) override { return false; }
  bool SetBorderIcons(uint8_t) override { return false; }
  void Flash() override { gLog.push_back("flash"); }
  void Activate() override { gLog.push_back("activate"); }
  void SetCapture() override {}
  void ReleaseCapture() override {}
  void Invalidate() override {}
  void InvalidateRect(const TRect&) override {}
  void GetClientRect(TRect& r) override { r = TRect{0, 0, Form->Width(), Form->Height()}; }
  TPoint GetClientOrigin() override { return TPoint{Form->Bounds.left, Form->Bounds.top}; }
  HWND Handle() override { return FakeHandle; }
  bool IsFullScreen() override { return false; }
  void TextInputChanged() override { gLog.push_back("changed"); }
};

// Handed to TZkForm's constructor, so test forms need no FormControllerFactory.
TFormController* MakeRecording(TZkForm* form) { return Create<TRecordingController>(form); }

// A form whose answer to a close request is chosen by the test and which can report its own
// destruction.
class TTestForm : public TZkForm {
  QV_CLASS(TTestForm, TZkForm)
 public:
  TTestForm() : TZkForm(MakeRecording) {}
  int32_t CloseAction = caHide;
  int* Destroyed = nullptr;
  // Logged beside the events, which shows where the call falls between "size" and "position".
  void Resized() override { gLog.push_back("R"); }
  void CloseQuery(int32_t& action) override { action = CloseAction; }
  // The cast holds because the constructor always makes the controller through MakeRecording.
  TRecordingController* Rec() { return static_cast<TRecordingController*>(Controller); }

 protected:
  void Destroy() override {
    // The counter lives in the test, not in the form, so it can still be read after the form is
    // gone.
    if (Destroyed) ++*Destroyed;
    TZkForm::Destroy();
  }
};

// The name the log gives a form event, from the update kind that raises it as its
// subscribers do.
std::string EventName(int32_t id) {
  // A form event's id is its update kind plus one, so the names are looked up with that offset.
  // feAdjustBounds is an event of its own with no update kind behind it.
  switch (id) {
    case fuActivated + 1: return "activated";
    case fuDeactivated + 1: return "deactivated";
    case fuCaption + 1: return "caption";
    case fuCaptureChanged + 1: return "capture";
    case fuCursor + 1: return "cursor";
    case fuVisible + 1: return "visible";
    case fuPosition + 1: return "position";
    case fuSize + 1: return "size";
    case fuShowInTaskbar + 1: return "taskbar";
    case fuFormStyle + 1: return "form style";
    case fuWindowState + 1: return "window state";
    case fuBorderStyle + 1: return "border style";
    case fuBorderIcons + 1: return "border icons";
    case fuNonClientClick + 1: return "non-client click";
    case feAdjustBounds: return "adjust bounds";
    default: return std::to_string(id);
  }
}

// Logs every form event it is subscribed to by its name.
class TEventLog : public TEventHandler {
  QV_CLASS(TEventLog, TEventHandler)
 public:
  void HandleEvent(TObject*, int32_t value, int64_t) override { gLog.push_back(EventName(value)); }
};

// Every field an update can change.
struct TFormFields {
  std::u16string Caption;
  int32_t Cursor;
  bool Visible;
  TRect Bounds;
  bool ShowInTaskbar;
  uint8_t FormStyle, WindowState, BorderStyle, BorderIcons;
  bool Active;
  // Comparing all fields together lets a test show in one check that the expected field changed
  // and the others did not.
  bool operator==(const TFormFields&) const = default;
};

TFormFields FieldsOf(const TZkForm& f) {
  // The values fill TFormFields by position, so they must stay in the order its members are
  // declared.
  return {f.Caption,   f.Cursor,      f.Visible,     f.Bounds,      f.ShowInTaskbar,
          f.FormStyle, f.WindowState, f.BorderStyle, f.BorderIcons, f.Active};
}

// Reads the form's fields each time it hears an event: what a subscriber sees.
class TFieldReader : public TEventHandler {
  QV_CLASS(TFieldReader, TEventHandler)
 public:
  TZkForm* Form = nullptr;
  std::vector<TFormFields> Seen;
  // The copy is made while the event runs; reading the form later could not show that the field
  // was set before the announcement.
  void HandleEvent(TObject*, int32_t, int64_t) override { Seen.push_back(FieldsOf(*Form)); }
};

struct TFormsTest : ::testing::Test {
  Ref<TEventLog> Handler = MakeRef<TEventLog>();
  // gLog is shared by all tests, so entries from the previous one would break the exact
  // comparisons.
  void SetUp() override { gLog.clear(); }
  Ref<TTestForm> NewForm() {
    auto f = MakeRef<TTestForm>();
    // Covers the ids of the update kinds. Subscribing comes after construction, so the log holds
    // only what happens to a finished form.
    for (int32_t id = 1; id <= 14; ++id) f->Events->Subscribe(id, Handler.Get());
    return f;
  }
};

TFormUpdate Update(uint8_t kind) {
  TFormUpdate u;
  u.Kind = kind;
  return u;
}

// Runs one call of the test in a later round of the application's loop.
struct TLater {
  std::function<void()> Fn;
  TCallHandle* Handle = nullptr;
  void Run(void*, int32_t, TObject*) {
    Fn();
    // The member is cleared before the handle is released, so no pointer to a released handle
    // stays behind.
    TRefObject::Release(std::exchange(Handle, nullptr));  // the handle goes with the call
  }
  // The queued call is bound to this object, which therefore has to outlive it. An application
  // must exist, hence the TAppScope in the tests that post.
  void Post() { Handle = Application->PostCall(TCallMethod::Bind<&TLater::Run>(this), nullptr, 0, nullptr); }
};

}  // namespace

TEST_F(TFormsTest, ConstructionTakesTheControllersBoundsAndJoinsTheFormList) {
  // The count is global and need not start at 0, so the test compares with the value before.
  const int32_t before = FormCount;
  {
    auto f = NewForm();
    EXPECT_EQ(f->Bounds, (TRect{10, 20, 110, 220}));
    EXPECT_EQ(f->Controller->Form, f.Get());
    EXPECT_EQ(f->BorderStyle, 1);
    EXPECT_EQ(f->BorderIcons, 7);
    EXPECT_EQ(f->Color, 0xFFFFFFFFu);
    // A new form goes to the head of the list.
    EXPECT_EQ(FormList, f.Get());
    EXPECT_EQ(FormCount, before + 1);
    f->Rec()->FakeHandle = 0x77;
    EXPECT_EQ(FindFormByHandle(0x77), f.Get());
    EXPECT_TRUE(f->IsPointOverForm(10, 20));
    // The right edge is exclusive: x = 10 is over the form, while x = 110, its Bounds.right, is
    // not.
    EXPECT_FALSE(f->IsPointOverForm(110, 20));
  }
  EXPECT_EQ(FormCount, before);
  EXPECT_EQ(FindFormByHandle(0x77), nullptr);
  // Without a window layer there is no controller: a clear error, nothing left behind.
  const auto saved = FormControllerFactory;
  SetFormControllerFactory(nullptr);
  EXPECT_THROW(Create<TZkForm>(), TCommonException);
  // The factory is global and must be put back for later tests. EXPECT_THROW does not leave the
  // test, so this line is reached even if the check fails.
  SetFormControllerFactory(saved);
  EXPECT_EQ(FormCount, before);
}

TEST_F(TFormsTest, EachUpdateChangesOnlyItsFieldOnceAndItsSubscribersSeeTheNewValue) {
  // Each row fills in one update and states its effect on a snapshot. Moving to (50, 60) keeps 100
  // by 200 and gives {50, 60, 150, 260}; a size of 30 by 40 keeps the corner (10, 20) and gives
  // {10, 20, 40, 60}.
  struct TCase {
    uint8_t Kind;
    const char* Name;
    void (*Set)(TFormUpdate&);    // the update's new value
    void (*Expect)(TFormFields&);  // the form's field after it
  } cases[] = {
      {fuCaption, "caption", [](TFormUpdate& u) { u.Text = u"caption"; }, [](TFormFields& e) { e.Caption = u"caption"; }},
      {fuCursor, "cursor", [](TFormUpdate& u) { u.Int = 4; }, [](TFormFields& e) { e.Cursor = 4; }},
      {fuVisible, "visible", [](TFormUpdate& u) { u.Visible = 1; }, [](TFormFields& e) { e.Visible = true; }},
      {fuPosition, "position", [](TFormUpdate& u) { u.Position = TPoint{50, 60}; },
       [](TFormFields& e) { e.Bounds = TRect{50, 60, 150, 260}; }},
      {fuSize, "size", [](TFormUpdate& u) { u.Size = TSize{30, 40}; },
       [](TFormFields& e) { e.Bounds = TRect{10, 20, 40, 60}; }},
      {fuShowInTaskbar, "taskbar", [](TFormUpdate& u) { u.ShowInTaskbar = 1; },
       [](TFormFields& e) { e.ShowInTaskbar = true; }},
      {fuFormStyle, "form style", [](TFormUpdate& u) { u.FormStyle = 1; }, [](TFormFields& e) { e.FormStyle = 1; }},
      {fuWindowState, "window state", [](TFormUpdate& u) { u.WindowState = 2; },
       [](TFormFields& e) { e.WindowState = 2; }},
      {fuBorderStyle, "border style", [](TFormUpdate& u) { u.BorderStyle = 3; },
       [](TFormFields& e) { e.BorderStyle = 3; }},
      {fuBorderIcons, "border icons", [](TFormUpdate& u) { u.BorderIcons = 1; },
       [](TFormFields& e) { e.BorderIcons = 1; }},
      // Announced by the controller only: the update itself changes nothing.
      {fuCaptureChanged, "capture", [](TFormUpdate&) {}, [](TFormFields&) {}},
      {fuNonClientClick, "non-client click", [](TFormUpdate&) {}, [](TFormFields&) {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto f = NewForm();
    auto reader = MakeRef<TFieldReader>();
    reader->Form = f.Get();
    f->Events->Subscribe(c.Kind + 1, reader.Get());
    TFormFields want = FieldsOf(*f);
    c.Expect(want);
    // False for the capture and non-client click rows, whose updates leave every field alone and
    // so must raise no event.
    const bool changes = !(want == FieldsOf(*f));
    TFormUpdate u = Update(c.Kind);
    c.Set(u);
    gLog.clear();
    f->ApplyUpdates(&u, 1);
    EXPECT_TRUE(FieldsOf(*f) == want) << "its field changes, and no other";
    std::vector<std::string> heard;
    if (changes) heard.push_back(c.Name);
    // A size change also calls Resized, after its event has been raised.
    if (changes && c.Kind == fuSize) heard.push_back("R");
    EXPECT_EQ(gLog, heard) << "its own event once, when something changed";
    // An ASSERT, because Seen[0] is read next and must exist.
    ASSERT_EQ(reader->Seen.size(), changes ? 1u : 0u);
    if (changes) EXPECT_TRUE(reader->Seen[0] == want) << "the subscriber sees the new value";
    gLog.clear();
    f->ApplyUpdates(&u, 1);
    EXPECT_TRUE(gLog.empty()) << "the same value again changes nothing";
    // The controller's announcement raises the event without any change of value, so the reader
    // hears it for every kind: 2 in all after a change, 1 for the two rows without.
    f->Controller->NotifyForm(c.Kind);
    EXPECT_EQ(reader->Seen.size(), changes ? 2u : 1u) << "the controller announces through the same event";
  }
}

TEST_F(TFormsTest, ActivationChangesOnceEachWayAndUnknownKindsChangeNothing) {
  auto f = NewForm();
  // Sets a known start, so that the first activation below counts as a change.
  f->Active = false;
  const TFormUpdate activated = Update(fuActivated), deactivated = Update(fuDeactivated);
  f->ApplyUpdates(&activated, 1);
  EXPECT_TRUE(f->Active);
  f->ApplyUpdates(&activated, 1);
  f->ApplyUpdates(&deactivated, 1);
  EXPECT_FALSE(f->Active);
  f->ApplyUpdates(&deactivated, 1);
  EXPECT_EQ(gLog, (std::vector<std::string>{"activated", "deactivated"}));
  const TFormFields before = FieldsOf(*f);
  // No update kind has this number. Its text and visible flag are filled in so that a handler
  // wrongly picking them up would show in the fields.
  TFormUpdate unknown = Update(200);
  unknown.Text = u"caption";
  unknown.Visible = 1;
  f->ApplyUpdates(&unknown, 1);
  // A null array is ignored even with a count of 3.
  f->ApplyUpdates(nullptr, 3);
  EXPECT_EQ(gLog.size(), 2u);
  EXPECT_TRUE(FieldsOf(*f) == before);
}

TEST_F(TFormsTest, ABatchAppliesLastToFirstAndAnnouncesFirstToLast) {
  auto f = NewForm();
  // Applied from index 2 down to 0, the caption becomes "last" and then "first", and the first
  // entry wins. The events then go out from index 0 up, which gives caption, cursor, caption.
  TFormUpdate batch[3] = {Update(fuCaption), Update(fuCursor), Update(fuCaption)};
  batch[0].Text = u"first";
  batch[1].Int = 9;
  batch[2].Text = u"last";
  f->ApplyUpdates(batch, 3);
  EXPECT_EQ(f->Caption, u"first");  // applied last
  EXPECT_EQ(gLog, (std::vector<std::string>{"caption", "cursor", "caption"}));
}

TEST_F(TFormsTest, SizeAndPositionUpdatesKeepTheOtherHalfOfTheBounds) {
  auto f = NewForm();
  TFormUpdate size = Update(fuSize);
  // Equal to the default 100 by 200, so nothing changes and no event is raised.
  size.Size = TSize{100, 200};  // the current size
  f->ApplyUpdates(&size, 1);
  EXPECT_TRUE(gLog.empty());
  TFormUpdate pos = Update(fuPosition);
  // Only the corner moves; the size is carried over, so right is -5 + 100 = 95 and bottom is 7 +
  // 200 = 207.
  pos.Position = TPoint{-5, 7};
  f->ApplyUpdates(&pos, 1);
  EXPECT_EQ(f->Bounds, (TRect{-5, 7, 95, 207}));
  EXPECT_EQ(gLog, std::vector<std::string>{"position"});
}

TEST_F(TFormsTest, BoundsFallBackRaisesSizeThenPositionWithResizedAfterTheSize) {
  auto f = NewForm();
  // NewForm does not subscribe the log to this event, so the test does it here.
  f->Events->Subscribe(feAdjustBounds, Handler.Get());
  // The controller declines the change, so the form applies it itself as a size and a position
  // update. Both halves differ from the old bounds, so both events appear.
  f->SetBounds(TRect{40, 50, 90, 70});
  EXPECT_EQ(f->Bounds, (TRect{40, 50, 90, 70}));
  EXPECT_EQ(gLog, (std::vector<std::string>{"adjust bounds", "size", "R", "position"}));
  // The adjust-bounds event may change the rectangle before it is applied.
  struct TClamp : TEventHandler {
    void HandleEvent(TObject*, int32_t, int64_t param) override {
      // The event's integer parameter carries a pointer to the data, and a handler writes its
      // change into that same record.
      auto* data = reinterpret_cast<TAdjustBoundsData*>(param);
      data->Rect.right = std::min(data->Rect.right, data->Rect.left + 20);
    }
  };
  auto clamp = MakeRef<TClamp>();
  f->Events->Subscribe(feAdjustBounds, clamp.Get());
  gLog.clear();
  // The handler cuts the width from 500 to 20, and the form ends at {0, 0, 20, 70}. The size and
  // the corner both differ from {40, 50, 90, 70}, so both events are raised again.
  f->SetBounds(TRect{0, 0, 500, 70});
  EXPECT_EQ(f->Bounds, (TRect{0, 0, 20, 70}));
  EXPECT_EQ(gLog, (std::vector<std::string>{"adjust bounds", "size", "R", "position"}));
}

TEST_F(TFormsTest, ActivatingAnOwnerWithAModalChildActivatesAndFlashesTheChild) {
  auto owner = NewForm();
  auto child = NewForm();
  // Links the child by hand, which gives the state of a modal show without running its loop.
  owner->Controller->ModalChild = child->Controller;
  TFormUpdate act = Update(fuActivated);
  owner->ApplyUpdates(&act, 1);
  // The activation is passed on, so the owner's field stays false and no "activated" event is
  // logged.
  EXPECT_FALSE(owner->Active);
  EXPECT_EQ(gLog, (std::vector<std::string>{"activate", "flash"}));
  // The child is destroyed before the owner, as locals go in reverse order, so the owner must not
  // keep pointing at its controller.
  owner->Controller->ModalChild = nullptr;
}

TEST_F(TFormsTest, TheFirstControlAskingGetsTheWheelAndOthersReadZero) {
  auto f = NewForm();
  struct TControl : TEventHandler {
    // Starts at -1 to tell a handler that was never called from one that was told 0.
    float Got = -1;
    void HandleEvent(TObject*, int32_t, int64_t param) override {
      // Asking for the delta with this as the asker is what claims the wheel. Later askers with
      // another address get 0 from the same record.
      Got = WheelDeltaY(reinterpret_cast<TMouseWheelData*>(param)->Wheel, this);
    }
  };
  auto a = MakeRef<TControl>(), b = MakeRef<TControl>();
  f->Events->Subscribe(feWheel, b.Get());
  f->Events->Subscribe(feWheel, a.Get());  // newest first: a asks first
  f->PostWheel(0, 1, 2, -2);
  EXPECT_EQ(a->Got, -2.0f);
  EXPECT_EQ(b->Got, 0.0f);
  // The caller's record learns who claimed it.
  TWheelInfo wheel;
  MakeWheelInfo(wheel, 1, 0, nullptr);
  // True because a handler claimed the wheel. The record is passed by reference, so its Owner can
  // be read afterwards.
  EXPECT_TRUE(f->MouseWheel(0, 0, 0, wheel));
  EXPECT_EQ(wheel.Owner, a.Get());
  EXPECT_EQ(WheelSteps(wheel), 1);
}

TEST_F(TFormsTest, CloseActions) {
  TAppScope scope;
  // Each row gives the answer from CloseQuery and the state it leaves: caNone changes nothing,
  // caHide clears Visible, and caMinimize keeps the form visible with window state 1.
  struct TCase {
    int32_t Action;
    bool Visible;
    uint8_t WindowState;
  } cases[] = {{caNone, true, 0}, {caHide, false, 0}, {caMinimize, true, 1}};
  for (const TCase& c : cases) {
    auto f = NewForm();
    f->SetVisible(true);
    f->CloseAction = c.Action;
    f->RequestClose();
    EXPECT_EQ(f->Visible, c.Visible) << c.Action;
    EXPECT_EQ(f->WindowState, c.WindowState) << c.Action;
  }
  // While a modal child shows, nothing happens.
  auto owner = NewForm();
  auto child = NewForm();
  owner->SetVisible(true);
  owner->Controller->ModalChild = child->Controller;
  // The form itself would answer caHide, its default here, but a modal child overrules it with
  // caNone and the owner stays visible.
  EXPECT_EQ(owner->Controller->QueryCloseAction(), caNone);
  owner->Controller->Close();
  EXPECT_TRUE(owner->Visible);
  owner->Controller->ModalChild = nullptr;
}

TEST_F(TFormsTest, CloseAndReleaseFreesTheFormAfterTheCurrentMessage) {
  TAppScope scope;
  int destroyed = 0;
  // A raw pointer on purpose: caFree gives up this one reference, and a Ref would release it a
  // second time at the end of the scope.
  auto* f = Create<TTestForm>();  // the reference the window would hold
  f->Destroyed = &destroyed;
  f->CloseAction = caFree;
  f->SetVisible(true);
  // Stays at -1 if the posted call never runs, so the check for 0 below also proves that it did.
  int seenInside = -1;
  TLater message{[&] {
    // The release is queued instead of being done here, so the form is still alive when the call
    // goes on to use it.
    f->RequestClose();
    f->RequestClose();  // one release only
    seenInside = destroyed;
  }};
  message.Post();
  ASSERT_TRUE(scope.PumpUntil([&] { return destroyed == 1; }));
  EXPECT_EQ(seenInside, 0);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(TFormsTest, AFormFreedBeforeItsQueuedReleaseIsNotFreedTwice) {
  TAppScope scope;
  int destroyed = 0;
  auto* f = Create<TTestForm>();
  f->Destroyed = &destroyed;
  f->CloseAction = caFree;
  f->RequestClose();
  // The release asked for by RequestClose is still queued at this point and must not touch the
  // form once it is gone.
  TRefObject::Free(f);  // the owner goes first
  EXPECT_EQ(destroyed, 1);
  // The condition is never true, so this pumps for the full 50 ms and gives the queued release its
  // chance to run.
  scope.PumpUntil([] { return false; }, 50);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(TFormsTest, ModalLoopEndsWhenTheFormHidesAndGivesTheOwnerBack) {
  TAppScope scope;
  auto owner = NewForm();
  auto child = NewForm();
  auto second = NewForm();
  TFormController* during = nullptr;
  // Starts as true so that the check below fails if the posted call never ran.
  bool secondShown = true;
  // ShowModal does not return before its loop ends, so everything seen during the loop has to come
  // from a call posted beforehand.
  TLater later{[&] {
    during = owner->Controller->ModalChild;
    second->ShowModal(owner.Get());  // a second modal over the same owner shows nothing
    secondShown = second->Visible;
    // Hiding the form is what ends its modal loop and lets the outer ShowModal return.
    child->Hide();
  }};
  later.Post();
  gLog.clear();
  child->ShowModal(owner.Get());
  EXPECT_EQ(during, child->Controller);
  EXPECT_FALSE(secondShown);
  EXPECT_FALSE(child->Visible);
  EXPECT_EQ(owner->Controller->ModalChild, nullptr);
  EXPECT_EQ(gLog, (std::vector<std::string>{"visible", "visible", "activate"}));  // shown, hidden, owner activated
}

TEST_F(TFormsTest, ModalLoopEndsWhenTheApplicationTerminatesLeavingTheFormVisible) {
  TAppScope scope;
  auto owner = NewForm();
  auto child = NewForm();
  // Ends the loop from the application's side without hiding the form, so Visible stays true while
  // the owner is still given back.
  TLater later{[&] { Application->Terminate(); }};
  later.Post();
  child->ShowModal(owner.Get());
  EXPECT_TRUE(child->Visible);
  EXPECT_EQ(owner->Controller->ModalChild, nullptr);
  child->ShowModal(owner.Get());  // already visible: nothing
}

TEST_F(TFormsTest, AModalShowThatRaisesStillGivesTheOwnerBack) {
  TAppScope scope;
  auto owner = NewForm();
  auto child = NewForm();
  child->Rec()->ThrowOnShow = true;
  gLog.clear();
  EXPECT_THROW(child->ShowModal(owner.Get()), TCommonException);
  EXPECT_EQ(owner->Controller->ModalChild, nullptr);
  // There is no "visible" entry, because the show failed before the field changed. Even so the
  // owner's link is cleared and the owner is activated, as after a normal end.
  EXPECT_EQ(gLog, std::vector<std::string>{"activate"});
}

TEST_F(TFormsTest, TheControllerListensInFrontOfTheTextInputClient) {
  struct TClient : TTextInputClient {
    std::vector<int> Seen;
    bool ReplaceRange(const std::u16string&, int32_t, int32_t) override { return true; }
    void GetRange(std::u16string&, int32_t, int32_t) override {}
    int32_t GetLength() override { return 0; }
    // Plays the handler the client had before any form attached to it. It must go on hearing every
    // change.
    void Own(TTextInputClient*, uint8_t reason, int64_t) { Seen.push_back(reason); }
  };
  auto f = NewForm();
  auto client = MakeRef<TClient>();
  const TTextInputNotify own = TTextInputNotify::Bind<&TClient::Own>(client.Get());
  client->OnChange = own;
  // The controller puts its own handler in OnChange and keeps the earlier one in
  // SavedClientHandler, so that it can pass changes on and restore it later.
  f->Controller->SetTextInputClient(client.Get());
  // Saving again here would store the controller's own handler as the client's and lose the real
  // one.
  f->Controller->SetTextInputClient(client.Get());  // again: nothing changes
  EXPECT_EQ(f->Controller->SavedClientHandler, own);
  client->SetSelection(TextRange(1, 2));  // reason 0
  NotifyChange(client.Get(), 3);
  // Two notifications were sent and both reach the client's handler, but only one leads to
  // TextInputChanged.
  EXPECT_EQ(gLog, std::vector<std::string>{"changed"});
  EXPECT_EQ(client->Seen, (std::vector<int>{0, 3}));
  // Passing null detaches the client and puts its own handler back.
  f->Controller->SetTextInputClient(nullptr);
  EXPECT_EQ(client->OnChange, own);
  // A form that goes while a client is attached gives the handler back too.
  {
    auto g = NewForm();
    g->Controller->SetTextInputClient(client.Get());
  }
  EXPECT_EQ(client->OnChange, own);
}

TEST_F(TFormsTest, AFormShownOverAnotherRemembersItUntilItsVisibilityChanges) {
  auto owner = NewForm();
  auto f = NewForm();
  f->ShowOver(owner.Get(), 0, 0);
  EXPECT_TRUE(f->Visible);
  EXPECT_TRUE(f->ShownOver);
  f->ShowOver(owner.Get(), 0, 0);  // already visible: nothing
  EXPECT_EQ(gLog, std::vector<std::string>{"visible"});
  // The form is already visible, so no second event is raised, yet the call still ends the link
  // made by ShowOver.
  f->SetVisible(true);
  EXPECT_FALSE(f->ShownOver);
}

TEST_F(TFormsTest, TheFormColourOverrideColoursNewForms) {
  TFColor c;
  // Without an override the function returns false and still fills in white.
  EXPECT_FALSE(GetFormColor(c));
  EXPECT_EQ(c, (TFColor{255, 255, 255}));
  SetFormColor(TFColor{0x30, 0x20, 0x10});  // b, g, r
  auto f = NewForm();
  // The form's colour is 0xAARRGGBB: red 0x10, green 0x20 and blue 0x30 under a full alpha of
  // 0xFF.
  EXPECT_EQ(f->Color, 0xFF102030u);
  EXPECT_TRUE(GetFormColor(c));
  // The override is global and would colour the forms of later tests. Forms made from here on are
  // white again.
  ClearFormColor();
  EXPECT_EQ(NewForm()->Color, 0xFFFFFFFFu);
}
