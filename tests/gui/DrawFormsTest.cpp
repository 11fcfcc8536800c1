// Drawn forms over real (offscreen) SDL windows: the paint pass, its presentation into
// the window, the surface chain, the end of the program with the last form, and the
// input tables from SDL events to form events.
#include "shell/DrawForms.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <mutex>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "gui/GuiTestUtil.h"
#include "platform/GLContext.h"
#include "platform/NativeWindows.h"
#include "render3d/Dev3DCore.h"
#include "render3d/Dev3DDrawer.h"
#include "render3d/FormSurfaceHook.h"
#include "tests/platform/GLRequired.h"
#include "shell/Hooks.h"
#include "shell/WinForms.h"
#include "text/FontServices.h"

using namespace qv;
using namespace qv::test;
namespace pf = qv::platform;

namespace {

// The channels are averaged with integer division and the limit is 128, so {20, 20, 20} gives 20
// and counts as dark, while {255, 255, 255} gives 255 and counts as light.
bool IsDarkColor(TFColor c) { return (c.r + c.g + c.b) / 3 < 128; }

// One recorded input. Keys, mouse buttons and the wheel share this shape, so a key press and a
// button press both have Kind 1 and differ only in A: 'A' for the key, 1 for the left button.
struct TInput {
  uint8_t Shift;
  int32_t A;  // key or button
  // For keys 1 is down, 0 is up and 2 is a typed character. For buttons 1 is down, 2 is up and 3
  // is the double click. The wheel is stored as 9, a number this recorder picks for itself.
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
  // The boxes are opaque and do not overlap, and they fit inside the 200 x 150 form that MakeShown
  // makes. So the pixel at a box's centre must have exactly that box's colour, whatever the
  // drawing order.
  std::vector<TBox> Boxes{{{10, 10, 60, 50}, 0xFFD02020u}, {{80, 20, 150, 90}, 0xFF20A040u},
                          {{30, 100, 190, 140}, 0xFF2040E0u}};
  int32_t Paints = 0;
  // The clip of the latest pass, read before anything is drawn; the tests compare it with the
  // rectangle they asked to have painted.
  TRect LastClip;
  bool SendPaintWhilePainting = false;
  std::vector<TInput> Inputs;

