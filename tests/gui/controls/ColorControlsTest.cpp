// The colour arithmetic, the colour pages (box, caret, bar thumb), the swatches, the
// recent strip, the preset grid, the new/old panel, the component edits and the
// pipette, each in a frame tree at 96 dpi.
#include <gtest/gtest.h>

#include <cmath>

#include "codecs/PngImage.h"
#include "controls/ColorControls.h"
#include "controls/ColorPage.h"
#include "controls/DragForm.h"
#include "controls/EditBox.h"
#include "controls/FrameBorder.h"
#include "controls/FrameEditText.h"
#include "controls/FramePanel.h"
#include "controls/MediaControls.h"
#include "core/Screen.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/controls/OffscreenFormUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"

using namespace qv;
using namespace qv::test;

namespace {

TFColor C(uint8_t r, uint8_t g, uint8_t b) { return MakeFColor(r, g, b); }

// Painting and the caret's pixel grid may move a channel by a step or two.
::testing::AssertionResult Near(TFColor got, TFColor want, int tolerance) {
  // The tolerance is inclusive and applies to each channel on its own, so with a tolerance of 1 a
  // colour may be off by one in red, green and blue at once and still match.
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  // The channels are cast to int so that they print as numbers; a byte-sized channel would be
  // streamed as a character.
  return ::testing::AssertionFailure() << "(" << int(got.r) << "," << int(got.g) << "," << int(got.b) << ") is not ("
                                       << int(want.r) << "," << int(want.g) << "," << int(want.b) << ")";
}

// The PNG decoder the pictures of the controls need.
struct TPngScope {
  // Tests declare this scope before their frame tree. Locals are destroyed in reverse order, so
  // the tree goes first and the decoder is finalized after it.
  TPngScope() { InitPngImage(); }
  ~TPngScope() { FinalizePngImage(); }
};

// A mouse record in the receiving control's coordinates.
void SendMouse(TFrameControl* c, uint8_t kind, int32_t button, uint8_t bits, int32_t x, int32_t y) {
  // The record goes straight to the control's MouseEvent, with no hit test and no coordinate
  // conversion on the way. That lets a test send positions far outside the control, as a drag
  // would, and it means a control that refuses hits still receives what is sent here.
  auto m = MakeRef<TFrameMouseData>();
  m->Kind = kind;
  m->Button = button;
  m->Bits = bits;
  m->X = x;
  m->Y = y;
  c->MouseEvent(m.Get());
}

// Hands one key record directly to the control, whether or not it has the focus, and returns the
// Handled flag the control left on it. False therefore means that the control did not claim the
// key.
bool SendKey(TFrameControl* c, uint16_t key, uint8_t kind = kkKeyDown) {
  auto k = MakeRef<TKeyboardData>();
  k->Key = key;
  k->Kind = kind;
  c->KeyEvent(k.Get());
  return k->Handled;
}

}  // namespace

// ---- Arithmetic -----------------------------------------------------------------------

TEST(ColourArithmetic, HueAndConversionsBothWays) {
  // -1 is the marker for "no hue" throughout these tests; 0 would be indistinguishable from red.
  EXPECT_EQ(RGBToHue(128, 128, 128), -1) << "a grey has no hue";
  struct THsv {
    double H, S, V;
    TFColor Want;
  } toRgb[] = {
      {-1, 0, 0, C(0, 0, 0)},        {-1, 0, 1, C(255, 255, 255)}, {-1, 0, 0.5, C(128, 128, 128)},
      {-1, 0.5, 1, C(128, 128, 128)}, {360, 1, 1, C(255, 0, 0)},    {0, 1, 1, C(255, 0, 0)},
      {360, 0.5, 0.8, HSVColor(0, 0.5, 0.8)},
  };
  for (const THsv& c : toRgb) {
    SCOPED_TRACE(std::to_string(c.H) + "," + std::to_string(c.S) + "," + std::to_string(c.V));
    TFColor got;
    // The return value says whether there was a hue to use. With hue -1 the expected result is the
    // grey V × (1 − S): S 0.5 at V 1 gives 127.5, stored as 128. Hue 360 must give the same bytes
    // as hue 0.
    EXPECT_EQ(HSVToRGB(c.H, c.S, c.V, got), c.H >= 0);
    EXPECT_EQ(got, c.Want);
  }
  // One row for each channel being the largest, and the round trip of an orange.
  struct THue {
    // Each hue is a sector start plus 60 times the difference of the other two channels over the
    // spread. For (128, 255, 0) green is largest, so 60 × (2 − 128/255) = 89.882; for (255, 0,
    // 128) red is largest and −30.118 wraps round to 329.882.
    TFColor Rgb;
    double Hue;
  } hues[] = {{C(255, 0, 128), 329.882}, {C(128, 255, 0), 89.882}, {C(128, 0, 255), 270.118}, {C(255, 128, 0), 30.118}};
  for (const THue& c : hues) {
    double h, s, v;
    RGBToHSV(c.Rgb, h, s, v);
    EXPECT_NEAR(h, c.Hue, 0.001);
    EXPECT_EQ(HSVColor(h, s, v), c.Rgb) << "the bytes come back";
  }
}

