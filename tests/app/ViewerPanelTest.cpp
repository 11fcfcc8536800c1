#include "app/ViewerPanel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/DrawnControlsSuite.h"
#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/MediaControls.h"
#include "controls/UnstyledControls.h"
#include "core/ByteString.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "media/AudioPlayer.h"
#include "media/MediaTestUtil.h"
#include "playback/KroEngine.h"
#include "playback/ShowViewer.h"
#include "media/AudioPlayer.h"
#include "scene/FileAccessor.h"
#include "scene/Scene.h"
#include "slide_render/SlideRender.h"

using namespace qv;

namespace {

// A sound output on the real clock: the shows here play in real time, without sounds.
class TClockOutput : public TMusicPlayer {
  QV_CLASS(TClockOutput, TMusicPlayer)
 public:
  bool IsAvailable() override { return true; }
  double GetTime() override { return double(GetClockMs()); }
  TChannel* CreateChannel(const std::u16string&, int32_t) override { return nullptr; }
};
TMusicPlayer* MakeClockOutput() { return Create<TClockOutput>(); }

TIniFile* TenSecondShow() {
  auto* tree = Create<TIniFile>();
  tree->LoadFromText(TByteString::FromBytes("[Main]\nopt_repeat=stop\nopt_pausewheninactive=0\n[Times]\n"
                                            "opt_slidescount=2\nopt_synchpos1=5000\nopt_synchpos2=10000\n"));
  return tree;
}

class ViewerPanel : public qvtest::TDrawnControlsSuite {
 protected:
  static void SetUpTestSuite() {
    TDrawnControlsSuite::SetUpTestSuite();
    InitSlideRender();
    InitScene();
  }
  static void TearDownTestSuite() {
    FinalizeScene();
    FinalizeSlideRender();
    TDrawnControlsSuite::TearDownTestSuite();
  }
  void SetUp() override {
    SavedFactory = std::exchange(MusicPlayerFactory, &MakeClockOutput);
    Screen = std::make_unique<test::TOffscreenMainForm>();
    ASSERT_TRUE(Screen->Ready);
    Panel = TVCViewerPanel::Create(Screen->Root());
    Panel->SetBounds(TRect{0, 0, 400, 300});
  }
  void TearDown() override {
    Screen.reset();
    MusicPlayerFactory = SavedFactory;
  }
  template <class F>
  bool Pump(F&& done, int ms = 5000) {
    return Screen->App.PumpUntil(std::forward<F>(done), ms);
  }
  void Settle() { Pump([] { return false; }, 50); }
  std::u16string Position() const { return Panel->PositionCaption->Text; }
  std::u16string Length() const { return Panel->DurationCaption->Text; }
  double ShowTime() const { return Panel->Viewer->Engine->ShowTime(); }

  std::unique_ptr<test::TOffscreenMainForm> Screen;
  TVCViewerPanel* Panel = nullptr;
  TMusicPlayerFactoryFunc SavedFactory = nullptr;
};

// Plays until the panel pauses itself, collecting the reported positions; a watchdog
// in the animator's passes pauses it after 10 s.
struct TPlayWatch {
  TVCViewerPanel* Panel;
  int64_t Start = GetClockMs();
  std::vector<int32_t> Positions;
  void Pass(double t, bool stopped) {
    Panel->Viewer->AnimatorTick(t, stopped);
    if (Positions.empty() || Positions.back() != Panel->CurrentPosition) Positions.push_back(Panel->CurrentPosition);
    if (GetClockMs() - Start > 10000) Panel->SetPaused(true);
  }
};

}  // namespace

TEST_F(ViewerPanel, WithoutAShowEverythingIsDisabled) {
  EXPECT_EQ(Position(), u"00:00.000");
  EXPECT_EQ(Length(), u"00:00");
  for (TFrameControl* c : std::initializer_list<TFrameControl*>{Panel->PositionCaption, Panel->DurationCaption,
                                                                 Panel->Tracker, Panel->PlayButton, Panel->BackButton})
    EXPECT_FALSE(c->IsEnabled()) << c->ClassName();
  EXPECT_TRUE(Panel->IsPaused());
  Panel->PressBack();  // nothing to go back in
  EXPECT_TRUE(Panel->IsPaused());
}

TEST(ViewerPanelTexts, SecondsAndMilliseconds) {
  struct Case {
    int64_t Value;
    const char16_t* Seconds;
  } cases[] = {{0, u"00:00"}, {5, u"00:05"}, {61, u"01:01"}, {3600, u"60:00"}, {3601, u"1:00:01"},
               {36000 + 59, u"10:00:59"}};
  for (const auto& c : cases) EXPECT_EQ(FormatSeconds(c.Value), c.Seconds) << c.Value;
  EXPECT_EQ(FormatMilliseconds(5025), u"00:05.025");
  EXPECT_EQ(FormatMilliseconds(3601007), u"1:00:01.007");
}

