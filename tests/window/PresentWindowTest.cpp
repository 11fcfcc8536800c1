// How drawn forms reach the screen: a form drawn on the 3D screen presents through
// its window's own GL surface (no read-back), or, where no GL window can be had, reads
// back only what changed; a software form copies only what changed into its window.
// The pictures are the same whichever way they went, a control drawing with the 3D
// screen included.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/GLContext.h"
#include "platform/NativeWindows.h"
#include "render3d/Dev3DDrawer.h"
#include "render3d/Screen3D.h"
#include "shell/DrawForms.h"
#include "shell/WinForms.h"
#include "tests/platform/GLRequired.h"
#include "window/FormWindowFixture.h"

using namespace qv;
using namespace qv::test;
namespace pf = qv::platform;

namespace {

constexpr TFColorA kShowColor = 0xFF8040C0u;
const TRect kShowRect{150, 130, 280, 185};

// Boxes filled by the drawer, and a "show" drawn with the 3D screen through the seam.
class TPresentForm : public TDrawForm {
  QV_CLASS(TPresentForm, TDrawForm)
 public:
  explicit TPresentForm(bool accelerated) : TDrawForm(accelerated) {}
  int32_t Paints = 0;
  int32_t ShowDraws = 0;
  bool ShowDrawn = false;

  void PaintSurface(TDevDrawSurface* s) override {
    ++Paints;
    s->FillRectAlpha(TRect{0, 0, Width(), Height()}, 0xFFF0F0F0u);
    s->FillRectAlpha(TRect{20, 20, 120, 90}, 0xFFD02020u);
    s->FillRectAlpha(TRect{150, 30, 280, 120}, 0xFF20A040u);
    ShowDrawn = s->DrawExternal(kShowRect, TExternalDrawCallback::Bind<&TPresentForm::DrawShow>(this)) || ShowDrawn;
  }
  // A frame of the show: its own colour, and a white bar across the top quarter.
  bool DrawShow(TObject* object, const TRect& rect) {
    auto* screen = dynamic_cast<T3DScreen*>(object);
    if (!screen) return false;
    ++ShowDraws;
    const float w = float(rect.right - rect.left), h = float(rect.bottom - rect.top);
    auto quad = [&](float t, float b, TFColorA c) {
      const T3DPoint p[4] = {{0, t, 0}, {w, t, 0}, {0, b, 0}, {w, b, 0}};
      const TFColorA colors[4] = {c, c, c, c};
      screen->FillColorQuad(p, colors);
    };
    quad(0, h, kShowColor);
    quad(0, h / 4, 0xFFFFFFFFu);
    return true;
  }
};

int32_t MaxDifference(uint32_t a, uint32_t b) {
  int32_t d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int32_t((a >> s) & 0xFF) - int32_t((b >> s) & 0xFF)));
  return d;
}

class PresentWindowTest : public WindowFixture {
 protected:
  void SetUp() override {
    QV_REQUIRE_DISPLAY();
    QV_REQUIRE_GL();
    alarm(90);
    ASSERT_TRUE(InitWinForms(true));
    InitDrawForms();
    InitDev3DDrawer();
  }
  void TearDown() override {
    for (TPresentForm* f : FForms) TRefObject::Free(f);
    FForms.clear();
    Drain();
    pf::SetGLWindowsBlocked(false);
    FinalizeDev3DDrawer();
    FinalizeDrawForms();
    FinalizeWinForms();
    alarm(0);
  }
  TPresentForm* MakeShown(const std::u16string& caption, bool accelerated) {
    auto* f = Create<TPresentForm>(accelerated);
    FForms.push_back(f);
    f->BorderStyle = 1;
    f->SetBounds(TRect{200, 150, 500, 350});
    f->SetCaption(caption);
    f->SetVisible(true);
    EXPECT_TRUE(FApp.PumpUntil([&] { return f->Paints > 0; }));
    FId = WaitForWindow(caption);
    EXPECT_TRUE(Placed(FId, [&] { return f->ClientToScreen(TPoint{0, 0}); }));
    return f;
  }
  void Close(TPresentForm* f) {
    std::erase(FForms, f);
    TRefObject::Free(f);
    Drain();
  }
  // What the window shows through the X server, once settled; 300 × 200.
  TShot Shot(const std::string& evidence) {
    TShot shot = CaptureSettled(FId, evidence);
    EXPECT_EQ(shot.W, 300);
    EXPECT_EQ(shot.H, 200);
    return shot;
  }
  // A small change painted and presented on its own: the rectangle the form shows.
  void PaintSmallChange(TPresentForm* f) {
    f->Surface->Paint(TRect{20, 20, 30, 30});
    Drain();
  }
  std::vector<TPresentForm*> FForms;
  std::string FId;
};