TEST(ColourArithmetic, TheBoxAnswersItsCoordinatesNotTheRoundedColour) {
  TFrameTree t(300, 300);
  auto* box = t.Add<TFrameColorPalette>(t.Root.Get(), TRect{0, 0, 100, 100});
  double h, s, v;
  TFColor rgb;
  // The arguments are the box's x and y shares and the bar's share, in that order: 0.25 of the bar
  // is hue 90. The doubles are compared exactly because the coordinates must come back without
  // passing through the 8-bit colour.
  box->ReadColor(0.3, 0.7, 0.25, h, s, v, rgb);
  EXPECT_EQ(h, 90);
  EXPECT_EQ(s, 0.3);
  EXPECT_EQ(v, 0.7);
  double h2, s2, v2;
  RGBToHSV(rgb, h2, s2, v2);
  EXPECT_NE(s2, 0.3) << "the rounded colour would give another saturation";
  // Bar values beyond the ends: no hue below, 360 above; saturation and value clamped.
  box->ReadColor(1.5, -0.5, -0.1, h, s, v, rgb);
  // Below the bar's start the hue becomes the -1 marker instead of being clamped to 0, unlike
  // saturation and value, which stop at 0 and 1.
  EXPECT_EQ(h, -1);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(v, 0);
  box->ReadColor(0.5, 0.5, 1.2, h, s, v, rgb);
  EXPECT_EQ(h, 360);
}

// ---- Pages ------------------------------------------------------------------------------

struct TPageKit {
  // The recorder is declared before the tree, so it is destroyed after it, and controls that go
  // away with the tree still have a live listener. Page is a plain pointer to a control held by
  // the tree.
  TRecorder Heard;
  TFrameTree T{400, 400};
  TFrameColorPage* Page;
  explicit TPageKit(int32_t style) {
    // The page is added with an empty rectangle because its preferred width can only be asked of
    // the page itself. Watching starts after SetBounds, so the counts in the tests begin at zero.
    Page = T.Add<TFrameColorPage>(T.Root.Get(), TRect{0, 0, 0, 0}, cmHSV, style);
    Page->SetBounds(TRect{0, 0, Page->GetPreferredWidth(), 260});
    Heard.Watch(Page, {fnContentChanged});
  }
};

TEST(ColourPage, LayoutPlacesABoxAndABarOfTheDesignedSizes) {
  TPngScope png;
  TPageKit k(cpsSatValHue);
  EXPECT_EQ(k.Page->GetPreferredWidth(), 216);
  EXPECT_EQ(k.Page->GetPreferredHeight(216), 172);
  // The bevel is 152 wide and the box inside it 148, which leaves an edge of 2 on each side. The
  // bar follows the same rule: a bevel from 177 to 201 is 24 wide around a gradient of 20. The
  // preferred height of 172 is the bevel's bottom at 162 plus the margin of 10.
  EXPECT_EQ(k.Page->BoxBevel->GetBoundsRect(), (TRect{10, 10, 162, 162}));
  EXPECT_EQ(k.Page->Box->Width, 148);
  EXPECT_EQ(k.Page->Box->Height, 148);
  EXPECT_EQ(k.Page->BarBevel->GetBoundsRect(), (TRect{177, 10, 201, 162}));
  EXPECT_EQ(k.Page->Gradient->Width, 20);
  // The thumb overhangs the gradient by the arrow's width + 3 and half its height.
  ASSERT_NE(k.Page->Thumb->Arrow, nullptr);
  // The numbers come from the 96 dpi arrow picture, 8 wide and 9 high, so the decoder must be
  // running for this test. The halved height is an integer division: 9 / 2 is 4.
  EXPECT_EQ(k.Page->Thumb->MarginX, 8 + 3);
  EXPECT_EQ(k.Page->Thumb->MarginY, 9 / 2);
  EXPECT_EQ(k.Page->Thumb->Width, 20 + 2 * 11);
}

TEST(ColourPage, GreysPutTheThumbAtHueZeroAndProgramChangesAreNotReported) {
  TPageKit k(cpsSatValHue);
  for (TFColor grey : {C(255, 255, 255), C(0, 0, 0), C(90, 90, 90)}) {
    // SetColor returns false for a colour without a hue, although the colour is still taken over.
    EXPECT_FALSE(k.Page->SetColor(grey));
    // Thumb values run from 0 at the top to 1 at the bottom, opposite to the hue: 1 is hue 0, and
    // 0 is the end for hue 360.
    EXPECT_EQ(k.Page->Thumb->Value, 1) << "the bottom end";
    EXPECT_EQ(k.Page->Box->BarValue, 0);
    double h, s, v;
    k.Page->GetHSV(h, s, v);
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(Near(k.Page->GetColor(), grey, 3)) << "the caret's row stands for the value";
  }
  EXPECT_TRUE(k.Page->SetHSV(30, 0.5, 1));
  // Hue 30 is halfway from red to yellow, so green is 1 − 0.5 × 0.5 = 0.75 of 255, which gives
  // 191, and blue is 0.5 of 255, which gives 128. Saturation 0.5 falls on a whole pixel of the
  // 148-wide box, so no tolerance is needed.
  EXPECT_EQ(k.Page->GetColor(), C(255, 191, 128));
  EXPECT_EQ(k.Heard.Count(fnContentChanged), 0);
}

