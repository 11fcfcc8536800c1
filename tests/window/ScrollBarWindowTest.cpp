// The styled scroll bar's auto-repeat with the real mouse on the private X server: the
// form's own ticks drive it, and every step is read back through the bar's change
// notification with the time it came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/StyledScrollBar.h"
#include "controls/UnstyledControls.h"
#include "core/SysUtils.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

// The bar's position changes with their times.
class TStepLog : public TEventHandler {
  QV_CLASS(TStepLog, TEventHandler)
 public:
  struct TStep {
    uint32_t Time;
    float Position;
  };
  std::vector<TStep> Steps;
  TFrameScrollBar* Bar = nullptr;
  void HandleEvent(TObject*, int32_t value, int64_t) override {
    if (value == fnContentChanged) Steps.push_back({TickCount32(), Bar->Position});
  }
  // Steps from the time on.
  std::vector<TStep> Since(uint32_t t) const {
    std::vector<TStep> out;
    for (const TStep& s : Steps)
      if (static_cast<int32_t>(s.Time - t) >= 0) out.push_back(s);
    return out;
  }
};

class ScrollBarWindow : public FormWindowFixture {
 protected:
  void Press(TPoint p) {
    MouseTo(p);
    RunTool({"xdotool", "mousedown", "1"});
  }
  uint32_t Release() {
    RunTool({"xdotool", "mouseup", "1"});
    return TickCount32();
  }
};

TEST_F(ScrollBarWindow, HoldingRepeatsStopsAndResumesWithTheRealMouse) {
  TDrawFormServices* form = Make(0, u"Quorvane scroll bar", TRect{300, 200, 800, 500});
  TFrameControl* root = form->RootControl;
  ASSERT_TRUE(ScrollBarFactory);
  auto* bar = static_cast<TStyledScrollBar*>(ScrollBarFactory(root->CreateChildFrame(), 1, u"bar"));
  TRefObject::Release(bar);
  bar->SetBounds(TRect{20, 40, 420, 40 + bar->Thickness()});
  bar->SetSmallStep(0.01f);
  bar->SetLargeStep(0.1f);
  bar->SetPosition(0, 0.1f, false);
  auto log = MakeRef<TStepLog>();
  log->Bar = bar;
  bar->GetEvents()->Subscribe(fnContentChanged, log.Get());
  ASSERT_FALSE(ShowActive(form).empty());
  const TPoint origin = bar->ClientToScreen();
  const int32_t t = bar->Thickness(), midY = origin.y + t / 2;
  const auto along = [&](int32_t x) { return TPoint{origin.x + x, midY}; };

  // The second arrow held for a second: a step at the press, the first repeat after
  // 450 ms, then at least 50 ms apart; nothing after the release.
  Press(along(bar->Width - t / 2));
  const uint32_t down = TickCount32();
  ASSERT_TRUE(WaitUntil([&] { return log->Since(down - 20).size() >= 8; })) << "the arrow repeats while held";
  const uint32_t up = Release();
  InputHandled();
  Watch(150);  // three repeat intervals: no step may come after the release
  {
    const auto steps = log->Since(down - 20);
    ASSERT_GE(steps.size(), 5u) << "about ten steps in a second";
    EXPECT_LT(steps[0].Time - down, 300u) << "a step at the press";
    EXPECT_FLOAT_EQ(steps[0].Position, 0.01f);
    EXPECT_GE(steps[1].Time - steps[0].Time, 450u) << "no repeat before 450 ms";
    // Each step is told a moment after its tick read the clock: a few ms of slack.
    for (size_t i = 2; i < steps.size(); ++i) EXPECT_GE(steps[i].Time - steps[i - 1].Time, 46u) << i;
    for (const auto& s : steps) EXPECT_LE(static_cast<int32_t>(s.Time - up), 60) << "a step after the release";
    RecordProperty("arrow_steps", static_cast<int>(steps.size()));
    RecordProperty("first_repeat_ms", static_cast<int>(steps[1].Time - steps[0].Time));
  }

  // A page area held stops once the thumb lies under the pointer.
  log->Steps.clear();
  const int32_t target = bar->Width * 7 / 10;
  Press(along(target));
  const auto thumbUnderPointer = [&] {
    int32_t from, to;
    bar->PartExtent(sbThumb, from, to);
    return target >= from - t / 2 && target < to + t / 2;
  };
  EXPECT_TRUE(WaitUntil(thumbUnderPointer)) << "the page steps bring the thumb to the pointer";
  Watch(300);  // then the repeat must stay stopped
  Release();
  InputHandled();
  ASSERT_GE(log->Steps.size(), 2u);
  int32_t from, to;
  bar->PartExtent(sbThumb, from, to);
  EXPECT_TRUE(target >= from - t / 2 && target < to + t / 2) << from << ".." << to << " pointer " << target;
  EXPECT_LT(log->Steps.size(), 10u) << "the page steps stopped";
  RecordProperty("page_steps", static_cast<int>(log->Steps.size()));

  // Off the arrow the repeat stops; back on it resumes at once.
  bar->SetPosition(0.2f, 0.1f, false);
  log->Steps.clear();
  Press(along(bar->Width - t / 2));
  EXPECT_TRUE(WaitUntil([&] { return log->Steps.size() >= 2; })) << "the first repeat";
  RunTool({"xdotool", "mousemove", "--sync", std::to_string(origin.x + bar->Width - t / 2), std::to_string(midY + 80)});
  InputHandled();
  const uint32_t off = TickCount32();
  const size_t heldSteps = log->Steps.size();
  EXPECT_GE(heldSteps, 2u);
  Watch(300);  // six repeat intervals with the pointer off the arrow
  EXPECT_TRUE(log->Since(off).empty()) << "no step while the pointer is off the arrow";
  RunTool({"xdotool", "mousemove", "--sync", std::to_string(origin.x + bar->Width - t / 2), std::to_string(midY)});
  const uint32_t back = TickCount32();
  WaitUntil([&] { return !log->Since(back - 20).empty(); });
  const auto resumed = log->Since(back - 20);
  ASSERT_FALSE(resumed.empty()) << "an immediate step when the pointer comes back";
  EXPECT_LT(resumed[0].Time - back, 250u);
  EXPECT_TRUE(WaitUntil([&] { return log->Since(back).size() > 2; })) << "the repeat goes on";
  Release();
  InputHandled();

  // A press on the thumb starts no repeat.
  log->Steps.clear();
  bar->PartExtent(sbThumb, from, to);
  Press(along((from + to) / 2));
  Watch(600);  // past the 450 ms before a first repeat
  Release();
  InputHandled();
  EXPECT_TRUE(log->Steps.empty()) << log->Steps.size() << " steps";
  bar->GetEvents()->Unsubscribe(fnContentChanged, log.Get());
}

}  // namespace
