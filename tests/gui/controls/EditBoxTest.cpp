// The edit box: part layout and outer sizes, cached part images, the hover fade,
// disabled state, wheel admission and the repeat of held buttons (offscreen).
#include <gtest/gtest.h>

#include "controls/EditBox.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/FakeClock.h"
#include "imaging/Image.h"

using namespace qv;
using namespace qv::test;

namespace {

// Fades and held-button repeats read the one clock.
int32_t Now = 0;
int32_t FakeClock() { return Now; }

struct TBoxFixture {
  TFrameTree T{400, 100};
  TFrameEdit* Box;
  TFakeClock Clock{&FakeClock};
  TBoxFixture(int32_t kind = 0, TRect bounds = TRect{10, 10, 160, 33}) {
    Now = 1000;
    Box = T.Add<TFrameEdit>(T.Root.Get(), bounds);
    Box->SetAutoHeight(false);
    Box->SetBounds(bounds);
    Box->SetButtonKind(kind);
    T.Root->SetFocus();
  }
  // The mouse over the box at control coordinates.
  void Mouse(int32_t x, int32_t y, uint8_t bits, uint8_t kind, int32_t button = 0) {
    auto m = MakeRef<TFrameMouseData>();
    m->X = x;
    m->Y = y;
    m->Bits = bits;
    m->Kind = kind;
    m->Button = button;
    Box->MouseEvent(m.Get());
  }
};

std::string RectText(const TRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

}  // namespace

TEST(EditBoxLayout, PartsFollowTheButtonKind) {
  // W = 100, H = 23: button side 17, inner height 19 (odd) gives halves of 9.
  struct TCase {
    int32_t Kind;
    int32_t Count;
    const char* Text;
    const char* Part1;
    const char* Part2;
  } cases[] = {
      {0, 1, "5,4,95,19", "", ""},
      {1, 2, "5,4,78,19", "81,2,98,21", ""},
      {2, 3, "5,4,78,19", "81,12,98,21", "81,2,98,11"},
      {3, 1, "5,4,95,19", "", ""},
      {-1, 1, "5,4,95,19", "", ""},
  };
  for (const TCase& c : cases) {
    TEditPartLayout l;
    LayoutEditParts(l, 100, 23, c.Kind);
    EXPECT_EQ(l.Count, c.Count) << c.Kind;
    EXPECT_EQ(RectText(l.Parts[0].Rect), "0,0,100,23");
    EXPECT_EQ(RectText(l.TextRect), c.Text) << c.Kind;
    EXPECT_EQ(c.Count > 1 ? RectText(l.Parts[1].Rect) : "", c.Part1) << c.Kind;
    EXPECT_EQ(c.Count > 2 ? RectText(l.Parts[2].Rect) : "", c.Part2) << c.Kind;
    EXPECT_EQ(l.Parts[0].FadeTime[0], 30);
    EXPECT_EQ(l.Parts[0].FadeTime[1], 50);
  }
  // Row 11 lies between the two buttons of odd inner height.
  TEditPartLayout l;
  LayoutEditParts(l, 100, 23, 2);
  EXPECT_EQ(l.Parts[2].Rect.bottom, 11);
  EXPECT_EQ(l.Parts[1].Rect.top, 12);

  for (int32_t kind : {0, 1, 2, 7}) {
    const TSize s = EditOuterSize(120, 16, kind);
    const bool buttons = kind == 1 || kind == 2;
    EXPECT_EQ(s.cx, buttons ? 120 + 16 + 12 : 130) << kind;
    EXPECT_EQ(s.cy, 24) << kind;
  }
  // The box's own kind is kept in range and its editor sits on the text rectangle.
  TBoxFixture f(5);
  EXPECT_EQ(f.Box->ButtonKind, 0);
  f.Box->SetButtonKind(2);
  EXPECT_EQ(RectText(f.Box->Editor->GetBoundsRect()), RectText(f.Box->Parts.TextRect));
}

TEST(EditBoxImages, NamesAreReusedUntilTheStateChanges) {
  TBoxFixture f;
  TEditStyle* style = f.Box->Style;
  ASSERT_NE(style, nullptr);
  TImage* image = nullptr;
  EXPECT_TRUE(style->DrawPart(image, 0, 40, 20, 0, 0.5f, false, true));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Params().Name, u"DefEditTh:40,20,128,FT");
  EXPECT_FALSE(style->DrawPart(image, 0, 40, 20, 0, 0.5f, false, true));
  struct TChange {
    int32_t W, H;
    float Fade;
    bool Pressed, Enabled;
  } changes[] = {{41, 20, 0.5f, false, true}, {41, 21, 0.5f, false, true}, {41, 21, 1.0f, false, true},
                 {41, 21, 1.0f, true, true},  {41, 21, 1.0f, true, false}};
  for (const TChange& c : changes) {
    EXPECT_TRUE(style->DrawPart(image, 1, c.W, c.H, 1, c.Fade, c.Pressed, c.Enabled)) << c.W << "x" << c.H;
    EXPECT_EQ(image->Width(), c.W);
  }
  TRefObject::Release(image);

