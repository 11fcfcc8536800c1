// The segment editor: value and pixel mapping, the setters' clamps, a zero length,
// dragging the handles and the whole segment through the frame device, the callbacks,
// and the look of an enabled and a disabled strip (offscreen, evidence picture).
#include <gtest/gtest.h>

#include "controls/SegmentEditor.h"
#include "gui/controls/FrameTestUtil.h"
#include "codecs/PngImage.h"
#include "imaging/Bitmap.h"

using namespace qv;
using namespace qv::test;

namespace {

struct TSegFixture {
  TFrameTree T{300, 60};
  TFrameSegmentEditor* Seg;
  int32_t Started = 0, Changed = 0, Ended = 0;
  explicit TSegFixture(int32_t width = 216) {
    Seg = T.Add<TFrameSegmentEditor>(T.Root.Get(), TRect{10, 10, 10 + width, 34}, TSize{width, 24});
    Seg->OnDragStarted = TMethod<void(TFrameMouseData*)>::FromCode(
        [](void* d, TFrameMouseData*) { ++static_cast<TSegFixture*>(d)->Started; }, this);
    Seg->OnChanged = TMethod<void(TFrameSegmentEditor*)>::FromCode(
        [](void* d, TFrameSegmentEditor*) { ++static_cast<TSegFixture*>(d)->Changed; }, this);
    Seg->OnDragEnded = TMethod<void(TFrameSegmentEditor*)>::FromCode(
        [](void* d, TFrameSegmentEditor*) { ++static_cast<TSegFixture*>(d)->Ended; }, this);
  }
  // A point of a part in root coordinates.
  TPoint Centre(int32_t part) {
    const TRect r = Seg->PartRect(part);
    return TPoint{10 + (r.left + r.right) / 2, 10 + (r.top + r.bottom) / 2};
  }
  void Down(TPoint p) { T.Mouse(p.x, p.y, mbLeft, mkDown, mbtLeft); }
  void Move(int32_t x, int32_t y) { T.Mouse(x, y, mbLeft, mkMove); }
  void Up(int32_t x, int32_t y) { T.Mouse(x, y, 0, mkUp, mbtLeft); }
};

// The PNG decoder's chunk table, as the codecs' initialisation fills it.
class SegmentEditor : public ::testing::Test {
 protected:
  void SetUp() override { InitPngImage(); }
  void TearDown() override { FinalizePngImage(); }
};

}  // namespace

TEST_F(SegmentEditor, DefaultsMapToTheDesignedPixels) {
  TSegFixture f;
  EXPECT_EQ(f.Seg->Marks[smStart]->Width(), 8);
  EXPECT_EQ(f.Seg->Marks[smEnd]->Width(), 8);
  EXPECT_EQ(f.Seg->Marks[smPosition]->Width(), 12);
  EXPECT_EQ(f.Seg->Marks[smPosition]->Height(), 7);
  EXPECT_EQ(f.Seg->Marks[smTrack]->Height(), 9);
  EXPECT_EQ(f.Seg->PartRect(sdStart).right, 28);
  EXPECT_EQ(f.Seg->PartRect(sdEnd).left, 108);
  EXPECT_EQ(f.Seg->PartRect(sdStart).top, 16);
  EXPECT_EQ(f.Seg->XToValue(108), 5000);
  EXPECT_EQ(f.Seg->XToValue(0), 0) << "left of the track reads 0";
  EXPECT_EQ(f.Seg->DragPart, sdNone);
}

TEST_F(SegmentEditor, SettersClampAndAZeroLengthMapsToTheLeftEdge) {
  TSegFixture f;
  f.Seg->SetSegmentStart(9000);
  EXPECT_EQ(f.Seg->SegmentStart, 5000) << "a start beyond the end gives the end";
  f.Seg->SetSegmentStart(-20);
  EXPECT_EQ(f.Seg->SegmentStart, 0);
  f.Seg->SetSegmentEnd(20000);
  EXPECT_EQ(f.Seg->SegmentEnd, 10000);
  f.Seg->SetSegmentStart(3000);
  f.Seg->SetSegmentEnd(1000);
  EXPECT_EQ(f.Seg->SegmentEnd, 3000) << "an end below the start gives the start";
  f.Seg->SetPlayPosition(12345);
  EXPECT_EQ(f.Seg->Position, 10000);

  f.Seg->SetLength(0);
  for (int32_t v : {0, 3000, 10000}) EXPECT_EQ(f.Seg->ValueToX(v), 0) << v;
  EXPECT_EQ(f.Seg->PartRect(sdStart).right, 0);
  EXPECT_EQ(f.Seg->PartRect(sdEnd).left, 0);
  EXPECT_EQ(f.Seg->PartRect(sdSegment).left, 0);
  EXPECT_EQ(f.Seg->PartRect(sdSegment).right, 0);
  EXPECT_NE(f.Seg->GetRendering(), nullptr);
  f.T.Paint();

  // A strip no wider than its two handles maps every x to 0.
  TSegFixture narrow(16);
  for (int32_t x : {0, 8, 16}) EXPECT_EQ(narrow.Seg->XToValue(x), 0) << x;
}

