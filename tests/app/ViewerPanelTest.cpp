#include "app/ViewerPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/AdobeRgbReference.h"
#include "app/DrawnControlsSuite.h"
#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/MediaControls.h"
#include "controls/UnstyledControls.h"
#include "core/ByteString.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "gui/controls/MediaGlyph.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "imaging/ColorProfile.h"
#include "imaging/LcmsColorTransform.h"
#include "imaging/SysBitmap.h"
#include "playback/KroDrawController.h"
#include "render3d/Render3D.h"
#include "scene/EffectStore.h"
#include "scene/SlideProducer.h"
#include "shell/DrawForms.h"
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

// A show of one empty slide of the length.
TIniFile* ShowOfLength(int32_t ms) {
  auto* tree = Create<TIniFile>();
  tree->LoadFromText(TByteString::FromBytes("[Main]\nopt_repeat=stop\nopt_pausewheninactive=0\n[Times]\n"
                                            "opt_slidescount=1\nopt_synchpos1=" + std::to_string(ms) + "\n"));
  return tree;
}

class ViewerPanel : public qvtest::TShowControlsSuite {
 protected:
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
  // The form's software back buffer after a paint of the viewer now.
  TSysBitmap* PaintViewer() {
    Panel->Viewer->Invalidate();
    Panel->Viewer->RepaintNow();
    auto* drawer = dynamic_cast<TSysDevDrawer*>(Screen->Main->Form->Surface->Drawer);
    return drawer ? drawer->BackBuffer : nullptr;
  }
  // Waits for the paused show's slides at the position, then paints.
  TSysBitmap* PaintAt(int32_t ms) {
    Panel->Viewer->SetPosition(ms, true);
    EXPECT_TRUE(Pump([&] {
      Panel->Viewer->Tick();
      return Panel->CurrentPosition == ms && Panel->Viewer->Engine->SlidesReady(true);
    }, 10000));
    return PaintViewer();
  }
  // The fitted show inside the viewer, in the form's pixels, less a margin.
  TRect Picture(int32_t margin) const {
    TKroEngine* engine = Panel->Viewer->Engine;
    const TRect view = engine->Controller()->GetRect(), content = engine->Loader()->Producer->ContentRect();
    return TRect{view.left + content.left + margin, view.top + content.top + margin,
                 view.left + content.right - margin, view.top + content.bottom - margin};
  }
  std::u16string Length() const { return Panel->DurationCaption->Text; }
  // The whole panel painted now into the form's back buffer.
  TSysBitmap* PaintPanel() {
    Panel->Invalidate();
    Panel->Viewer->RepaintNow();
    auto* drawer = dynamic_cast<TSysDevDrawer*>(Screen->Main->Form->Surface->Drawer);
    return drawer ? drawer->BackBuffer : nullptr;
  }
  // The glyph a button of the panel shows on the painted form.
  std::string Glyph(TSysBitmap* back, TFrameControl* button) const {
    const TPoint at = button->ClientToScreen(), root = Screen->Root()->ClientToScreen();
    const TRect area{at.x - root.x, at.y - root.y, at.x - root.x + button->Width, at.y - root.y + button->Height};
    return test::ReadMediaGlyph(
        [&](int32_t x, int32_t y) {
          const TFColor p = back->Row24(y)[x];
          return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
        },
        area);
  }
  double ShowTime() const { return Panel->Viewer->Engine->ShowTime(); }

  std::unique_ptr<test::TOffscreenMainForm> Screen;
  TVCViewerPanel* Panel = nullptr;
  TMusicPlayerFactoryFunc SavedFactory = nullptr;
};

// Plays until the panel pauses itself, collecting the reported positions; a watchdog
// in the animator's passes pauses it after 10 s.
constexpr int64_t kPlayWatchMs = 10000;

struct TPlayWatch {
  TVCViewerPanel* Panel;
  int64_t Start = GetClockMs();
  std::vector<int32_t> Positions;
  void Pass(double t, bool stopped) {
    Panel->Viewer->AnimatorTick(t, stopped);
    if (Positions.empty() || Positions.back() != Panel->CurrentPosition) Positions.push_back(Panel->CurrentPosition);
    if (GetClockMs() - Start > kPlayWatchMs) Panel->SetPaused(true);
  }
};

