// The trim helper: the strip's segment rules, the item's start and duration, editors
// to strip and strip to editors (one update, notification 1 only where a value
// changed), the floating preview's size, placement, label and frames, and a helper
// destroyed during a slow decode (offscreen).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "app/DrawnControlsSuite.h"
#include "app/options/PropHelper.h"
#include "app/options/TrimHelper.h"
#include "controls/SegmentEditor.h"
#include "controls/TimeEdit.h"
#include "core/FileTestDir.h"
#include "core/UString.h"
#include "encoding/VideoPreset.h"
#include "gui/GuiTestUtil.h"
#include "gui/controls/FrameTestUtil.h"
#include "media/MediaTestUtil.h"

using namespace qv;
using namespace qv::test;

namespace {

std::u16string U16(const std::string& s) { return UTF8ToUnicode(s); }

class TrimHelperTest : public qvtest::TDrawnControlsSuite {};

// A root with a panel for the strip and three time editors.
struct TTrimFixture {
  TFrameTree T{800, 400};
  TFrameControl* Panel;
  TFrameTimeEdit* Start;
  TFrameTimeEdit* Length;
  TFrameTimeEdit* End;
  Ref<TRecorder> Rec = MakeRef<TRecorder>();
  Ref<TTrimHelper> Helper;
  explicit TTrimFixture(TRect panel = TRect{100, 250, 500, 260}, int32_t start = 1000, int32_t duration = 4000,
                        int32_t length = 10000, TVCPropHelper* props = nullptr, TVCPropItem* item = nullptr) {
    Panel = T.Add<TFrameControl>(T.Root.Get(), panel);
    Start = T.Add<TFrameTimeEdit>(T.Root.Get(), TRect{10, 10, 150, 33});
    Length = T.Add<TFrameTimeEdit>(T.Root.Get(), TRect{10, 40, 150, 63});
    End = T.Add<TFrameTimeEdit>(T.Root.Get(), TRect{10, 70, 150, 93});
    Helper = Ref<TTrimHelper>::Adopt(Create<TTrimHelper>(props, Panel, item, Start, Length, End, start, duration, length));
    for (TFrameTimeEdit* e : {Start, Length, End}) Rec->Watch(e, {fnContentChanged});
  }
  TFrameSegmentEditor* Seg() { return Helper->Trim->Segment; }
  // A point of a segment part in root coordinates.
  TPoint At(int32_t part) {
    const TRect r = Seg()->PartRect(part);
    const TPoint o = Seg()->ClientToScreen();
    return TPoint{o.x + (r.left + r.right) / 2, o.y + (r.top + r.bottom) / 2};
  }
};

}  // namespace