  // Fills the whole form on every pass and leaves it to the clip to limit what changes, so a
  // partial paint runs the same code as a full one.
  void PaintSurface(TDevDrawSurface* s) override {
    ++Paints;
    s->GetClip(LastClip);
    s->FillRectAlpha(TRect{0, 0, Width(), Height()}, 0xFFF0F0F0u);
    for (const TBox& b : Boxes) s->FillRectAlpha(b.Rect, b.Color);
    // SendMessage delivers the message before it returns, so this WM_PAINT reaches the form while
    // its own paint pass is still on the stack.
    if (SendPaintWhilePainting) pf::SendMessage(Controller->Handle(), pf::WM_PAINT, 0, 0);
  }
  // Only the low four bits of shift are recorded, so other flags do not disturb the exact
  // comparisons. The base class still gets the full value, after the entry has been stored.
  uint16_t KeyEvent(uint8_t shift, uint16_t key, uint8_t kind) override {
    Inputs.push_back({static_cast<uint8_t>(shift & 0x0F), key, kind});
    return TDrawForm::KeyEvent(shift, key, kind);
  }
  void MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override {
    // Kind 0 is passed on but not recorded, so it cannot add entries to the lists that the tests
    // compare in full.
    if (kind != 0) Inputs.push_back({static_cast<uint8_t>(shift & 0x0F), button, kind});
    TDrawForm::MouseEvent(shift, x, y, button, kind);
  }
  // The step count goes into A with its sign, so two steps down are stored as -2. Shift is stored
  // as 0 whatever modifiers are held.
  bool MouseWheel(uint8_t shift, int32_t x, int32_t y, TWheelInfo& wheel) override {
    Inputs.push_back({0, wheel.StepsY, 9});
    return TDrawForm::MouseWheel(shift, x, y, wheel);
  }
};

// A software drawer that records the rectangles it is asked to present.
class TRecordingDrawer : public TWinDevDrawer {
  QV_CLASS(TRecordingDrawer, TWinDevDrawer)
 public:
  // Static because the hook creates the drawers and the tests have no handle of their own to them.
  // All drawers add to the same list, so a test clears it right before the step it wants to
  // measure.
  static inline std::vector<TRect> Presented;
  bool Present(TRefreshParams* params) override {
    Presented.push_back(params->Rect);
    return TWinDevDrawer::Present(params);
  }
};

// Stands behind the window module's hook as an earlier module would: the form gets a
// plain surface over the recording drawer, which the window hook takes over.
bool RecordingSurfaceHook(TObject* object, bool) {
  // The second parameter, unnamed here, is ignored: a form that asks for acceleration gets the
  // software drawer from this hook as well. Objects that are not drawn forms are refused with
  // false.
  auto* form = dynamic_cast<TDrawForm*>(object);
  if (!form) return false;
  form->SetSurface(Create<TDevDrawSurface>(Create<TRecordingDrawer>()));
  return true;
}

// Fixture that brings up the window and form modules over the recording hook. Forms made with
// MakeShown belong to FForms and are freed in TearDown; a test that frees one itself must also
// call Forget, or it would be freed twice.
class DrawFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument 0 keeps a driver that is already set in the environment, so a run can
    // still choose a real display.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    FSavedHook = FormSurfaceHook;
    // Must be in place before the modules are initialised, so that the window module finds it as
    // the earlier hook and takes over the surface it makes.
    FormSurfaceHook = RecordingSurfaceHook;
    ASSERT_TRUE(InitWinForms(true)) << SDL_GetError();
    InitDrawForms();
    TRecordingDrawer::Presented.clear();
  }
  void TearDown() override {
    // Forms go first, while the modules they depend on are still up. The saved hook is put back
    // only after both modules have been finalised.
    for (TColorForm* f : FForms) TRefObject::Free(f);
    FinalizeDrawForms();
    FinalizeWinForms();
    FormSurfaceHook = FSavedHook;
    ClearFormColor();  // the window controller sets the system colour on first use
  }
  // Returns a form with a 200 x 150 area (300 - 100 by 250 - 100) that has already painted. The
  // pixel positions and clip sizes in the tests rely on that size.
  TColorForm* MakeShown(bool accelerated = false) {
    auto* f = Create<TColorForm>(accelerated);
    FForms.push_back(f);
    f->SetBounds(TRect{100, 100, 300, 250});
    f->SetCaption(u"Colour test");
    f->SetVisible(true);
    // Waiting for a first paint is not enough: an update still pending could add a pass later and
    // upset tests that compare Paints before and after a step.
    EXPECT_TRUE(FApp.PumpUntil([&] { return f->Paints > 0 && !Pending(f); }));
    return f;
  }
  bool Pending(TColorForm* f) {
    pf::RECT r;
    return pf::GetUpdateRect(f->Controller->Handle(), r);
  }
  // Reads back the whole window on each call and picks one pixel by row: in a form 200 wide, (2,
  // 2) is index 2 * 200 + 2 = 402. The position is not checked, so it must lie inside the form.
  uint32_t Pixel(TColorForm* f, int32_t x, int32_t y) {
    std::vector<uint32_t> px(static_cast<size_t>(f->Width()) * f->Height());
    pf::ReadWindowPixels(f->Controller->Handle(), px.data(), f->Width(), f->Height());
    return px[static_cast<size_t>(y) * f->Width() + x];
  }
  // Only drops the form from the list; freeing it is left to the caller.
  void Forget(TColorForm* f) { std::erase(FForms, f); }

  // As a fixture member it exists before SetUp runs and until after TearDown, so it outlives the
  // forms.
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
  // Three ways of being empty: all zero, the constant for "nothing dirty", and a rectangle whose
  // right edge (40) lies left of its left edge (50).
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
  // The presented rectangle is the dirty one grown by 32 on each side and cut to the form. In the
  // first case 5 - 32 = -27 becomes 0 and 10 + 32 = 42; in the second 190 - 32 = 158 and 140 - 32
  // = 108. The clip seen while painting stays the dirty rectangle itself.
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
  // MakeShown has waited until no update is pending, so this message arrives without an update
  // rectangle and the clip must be the full form.
  pf::SendMessage(f->Controller->Handle(), pf::WM_PAINT, 0, 0);
  EXPECT_EQ(f->Paints, paints + 1);
  EXPECT_EQ(f->LastClip, (TRect{0, 0, 200, 150}));
}

TEST_F(DrawFormTest, PaintInsideAPaintStartsNoSecondPass) {
  TColorForm* f = MakeShown();
  const int32_t paints = f->Paints;
  // The flag stays set during a nested pass too, so if one were started it would send yet another
  // message. A count of exactly one more shows that the inner message painted nothing.
  f->SendPaintWhilePainting = true;
  pf::SendMessage(f->Controller->Handle(), pf::WM_PAINT, 0, 0);
  f->SendPaintWhilePainting = false;
  EXPECT_EQ(f->Paints, paints + 1);
}