TEST_F(ViewerPanel, AClipPlaysToItsEndWhereThePanelPauses) {
  const std::string clip = qvtest::FixtureDir() + "/panel-201f-40fps.mp4";
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=40", "-frames:v", "201", "-c:v",
                               "libx264", "-pix_fmt", "yuv420p", "-y", clip}),
            0);
  EXPECT_TRUE(Panel->ShowClip(UTF8ToUnicode(clip)));
  ASSERT_TRUE(Pump([&] { return Panel->Duration > 0; }));
  EXPECT_EQ(Panel->Duration, 5025);
  EXPECT_EQ(Length(), u"00:05");
  EXPECT_EQ(Position(), u"00:00.000");
  EXPECT_TRUE(Panel->PlayButton->IsEnabled());
  // The bar: 40 high at the bottom, the buttons 25 by 25 from the left, the duration
  // ending 10 before the right edge, the tracker between the captions.
  EXPECT_EQ(Panel->Bar->GetBoundsRect(), (TRect{0, 260, 400, 300}));
  const TRect play = Panel->PlayButton->GetBoundsRect(), back = Panel->BackButton->GetBoundsRect();
  EXPECT_EQ(play.left, 10);
  EXPECT_LE(play.right - play.left, 25);
  EXPECT_LE(std::abs(play.top + play.bottom - 40), 1) << "centred in the bar";
  EXPECT_EQ(back.left, play.right + 3);
  EXPECT_EQ(Panel->PositionCaption->GetBoundsRect().left, back.right + 10);
  EXPECT_GT(Panel->PositionCaption->Width, 0);
  EXPECT_EQ(Panel->DurationCaption->GetBoundsRect().right, 390);
  EXPECT_GT(Panel->Tracker->Width, 0);
  EXPECT_LT(Panel->Tracker->GetBoundsRect().right, Panel->DurationCaption->GetBoundsRect().left);
  // Near the end, then play.
  Panel->Viewer->SetPosition(4700, true);
  ASSERT_TRUE(Pump([&] { return Panel->CurrentPosition == 4700; }));
  TPlayWatch watch{Panel, GetClockMs(), {}};
  Panel->Viewer->Animator->OnTick = TPlayAnimator::TTickEvent::Bind<&TPlayWatch::Pass>(&watch);
  Panel->SetPaused(false);
  EXPECT_FALSE(Panel->IsPaused());
  ASSERT_TRUE(Pump([&] { return Panel->IsPaused(); }, 15000));
  EXPECT_LT(GetClockMs() - watch.Start, 10000) << "paused by the end, not by the watchdog";
  EXPECT_EQ(Panel->CurrentPosition, 5025);
  EXPECT_EQ(Position(), u"00:05.025");
  EXPECT_EQ(Panel->PlayButton->ImageIndex, TVCViewerPanel::kPlayImage);
  ASSERT_GE(watch.Positions.size(), 2u);
  for (size_t i = 1; i < watch.Positions.size(); ++i) EXPECT_GT(watch.Positions[i], watch.Positions[i - 1]);
}

TEST_F(ViewerPanel, TrackerBackButtonAndPositionCaptionMoveTheShow) {
  auto tree = Ref<TIniFile>::Adopt(TenSecondShow());
  Panel->OpenShow(EmptyShowAccessor(), tree.Get(), 2000, true);
  ASSERT_TRUE(Pump([&] { return Panel->Duration == 10000; }));
  EXPECT_EQ(Panel->BackPosition, 2000);
  // Dragging the thumb to the middle.
  Panel->Tracker->Dragging = true;
  Panel->Tracker->SetPosition(0.5f);
  EXPECT_EQ(ShowTime(), 5000);
  Panel->Tracker->Dragging = false;
  Panel->Tracker->Notify(fnContentChanged);
  EXPECT_TRUE(Panel->IsPaused());
  EXPECT_TRUE(Panel->Viewer->Paused) << "the viewer follows the button after the drag";
  ASSERT_TRUE(Pump([&] { return Panel->CurrentPosition == 5000; }));
  // Pausing makes the current position the back position; the back button returns there.
  Panel->SetPaused(true);
  EXPECT_EQ(Panel->BackPosition, 5000);
  Panel->Viewer->SetPosition(8000, true);
  ASSERT_TRUE(Pump([&] { return Panel->CurrentPosition == 8000; }));
  Panel->PressBack();
  EXPECT_EQ(ShowTime(), 5000);
  EXPECT_TRUE(Panel->IsPaused());
  // A click on the position caption goes to the start, still paused.
  TFrameMouseData down;
  down.Kind = mkDown;
  down.Button = mbtLeft;
  Panel->PositionCaption->Notify(fnMouse, NotifyParam(&down));
  EXPECT_EQ(ShowTime(), 0);
  EXPECT_TRUE(Panel->IsPaused());
}

TEST_F(ViewerPanel, APressOnThePanelTakesTheFocusFromAButton) {
  auto* button = Create<TFrameButton>(Screen->Root()->CreateChildFrame());
  TRefObject::Release(button);
  button->SetBounds(TRect{0, 300, 80, 330});
  button->SetFocus();
  ASSERT_EQ(Screen->Root()->FocusedChild, button);
  TFrameMouseData down;
  down.Kind = mkDown;
  down.Button = mbtLeft;
  Panel->MouseEvent(&down);
  EXPECT_EQ(Screen->Root()->FocusedChild, nullptr) << "Space goes to the window again";
}
