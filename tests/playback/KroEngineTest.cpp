/*
 * Runs the show engine one TickPass at a time, with the test setting the sound clock by hand. A
 * show written as INI text is opened, the passes post progress reports, and pumping the main loop
 * delivers them to the rig's handlers, where the tests read them; a report is therefore seen only
 * after both a pass and a pump. Slide sets come through the same loop, or are handed to the engine
 * directly. The rig replaces the global music player factory before it makes the engine and puts
 * it back after letting the engine go.
 */
#include "playback/KroEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "data/IniFile.h"
#include "gui/GuiTestUtil.h"
#include "imaging/ColorProfile.h"
#include "scene/SlideHost.h"
#include "media/AudioPlayer.h"
#include "playback/KroDrawController.h"
#include "playback/MusicPlayer.h"
#include "render3d/ScreenTestUtil.h"
#include "scene/RootItem.h"
#include "scene/SlideProducer.h"

using namespace qv;

namespace {

// A sound output whose clock the test sets; the shows here have no sounds.
class TClockOutput : public TMusicPlayer {
  QV_CLASS(TClockOutput, TMusicPlayer)
 public:
  bool IsAvailable() override { return true; }
  double GetTime() override { return Time.load(); }
  TChannel* CreateChannel(const std::u16string&, int32_t) override { return nullptr; }
  // Atomic because the engine's sound thread works with this clock while the test moves it on.
  std::atomic<double> Time{100000};
};

TClockOutput* gOut = nullptr;
TMusicPlayer* MakeClockOutput() {
  // The extra reference is the caller's own; without it, a caller releasing its player would take
  // away the one TOutputScope holds.
  TRefObject::AddRef(gOut);
  return gOut;
}

struct TOutputScope {
  TOutputScope() : Saved(MusicPlayerFactory) {
    Out = MakeRef<TClockOutput>();
    gOut = Out.Get();
    MusicPlayerFactory = &MakeClockOutput;
  }
  // The factory goes back before gOut is cleared, so MakeClockOutput is never left installed with
  // a null gOut. Out drops its reference after this body, as a member.
  ~TOutputScope() {
    MusicPlayerFactory = Saved;
    gOut = nullptr;
  }
  Ref<TClockOutput> Out;
  TMusicPlayerFactoryFunc Saved;
};

// Slides ending at the given times; a stopping or repeating show.
TIniFile* Project(const std::vector<int>& ends, const std::string& repeat, bool pauseWhenInactive = false) {
  std::string t = "[Main]\nopt_repeat=" + repeat + "\nopt_pausewheninactive=" + (pauseWhenInactive ? "1" : "0") +
                  "\n[Times]\nopt_slidescount=" + std::to_string(ends.size()) + "\n";
  // Keys count from 1: {4000, 8000} gives opt_synchpos1=4000 and opt_synchpos2=8000, and the last
  // end is the duration the show reports.
  for (size_t i = 0; i < ends.size(); ++i)
    t += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(ends[i]) + "\n";
  // Returned as a plain pointer: the tests pass it straight to OpenShow and do not free it
  // themselves.
  auto* tree = Create<TIniFile>();
  tree->LoadFromText(TByteString::FromBytes(t));
  return tree;
}

struct TProgress {
  int32_t Time, Duration;
  bool Ended;
};

// Member order carries the lifetimes: App and Output are made before the engine and destroyed
// after it. The engine's events are bound to this object's address, so a rig must stay where it
// was made.
struct TEngineRig {
  test::TAppScope App;
  TOutputScope Output;
  Ref<TKroEngine> Engine;
  std::vector<TProgress> Reports;
  int Redraws = 0;