// PSNR in dB of a 24-bit bitmap's rectangle against RGB bytes of the rectangle's size.
double RectPsnr(TSysBitmap* bitmap, const TRect& r, const std::string& rgb) {
  double sum = 0;
  size_t n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const TFColor* row = bitmap->Row24(y);
    for (int32_t x = r.left; x < r.right; ++x) {
      const size_t at = (size_t(y - r.top) * size_t(r.right - r.left) + size_t(x - r.left)) * 3;
      const uint8_t got[3] = {row[x].r, row[x].g, row[x].b};
      for (int c = 0; c < 3; ++c) {
        const double d = double(got[c]) - double(uint8_t(rgb[at + size_t(c)]));
        sum += d * d;
        ++n;
      }
    }
  }
  if (n == 0) return 0;
  return sum <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

using qvtest::kAdobeIcc;
using qvtest::TRgb;
using qvtest::Transicc;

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
  ASSERT_TRUE(Pump([&] { return Panel->IsPaused(); }, kPlayWatchMs + 5000));
  EXPECT_LT(GetClockMs() - watch.Start, kPlayWatchMs) << "paused by the end, not by the watchdog";
  EXPECT_EQ(Panel->CurrentPosition, 5025);
  EXPECT_EQ(Position(), u"00:05.025");
  EXPECT_EQ(Panel->PlayButton->ImageIndex, TVCViewerPanel::kPlayImage);
  ASSERT_GE(watch.Positions.size(), 2u);
  for (size_t i = 1; i < watch.Positions.size(); ++i) EXPECT_GT(watch.Positions[i], watch.Positions[i - 1]);
}

// The buttons show what a click on them does: the back button a bar and a triangle
// pointing left, the play/pause button the play triangle while paused and the two
// pause bars while playing.
TEST_F(ViewerPanel, TheButtonsShowWhatTheyDo) {
  auto tree = Ref<TIniFile>::Adopt(TenSecondShow());
  Panel->OpenShow(EmptyShowAccessor(), tree.Get(), 0, true);
  ASSERT_TRUE(Pump([&] { return Panel->Duration == 10000; }));
  TSysBitmap* back = PaintPanel();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Glyph(back, Panel->BackButton), "back");
  EXPECT_EQ(Glyph(back, Panel->PlayButton), "play") << "paused";
  Panel->SetPaused(false);
  ASSERT_FALSE(Panel->IsPaused());
  back = PaintPanel();
  EXPECT_EQ(Glyph(back, Panel->PlayButton), "pause") << "playing";
  EXPECT_EQ(Glyph(back, Panel->BackButton), "back");
  Panel->SetPaused(true);
  EXPECT_EQ(Glyph(PaintPanel(), Panel->PlayButton), "play") << "paused again";
}

// Another show opened in the panel shows its own length and position at once, paused or
// opened over a playing show, and reports of the show before it that were still on
// their way never bring that show's length back.
TEST_F(ViewerPanel, AnotherShowShowsItsOwnLengthAtOnce) {
  auto six = Ref<TIniFile>::Adopt(ShowOfLength(6000)), five = Ref<TIniFile>::Adopt(ShowOfLength(5000));
  for (bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "over a playing show" : "over a paused show");
    Panel->OpenShow(EmptyShowAccessor(), six.Get(), 0, true);
    EXPECT_EQ(Length(), u"00:06");
    ASSERT_TRUE(Pump([&] { return Panel->Duration == 6000; }));
    if (playing) {
      Panel->SetPaused(false);
      ASSERT_TRUE(Pump([&] { return Panel->CurrentPosition > 200; }));
    } else {
      // A report of the first show at 3 s is posted when the second opens.
      Panel->Viewer->SetPosition(3000, true);
      PaintViewer();
    }
    Panel->OpenShow(EmptyShowAccessor(), five.Get(), 0, true);
    EXPECT_EQ(Length(), u"00:05");
    EXPECT_EQ(Position(), u"00:00.000");
    EXPECT_TRUE(Panel->PlayButton->IsEnabled());
    for (int i = 0; i < 3; ++i) {
      PaintViewer();
      Settle();
    }
    EXPECT_EQ(Panel->Duration, 5000);
    EXPECT_EQ(Length(), u"00:05");
    EXPECT_EQ(Panel->CurrentPosition, 0);
    EXPECT_EQ(Position(), u"00:00.000");
    EXPECT_FLOAT_EQ(Panel->Tracker->Position, 0.0f);
  }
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