  TBoxFixture zero(2, TRect{10, 10, 10, 33});
  for (const auto& s : zero.Box->States) EXPECT_EQ(s.Image, nullptr);
  zero.T.Paint();  // paints nothing for the parts and does not fail
  f.Box->SetButtonKind(1);
  EXPECT_NE(f.Box->States[1].Image, nullptr);
  EXPECT_EQ(f.Box->States[2].Image, nullptr);
}

TEST(EditBoxHover, FadesIn50MsAndOut30Ms) {
  TBoxFixture f(2);
  f.Mouse(20, 10, 0, mkMove);
  EXPECT_TRUE(f.Box->States[0].Fade.Active);
  Now += 25;
  EXPECT_NEAR(FadeStateValue(f.Box->States[0].Fade), 0.5f, 0.03f);
  Now += 25;
  EXPECT_FLOAT_EQ(FadeStateValue(f.Box->States[0].Fade), 1.0f);
  f.Box->MouseLeave(nullptr);
  Now += 15;
  EXPECT_NEAR(FadeStateValue(f.Box->States[0].Fade), 0.5f, 0.05f);
  Now += 15;
  EXPECT_FLOAT_EQ(FadeStateValue(f.Box->States[0].Fade), 0.0f);
  // A focused box stays hot after the mouse leaves.
  f.Box->SetFocus();
  Now += 50;
  EXPECT_FLOAT_EQ(FadeStateValue(f.Box->States[0].Fade), 1.0f);
  f.Box->MouseLeave(nullptr);
  Now += 50;
  EXPECT_FLOAT_EQ(FadeStateValue(f.Box->States[0].Fade), 1.0f);
}

TEST(EditBoxState, DisablingMakesTheEditorReadOnlyAndGrey) {
  TBoxFixture f;
  f.Box->SetText(u"text");
  f.Box->SetEnabled(false);
  EXPECT_TRUE(f.Box->Editor->ReadOnly);
  TFontParams font;
  f.Box->Editor->GetFont(font);
  const TFColorA shadow = f.T.Styles->Shadow3D;
  EXPECT_EQ(Rgb(shadow).r, font.Color.r);
  EXPECT_EQ(Rgb(shadow).g, font.Color.g);
  EXPECT_EQ(Rgb(shadow).b, font.Color.b);
  EXPECT_EQ(f.Box->States[0].Image->Params().Name.back(), u'F');
  f.Box->SetEnabled(true);
  EXPECT_FALSE(f.Box->Editor->ReadOnly);
  EXPECT_EQ(f.Box->States[0].Image->Params().Name.back(), u'T');

  auto wheel = MakeRef<TFrameMouseData>();
  wheel->Kind = mkWheel;
  wheel->X = 5;
  wheel->Y = 5;
  EXPECT_EQ(f.Box->MouseHitTest(wheel.Get()), 0);
  f.Box->SetFocus();
  EXPECT_NE(f.Box->MouseHitTest(wheel.Get()), 0);
}

TEST(EditBoxRepeat, AHeldButtonRepeatsOnlyWhileTheMouseStaysOnIt) {
  TBoxFixture f(2);
  TRepeatHelper* helper = AttachRepeatHelper(f.Box, 300, 50);
  EXPECT_EQ(AttachRepeatHelper(f.Box, 0, 0), helper) << "found again, defaults stored";
  EXPECT_EQ(helper->Delay, 500);
  AttachRepeatHelper(f.Box, 300, 50);
  Ref<TRecorder> clicks = MakeRef<TRecorder>();
  clicks->Watch(f.Box, {fnClick});
  const TRect up = f.Box->Parts.Parts[2].Rect;
  const int32_t ux = up.left + 2, uy = up.top + 2;
  f.Mouse(ux, uy, mbLeft, mkDown, mbtLeft);
  EXPECT_EQ(f.Box->PressedPart(), 2);
  EXPECT_EQ(clicks->Count(fnClick), 1) << "a click at the press";
  auto tickAt = [&](uint32_t ms) {
    Now = 1000 + ms;
    f.Box->Tick();
  };
  tickAt(299);
  EXPECT_EQ(clicks->Count(fnClick), 1);
  tickAt(300);
  EXPECT_EQ(clicks->Count(fnClick), 2) << "first repeat after the delay";
  tickAt(349);
  tickAt(350);
  EXPECT_EQ(clicks->Count(fnClick), 3) << "then every interval";
  // Off the button: pressed but not drawn pressed, and the repeat pauses.
  f.Mouse(20, 10, mbLeft, mkMove);
  EXPECT_EQ(f.Box->PressedPart(), 2);
  EXPECT_EQ(f.Box->States[2].Image->Params().Name.substr(f.Box->States[2].Image->Params().Name.size() - 2), u"FT");
  tickAt(500);
  EXPECT_EQ(clicks->Count(fnClick), 3);
  f.Mouse(ux, uy, mbLeft, mkMove);
  EXPECT_EQ(f.Box->States[2].Image->Params().Name.substr(f.Box->States[2].Image->Params().Name.size() - 2), u"TT");
  tickAt(501);
  EXPECT_EQ(clicks->Count(fnClick), 4) << "resumes when back on the button";
  // Released outside: nothing stays pressed and the repeat stops.
  f.Mouse(20, 10, mbLeft, mkMove);
  f.Mouse(20, 10, 0, mkUp, mbtLeft);
  EXPECT_EQ(f.Box->PressedPart(), -1);
  tickAt(800);
  EXPECT_FALSE(helper->Running());
  EXPECT_EQ(clicks->Count(fnClick), 4);
}

