/*
 * Drives styled push buttons, check boxes and radio buttons with simulated mouse and key input and
 * compares their painted pixels, sizes and click counts with the expected ones. TButtonTree joins
 * a frame tree with a click recorder; its helpers make a control through a factory, have it
 * watched and send it input. Expected colours are read from the tree's own style store. A painted
 * surface is a snapshot, so a test has to paint again after a change before it reads pixels. Some
 * tests use a tree without a form or a store read from a text instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/StyledButtons.h"
#include "controls/StyledThumb.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::PixelOf;
using test::Rgb;
using test::TFrameTree;
using test::TRecorder;

// Colours of the built-in sheet are read back from it, never written down twice.
struct TLook {
  TFColor Fill, Frame;
};

// Icons are drawn with anti-aliased edges: a pixel well inside a stroke is near the ink.
bool Near(TFColor a, TFColor b, int tolerance = 48) {
  // The limit holds for each channel alone and not for their sum: black and (48, 48, 48) still
  // count as near, while one channel off by 49 does not.
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Makes a fresh object for each event, because the dispatch leaves its answer in the Handled
// field.
Ref<TKeyboardData> Key(uint16_t code, uint8_t kind, uint8_t shift = 0) {
  auto key = MakeRef<TKeyboardData>();
  key->Key = code;
  key->Kind = kind;
  key->Shift = shift;
  return key;
}

struct TButtonTree {
  TFrameTree T{300, 120};
  // One recorder watches the controls made through Make, so Count(fnClick) is the total over them;
  // a control as the second argument narrows it to that one.
  Ref<TRecorder> Clicks = MakeRef<TRecorder>();

  // R is named by the caller as the class the factory returns, and F is deduced. Callers cast the
  // result down to the styled class, which holds only while the factory makes that class. An empty
  // text leaves the caption untouched.
  template <class R, class F>
  R* Make(F factory, TFrameControl* parent, const std::u16string& name, const std::u16string& text) {
    R* control = factory(parent->CreateChildFrame(), name);
    TRefObject::Release(control);  // the parent's reference stays
    if (!text.empty()) control->GetCaption()->SetText(text);
    Clicks->Watch(control, {fnClick});
    return control;
  }
  TStyledButton* Button(const std::u16string& text, int32_t x, int32_t y) {
    auto* b = static_cast<TStyledButton*>(Make<TFrameButton>(ButtonFactory, T.Root.Get(), u"b", text));
    b->SetPosition(x, y);
    return b;
  }
  TStyledCheckBox* CheckBox(const std::u16string& text, int32_t x, int32_t y) {
    auto* c = static_cast<TStyledCheckBox*>(Make<TFrameCheckBox>(CheckBoxFactory, T.Root.Get(), u"c", text));
    c->SetPosition(x, y);
    return c;
  }
  TLook Look(const char16_t* state) {
    TStyleState* s = T.Store->GetState(u"btn", state, 1);
    return TLook{Rgb(s->FillColor), Rgb(s->FrameColor)};
  }
  // Takes coordinates relative to the control and adds its position once, which suits children of
  // the root or of a parent at (0, 0). The bits tell what is held after the event, so a press
  // passes mbLeft and a release 0.
  void Mouse(TFrameControl* c, int32_t x, int32_t y, uint8_t bits, uint8_t kind) {
    const TPoint p = c->GetPosition();
    T.Mouse(p.x + x, p.y + y, bits, kind, kind == mkMove ? 0 : mbtLeft);
  }
  bool Press(uint16_t code, uint8_t kind, uint8_t shift = 0) {
    Ref<TKeyboardData> key = Key(code, kind, shift);
    T.Root->DispatchKey(key.Get());
    return key->Handled;
  }
  // The fill inside the button's margin and its left frame column, as painted.
  TLook Painted(TFrameControl* c) {
    auto s = T.Paint();
    const TPoint p = c->GetPosition();
    return TLook{PixelOf(s.Get(), p.x + 5, p.y + 4), PixelOf(s.Get(), p.x, p.y + c->Height / 2)};
  }
};

void ExpectLook(const TLook& painted, const TLook& expected, const char* what) {
  EXPECT_EQ(painted.Fill, expected.Fill) << what << " fill";
  EXPECT_EQ(painted.Frame, expected.Frame) << what << " frame";
}

TEST(StyledButton, TheStyleSizesTheButtonUnlessItsFlagsSayOtherwise) {
  TButtonTree k;
  TStyledButton* b = k.Button(u"OK", 10, 10);
  TFontMetrics metrics;
  // The expected height is worked out from the font of the sheet's default state, so it does not
  // depend on which font that is: the line height plus 6 rows above and 6 below.
  k.T.Root->Frame->GetFontMetrics(metrics, k.T.Store->GetState(u"btn", u"def", 1)->Font);
  ASSERT_GT(metrics.Height, 0);
  EXPECT_EQ(b->Width, 85) << "\"def_w\"";
  EXPECT_EQ(b->Height, metrics.Height + 12) << "a text line and the \"content_marg\" rows";
  b->SetSize(300, 5);
  EXPECT_EQ(b->Width, 85) << "flags 3 fix the default size";
  b->SetWidthFlags(bsfFollowCaption);
  EXPECT_EQ(b->Width, b->GetCaption()->GetPreferredWidth() + 20);
  b->GetCaption()->SetText(u"A much longer caption");
  EXPECT_EQ(b->Width, b->GetCaption()->GetPreferredWidth() + 20) << "the caption change sized it again";
  EXPECT_GT(b->Width, 85);
  EXPECT_EQ(b->GetCaption()->GetBoundsRect(), (TRect{10, 6, b->Width - 10, b->Height - 6}));
}

TEST(StyledButton, AButtonWithNoAreaPaintsNothingUntilResized) {
  TButtonTree k;
  TStyledButton* b = k.Button(u"", 10, 10);
  // Without clearing both flags the default size would override SetSize, and the button would not
  // get down to zero area.
  b->SetWidthFlags(0);
  b->SetHeightFlags(0);
  b->SetSize(0, 0);
  auto s = k.T.Paint();
  EXPECT_EQ(b->BoxImage, nullptr);
  EXPECT_EQ(b->HitImage, nullptr);
  EXPECT_EQ(PixelOf(s.Get(), 10, 10), MakeFColor(255, 255, 255));
  EXPECT_FALSE(b->HitTest(0, 0));
  b->SetSize(60, 24);
  ExpectLook(k.Painted(b), k.Look(u"def"), "after the resize");
  EXPECT_NE(b->BoxImage, nullptr);
}

TEST(StyledButton, APressMovedOffDoesNotClickAndMovingBackDoes) {
  TButtonTree k;
  TStyledButton* b = k.Button(u"Go", 20, 20);
  k.Mouse(b, 30, 10, 0, mkMove);
  EXPECT_EQ(std::u16string(b->LookName()), u"hot");
  ExpectLook(k.Painted(b), k.Look(u"hot"), "hovered");
  k.Mouse(b, 30, 10, mbLeft, mkDown);
  ExpectLook(k.Painted(b), k.Look(u"down"), "pressed");
  // x 200 lies far past the 85 wide button, yet the pressed button still follows the move: it
  // gives up the down look, and the release out there does not click.
  k.Mouse(b, 200, 10, mbLeft, mkMove);
  EXPECT_EQ(std::u16string(b->LookName()), u"hot") << "held but off the button";
  k.Mouse(b, 200, 10, 0, mkUp);
  EXPECT_EQ(k.Clicks->Count(fnClick), 0);
  EXPECT_EQ(std::u16string(b->LookName()), u"focused") << "the press gave it the focus";
  k.Mouse(b, 30, 10, mbLeft, mkDown);
  k.Mouse(b, 200, 10, mbLeft, mkMove);
  k.Mouse(b, 31, 10, mbLeft, mkMove);
  EXPECT_EQ(std::u16string(b->LookName()), u"down") << "back on before the release";
  k.Mouse(b, 31, 10, 0, mkUp);
  EXPECT_EQ(k.Clicks->Count(fnClick), 1);
  k.Mouse(b, 30, 10, mbLeft | mbRight, mkDown);
  k.Mouse(b, 30, 10, 0, mkUp);
  EXPECT_EQ(k.Clicks->Count(fnClick), 1) << "a press with another button held is not a click";
}

TEST(StyledButton, SpaceHeldShowsDownAndTabAwayDropsItWithoutAClick) {
  TButtonTree k;
  TStyledButton* a = k.Button(u"A", 10, 10);
  TStyledButton* b = k.Button(u"B", 110, 10);
  k.T.Root->SetFocus();
  a->SetFocus();
  EXPECT_TRUE(k.Press(32, kkKeyDown));
  ExpectLook(k.Painted(a), k.Look(u"down"), "Space held");
  // Tab goes out as a character and moves the focus while Space is still held. The release of
  // Space then goes to b, so a has to drop SpacePressed when it loses the focus; otherwise it
  // would stay down.
  EXPECT_TRUE(k.Press(9, kkChar));
  EXPECT_TRUE(b->Focused);
  EXPECT_FALSE(a->SpacePressed);
  EXPECT_EQ(std::u16string(a->LookName()), u"def");
  EXPECT_FALSE(k.Press(32, kkKeyUp)) << "the new focus never saw the Space go down";
  EXPECT_EQ(k.Clicks->Count(fnClick), 0);
  EXPECT_TRUE(k.Press(32, kkKeyDown));
  EXPECT_TRUE(k.Press(32, kkKeyUp));
  EXPECT_EQ(k.Clicks->Count(fnClick, b), 1);
}

TEST(StyledButton, ADisabledButtonLooksDisabledAndIgnoresMouseAndKeys) {
  TButtonTree k;
  TStyledButton* b = k.Button(u"Off", 20, 20);
  k.T.Root->SetFocus();
  // Given while the button is still enabled, so the keys below test the disabled state and not a
  // button that never had the focus.
  b->SetFocus();
  b->SetEnabled(false);
  ExpectLook(k.Painted(b), k.Look(u"disabled"), "disabled");
  k.Mouse(b, 30, 10, mbLeft, mkDown);
  k.Mouse(b, 30, 10, 0, mkUp);
  EXPECT_FALSE(k.Press(32, kkKeyDown));
  EXPECT_FALSE(k.Press(32, kkKeyUp));
  EXPECT_EQ(k.Clicks->Count(fnClick), 0);
  EXPECT_EQ(std::u16string(b->LookName()), u"disabled");
  EXPECT_EQ(b->GetCaption()->Font.Color, Rgb(k.T.Styles->Shadow3D)) << "greyed caption";
  b->SetEnabled(true);
  EXPECT_NE(b->GetCaption()->Font.Color, Rgb(k.T.Styles->Shadow3D));
}

TEST(StyledButton, TheDefaultLookMovesToTheFocusedButton) {
  TButtonTree k;
  TStyledButton* ok = k.Button(u"OK", 10, 10);
  TStyledButton* cancel = k.Button(u"Cancel", 110, 10);
  // The default button has the focused look only while no other button holds the focus: once
  // Cancel has it, OK falls back to the plain look. On Cancel itself, SetPushed then outranks the
  // focus.
  ok->SetDefault(true);
  ExpectLook(k.Painted(ok), k.Look(u"focused"), "the default");
  ExpectLook(k.Painted(cancel), k.Look(u"def"), "a plain button");
  k.T.Root->SetFocus();
  cancel->SetFocus();
  ExpectLook(k.Painted(ok), k.Look(u"def"), "the default while another has the focus");
  ExpectLook(k.Painted(cancel), k.Look(u"focused"), "the focused button");
  cancel->SetPushed(true);
  ExpectLook(k.Painted(cancel), k.Look(u"down"), "pushed");
}

TEST(StyledCheckBox, ARightToLeftBoxPutsItsBoxAtTheRightEdge) {
  TButtonTree k;
  TStyledCheckBox* c = k.CheckBox(u"Option", 20, 20);
  const int32_t captionWidth = c->GetCaption()->GetPreferredWidth();
  ASSERT_GT(captionWidth, 0);
  EXPECT_EQ(c->Width, captionWidth + 6 + 13);
  EXPECT_EQ(c->Height, 13);
  // The caption's line is centred on the box and may be taller than it.
  const int32_t lineHeight = c->GetCaption()->GetPreferredHeight(captionWidth);
  // A line of 16 rows gives top -(16 - 13) / 2 = -1 and bottom 15, since the division cuts towards
  // zero; a line of 13 rows or less keeps the rows 0 to 13 of the box.
  const int32_t top = lineHeight > 13 ? -(lineHeight - 13) / 2 : 0, bottom = lineHeight > 13 ? top + lineHeight : 13;
  EXPECT_EQ(c->GetCaption()->GetBoundsRect(), (TRect{19, top, 19 + captionWidth, bottom}));
  // The direction is written as a bare field, ahead of the resize that lays the parts out anew. At
  // width 200 the box takes 187 to 200 and the band 181 to 187, and the caption ends at 181.
  c->RightToLeft = true;
  c->SetAutoWidth(false);
  c->SetSize(200, 13);
  EXPECT_EQ(c->BoxRect(), (TRect{187, 0, 200, 13}));
  EXPECT_EQ(c->GetCaption()->GetBoundsRect(), (TRect{181 - captionWidth, top, 181, bottom}));
  EXPECT_EQ(c->PartAt(190, 5), cbpBox);
  EXPECT_EQ(c->PartAt(183, 5), cbpBand);
  EXPECT_EQ(c->PartAt(181 - captionWidth + 1, 5), cbpCaption);
  EXPECT_EQ(c->PartAt(2, 5), cbpNone);
  auto s = k.T.Paint();
  const TFColor ink = Rgb(k.T.Store->RampColor(1));
  EXPECT_TRUE(Near(PixelOf(s.Get(), 20 + 187, 20 + 6), ink)) << "the box's left edge is drawn at the right";
  EXPECT_EQ(PixelOf(s.Get(), 20 + 0, 20 + 6), MakeFColor(255, 255, 255)) << "nothing at the left edge";
}

// Caption text is drawn over whatever lies behind the control: no box of the font's
// background colour, whether the parent is a white panel or a control without a colour.
TEST(StyledCheckBox, TheCaptionLeavesAWhiteBackgroundWhite) {
  TButtonTree k;
  const TFColor white = MakeFColor(255, 255, 255);
  auto* panel = k.T.Add<TFramePanel>(k.T.Root.Get(), TRect{0, 0, 300, 60});
  panel->SetColor(0xFFFFFFFFu);
  auto* plain = k.T.Add<TFrameControl>(k.T.Root.Get(), TRect{0, 60, 300, 120});
  struct TCase {
    TFrameControl* Control;
    TFrameCaption* Caption;
  };
  std::vector<TCase> cases;
  for (TFrameControl* parent : {static_cast<TFrameControl*>(panel), plain}) {
    auto* c = k.Make<TFrameCheckBox>(CheckBoxFactory, parent, u"c", u"Il");
    c->SetPosition(10, 20);
    cases.push_back({c, c->GetCaption()});
    auto* r = k.Make<TFrameRadioButton>(RadioButtonFactory, parent, u"r", u"Il");
    r->SetPosition(150, 20);
    cases.push_back({r, r->GetCaption()});
  }
  // The last case is the radio button on the parent without a colour; disabling it covers the
  // greyed caption as well.
  cases.back().Control->SetEnabled(false);
  auto s = k.T.Paint();
  for (size_t i = 0; i < cases.size(); ++i) {
    // The second parent starts at y 60, so the control's position alone would miss it. The
    // caption's rectangle is relative to the control.
    const TPoint p = cases[i].Control->ClientToScreen();
    const TRect r = cases[i].Caption->GetBoundsRect();
    ASSERT_GT(r.right - r.left, 4) << i;
    int32_t blank = 0, ink = 0;
    // Only pure white counts as blank, so the soft edges of the letters count as ink. A box in
    // another colour behind the text would leave blank near 0 and fail the comparison.
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) (PixelOf(s.Get(), p.x + x, p.y + y) == white ? blank : ink)++;
    EXPECT_GT(ink, 0) << i << ": the text is drawn";
    EXPECT_GT(blank, ink) << i << ": mostly background between the strokes";
    EXPECT_EQ(PixelOf(s.Get(), p.x + r.right - 1, p.y + r.bottom - 1), white) << i << ": a corner holds no ink";
    EXPECT_EQ(PixelOf(s.Get(), p.x + r.right - 1, p.y + r.top), white) << i << ": a corner holds no ink";
  }
}

TEST(StyledCheckBox, ACaptionChangeResizesTheBoxUnderAutoWidth) {
  TButtonTree k;
  TStyledCheckBox* c = k.CheckBox(u"A", 10, 10);
  const int32_t narrow = c->Width;
  c->GetCaption()->SetText(u"A longer caption");
  EXPECT_GT(c->Width, narrow);
  EXPECT_EQ(c->Width, c->GetCaption()->GetPreferredWidth() + 19);
  c->SetAutoWidth(false);
  // Asks for 50 rows and gets 13. With automatic width off, the width of 40 also survives the
  // longer text, and the caption's rectangle is held inside it.
  c->SetSize(40, 50);
  EXPECT_EQ(c->Width, 40);
  EXPECT_EQ(c->Height, 13) << "the height is always the box's";
  c->GetCaption()->SetText(u"Even longer caption text");
  EXPECT_EQ(c->Width, 40);
  EXPECT_LE(c->GetCaption()->GetBoundsRect().right, 40) << "the caption stays inside the box";
}

TEST(StyledCheckBox, ClicksOnAnyPartCycleTheStatesAndThePictureFollows) {
  TButtonTree k;
  TStyledCheckBox* c = k.CheckBox(u"Three states", 10, 10);
  // With both set, the clicks run through 0, 1, 2 and 0 again: the grey square first, then the
  // tick, then the empty box.
  c->AllowGrey = c->GreyFirst = true;
  const TFColor ink = Rgb(k.T.Store->RampColor(1)), white = MakeFColor(255, 255, 255);
  // Inside the tick's stroke and in the middle of the grey square, both empty when unchecked.
  const auto tick = [&](TBitmapDrawSurface* s) { return PixelOf(s, 10 + 5, 10 + 8); };
  const auto square = [&](TBitmapDrawSurface* s) { return PixelOf(s, 10 + 6, 10 + 5); };
  auto s = k.T.Paint();
  EXPECT_EQ(tick(s.Get()), white);
  EXPECT_EQ(square(s.Get()), white);
  // With the box 13 wide and the band 6, x 6 falls in the box and 16 in the band. The third counts
  // back from the width, as the caption's length depends on the font.
  const int32_t xs[] = {6, 16, c->Width - 3};  // box, band, caption
  const uint8_t expected[] = {1, 2, 0};
  for (int i = 0; i < 3; ++i) {
    k.Mouse(c, xs[i], 6, 0, mkMove);
    k.Mouse(c, xs[i], 6, mbLeft, mkDown);
    k.Mouse(c, xs[i], 6, 0, mkUp);
    EXPECT_EQ(c->State, expected[i]) << "click " << i;
    s = k.T.Paint();
    if (c->State == 1) {
      EXPECT_TRUE(Near(square(s.Get()), ink));
    } else if (c->State == 2) {
      EXPECT_TRUE(Near(tick(s.Get()), ink));
    } else {
      EXPECT_EQ(tick(s.Get()), white);
    }
  }
  EXPECT_TRUE(c->Focused) << "the press took the focus";
  k.Mouse(c, 6, 6, mbLeft, mkDown);
  k.Mouse(c, 200, 6, 0, mkUp);
  EXPECT_EQ(c->State, 0) << "released off the box";
  c->SetEnabled(false);
  k.Mouse(c, 6, 6, mbLeft, mkDown);
  k.Mouse(c, 6, 6, 0, mkUp);
  EXPECT_EQ(c->State, 0) << "a disabled box takes no clicks";
  EXPECT_EQ(k.Clicks->Count(fnClick), 3);
}

TEST(StyledCheckBox, TheFocusedBoxOrRadioButtonFramesItsCaptionWithDots) {
  TButtonTree k;
  TStyledCheckBox* c = k.CheckBox(u"Focus me", 10, 10);
  auto* r = static_cast<TStyledRadioButton*>(k.Make<TFrameRadioButton>(RadioButtonFactory, k.T.Root.Get(), u"r", u"Me too"));
  r->SetPosition(10, 60);
  const TFColor ink = Rgb(k.T.Store->RampColor(1));
  // Ink pixels on the row above the caption's line, over its width.
  const auto dotsAbove = [&](TFrameControl* owner, TFrameCaption* caption) {
    auto s = k.T.Paint();
    const TRect b = caption->GetBoundsRect();
    const int32_t h = caption->GetPreferredHeight(b.right - b.left);
    const TPoint p = owner->GetPosition();
    // The text line is centred in the caption's rectangle, so (top + bottom - h) / 2 is its first
    // row and the dots lie one row higher. A rectangle from -2 to 15 with h 17 gives -2 - 1 = -3,
    // which is row 7 on the surface for a control at y 10.
    const int32_t y = p.y + (b.top + b.bottom - h) / 2 - 1;
    int32_t n = 0;
    // Each near pixel adds one. The tolerance is 8 here instead of 48, so that the soft edge of a
    // letter is less easily taken for a dot.
    for (int32_t x = p.x + b.left; x < p.x + b.right; ++x) n += Near(PixelOf(s.Get(), x, y), ink, 8);
    return std::make_pair(n, b.right - b.left);
  };
  EXPECT_EQ(dotsAbove(c, c->GetCaption()).first, 0);
  k.T.Root->SetFocus();
  c->SetFocus();
  auto [dots, width] = dotsAbove(c, c->GetCaption());
  EXPECT_NEAR(dots, width / 2, 1) << "every other pixel";
  r->SetFocus();
  EXPECT_EQ(dotsAbove(c, c->GetCaption()).first, 0) << "the mark goes with the focus";
  const auto [radioDots, radioWidth] = dotsAbove(r, r->GetCaption());
  EXPECT_NEAR(radioDots, radioWidth / 2, 1);
}

TEST(StyledRadioButton, ThePressOnTheCaptionOrTheMarkChecksAndFocuses) {
  TButtonTree k;
  // Both radio buttons get this one parent, as the test needs them to exclude each other: checking
  // the second clears the first.
  auto* group = k.T.Add<TFramePanel>(k.T.Root.Get(), TRect{10, 10, 200, 110});
  TStyledRadioButton* r[2];
  for (int i = 0; i < 2; ++i) {
    r[i] = static_cast<TStyledRadioButton*>(
        k.Make<TFrameRadioButton>(RadioButtonFactory, group, u"r", i ? u"Second" : u"First"));
    // With the group at (10, 10) the buttons land at (15, 15) and (15, 45) on the screen. The
    // mouse is sent there directly, since the Mouse helper would leave out the group's offset.
    r[i]->SetPosition(5, 5 + 30 * i);
  }
  k.T.Root->SetFocus();
  ASSERT_NE(r[0]->Mark, nullptr);
  EXPECT_EQ(r[0]->Mark->GetBoundsRect(), (TRect{0, 0, 13, 13}));
  EXPECT_EQ(r[0]->Width, r[0]->GetCaption()->GetPreferredWidth() + 19);
  // The mark of the first, then the caption of the second (screen positions).
  k.T.Mouse(15 + 6, 15 + 6, mbLeft, mkDown, mbtLeft);
  k.T.Mouse(15 + 6, 15 + 6, 0, mkUp, mbtLeft);
  EXPECT_TRUE(r[0]->Checked && r[0]->Focused);
  auto s = k.T.Paint();
  // The two colours at the centres of the marks are taken from this picture, and after the second
  // press they have to swap places, so no colour needs to be written down.
  const TFColor checkedMark = PixelOf(s.Get(), 15 + 6, 15 + 6);
  const TFColor uncheckedMark = PixelOf(s.Get(), 15 + 6, 45 + 6);
  EXPECT_NE(checkedMark, uncheckedMark) << "the checked mark shows its dot";
  k.T.Mouse(15 + 25, 45 + 6, mbLeft, mkDown, mbtLeft);
  k.T.Mouse(15 + 25, 45 + 6, 0, mkUp, mbtLeft);
  EXPECT_TRUE(r[1]->Checked && r[1]->Focused);
  EXPECT_FALSE(r[0]->Checked);
  EXPECT_EQ(k.Clicks->Count(fnClick), 2);
  s = k.T.Paint();
  EXPECT_EQ(PixelOf(s.Get(), 15 + 6, 45 + 6), checkedMark);
  EXPECT_EQ(PixelOf(s.Get(), 15 + 6, 15 + 6), uncheckedMark);
  r[0]->SetEnabled(false);
  k.T.Mouse(15 + 6, 15 + 6, mbLeft, mkDown, mbtLeft);
  k.T.Mouse(15 + 6, 15 + 6, 0, mkUp, mbtLeft);
  EXPECT_FALSE(r[0]->Checked) << "a disabled radio button takes no press";
}

TEST(StyledButton, BrokenMeasuresInTheSheetFallBackToTheirDefaults) {
  // A negative width becomes 0, while one that is no number or is absent becomes 85. Each margin
  // falls back on its own: "x,,3" gives 5, 5, 3 and, for the absent fourth, 5; "-2,nan,7,8,9"
  // gives 0, 5, 7, 8, with the fifth value dropped.
  struct TCase {
    const char* Section;
    int32_t Width;
    float Margins[4];
  } const cases[] = {
      {"[btn]\ndef_w=60\ncontent_marg=1,2,3,4\n", 60, {1, 2, 3, 4}},
      {"[btn]\ndef_w=-5\ncontent_marg=x,,3\n", 0, {5, 5, 3, 5}},
      {"[btn]\ndef_w=wide\ncontent_marg=-2,nan,7,8,9\n", 85, {0, 5, 7, 8}},
      {"[other]\n", 85, {5, 5, 5, 5}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Section);
    Ref<TStylesStore> store = test::StoreFromText(c.Section);
    TButtonStyle* style = TButtonStyle::Get(store->GetItem(u"btn"));
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->BaseWidth, c.Width);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(style->Margins[i], c.Margins[i]) << i;
    EXPECT_EQ(TButtonStyle::Get(store->GetItem(u"btn")), style) << "one style per item";
  }
  EXPECT_EQ(TButtonStyle::Get(nullptr), nullptr);
}

TEST(StyledButton, ControlsOutsideAnyFormStillWork) {
  // The last argument leaves out the form, so the controls have to be sized, painted and clicked
  // without one. The factories are called directly here, and each Release leaves the control to
  // its parent.
  TFrameTree t(200, 100, false);
  auto clicks = MakeRef<TRecorder>();
  TFrameButton* b = ButtonFactory(t.Root->CreateChildFrame(), u"b");
  TRefObject::Release(b);
  TFrameCheckBox* c = CheckBoxFactory(t.Root->CreateChildFrame(), u"c");
  TRefObject::Release(c);
  TFrameRadioButton* r = RadioButtonFactory(t.Root->CreateChildFrame(), u"r");
  TRefObject::Release(r);
  clicks->Watch(b, {fnClick});
  b->GetCaption()->SetText(u"Go");
  c->GetCaption()->SetText(u"Box");
  r->GetCaption()->SetText(u"Radio");
  b->SetSize(50, 20);
  t.Paint();
  t.Root->SetFocus();
  b->SetFocus();
  Ref<TKeyboardData> down = Key(32, kkKeyDown), up = Key(32, kkKeyUp);
  t.Root->DispatchKey(down.Get());
  t.Root->DispatchKey(up.Get());
  EXPECT_EQ(clicks->Count(fnClick), 1);
  c->Toggle();
  EXPECT_TRUE(c->IsChecked());
  EXPECT_EQ(ButtonFactory(nullptr, u"none"), nullptr);
}

TEST(StyledButton, TheDrawerHookPaintsAStateBoxInARectangle) {
  TButtonTree k;
  Ref<TStyleDrawer> drawer = Ref<TStyleDrawer>::Adopt(StyleButtonDrawerHook(k.T.Styles.Get()));
  ASSERT_TRUE(drawer);
  auto surface = MakeRef<TBitmapDrawSurface>(100, 40, 0xFFFFFFFFu);
  drawer->Paint(surface.Get(), sdsDown, TRect{10, 5, 60, 35});
  drawer->Paint(surface.Get(), 99, TRect{70, 5, 90, 35});
  drawer->Paint(surface.Get(), sdsHot, TRect{0, 0, 0, 10});
  EXPECT_EQ(PixelOf(surface.Get(), 30, 20), k.Look(u"down").Fill);
  EXPECT_EQ(PixelOf(surface.Get(), 10, 20), k.Look(u"down").Frame);
  EXPECT_EQ(PixelOf(surface.Get(), 80, 20), k.Look(u"def").Fill) << "an unknown state draws the default";
  EXPECT_EQ(PixelOf(surface.Get(), 5, 20), MakeFColor(255, 255, 255));
  EXPECT_EQ(StyleButtonDrawerHook(nullptr), nullptr);
}

TEST(StyledButton, TheReviewedPictureShowsEveryState) {
  TButtonTree k;
  k.T.Root->SetSize(420, 130);
  auto* back = k.T.Add<TFramePanel>(k.T.Root.Get(), TRect{0, 0, 420, 130});
  back->SetColor(k.T.Styles->DialogFill | 0xFF000000u);
  const char16_t* states[] = {u"&Default", u"Hot", u"Focused", u"Down", u"Disabled"};
  TStyledButton* b[5];
  for (int i = 0; i < 5; ++i) {
    b[i] = static_cast<TStyledButton*>(k.Make<TFrameButton>(ButtonFactory, back, u"b", states[i]));
    // Four to a row and 100 apart, so index 4 wraps to (10, 50).
    b[i]->SetPosition(10 + (i % 4) * 100, 10 + (i / 4) * 40);
  }
  k.T.Root->SetFocus();
  b[2]->SetFocus();
  b[3]->SetPushed(true);
  b[4]->SetEnabled(false);
  // The hover must not take the focus from b[2], whose look is checked below. The panel sits at
  // (0, 0), so Mouse finds b[1] from its position alone.
  k.Mouse(b[1], 20, 10, 0, mkMove);
  const uint8_t boxStates[] = {0, 1, 2};
  for (int i = 0; i < 3; ++i) {
    auto* c = static_cast<TStyledCheckBox*>(k.Make<TFrameCheckBox>(CheckBoxFactory, back, u"c", u"Check box"));
    c->SetPosition(120 + i * 95, 55);
    c->SetState(boxStates[i]);
  }
  auto* r = static_cast<TStyledRadioButton*>(k.Make<TFrameRadioButton>(RadioButtonFactory, back, u"r", u"Radio"));
  r->SetPosition(120, 85);
  r->SetChecked(true);
  auto* r2 = static_cast<TStyledRadioButton*>(k.Make<TFrameRadioButton>(RadioButtonFactory, back, u"r", u"Other"));
  r2->SetPosition(215, 85);
  // One picture holds the five looks at once, which shows that focus, hover, push and disabling
  // each change their own button only.
  auto s = k.T.Paint();
  const char16_t* looks[] = {u"def", u"hot", u"focused", u"down", u"disabled"};
  for (int i = 0; i < 5; ++i) {
    const TPoint p = b[i]->GetPosition();
    EXPECT_EQ(PixelOf(s.Get(), p.x + 5, p.y + 4), k.Look(looks[i]).Fill) << i;
    EXPECT_EQ(PixelOf(s.Get(), p.x, p.y + 12), k.Look(looks[i]).Frame) << i;
  }
  EXPECT_TRUE(test::SaveEvidencePng(s.Get(), "styled-buttons.png"));
}

}  // namespace
}  // namespace qv