TEST(ColourPage, ThumbPressesSetTheHueAndTheTopGivesRedAtBothEnds) {
  TPageKit k(cpsSatValHue);
  k.Page->SetColor(C(255, 128, 0));
  TFrameColorBar* thumb = k.Page->Thumb;
  // The thumb overhangs the gradient by MarginY at the top, so that amount is added to a gradient
  // position to get the thumb's own coordinate. The bar height must be even for the middle press
  // to give exactly 0.5.
  const int32_t bar = k.Page->Gradient->Height, my = thumb->MarginY;
  struct TPress {
    int32_t Y;  // in the gradient's coordinates
    double Value;
  } presses[] = {{-3, 0}, {bar / 2, 0.5}, {bar + 3, 1}};
  ASSERT_EQ(bar % 2, 0);
  for (const TPress& p : presses) {
    SendMouse(thumb, mkDown, mbtLeft, mbLeft, 5, p.Y + my);
    SendMouse(thumb, mkUp, mbtLeft, 0, 5, p.Y + my);
    EXPECT_EQ(thumb->Value, p.Value);
  }
  // Three presses and three releases give three reports: letting go at the place of the press adds
  // none.
  EXPECT_EQ(k.Heard.Count(fnContentChanged), 3) << "each press reported";
  // At the top the box shows hue 0, not 360.
  SendMouse(thumb, mkDown, mbtLeft, mbLeft, 5, -40);
  // The press is clamped to the top end, and no release follows, so the thumb is still tracking
  // when the move below arrives.
  EXPECT_EQ(thumb->Value, 0);
  EXPECT_EQ(k.Page->Box->BarValue, 0);
  double h, s, v;
  k.Page->GetHSV(h, s, v);
  EXPECT_EQ(h, 0);
  // A drag keeps setting it; a quarter from the top is hue 270.
  SendMouse(thumb, mkMove, 0, mbLeft, 5, bar / 4 + my);
  k.Page->GetHSV(h, s, v);
  // One pixel of the bar is worth 360 / bar degrees, so this allows the thumb to be one pixel off.
  EXPECT_NEAR(h, 270, 360.0 / bar);
}

TEST(ColourPage, TheCaretStaysInTheBoxAndARightPressStopsIt) {
  TPageKit k(cpsHueSatValue);
  TFrameColorPalette* box = k.Page->Box;
  TFrameColorBoxCaret* caret = k.Page->Caret;
  // On this page the box's x axis is the hue and its upward axis the saturation, while the bar
  // holds the value.
  SendMouse(box, mkDown, mbtLeft, mbLeft, 10, 20);
  EXPECT_TRUE(caret->Tracking);
  EXPECT_EQ(caret->Point, (TPoint{10, 20}));
  SendMouse(box, mkMove, 0, mbLeft, box->Width + 50, -40);
  // The caret may stand on x = Width, one past the last pixel column. Without that position the
  // share could not reach 1, and hue 360 would be out of reach.
  EXPECT_EQ(caret->Point, (TPoint{box->Width, 0}));
  // The right edge is hue 360 on a style-6 page, and the bar follows the caret.
  double h, s, v;
  k.Page->GetHSV(h, s, v);
  EXPECT_EQ(h, 360);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(k.Page->Gradient->BoxX, 1);
  const int32_t reports = k.Heard.Count(fnContentChanged);
  EXPECT_EQ(reports, 2);
  // The left button is still held in Bits, so it is the right press alone that ends the tracking.
  // The caret keeps its last point and is not put back, and the move that follows neither moves it
  // nor reports.
  SendMouse(box, mkDown, mbtRight, mbLeft | mbRight, 30, 30);
  EXPECT_FALSE(caret->Tracking);
  SendMouse(box, mkMove, 0, mbLeft, 40, 40);
  EXPECT_EQ(caret->Point, (TPoint{box->Width, 0})) << "no longer tracking";
  EXPECT_EQ(k.Heard.Count(fnContentChanged), reports);
  // The caret is drawn centred on its point and never takes the mouse.
  EXPECT_EQ(caret->Width, 11);
  // The caret lies over the box, so if it accepted hits, a press near the current colour would go
  // to the caret and not to the box.
  EXPECT_FALSE(caret->HitTest(5, 5));
}