TEST_F(DrawFormTest, ResizeRetargetsTheBackBuffer) {
  TColorForm* f = MakeShown();
  f->SetBounds(TRect{100, 100, 400, 300});
  // Read before any messages are pumped: the back buffer must already have the new size when
  // SetBounds returns.
  EXPECT_EQ(f->Surface->Drawer->Size.cx, 300);
  EXPECT_EQ(f->Surface->Drawer->Size.cy, 200);
  FApp.PumpUntil([&] { return !Pending(f); });
  // This box lies beyond the old 200 x 150 area, so its centre (270, 170) can only show the colour
  // if painting and presenting both use the new size.
  f->Boxes.push_back({{250, 150, 290, 190}, 0xFF102030u});
  f->Repaint();
  EXPECT_EQ(Pixel(f, 270, 170), 0xFF102030u);
}

TEST_F(DrawFormTest, OnlyTheLastFormEndsTheProgram) {
  TColorForm* a = MakeShown();
  TColorForm* b = MakeShown();
  // Taken off the list before it is freed, so TearDown does not free it again.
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
  // The form only reports caFree here. The object and its window handle still exist after the
  // call, as the checks below need, and TearDown frees the form.
  f->CloseQuery(action);
  EXPECT_EQ(action, caFree);
  EXPECT_FALSE(f->Visible);
  EXPECT_FALSE(pf::IsWindowVisible(f->Controller->Handle()));
}

TEST_F(DrawFormTest, DefaultTextContrastsWithTheFormColour) {
  TFontParams base;
  ASSERT_TRUE(TextServices());
  TextServices()->GetDefaultFont(base);
  // The expected swap is worked out from the default font, so the test holds for dark and light
  // defaults. With dark default text, the white form expects no swap and the {20, 20, 20} form
  // expects Color and Color2 exchanged.
  struct {
    TFColor Form;
    bool Swapped;
  } cases[] = {
      {{255, 255, 255}, IsDarkColor(base.Color) == false},
      {{20, 20, 20}, IsDarkColor(base.Color) == true},
  };
  for (const auto& c : cases) {
    // Set before the surface is created, since the font colours are read from the new surface
    // without any further step.
    SetFormColor(c.Form);
    TDevDrawSurface* s = Create<TDevDrawSurface>(Create<TWinDevDrawer>());
    EXPECT_EQ(s->Font.Color == base.Color2 && s->Font.Color2 == base.Color, c.Swapped);
    EXPECT_NE(IsDarkColor(s->Font.Color), IsDarkColor(c.Form)) << "text readable on the form";
    TRefObject::Free(s);
  }
  ClearFormColor();
}

// A 2 × 2 32-bit cursor (or icon) file: top row red, green; bottom row blue, white.
std::string CursorFileBytes(uint16_t type, uint16_t hotX, uint16_t hotY) {
  // Builds the file in memory: 6 bytes of directory header, one 16-byte entry, then the image at
  // offset 22. The image takes 40 bytes of header, 16 of pixels and 8 of mask, so the file has 86
  // bytes.
  std::string b;
  auto u8 = [&](uint32_t v) { b.push_back(char(v & 0xFF)); };
  // Low byte first, as the format requires; u32 builds on this in the same way.
  auto u16 = [&](uint32_t v) { u8(v); u8(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(v); u16(v >> 16); };
  u16(0), u16(type), u16(1);
  // The two values after the zero bytes are the hot spot in a cursor but the planes and bit count
  // in an icon, which is why the icon case passes 1 and 32.
  u8(2), u8(2), u8(0), u8(0), u16(hotX), u16(hotY), u32(40 + 16 + 8), u32(22);
  // The height is given as 4 for a picture 2 high, because in this format it counts the colour
  // rows and the mask rows together.
  u32(40), u32(2), u32(4), u16(1), u16(32), u32(0), u32(0), u32(0), u32(0), u32(0), u32(0);
  for (uint32_t px : {0xFF0000FFu, 0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u}) u32(px);  // bottom-up rows
  // Each mask row needs only 2 bits but is padded to 4 bytes, so two rows take 8.
  for (int i = 0; i < 8; ++i) u8(0);  // the AND mask: all drawn
  return b;
}

TEST(CursorFileTest, ReadsThePictureAndHotSpotOfCursorFiles) {
  // The process id keeps test runs that happen at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qv-cur-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string cur = CursorFileBytes(2, 1, 0);
  // The failing files are cut or wrong at different depths: 30 of the 86 bytes still hold the
  // whole directory but only the first 8 bytes of the image header, while the others do not even
  // have a valid directory.
  struct {
    const char* Name;
    std::string Bytes;
    bool Ok;
    TPoint Hot;
  } cases[] = {
      {"arrow.cur", cur, true, {1, 0}},
      {"far.cur", CursorFileBytes(2, 40, 40), true, {1, 1}},  // a hot spot off the picture is held inside it
      {"icon.ico", CursorFileBytes(1, 1, 32), true, {1, 1}},  // an icon points from its centre
      {"short.cur", cur.substr(0, 30), false, {}},
      {"empty.cur", "", false, {}},
      {"text.cur", "not a cursor at all", false, {}},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = dir / c.Name;
    std::ofstream(path, std::ios::binary) << c.Bytes;
    std::vector<uint32_t> pixels;
    // The -1 values match no expected result, so an output left unwritten cannot pass as correct.
    int32_t w = -1, h = -1;
    TPoint hot{-1, -1};
    const std::string p8 = path.string();
    // The path is widened byte by byte, which gives the right text as long as the temporary
    // directory's name is plain ASCII.
    ASSERT_EQ(ReadCursorFile(std::u16string(p8.begin(), p8.end()), pixels, w, h, hot), c.Ok) << c.Name;
    if (!c.Ok) continue;
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(pixels, (std::vector<uint32_t>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu})) << c.Name;
    EXPECT_EQ(hot, c.Hot) << c.Name;
  }
  std::vector<uint32_t> pixels;
  int32_t w, h;
  TPoint hot;
  EXPECT_FALSE(ReadCursorFile(u"/nonexistent/arrow.cur", pixels, w, h, hot));
  std::filesystem::remove_all(dir);
}