  explicit TEngineRig(bool paused, T3DScreen* screen = nullptr) {
    Engine = MakeRef<TKroEngine>(screen, paused);
    Engine->OnProgress = TCustomKroEngine::TProgressEvent::Bind<&TEngineRig::Progress>(this);
    Engine->OnNeedRedraw = TMethod<void(TObject*)>::Bind<&TEngineRig::NeedRedraw>(this);
  }
  ~TEngineRig() {
    // The engine goes first, while the handlers' targets still exist; the loop then runs once more
    // so that calls already posted are taken before the members are destroyed.
    Engine = nullptr;
    App.PumpUntil([] { return false; }, 20);
  }
  void Progress(TObject*, int32_t time, int32_t duration, bool ended) { Reports.push_back({time, duration, ended}); }
  void NeedRedraw(TObject*) { ++Redraws; }
  // The condition never holds, so the loop runs to its limit of 20 and delivers what has been
  // posted.
  void Pump() { App.PumpUntil([] { return false; }, 20); }
  // Ticks with the loop running until the engine plays.
  bool PlayUntilActive() {
    // The condition has a side effect: each time the loop asks, one more pass is made. The result
    // is false if the engine is still inactive when PumpUntil gives up, so callers must check it.
    return App.PumpUntil([&] {
      Engine->TickPass();
      return Engine->IsActive();
    });
  }
  int EndedCount() const {
    int n = 0;
    for (auto& r : Reports) n += r.Ended;
    return n;
  }
};

}  // namespace

TEST(KroEngine, OpeningPausedSetsTheTimeAndOnlyTheLatestRequestIsReported) {
  TEngineRig rig(true);
  rig.Engine->OpenShow(nullptr, Project({4000, 8000}, "repeat"), 1, true, 2500);
  EXPECT_EQ(rig.Engine->ShowTime(), 2500) << "at once, before any pass";
  rig.Engine->TickPass();
  rig.Pump();
  ASSERT_FALSE(rig.Reports.empty());
  EXPECT_EQ(rig.Reports.back().Time, 2500) << "the first report carries the current request";
  EXPECT_EQ(rig.Reports.back().Duration, 8000);
  rig.Reports.clear();
  // Two requests in a row, each with its pass, before the loop runs: the first's report
  // is older than the request counter by the time it arrives.
  rig.Engine->SetPosition(1000);
  rig.Engine->TickPass();
  rig.Engine->SetPosition(6000);
  EXPECT_EQ(rig.Engine->ShowTime(), 6000) << "each request is processed at once";
  rig.Engine->TickPass();
  rig.Pump();
  ASSERT_EQ(rig.Reports.size(), 1u);
  EXPECT_EQ(rig.Reports[0].Time, 6000);
  EXPECT_EQ(rig.Engine->CurrentRequest(), rig.Engine->RequestCounter.load());
  EXPECT_GE(rig.Redraws, 2) << "a request while paused asks for a repaint";
  rig.Engine->SetPosition(-5);
  EXPECT_EQ(rig.Engine->ShowTime(), 6000) << "a negative position is ignored";
}

// A show opened over another reports itself from its first pass, whether the engine
// was paused or playing when it opened, and reports of the show before it that were
// still on their way never arrive.
TEST(KroEngine, AShowOpenedOverAnotherReportsItselfAndNeverItsPredecessor) {
  for (bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "opened while playing" : "opened while paused");
    TEngineRig rig(true);
    // The two shows differ in length, 6000 against 5000, so the Duration of a report tells which
    // show it came from.
    rig.Engine->OpenShow(nullptr, Project({6000}, "stop"), 1, true, 0);
    rig.Engine->TickPass();
    rig.Pump();
    ASSERT_FALSE(rig.Reports.empty());
    if (playing) {
      rig.Engine->SetPauseEvent(false);
      ASSERT_TRUE(rig.PlayUntilActive());
    } else {
      // A report of the first show at 3 s is posted, not yet delivered.
      rig.Engine->SetPosition(3000);
      rig.Engine->TickPass();
    }
    // This empties only what has already arrived. The posted report at 3000 is still in the loop
    // and would turn up below with a duration of 6000 if the engine let it through.
    rig.Reports.clear();
    rig.Engine->OpenShow(nullptr, Project({5000}, "stop"), 1, true, 0);
    // Paused before the new show's first pass, so its time stays at the start and the last report
    // must say 0 even when the engine was playing.
    rig.Engine->SetPauseEvent(true);
    rig.Engine->TickPass();
    rig.Pump();
    ASSERT_FALSE(rig.Reports.empty()) << "the new show reports itself";
    for (const TProgress& r : rig.Reports) EXPECT_EQ(r.Duration, 5000) << "a report of the show before it";
    EXPECT_EQ(rig.Reports.back().Time, 0);
  }
}