TEST(ColourPage, TheBoxAndTheBarShowTheirColours) {
  TPngScope png;
  TPageKit k(cpsSatValHue);
  k.Page->SetHSV(30, 0.5, 1);
  auto surface = k.T.Paint();
  SaveEvidencePng(surface.Get(), "colour-page.png");
  const TPoint box = k.Page->Box->ClientToScreen();
  const int32_t w = k.Page->Box->Width;
  // The top row at mid width is S 0.5, V 1 of hue 30; the bottom row is black.
  EXPECT_TRUE(Near(PixelOf(surface.Get(), box.x + w / 2, box.y), HSVColor(30, double(w / 2) / w, 1), 1));
  // The last row is one pixel above the end of the range, so its value is 1 / Height, not 0. At
  // height 148 that is a channel of at most about 2.
  EXPECT_TRUE(Near(PixelOf(surface.Get(), box.x + 3, box.y + k.Page->Box->Height - 1), HSVColor(30, 3.0 / w, 1.0 / w), 1));
  // The style-4 bar is the hue gradient: red near the bottom, cyan at mid height.
  const TPoint bar = k.Page->Gradient->ClientToScreen();
  const int32_t bh = k.Page->Gradient->Height;
  // In the same way the last row of the bar is one step short of hue 0, at 360 / bh degrees; the
  // middle row is exactly hue 180.
  EXPECT_TRUE(Near(PixelOf(surface.Get(), bar.x + 10, bar.y + bh - 1), HSVColor(360.0 / bh, 1, 1), 1));
  EXPECT_TRUE(Near(PixelOf(surface.Get(), bar.x + 10, bar.y + bh / 2), HSVColor(180, 1, 1), 1));
}

TEST(ColourPictures, EachSizeLoadsAtItsDpiStep) {
  TPngScope png;
  struct TPic {
    const char16_t* Name;
    int32_t W, H;
  } pics[] = {{u"colorcaret9", 9, 9},     {u"colorcaret11", 11, 11}, {u"colorcaret14", 14, 14},
              {u"colorcaret18", 18, 18},  {u"colorarrow9", 8, 9},    {u"colorarrow11", 10, 11},
              {u"colorarrow14", 12, 14},  {u"colorarrow18", 16, 18}, {u"pipette20", 20, 20},
              {u"pipette25", 25, 25},     {u"pipette30", 30, 30},    {u"pipette40", 40, 40}};
  for (const TPic& p : pics) {
    TDirectBitmap* b = LoadColorPicture(p.Name);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), p.W);
    EXPECT_EQ(b->Height(), p.H);
    // The loaded bitmap belongs to the caller, so each one is freed here.
    TRefObject::Free(b);
  }
  // The step follows the scale: 9 px carets at 96 dpi, 18 px at 192.
  for (auto [dpi, caret, arrow, icon] : {std::tuple{96, 9, 9, 20}, {120, 11, 11, 25}, {144, 14, 14, 30}, {192, 18, 18, 40}}) {
    SCOPED_TRACE(dpi);
    auto store = BuiltInStore(ssLightScheme);
    auto styles = Ref<TControlStyles>::Adopt(Create<TControlStyles>(store.Get(), dpi, dpi));
    TFrameTree t(600, 600, false);
    // The styles carry the dpi, so they are set on the root before the page and the pipette are
    // added. Store and styles are declared before the tree and so outlive it.
    static_cast<TStyledRoot*>(t.Root.Get())->Styles = styles.Get();
    auto* page = t.Add<TFrameColorPage>(t.Root.Get(), TRect{0, 0, 400, 400}, cmHSV, cpsSatValHue);
    auto* pipette = t.Add<TFramePipette>(t.Root.Get(), TRect{0, 0, 40, 40});
    ASSERT_NE(page->Caret->CaretImage, nullptr);
    EXPECT_EQ(page->Caret->CaretImage->Width(), caret);
    ASSERT_NE(page->Thumb->Arrow, nullptr);
    EXPECT_EQ(page->Thumb->Arrow->Height(), arrow);
    ASSERT_NE(pipette->Icon, nullptr);
    EXPECT_EQ(pipette->Icon->Width(), icon);
    t.Root->RemoveAllChildren();
  }
}

// ---- Swatches ---------------------------------------------------------------------------

TEST(ColourSwatch, CheckerboardSquaresFollowTheSize) {
  TRecorder heard;
  TFrameTree t(300, 300);
  auto* big = t.Add<TFrameColorPanel>(t.Root.Get(), TRect{0, 0, 40, 30}, nullptr);
  auto* small = t.Add<TFrameColorPanel>(t.Root.Get(), TRect{50, 0, 70, 40}, nullptr);
  EXPECT_EQ(big->SquareSize(), 8);
  // The narrow swatch gets the smaller squares although it is taller than the other one, so height
  // alone does not decide the size.
  EXPECT_EQ(small->SquareSize(), 4);
  const uint32_t other = 0xFF000000u | t.Styles->DefaultFill;
  auto* bits = static_cast<TDirectBitmap*>(big->Checker->Bitmap);
  ASSERT_NE(bits, nullptr);
  // The three samples in the wide swatch pin down one square: column 7 is the last of the white
  // square, column 8 starts the other colour, and row 8, column 8 is white again on the diagonal.
  EXPECT_EQ(bits->Row32(0)[7], 0xFFFFFFFFu) << "white at the top left";
  EXPECT_EQ(bits->Row32(0)[8], other);
  EXPECT_EQ(bits->Row32(8)[8], 0xFFFFFFFFu);
  bits = static_cast<TDirectBitmap*>(small->Checker->Bitmap);
  EXPECT_EQ(bits->Row32(0)[3], 0xFFFFFFFFu);
  EXPECT_EQ(bits->Row32(0)[4], other);
  // A click on the swatch is passed on as a click of its own.
  heard.Watch(big, {fnClick});
  big->ColorPanel->Click();
  // The click is made on the inner panel, but the count is restricted to the swatch as sender, so
  // the event must have been raised again by the swatch itself.
  EXPECT_EQ(heard.Count(fnClick, big), 1);
}

