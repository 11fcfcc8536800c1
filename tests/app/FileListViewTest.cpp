/*
 * Drives the thumbnail strip without a window system or real waiting. Each test builds a host that
 * puts the strip's helper on a panel in a test frame tree, feeds it file names through SyncItems
 * and then reads back tiles, positions and captions. Mouse events go in through the tree, and
 * glides advance only when a test moves the fake clock and runs the device's ticks. Pictures are
 * made on the loader thread and reach the tiles when the test pumps the post box. The host
 * replaces the global post box factory while it lives, so hosts must end in the reverse order of
 * their creation.
 */
#include "app/FileListView.h"

#include <gtest/gtest.h>

#include <set>

#include "app/DrawnControlsSuite.h"
#include "codecs/Thumbnails.h"
#include "codecs/ThumbnailPostBox.h"
#include "controls/DragDropManager.h"
#include "controls/DropCaret.h"
#include "controls/FrameCaption.h"
#include "controls/ItemMoveAnimation.h"
#include "controls/SlideItem.h"
#include "core/StringList.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "gui/FakeClock.h"
#include "gui/controls/FrameTestUtil.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"
#include "controls/UnstyledControls.h"

namespace qv {
namespace {

using test::TFakeClock;
using test::TFrameTree;
using Names = std::vector<std::u16string>;

// Pictures of the asked box fitted to a 16:9 clip, made on the loader thread; a gate
// holds the loader so requests stay queued.
struct TClipMaker {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Hold = false;
  std::vector<std::u16string> Names;
  TImage* Make(TThreadImageData& request) {
    // The wait below gives this lock up while the gate is closed, which is what lets Release()
    // take it and open the gate. The name is recorded before the wait, so a request held at the
    // gate is already listed.
    std::unique_lock<std::mutex> lock(Lock);
    Names.push_back(request.Name);
    Changed.wait(lock, [this] { return !Hold; });
    // A 16:9 clip in a 4:3 box is limited by the width: a box of 160 x 120 gives 160 x 90.
    const TSize fit = FitSizeKeepAspect(1920, 1080, request.Size.cx, request.Size.cy);
    auto* b = Create<TDirectBitmap>(fit.cx, fit.cy, pfR8G8B8);
    return ImageFromBitmap(b, true, request.Name);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(Lock);
    Hold = false;
    Changed.notify_all();
  }
};

struct TStripHost {
  qvtest::TQueuePostBoxFactory Boxes;
  // Initialised before the constructor body runs, so it holds the factory that was in place before
  // this host put in its own. A second host created while the first lives saves the first one's
  // factory and puts it back when it ends.
  TPostBoxFactory SavedFactory = FileListPostBoxFactory;
  TFakeClock Clock{1000};
  TFrameTree T{1400, 400};
  TFrameControl* Panel = nullptr;
  TVCListViewHelper* Owner = nullptr;
  TClipMaker Maker;
  std::vector<int32_t> Dropped;
  std::vector<std::pair<TFrameListView*, TFrameMouseData*>> Popups;
  Names Collect;