TEST_F(SegmentEditor, DraggingHandlesAndTheSegment) {
  TSegFixture f;
  // The start handle: its value follows the mouse and the position goes with it.
  const TPoint start = f.Centre(sdStart);
  f.Down(start);
  EXPECT_EQ(f.Seg->DragPart, sdStart);
  EXPECT_EQ(f.Started, 1);
  f.Move(start.x + 20, start.y);
  EXPECT_EQ(f.Seg->SegmentStart, 2000);
  EXPECT_EQ(f.Seg->Position, 2000);
  EXPECT_EQ(f.Changed, 1);
  f.Up(start.x + 20, start.y);
  EXPECT_EQ(f.Ended, 1);
  EXPECT_EQ(f.Seg->DragPart, sdNone);

  // The segment dragged against the right end keeps its length.
  const int32_t kept = f.Seg->SegmentEnd - f.Seg->SegmentStart;
  const TPoint seg = f.Centre(sdSegment);
  f.Down(seg);
  EXPECT_EQ(f.Seg->DragPart, sdSegment);
  f.Move(seg.x + 400, seg.y);
  EXPECT_EQ(f.Seg->SegmentEnd, 10000);
  EXPECT_EQ(f.Seg->SegmentEnd - f.Seg->SegmentStart, kept);
  EXPECT_EQ(f.Seg->Position, f.Seg->SegmentStart);
  f.Move(seg.x - 400, seg.y);
  EXPECT_EQ(f.Seg->SegmentStart, 0);
  EXPECT_EQ(f.Seg->SegmentEnd, kept);
  f.Up(seg.x - 400, seg.y);
  EXPECT_EQ(f.Ended, 2);

  // The end handle.
  const TPoint end = f.Centre(sdEnd);
  f.Down(end);
  f.Move(end.x + 50, end.y);
  EXPECT_EQ(f.Seg->SegmentEnd, kept + 2500);  // 50 of 200 px
  EXPECT_EQ(f.Seg->Position, f.Seg->SegmentEnd);
  f.Up(end.x + 50, end.y);

  // A click outside every part starts nothing and calls nothing.
  const int32_t started = f.Started, changed = f.Changed, ended = f.Ended;
  f.Down(TPoint{10 + 200, 10 + 2});
  f.Move(10 + 150, 10 + 2);
  f.Up(10 + 150, 10 + 2);
  EXPECT_EQ(f.Seg->DragPart, sdNone);
  EXPECT_EQ(f.Started, started);
  EXPECT_EQ(f.Changed, changed);
  EXPECT_EQ(f.Ended, ended);
}

TEST_F(SegmentEditor, ADisabledStripShowsOnlyTheTrackAndIgnoresTheMouse) {
  TSegFixture f;
  f.Seg->SetPlayPosition(3000);
  auto enabled = f.T.Paint();
  EXPECT_TRUE(SaveEvidencePng(enabled.Get(), "segment-editor.png"));
  const TPoint seg = f.Centre(sdSegment), start = f.Centre(sdStart), marker = f.Centre(sdPosition);
  const TPoint track{10 + 150, seg.y};  // on the track, right of the segment
  const TFColor bg = PixelOf(enabled.Get(), 10 + 200, 10 + 20);  // below the track, past the end handle
  const TFColor segColour = PixelOf(enabled.Get(), seg.x, seg.y);
  const TFColor trackColour = PixelOf(enabled.Get(), track.x, track.y);
  EXPECT_FALSE(segColour == trackColour) << "the segment stands out from the track";
  EXPECT_FALSE(PixelOf(enabled.Get(), start.x, start.y) == bg) << "the start handle is drawn";
  EXPECT_FALSE(PixelOf(enabled.Get(), marker.x, marker.y - 2) == bg) << "the marker is drawn";

  f.Seg->SetEnabled(false);
  auto disabled = f.T.Paint();
  EXPECT_TRUE(PixelOf(disabled.Get(), seg.x, seg.y) == trackColour);
  EXPECT_TRUE(PixelOf(disabled.Get(), start.x, start.y) == bg);
  EXPECT_TRUE(PixelOf(disabled.Get(), marker.x, marker.y - 2) == bg);
  f.Down(start);
  f.Move(start.x + 30, start.y);
  f.Up(start.x + 30, start.y);
  EXPECT_EQ(f.Seg->SegmentStart, 1000);
  EXPECT_EQ(f.Started + f.Changed + f.Ended, 0);
}