TEST(ColourList, SeventeenthColourDropsTheOldestAndGapsStayEven) {
  TRecorder heard;
  TFrameTree t(300, 100);
  auto* list = t.Add<TFrameColorList>(t.Root.Get(), TRect{0, 0, 200, 30});
  list->SetCapacity(16);
  // Each colour carries its number in the low byte, which makes the order readable: after 17
  // additions the front holds 16 (0x10) and the back holds 1, because number 0 was dropped.
  for (uint32_t i = 0; i < 17; ++i) list->AddColor(0xFF000000u | i);
  ASSERT_EQ(list->Swatches.size(), 16u);
  EXPECT_EQ(list->Swatches.front()->Color, 0xFF000010u) << "the newest at the left";
  EXPECT_EQ(list->Swatches.back()->Color, 0xFF000001u) << "the oldest went from the right end";
  EXPECT_EQ(list->ChildCount(), 2 + 16) << "the dropped swatch left the tree";
  // Seventeen gaps of 2 leave 166 pixels for 16 swatches, or 10.375 each. The widths therefore
  // have to differ by a pixel here and there, while the gaps and both outer margins stay exactly
  // 2.
  const int32_t b = 2;
  EXPECT_EQ(list->Swatches[0]->GetBoundsRect().left, b);
  for (size_t i = 0; i + 1 < list->Swatches.size(); ++i)
    EXPECT_EQ(list->Swatches[i + 1]->GetBoundsRect().left - list->Swatches[i]->GetBoundsRect().right, b) << i;
  EXPECT_EQ(list->Swatches.back()->GetBoundsRect().right, 200 - b);
  EXPECT_EQ(list->Swatches[3]->GetBoundsRect().top, b);
  EXPECT_EQ(list->Swatches[3]->Height, 30 - 2 * b);
  // A click selects a swatch and reports it.
  heard.Watch(list, {fnContentChanged});
  list->Swatches[5]->Click();
  EXPECT_EQ(list->Selected, 5);
  // The newest colour is at index 0, so index 5 holds number 16 − 5 = 11, which is 0x0B.
  EXPECT_EQ(list->GetSelectedColor(), 0xFF00000Bu);
  EXPECT_EQ(heard.Count(fnContentChanged), 1);
  list->Clear();
  EXPECT_EQ(list->GetSelectedColor(), 0u);
}

