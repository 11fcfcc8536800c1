// Drawn forms over real (offscreen) SDL windows: the paint pass, its presentation into
// the window, the surface chain, the end of the program with the last form, and the
// input tables from SDL events to form events.
#include "shell/DrawForms.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gui/GuiTestUtil.h"
#include "render3d/FormSurfaceHook.h"
#include "shell/Hooks.h"
#include "shell/WinForms.h"
#include "text/FontServices.h"

using namespace qv;
using namespace qv::test;
namespace pf = qv::platform;

namespace {

bool IsDarkColor(TFColor c) { return (c.r + c.g + c.b) / 3 < 128; }

struct TInput {
  uint8_t Shift;
  int32_t A;  // key or button
  uint8_t Kind;
  bool operator==(const TInput&) const = default;
};

// Paints a background and coloured rectangles, and records what reaches it.
class TColorForm : public TDrawForm {
  QV_CLASS(TColorForm, TDrawForm)
 public:
  explicit TColorForm(bool accelerated = false) : TDrawForm(accelerated) {}
  struct TBox {
    TRect Rect;
    TFColorA Color;
  };
  std::vector<TBox> Boxes{{{10, 10, 60, 50}, 0xFFD02020u}, {{80, 20, 150, 90}, 0xFF20A040u},
                          {{30, 100, 190, 140}, 0xFF2040E0u}};
  int32_t Paints = 0;
  TRect LastClip;
  bool SendPaintWhilePainting = false;
  std::vector<TInput> Inputs;

  void PaintSurface(TDevDrawSurface* s) override {
    ++Paints;
    s->GetClip(LastClip);
    s->FillRectAlpha(TRect{0, 0, Width(), Height()}, 0xFFF0F0F0u);
    for (const TBox& b : Boxes) s->FillRectAlpha(b.Rect, b.Color);
    if (SendPaintWhilePainting) pf::SendMessage(Controller->Handle(), pf::WM_PAINT, 0, 0);
  }
  uint16_t KeyEvent(uint8_t shift, uint16_t key, uint8_t kind) override {
    Inputs.push_back({static_cast<uint8_t>(shift & 0x0F), key, kind});
    return TDrawForm::KeyEvent(shift, key, kind);
  }
  void MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override {
    if (kind != 0) Inputs.push_back({0, button, kind});
    TDrawForm::MouseEvent(shift, x, y, button, kind);
  }
  bool MouseWheel(uint8_t shift, int32_t x, int32_t y, TWheelInfo& wheel) override {
    Inputs.push_back({0, wheel.StepsY, 9});
    return TDrawForm::MouseWheel(shift, x, y, wheel);
  }
};

// A software drawer that records the rectangles it is asked to present.
class TRecordingDrawer : public TWinDevDrawer {
  QV_CLASS(TRecordingDrawer, TWinDevDrawer)
 public:
  static inline std::vector<TRect> Presented;
  bool Present(TRefreshParams* params) override {
    Presented.push_back(params->Rect);
    return TWinDevDrawer::Present(params);
  }
};

// Stands behind the window module's hook as an earlier module would: the form gets a
// plain surface over the recording drawer, which the window hook takes over.
bool RecordingSurfaceHook(TObject* object, bool) {
  auto* form = dynamic_cast<TDrawForm*>(object);
  if (!form) return false;
  form->SetSurface(Create<TDevDrawSurface>(Create<TRecordingDrawer>()));
  return true;
}

class DrawFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    FSavedHook = FormSurfaceHook;
    FormSurfaceHook = RecordingSurfaceHook;
    ASSERT_TRUE(InitWinForms(true)) << SDL_GetError();
    InitDrawForms();
    TRecordingDrawer::Presented.clear();
  }
  void TearDown() override {
    for (TColorForm* f : FForms) TRefObject::Free(f);
    FinalizeDrawForms();
    FinalizeWinForms();
    FormSurfaceHook = FSavedHook;
  }
  TColorForm* MakeShown(bool accelerated = false) {
    auto* f = Create<TColorForm>(accelerated);
    FForms.push_back(f);
    f->SetBounds(TRect{100, 100, 300, 250});
    f->SetCaption(u"Colour test");
    f->SetVisible(true);
    EXPECT_TRUE(FApp.PumpUntil([&] { return f->Paints > 0 && !Pending(f); }));
    return f;
  }
  bool Pending(TColorForm* f) {
    pf::RECT r;
    return pf::GetUpdateRect(f->Controller->Handle(), r);
  }
  uint32_t Pixel(TColorForm* f, int32_t x, int32_t y) {
    std::vector<uint32_t> px(static_cast<size_t>(f->Width()) * f->Height());
    pf::ReadWindowPixels(f->Controller->Handle(), px.data(), f->Width(), f->Height());
    return px[static_cast<size_t>(y) * f->Width() + x];
  }
  void Forget(TColorForm* f) { std::erase(FForms, f); }

  TAppScope FApp;
  std::vector<TColorForm*> FForms;
  TFormSurfaceHook FSavedHook = nullptr;
};

