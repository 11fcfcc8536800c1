/*
 * Drives scroll bars from the factories with presses, drags, resizes and a clock moved by hand,
 * and checks the thumb's place, the position, the parts named by hit tests and the timing of
 * repeats. TBarTree holds the frame tree, takes the styled bar from the factory and records its
 * change notifications. Time stands at 1000 until TickAt sets the shared gNow and runs the
 * device's ticks. Most numbers follow from a bar of 200 with a 16 px arrow at either end, which
 * leaves a track of 168.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "controls/StyledScrollBar.h"
#include "controls/StyledThumb.h"
#include "controls/UnstyledControls.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/FakeClock.h"
#include "imaging/Image.h"

namespace qv {
namespace {

using test::TFrameTree;

// The clock is a plain function, so its time lives outside the tree and is shared by the trees
// alive at once. Making a TBarTree sets it back to 1000.
uint32_t gNow = 0;
int32_t TestClock() { return static_cast<int32_t>(gNow); }

// A horizontal (or vertical) bar of the given length at the root's origin, at 96 dpi
// (thickness 16), on a clock the test moves.
struct TBarTree {
  TFrameTree T{400, 400};
  TStyledScrollBar* Bar = nullptr;
  Ref<test::TRecorder> Changes = MakeRef<test::TRecorder>();
  test::TFakeClock Clock{&TestClock};

  explicit TBarTree(int32_t length, bool vertical = false) {
    gNow = 1000;
    TFrameScrollBar* made = vertical ? CreateVertScrollBar(T.Root->CreateChildFrame(), u"v")
                                     : CreateHorzScrollBar(T.Root->CreateChildFrame(), u"h");
    // The factory returns the general type. If the bar is not a styled one the cast gives null,
    // the rest of the setup is skipped and Bar stays null for the test to check.
    Bar = dynamic_cast<TStyledScrollBar*>(made);
    // Gives back the factory's reference. Bar is a plain pointer from here on and relies on the
    // frame tree to keep the bar alive.
    TRefObject::Release(made);
    if (!Bar) return;
    Bar->SetSize(vertical ? 16 : length, vertical ? length : 16);
    // Watching starts after the sizing, so changes told during the setup are not counted.
    Changes->Watch(Bar, {fnContentChanged});
  }
  int32_t ThumbStart() const { return Bar->IsVertical() ? Bar->Thumb->GetPosition().y : Bar->Thumb->GetPosition().x; }
  int32_t ThumbLength() const { return Bar->IsVertical() ? Bar->Thumb->Height : Bar->Thumb->Width; }
  void Press(int32_t x, int32_t y) { T.Mouse(x, y, mbLeft, mkDown, mbtLeft); }
  void MoveHeld(int32_t x, int32_t y) { T.Mouse(x, y, mbLeft, mkMove); }
  void Release(int32_t x, int32_t y) { T.Mouse(x, y, 0, mkUp, mbtLeft); }
  // Advances the clock to the time and runs the device's ticks once.
  void TickAt(uint32_t time) {
    gNow = time;
    T.Device->RunTicks();
  }
};

TEST(StyledScrollBar, TheFactoryMakesAStyledBarOfFixedThickness) {
  TBarTree h(200);
  ASSERT_NE(h.Bar, nullptr);
  EXPECT_EQ(h.Bar->Kind, 3);
  // The bar keeps its own thickness: the 90 asked for here, and the 70 for the vertical bar below,
  // both give way to 16, while the length is taken as given.
  h.Bar->SetSize(300, 90);
  EXPECT_EQ(h.Bar->Height, 16) << "a horizontal bar's height is the thickness";
  EXPECT_EQ(h.Bar->Width, 300);
  TBarTree v(200, true);
  ASSERT_NE(v.Bar, nullptr);
  EXPECT_TRUE(v.Bar->IsVertical());
  v.Bar->SetSize(70, 250);
  EXPECT_EQ(v.Bar->Width, 16);
  EXPECT_EQ(v.Bar->Height, 250);
}

TEST(StyledScrollBar, ThumbLengthAndPlaceFollowPageAndPosition) {
  struct TCase {
    int32_t Length;
    float Page, Position;
    int32_t Start, Size;
  } const cases[] = {
      {200, 0.25f, 0.5f, 79, 42},   // 168 × 0.25 = 42; 16 + round(126 × 0.5)
      {200, 0.25f, 1.0f, 142, 42},  // the thumb ends at the second arrow
      {200, 0.0f, 0.3f, 62, 16},    // page 0: a thumb of the thickness; 16 + round(152 × 0.3)
      {200, 0.05f, 0.0f, 16, 16},   // 8.4 px raised to the thickness
      {200, 1.0f, 0.7f, 16, 168},   // page 1 fills the track
  };
  for (const TCase& c : cases) {
    TBarTree k(c.Length);
    ASSERT_NE(k.Bar, nullptr);
    // The thumb's length is page × 168 but at least 16, and its start is 16 plus position × the
    // room left over. For page 0 and position 0.3 the room is 168 - 16 = 152, and 45.6 rounds to
    // 46, so the thumb starts at 62.
    k.Bar->SetPosition(c.Position, c.Page, false);
    EXPECT_EQ(k.ThumbStart(), c.Start) << c.Page << " " << c.Position;
    EXPECT_EQ(k.ThumbLength(), c.Size) << c.Page << " " << c.Position;
    EXPECT_EQ(k.Bar->Thumb->Height, 16) << "the thumb fills the bar across";
  }
  TBarTree k(200);
  k.Bar->SetPosition(0.5f, 0.25f, false);
  // The new track is 304 - 32 = 272. A quarter of it is 68, and half of the remaining 204 is 102.
  k.Bar->SetSize(304, 16);
  EXPECT_EQ(k.ThumbLength(), 68) << "a resize lays the thumb out again";
  EXPECT_EQ(k.ThumbStart(), 16 + 102);
}

TEST(StyledScrollBar, DraggingTheThumbSetsThePositionWithinTheTrack) {
  TBarTree k(200);
  k.Bar->SetPosition(0, 0.25f, false);
  // Thumb at 16..58; grab it 10 px in.
  k.Press(26, 8);
  EXPECT_EQ(k.Bar->PressedPart(), sbNone) << "a press on the thumb starts no repeat";
  EXPECT_EQ(k.T.Device->TickingCalls.size(), 0u);
  // The thumb can travel 168 - 42 = 126 px, so a move of 63 is position 0.5 and puts the thumb at
  // 16 + 63 = 79. The pointer's y of 30 is below the bar, and the drag goes on regardless.
  k.MoveHeld(26 + 63, 30);
  EXPECT_FLOAT_EQ(k.Bar->Position, 0.5f);
  EXPECT_EQ(k.ThumbStart(), 79);
  EXPECT_EQ(k.Bar->Thumb->GetPosition().y, 0) << "the thumb stays on the axis";
  k.MoveHeld(390, 8);
  EXPECT_FLOAT_EQ(k.Bar->Position, 1.0f);
  EXPECT_EQ(k.ThumbStart(), 142) << "dragged past the end, the thumb stops at the second arrow";
  k.MoveHeld(0, 8);
  EXPECT_FLOAT_EQ(k.Bar->Position, 0.0f);
  EXPECT_EQ(k.ThumbStart(), 16);
  k.Release(0, 8);
  // The three moves above each change the position. The test asks for at least that many
  // notifications and does not fix an exact number.
  EXPECT_GE(k.Changes->Count(fnContentChanged), 3) << "a drag tells its changes";
}

TEST(StyledScrollBar, ADragWithNoRoomGivesPositionZero) {
  // Page 1: the thumb fills the track; a bar shorter than three thicknesses has no
  // room for any thumb travel.
  struct TCase {
    int32_t Length;
    float Page;
  } const cases[] = {{200, 1.0f}, {40, 0.0f}, {47, 0.5f}};
  // Page 1 leaves 168 - 168 = 0 px of travel. Lengths 40 and 47 leave tracks of 8 and 15, both
  // shorter than the smallest thumb of 16. With no travel to measure against, the position must
  // become 0 whatever it was before.
  for (const TCase& c : cases) {
    TBarTree k(c.Length);
    k.Bar->SetPosition(0.6f, c.Page, false);
    TPoint p{30, 5};
    // The callback is called directly, without a mouse. It takes the wanted thumb place and
    // corrects it through the reference, so y goes in as 5 and comes back as 0.
    k.Bar->ThumbDragged(k.Bar->Thumb, p);
    EXPECT_EQ(k.Bar->Position, 0.0f) << c.Length;
    EXPECT_EQ(p.y, 0);
  }
}

TEST(StyledScrollBar, HitTestNamesTheArrowsAndPageAreasButNotTheThumb) {
  TBarTree k(200);
  k.Bar->SetPosition(0.5f, 0.25f, false);  // thumb 79..121
  // The far edges are exclusive: the arrows cover 0..15 and 184..199, the page areas 16..78 and
  // 121..183, and the thumb's 79..120 names no part. The points at x -1, x 200 and y 16 lie just
  // outside the bar.
  struct TCase {
    int32_t X, Y, Part;
  } const cases[] = {
      {0, 0, sbArrow1},     {15, 15, sbArrow1},    {16, 8, sbPageBefore}, {8, 8, sbArrow1},
      {78, 8, sbPageBefore}, {79, 8, sbNone},      {120, 8, sbNone},      {121, 8, sbPageAfter},
      {184, 8, sbArrow2},   {199, 8, sbArrow2},    {183, 8, sbPageAfter}, {200, 8, sbNone}, {130, 8, sbPageAfter},
      {-1, 8, sbNone},      {50, 16, sbNone},
  };
  for (const TCase& c : cases) EXPECT_EQ(k.Bar->PartAt(c.X, c.Y), c.Part) << c.X << "," << c.Y;
  TBarTree v(200, true);
  v.Bar->SetPosition(0, 0.25f, false);  // thumb 16..58
  EXPECT_EQ(v.Bar->PartAt(8, 5), sbArrow1);
  EXPECT_EQ(v.Bar->PartAt(8, 30), sbNone);
  EXPECT_EQ(v.Bar->PartAt(8, 100), sbPageAfter);
  EXPECT_EQ(v.Bar->PartAt(8, 190), sbArrow2);
}

TEST(StyledScrollBar, HoldingAnArrowStepsAtOnceThenRepeatsAfterTheDelay) {
  TBarTree k(200);
  k.Bar->SetPosition(0, 0.25f, false);
  k.Bar->SetSmallStep(0.01f);
  // The second arrow covers 184..199, so 190 is on it. The press happens at clock 1000, and the
  // repeat delay counts from there.
  k.Press(190, 8);
  EXPECT_EQ(k.Bar->PressedPart(), sbArrow2);
  EXPECT_FLOAT_EQ(k.Bar->Position, 0.01f) << "a step at the press";
  // 1450 is exactly 450 ms after the press and still too early; the repeat comes at 1451, once
  // more than 450 ms have passed.
  for (uint32_t t : {1100u, 1400u, 1450u}) {
    k.TickAt(t);
    EXPECT_FLOAT_EQ(k.Bar->Position, 0.01f) << "no repeat at " << t;
  }
  k.TickAt(1451);
  EXPECT_FLOAT_EQ(k.Bar->Position, 0.02f) << "the first repeat after 450 ms";
  // 1490 is 39 ms after the last repeat and 1502 is 51 ms after it, so only the second tick steps.
  k.TickAt(1490);
  EXPECT_FLOAT_EQ(k.Bar->Position, 0.02f) << "repeats at least 50 ms apart";
  k.TickAt(1502);
  EXPECT_FLOAT_EQ(k.Bar->Position, 0.03f);
  k.Release(190, 8);
  EXPECT_EQ(k.Bar->PressedPart(), sbNone);
  k.TickAt(2000);
  k.TickAt(3000);
  EXPECT_FLOAT_EQ(k.Bar->Position, 0.03f) << "no step after the release";
  // Read after two more ticks, so this shows that the bar has left the list by then, not that the
  // release itself removed it.
  EXPECT_EQ(k.T.Device->TickList.size(), 0u) << "the bar leaves the tick list";
}

TEST(StyledScrollBar, HoldingTheFirstArrowAtTheStartTellsNothing) {
  TBarTree k(200);
  k.Bar->SetPosition(0, 0.25f, false);
  const int32_t before = k.Changes->Count(fnContentChanged);
  k.Press(5, 8);
  // The first tick is past the 450 ms delay and the others are 60 ms apart, more than the 50 ms
  // between repeats, so a repeat is due at every tick.
  for (uint32_t t = 1460; t < 2000; t += 60) k.TickAt(t);
  EXPECT_EQ(k.Bar->PressedPart(), sbArrow1) << "the hold goes on";
  EXPECT_EQ(k.Changes->Count(fnContentChanged), before);
  EXPECT_EQ(k.Bar->Position, 0.0f);
  k.Release(5, 8);
}

TEST(StyledScrollBar, APageAreaStopsUnderTheThumbAndResumesWhenThePointerComesBack) {
  TBarTree k(200);
  k.Bar->SetPosition(0, 0.25f, false);  // thumb 16..58
  k.Bar->SetLargeStep(0.1f);
  k.Press(150, 8);
  EXPECT_EQ(k.Bar->PressedPart(), sbPageAfter);
  // A step of 0.1 moves the thumb a tenth of its 126 px travel. After seven steps it ends at 146,
  // short of the pointer at 150; after eight it ends at 159 and covers it, well before the end of
  // the track.
  for (uint32_t t = 1460; t < 3000; t += 60) k.TickAt(t);
  EXPECT_EQ(k.Bar->PressedPart(), sbNone) << "the thumb reached the pointer";
  const float stopped = k.Bar->Position;
  EXPECT_LT(stopped, 1.0f);
  // These two checks allow 8 px, half the thickness, on either side of the pointer.
  EXPECT_LE(k.ThumbStart(), 150 + 8);
  EXPECT_GT(k.ThumbStart() + k.ThumbLength(), 150 - 8);
  k.TickAt(4000);
  EXPECT_EQ(k.Bar->Position, stopped);

  // Off the area and back: the repeat resumes with an immediate step.
  TBarTree m(200);
  // With page 0.1 the thumb is about 17 px long, so two steps leave it far short of 170 and the
  // pointer stays over the page area.
  m.Bar->SetPosition(0, 0.1f, false);
  m.Bar->SetLargeStep(0.1f);
  m.Press(170, 8);
  const float first = m.Bar->Position;
  m.MoveHeld(170, 60);
  EXPECT_EQ(m.Bar->PressedPart(), sbNone) << "off the area the repeat stops";
  for (uint32_t t = 1460; t < 1800; t += 60) m.TickAt(t);
  EXPECT_EQ(m.Bar->Position, first);
  m.MoveHeld(170, 8);
  EXPECT_EQ(m.Bar->PressedPart(), sbPageAfter);
  EXPECT_FLOAT_EQ(m.Bar->Position, first + 0.1f) << "back on the area: a step at once";
  m.MoveHeld(190, 8);
  EXPECT_EQ(m.Bar->PressedPart(), sbNone) << "another part than the pressed one holds nothing";
  m.Release(190, 8);
}

TEST(StyledScrollBar, ADisabledBarDropsItsHold) {
  TBarTree k(200);
  k.Press(190, 8);
  ASSERT_EQ(k.Bar->PressedPart(), sbArrow2);
  k.Bar->SetEnabled(false);
  EXPECT_EQ(k.Bar->PressedPart(), sbNone);
  // Read after the disabling, so the step made at the press is already in it. The tick at 2000 is
  // far past the delay and would repeat if the hold were still on.
  const float at = k.Bar->Position;
  k.TickAt(2000);
  EXPECT_EQ(k.Bar->Position, at);
}

TEST(StyledScrollBar, ArrowGlyphsHaveTheThicknessParityAndAreCached) {
  struct TCase {
    int32_t Thickness, Glyph;
  } const cases[] = {{16, 8}, {15, 9}, {18, 10}, {20, 10}, {24, 12}, {13, 7}};
  // The glyph is half the thickness, raised to the next whole number of the same parity: 15 gives
  // 7.5, then 9. Equal parity leaves whole, equal margins: 16 - 8 is 4 and 4, 15 - 9 is 3 and 3.
  for (const TCase& c : cases) EXPECT_EQ(TScrollStyle::GlyphSize(c.Thickness), c.Glyph) << c.Thickness;
  TBarTree k(200);
  TScrollStyle* style = k.Bar->Style;
  ASSERT_NE(style, nullptr);
  // Arrows may have been rendered before this point, so new ones are counted from here: left dim,
  // right dim and left full make three, and asking for left dim again adds none.
  const int32_t misses = style->GlyphMisses;
  TImage* a = style->GetArrow(sadLeft, sacDim);
  ASSERT_NE(a, nullptr) << "the built-in sheet has the arrow icon";
  EXPECT_EQ(std::max(a->Width(), a->Height()), 8);
  EXPECT_EQ(style->GetArrow(sadLeft, sacDim), a);
  EXPECT_NE(style->GetArrow(sadRight, sacDim), a);
  EXPECT_NE(style->GetArrow(sadLeft, sacFull), a);
  EXPECT_EQ(style->GlyphMisses, misses + 3) << "one render per direction and colour";
  EXPECT_EQ(style->GetArrow(4, sacDim), nullptr);
}

TEST(StyledScrollBar, PaintFillsThePageAreasWithTheDefaultFill) {
  TBarTree k(200);
  k.Bar->SetPosition(0, 0.25f, false);
  auto surface = k.T.Paint(0xFF123456u);
  // x 150 lies between the thumb at 16..58 and the second arrow at 184, so it shows the page area.
  EXPECT_EQ(test::PixelOf(surface.Get(), 150, 8), test::Rgb(k.T.Styles->DefaultFill));
  EXPECT_NE(test::PixelOf(surface.Get(), 150, 30), test::Rgb(k.T.Styles->DefaultFill)) << "nothing below the bar";
}

}  // namespace
}  // namespace qv