TEST(ColourGrid, KeysMoveTheFocusInsideTheCells) {
  TRecorder heard;
  TFrameTree t(400, 300);
  auto* grid = t.Add<TFrameColorSamplePanel>(t.Root.Get(), TRect{0, 0, 264, 186});
  // Cells are addressed by column and then row in a grid of 8 by 6, while the focus index runs row
  // by row.
  for (int32_t i = 0; i < 48; ++i) grid->SetCell(i % 8, i / 8, kPresetColors[i]);
  heard.Watch(grid, {fnContentChanged});
  struct TStep {
    // The keys are virtual-key codes: 0x25 to 0x28 are left, up, right and down, 0x24 is Home and
    // 0x23 is End. Up and down move by 8, and the resulting index is clamped, not the row: down
    // from 41 would be 49 and lands on 47, and up from 3 would be −5 and lands on 0.
    int32_t From;
    uint16_t Key;
    int32_t To;
  } steps[] = {{41, 0x28, 47}, {45, 0x28, 47}, {20, 0x28, 28}, {3, 0x26, 0},  {20, 0x26, 12}, {0, 0x25, 0},
               {9, 0x25, 8},   {5, 0x27, 6},   {47, 0x27, 47}, {30, 0x24, 0}, {3, 0x23, 47}};
  for (const TStep& s : steps) {
    grid->SetFocusIndex(s.From);
    EXPECT_TRUE(SendKey(grid, s.Key)) << s.Key;
    EXPECT_EQ(grid->FocusIndex, s.To) << s.From << " key " << s.Key;
  }
  EXPECT_EQ(heard.Count(fnContentChanged), 0) << "moving reports nothing";
  EXPECT_TRUE(SendKey(grid, 0x20));
  EXPECT_EQ(heard.Count(fnContentChanged), 1) << "Space does";
  // The same letter is treated differently by kind: as a character it is claimed, as the key press
  // 0x41 further down it is not.
  EXPECT_TRUE(SendKey(grid, u'a', kkChar)) << "characters are swallowed";
  EXPECT_TRUE(SendKey(grid, 0x28, kkKeyUp));
  EXPECT_EQ(grid->FocusIndex, 47);
  EXPECT_FALSE(SendKey(grid, 0x41)) << "other keys go to the base";
  // The layout: cells of 22 × 20 with gaps of 11, centred; a click picks a cell.
  EXPECT_EQ(grid->CellRect(0), (TRect{5, 5, 27, 25}));
  EXPECT_EQ(grid->CellRect(9), (TRect{38, 36, 60, 56}));
  grid->SetFocusIndex(0);
  SendMouse(grid, mkDown, mbtLeft, mbLeft, grid->CellRect(28).left + 3, grid->CellRect(28).top + 3);
  EXPECT_EQ(grid->FocusIndex, 28);
  EXPECT_EQ(grid->GetSelectedColor(), 0xFF0000FFu) << "row 4, column 5";
  // The two reports are the Space key and this click; setting the focus index from the program
  // added none.
  EXPECT_EQ(heard.Count(fnContentChanged), 2);
  // The focus mark is drawn over the focused cell's edge.
  EXPECT_EQ(grid->ChildAt(grid->ChildCount() - 1), grid->Caret);
  auto surface = t.Paint();
  const TRect r = grid->CellRect(28);
  int32_t marked = 0;
  for (int32_t x = r.left; x < r.right; ++x) marked += !(PixelOf(surface.Get(), x, r.top) == C(0, 0, 255));
  // The mark does not have to cover the whole edge: more than 5 of the 22 pixels in the top row
  // must differ from the cell's blue. The pixel 5 in from the corner must still show the plain
  // colour.
  EXPECT_GT(marked, (r.right - r.left) / 4);
  EXPECT_EQ(PixelOf(surface.Get(), r.left + 5, r.top + 5), C(0, 0, 255));
}

TEST(ColourSample, TheOldSwatchGivesItsColourToTheNewOne) {
  TRecorder heard;
  TFrameTree t(300, 200);
  auto* sample = t.Add<TColorSamplePanel>(t.Root.Get(), TRect{0, 0, 0, 0}, nullptr);
  EXPECT_EQ(sample->GetPreferredHeight(100), 2 * 28 + 4 * 2 + 2 * 10);
  sample->SetBounds(TRect{0, 0, 150, sample->GetPreferredHeight(150)});
  sample->SetOldColor(0xFF112233u);
  sample->SetNewColor(0xFF445566u);
  heard.Watch(sample, {fnContentChanged});
  // Click is called directly and so bypasses the hit test. Both ways are covered: the click itself
  // has no effect, and HitTest keeps the mouse from getting there.
  sample->NewSwatch->ColorPanel->Click();
  EXPECT_EQ(heard.Count(fnContentChanged), 0) << "the new swatch ignores the mouse";
  EXPECT_FALSE(sample->NewSwatch->ColorPanel->HitTest(2, 2));
  sample->OldSwatch->ColorPanel->Click();
  EXPECT_EQ(sample->GetNewColor(), 0xFF112233u);
  EXPECT_EQ(heard.Count(fnContentChanged), 1);
}

// ---- Edits ------------------------------------------------------------------------------

struct TEditsKit {
  TRecorder Heard;
  TFrameTree T{500, 400};
  TFrameColorPanel_Edits* Edits;
  TEditsKit() {
    Edits = T.Add<TFrameColorPanel_Edits>(T.Root.Get(), TRect{0, 0, 0, 0});
    // The edits are laid out only once the panel has real bounds, at its preferred width but at
    // least 220. Watching comes last, as in the page kit.
    Edits->SetBounds(TRect{0, 0, std::max(Edits->GetPreferredWidth(), 220), Edits->GetPreferredHeight(0)});
    Heard.Watch(Edits, {fnContentChanged});
  }
  // Reads the text in the inner edit box, which may differ from the component's Value while the
  // user is typing.
  std::u16string Text(TColorComponentEdit* e) { return e->Edit->GetText(); }
};