TEST(KroEngine, StoppingShowEndsAtItsDurationOnceRepeatingShowNeverEndsTheMusic) {
  struct Case {
    const char* Repeat;
    // A repeating show gives the music player an end no clock reaches. The value is written as a
    // float and widened, because the double 3.4e38 is a slightly different number and the exact
    // comparison would fail.
    double EndTold;
  } cases[] = {{"stop", 2000}, {"repeat", double(3.4e38f)}};
  for (const auto& c : cases) {
    TEngineRig rig(true);
    rig.Engine->OpenShow(nullptr, Project({1000, 2000}, c.Repeat), 1, true, 0);
    rig.Engine->SetPauseEvent(false);
    ASSERT_TRUE(rig.PlayUntilActive()) << c.Repeat;
    EXPECT_EQ(rig.Engine->MusicPlayer()->LastEndTimeTold(), c.EndTold) << c.Repeat;
    EXPECT_FALSE(rig.Engine->Smoother()->Hold || rig.Engine->Smoother()->ReleasePending)
        << "released once the first active value was taken";
    if (std::string(c.Repeat) != "stop") continue;
    // The sound clock runs on (its thread starts it) and past the end.
    for (int i = 0; i < 200 && rig.EndedCount() == 0; ++i) {
      // At 50 ms a pass, the 2000 ms of the show need about 40 passes once the clock has started;
      // the limit of 200 leaves room for a slow start.
      rig.Output.Out->Time = rig.Output.Out->Time.load() + 50;
      rig.Engine->TickPass();
      rig.Pump();
    }
    // A whole second beyond the end, then five more passes: neither may move the time past 2000 or
    // add a second ended report.
    rig.Output.Out->Time = rig.Output.Out->Time.load() + 1000;
    for (int i = 0; i < 5; ++i) {
      rig.Engine->TickPass();
      rig.Pump();
    }
    EXPECT_EQ(rig.Engine->ShowTime(), 2000) << "the time stops at the duration";
    EXPECT_EQ(rig.EndedCount(), 1);
    ASSERT_FALSE(rig.Reports.empty());
    EXPECT_TRUE(rig.Reports.back().Ended);
    EXPECT_EQ(rig.Reports.back().Time, 2000);
    EXPECT_LE(rig.Engine->MusicPlayer()->PlayTime(), 2000) << "the music clock stops there too";
    rig.Engine->SetPauseEvent(true);
    rig.Engine->TickPass();
    EXPECT_FALSE(rig.Engine->IsActive());
    EXPECT_TRUE(rig.Engine->Smoother()->Hold) << "held while inactive";
  }
}

TEST(KroEngine, AClockThatJumpsPastTheEndStillEndsTheShow) {
  // A busy machine: the first frames after the start come late, and the sound clock is
  // already past the end; the smoother passes its first values through unchanged, so
  // the time lands on the duration exactly and stays there.
  TEngineRig rig(true);
  rig.Engine->OpenShow(nullptr, Project({1000, 2000}, "stop"), 1, true, 1700);
  rig.Engine->SetPauseEvent(false);
  ASSERT_TRUE(rig.PlayUntilActive());
  // The sound thread has started the clock.
  ASSERT_TRUE(rig.App.PumpUntil([&] {
    // Moves the clock on by 1 at each poll until the play time leaves its start of 1700, so that
    // the jump below is made on a running clock.
    rig.Output.Out->Time = rig.Output.Out->Time.load() + 1;
    return rig.Engine->MusicPlayer()->PlayTime() > 1700;
  }));
  // From just over 1700 this lands near 2700, some 700 ms beyond the duration of 2000, with no
  // pass in between.
  rig.Output.Out->Time = rig.Output.Out->Time.load() + 1000;
  for (int i = 0; i < 100 && rig.EndedCount() == 0; ++i) {
    rig.Engine->TickPass();
    rig.Pump();
  }
  EXPECT_EQ(rig.Engine->ShowTime(), 2000);
  EXPECT_EQ(rig.EndedCount(), 1) << "the show ends at its duration";
}