  // The factory is replaced before the helper is created, so that the post box made for its loader
  // comes from Boxes, where Pump() looks for it. The callbacks are bound to this object's address,
  // so a host must not be copied or moved.
  explicit TStripHost(int32_t width = 1000, int32_t height = 300) {
    FileListPostBoxFactory = Boxes.Method();
    Panel = T.Add<TFrameControl>(T.Root.Get(), TRect{0, 0, width, height});
    Owner = Create<TVCListViewHelper>(Panel);
    Owner->Loader->Loader()->Maker = TPictureMaker::Bind<&TClipMaker::Make>(&Maker);
    Owner->ListView->SetMultiSelect(true);
    Owner->OnFilesDropped = TFileListDropped::Bind<&TStripHost::FilesDropped>(this);
    Owner->OnPopup = TFileListPopup::Bind<&TStripHost::Popup>(this);
    Owner->OnCollectFiles = TFileListCollect::Bind<&TStripHost::CollectFiles>(this);
  }
  // The order matters: a drag still running is ended while the helper exists, and the gate is
  // opened before the helper is freed, since a loader thread waiting in Make() could not finish
  // otherwise. Owner is null here when a test has freed the helper itself.
  ~TStripHost() {
    if (GetDragDropManager()->IsDragging()) GetDragDropManager()->EndDrag(nullptr, true);
    Maker.Release();
    TRefObject::Free(Owner);
    FileListPostBoxFactory = SavedFactory;
  }
  // Syncs and lets new tiles glide to their slots.
  void Sync(const Names& names) {
    Owner->SyncItems(names);
    Tick(300);
  }
  void FilesDropped(int32_t index) { Dropped.push_back(index); }
  void Popup(TFrameListView* view, TFrameMouseData* mouse) { Popups.push_back({view, mouse}); }
  void CollectFiles(TStringList* names) {
    for (const auto& n : Collect) names->Add(n);
  }
  TFrameFileListView* View() { return Owner->ListView; }
  TPoint Centre(int32_t i) {
    const TRect r = View()->GetItemRect(i);
    return TPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  void Mouse(TPoint p, uint8_t bits, uint8_t kind, int32_t button = 0) { T.Mouse(p.x, p.y, bits, kind, button); }
  void Tick(int32_t ms) {
    // The clock moves first, so the ticks see the new time. A single call makes one jump; a test
    // that wants a position halfway through a glide splits the time over two calls.
    TFakeClock::Advance(ms);
    T.Device->RunTicks();
  }
  // Delivers the loader's pictures until count arrived or the time is up.
  int32_t Pump(int32_t count) {
    // The time limit applies to each picture separately. The result is below count when a wait
    // ends without a picture or no post box was made.
    int32_t got = 0;
    while (got < count && Boxes.Last && Boxes.Last->Pump(3000)) ++got;
    return got;
  }
  TFrameSlideItem* Slide(int32_t i) {
    // The cast is unchecked: i must be the index of an existing tile whose inner control is a
    // slide.
    return static_cast<TFrameSlideItem*>(View()->GetItem(i)->Inner);
  }
};

// The number is a single character counted up from '0', so n may be at most 10; beyond that the
// names would go on with characters that are no digits.
Names Clips(int32_t n) {
  Names out;
  for (int32_t i = 0; i < n; ++i) out.push_back(u"/clips/clip" + std::u16string(1, u'0' + i) + u".mp4");
  return out;
}

class FileStrip : public qvtest::TDrawnControlsSuite {};

TEST_F(FileStrip, TilesAreFourByThreeFromTheViewportHeight) {
  TStripHost h(1000, 300);
  h.Owner->SyncItems(Clips(2));
  // Two tiles take 792 of the 1000 px, so no bar is needed. The expected width is four times a
  // third of the height: 297 / 3 * 4 = 396.
  EXPECT_EQ(h.View()->GetTileSize(), (TSize{396, 297}));
  EXPECT_EQ(h.Slide(0)->Width, 396);
  // Ten tiles cannot fit in 1000 px, so the bar appears and the height drops from 297 to 287. The
  // third is rounded down before it is multiplied: 287 / 3 = 95, times 4 is 380.
  h.Owner->SyncItems(Clips(10));
  EXPECT_EQ(h.View()->GetTileSize(), (TSize{380, 287})) << "the bar takes its 10 px";
  EXPECT_TRUE(h.View()->HorzBar && h.View()->HorzBar->GetVisible());
  EXPECT_EQ(h.View()->GetItem(3)->GetPosition().x, 3 * 380);
}

// A window frees the strip's helper before its child controls: the view, still there,
// must call nothing of the helper when it is cleared and laid out at its own end.
TEST_F(FileStrip, AHelperFreedBeforeItsViewLeavesTheViewNothingToCallBack) {
  TStripHost h(1000, 300);
  h.Owner->SyncItems(Clips(3));
  TFrameFileListView* view = h.View();
  // View() reads through Owner, so the view is fetched before this. Setting Owner to null keeps
  // the host's destructor from freeing the helper a second time.
  TRefObject::Free(std::exchange(h.Owner, nullptr));
  EXPECT_FALSE(view->OnTileSize);
  EXPECT_FALSE(view->OnBeginDrag);
  EXPECT_FALSE(view->OnDragOver);
  EXPECT_FALSE(view->OnDragEnd);
  EXPECT_FALSE(view->OnDragImage);
  view->Clear();
  EXPECT_EQ(view->GetCount(), 0);
}

TEST_F(FileStrip, ItemsFollowTheListAndTheDropHintShowsOnlyWhileEmpty) {
  TStripHost h(1000, 300);
  ASSERT_NE(h.Owner->DropHint, nullptr);
  EXPECT_TRUE(h.Owner->DropHint->GetVisible());
  EXPECT_EQ(h.Owner->DropHint->Text, u"Add Video File?");
  // The panel is 1000 x 300, so its centre is (500, 150); one pixel of slack allows for the halves
  // lost when sizes are odd.
  const TRect hint = h.Owner->DropHint->GetBoundsRect();
  EXPECT_LE(std::abs((hint.left + hint.right) / 2 - 500), 1);
  EXPECT_LE(std::abs((hint.top + hint.bottom) / 2 - 150), 1);

  const Names two{u"/clips/a.mp4", u"/clips/b.mp4", u"/clips/a.mp4"};
  EXPECT_EQ(h.Owner->SyncItems(two), 3);
  EXPECT_FALSE(h.Owner->DropHint->GetVisible());
  ASSERT_EQ(h.View()->GetCount(), 3);
  EXPECT_EQ(h.Owner->ItemCountOf(u"/clips/a.mp4"), 2);
  EXPECT_EQ(h.Slide(1)->Caption, u"b");
  TListViewItem* first = h.View()->GetItem(0);
  TListViewItem* b = h.View()->GetItem(1);
  // Both order and number change: b moves to the front, and of the two tiles of a the earlier one
  // survives. Comparing pointers shows that tiles are moved and not made anew, which would lose
  // their pictures.
  h.Owner->SyncItems(Names{u"/clips/b.mp4", u"/clips/a.mp4"});
  ASSERT_EQ(h.View()->GetCount(), 2);
  EXPECT_EQ(h.View()->GetItem(0), b);
  EXPECT_EQ(h.View()->GetItem(1), first) << "the remaining entry keeps its item";
  h.Owner->SyncItems(Names{});
  EXPECT_EQ(h.View()->GetCount(), 0);
  EXPECT_TRUE(h.Owner->DropHint->GetVisible());
}

// A tile freed by someone else than the sync is forgotten under its file name only: the
// other tiles of that file and of other files stay listed, and the next sync makes it
// again.
TEST_F(FileStrip, ATileFreedOutsideTheSyncIsForgottenUnderItsName) {
  TStripHost h(1000, 300);
  const Names names{u"/clips/a.mp4", u"/clips/b.mp4", u"/clips/a.mp4"};
  h.Owner->SyncItems(names);
  TListViewItem* first = h.View()->GetItem(0);
  TListViewItem* second = h.View()->GetItem(2);
  // The tile is taken out through its parent and freed here, bypassing SyncItems, so the counts
  // below are right only if the helper notices the tile's end by itself.
  TRefObject::Free(second->Parent->DeleteChild(second->Index));
  EXPECT_EQ(h.Owner->ItemCountOf(u"/clips/a.mp4"), 1);
  EXPECT_EQ(h.Owner->ItemCountOf(u"/clips/b.mp4"), 1);
  h.Owner->SyncItems(names);
  ASSERT_EQ(h.View()->GetCount(), 3);
  EXPECT_EQ(h.View()->GetItem(0), first);
  EXPECT_EQ(h.Owner->ItemCountOf(u"/clips/a.mp4"), 2);
}

TEST_F(FileStrip, ThumbnailsComeThroughThePoolAndEveryTileOfTheFileGetsACopy) {
  TStripHost h(1000, 300);
  // The gate must be closed before the sync, or the loader could work through the queue before it
  // is counted.
  h.Maker.Hold = true;
  // z keeps the loader busy, so the others stay queued.
  h.Owner->SyncItems(Names{u"/clips/z.mp4", u"/clips/a.mp4", u"/clips/b.mp4", u"/clips/a.mp4", u"/clips/c.mp4"});
  const int32_t queued = h.Owner->Loader->QueueCount();
  // The two tiles of a share one request, so at least a, b and c wait behind z.
  EXPECT_GE(queued, 3);
  // Removing one of the two tiles of a while its picture is still queued keeps the
  // other tile's request.
  h.Owner->SyncItems(Names{u"/clips/z.mp4", u"/clips/a.mp4", u"/clips/b.mp4", u"/clips/c.mp4"});
  EXPECT_EQ(h.Owner->Loader->QueueCount(), queued);
  h.Maker.Release();
  const auto allHave = [&] {
    for (int32_t i = 0; i < 4; ++i)
      if (!h.Slide(i)->Picture) return false;
    return true;
  };
  // The number of rounds is bounded, so a picture that never comes fails the assertion below
  // instead of hanging the test.
  for (int32_t n = 0; n < 10 && !allHave(); ++n) h.Pump(1);
  for (int32_t i = 0; i < 4; ++i) {
    TFrameSlideItem* s = h.Slide(i);
    ASSERT_NE(s->Picture, nullptr) << i;
    // A 16:9 picture in a 4:3 tile: narrower than the area, fitted inside it.
    const TRect area = s->GetPictureArea();
    EXPECT_EQ(s->Picture->Width(), area.right - area.left);
    EXPECT_LT(s->Picture->Height(), area.bottom - area.top);
  }

  TStripHost twice(1000, 300);
  twice.Owner->SyncItems(Names{u"/clips/a.mp4", u"/clips/a.mp4"});
  // One delivery has to serve both tiles, as they show the same file.
  EXPECT_EQ(twice.Pump(1), 1);
  ASSERT_NE(twice.Slide(0)->Picture, nullptr);
  ASSERT_NE(twice.Slide(1)->Picture, nullptr);
  EXPECT_NE(twice.Slide(0)->Picture, twice.Slide(1)->Picture) << "each tile holds its own copy";
}

TEST_F(FileStrip, DraggingATileGlidesTheOthersAsideAndDropsAtTheNearestEdge) {
  TStripHost h(1300, 140);
  h.Sync(Clips(6));
  // The strip is 140 px high, which gives tiles 137 high and 137 / 3 * 4 = 180 wide; six of them
  // take 1080 of the 1300 px, so no bar changes the size.
  const int32_t tw = h.View()->GetTileSize().cx;
  // The names the host answers when the helper collects the dragged files, so they have to be set
  // before the mouse move that starts the drag.
  h.Collect = {Clips(6)[0]};
  const TPoint from = h.Centre(0);
  h.Mouse(from, mbLeft, mkDown, mbtLeft);
  // Into the right half of tile 3: the nearest edge is tile 4's left one.
  const TRect r3 = h.View()->GetItemRect(3);
  // Tile 3 spans 540 to 720, so this is x = 675, past its middle at 630 and 45 px from the edge at
  // 720.
  const TPoint over{r3.right - tw / 4, from.y};
  h.Mouse(over, mbLeft, mkMove);
  ASSERT_TRUE(GetDragDropManager()->IsDragging());
  EXPECT_TRUE(h.Owner->Caret->GetVisible());
  EXPECT_EQ(h.Owner->CaretWidth(), 9);
  EXPECT_EQ(h.Owner->Caret->Width, 9) << "the style sheet's caret width";
  EXPECT_EQ(h.Owner->Caret->Height, 137);
  // Half of the 300 ms glide, so the tiles have moved 2 of their 4 px.
  h.Tick(150);
  EXPECT_EQ(h.View()->GetItem(3)->GetPosition().x, 3 * tw - 2);
  EXPECT_EQ(h.View()->GetItem(4)->GetPosition().x, 4 * tw + 2);
  h.Tick(150);
  // The whole row parts at the caret, not just the two neighbours: tile 3 ends its glide at 536
  // and tile 4 at 724, which opens 8 px between them.
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(h.View()->GetItem(i)->GetPosition().x, i * tw + (i < 4 ? -4 : 4)) << i;
  h.Mouse(over, 0, mkUp, mbtLeft);
  // The index is a place to insert, before tile 4, and not the tile under the pointer, which is 3.
  EXPECT_EQ(h.Dropped, (std::vector<int32_t>{4}));
  EXPECT_FALSE(h.Owner->Caret->GetVisible());
  // No tick has run since the release, so the tiles must return at once and not by a glide.
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(h.View()->GetItem(i)->GetPosition().x, i * tw) << "back on its slot";

  // Dragging every tile opens no gap.
  h.Collect = Clips(6);
  h.Mouse(from, mbLeft, mkDown, mbtLeft);
  h.Mouse(over, mbLeft, mkMove);
  h.Tick(300);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(h.View()->GetItem(i)->GetPosition().x, i * tw) << i;
  h.Mouse(over, 0, mkUp, mbtLeft);
}

TEST_F(FileStrip, AReleaseAwayFromTheStripReordersNothing) {
  TStripHost h(1300, 140);
  h.Sync(Clips(6));
  h.Collect = {Clips(6)[0]};
  // Moved down, the strip leaves room above it: (300, 50) lies inside the tree but over the
  // strip's top, while (2000, 900) lies outside the 1400 x 400 tree altogether.
  h.Panel->SetPosition(0, 100);
  for (const TPoint away : {TPoint{300, 50}, TPoint{2000, 900}}) {
    const TPoint from = h.Centre(0);
    h.Mouse(from, mbLeft, mkDown, mbtLeft);
    h.Mouse(h.Centre(3), mbLeft, mkMove);
    // Lets the gap open fully first, so the positions checked after the release show that it
    // closes again.
    h.Tick(300);
    h.Mouse(away, mbLeft, mkMove);
    h.Mouse(away, 0, mkUp, mbtLeft);
    EXPECT_TRUE(h.Dropped.empty()) << away.x;
    h.Tick(300);
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(h.View()->GetItem(i)->GetPosition().x, i * 180) << i;
  }
}

TEST_F(FileStrip, ARightReleaseAsksForThePopupWithTheListAndTheMouse) {
  TStripHost h(1300, 140);
  h.Sync(Clips(3));
  h.Mouse(h.Centre(1), mbRight, mkDown, mbtRight);
  h.Mouse(h.Centre(1), 0, mkUp, mbtRight);
  // One request for the press and release together; the tile under the pointer is selected by
  // then, so a menu can act on the selection.
  ASSERT_EQ(h.Popups.size(), 1u);
  EXPECT_EQ(h.Popups[0].first, h.View());
  EXPECT_EQ(h.Popups[0].second->ScreenPos, h.Centre(1));
  EXPECT_EQ(h.View()->SelectedIndexes(), (std::vector<int32_t>{1}));
}

TEST_F(FileStrip, ASevenFileDragImageStacksFivePicturesUnderABadge) {
  TStripHost h(1600, 140);
  const Names clips = Clips(7);
  h.Sync(clips);
  // Pictures of their own colour, tile 2's white, so the top one can be told.
  for (int32_t i = 0; i < 7; ++i) {
    TFrameSlideItem* s = h.Slide(i);
    const TRect area = s->GetPictureArea();
    auto* b = Create<TDirectBitmap>(area.right - area.left, area.bottom - area.top, pfA8R8G8B8);
    b->FillRect(TRect{0, 0, b->Width(), b->Height()}, i == 2 ? 0xFFFFFFFFu : 0xFF000000u | uint32_t(i * 30));
    ASSERT_TRUE(s->OfferImage(ImageFromBitmap(b, true, u""), TSize{b->Width(), b->Height()}, TSize{}));
  }
  // Filled in by hand because BuildDragImage is called directly, with no mouse drag before it to
  // collect the names.
  h.Owner->DraggedNames = Create<TStringList>();
  for (const auto& n : clips) h.Owner->DraggedNames->Add(n);
  const TRect pr = h.Slide(2)->GetPictureRect();
  const int32_t w = pr.right - pr.left, hh = pr.bottom - pr.top;
  const TPoint origin = h.Slide(2)->ClientToScreen();
  const TPoint pointer{origin.x + pr.left + 10, origin.y + pr.top + 7};
  TPoint hot;
  TImage* image = h.Owner->BuildDragImage(pointer, hot);
  ASSERT_NE(image, nullptr);
  // Seven files still give five pictures, each 5 px further right and down than the one before, so
  // the last adds 4 * 5 = 20 px to both sides.
  EXPECT_EQ(image->Width(), w + 20);
  EXPECT_EQ(image->Height(), hh + 20);
  // The pointer is 10 and 7 px inside its picture, and that picture lies at (20, 20) in the stack,
  // so the hot spot is (30, 27).
  EXPECT_EQ(hot, (TPoint{10 + 20, 7 + 20}));
  auto* b = static_cast<TDirectBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, TDirectBitmap::StaticClassInfo()));
  ASSERT_NE(b, nullptr);
  // The stack: picture m at (5m, 5m), the pointer's on top at (20, 20).
  EXPECT_EQ(b->Row32(1)[1] & 0xFFFFFF, 0u) << "tile 0";
  EXPECT_EQ(b->Row32(6)[6] & 0xFFFFFF, 30u) << "tile 1";
  EXPECT_EQ(b->Row32(16)[16] & 0xFFFFFF, 90u) << "tile 3, the fourth";
  EXPECT_EQ(b->Row32(b->Height() - 1)[b->Width() - 1] >> 24, uint32_t(255 * 160 / 256)) << "the pointer's on top";
  // The alpha is 255 * 160 / 256 = 159, rounded down. The colour stays full white beside it, so
  // the image holds colours that are not multiplied by their alpha.
  EXPECT_EQ(b->Row32(21)[21], (uint32_t(255 * 160 / 256) << 24) | 0xFFFFFFu) << "the pointer's, alpha 5/8";
  // The badge in the middle reads 7 in the badge colour around it.
  bool badgeColour = false;
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x)
      if ((b->Row32(y)[x] & 0xFFFFFF) == 0xE05020u) badgeColour = true;
  EXPECT_TRUE(badgeColour);
  TRefObject::Free(image);
}