TEST(ColourEdits, TheHexFieldDrivesTheComponentsAndIsWrittenCanonically) {
  TEditsKit k;
  k.Edits->HexEdit->SetText(u"80FF00");
  // Six digits carry no alpha, so the colour comes back opaque with 0xFF on top.
  EXPECT_EQ(k.Edits->GetColor(), 0xFF80FF00u);
  EXPECT_EQ(k.Text(k.Edits->Red), u"128");
  EXPECT_EQ(k.Text(k.Edits->Green), u"255");
  EXPECT_EQ(k.Text(k.Edits->Blue), u"0");
  EXPECT_EQ(k.Text(k.Edits->Hue), u"90") << "89.88 rounded";
  EXPECT_EQ(k.Heard.Count(fnContentChanged), 1) << "the panel's own writes come back as nothing";
  // Lower case stands while typing and becomes canonical when the field is left.
  k.Edits->HexEdit->Editor->SetFocus();
  k.Edits->HexEdit->SetText(u"80ff01");
  EXPECT_EQ(k.Edits->GetColor(), 0xFF80FF01u);
  EXPECT_EQ(k.Edits->HexEdit->GetText(), u"80ff01");
  k.Edits->Red->Edit->Editor->SetFocus();
  // Focusing the red edit is what takes the focus from the hex field. The rewrite to upper case
  // happens at that moment and is not reported, since the colour has not changed.
  EXPECT_FALSE(k.Edits->HexEdit->Editor->Focused);
  EXPECT_EQ(k.Edits->HexEdit->GetText(), u"80FF01");
  EXPECT_EQ(k.Heard.Count(fnContentChanged), 2);
  // A grey has no hue: the hue edit shows -1.
  k.Edits->SetColor(0xFF808080u);
  EXPECT_EQ(k.Text(k.Edits->Hue), u"-1");
  EXPECT_EQ(k.Edits->HexEdit->GetText(), u"808080");
  EXPECT_EQ(k.Heard.Count(fnContentChanged), 2) << "SetColor reports nothing";
}

TEST(ColourEdits, AHueAbove360NeverReachesTheArithmetic) {
  TEditsKit k;
  k.Edits->SetColor(0xFFFF0000u);
  k.Edits->Hue->Edit->Editor->SetFocus();
  k.Edits->Hue->Edit->SetText(u"400");
  EXPECT_EQ(k.Edits->Hue->Edit->GetText(), u"400") << "the text stands while typed";
  // Text and Value part here: the value is clamped at once, while the text is corrected only on
  // Enter, so that the user is not interrupted in the middle of a number.
  EXPECT_EQ(k.Edits->Hue->Value, 360);
  double h, s, v;
  k.Edits->GetHSV(h, s, v);
  EXPECT_LE(h, 360);
  EXPECT_EQ(k.Edits->GetColor(), 0xFFFF0000u) << "hue 360 is red";
  auto enter = MakeRef<TKeyboardData>();
  enter->Key = 0x0D;
  // The key goes in at the root, which passes it on to the focused hue edit; SendKey would have
  // skipped that route.
  k.T.Root->DispatchKey(enter.Get());
  EXPECT_EQ(k.Edits->Hue->Edit->GetText(), u"360");
  // Red, green or blue change the hue, saturation and brightness shown.
  k.Edits->Green->Edit->SetText(u"128");
  EXPECT_EQ(k.Edits->GetColor(), 0xFFFF8000u);
  EXPECT_EQ(k.Text(k.Edits->Hue), u"30");
  EXPECT_EQ(k.Text(k.Edits->Saturation), u"100");
  EXPECT_EQ(k.Text(k.Edits->Brightness), u"100");
  EXPECT_EQ(k.Edits->HexEdit->GetText(), u"FF8000");
}

TEST(ColourEdits, TheSliderWritesWholeValuesThroughTheEdit) {
  TEditsKit k;
  k.Edits->SetColor(0xFF000000u);
  TColorComponentEdit* red = k.Edits->Red;
  // The position is a share of the range, so 0.5 of 255 is 127.5. The slider writes the rounded
  // text into the edit, and the edit's change then sets Value. One movement therefore gives a
  // single report and text that agrees with the value.
  red->Slider->SetPosition(0.5f);
  EXPECT_EQ(red->Edit->GetText(), u"128") << "127.5 halves to even";
  EXPECT_EQ(red->Value, 128) << "taken back from the edit";
  EXPECT_EQ(k.Edits->GetColor(), 0xFF800000u);
  EXPECT_EQ(k.Heard.Count(fnContentChanged), 1);
  // Setting a value moves the slider to its share of the range.
  k.Edits->Saturation->SetValue(25);
  // Saturation runs to 100, so 25 is a quarter of the slider.
  EXPECT_FLOAT_EQ(k.Edits->Saturation->Slider->Position, 0.25f);
  // The component edits line up: one edit width, labels as wide as the red one.
  EXPECT_EQ(k.Edits->Hue->Edit->GetPosition().x, red->Edit->GetPosition().x);
  EXPECT_EQ(k.Edits->Hue->Edit->Width, red->Edit->Width);
  EXPECT_GE(k.Edits->HexEdit->Width, 75);
  EXPECT_EQ(k.Edits->Hue->GetName(), u"edit_hue");
}

