#include "playback/ShowViewer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "controls/ControlStyles.h"
#include "controls/DrawFrameForm.h"
#include "controls/FramePanel.h"
#include "controls/StylesStore.h"
#include "core/ByteString.h"
#include "core/SysUtils.h"
#include "data/IniFile.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "gui/controls/StyleTestUtil.h"
#include "media/AudioPlayer.h"
#include "playback/KroDrawController.h"
#include "playback/KroEngine.h"
#include "playback/MusicPlayer.h"
#include "core/FileStreams.h"
#include "core/UString.h"
#include "scene/FileAccessor.h"
#include "scene/ShowSource.h"

using namespace qv;

namespace {

class TClockOutput : public TMusicPlayer {
  QV_CLASS(TClockOutput, TMusicPlayer)
 public:
  bool IsAvailable() override { return true; }
  double GetTime() override { return Time.load(); }
  TChannel* CreateChannel(const std::u16string&, int32_t) override { return nullptr; }
  std::atomic<double> Time{100000};
};

TClockOutput* gOut = nullptr;
TMusicPlayer* MakeClockOutput() {
  TRefObject::AddRef(gOut);
  return gOut;
}

TIniFile* Project(int slides, int slideMs, bool pauseWhenInactive = false) {
  std::string t = "[Main]\nopt_repeat=repeat\nopt_pausewheninactive=" + std::string(pauseWhenInactive ? "1" : "0") +
                  "\n[Times]\nopt_slidescount=" + std::to_string(slides) + "\n";
  for (int i = 1; i <= slides; ++i) t += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * slideMs) + "\n";
  auto* tree = Create<TIniFile>();
  tree->LoadFromText(TByteString::FromBytes(t));
  return tree;
}

// A viewer inside a panel on a shown offscreen form, with a sound clock the test sets.
struct TViewerRig {
  test::TOffscreenMainForm Form;
  TMusicPlayerFactoryFunc SavedFactory;
  Ref<TClockOutput> Out;
  TFramePanel* Holder = nullptr;
  TFrameShowViewer* Viewer = nullptr;
  std::vector<int32_t> Positions;
  bool CloseOnPosition = false;
  TFrameControl* InvalidateOnPosition = nullptr;

  TViewerRig() : SavedFactory(MusicPlayerFactory) {
    Out = MakeRef<TClockOutput>();
    gOut = Out.Get();
    MusicPlayerFactory = &MakeClockOutput;
    Holder = Create<TFramePanel>(Form.Root()->CreateChildFrame());
    TRefObject::Release(Holder);
    Holder->SetBounds(TRect{20, 10, 340, 190});
    Viewer = Create<TFrameShowViewer>(Holder);
    TRefObject::Release(Viewer);
    Viewer->SetBounds(TRect{0, 0, 320, 180});
    Viewer->OnPosition = TFrameShowViewer::TPositionEvent::Bind<&TViewerRig::Position>(this);
  }
  ~TViewerRig() {
    CloseViewer();
    Form.App.PumpUntil([] { return false; }, 20);
    MusicPlayerFactory = SavedFactory;
    gOut = nullptr;
  }
  void Position(TObject*, int32_t time, int32_t) {
    Positions.push_back(time);
    if (InvalidateOnPosition) InvalidateOnPosition->Invalidate();
    if (CloseOnPosition) CloseViewer();
  }
  void CloseViewer() {
    if (!Viewer) return;
    TFrameShowViewer* v = std::exchange(Viewer, nullptr);
    TRefObject::Free(Holder->DeleteChild(v->Index));
  }
  template <class F>
  bool Pump(F&& done, int ms = 5000) {
    return Form.App.PumpUntil(std::forward<F>(done), ms);
  }
};

double gFakeNow = 0;
double FakeNow() { return gFakeNow; }

}  // namespace

TEST(ShowViewer, AnimatorIntervalFollowsTheRefreshRate) {
  struct Case {
    int32_t Rate, Interval;
  } cases[] = {{144, 5}, {60, 15}, {30, 15}, {75, 12}, {1000, 1}, {2000, 1}};
  for (const auto& c : cases) EXPECT_EQ(AnimatorInterval(c.Rate), c.Interval) << c.Rate << " Hz";
  test::TAppScope app;
  const TRefreshRateHook saved = FrameFormRefreshRateHook;
  FrameFormRefreshRateHook = [] { return 144; };
  auto a = MakeRef<TPlayAnimator>(nullptr);
  EXPECT_EQ(a->Interval, 5) << "read through the refresh-rate hook";
  FrameFormRefreshRateHook = saved;
}