// Records what the strip looks up and answers the English file's text.
struct TLookups {
  TIniFile* Ini = nullptr;
  std::vector<std::pair<std::u16string, std::u16string>> Keys;
};
void RecordLookup(void* ctx, std::u16string& result, const std::u16string& section, const std::u16string& name,
                  const std::u16string& def) {
  auto* l = static_cast<TLookups*>(ctx);
  l->Keys.push_back({section, name});
  // The caller's default is passed on, so a key absent from the file still gives the strip its
  // usual text; the test finds such keys afterwards from the recorded list.
  result = l->Ini->ReadString(section, name, def);
}

TEST_F(FileStrip, EveryTextItLooksUpIsInTheEnglishFile) {
  auto ini = MakeRef<TIniFile>();
  ASSERT_TRUE(ini->LoadFromFile(UTF8ToUnicode(QV_SOURCE_DIR "/resources/English.ini")));
  TLookups lookups{ini.Get(), {}};
  const TTranslateHook saved = GetTranslateHook();
  // Set before the host exists, so that the texts looked up while the strip is built are recorded
  // as well as those of Retranslate().
  SetTranslateHook(&RecordLookup, &lookups);
  {
    TStripHost h(1000, 300);
    h.Owner->Retranslate();
  }
  // The host has ended with its block and lookups is still alive, so no lookup can reach the
  // recorder with a dead context.
  SetTranslateHook(saved, nullptr);
  // With nothing recorded the loop below would pass without checking a single key.
  ASSERT_FALSE(lookups.Keys.empty());
  // The default is a marker text, so getting it back means that the key is absent from the file.
  for (const auto& [section, name] : lookups.Keys)
    EXPECT_EQ(ini->ReadString(section, name, u"_missing_") == u"_missing_", false) << UnicodeToUTF8(name);
}

}  // namespace
}  // namespace qv
