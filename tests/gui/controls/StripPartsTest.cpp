// The parts of the file strip: the item move helper, the drop caret, the selection
// frames and the thumbnail tiles.
#include <gtest/gtest.h>

#include "controls/ControlStyles.h"
#include "controls/DropCaret.h"
#include "controls/ItemMoveAnimation.h"
#include "controls/ListTheme.h"
#include "controls/SelectionFrames.h"
#include "controls/SlideItem.h"
#include "controls/StylesStore.h"
#include "gui/FakeClock.h"
#include "gui/controls/FrameTestUtil.h"
#include "gui/controls/RecordingSurface.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"
#include "codecs/PngImage.h"

namespace qv {
namespace {

using test::TFakeClock;
using test::TFrameTree;
using test::TRecordingSurface;

// ---- Item move animation ------------------------------------------------------------------

struct TMoveFixture {
  // The clock is faked before the tree and the helper exist, and C needs T as H needs C, so the
  // members have to stay in this order.
  TFakeClock Clock{1000};
  TFrameTree T{400, 300};
  TFrameControl* C = T.AddProbe(T.Root.Get(), TRect{0, 0, 10, 10}, "c");
  TItemMoveHelper* H = GetItemMoveHelper(C);
  void Tick(int32_t ms) {
    TFakeClock::Advance(ms);
    T.Device->RunTicks();
  }
};

// A run of 200 ms from (0, 0) to (100, 50) stands half way, at (50, 25), after 100 ms and at three
// quarters after 150 ms, where 37.5 rounds up to 38.
TEST(ItemMoveHelper, GlidesLinearlyAndARunTowardsTheSameTargetIsNotRestarted) {
  TMoveFixture f;
  ASSERT_NE(f.H, nullptr);
  EXPECT_EQ(FindItemMoveHelper(f.C), f.H);
  f.H->MoveTo(200, false, TPoint{100, 50});
  f.Tick(100);
  EXPECT_EQ(f.C->GetPosition(), (TPoint{50, 25}));
  const uint32_t started = f.H->StartTime;
  // Asking again for the target already being approached returns true but keeps StartTime. A
  // restart here would leave the check 50 ms later short of (75, 38).
  EXPECT_TRUE(f.H->MoveTo(200, false, TPoint{100, 50}));
  EXPECT_EQ(f.H->StartTime, started);
  f.Tick(50);
  EXPECT_EQ(f.C->GetPosition(), (TPoint{75, 38}));
  f.Tick(500);
  EXPECT_EQ(f.C->GetPosition(), (TPoint{100, 50})) << "a clock past the end lands exactly";
  EXPECT_FALSE(f.H->Running());

  f.H->MoveTo(0, false, TPoint{30, 40});
  EXPECT_EQ(f.C->GetPosition(), (TPoint{30, 40})) << "0 ms jumps";
}

TEST(ItemMoveHelper, ReverseWithMinusOneTakesTheTimeRunSoFar) {
  TMoveFixture f;
  f.H->MoveTo(200, false, TPoint{100, 0});
  f.Tick(120);
  ASSERT_EQ(f.C->GetPosition(), (TPoint{60, 0}));
  // Reverse with -1 takes as its duration the 120 ms already run, so the way back keeps the pace
  // of the way out: from x 60 the control is at 30 after 60 ms and at 0 after 120 ms.
  f.H->Reverse(false, -1);
  EXPECT_EQ(f.H->Duration, 120);
  f.Tick(60);
  EXPECT_EQ(f.C->GetPosition(), (TPoint{30, 0}));
  f.Tick(60);
  EXPECT_EQ(f.C->GetPosition(), (TPoint{0, 0}));
  // Back at the origin another reverse does nothing; a cancel puts it there at once.
  f.H->Reverse(false, -1);
  EXPECT_FALSE(f.H->Running());
  f.H->MoveTo(100, true, TPoint{0, 90});
  f.Tick(50);
  // Cancel goes back to where the run began, (0, 0), and does not stay at y 45. The helper
  // outlives it although this run asked for it to be freed: the next run starts through the same
  // pointer.
  f.H->Cancel();
  EXPECT_EQ(f.C->GetPosition(), (TPoint{0, 0}));
  // A run that frees its helper when done leaves the control without one.
  f.H->MoveTo(100, true, TPoint{0, 90});
  // This tick completes the run and frees the helper, so f.H dangles from here on. The check has
  // to look the helper up through the control.
  f.Tick(100);
  EXPECT_EQ(FindItemMoveHelper(f.C), nullptr);
}

// ---- Drop caret ----------------------------------------------------------------------------

TEST(DropCaret, DashesOfThreeWithTheOddRowsOnTheFirstAndARunToTheBottom) {
  TFrameTree t(100, 100);
  struct TCase {
    int32_t Height;
    std::vector<TRect> Dashes;
  };
  // Height 10 is 4 rows, a gap of 2 and 4 rows; height 17 is 5, gap 2, 3, gap 2 and 5; height 4 is
  // one dash without a gap. The line takes the middle column of the 9.
  for (const TCase& c : {TCase{10, {TRect{4, 0, 5, 4}, TRect{4, 6, 5, 10}}}, TCase{4, {TRect{4, 0, 5, 4}}},
                         TCase{17, {TRect{4, 0, 5, 5}, TRect{4, 7, 5, 10}, TRect{4, 12, 5, 17}}}}) {
    auto* caret = t.Add<TFrameDragDropCaret>(t.Root.Get(), TRect{0, 0, 9, c.Height});
    TRecordingSurface s;
    caret->Paint(&s);
    std::vector<TRect> got;
    for (const auto& op : s.Fills()) got.push_back(op.Rect);
    EXPECT_EQ(got, c.Dashes) << c.Height;
    EXPECT_EQ(s.Fills().front().Color, t.Styles->TextState->TextColor);
  }
  auto* caret = t.Add<TFrameDragDropCaret>(t.Root.Get(), TRect{0, 0, 9, 10});
  caret->SetAnchors(TPoint{20, 5});
  EXPECT_EQ(caret->GetPosition(), (TPoint{20, 5}));
  // Moves the caret without SetAnchors knowing. That the second call leaves it at (0, 0) shows
  // that a new point is compared with the last anchor and not with the position.
  caret->SetPosition(0, 0);
  caret->SetAnchors(TPoint{20, 5});
  EXPECT_EQ(caret->GetPosition(), (TPoint{0, 0})) << "the same point again moves nothing";
}

// ---- Selection frames ----------------------------------------------------------------------

// Masks of 7 × 256 in one grey each: the border one 600 (alpha 165), the selected 519 (246).
TDirectBitmap* GreyMask(int32_t index) {
  // White sums to 765 over the three channels, and the alpha is what a mask pixel lacks of that:
  // 765 - 600 = 165 and 765 - 519 = 246. The grey is even, so a test may sample any row and
  // column.
  auto* b = Create<TDirectBitmap>(7, 256, pfA8R8G8B8);
  const uint32_t g = index == 0 ? 200 : 173;
  b->FillRect(TRect{0, 0, 7, 256}, 0xFF000000u | (g << 16) | (g << 8) | g);
  return b;
}
TDirectBitmap* NoMask(int32_t) { return nullptr; }

// Swaps the mask source for the life of a test and drops the frame images after each swap, so that
// none made from one source is met under the other. Saved takes the old source before the
// constructor's body overwrites it.
struct TMaskScope {
  TSelectionMaskSource Saved = SelectionMaskSource;
  explicit TMaskScope(TSelectionMaskSource source) {
    SelectionMaskSource = source;
    FinalizeSelectionFrames();
  }
  ~TMaskScope() {
    SelectionMaskSource = Saved;
    FinalizeSelectionFrames();
  }
};

TEST(SelectionFrames, VariantsComeFromTheMasksAsTheirDistanceFromWhite) {
  {
    TMaskScope scope(&GreyMask);
    ASSERT_TRUE(SelectionFrameImagesReady());
    struct TCase {
      int32_t Variant;
      uint32_t Alpha;
    };
    // Variants 2 and 4 scale the selected mask's alpha in whole numbers: 246 × 200 / 256 = 192 and
    // 246 × 100 / 256 = 96.
    for (const TCase& c : {TCase{1, 165}, TCase{2, 246 * 200 / 256}, TCase{3, 246}, TCase{4, 246 * 100 / 256},
                           TCase{5, 165}})
      EXPECT_EQ(SelectionFrameVariant(c.Variant)->Row32(100)[3] >> 24, c.Alpha) << c.Variant;
  }
  // The embedded masks keep their sums within 519..765.
  for (int32_t i = 0; i < 2; ++i) {
    TDirectBitmap* mask = LoadSelectionMask(i);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->Width(), 7);
    EXPECT_EQ(mask->Height(), 256);
    int32_t low = 765, high = 0;
    for (int32_t y = 0; y < 256; ++y)
      for (int32_t x = 0; x < 7; ++x) {
        const uint32_t p = mask->Row32(y)[x];
        const int32_t sum = int32_t((p >> 16) & 255) + int32_t((p >> 8) & 255) + int32_t(p & 255);
        low = std::min(low, sum);
        high = std::max(high, sum);
      }
    EXPECT_GE(low, 519);
    EXPECT_LE(high, 765);
    TRefObject::Free(mask);
  }
}

TEST(SelectionFrames, FramesOfOneSizeAndStateShareOneImageAndAFocusChangeRetints) {
  TMaskScope scope(&GreyMask);
  TFrameTree t(400, 300);
  auto make = [&](TRect r) {
    TVirtualSelection* f = CreateKroSelection(t.Root->CreateChildFrame(), TPoint{r.left, r.top},
                                              TSize{r.right - r.left, r.bottom - r.top});
    // Gives up the creator's reference. The child lives on through its parent frame, so the
    // returned pointer holds as long as the tree does.
    TRefObject::Release(f);
    return static_cast<TKroSelection*>(f);
  };
  TKroSelection* a = make(TRect{0, 0, 100, 80});
  TKroSelection* b = make(TRect{0, 0, 100, 80});
  TKroSelection* c = make(TRect{0, 0, 60, 40});
  TRecordingSurface s;
  a->Paint(&s);
  EXPECT_EQ(a->Image, nullptr) << "neither selected nor bordered: nothing";
  EXPECT_EQ(s.Draws, 0);
  for (TKroSelection* f : {a, b, c}) f->SetSelected(true);
  a->Paint(&s);
  b->Paint(&s);
  ASSERT_NE(a->Image, nullptr);
  EXPECT_EQ(a->Image, b->Image);
  c->Paint(&s);
  EXPECT_NE(c->Image, a->Image);
  EXPECT_EQ(a->Image->Width(), 100) << "the first frame keeps its image";
  EXPECT_EQ(SelectionFrameVariant(2)->Row32(10)[3] & 0xFFFFFF, t.Styles->Shadow3D & 0xFFFFFF);
  // Variant 2 is shared by the frames, so the focused look of a alone retints it. Its next paint
  // gives a new image, while b, not painted since, still holds the one in the old tint.
  a->SetFocusedLook(true);
  a->Paint(&s);
  const TFColorA focused = MixFColorA(t.Styles->SelectionFill, t.Styles->DkShadow3D, 64);
  EXPECT_EQ(SelectionFrameVariant(2)->Row32(10)[3] & 0xFFFFFF, focused & 0xFFFFFF);
  EXPECT_NE(a->Image, b->Image);
  // Frames never take the mouse.
  EXPECT_FALSE(a->HitTest(10, 10));
}

int32_t gThemesMade = 0;
TListTheme* CountingTheme(TControlStyles* styles) {
  ++gThemesMade;
  return CreatePlainListTheme(styles);
}

TEST(SelectionFrames, WithoutMasksTheListThemePaintsTheRow) {
  TMaskScope scope(&NoMask);
  // The hook is restored by hand at the end, so the checks in between are EXPECT ones: a failed
  // ASSERT would return early and leave the counting theme to later tests.
  const TListThemeCreator saved = ListThemeFactoryHook;
  ListThemeFactoryHook = &CountingTheme;
  gThemesMade = 0;
  {
    TFrameTree t(400, 300);
    TVirtualSelection* f = CreateKroSelection(t.Root->CreateChildFrame(), TPoint{0, 0}, TSize{100, 80});
    TRefObject::Release(f);
    f->SetSelected(true);
    TRecordingSurface s;
    f->Paint(&s);
    f->Paint(&s);
    EXPECT_EQ(gThemesMade, 1);
    EXPECT_FALSE(s.Ops.empty()) << "the row look painted";
    EXPECT_EQ(s.Draws, 0);
  }
  ListThemeFactoryHook = saved;
}

// ---- Thumbnail tiles -------------------------------------------------------------------------

// Without alpha, opaque with an alpha format, or with transparent pixels.
enum { kNoAlpha, kOpaqueAlpha, kSeeThrough };
TImage* Picture(int32_t w, int32_t h, int kind = kNoAlpha) {
  auto* b = Create<TDirectBitmap>(w, h, kind == kNoAlpha ? pfR8G8B8 : pfA8R8G8B8);
  // Both kinds hold the same colour and differ in the alpha byte alone, 0xFF against 0x80, so a
  // difference in the shadow can only come from it.
  if (kind != kNoAlpha) b->FillRect(TRect{0, 0, w, h}, kind == kOpaqueAlpha ? 0xFF336699u : 0x80336699u);
  return ImageFromBitmap(b, true, u"");
}

struct TTile {
  // Before the tree: the item tells them when the tree frees it.
  std::vector<std::pair<std::u16string, TSize>> Cancels, Requests;
  TFrameTree T{400, 300};
  TFrameSlideItem* Item = nullptr;
  void Cancel(TFrameSlideItem*, const std::u16string& name, TSize size) { Cancels.push_back({name, size}); }
  void Request(TFrameSlideItem*, const std::u16string& name, TSize size) { Requests.push_back({name, size}); }
  TTile() {
    // The shadow is an embedded PNG: this test program does not start the codecs.
    InitPngImage();
    Item = Create<TFrameSlideItem>(T.Root->CreateChildFrame(), nullptr, nullptr);
    TRefObject::Release(Item);
    // The callbacks are in place before the name and the size are set, since that setup already
    // sends the first request, which a test counts.
    Item->OnCancel = TSlideImageRequest::Bind<&TTile::Cancel>(this);
    Item->OnRequest = TSlideImageRequest::Bind<&TTile::Request>(this);
    Item->SetFileName(u"/clips/a.mp4");
    Item->SetCaption(u"a");
    Item->SetSize(180, 137);
  }
};

TEST(SlideItem, WithoutAPictureAThreeByTwoPlaceholderStandsOnTheCaption) {
  TTile tile;
  TFrameSlideItem* item = tile.Item;
  ASSERT_EQ(tile.Requests.size(), 1u) << "the first size asks for a picture";
  const TRect area = item->GetPictureArea();
  EXPECT_EQ(tile.Requests[0].second, (TSize{area.right - area.left, area.bottom - area.top}));
  EXPECT_EQ(area.bottom, item->GetCaptionRect().top - item->ScaleY(8));
  TRecordingSurface s;
  item->Paint(&s);
  const TRect pr = item->GetPictureRect();
  EXPECT_EQ(pr.bottom, area.bottom);
  EXPECT_EQ((pr.right - pr.left) * 2, (pr.bottom - pr.top) * 3);
  EXPECT_TRUE(s.Filled(pr, tile.T.Styles->DkShadow3D));
}

TEST(SlideItem, PicturesAreFittedShadowedAndOnlyBigEnoughOnesAreTaken) {
  TTile tile;
  TFrameSlideItem* item = tile.Item;
  const TRect area = item->GetPictureArea();
  const int32_t aw = area.right - area.left, ah = area.bottom - area.top;

  TImage* small = Picture(aw - 1, ah);
  EXPECT_FALSE(item->OfferImage(small, TSize{aw - 1, ah}, TSize{aw, ah}));
  // A refused image stays with the caller, who frees it. The accepted ones below pass to the item
  // and are not freed here.
  TRefObject::Free(small);

  // Exactly as wide as the area: drawn unscaled.
  ASSERT_TRUE(item->OfferImage(Picture(aw, ah / 2), TSize{aw, ah}, TSize{aw, ah}));
  TRecordingSurface s;
  item->Paint(&s);
  EXPECT_EQ(s.Image, item->Picture);
  EXPECT_EQ(s.At, (TPoint{area.left, area.bottom - ah / 2}));

  // A bigger upright picture is fitted to the area's height; its shadow is made for the
  // fitted size.
  ASSERT_TRUE(item->OfferImage(Picture(400, 600), TSize{aw, ah}, TSize{aw, ah}));
  const TRect pr = item->GetPictureRect();
  const int32_t w = pr.right - pr.left, h = pr.bottom - pr.top;
  ASSERT_NE(w, aw);
  ASSERT_NE(item->Shadow, nullptr);
  // The shadow is 20 larger each way and starts 8 to the left and 8 above, so it reaches 8 past
  // the left and top edges and 12 past the right and bottom ones.
  EXPECT_EQ(item->Shadow->Width(), w + 20);
  EXPECT_EQ(item->Shadow->Height(), h + 20);
  EXPECT_EQ(item->ShadowOffset, (TPoint{-8, -8}));
  s.Clear();
  item->Paint(&s);
  ASSERT_GE(s.Ops.size(), 2u);
  EXPECT_EQ(s.Ops[0].Image, item->Shadow);
  EXPECT_EQ(s.At, (TPoint{pr.left - 8, pr.top - 8}));
  EXPECT_EQ(s.Ops[1].Image, item->Picture) << "scaled over the shadow";
  EXPECT_TRUE(SlideShadowCached(w, h));

  // A picture that lets the background through casts none; an alpha format that is
  // opaque everywhere (decorated video previews) still does.
  ASSERT_TRUE(item->OfferImage(Picture(400, 600, kSeeThrough), TSize{aw, ah}, TSize{aw, ah}));
  EXPECT_EQ(item->Shadow, nullptr);
  ASSERT_TRUE(item->OfferImage(Picture(400, 600, kOpaqueAlpha), TSize{aw, ah}, TSize{aw, ah}));
  EXPECT_NE(item->Shadow, nullptr);

  // Large sizes are rendered but not kept in the table.
  TPoint offset;
  // 1100 + 20 gives the width of 1120. The table does not keep this one, so the caller owns it and
  // frees it.
  TImage* big = GetSlideShadow(1100, 50, offset);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->Width(), 1120);
  EXPECT_FALSE(SlideShadowCached(1100, 50));
  TRefObject::Free(big);
}

TEST(SlideItem, DestructionWithdrawsTheRequestWithSizeZero) {
  std::vector<std::pair<std::u16string, TSize>> cancels;
  {
    TTile tile;
    tile.Cancels.clear();
    TFrameControl* parent = tile.Item->Parent;
    // DeleteChild hands the item back and Free ends it. The parent had to be read first, as the
    // item cannot be asked for it afterwards, and the cancels are copied out before tile goes too.
    TRefObject::Free(parent->DeleteChild(tile.Item->Index));
    cancels = tile.Cancels;
  }
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].first, u"/clips/a.mp4");
  EXPECT_EQ(cancels[0].second, (TSize{0, 0}));
}

}  // namespace
}  // namespace qv