TEST(KroEngine, SlidesThatDoNotCoverThePausedTimeAreDropped) {
  TEngineRig rig(true);
  rig.Engine->OpenShow(nullptr, Project({4000, 8000}, "repeat"), 1, true, 6000);
  // Waits for the loader's own slides first, so that there is a picture to keep.
  ASSERT_TRUE(rig.App.PumpUntil([&] { return rig.Engine->CurrentSlides()->Count > 0; }));
  // The loop is not pumped from here on, so no set from the loader can arrive and change the
  // picture or the redraw count.
  const int before = rig.Redraws;
  const TDrawContainer* shown = rig.Engine->CurrentSlides()->Slides[0];
  auto far = MakeRef<TDrawContainer>();
  far->SlideIndex = 7;
  // Shown from 20000 to 24000, while the show is paused at 6000.
  far->Times = TSlideTimes{20000, 24000, 0, 0};
  auto* set = Create<TSlidesCache>();
  TDrawContainer* items[] = {far.Get()};
  set->CopyFrom(items, 1, 3);
  // Called directly, in the loader's place. The engine moves out the references it keeps, so the
  // set is freed here whether it was taken or dropped.
  rig.Engine->OnSlidesLoaded(nullptr, set);
  TRefObject::Free(set);
  EXPECT_EQ(rig.Engine->CurrentSlides()->Slides[0], shown) << "the previous picture stays";
  EXPECT_EQ(rig.Redraws, before);
  auto near = MakeRef<TDrawContainer>();
  near->SlideIndex = 1;
  // 4000 to 8000 includes the paused time of 6000, so this set is taken.
  near->Times = TSlideTimes{4000, 8000, 0, 0};
  set = Create<TSlidesCache>();
  items[0] = near.Get();
  set->CopyFrom(items, 1, 3);
  rig.Engine->OnSlidesLoaded(nullptr, set);
  TRefObject::Free(set);
  EXPECT_EQ(rig.Engine->CurrentSlides()->Slides[0], near.Get());
  EXPECT_EQ(rig.Redraws, before + 1) << "a covering set while paused asks for a repaint";
}

TEST(FrameSmoother, HoldsAndPassesAnEvenClockThroughUnchanged) {
  auto s = MakeRef<TFrameInterpolator>();
  s->SetHold(true);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s->Next(5000 + i * 37.0), 5000 + i * 37.0) << "held";
  s->SetHold(false);
  double t = 7000;
  // 300 even steps of 10 lead from 7000 to 10000. Whole numbers this small are exact in a double,
  // so the comparison needs no tolerance.
  for (int i = 0; i < 300; ++i, t += 10) ASSERT_EQ(s->Next(t), t) << "pass " << i;
  // A jittered clock is smoothed once the ring is full.
  bool smoothed = false;
  // The offsets alternate between -4 and +4: the inputs run 9996, 10014, 10016, 10034, in steps of
  // 18 and 2 instead of 10. One value that comes back changed is enough.
  for (int i = 0; i < 40; ++i, t += 10) smoothed |= s->Next(t + (i % 2 ? 4 : -4)) != t + (i % 2 ? 4 : -4);
  EXPECT_TRUE(smoothed);
}