// The pictures of the three ways agree, the seam's show included; the GL window never
// reads back, the other reads back only the changed rectangle, and the software form
// uploads only it.
TEST_F(PresentWindowTest, EachPathShowsTheSamePictureAndMovesOnlyWhatChanged) {
  // ---- software form
  TPresentForm* soft = MakeShown(u"Quorvane present software", false);
  ASSERT_FALSE(soft->IsAccelerated());
  const TShot softShot = Shot("present-software.png");
  EXPECT_TRUE(soft->ShowDrawn) << "the software drawer answers the seam with a read-back picture";
  {
    const pf::TWindowPresentCounters before = pf::WindowPresentCounters();
    PaintSmallChange(soft);
    const pf::TWindowPresentCounters after = pf::WindowPresentCounters();
    EXPECT_GE(after.Uploads - before.Uploads, 1u);
    // The change and the surface's margin of 32 pixels: (0, 0, 62, 62), not the window.
    EXPECT_GT(after.UploadBytes - before.UploadBytes, 0u);
    EXPECT_LE(after.UploadBytes - before.UploadBytes, 62u * 62 * 4) << "only the changed rectangle is uploaded";
  }
  Close(soft);

  // ---- 3D screen, presented through the window's GL surface
  const pf::TWindowPresentCounters beforeGL = pf::WindowPresentCounters();
  TPresentForm* gl = MakeShown(u"Quorvane present GL", true);
  ASSERT_TRUE(gl->IsAccelerated());
  const TShot glShot = Shot("present-gl-window.png");
  PaintSmallChange(gl);
  const pf::TWindowPresentCounters afterGL = pf::WindowPresentCounters();
  EXPECT_GE(afterGL.GLSwaps - beforeGL.GLSwaps, 2u) << "the window's GL surface presents";
  EXPECT_EQ(afterGL.ReadBacks, beforeGL.ReadBacks) << "a GL window never reads back to memory";
  EXPECT_GE(gl->ShowDraws, 1);
  // Its own read-back answers with the back buffer, as the X server shows it.
  std::vector<uint32_t> own(300 * 200);
  ASSERT_TRUE(pf::ReadWindowPixels(gl->Controller->Handle(), own.data(), 300, 200));
  int32_t ownWorst = 0;
  for (size_t i = 0; i < own.size() && i < glShot.Px.size(); ++i)
    ownWorst = std::max(ownWorst, MaxDifference(own[i], glShot.Px[i]));
  EXPECT_EQ(ownWorst, 0) << "ReadWindowPixels of a GL window gives what the window shows";
  Close(gl);

  // ---- 3D screen where no GL window can be made: the read-back path
  pf::SetGLWindowsBlocked(true);
  const pf::TWindowPresentCounters beforeRB = pf::WindowPresentCounters();
  TPresentForm* rb = MakeShown(u"Quorvane present read-back", true);
  ASSERT_TRUE(rb->IsAccelerated());
  const TShot rbShot = Shot("present-read-back.png");
  const pf::TWindowPresentCounters midRB = pf::WindowPresentCounters();
  EXPECT_EQ(midRB.GLSwaps, beforeRB.GLSwaps);
  EXPECT_GE(midRB.ReadBacks - beforeRB.ReadBacks, 1u);
  PaintSmallChange(rb);
  const pf::TWindowPresentCounters afterRB = pf::WindowPresentCounters();
  EXPECT_GE(afterRB.ReadBacks - midRB.ReadBacks, 1u);
  EXPECT_GT(afterRB.ReadBackBytes - midRB.ReadBackBytes, 0u);
  EXPECT_LE(afterRB.ReadBackBytes - midRB.ReadBackBytes, 62u * 62 * 4) << "only the changed rectangle is read";

  // ---- the same picture every way
  ASSERT_EQ(softShot.Px.size(), glShot.Px.size());
  ASSERT_EQ(softShot.Px.size(), rbShot.Px.size());
  struct TProbe {
    int32_t X, Y;
    uint32_t Color;
  } probes[] = {{70, 55, 0xD02020}, {215, 75, 0x20A040}, {215, 170, kShowColor & 0xFFFFFF},
                {215, 135, 0xFFFFFF}, {10, 190, 0xF0F0F0}};
  for (const TProbe& p : probes) {
    EXPECT_LE(MaxDifference(softShot.At(p.X, p.Y), p.Color), 1) << "software at " << p.X << "," << p.Y;
    EXPECT_LE(MaxDifference(glShot.At(p.X, p.Y), p.Color), 1) << "GL window at " << p.X << "," << p.Y;
    EXPECT_LE(MaxDifference(rbShot.At(p.X, p.Y), p.Color), 1) << "read-back at " << p.X << "," << p.Y;
  }
  int32_t worstGL = 0, worstRB = 0;
  for (size_t i = 0; i < softShot.Px.size(); ++i) {
    worstGL = std::max(worstGL, MaxDifference(softShot.Px[i], glShot.Px[i]));
    worstRB = std::max(worstRB, MaxDifference(glShot.Px[i], rbShot.Px[i]));
  }
  EXPECT_LE(worstGL, 1) << "software and GL window pictures";
  EXPECT_EQ(worstRB, 0) << "GL window and read-back pictures";
}

}  // namespace