// The thumb let go somewhere else than its last move lands where it is let go, and the
// show goes there too.
TEST_F(ViewerPanel, ATrackerLetGoAwayFromItsLastMoveTakesTheShowThere) {
  auto tree = Ref<TIniFile>::Adopt(TenSecondShow());
  Panel->OpenShow(EmptyShowAccessor(), tree.Get(), 0, true);
  ASSERT_TRUE(Pump([&] { return Panel->Duration == 10000; }));
  TFrameMouseData m;
  m.Kind = mkDown;
  m.Button = mbtLeft;
  m.Bits = mbLeft;
  m.X = Panel->Tracker->Width / 4;
  m.Y = Panel->Tracker->Height / 2;
  Panel->Tracker->MouseEvent(&m);
  m.Kind = mkMove;
  m.Captured = true;
  m.X = Panel->Tracker->Width / 2;
  Panel->Tracker->MouseEvent(&m);
  const double moved = ShowTime();
  m.Kind = mkUp;
  m.Bits = 0;
  m.X = Panel->Tracker->Width * 3 / 4;
  Panel->Tracker->MouseEvent(&m);
  const int32_t there = int32_t(std::lround(10000 * Panel->Tracker->Position));
  EXPECT_GT(there, moved + 1500) << "the thumb is where it was let go";
  EXPECT_EQ(ShowTime(), there);
  EXPECT_EQ(Panel->CurrentPosition, there);
  EXPECT_EQ(Position(), FormatMilliseconds(there));
  EXPECT_TRUE(Panel->Viewer->Paused) << "a paused preview stays paused";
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

// The form here draws in software: the viewer's show comes through the drawer's external
// picture, drawn by the engine on the offscreen screen it holds. The clip itself is read
// through the accessor the viewer makes for the program's empty show accessor.
TEST_F(ViewerPanel, AClipShowsItsPictureOnAFormDrawnInSoftware) {
  ASSERT_TRUE(Direct3DAvailable && Direct3DAvailable());
  const std::string clip = qvtest::FixtureDir() + "/panel-bt709-2s.mp4";
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", "2", "-c:v", "libx264",
                               "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
                               "-color_trc", "bt709", "-y", clip}),
            0);
  ASSERT_TRUE(Panel->ShowClip(UTF8ToUnicode(clip)));
  ASSERT_NE(Panel->Viewer->Engine, nullptr);
  EXPECT_NE(Panel->Viewer->Engine->Controller()->Screen(), nullptr);
  EXPECT_EQ(Panel->Viewer->Engine->Controller()->Screen(), Panel->Viewer->OwnScreen.Get())
      << "the engine draws on the screen of the surface's external pictures";
  TSysBitmap* back = PaintAt(1000);
  ASSERT_NE(back, nullptr);
  const TRect picture = Picture(2);
  ASSERT_GT(picture.right - picture.left, 100);
  ASSERT_GT(picture.bottom - picture.top, 50);
  const int32_t pw = picture.right - picture.left + 4, ph = picture.bottom - picture.top + 4;
  std::string reference;
  ASSERT_EQ(qvtest::RunFFmpeg({"-ss", "1", "-i", clip, "-frames:v", "1", "-vf",
                               "scale=" + std::to_string(pw) + ":" + std::to_string(ph) +
                                   ":in_color_matrix=bt709:out_color_matrix=bt709:flags=bicubic,crop=" +
                                   std::to_string(pw - 4) + ":" + std::to_string(ph - 4) + ":2:2",
                               "-pix_fmt", "rgb24", "-f", "rawvideo", "-"},
                              &reference),
            0);
  ASSERT_EQ(reference.size(), size_t(pw - 4) * size_t(ph - 4) * 3);
  EXPECT_GE(RectPsnr(back, picture, reference), 25) << "the picture at 1 s against ffmpeg's frame";
  // A second position: the picture follows the show, drawn again on the same screen.
  const int32_t passes = Panel->Viewer->DrawPasses;
  back = PaintAt(1800);
  EXPECT_GT(Panel->Viewer->DrawPasses, passes);
  EXPECT_LT(RectPsnr(back, picture, reference), 25) << "another frame shows at 1.8 s";
}