// ---- Accelerated forms: the 3D drawer's hook in front of the window module's ----

bool RefuseSurface(TObject*, bool) { return false; }

// Adds the 3D drawer on top of the base fixture. Its hook is installed after the base SetUp so
// that it is asked before the window module's hook.
class GLDrawFormTest : public DrawFormTest {
 protected:
  void SetUp() override {
    DrawFormTest::SetUp();
    FSavedAvailable = Direct3DAvailable;
    InitDev3DDrawer();
  }
  void TearDown() override {
    for (TColorForm* f : FForms) TRefObject::Free(f);
    // Cleared because the base TearDown walks the same list and would free the forms a second
    // time.
    FForms.clear();
    FinalizeDev3DDrawer();
    Direct3DAvailable = FSavedAvailable;
    // Repeated here because a test that stops at a failed ASSERT does not reach its own reset, and
    // the block would carry over to later tests.
    pf::SetGLContextCreationBlocked(false);
    DrawFormTest::TearDown();
  }
  // What the form shows at the rectangles' centres and at their edges.
  std::vector<uint32_t> Samples(TColorForm* f) {
    // Takes four pixels per box: the centre, the first and last pixel inside, and the one at
    // (right, bottom), which is already outside because those edges are exclusive. With the two
    // corner samples that makes 14, enough to show an edge that is off by one.
    std::vector<uint32_t> out;
    for (const auto& b : f->Boxes)
      for (TPoint p : {TPoint{(b.Rect.left + b.Rect.right) / 2, (b.Rect.top + b.Rect.bottom) / 2},
                       TPoint{b.Rect.left, b.Rect.top}, TPoint{b.Rect.right - 1, b.Rect.bottom - 1},
                       TPoint{b.Rect.right, b.Rect.bottom}})
        out.push_back(Pixel(f, p.x, p.y));
    out.push_back(Pixel(f, 2, 2));
    out.push_back(Pixel(f, 199, 149));
    return out;
  }
  TDirect3DAvailableHook FSavedAvailable = nullptr;
};

int MaxChannelDiff(uint32_t a, uint32_t b) {
  // Walks the shifts 0, 8 and 16, so the alpha byte is not compared. 0xFFD02020 against 0xFFD12020
  // gives 1.
  int d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return d;
}

TEST_F(GLDrawFormTest, AcceleratedFormShowsWhatTheSoftwareFormShows) {
  QV_REQUIRE_GL();
  TColorForm* soft = MakeShown(false);
  TColorForm* gl = MakeShown(true);
  EXPECT_FALSE(soft->IsAccelerated());
  ASSERT_TRUE(gl->IsAccelerated());
  EXPECT_TRUE(gl->Surface->Is<TWinDrawSurface>()) << "the window module re-wraps the 3D drawer";
  EXPECT_TRUE(gl->Surface->Drawer->Is<TDev3DDrawer>());
  for (const auto& b : gl->Boxes)
    EXPECT_LE(MaxChannelDiff(Pixel(gl, (b.Rect.left + b.Rect.right) / 2, (b.Rect.top + b.Rect.bottom) / 2), b.Color), 1);
  const std::vector<uint32_t> a = Samples(soft), g = Samples(gl);
  // A difference of one step per channel is allowed, which leaves room for rounding in the 3D
  // drawer but not for an edge that is out of place.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_LE(MaxChannelDiff(a[i], g[i]), 1) << "sample " << i;
  // A later paint of part of the form reaches the window too.
  gl->Boxes[0].Color = 0xFF00C0C0u;
  gl->Surface->Paint(gl->Boxes[0].Rect);
  EXPECT_LE(MaxChannelDiff(Pixel(gl, 35, 30), 0xFF00C0C0u), 1);
}

