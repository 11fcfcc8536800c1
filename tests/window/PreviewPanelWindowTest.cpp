// The preview panel on a real window, drawn through the 3D screen and drawn in software:
// a clip paused at 1 s against ffmpeg's own frame, then a click on the picture that
// starts it and a second that pauses it.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "app/ViewerPanel.h"
#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/MediaControls.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "media/Media.h"
#include "playback/KroDrawController.h"
#include "playback/KroEngine.h"
#include "playback/ShowViewer.h"
#include "project/Project.h"
#include "render3d/Dev3DDrawer.h"
#include "scene/Scene.h"
#include "scene/SlideProducer.h"
#include "slide_render/SlideRender.h"
#include "tests/platform/GLRequired.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;

namespace {

class PreviewPanelWindowTest : public FormWindowFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FormWindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InitMedia();
    InitSlideRender();
    InitProject();
    InitScene();
    // The program itself installs no 3D drawer: its forms draw in software.
    if (GetParam()) InitDev3DDrawer();
    FLibraries = true;
  }
  void TearDown() override {
    FormWindowFixture::TearDown();
    if (!FLibraries) return;
    if (GetParam()) FinalizeDev3DDrawer();
    FinalizeScene();
    FinalizeProject();
    FinalizeSlideRender();
    FinalizeMedia();
  }
  bool FLibraries = false;
};

// PSNR in dB of the shot's rectangle against RGB bytes of the rectangle's size.
double RectPsnr(const TShot& shot, const TRect& r, const std::string& rgb) {
  double sum = 0;
  size_t n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      const uint32_t p = shot.At(x, y);
      const size_t at = (size_t(y - r.top) * size_t(r.right - r.left) + size_t(x - r.left)) * 3;
      for (int c = 0; c < 3; ++c) {
        const double d = double((p >> (16 - 8 * c)) & 0xFF) - double(uint8_t(rgb[at + size_t(c)]));
        sum += d * d;
        ++n;
      }
    }
  if (n == 0) return 0;
  const double mse = sum / double(n);
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The animator's passes while the clip plays: the viewer's own pass, then a look at
// the window every few passes until the picture has changed, then a click that pauses.
struct TPlayCheck {
  TVCViewerPanel* Panel;
  std::string Id;
  std::string PlayingName;
  TRect Picture;
  TShot Paused;
  TPoint ClickAt;
  int64_t Start = 0;
  int64_t LastShot = 0;
  bool Changed = false;
  bool PauseClicked = false;
  void Pass(double t, bool stopped) {
    Panel->Viewer->AnimatorTick(t, stopped);
    const int64_t now = GetClockMs();
    if (!Changed && now - LastShot > 250) {
      LastShot = now;
      const TShot shot = Capture(Id, PlayingName);
      if (shot.W == Paused.W && shot.H == Paused.H && shot.W > 0) {
        int32_t differ = 0;
        for (int32_t y = Picture.top; y < Picture.bottom; y += 4)
          for (int32_t x = Picture.left; x < Picture.right; x += 4) differ += shot.At(x, y) != Paused.At(x, y);
        if (differ > 50) Changed = true;
      }
    }
    // Past the double-click time since the click that started it, so that it counts alone.
    if ((Changed || now - Start > 5000) && !PauseClicked && now - Start > kDoubleClickMs + 100) {
      PauseClicked = true;
      // A few pixels off the first click: a synced move to where the pointer already is
      // would wait for a motion that never comes.
      RunTool({"xdotool", "mousemove", "--sync", std::to_string(ClickAt.x + 6), std::to_string(ClickAt.y + 4), "click",
               "1"});
    }
    if (now - Start > 9000) Panel->SetPaused(true);  // the watchdog: no click arrived
  }
};

}  // namespace