TEST(EditBoxView, TextLiesOnTheBoxFill) {
  TBoxFixture f;
  f.Box->SetText(u"Plain text");
  TStyleState* def = f.T.Styles->GetStyleItem(u"edit")->GetState(u"def", 1);
  const TFColor fill{uint8_t(f.T.Styles->TextFill & 255), uint8_t((f.T.Styles->TextFill >> 8) & 255),
                     uint8_t((f.T.Styles->TextFill >> 16) & 255)};
  ASSERT_FALSE(def->Font.Color2 == fill) << "the style's own background differs from the box's fill";
  Ref<TBitmapDrawSurface> shot = f.T.Paint();
  // The top row of the line, above the glyphs, across the whole text.
  const TPoint at = f.Box->Editor->ClientToScreen();
  const TPoint root = f.T.Root->ClientToScreen();
  const int32_t x0 = at.x - root.x, y0 = at.y - root.y;
  int32_t band = 0;
  for (int32_t x = x0; x < x0 + f.Box->Editor->Store->GetTextWidth(); ++x) band += !(PixelOf(shot.Get(), x, y0) == fill);
  EXPECT_EQ(band, 0);
}

TEST(EditBoxRepeat, FrameTicksKeepTheIntervalsRate) {
  // Ticks 16 ms apart never land on a 50 ms mark: each repeat still comes within a tick
  // of its time, and a held second gives 1 + 1 + 14 clicks.
  TBoxFixture f(2);
  AttachRepeatHelper(f.Box, 300, 50);
  Ref<TRecorder> clicks = MakeRef<TRecorder>();
  clicks->Watch(f.Box, {fnClick});
  const TRect up = f.Box->Parts.Parts[2].Rect;
  Now = 1000;
  f.Mouse(up.left + 2, up.top + 2, mbLeft, mkDown, mbtLeft);
  std::vector<uint32_t> fired;
  for (uint32_t t = 16; t <= 1008; t += 16) {
    Now = 1000 + t;
    const int32_t before = clicks->Count(fnClick);
    f.Box->Tick();
    if (clicks->Count(fnClick) > before) fired.push_back(t);
  }
  ASSERT_EQ(fired.size(), 15u);
  for (size_t i = 0; i < fired.size(); ++i) {
    const uint32_t due = 300 + 50 * static_cast<uint32_t>(i);
    EXPECT_GE(fired[i], due) << i;
    EXPECT_LT(fired[i], due + 16) << i;
  }
}

TEST(EditBoxState, TheEditorsChangesAndHoverReachTheBox) {
  TBoxFixture f;
  Ref<TRecorder> changes = MakeRef<TRecorder>();
  changes->Watch(f.Box, {fnContentChanged});
  f.Box->SetText(u"abc");
  EXPECT_GE(changes->Count(fnContentChanged), 1);
  // The mouse over the inner editor makes the border hot; leaving it cools it again.
  auto m = MakeRef<TFrameMouseData>();
  m->Kind = mkMove;
  f.Box->Editor->MouseEvent(m.Get());
  EXPECT_TRUE(f.Box->MouseInEditor);
  EXPECT_EQ(f.Box->PartUnderMouse(), 0);
  Now += 50;
  EXPECT_FLOAT_EQ(FadeStateValue(f.Box->States[0].Fade), 1.0f);
  f.Box->Editor->MouseLeave(nullptr);
  EXPECT_FALSE(f.Box->MouseInEditor);
  Now += 30;
  EXPECT_FLOAT_EQ(FadeStateValue(f.Box->States[0].Fade), 0.0f);
}

// A box given the focus (as a dialog focuses its name box when it opens) passes it to
// its editor, so typing reaches the text at once.
TEST(EditBoxState, FocusGivenToTheBoxReachesItsEditorAndTypingGoesIn) {
  TBoxFixture f;
  f.Box->SetFocus();
  ASSERT_TRUE(f.Box->Focused);
  EXPECT_TRUE(f.Box->Editor->Focused) << "the editor has the focus";
  for (char16_t c : std::u16string(u"ab")) {
    auto key = MakeRef<TKeyboardData>();
    key->Kind = kkChar;
    key->Key = c;
    f.T.Root->DispatchKey(key.Get());
  }
  EXPECT_EQ(f.Box->GetText(), u"ab");
}