TEST_F(GLDrawFormTest, WithoutAWorkingDeviceTheFormPaintsInSoftware) {
  QV_REQUIRE_GL();
  struct {
    const char* Name;
    bool Available;
    bool Blocked;
  } cases[] = {
      {"3D not available", false, false},
      {"the window's device cannot be made", true, true},
  };
  for (const auto& c : cases) {
    // Blocked creation makes the availability check fail too; the second case is 3D
    // that reports itself available while no device for the window can be made.
    Direct3DAvailable = c.Available ? [] { return true; } : [] { return false; };
    // This and the hook above are global, so both are put back at the end of each round before the
    // next case sets its own.
    pf::SetGLContextCreationBlocked(c.Blocked);
    TColorForm* f = MakeShown(true);
    EXPECT_FALSE(f->IsAccelerated()) << c.Name;
    EXPECT_TRUE(f->Surface && f->Surface->Drawer->Is<TWinDevDrawer>()) << c.Name;
    for (const auto& b : f->Boxes)
      EXPECT_EQ(Pixel(f, (b.Rect.left + b.Rect.right) / 2, (b.Rect.top + b.Rect.bottom) / 2), b.Color) << c.Name;
    pf::SetGLContextCreationBlocked(false);
    Direct3DAvailable = FSavedAvailable;
  }
}

TEST_F(GLDrawFormTest, AFormThatDidNotAskNeverGetsTheAcceleratedDrawer) {
  QV_REQUIRE_GL();
  TColorForm* f = MakeShown(false);
  EXPECT_FALSE(f->IsAccelerated());
  f->SetAccelerated(true);
  ASSERT_TRUE(f->IsAccelerated());
  // The address is kept to show that a repeated request leaves the surface in place instead of
  // building an equal one.
  TDevDrawSurface* surface = f->Surface;
  f->SetAccelerated(true);
  EXPECT_EQ(f->Surface, surface) << "asking for what it has changes nothing";
  f->SetAccelerated(false);
  EXPECT_FALSE(f->IsAccelerated());

  // With nothing behind the 3D hook that gives a surface, a plain form is not handed
  // the 3D drawer as a second try.
  FinalizeDev3DDrawer();
  // Replaced between finalising and initialising the 3D drawer, so that the 3D hook finds
  // RefuseSurface behind it. The base TearDown puts the original hook back.
  FormSurfaceHook = RefuseSurface;
  InitDev3DDrawer();
  // Made directly rather than with MakeShown, which would wait for a paint; the surface is already
  // decided when the form has been created.
  auto* plain = Create<TColorForm>(false);
  FForms.push_back(plain);
  EXPECT_FALSE(plain->IsAccelerated());
  EXPECT_EQ(plain->Surface, nullptr);
  auto* asked = Create<TColorForm>(true);
  FForms.push_back(asked);
  EXPECT_TRUE(asked->IsAccelerated());
}

}  // namespace