TEST_P(PreviewPanelWindowTest, ClipPausedAtOneSecondMatchesFFmpegAndClicksPlayAndPause) {
  QV_REQUIRE_GL();
  const bool accelerated = GetParam();
  const std::string suffix = accelerated ? "" : "-software";
  const std::string clip = (EvidenceDir() / "preview-panel-clip.mp4").string();
  int status = -1;
  RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
           "-t", "10", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
           "-color_primaries", "bt709", "-color_trc", "bt709", clip},
          &status);
  ASSERT_EQ(status, 0);

  TDrawFormServices* s = Make(0, u"Quorvane preview panel", TRect{100, 100, 740, 500});
  if (accelerated) s->Form->SetAccelerated(true);
  ASSERT_EQ(s->Form->IsAccelerated(), accelerated);
  TVCViewerPanel* panel = TVCViewerPanel::Create(s->RootControl);
  panel->SetBounds(TRect{0, 0, s->RootControl->Width, s->RootControl->Height});
  const std::string id = ShowActive(s);
  ASSERT_FALSE(id.empty());
  panel->SetBounds(TRect{0, 0, s->RootControl->Width, s->RootControl->Height});
  ASSERT_TRUE(panel->ShowClip(UTF8ToUnicode(clip)));
  ASSERT_NE(panel->Viewer->Engine, nullptr);
  ASSERT_NE(panel->Viewer->Engine->Controller()->Screen(), nullptr);
  if (accelerated)
    ASSERT_FALSE(panel->Viewer->OwnScreen) << "the viewer draws through the form's screen";
  else
    ASSERT_EQ(panel->Viewer->Engine->Controller()->Screen(), panel->Viewer->OwnScreen.Get())
        << "the viewer draws on the screen of the drawer's external pictures";
  panel->Viewer->SetPosition(1000, true);
  ASSERT_TRUE(WaitUntil([&] { return panel->CurrentPosition == 1000 && panel->Viewer->Engine->SlidesReady(true); },
                        10000));

  // The fitted show inside the viewer, in the window's pixels.
  TKroEngine* engine = panel->Viewer->Engine;
  const TRect view = engine->Controller()->GetRect();
  const TRect content = engine->Loader()->Producer->ContentRect();
  const TRect picture{view.left + content.left + 2, view.top + content.top + 2, view.left + content.right - 2,
                      view.top + content.bottom - 2};
  ASSERT_GT(picture.right - picture.left, 100);
  ASSERT_GT(picture.bottom - picture.top, 50);
  const int32_t pw = picture.right - picture.left + 4, ph = picture.bottom - picture.top + 4;
  const std::string reference = RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-ss", "1", "-i", clip, "-frames:v",
                                         "1", "-vf",
                                         "scale=" + std::to_string(pw) + ":" + std::to_string(ph) +
                                             ":in_color_matrix=bt709:out_color_matrix=bt709:flags=bicubic,crop=" +
                                             std::to_string(pw - 4) + ":" + std::to_string(ph - 4) + ":2:2",
                                         "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
  ASSERT_EQ(reference.size(), size_t(pw - 4) * size_t(ph - 4) * 3);
  double psnr = 0;
  TShot shot;
  WaitUntil([&] {
    panel->Viewer->Invalidate();
    shot = Capture(id, "preview-panel" + suffix + ".png");
    return shot.W > 0 && (psnr = RectPsnr(shot, picture, reference)) >= 25;
  }, 8000);
  EXPECT_GE(psnr, 25) << "the picture at 1 s against ffmpeg's frame";
  EXPECT_EQ(panel->PositionCaption->Text, u"00:01.000");

  // The control bar is drawn: the play button stands out from the bar's own colour
  // (the bar's commonest pixel).
  const TPoint origin = s->RootControl->ClientToScreen();
  {
    auto within = [&](auto* c) {
      const TPoint at = c->ClientToScreen();
      const TRect r{at.x - origin.x, at.y - origin.y, at.x - origin.x + c->Width, at.y - origin.y + c->Height};
      return TRect{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, shot.W), std::min(r.bottom, shot.H)};
    };
    const TRect bar = within(panel->Bar), button = within(panel->PlayButton);
    ASSERT_GT(bar.right - bar.left, 0);
    ASSERT_GT(button.right - button.left, 4);
    std::map<uint32_t, int32_t> counts;
    for (int32_t y = bar.top; y < bar.bottom; ++y)
      for (int32_t x = bar.left; x < bar.right; ++x) ++counts[shot.At(x, y)];
    uint32_t background = 0;
    int32_t most = 0;
    for (const auto& [colour, n] : counts)
      if (n > most) most = n, background = colour;
    const int32_t area = (button.right - button.left) * (button.bottom - button.top);
    EXPECT_GT(shot.Differing(button, background), area / 8) << "the play button is drawn on the bar";
    EXPECT_GT(counts.size(), 8u) << "the bar holds more than its background";
  }

  // A click on the picture plays; a second pauses.
  TPlayCheck check{panel, id, "preview-panel" + suffix + "-playing.png", picture, shot,
                   TPoint{origin.x + (picture.left + picture.right) / 2, origin.y + (picture.top + picture.bottom) / 2}};
  check.Start = GetClockMs();
  panel->Viewer->Animator->OnTick = TPlayAnimator::TTickEvent::Bind<&TPlayCheck::Pass>(&check);
  ClickAt(check.ClickAt);
  EXPECT_TRUE(WaitUntil([&] { return check.PauseClicked && panel->IsPaused(); }, 12000));
  EXPECT_LT(GetClockMs() - check.Start, 9000) << "paused by the second click, not the watchdog";
  EXPECT_TRUE(check.Changed) << "the picture moved within 5 s";
  EXPECT_GT(panel->CurrentPosition, 1000) << "and the position caption with it";
  EXPECT_NE(panel->PositionCaption->Text, u"00:01.000");
  EXPECT_TRUE(panel->IsPaused());
  EXPECT_TRUE(panel->Viewer->Paused);
}

INSTANTIATE_TEST_SUITE_P(Drawers, PreviewPanelWindowTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Accelerated" : "Software");
                         });