TEST_F(DrawFormTest, ShowsWhatItPaintedAtEachRectangle) {
  TColorForm* f = MakeShown();
  EXPECT_TRUE(pf::HasNativeWindow(f->Controller->Handle()));
  ASSERT_TRUE(f->Surface && f->Surface->Is<TWinDrawSurface>());
  EXPECT_TRUE(f->Surface->Drawer->Is<TRecordingDrawer>()) << "the window hook keeps the earlier hook's drawer";
  for (const auto& b : f->Boxes)
    EXPECT_EQ(Pixel(f, (b.Rect.left + b.Rect.right) / 2, (b.Rect.top + b.Rect.bottom) / 2), b.Color);
  EXPECT_EQ(Pixel(f, 2, 2), 0xFFF0F0F0u);
}

TEST_F(DrawFormTest, EmptyPresentNeitherInvalidatesNorPaints) {
  TColorForm* f = MakeShown();
  const int32_t paints = f->Paints;
  TRecordingDrawer::Presented.clear();
  for (const TRect& r : {TRect{}, kEmptyDirtyRect, TRect{50, 50, 40, 60}}) {
    f->Surface->Present(r);
    EXPECT_FALSE(Pending(f));
  }
  EXPECT_EQ(f->Paints, paints);
  EXPECT_TRUE(TRecordingDrawer::Presented.empty());
}

TEST_F(DrawFormTest, DirtyRectangleWidensInwardsOnly) {
  TColorForm* f = MakeShown();  // 200 x 150
  struct {
    TRect Dirty, Shown;
  } cases[] = {
      {{5, 5, 10, 10}, {0, 0, 42, 42}},                // top-left corner: cut at 0
      {{190, 140, 200, 150}, {158, 108, 200, 150}},    // bottom-right corner: cut at the size
      {{90, 60, 100, 70}, {58, 28, 132, 102}},         // inside: 32 on every side
  };
  for (const auto& c : cases) {
    TRecordingDrawer::Presented.clear();
    f->Surface->Paint(c.Dirty);
    ASSERT_EQ(TRecordingDrawer::Presented.size(), 1u);
    EXPECT_EQ(TRecordingDrawer::Presented[0], c.Shown);
    EXPECT_EQ(f->LastClip, c.Dirty) << "painting stays inside the dirty rectangle";
  }
}

TEST_F(DrawFormTest, PaintWithoutUpdateRectangleRepaintsAll) {
  TColorForm* f = MakeShown();
  const int32_t paints = f->Paints;
  pf::SendMessage(f->Controller->Handle(), pf::WM_PAINT, 0, 0);
  EXPECT_EQ(f->Paints, paints + 1);
  EXPECT_EQ(f->LastClip, (TRect{0, 0, 200, 150}));
}

TEST_F(DrawFormTest, PaintInsideAPaintStartsNoSecondPass) {
  TColorForm* f = MakeShown();
  const int32_t paints = f->Paints;
  f->SendPaintWhilePainting = true;
  pf::SendMessage(f->Controller->Handle(), pf::WM_PAINT, 0, 0);
  f->SendPaintWhilePainting = false;
  EXPECT_EQ(f->Paints, paints + 1);
}

TEST_F(DrawFormTest, ResizeRetargetsTheBackBuffer) {
  TColorForm* f = MakeShown();
  f->SetBounds(TRect{100, 100, 400, 300});
  EXPECT_EQ(f->Surface->Drawer->Size.cx, 300);
  EXPECT_EQ(f->Surface->Drawer->Size.cy, 200);
  FApp.PumpUntil([&] { return !Pending(f); });
  f->Boxes.push_back({{250, 150, 290, 190}, 0xFF102030u});
  f->Repaint();
  EXPECT_EQ(Pixel(f, 270, 170), 0xFF102030u);
}

TEST_F(DrawFormTest, OnlyTheLastFormEndsTheProgram) {
  TColorForm* a = MakeShown();
  TColorForm* b = MakeShown();
  Forget(a);
  TRefObject::Free(a);
  EXPECT_FALSE(FApp.App->TerminateRequested);
  Forget(b);
  TRefObject::Free(b);
  EXPECT_TRUE(FApp.App->TerminateRequested);
}

TEST_F(DrawFormTest, CloseHidesAndReleasesTheForm) {
  TColorForm* f = MakeShown();
  int32_t action = caNone;
  f->CloseQuery(action);
  EXPECT_EQ(action, caFree);
  EXPECT_FALSE(f->Visible);
  EXPECT_FALSE(pf::IsWindowVisible(f->Controller->Handle()));
}

TEST_F(DrawFormTest, DefaultTextContrastsWithTheFormColour) {
  TFontParams base;
  ASSERT_TRUE(TextServices());
  TextServices()->GetDefaultFont(base);
  struct {
    TFColor Form;
    bool Swapped;
  } cases[] = {
      {{255, 255, 255}, IsDarkColor(base.Color) == false},
      {{20, 20, 20}, IsDarkColor(base.Color) == true},
  };
  for (const auto& c : cases) {
    SetFormColor(c.Form);
    TDevDrawSurface* s = Create<TDevDrawSurface>(Create<TWinDevDrawer>());
    EXPECT_EQ(s->Font.Color == base.Color2 && s->Font.Color2 == base.Color, c.Swapped);
    EXPECT_NE(IsDarkColor(s->Font.Color), IsDarkColor(c.Form)) << "text readable on the form";
    TRefObject::Free(s);
  }
  ClearFormColor();
}

}  // namespace
