/*
 * Checks a frame tree and its device without a window, using a fixture that records invalidated
 * areas, ticking switches and a log of control events. A test builds a small tree, runs an update,
 * paint, mouse or tick pass, and compares the records. Updates come before expectations on
 * visibility, because moves take effect on the screen areas only at the next pass. The later tests
 * remove or release controls during events and ticks, and check that hover, capture and pending
 * ticks let go of them. Records are cleared between steps, so each expectation covers one step.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "controls/DrawFrame.h"
#include "controls/FrameControl.h"
#include "controls/FramePanel.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::TFrameTree;
using test::TProbe;
using Log = std::vector<std::string>;

TEST(DrawFrame, AFrameMovedTwiceInvalidatesItsOldAndNewAreaOnceEachAndOneMovedBackNothing) {
  TFrameTree t(200, 100);
  TProbe* a = t.AddProbe(t.Root.Get(), TRect{10, 10, 30, 30}, "A");
  t.Update();
  EXPECT_EQ(a->Shown, std::vector<bool>{true});
  t.Device->Invalidated.clear();

  // The stop at (50, 10) is never updated, so it must not show up. The 20 × 20 frame reports its
  // old place (10, 10, 30, 30) and its final one (60, 10, 80, 30).
  a->SetPosition(50, 10);
  a->SetPosition(60, 10);
  t.Update();
  EXPECT_EQ(t.Device->Invalidated, (std::vector<TRect>{{10, 10, 30, 30}, {60, 10, 80, 30}}));

  t.Device->Invalidated.clear();
  // Moved away and back before the update, so the pass finds the frame where it last was. Shown
  // also stays at one entry: it records changes of visibility, not passes.
  a->SetPosition(90, 40);
  a->SetPosition(60, 10);
  t.Update();
  EXPECT_TRUE(t.Device->Invalidated.empty());
  EXPECT_EQ(a->Shown, std::vector<bool>{true});
}

TEST(DrawFrame, AChildWhollyOutsideItsParentsClipIsNeitherPaintedNorHitAndIsNoLongerShown) {
  TFrameTree t(200, 100);
  auto* panel = t.Add<TFramePanel>(t.Root.Get(), TRect{0, 0, 50, 50});
  // Clipping has to be turned on for this case: the new position is still inside the root, and
  // only the panel's 50 × 50 area cuts the child off.
  panel->SetClipChildren(true);
  TProbe* c = t.AddProbe(panel, TRect{10, 10, 20, 20}, "C");
  t.Paint();
  EXPECT_EQ(c->Paints, 1);
  EXPECT_EQ(c->Shown, std::vector<bool>{true});

  c->SetPosition(60, 0);  // inside the root, outside the panel's clip
  t.Device->Invalidated.clear();
  t.Paint();
  EXPECT_EQ(c->Paints, 1) << "not painted again";
  EXPECT_EQ(c->Shown, (std::vector<bool>{true, false}));
  EXPECT_EQ(t.Device->Invalidated, (std::vector<TRect>{{10, 10, 20, 20}})) << "only the old area is repainted";

  // (65, 5) lies inside the child's moved rectangle (60, 0, 70, 10), so a hit test that ignored
  // the panel's clip would find it. The hover goes to the root instead.
  t.Mouse(65, 5, 0, mkMove);
  EXPECT_TRUE(t.Log.empty()) << "never hit";
  EXPECT_EQ(t.Device->HoverFrame, t.Root->Frame);
}

TEST(DrawFrame, AnEmptyClipHidesTheWholeTreeAndTheNextPassShowsItAgain) {
  TFrameTree t(200, 100);
  TProbe* a = t.AddProbe(t.Root.Get(), TRect{10, 10, 30, 30}, "A");
  TProbe* b = t.AddProbe(a, TRect{5, 5, 10, 10}, "B");
  t.Update();
  t.Device->Invalidated.clear();

  // An empty clip means nothing is visible, so both controls are told they are hidden. The three
  // invalidated areas belong to the root, A and B.
  t.Update(TRect{0, 0, 0, 0});
  EXPECT_EQ(a->Shown, (std::vector<bool>{true, false}));
  EXPECT_EQ(b->Shown, (std::vector<bool>{true, false}));
  EXPECT_EQ(t.Root->Frame->SharedClip, nullptr);
  EXPECT_EQ(t.Device->Invalidated.size(), 3u) << "the areas the tree covered go back to the window";

  t.Update();
  EXPECT_EQ(b->Shown, (std::vector<bool>{true, false, true}));
}

// A row of mouse input: position, held buttons, kind, button.
struct TStep {
  // Bits are the buttons held once the event has happened: a press of button 1 carries mbLeft, and
  // its release carries 0. Button is 0 for moves.
  int32_t X, Y;
  uint8_t Bits, Kind;
  int32_t Button;
};

struct TCaptureCase {
  const char* Name;
  std::vector<TStep> Steps;
  Log Expected;
};

// In the first case the press at (10, 10) captures A. The moves at (120, 10) over B and (180, 80)
// over the root still go to A, and so does the release. Only then does A get its leave and the
// control under the cursor a move. In the third case a move with no button held stands for the
// lost release, so A gets "up1" before the hover changes.
TEST(DrawFrame, MouseCaptureFollowsThePressedButton) {
  const uint8_t L = mbLeft, R = mbRight;
  // A at 0..50, B at 100..150, the root elsewhere; "*" marks a captured delivery.
  const std::vector<TCaptureCase> cases = {
      {"a left drag outside keeps delivering to the pressed control",
       {{10, 10, L, mkDown, 1}, {120, 10, L, mkMove, 0}, {180, 80, L, mkMove, 0}, {180, 80, 0, mkUp, 1}},
       {"A:down1", "A:move*", "A:move*", "A:up1*", "A:leave", "R:move"}},
      {"a right release does not end a left capture",
       {{10, 10, L, mkDown, 1}, {10, 10, L | R, mkDown, 4}, {120, 10, L, mkUp, 4}, {120, 10, L, mkMove, 0},
        {120, 10, 0, mkUp, 1}},
       {"A:down1", "A:down4*", "A:up4*", "A:move*", "A:up1*", "A:leave", "B:move"}},
      {"a release outside the window arrives with the next plain move",
       {{10, 10, L, mkDown, 1}, {120, 10, 0, mkMove, 0}},
       {"A:down1", "A:up1*", "A:leave", "B:move"}},
      {"a capture ended over another control moves it and leaves the captor",
       {{10, 10, L, mkDown, 1}, {110, 10, L, mkMove, 0}, {110, 10, 0, mkUp, 1}, {112, 10, 0, mkMove, 0}},
       {"A:down1", "A:move*", "A:up1*", "A:leave", "B:move", "B:move"}},
      {"a release over the captor itself adds nothing",
       {{10, 10, L, mkDown, 1}, {12, 10, 0, mkUp, 1}, {14, 10, 0, mkMove, 0}},
       {"A:down1", "A:up1*", "A:move"}},
  };
  for (const TCaptureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFrameTree t(200, 100);
    // The root is replaced by a probe so that deliveries to it are logged as "R". Every case gets
    // a fresh tree, so no capture or hover carries over.
    auto* root = Create<TProbe>(t.Device->CreateRootFrame(), &t.Log, "R");
    root->SetSize(200, 100);
    t.Root = Ref<TFrameControl>::Adopt(root);
    t.AddProbe(root, TRect{0, 0, 50, 50}, "A");
    t.AddProbe(root, TRect{100, 0, 150, 50}, "B");
    // Puts the hover on A beforehand. Otherwise the first press would also bring hover changes
    // that the expected lists do not contain.
    t.Mouse(10, 10, 0, mkMove);
    t.Log.clear();
    for (const TStep& s : c.Steps) t.Mouse(s.X, s.Y, s.Bits, s.Kind, s.Button);
    EXPECT_EQ(t.Log, c.Expected);
    // Every case ends with its captured button up, so a capture still standing here means a
    // release was missed.
    EXPECT_FALSE(t.Device->Mouse->Captured);
  }
}

TEST(DrawFrame, TheTopmostOfOverlappingSiblingsTakesTheClickAtItsOwnCoordinates) {
  TFrameTree t(200, 100);
  TProbe* under = t.AddProbe(t.Root.Get(), TRect{0, 0, 50, 50}, "under");
  TProbe* over = t.AddProbe(t.Root.Get(), TRect{25, 0, 75, 50}, "over");
  int32_t seenX = -1;
  struct TWatch : TEventHandler {
    int32_t* X;
    explicit TWatch(int32_t* x) : X(x) {}
    // The event parameter carries the mouse record, read here while the control handles it, when X
    // is in the control's own coordinates.
    void HandleEvent(TObject*, int32_t, int64_t p) override { *X = NotifyObject<TFrameMouseData>(p)->X; }
  };
  auto watch = MakeRef<TWatch>(&seenX);
  over->GetEvents()->Subscribe(fnMouse, watch.Get());
  // x = 30 lies in both siblings. The one added later wins and sees 30 - 25 = 5. The device's
  // shared record is translated for the call and must read 30 again afterwards.
  t.Mouse(30, 10, mbLeft, mkDown, 1);
  EXPECT_EQ(t.Log, Log{"over:down1"});
  EXPECT_EQ(seenX, 5);
  EXPECT_EQ(t.Device->Mouse->X, 30) << "the device's record gets its position back";
  (void)under;
}

// Claims the wheel of the events that reach it.
class TWheelTaker : public TProbe {
  QV_CLASS(TWheelTaker, TProbe)
 public:
  using TProbe::TProbe;
  void MouseEvent(TFrameMouseData* m) override {
    // Claimed before the base class logs the event. The claim writes this control as the owner
    // into the wheel record that the caller passed in.
    if (m->Kind == mkWheel) ClaimWheel(m->Wheel, this);
    TProbe::MouseEvent(m);
  }
};

TEST(DrawFrame, AWheelPassesControlsWithoutTheWheelFlagToTheFirstThatHasIt) {
  TFrameTree t(200, 100);
  auto* outer = t.Add<TWheelTaker>(t.Root.Get(), TRect{0, 0, 100, 100}, &t.Log, "outer");
  // Lowered only while the inner control is created, which leaves its WheelHit false. It is raised
  // again at once so later controls are not affected; the outer one, made before, has the flag.
  --FrameWheelAdmission;
  TProbe* inner = t.AddProbe(outer, TRect{10, 10, 60, 60}, "inner");
  ++FrameWheelAdmission;
  EXPECT_FALSE(inner->WheelHit);
  EXPECT_TRUE(outer->WheelHit);

  t.Mouse(20, 20, 0, mkMove);
  EXPECT_EQ(t.Log, Log{"inner:move"}) << "other events still hit it";
  t.Log.clear();
  TWheelInfo wheel;
  MakeWheelInfo(wheel, 1, 0, nullptr);
  EXPECT_TRUE(t.Device->MouseWheel(t.Root->Frame, mbCtrl, wheel));
  // The wheel's hit test skips the inner control, so the hover moves too: the inner one gets a
  // leave although the cursor has not moved.
  EXPECT_EQ(t.Log, (Log{"inner:leave", "outer:wheel"}));
  EXPECT_EQ(wheel.Owner, static_cast<void*>(outer)) << "the form's record is bound to the claimer";
  EXPECT_EQ(MouseShiftOf(t.Device->Mouse->Bits), mbCtrl);
}

// Asks for another tick while Again is above 0; Throw makes its tick fail.
class TTicker : public TProbe {
  QV_CLASS(TTicker, TProbe)
 public:
  using TProbe::TProbe;
  void Tick() override {
    ++Ticks;
    // The counter is tested before it is lowered. With Again = 1 the first tick asks for another,
    // and the second finds 0 and does not.
    if (Again-- > 0) RequestTick();
    // Thrown after counting, so a failed tick still shows in Ticks.
    if (Throw) throw std::runtime_error("tick");
  }
  int32_t Ticks = 0, Again = 0;
  bool Throw = false;
};

TEST(DrawFrame, TicksRequestedDuringATickRunAtTheNextPassAndTickingStopsWhenNoneAsks) {
  TFrameTree t(200, 100);
  // Added and requested before the other ticker, so its exception comes while the second one is
  // still waiting in the same pass.
  auto* failing = t.Add<TTicker>(t.Root.Get(), TRect{0, 0, 10, 10}, &t.Log, "F");
  auto* ticker = t.Add<TTicker>(t.Root.Get(), TRect{0, 0, 10, 10}, &t.Log, "T");
  failing->Throw = true;
  ticker->Again = 1;
  EXPECT_TRUE(failing->RequestTick());
  EXPECT_TRUE(ticker->RequestTick());
  EXPECT_TRUE(ticker->RequestTick()) << "listed once";
  EXPECT_EQ(t.Device->TickingCalls, std::vector<bool>{true});

  // The ticker asks again during this pass, but that request waits for the next one, so its count
  // is 1. Ticking stays on without a second switch call.
  t.Device->RunTicks();
  EXPECT_EQ(failing->Ticks, 1);
  EXPECT_EQ(ticker->Ticks, 1) << "a failing tick does not stop the next";
  EXPECT_TRUE(t.Device->Ticking);
  EXPECT_EQ(t.Device->TickingCalls, std::vector<bool>{true});

  // The failing control asked for nothing more and stays at 1. The ticker does not ask again
  // either, so this pass turns ticking off.
  t.Device->RunTicks();
  EXPECT_EQ(ticker->Ticks, 2);
  EXPECT_EQ(failing->Ticks, 1);
  EXPECT_FALSE(t.Device->Ticking);
  EXPECT_EQ(t.Device->TickingCalls, (std::vector<bool>{true, false}));

  t.Device->RunTicks();
  EXPECT_EQ(ticker->Ticks, 2);
  // A control without a frame has no device to list it, so the request is refused. It is in no
  // tree and has to be freed by hand.
  TFrameControl* frameless = Create<TFrameControl>(nullptr);
  EXPECT_FALSE(frameless->RequestTick());
  EXPECT_FALSE(RequestControlTick(nullptr));
  TRefObject::Free(frameless);
}

TEST(DrawFrame, ATickerReleasedByAnEarlierTickOfThePassIsNotCalled) {
  TFrameTree t(200, 100);
  struct TKiller : TTicker {
    using TTicker::TTicker;
    TFrameControl* Victim = nullptr;
    void Tick() override {
      TTicker::Tick();
      // DeleteChild hands the removed child to the caller with a reference. Releasing that
      // destroys the victim while the pass still has it listed.
      TRefObject::Release(Victim->Parent->DeleteChild(Victim->Index));
    }
  };
  auto* killer = t.Add<TKiller>(t.Root.Get(), TRect{0, 0, 10, 10}, &t.Log, "K");
  auto* victim = t.Add<TTicker>(t.Root.Get(), TRect{0, 0, 10, 10}, &t.Log, "V");
  killer->Victim = victim;
  // The killer asks first, so its tick runs before the victim's turn. The other order would tick
  // the victim normally and test nothing.
  killer->RequestTick();
  victim->RequestTick();
  t.Device->RunTicks();
  EXPECT_EQ(killer->Ticks, 1);
  EXPECT_EQ(t.Root->ChildCount(), 1);
  EXPECT_FALSE(t.Device->Ticking);
}

// Removes itself from its parent and drops that reference on a press, then keeps
// using its own fields until the handler returns.
class TSelfRemover : public TProbe {
  QV_CLASS(TSelfRemover, TProbe)
 public:
  using TProbe::TProbe;
  void MouseEvent(TFrameMouseData* m) override {
    if (m->Kind != mkDown) return;
    // Gives up the reference that DeleteChild returned. The lines below still write to this
    // object, which works because the memory is kept until the outermost event ends.
    TRefObject::Release(Parent->DeleteChild(Index));
    Tag += "-gone";  // still valid memory
    Log->push_back(Tag);
    Paints = Width;
  }
};

TEST(DrawFrame, AControlReleasedInsideItsOwnMouseHandlerStaysValidUntilTheOutermostEventEnds) {
  TFrameTree t(200, 100);
  auto* doomed = t.Add<TSelfRemover>(t.Root.Get(), TRect{0, 0, 50, 50}, &t.Log, "S");
  auto destroyed = MakeRef<test::TRecorder>();
  destroyed->Watch(doomed, {fnDestroyed});
  // The count has to start at 0, or the EndFrameBusy below would not be the outermost one and the
  // memory would stay.
  ASSERT_EQ(FrameBusyCount(), 0);
  // Opens an outer level so the event inside t.Mouse is not the outermost. That leaves the
  // deferred memory in place long enough to be counted.
  BeginFrameBusy();  // the form's event
  t.Mouse(10, 10, mbLeft, mkDown, 1);
  EXPECT_EQ(t.Log, Log{"S-gone"});
  EXPECT_EQ(destroyed->Count(fnDestroyed), 1) << "cleaned up at once";
  EXPECT_EQ(t.Device->HoverFrame, nullptr) << "its frame went with it";
  EXPECT_FALSE(t.Device->Mouse->Captured) << "a press on a control that left starts no capture";
  EXPECT_EQ(DeferredFreeCount(), 1) << "the memory waits for the event's end";
  EndFrameBusy();
  EXPECT_EQ(DeferredFreeCount(), 0);
  t.Mouse(10, 10, 0, mkMove);
  EXPECT_EQ(t.Device->HoverFrame, t.Root->Frame);
}

// A handler that is not a control: it holds its frame itself.
class TPlainHandler : public TFrameHandler {
  QV_CLASS(TPlainHandler, TFrameHandler)
 public:
  // Returns 7 for any position, so the code found in the record later can be traced to this
  // handler.
  int32_t MouseHitTest(TFrameMouseData*) override { return 7; }
  void MouseEvent(TFrameMouseData* m) override { Codes.push_back(m->HitCode); }
  std::vector<int32_t> Codes;
};

TEST(DrawFrame, AReleasedPlainHandlerTakesItsFrameOutOfTheDevicesHover) {
  TFrameTree t(200, 100);
  TDrawFrame* frame = t.Root->CreateChildFrame();
  frame->SetPosition(10, 10);
  auto* handler = Create<TPlainHandler>();
  TDrawFrame::Attach(handler, frame);
  t.Mouse(15, 15, 0, mkMove);
  EXPECT_EQ(handler->Codes, std::vector<int32_t>{7}) << "its hit code reaches the record";
  ASSERT_EQ(t.Device->HoverFrame, frame);
  // The request is left pending on purpose: the handler is released next, and the RunTicks below
  // must cope with it being gone.
  EXPECT_TRUE(handler->RequestTick());
  // The frame has no other owner, so it leaves the tree together with the handler, and the device
  // drops its hover at the same time.
  TRefObject::Release(handler);
  EXPECT_EQ(t.Device->HoverFrame, nullptr);
  EXPECT_EQ(t.Root->Frame->ChildCount(), 0) << "the frame went with its handler";
  t.Mouse(16, 15, 0, mkMove);
  t.Device->RunTicks();
  EXPECT_EQ(t.Device->HoverFrame, t.Root->Frame);
}

TEST(DrawFrame, RectangleHelpersKeepEmptinessRules) {
  // An empty rectangle adds nothing to a union, wherever it lies. Counting its corner here would
  // give (0, 0, 3, 4). The next one is 0 wide and is ignored although its height is 11.
  EXPECT_EQ(RectUnion(TRect{0, 0, 0, 0}, TRect{1, 2, 3, 4}), (TRect{1, 2, 3, 4}));
  EXPECT_EQ(RectUnion(TRect{1, 2, 3, 4}, TRect{9, 9, 9, 20}), (TRect{1, 2, 3, 4}));
  TRect r{0, 0, 10, 10};
  // Right and bottom edges are exclusive: a rectangle ending at x = 10 and one starting there only
  // touch. The call then returns false and sets r to the common empty value.
  EXPECT_FALSE(RectIntersect(r, TRect{10, 0, 20, 10}));
  EXPECT_EQ(r, kRectEmptyIntersection);
  TClipRef* clip = ClipRefHold(new TClipRef{0, TRect{0, 0, 0, 0}});
  EXPECT_TRUE(ClipRefSameRect(clip, TRect{5, 5, 5, 9})) << "empty equals empty";
  // No clip at all differs from an empty clip, so null does not match even an empty rectangle.
  EXPECT_FALSE(ClipRefSameRect(nullptr, TRect{}));
  // Also clears the caller's pointer, so the variable cannot be used after the drop.
  ClipRefDrop(clip);
  EXPECT_EQ(clip, nullptr);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A control taken out of the tree uncovers what it showed: its area is painted again,
// whether it goes at once or later with the deferred clean-up, and it is neither
// painted nor hit in between.
TEST(DrawFrame, AControlTakenOutOfTheTreeHasItsAreaPaintedAgain) {
  TFrameTree t(200, 100);
  auto* list = t.Add<TFramePanel>(t.Root.Get(), TRect{0, 0, 200, 100});
  TProbe* row = t.AddProbe(list, TRect{10, 20, 110, 60}, "row");
  t.Update();
  ASSERT_EQ(row->Shown, std::vector<bool>{true});
  t.Device->Invalidated.clear();
  TRefObject::AddRef(row);  // as a list keeps its rows until the deferred free
  // The returned reference is released at once, and the extra one taken above keeps the row alive.
  // This is the state between removal and the deferred clean-up.
  TFrameControl* removed = list->DeleteChild(row->Index);
  ASSERT_EQ(removed, row);
  TRefObject::Release(removed);
  t.Update();
  EXPECT_EQ(t.Device->Invalidated, (std::vector<TRect>{{10, 20, 110, 60}})) << "the row's area is painted again";
  const int32_t paints = row->Paints;
  t.Paint();
  EXPECT_EQ(row->Paints, paints) << "a row out of the tree is not painted";
  t.Log.clear();
  // (50, 40) is inside the area the row used to cover, so a stale entry in the tree would be hit
  // here.
  t.Mouse(50, 40, 0, 0);
  EXPECT_TRUE(t.Log.empty()) << "a row out of the tree takes no pointer event";
  // Gives back the extra reference taken before the removal; the row was needed until here for its
  // paint count.
  TRefObject::Release(row);
}

}  // namespace
}  // namespace qv