// A portrait clip stored on its side with its turn in the display matrix, as the
// encoder writes a portrait output, shows upright: as tall as the show and narrower
// than high, its stored top half on the side where ffmpeg's own turned frame has it.
TEST_F(ViewerPanel, ARotatedClipShowsUpright) {
  ASSERT_TRUE(Direct3DAvailable && Direct3DAvailable());
  const std::string stored = qvtest::FixtureDir() + "/panel-sideways.mp4";
  const std::string clip = qvtest::FixtureDir() + "/panel-rotated.mp4";
  // Stored 320 x 180: the top half red, the bottom half blue.
  ASSERT_EQ(qvtest::RunFFmpeg({"-f", "lavfi", "-i", "color=red:size=320x90:rate=25,pad=320:180:0:0:blue", "-t", "2",
                               "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", stored}),
            0);
  ASSERT_EQ(qvtest::RunFFmpeg({"-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90", "-y", clip}), 0);
  std::string upright;
  ASSERT_EQ(qvtest::RunFFmpeg({"-i", clip, "-frames:v", "1", "-vf", "scale=4:4:flags=area", "-pix_fmt", "rgb24",
                               "-f", "rawvideo", "-"},
                              &upright),
            0);
  ASSERT_EQ(upright.size(), 48u);
  auto red = [](int r, int g, int b) { return r > 150 && g < 100 && b < 100; };
  // The second row's first and last pixels.
  const bool redLeft = red(uint8_t(upright[12]), uint8_t(upright[13]), uint8_t(upright[14]));
  ASSERT_NE(redLeft, red(uint8_t(upright[21]), uint8_t(upright[22]), uint8_t(upright[23])))
      << "ffmpeg turns the frame: its halves are left and right";

  ASSERT_TRUE(Panel->ShowClip(UTF8ToUnicode(clip)));
  TSysBitmap* back = PaintAt(1000);
  ASSERT_NE(back, nullptr);
  const TRect show = Picture(0);
  // The clip's picture: its coloured pixels (the show around it is black).
  auto picture = [&](int32_t x, int32_t y) {
    const TFColor p = back->Row24(y)[x];
    return std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) >= 100;
  };
  const int32_t midX = (show.left + show.right) / 2, midY = (show.top + show.bottom) / 2;
  int32_t left = show.right, right = show.left, top = show.bottom, bottom = show.top;
  for (int32_t x = show.left; x < show.right; ++x)
    if (picture(x, midY)) left = std::min(left, x), right = std::max(right, x + 1);
  for (int32_t y = show.top; y < show.bottom; ++y)
    if (picture(midX, y)) top = std::min(top, y), bottom = std::max(bottom, y + 1);
  const int32_t w = right - left, h = bottom - top;
  ASSERT_GT(w, 20);
  EXPECT_NEAR(h, show.bottom - show.top, 4) << "as tall as the show";
  EXPECT_NEAR(double(h) / w, 16.0 / 9.0, 0.1) << "upright: " << w << " x " << h;
  const TFColor l = back->Row24(midY)[left + w / 4], r = back->Row24(midY)[right - w / 4];
  EXPECT_EQ(red(l.r, l.g, l.b), redLeft) << "left quarter " << int(l.r) << "," << int(l.g) << "," << int(l.b);
  EXPECT_EQ(red(r.r, r.g, r.b), !redLeft) << "right quarter " << int(r.r) << "," << int(r.g) << "," << int(r.b);
}