TEST(ShowViewer, BackgroundDarkensTheDefaultOrTakesTheTextStyleInTheDark) {
  auto light = Ref<TControlStyles>::Adopt(Create<TControlStyles>(test::BuiltInStore(ssLightScheme).Get(), 96, 96));
  auto dark = Ref<TControlStyles>::Adopt(Create<TControlStyles>(test::BuiltInStore(ssDarkScheme).Get(), 96, 96));
  ASSERT_FALSE(light->IsDark());
  ASSERT_TRUE(dark->IsDark());
  const TFColorA d = light->DefaultFill, v = ViewerBackground(light.Get());
  for (int shift : {0, 8, 16})
    EXPECT_EQ(int((v >> shift) & 0xFF), int(((d >> shift) & 0xFF) * 235 / 256)) << "channel at " << shift;
  EXPECT_EQ(ViewerBackground(dark.Get()), dark->TextFill);
}

TEST(ShowViewer, AStallDoesNotMakeTheAnimationTimeJump) {
  test::TAppScope app;
  auto a = MakeRef<TPlayAnimator>(nullptr, &FakeNow);
  gFakeNow = 1000;
  std::vector<double> times;
  struct TTicker {
    TPlayAnimator* A;
    std::vector<double>* Times;
    void Tick(double t, bool) {
      Times->push_back(t);
      // Each pass takes 20 ms; the sixth stalls the main thread for 200 ms.
      gFakeNow += Times->size() == 6 ? 200 : 20;
      if (Times->size() == 12) A->SetStopped(true);
    }
  } ticker{a.Get(), &times};
  a->OnTick = TPlayAnimator::TTickEvent::Bind<&TTicker::Tick>(&ticker);
  a->SetStopped(false);
  ASSERT_TRUE(a->Running) << "the loop is posted to the application";
  app.PumpUntil([&] { return !a->Running; }, 3000);
  ASSERT_EQ(times.size(), 12u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_LE(times[i] - times[i - 1], 20.0) << "pass " << i;
  EXPECT_GT(times.back(), times.front()) << "the time goes on";
}

TEST(ShowViewer, UpdateRectangleFollowsTheViewerAndGrowsToTheWholeShow) {
  TViewerRig rig;
  ASSERT_TRUE(rig.Form.Ready);
  rig.Viewer->OpenShow(nullptr, Project(2, 4000), 0);
  ASSERT_NE(rig.Viewer->Engine, nullptr);
  TKroDrawController* c = rig.Viewer->Engine->Controller();
  EXPECT_EQ(c->GetRect(), (TRect{20, 10, 340, 190}));
  // A move of an ancestor (notification 10) moves the rectangle.
  rig.Holder->SetPosition(40, 30);
  EXPECT_EQ(c->GetRect(), (TRect{40, 30, 360, 210}));
  struct Case {
    TRect In, Out;
    bool Changed;
  } cases[] = {
      {{50, 40, 60, 50}, {40, 30, 360, 210}, true},     // inside: the whole show
      {{0, 0, 60, 50}, {0, 0, 360, 210}, true},         // cutting in: both
      {{0, 0, 500, 400}, {0, 0, 500, 400}, false},      // covering
      {{400, 300, 420, 320}, {400, 300, 420, 320}, false},  // outside
  };
  for (const auto& k : cases) {
    TRect r = k.In;
    EXPECT_EQ(rig.Viewer->ClipUpdateRect(&r), k.Changed);
    EXPECT_EQ(r, k.Out);
  }
}

TEST(ShowViewer, HiddenWhilePlayingTheShowGoesOnThroughTickPasses) {
  TViewerRig rig;
  rig.Viewer->OpenShow(nullptr, Project(3, 4000), 0);
  rig.Viewer->SetVisible(false);
  // The animator's loop runs the application's messages (the form's ticks among them);
  // here its passes also move the sound clock on and tick the viewer, until the show
  // time has moved.
  struct TDriver {
    TViewerRig* Rig;
    int64_t Start = GetClockMs();
    void Pass(double, bool) {
      // The sound clock moves only once the show plays (the loader's slides arrive first).
      if (Rig->Viewer->Engine->IsActive()) Rig->Out->Time = Rig->Out->Time.load() + 20;
      Rig->Viewer->Tick();
      if (Rig->Viewer->Engine->ShowTime() > 500 || GetClockMs() - Start > 5000)
        Rig->Viewer->Animator->SetStopped(true);
    }
  } driver{&rig, GetClockMs()};
  rig.Viewer->Animator->OnTick = TPlayAnimator::TTickEvent::Bind<&TDriver::Pass>(&driver);
  rig.Viewer->SetPaused(false);
  rig.Pump([&] { return !rig.Viewer->Animator->Running; });
  EXPECT_GT(rig.Viewer->Engine->ShowTime(), 500) << "the show time advances while hidden";
  EXPECT_GT(rig.Viewer->TickPasses, 0);
  EXPECT_EQ(rig.Viewer->DrawPasses, 0) << "nothing is drawn while hidden";
  EXPECT_TRUE(rig.Viewer->Engine->IsActive()) << "the music plays on";
}

TEST(ShowViewer, PositionWhilePausedTicksUntilTheSlidesAreReady) {
  TViewerRig rig;
  rig.Viewer->OpenShow(nullptr, Project(3, 4000), 0);
  rig.Viewer->SetPosition(6000, true);
  EXPECT_EQ(rig.Viewer->Engine->ShowTime(), 6000);
  EXPECT_TRUE(rig.Viewer->WaitingForSlides) << "the slides of 6000 ms are not made yet";
  ASSERT_TRUE(rig.Pump([&] {
    rig.Viewer->Tick();
    return !rig.Viewer->WaitingForSlides;
  }));
  EXPECT_TRUE(rig.Viewer->Engine->SlidesReady(false));
}

// A position report reaches the host through the application's queue, outside the
// form's update levels: what the host changes for a report while the show is paused
// (its time caption, its tracker) is painted at once, not at the form's next input.
TEST(ShowViewer, WhatTheHostChangesForAReportWhilePausedIsPaintedAtOnce) {
  TViewerRig rig;
  auto* caption = Create<test::TProbe>(rig.Form.Root()->CreateChildFrame(), nullptr, "caption");
  TRefObject::Release(caption);
  caption->SetBounds(TRect{20, 200, 120, 220});
  rig.Viewer->OpenShow(nullptr, Project(3, 4000), 0);
  ASSERT_TRUE(rig.Pump([&] {
    rig.Viewer->Tick();
    return !rig.Positions.empty() && rig.Viewer->Engine->SlidesReady(false);
  }));
  rig.Pump([] { return false; }, 50);
  rig.InvalidateOnPosition = caption;
  rig.Positions.clear();
  // A seek from a click: the form paints as the click's update level closes, before the
  // report of the new time arrives.
  TServiceForm* form = rig.Form.Main->Form;
  form->BeginUpdate(1);
  rig.Viewer->SetPosition(2000, true);
  form->EndUpdate();
  const int32_t paints = caption->Paints;
  ASSERT_TRUE(rig.Pump([&] { return !rig.Positions.empty(); }));
  EXPECT_EQ(rig.Positions.back(), 2000);
  EXPECT_GT(caption->Paints, paints) << "the report's change is on the screen";
}

TEST(ShowViewer, ClosingTheViewerFromInsideAnAnimatorPassIsSafe) {
  TViewerRig rig;
  rig.Viewer->OpenShow(nullptr, Project(3, 4000), 0);
  rig.CloseOnPosition = true;
  rig.Viewer->SetPaused(false);
  // The engine's progress reaches the viewer while the animator's loop handles the
  // pending messages; the handler closes the viewer there.
  EXPECT_TRUE(rig.Pump([&] {
    rig.Out->Time = rig.Out->Time.load() + 20;
    return rig.Viewer == nullptr;
  }));
  rig.Pump([] { return false; }, 50);
}

// A show opened with the program's empty show accessor (the preview's projects) reads
// the files its project names from disk, through an accessor the show keeps for its
// life: the viewer's own reference is gone once the show is open.
TEST(ShowViewer, TheEmptyShowAccessorOpensAShowThatReadsItsFilesFromDisk) {
  // The file accessors of the scene library, for this test alone.
  struct TAccessors {
    TAccessors() { InitFileAccessor(); }
    ~TAccessors() { FinalizeFileAccessor(); }
  } accessors;
  TViewerRig rig;
  // A name of this process's own: test programs of other trees may run beside it.
  const std::string file = ::testing::TempDir() + "viewer-accessor-" + std::to_string(getpid()) + ".txt";
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("clip", f);
    std::fclose(f);
  }
  ASSERT_EQ(EmptyShowAccessor()->OpenStream(UTF8ToUnicode(file)), nullptr) << "the program-wide one reads nothing";
  rig.Viewer->OpenShow(EmptyShowAccessor(), Project(1, 4000), 0);
  TFileAccessor* accessor = rig.Viewer->Engine->Show()->Accessor();
  ASSERT_NE(accessor, nullptr);
  EXPECT_NE(accessor, EmptyShowAccessor());
  EXPECT_TRUE(accessor->Is<TShowFilesAccessor>());
  EXPECT_EQ(accessor->RefCount(), 1) << "held by the show alone";
  TStream* stream = accessor->OpenStream(UTF8ToUnicode(file));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetSize(), 4);
  TRefObject::Free(stream);
  std::remove(file.c_str());
}