TEST(ColourEdits, TheAlphaEditExistsOnlyWhileShown) {
  TEditsKit k;
  EXPECT_EQ(k.Edits->AlphaEdit, nullptr);
  EXPECT_EQ(k.Edits->GetAlpha(), 255);
  k.Edits->SetAlpha(100);
  // Without an alpha edit there is nowhere to keep the value, so SetAlpha has no effect and the
  // colour stays opaque.
  EXPECT_EQ(k.Edits->GetColor() >> 24, 255u) << "opaque without the edit";
  k.Edits->ShowAlpha(true);
  ASSERT_NE(k.Edits->AlphaEdit, nullptr);
  k.Edits->SetAlpha(100);
  k.Edits->SetColor(0x00102030u);
  // 100 is 0x64; the zero alpha in the argument of SetColor is ignored.
  EXPECT_EQ(k.Edits->GetColor(), 0x64102030u) << "SetColor keeps the alpha edit's value";
  k.Edits->AlphaEdit->SetText(u"7");
  EXPECT_EQ(k.Edits->GetAlpha(), 7);
  // Only the typed text was reported: showing the edit, SetAlpha and SetColor are program changes.
  EXPECT_EQ(k.Heard.Count(fnContentChanged), 1);
  k.Edits->ShowAlpha(false);
  EXPECT_EQ(k.Edits->AlphaEdit, nullptr);
  // Hiding the edit removes it, and the 7 that was typed goes with it.
  EXPECT_EQ(k.Edits->GetAlpha(), 255);
}

// ---- Pipette ----------------------------------------------------------------------------

namespace {

// The capture hook receives nothing but the rectangle, so the colour it is to paint has to be
// passed through a global.
TFColor gScreenColour;
TImage* OneColourScreen(const TRect& r) {
  auto* b = Create<TDirectBitmap>(r.right - r.left, r.bottom - r.top, pfR8G8B8);
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) b->Row24(y)[x] = gScreenColour;
  return ImageFromBitmap(b, true, u"");
}

struct TCaptureHookScope {
  // The member initializer runs before the constructor's body, so Saved holds the previous hook by
  // the time the new one is installed. The destructor puts it back even when a failed ASSERT
  // leaves the test early.
  TCaptureScreenRectHook Saved = CaptureScreenRectHook;
  explicit TCaptureHookScope(TCaptureScreenRectHook hook) { CaptureScreenRectHook = hook; }
  ~TCaptureHookScope() { CaptureScreenRectHook = Saved; }
};

}  // namespace

TEST(ColourPipette, PicksTheScreenPixelHidingTheCaretsMeanwhile) {
  TPngScope png;
  TOffscreenMainForm windows;  // the magnifier is a window of its own
  ASSERT_TRUE(windows.Ready);
  TRecorder heard;
  TFrameTree t(300, 300);
  auto* page = t.Add<TFrameColorPage>(t.Root.Get(), TRect{0, 0, 216, 200}, cmHSV, cpsSatValHue);
  auto* pipette = t.Add<TFramePipette>(t.Root.Get(), TRect{220, 0, 250, 30});
  // The caret is drawn over the box, so it would show up in the captured picture; the pipette
  // hides it for as long as a pick is running.
  pipette->AddHiddenControl(page->Caret);
  heard.Watch(pipette, {fnContentChanged});
  gScreenColour = C(0, 200, 100);
  {
    TCaptureHookScope hook(&OneColourScreen);  // 24-bit pictures, as the X11 capture gives
    auto m = MakeRef<TFrameMouseData>();
    m->Kind = mkDown;
    m->Button = mbtLeft;
    m->Bits = mbLeft;
    // The record is built by hand here because the cursor is returned in it, and SendMouse does
    // not give its record back.
    pipette->MouseEvent(m.Get());
    EXPECT_EQ(m->Cursor, 5) << "the pick cursor";
    EXPECT_TRUE(pipette->IsPicking());
    EXPECT_FALSE(page->Caret->GetVisible());
    gScreenColour = C(1, 2, 3);
    // The position lies far outside the pipette, as it does when the user drags over some other
    // part of the screen.
    SendMouse(pipette, mkMove, 0, mbLeft, 400, 10);
    EXPECT_EQ(pipette->Picked, C(1, 2, 3));
    gScreenColour = C(0, 200, 100);
    // The screen colour was changed back before this, so the final colour shows that the release
    // reads the screen once more instead of keeping the last move's pick.
    SendMouse(pipette, mkUp, mbtLeft, 0, 400, 10);
  }
  EXPECT_EQ(pipette->GetColor(), 0xFF00C864u);
  EXPECT_FALSE(pipette->IsPicking());
  EXPECT_TRUE(page->Caret->GetVisible());
  // The press, the move and the release each made a pick and a report.
  EXPECT_EQ(heard.Count(fnContentChanged), 3);
  // Without a screen to read the pick is black, and still reported.
  TCaptureHookScope none(nullptr);
  pipette->PickAt(TPoint{5, 5});
  EXPECT_EQ(pipette->Picked, C(0, 0, 0));
  EXPECT_EQ(heard.Count(fnContentChanged), 4);
  EXPECT_EQ(pipette->Hidden.size(), 1u);
  // DeleteChild only detaches the page and hands it back, so it has to be freed. The hidden
  // control is the page's caret, which goes with its parent; the list is checked after the
  // deferred handlers have been released.
  TRefObject::Free(t.Root->DeleteChild(page->Index));
  FreeDeferredHandlers();
  EXPECT_TRUE(pipette->Hidden.empty()) << "a control that goes leaves the list";
  // The magnifier's window goes back to the pool: empty it while the window layer stands.
  FinalizeDragForms();
}