namespace {

// Function keys run on from 0x70, so F13 is 0x70 + 12 = 0x7C and F24 is 0x87. Keypad keys depend
// on Num Lock: keypad 0 is a digit with it and Insert without it. A key that is not known gives 0.
TEST(NativeKeyTableTest, SDLKeysMapToVirtualKeys) {
  struct {
    SDL_Keycode Key;
    bool NumLock;
    uint16_t Vk;
  } cases[] = {
      {SDLK_a, false, 'A'},          {SDLK_z, false, 'Z'},          {SDLK_0, false, '0'},
      {SDLK_9, false, '9'},          {SDLK_F1, false, 0x70},        {SDLK_F12, false, 0x7B},
      {SDLK_F13, false, 0x7C},       {SDLK_F24, false, 0x87},       {SDLK_LEFT, false, pf::VK_LEFT},
      {SDLK_DOWN, false, pf::VK_DOWN}, {SDLK_HOME, false, pf::VK_HOME}, {SDLK_END, false, pf::VK_END},
      {SDLK_PAGEUP, false, pf::VK_PRIOR}, {SDLK_PAGEDOWN, false, pf::VK_NEXT},
      {SDLK_INSERT, false, pf::VK_INSERT}, {SDLK_DELETE, false, pf::VK_DELETE},
      {SDLK_KP_0, true, pf::VK_NUMPAD0}, {SDLK_KP_7, true, 0x67},    {SDLK_KP_PERIOD, true, pf::VK_DECIMAL},
      {SDLK_KP_0, false, pf::VK_INSERT}, {SDLK_KP_1, false, pf::VK_END}, {SDLK_KP_5, false, pf::VK_CLEAR},
      {SDLK_KP_9, false, pf::VK_PRIOR}, {SDLK_KP_PERIOD, false, pf::VK_DELETE},
      {SDLK_KP_PLUS, false, pf::VK_ADD}, {SDLK_KP_ENTER, false, pf::VK_RETURN},
      {SDLK_SEMICOLON, false, 0xBA}, {SDLK_EQUALS, false, 0xBB},   {SDLK_COMMA, false, 0xBC},
      {SDLK_MINUS, false, 0xBD},     {SDLK_PERIOD, false, 0xBE},    {SDLK_SLASH, false, 0xBF},
      {SDLK_BACKQUOTE, false, 0xC0}, {SDLK_LEFTBRACKET, false, 0xDB}, {SDLK_BACKSLASH, false, 0xDC},
      {SDLK_RIGHTBRACKET, false, 0xDD}, {SDLK_QUOTE, false, 0xDE},  {SDLK_LALT, false, pf::VK_MENU},
      {SDLK_RCTRL, false, pf::VK_CONTROL}, {SDLK_UNKNOWN, false, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(pf::VirtualKeyOfSDLKey(c.Key, c.NumLock), c.Vk) << SDL_GetKeyName(c.Key);
}

// The modifiers travel in the event itself. Pushing it does not change what SDL_GetModState
// reports, so a test can make the two differ.
SDL_Event KeyEvent(uint32_t window, SDL_Keycode key, uint16_t mod, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = key;
  e.key.keysym.mod = mod;
  return e;
}

// A clicks value of 2 marks the second press of a double click. The fixed position (20, 30) lies
// inside all the windows that the tests click on.
SDL_Event ButtonEvent(uint32_t window, bool down, uint8_t clicks) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = clicks;
  e.button.x = 20;
  e.button.y = 30;
  return e;
}

TEST_F(DrawFormTest, SDLInputArrivesAsFormEvents) {
  TColorForm* f = MakeShown();
  const HWND window = f->Controller->Handle();
  // SDL events name their window by this id, so it is what steers a pushed event to the form.
  const uint32_t id = SDL_GetWindowID(static_cast<SDL_Window*>(pf::NativeWindowOf(window)));
  std::vector<SDL_Event> events = {ButtonEvent(id, true, 1), ButtonEvent(id, false, 1), ButtonEvent(id, true, 2),
                                   ButtonEvent(id, false, 2), KeyEvent(id, SDLK_a, 0, true),
                                   KeyEvent(id, SDLK_a, 0, false)};
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = id;
  wheel.wheel.y = -2;
  events.push_back(wheel);
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  text.text.windowID = id;
  // Two bytes of UTF-8 that must arrive as one character: 0xC3 gives 3 << 6 = 0xC0, and 0xA9 adds
  // 0x29, which makes 0xE9.
  std::strcpy(text.text.text, "\xC3\xA9");  // é
  events.push_back(text);
  for (SDL_Event& e : events) SDL_PushEvent(&e);
  // Eight events give nine entries, because the second press is reported twice. The key press
  // gives no character of its own; that comes only from the text event.
  const std::vector<TInput> expected = {
      {0, 1, 1}, {0, 1, 2},                      // click
      {0, 1, 1}, {0, 1, 3}, {0, 1, 2},           // double click: a down first, then kind 3
      {0, 'A', 1}, {0, 'A', 0},                  // key
      {0, -2, 9},                                // two wheel steps down
      {0, 0xE9, 2},                              // typed text
  };
  ASSERT_TRUE(FApp.PumpUntil([&] { return f->Inputs.size() >= expected.size(); }, 3000));
  EXPECT_EQ(f->Inputs, expected);
}

TEST_F(DrawFormTest, AltAndKeypadDigitsTypeTheirCharacter) {
  TColorForm* f = MakeShown();
  const uint32_t id = SDL_GetWindowID(static_cast<SDL_Window*>(pf::NativeWindowOf(f->Controller->Handle())));
  // Without the Num Lock bit the keypad keys would count as Insert, Down and Page Down instead of
  // digits.
  const uint16_t alt = KMOD_LALT | KMOD_NUM;
  std::vector<SDL_Event> events = {KeyEvent(id, SDLK_LALT, KMOD_NUM, true)};
  for (SDL_Keycode k : {SDLK_KP_0, SDLK_KP_2, SDLK_KP_3, SDLK_KP_3}) {
    events.push_back(KeyEvent(id, k, alt, true));
    events.push_back(KeyEvent(id, k, alt, false));
  }
  // Releasing Alt ends the number, and the character follows. No mouse events are pushed here, so
  // waiting for an entry of Kind 2 means waiting for that character.
  events.push_back(KeyEvent(id, SDLK_LALT, alt, false));
  for (SDL_Event& e : events) SDL_PushEvent(&e);
  ASSERT_TRUE(FApp.PumpUntil([&] { return !f->Inputs.empty() && f->Inputs.back().Kind == 2; }, 3000));
  EXPECT_EQ(f->Inputs.back().A, 0xE9) << "Alt+0233 is é in the ANSI code page";
  // The press of Alt itself already carries fsAlt, although the pushed event has only the Num Lock
  // bit in its modifiers.
  EXPECT_EQ(f->Inputs.front(), (TInput{fsAlt, pf::VK_MENU, 1}));
}

// Events pushed here leave SDL's own modifier state alone, so it stands for keys
// pressed or released after the events were queued and before the form handles them.
TEST_F(DrawFormTest, KeysAndClicksCarryTheModifiersHeldWhenTheyHappened) {
  struct TCase {
    uint16_t AtEvent;  // held when 'a' was typed
    SDL_Keymod Later;  // held by the time the form gets to it
    uint8_t Shift;
  } cases[] = {
      {KMOD_LCTRL, KMOD_NONE, fsCtrl},  // Ctrl+A, Ctrl released while the form was busy
      {KMOD_NONE, KMOD_LCTRL, 0},       // a plain A, Ctrl pressed afterwards
      {KMOD_RSHIFT | KMOD_LALT, KMOD_NONE, fsShift | fsAlt},
  };
  for (const TCase& c : cases) {
    TColorForm* f = MakeShown();
    const uint32_t id = SDL_GetWindowID(static_cast<SDL_Window*>(pf::NativeWindowOf(f->Controller->Handle())));
    // A click while the modifiers are still held; mouse events carry no modifiers of
    // their own.
    std::vector<SDL_Event> events = {KeyEvent(id, SDLK_a, c.AtEvent, true), ButtonEvent(id, true, 1),
                                     KeyEvent(id, SDLK_a, c.AtEvent, false)};
    // Set before the events are handled, so a form that asked SDL for the current modifiers would
    // see Later and fail the comparison.
    SDL_SetModState(c.Later);
    for (SDL_Event& e : events) SDL_PushEvent(&e);
    // Waits for both the press and the release of 'A'. The click was pushed between them, so it
    // has been handled by then as well.
    ASSERT_TRUE(FApp.PumpUntil([&] {
      return std::count_if(f->Inputs.begin(), f->Inputs.end(), [](const TInput& i) { return i.A == 'A'; }) == 2;
    }, 3000));
    auto typed = std::find_if(f->Inputs.begin(), f->Inputs.end(), [](const TInput& i) { return i.A == 'A'; });
    auto clicked =
        std::find_if(f->Inputs.begin(), f->Inputs.end(), [](const TInput& i) { return i.Kind == 1 && i.A == 1; });
    ASSERT_EQ(typed->Kind, 1);
    EXPECT_EQ(int{typed->Shift}, int{c.Shift}) << "at the key, held: " << c.AtEvent;
    ASSERT_NE(clicked, f->Inputs.end());
    EXPECT_EQ(int{clicked->Shift}, int{c.Shift}) << "at the click, held: " << c.AtEvent;
    // SDL keeps this state for the whole process, so it is cleared before the next case builds its
    // form.
    SDL_SetModState(KMOD_NONE);
    TRefObject::Free(f);
    Forget(f);
  }
}

TEST_F(DrawFormTest, DisabledWindowTakesNoInputAndKeepsWhatWasQueued) {
  TColorForm* f = MakeShown();
  const HWND window = f->Controller->Handle();
  const uint32_t id = SDL_GetWindowID(static_cast<SDL_Window*>(pf::NativeWindowOf(window)));
  pf::PostMessage(window, pf::WM_KEYDOWN, 'Q', 1);  // queued before the window is disabled
  pf::EnableWindow(window, false);
  SDL_Event down = ButtonEvent(id, true, 1);
  SDL_PushEvent(&down);
  // The condition is never met, so this just pumps for 100 ms, enough for the queued key to arrive
  // and for a click to show up if it were let through.
  FApp.PumpUntil([] { return false; }, 100);
  EXPECT_EQ(f->Inputs, (std::vector<TInput>{{0, 'Q', 1}}));
  pf::EnableWindow(window, true);
  SDL_PushEvent(&down);
  ASSERT_TRUE(FApp.PumpUntil([&] { return f->Inputs.size() == 2; }, 3000));
  EXPECT_EQ(f->Inputs.back(), (TInput{0, 1, 1}));
}

}  // namespace

namespace {

// A form that, like a push button, opens a modal dialog when the button is released:
// the modal loop runs inside the owner's mouse handler, after the press took the capture.
class TOpensOnRelease : public TColorForm {
  QV_CLASS(TOpensOnRelease, TColorForm)
 public:
  // Not owned: the test creates the dialog and frees it. While it is null, a release opens
  // nothing.
  TColorForm* Dialog = nullptr;
  std::function<void()> OnOpen;  // runs once the modal loop takes over
  void MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override {
    // Comes first so that the release is already in Inputs while ShowModal blocks below.
    TColorForm::MouseEvent(shift, x, y, button, kind);
    if (kind != 2 || !Dialog) return;
    // Posted before ShowModal because that call returns only when the dialog has closed; the
    // queued call is then run by the modal loop.
    if (OnOpen) FOpen = Application->PostCall(TCallMethod::Bind<&TOpensOnRelease::Opened>(this), nullptr, 0, nullptr);
    Dialog->ShowModal(this);
  }
  void Opened(void*, int32_t, TObject*) {
    // The handle is cleared and released before OnOpen runs, so the member no longer points at a
    // call that is already done.
    TRefObject::Release(std::exchange(FOpen, nullptr));
    OnOpen();
  }
  TCallHandle* FOpen = nullptr;
};

// Hiding on the release is what ends the modal loop, so the dialog closes only if it really
// receives the click.
class TClosesOnRelease : public TColorForm {
  QV_CLASS(TClosesOnRelease, TColorForm)
 public:
  void MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override {
    TColorForm::MouseEvent(shift, x, y, button, kind);
    if (kind == 2) Hide();
  }
};

}  // namespace

TEST_F(DrawFormTest, ADialogOpenedByAButtonReleaseTakesThePointer) {
  auto* owner = Create<TOpensOnRelease>();
  owner->SetBounds(TRect{100, 100, 300, 250});
  owner->SetVisible(true);
  ASSERT_TRUE(FApp.PumpUntil([&] { return owner->Paints > 0; }));
  auto* dialog = Create<TClosesOnRelease>();
  dialog->SetBounds(TRect{400, 100, 600, 250});
  owner->Dialog = dialog;
  const HWND ownerWindow = owner->Controller->Handle();
  // Atomic because the watchdog thread reads it while the main thread sets it.
  std::atomic<HWND> dialogWindow{0};  // made again when the modal show starts
  const uint32_t ownerId = SDL_GetWindowID(static_cast<SDL_Window*>(pf::NativeWindowOf(ownerWindow)));
  // Starts as the owner's window, so the check for 0 passes only if OnOpen has run and found no
  // capture.
  HWND captureInLoop = ownerWindow;
  // A dialog that never sees its click is closed by the watchdog, so a failure ends.
  std::mutex lock;
  std::condition_variable done;
  bool ended = false, timedOut = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> g(lock);
    // The predicate covers the case where the test ends before this thread starts to wait. The 10
    // seconds are shorter than the 15 the test pumps for, so the dialog is closed before the outer
    // wait gives up.
    if (!done.wait_for(g, std::chrono::seconds(10), [&] { return ended; })) {
      timedOut = true;
      pf::PostMessage(dialogWindow.load(), pf::WM_CLOSE, 0, 0);
    }
  });
  // Once the dialog runs, a click on it: it must reach the dialog, which then closes.
  owner->OnOpen = [&] {
    captureInLoop = pf::GetCapture();
    dialogWindow = dialog->Controller->Handle();
    const uint32_t id = SDL_GetWindowID(static_cast<SDL_Window*>(pf::NativeWindowOf(dialogWindow.load())));
    SDL_Event down = ButtonEvent(id, true, 1), up = ButtonEvent(id, false, 1);
    SDL_PushEvent(&down);
    SDL_PushEvent(&up);
  };
  SDL_Event down = ButtonEvent(ownerId, true, 1), up = ButtonEvent(ownerId, false, 1);
  SDL_PushEvent(&down);
  SDL_PushEvent(&up);
  // The dialog is also hidden before it opens, but the release is recorded in the same handler
  // that runs the modal loop, so this outer wait sees the condition only after the dialog has
  // closed.
  FApp.PumpUntil([&] { return !owner->Inputs.empty() && owner->Inputs.back().Kind == 2 && !dialog->Visible; }, 15000);
  {
    std::lock_guard<std::mutex> g(lock);
    ended = true;
  }
  done.notify_all();
  // Joined before timedOut is read and before the locals that the thread refers to go out of
  // scope.
  watchdog.join();
  EXPECT_FALSE(timedOut) << "the dialog never took the click";
  EXPECT_EQ(captureInLoop, HWND{0}) << "the owner let go of the capture when the dialog opened";
  ASSERT_FALSE(dialog->Inputs.empty());
  EXPECT_EQ(dialog->Inputs.front(), (TInput{0, 1, 1}));
  EXPECT_TRUE(pf::IsWindowEnabled(ownerWindow)) << "the owner is given back";
  // Neither form was added to FForms, so both are freed here, the dialog before the owner that
  // points to it.
  TRefObject::Free(dialog);
  TRefObject::Free(owner);
}