// A picture that carries an Adobe RGB profile, shown by a slide of the preview with the
// working profile sRGB, comes out as transicc converts it.
TEST_F(ViewerPanel, APictureWithAnAdobeRgbProfileShowsInSrgb) {
  ASSERT_TRUE(Direct3DAvailable && Direct3DAvailable());
  const TColorTransformFactory savedFactory = ColorTransformFactoryHook;
  const bool savedOff = ColorManagementOff;
  InstallLcmsColorTransforms();
  ColorManagementOff = false;
  SetWorkingColorProfile(GetBuiltinColorProfile(u"sRGB"), false);
  const TRgb inside{180, 120, 60}, beyond{40, 200, 90};
  const std::string picture = qvtest::FixtureDir() + "/panel-adobe.png";
  auto fill = [](const TRgb& c) {
    return "xc:rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
  };
  ASSERT_EQ(qvtest::RunTool({"convert", "-size", "40x40", fill(inside), fill(beyond), "+append", "-profile",
                             kAdobeIcc, picture}),
            0);
  auto tree = Ref<TIniFile>::Adopt(Create<TIniFile>());
  tree->LoadFromText(TByteString::FromBytes(
      "[Main]\nopt_scr_width=1280\nopt_scr_height=720\nopt_repeat=stop\nopt_pausewheninactive=0\n"
      "[Times]\nopt_slidescount=1\nopt_synchpos1=4000\n[Slide1]\nobject container:Root\n  object Image:Image\n"
      "    ImageName=" + picture + "\n  end\nend\n"));
  Panel->OpenShow(EmptyShowAccessor(), tree.Get(), 0, true);
  TSysBitmap* back = PaintAt(500);
  ASSERT_NE(back, nullptr);
  // The picture fills the show's width: its halves meet in the middle.
  const TRect show = Picture(0);
  const int32_t y = (show.top + show.bottom) / 2;
  struct TProbe {
    const char* What;
    int32_t X;
    TRgb Stored;
  } probes[] = {{"inside both gamuts", show.left + (show.right - show.left) / 4, inside},
                {"beyond sRGB", show.left + (show.right - show.left) * 3 / 4, beyond}};
  for (const TProbe& p : probes) {
    SCOPED_TRACE(p.What);
    const TRgb want = Transicc(p.Stored);
    const TFColor got = back->Row24(y)[p.X];
    EXPECT_NEAR(got.r, want.r, 3);
    EXPECT_NEAR(got.g, want.g, 3);
    EXPECT_NEAR(got.b, want.b, 3);
  }
  ColorTransformFactoryHook = savedFactory;
  ColorManagementOff = savedOff;
  SetWorkingColorProfile(nullptr, false);
}

// The built-in one-clip project cuts to its slide: its transition is the effects store's
// "quick" one, which takes no time.
TEST_F(ViewerPanel, TheOneClipProjectHasTheQuickTransition) {
  Panel->ShowClip(u"/nonexistent/clip.mp4");
  ASSERT_NE(Panel->ClipProject, nullptr);
  auto effects = Ref<TKROEffectManager>::Adopt(
      Create<TKROEffectManager>(Create<TIniEffectManagerData>(Panel->ClipProject)));
  TEffectProp* transition = effects->GetSlideEffect(0, 0);
  ASSERT_NE(transition, nullptr);
  EXPECT_EQ(transition->GetName(), u"quick");
  EXPECT_EQ(effects->GetSlideEffectTime(0, 0), 0);
  // The same as the store itself assigns.
  auto expected = Ref<TIniFile>::Adopt(Create<TIniFile>());
  expected->LoadFromText(TByteString::FromBytes("[Slide1]\n[Times]\nopt_slidescount=1\nopt_synchpos1=1000\n"));
  AssignQuickTransition(expected.Get(), 0);
  auto lines = [](TIniList* list) {
    std::vector<std::string> out;
    for (int32_t i = 0; list && i < list->Count(); ++i)
      out.push_back(UnicodeToUTF8(list->Item(i)->GetName() + u"=" + list->Item(i)->GetString()));
    return out;
  };
  TIniObject* assigned = expected->FindSection(u"Slide1")->GetFirstObject();
  ASSERT_NE(assigned, nullptr);
  EXPECT_EQ(assigned->GetName(), u"TheEffect");
  EXPECT_EQ(lines(Panel->ClipProject->FindSection(u"Slide1")->FindObject(u"TheEffect")), lines(assigned));
}