TEST(KroEngine, DeviceLossStopsPlaybackUntilTheDeviceIsBackAndItsSlidesAreReady) {
  QV_REQUIRE_GL();
  test::TScreenRig screen(320, 180);
  TEngineRig rig(true, screen.Screen.Get());
  rig.Engine->Controller()->SetRect(TRect{0, 0, 320, 180});
  rig.Engine->OpenShow(nullptr, Project({4000, 8000}, "repeat", true), 1, true, 0);
  rig.Engine->SetPauseEvent(false);
  ASSERT_TRUE(rig.PlayUntilActive());
  screen.Screen->Renderer()->State = 1;
  for (TScreenEvent* e = screen.Screen->Events; e; e = e->Next) e->Notify(1, 0);
  rig.Engine->TickPass();
  EXPECT_FALSE(rig.Engine->IsActive()) << "a show that pauses when inactive stops with the device";
  screen.Screen->Renderer()->State = 0;
  // In this pass the controller reports lost and re-initialised together, so the loss still counts
  // and playing has to wait for later passes.
  rig.Engine->TickPass();
  EXPECT_FALSE(rig.Engine->IsActive()) << "the pass that sees the device back restarts from inactive";
  EXPECT_TRUE(rig.PlayUntilActive()) << "and plays again once the slides are ready";
}

TEST(KroEngine, ADrawPassSkipsAnUnchangedPictureUnlessForced) {
  QV_REQUIRE_GL();
  test::TScreenRig screen(320, 180);
  TEngineRig rig(true, screen.Screen.Get());
  rig.Engine->Controller()->SetRect(TRect{0, 0, 320, 180});
  rig.Engine->OpenShow(nullptr, Project({4000, 8000}, "repeat", true), 1, true, 1000);
  // Slides that arrived between the draw passes would change the picture, so the set covering 1000
  // is awaited first.
  ASSERT_TRUE(rig.App.PumpUntil([&] { return rig.Engine->CurrentSlides()->Covers(1000); }));
  rig.Engine->DrawPass(false);
  const int first = rig.Engine->FramesDrawn;
  EXPECT_GE(first, 1) << "the new drawer asks for its first picture";
  // Clears the mark that the picture has changed, so the next two passes find nothing new in it.
  rig.Engine->Root()->Changed = 0;
  rig.Engine->DrawPass(false);
  rig.Engine->DrawPass(false);
  const int idle = rig.Engine->FramesDrawn;
  rig.Engine->DrawPass(true);
  EXPECT_EQ(rig.Engine->FramesDrawn, idle + 1) << "a redraw request forces the draw";
  // One draw over the two passes is accepted, for a redraw that was still outstanding; a second
  // would mean that an unchanged picture is drawn again.
  EXPECT_LE(idle - first, 1) << "passes over an unchanged picture do not draw it again";
}

// The preview's slides convert their pictures and colours into the working colour
// profile: it is the destination profile of the loader's slide host, held by the loader
// for the show's life, whichever profile is working when the next show opens.
TEST(KroEngine, SlideHostConvertsIntoTheWorkingProfile) {
  TEngineRig rig(true);
  SetWorkingColorProfile(GetBuiltinColorProfile(u"AdobeRGB"), false);
  rig.Engine->OpenShow(nullptr, Project({4000}, "repeat"), 1, true, 0);
  TColorProfile* adobe = GetWorkingColorProfile();
  ASSERT_NE(adobe, nullptr);
  TKroSlideHost* host = rig.Engine->Loader()->Producer->Host;
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->ColorProfile, adobe);
  SetWorkingColorProfile(GetBuiltinColorProfile(u"sRGB"), false);
  EXPECT_EQ(host->ColorProfile, adobe) << "kept while the show is open";
  EXPECT_EQ(rig.Engine->Loader()->Profile.Get(), adobe);
  // Opened with sRGB now working, so the new show's loader must pick that up instead of the
  // profile the first one held.
  rig.Engine->OpenShow(nullptr, Project({4000}, "repeat"), 1, true, 0);
  // Goes through Loader() again instead of using host, which belonged to the first show.
  EXPECT_EQ(rig.Engine->Loader()->Producer->Host->ColorProfile, GetWorkingColorProfile());
  // The working profile is global; it is reset so that it does not carry over into later tests.
  SetWorkingColorProfile(nullptr, false);
}
