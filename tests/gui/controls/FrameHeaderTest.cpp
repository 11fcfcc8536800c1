/*
 * Drives a column header with simulated mouse events and checks its size, hit testing, divider
 * drags, clicks, captions and colours. Each test builds its own tree and header, sets column
 * widths where it needs them, and reads the result from the header's fields, a recorder of its
 * events or painted pixels. A press near a column's right edge starts a resize that reports
 * content changes, while a press elsewhere in a column arms a click that the release completes.
 * Mouse and pixel positions are in root coordinates, but widths, hit tests and caption rectangles
 * are relative to the header, so tests that place it at (10, 10) add 10.
 */
#include <gtest/gtest.h>

#include <string>

#include "controls/FrameCaption.h"
#include "controls/FrameHeader.h"
#include "gui/controls/FrameTestUtil.h"

namespace qv {
namespace {

using test::TFrameTree;

// The hook returns a reference that is given up here, because the parent frame keeps the header
// alive. The returned pointer is therefore good only as long as the tree.
TFrameHeader* AddHeader(TFrameTree& t, int32_t x, int32_t y) {
  TFrameHeader* header = FrameHeaderHook(t.Root->CreateChildFrame());
  header->SetPosition(x, y);
  TRefObject::Release(header);
  return header;
}

TEST(FrameHeader, TheDefaultSizeFollowsTheDisplayAndTheHeightStaysFixed) {
  TFrameTree t(400, 100);
  TFrameHeader* header = AddHeader(t, 0, 0);
  EXPECT_EQ(header->Width, 100);
  EXPECT_EQ(header->Height, 20);
  header->SetSize(300, 50);
  EXPECT_EQ(header->Width, 300);
  EXPECT_EQ(header->Height, 20) << "the height is the theme's";

  // The resolution changes before the second header is made, since the default size is taken at
  // creation. 144 against 96 dpi is 1.5, which turns 100 × 20 into 150 × 30.
  t.Device->PixelsPerInchX = t.Device->PixelsPerInchY = 144;
  TFrameHeader* big = AddHeader(t, 0, 40);
  EXPECT_EQ(big->Width, 150);
  EXPECT_EQ(big->Height, 30);
  // Column left 40, width 60, height 30: the text keeps 8 pixels free on each side (48 to 92), 1
  // above and 2 below (1 to 28). A pressed column moves all four edges by 1.
  EXPECT_EQ(big->Theme->ColumnTextRect(40, 60, 30, false), (TRect{48, 1, 92, 28}));
  EXPECT_EQ(big->Theme->ColumnTextRect(40, 60, 30, true), (TRect{49, 2, 93, 29}));
}

TEST(FrameHeader, DividersAreHitWithinSixPixelsOfAColumnsRightEdge) {
  TFrameTree t(400, 100);
  TFrameHeader* header = AddHeader(t, 0, 0);
  header->SetSize(300, 20);
  header->SetColumns({50, 80});  // edges at 50 and 130
  struct TCase {
    int32_t X, Column;
    bool Divider;
  };
  // The zone around an edge runs from 6 pixels before it to 5 after: 44 to 55 for the edge at 50.
  // Pixels right of the edge still belong to the divider of the column on the left. Past 135 there
  // is no column, hence -1.
  for (const TCase& k : {TCase{0, 0, false}, TCase{43, 0, false}, TCase{44, 0, true}, TCase{55, 0, true},
                         TCase{56, 1, false}, TCase{123, 1, false}, TCase{124, 1, true}, TCase{135, 1, true},
                         TCase{136, -1, false}, TCase{250, -1, false}}) {
    // Starts as true so that a call which leaves the flag alone fails the rows expecting false.
    bool divider = true;
    EXPECT_EQ(header->HitColumn(k.X, divider), k.Column) << k.X;
    EXPECT_EQ(divider, k.Divider) << k.X;
  }
}

TEST(FrameHeader, DraggingADividerResizesAndAPlainPressClicks) {
  TFrameTree t(400, 100);
  TFrameHeader* header = AddHeader(t, 10, 10);
  header->SetSize(300, 20);
  header->SetColumns({50, 80});
  auto recorder = MakeRef<test::TRecorder>();
  recorder->Watch(header, {fnClick, fnContentChanged});

  t.Mouse(10 + 52, 15, 0, mkMove);
  t.Mouse(10 + 52, 15, mbLeft, mkDown, mbtLeft);
  EXPECT_TRUE(header->Resizing);
  // The press at 52 was 2 pixels right of the edge at 50, and that distance is kept: 90 + (50 -
  // 52) = 88. The next move, to -40, would give -42 and is held at 0.
  t.Mouse(10 + 90, 15, mbLeft, mkMove);
  EXPECT_EQ(header->ColumnWidths[0], 88) << "width = x + (width − press x)";
  t.Mouse(10 - 40, 15, mbLeft, mkMove);
  EXPECT_EQ(header->ColumnWidths[0], 0) << "never below 0";
  t.Mouse(10 - 40, 15, 0, mkUp, mbtLeft);
  EXPECT_FALSE(header->Resizing);
  // One report for each of the two moves; the press and the release add none.
  EXPECT_EQ(recorder->Count(fnContentChanged), 2);
  EXPECT_EQ(recorder->Count(fnClick), 0) << "a divider drag is no click";

  header->SetColumns({50, 80});
  t.Mouse(10 + 80, 15, 0, mkMove);
  EXPECT_EQ(header->HotColumn(), 1);
  t.Mouse(10 + 80, 15, mbLeft, mkDown, mbtLeft);
  EXPECT_EQ(header->PressedColumn(), 1);
  t.Mouse(10 + 80, 15, 0, mkUp, mbtLeft);
  EXPECT_EQ(recorder->Count(fnClick), 1);
  EXPECT_EQ(header->PressedColumn(), -1);
  // The header covers y from 10 to 29, so this point lies below it and no column stays hot.
  t.Mouse(300, 90, 0, mkMove);
  EXPECT_EQ(header->HotColumn(), -1);
  auto s = t.Paint();
  // The etched divider of column 0 (width 50): shadow/background mix at 48, highlight at 49.
  const TControlStyles* st = t.Styles.Get();
  EXPECT_EQ(test::PixelOf(s.Get(), 10 + 49, 20), test::Rgb(st->HiLight3D));
  EXPECT_EQ(test::PixelOf(s.Get(), 10 + 20, 20), test::Rgb(st->DefaultFill));
  EXPECT_NE(test::PixelOf(s.Get(), 10 + 20, 29), test::Rgb(st->DefaultFill)) << "shaded bottom rows";
}

// A release clicks only on the column the press began on, inside the header.
TEST(FrameHeader, AReleaseClicksOnlyOnThePressedColumn) {
  struct TCase {
    const char* What;
    const char* Steps;  // d/u left down/up, m move; 0 or 1 over that column, O below it
    int32_t Clicks;
  } const cases[] = {
      {"released where pressed", "m1 d1 u1", 1},
      {"released on another column", "m1 d1 m0 u0", 0},
      {"dragged off and back", "m1 d1 mO m1 u1", 1},
      {"released below the header", "m1 d1 mO uO", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFrameTree t(400, 100);
    TFrameHeader* header = AddHeader(t, 10, 10);
    header->SetSize(300, 20);
    header->SetColumns({50, 80});
    auto recorder = MakeRef<test::TRecorder>();
    recorder->Watch(header, {fnClick});
    uint8_t bits = 0;
    const std::string steps = c.Steps;
    // Each step is two characters and a space, so the index advances by 3: "m1 d1 u1" is read at
    // 0, 3 and 6.
    for (size_t i = 0; i + 1 < steps.size(); i += 3) {
      // Column bodies at 20 and 80; below the header the second column's x.
      const int32_t x = 10 + (steps[i + 1] == '0' ? 20 : 80), y = steps[i + 1] == 'O' ? 60 : 15;
      switch (steps[i]) {
        case 'm': t.Mouse(x, y, bits, mkMove); break;
        // The held button stays in bits and goes along with later moves as on a real drag. The
        // release clears it before its event is sent.
        case 'd': t.Mouse(x, y, bits |= mbLeft, mkDown, mbtLeft); break;
        case 'u': t.Mouse(x, y, bits &= ~mbLeft, mkUp, mbtLeft); break;
      }
    }
    EXPECT_EQ(recorder->Count(fnClick), c.Clicks);
    EXPECT_EQ(header->PressedColumn(), -1);
  }
}

TEST(FrameHeader, CaptionsSitInTheirColumnsAndFollowPressesResizesAndRemovals) {
  TFrameTree t(400, 100);
  TFrameHeader* header = AddHeader(t, 10, 10);
  header->SetSize(300, 20);
  header->SetColumns({50, 80});
  header->SetColumnCaption(1, u"Name");
  TFrameCaption* caption = header->ColumnCaption(1);
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(header->ColumnCaption(0), nullptr);
  // Column 1 spans 50 to 130 in a header 20 high. With 8 pixels free at each side, 1 above and 2
  // below, the text gets 58 to 122 and 1 to 18.
  EXPECT_EQ(caption->GetBoundsRect(), (TRect{58, 1, 122, 18}));

  t.Mouse(10 + 80, 15, 0, mkMove);
  t.Mouse(10 + 80, 15, mbLeft, mkDown, mbtLeft);
  EXPECT_EQ(caption->GetBoundsRect(), (TRect{59, 2, 123, 19})) << "pressed: one pixel right and down";
  t.Mouse(10 + 80, 15, 0, mkUp, mbtLeft);
  EXPECT_EQ(caption->GetBoundsRect(), (TRect{58, 1, 122, 18}));

  // Widening column 0 by dragging its divider carries column 1's caption along.
  t.Mouse(10 + 52, 15, 0, mkMove);
  t.Mouse(10 + 52, 15, mbLeft, mkDown, mbtLeft);
  t.Mouse(10 + 90, 15, mbLeft, mkMove);
  t.Mouse(10 + 90, 15, 0, mkUp, mbtLeft);
  ASSERT_EQ(header->ColumnWidths[0], 88);
  // Column 1 now starts at 88 and ends at 168, so its text moves to 96 to 160 with its width of 64
  // unchanged.
  EXPECT_EQ(caption->GetBoundsRect(), (TRect{96, 1, 160, 18}));

  // The caption's text is part of the picture, and it lets presses through to the header.
  t.Mouse(300, 90, 0, mkMove);
  // The mouse has left the header first; otherwise the hot colour would count as ink.
  auto s = t.Paint();
  const TFColor back = test::Rgb(t.Styles->DefaultFill);
  int32_t ink = 0;
  for (int32_t y = 10 + 1; y < 10 + 18; ++y)
    for (int32_t x = 10 + 96; x < 10 + 160; ++x) ink += test::PixelOf(s.Get(), x, y) != back;
  EXPECT_GT(ink, 10);

  // Dropping the column only hides its caption. The same object shows again when the column
  // returns, so pointers to it stay usable.
  header->SetColumns({50});
  EXPECT_FALSE(caption->GetVisible()) << "its column is gone";
  header->SetColumns({50, 80});
  EXPECT_TRUE(caption->GetVisible());
}

TEST(FrameHeader, TheHoveredColumnIsRenderedAgainInItsHotLook) {
  TFrameTree t(400, 100);
  TFrameHeader* header = AddHeader(t, 10, 10);
  header->SetSize(300, 20);
  header->SetColumns({50, 80});
  const TControlStyles* st = t.Styles.Get();
  // Both bytes are added as int, so a sum up to 510 does not wrap before it is halved.
  const auto average = [](uint8_t a, uint8_t b) { return uint8_t((a + b) / 2); };
  const TFColor hot = MakeFColor(average(RedOf(st->HiLight3D), RedOf(st->DefaultFill)),
                                 average(GreenOf(st->HiLight3D), GreenOf(st->DefaultFill)),
                                 average(BlueOf(st->HiLight3D), BlueOf(st->DefaultFill)));
  auto before = t.Paint();
  EXPECT_EQ(test::PixelOf(before.Get(), 10 + 80, 15), test::Rgb(st->DefaultFill));
  t.Mouse(10 + 80, 15, 0, mkMove);
  auto after = t.Paint();
  EXPECT_EQ(test::PixelOf(after.Get(), 10 + 80, 15), hot);
  EXPECT_EQ(test::PixelOf(after.Get(), 10 + 20, 15), test::Rgb(st->DefaultFill)) << "other columns stay";
  t.Mouse(300, 90, 0, mkMove);
  EXPECT_EQ(test::PixelOf(t.Paint().Get(), 10 + 80, 15), test::Rgb(st->DefaultFill));
}

}  // namespace
}  // namespace qv