TEST(TrimTime, LabelTexts) {
  const std::pair<int32_t, const char*> cases[] = {{65250, "1:05:250"}, {5, "0:5"},        {0, "0:0"},
                                                   {59999, "59:999"},   {60000, "1:00:0"}, {3723004, "1:02:03:4"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(UnicodeToUTF8(FormatTrimTime(ms)), text) << ms;
  TVideoParams p;
  p.Width = 320;
  p.Height = 240;
  for (int32_t rotation : {0, 180}) {
    p.Rotation = rotation;
    EXPECT_EQ(GetDisplaySize(p).cx, 320) << rotation;
  }
  for (int32_t rotation : {90, 270}) {
    p.Rotation = rotation;
    EXPECT_EQ(GetDisplaySize(p).cx, 240) << rotation;
    EXPECT_EQ(GetDisplaySize(p).cy, 320) << rotation;
  }
}

TEST_F(TrimHelperTest, SegmentRulesOfTheStrip) {
  TTrimFixture f;
  TFrameTrimControl* trim = f.Helper->Trim;
  ASSERT_TRUE(trim);
  EXPECT_EQ(trim->GetLength(), 10000);
  EXPECT_EQ(trim->GetStart(), 1000);
  EXPECT_EQ(trim->GetDuration(), 4000);
  EXPECT_GE(f.Panel->Height, trim->GetPreferredHeight(0)) << "the panel grows to the strip";
  EXPECT_EQ(trim->Width, f.Panel->Width);
  // A length below the end moves the end; a start beyond it goes to the length.
  trim->SetLength(3000);
  EXPECT_EQ(trim->GetStart(), 1000);
  EXPECT_EQ(trim->GetDuration(), 2000);
  trim->SetLength(500);
  EXPECT_EQ(trim->GetStart(), 500);
  EXPECT_EQ(trim->GetDuration(), 0);
  // A duration past the clip is cut to length minus start.
  f.Helper->SetRange(2000, 1000, 10000);
  EXPECT_EQ(trim->GetStart(), 2000);
  EXPECT_EQ(trim->GetDuration(), 1000);
  trim->SetDuration(9000);
  EXPECT_EQ(trim->GetDuration(), 8000);
  // The range is set without the old one clamping it.
  f.Helper->SetRange(7000, 2000, 9000);
  EXPECT_EQ(trim->GetStart(), 7000);
  EXPECT_EQ(trim->GetDuration(), 2000);
}

TEST_F(TrimHelperTest, TheItemsStartAndDurationAndTheEditorsLeaving) {
  qvtest::TTestDir dir;
  dir.Write("p/t.kro", "[S]\n");
  dir.Write("p/preset.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<template name="T" filename="t.kro"><body><properties>
  <prop guid="Cut" subtype="trim"><prop guid="StartTime" default="1500"/><prop guid="Duration" default="2500"/></prop>
</properties></body></template>)");
  Ref<TKroVideoPreset> preset = Ref<TKroVideoPreset>::Adopt(LoadXMLVideoPreset(dir.U("p/preset.xml")));
  ASSERT_TRUE(preset);
  TTrimFixture f;
  f.Helper->SetItem(preset->FindProp("Cut"));
  EXPECT_EQ(f.Helper->Trim->GetStart(), 1500);
  EXPECT_EQ(f.Helper->Trim->GetDuration(), 2500);

  // Leaving an editor moves the strip: typing an end sets duration = end - start.
  f.Start->SetTime(1500);
  f.End->SetTime(6000);
  f.End->Editor->SetFocus();
  f.Start->Editor->SetFocus();
  EXPECT_EQ(f.Helper->Trim->GetDuration(), 4500);
  f.Start->SetTime(2000);
  f.Length->Editor->SetFocus();
  EXPECT_EQ(f.Helper->Trim->GetStart(), 2000);
  f.Length->SetTime(3000);
  f.Start->Editor->SetFocus();
  EXPECT_EQ(f.Helper->Trim->GetDuration(), 3000);
}

TEST_F(TrimHelperTest, ADragSetsTheEditorsInOneUpdateAndShowsThePreview) {
  TTrimFixture f;
  TFrameOptionsList* options = CreateOptionsList(f.T.Root.Get());
  TRefObject::Release(options);
  auto props = MakeRef<TVCPropHelper>(options);
  f.Helper->PropEditor = props.Get();
  f.Start->SetTime(1000);
  f.Length->SetTime(4000);
  f.End->SetTime(5000);

  const TPoint start = f.At(sdStart);
  f.T.Mouse(start.x, start.y, mbLeft, mkDown, mbtLeft);
  ASSERT_TRUE(f.Helper->Preview) << "the preview shows from the drag's start";
  EXPECT_EQ(f.Rec->Count(fnContentChanged), 0) << "nothing changed yet";
  f.T.Mouse(start.x + 40, start.y, mbLeft, mkMove);  // 40 of 384 px: +1042 ms
  const int32_t s = f.Helper->Trim->GetStart();
  EXPECT_GT(s, 1000);
  EXPECT_EQ(f.Start->GetTime(), s);
  EXPECT_EQ(f.Length->GetTime(), 5000 - s);
  EXPECT_EQ(f.End->GetTime(), 5000);
  EXPECT_EQ(f.Rec->Count(fnContentChanged, f.Start), 1);
  EXPECT_EQ(f.Rec->Count(fnContentChanged, f.Length), 1);
  EXPECT_EQ(f.Rec->Count(fnContentChanged, f.End), 0) << "the end did not change";
  EXPECT_EQ(f.Helper->DragNesting, 0);
  f.T.Mouse(start.x + 40, start.y, 0, mkUp, mbtLeft);
  EXPECT_EQ(f.Helper->Preview, nullptr) << "the release removes the preview";
  // Dragging the whole segment moves the start and the end by the same time and tells
  // both (the length stays), without a thumbnail.
  const int32_t length = f.Helper->Trim->GetDuration();
  const TPoint seg = f.At(sdSegment);
  f.T.Mouse(seg.x, seg.y, mbLeft, mkDown, mbtLeft);
  f.T.Mouse(seg.x + 20, seg.y, mbLeft, mkMove);
  EXPECT_EQ(f.Helper->Preview, nullptr);
  f.T.Mouse(seg.x + 20, seg.y, 0, mkUp, mbtLeft);
  const int32_t moved = f.Helper->Trim->GetStart();
  EXPECT_GT(moved, s);
  EXPECT_EQ(f.Helper->Trim->GetDuration(), length);
  EXPECT_EQ(f.Start->GetTime(), moved);
  EXPECT_EQ(f.Length->GetTime(), length);
  EXPECT_EQ(f.End->GetTime(), moved + length);
  EXPECT_EQ(f.Rec->Count(fnContentChanged, f.Start), 2);
  EXPECT_EQ(f.Rec->Count(fnContentChanged, f.Length), 1) << "the length did not change";
  EXPECT_EQ(f.Rec->Count(fnContentChanged, f.End), 1);
}

TEST_F(TrimHelperTest, ThePreviewKeepsTheClipsShapeAndStaysOverTheStrip) {
  struct TCase {
    const char* Clip;
    TRect Panel;
    int32_t MouseX;  // in root coordinates
    int32_t Width, Height, Left;
  } cases[] = {
      // 320 x 240 is wider than 250 x 200: the width is 250.
      {"h264.mp4", TRect{100, 250, 500, 260}, 495, 250, 188, 500 - 250},  // right end: right edge at the strip's
      {"h264.mp4", TRect{5, 250, 405, 260}, 12, 250, 188, 1},             // window's left: 1 unit in
      {"h264.mp4", TRect{100, 250, 700, 260}, 400, 250, 188, 400 - 125},  // centred on the mouse
      // Turned: 240 x 320 shows 150 x 200.
      {"rotate.mp4", TRect{100, 250, 500, 260}, 300, 150, 200, 300 - 75},
  };
  for (const TCase& c : cases) {
    TTrimFixture f(c.Panel);
    f.Helper->SetFile(U16(qvtest::Fixture(c.Clip)));
    auto m = MakeRef<TFrameMouseData>();
    m->ScreenPos = TPoint{c.MouseX, 255};
    f.Helper->ShowPreview(2000, m.Get());
    ASSERT_TRUE(f.Helper->Preview);
    const TRect r = f.Helper->Preview->GetBoundsRect();
    EXPECT_EQ(r.right - r.left, c.Width) << c.Clip;
    EXPECT_EQ(r.bottom - r.top, c.Height) << c.Clip;
    EXPECT_EQ(r.left, c.Left) << c.Clip << " at " << c.MouseX;
    EXPECT_EQ(r.bottom, c.Panel.top) << "the preview stands on the strip's panel";
  }
}

TEST_F(TrimHelperTest, ThePreviewShowsTheDecodedFrameOnceAndASameFrameDoesNotRepaint) {
  TAppScope scope;
  TTrimFixture f;
  f.Helper->SetFile(U16(qvtest::Fixture("h264.mp4")));
  f.Helper->ShowPreview(1000, nullptr);
  ASSERT_TRUE(scope.PumpUntil([&] { return f.Helper->Preview && f.Helper->Preview->Frame; }, 30000));
  TBitmap* first = f.Helper->Preview->Frame;
  EXPECT_EQ(f.Helper->LastFrame, 25);
  EXPECT_EQ(f.Helper->Preview->Time, 1000);
  EXPECT_TRUE(f.Helper->Preview->Display);
  // 1010 ms lies in the same frame: its result is taken but not shown.
  f.Helper->ShowPreview(1010, nullptr);
  scope.PumpUntil([&] { return false; }, 2000);  // long enough for the decode of 1010 ms
  EXPECT_EQ(f.Helper->Preview->Frame, first);
  EXPECT_EQ(f.Helper->Preview->Time, 1000);
  f.Helper->ShowPreview(1500, nullptr);
  ASSERT_TRUE(scope.PumpUntil([&] { return f.Helper->LastFrame == 37; }, 30000));
  EXPECT_EQ(f.Helper->Preview->Time, 1500);
}

namespace {

struct TSlowFactory {
  static inline TVideoSourceFactory Saved = nullptr;
  static inline std::mutex Lock;
  static inline std::condition_variable Cond;
  static inline bool Hold = true;
  static inline std::atomic<int> Entered{0};
  static TVideoSource* Make(TStream* stream, bool owns, const std::u16string& name, const TVideoOpenOptions& options) {
    ++Entered;
    std::unique_lock<std::mutex> lock(Lock);
    Cond.wait(lock, [] { return !Hold; });
    lock.unlock();
    return Saved(stream, owns, name, options);
  }
};

}  // namespace

TEST_F(TrimHelperTest, AHelperDestroyedDuringASlowDecodeHearsNothingMore) {
  TAppScope scope;
  // The preview's size reads the clip's parameters on this thread: from the cache.
  ASSERT_GT(GetVideoParams(U16(qvtest::Fixture("h264.mp4"))).Width, 0);
  TSlowFactory::Saved = std::exchange(VideoSourceFactoryHook, &TSlowFactory::Make);
  TSlowFactory::Hold = true;
  TSlowFactory::Entered = 0;
  Ref<TVideoFrameLoader> loader;
  {
    TTrimFixture f;
    f.Helper->SetFile(U16(qvtest::Fixture("h264.mp4")));
    f.Helper->ShowPreview(1000, nullptr);
    ASSERT_TRUE(scope.PumpUntil([] { return TSlowFactory::Entered > 0; }, 20000));
    loader = Ref<TVideoFrameLoader>(f.Helper->Loader);  // kept to see the worker end
    f.Helper = nullptr;         // the helper goes while the decode runs
  }
  {
    std::lock_guard<std::mutex> lock(TSlowFactory::Lock);
    TSlowFactory::Hold = false;
    TSlowFactory::Cond.notify_all();
  }
  EXPECT_TRUE(loader->WaitForDoneTimeout(20000));
  scope.PumpUntil([] { return false; }, 300);
  EXPECT_EQ(AppPostman->PendingCount(), 0) << "the closed box delivered nothing";
  EXPECT_TRUE(Ref<TVideoFrameData>::Adopt(loader->TakeResult())) << "the decode itself finished";
  VideoSourceFactoryHook = TSlowFactory::Saved;
}
