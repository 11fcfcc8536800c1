/*
 * Exercises nine-slice drawing end to end: NineSliceSetImage fills a record from a picture and
 * four margins, NineSliceDraw paints it into a rectangle of a target bitmap, and the record is
 * released with NineSliceClear. The source pictures encode their own coordinates in red and green,
 * so comparing a target pixel with a picture pixel shows which source column and row it was taken
 * from. Targets are prefilled with a known colour wherever a test has to prove that pixels were
 * left alone.
 */
#include <gtest/gtest.h>

#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "slide_render/NineSlice.h"

using namespace qv;

namespace {
// A picture whose every pixel is distinct: red = x, green = y, blue = 7, opaque.
Ref<TSysBitmap> Picture(int w, int h) {
  Ref<TSysBitmap> b = Ref<TSysBitmap>::Adopt(CreateSysDirectBitmap(w, h, pfA8R8G8B8));
  // Steps of 8 keep neighbours far enough apart to see blending, but the byte wraps at 32 * 8 =
  // 256, so a picture must not exceed 32 pixels a side if its pixels are to stay distinct.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->Row32(y)[x] = MakeFColorA(uint8_t(x * 8), uint8_t(y * 8), 7, 255);
  return b;
}
Ref<TSysBitmap> Target(int w, int h, uint32_t fill = 0) {
  Ref<TSysBitmap> b = Ref<TSysBitmap>::Adopt(CreateSysDirectBitmap(w, h, pfA8R8G8B8));
  b->FillRect(TRect{0, 0, w, h}, fill);
  return b;
}
}  // namespace

TEST(NineSlice, Edges) {
  // Margins that fit give start + ms and end - me, as 0 + 10 and 30 - 10. In the second case 20 +
  // 20 exceeds 30, so both inner edges meet at 15. An empty span collapses all four edges onto its
  // start.
  struct {
    int start, end, ms, me, e1, e2;
  } cases[] = {
      {0, 30, 10, 10, 10, 20}, {0, 30, 20, 20, 15, 15}, {0, 100, 10, 10, 10, 90}, {0, 100, 20, 20, 20, 80},
      {5, 5, 3, 3, 5, 5},
  };
  for (auto& c : cases) {
    int32_t e[4];
    NineSliceEdges(c.start, c.end, c.ms, c.me, e);
    EXPECT_EQ(e[0], c.start);
    EXPECT_EQ(e[1], c.e1) << c.end << " " << c.ms;
    EXPECT_EQ(e[2], c.e2);
    EXPECT_EQ(e[3], c.end);
  }
}

TEST(NineSlice, CornersStayAndEdgesStretch) {
  Ref<TSysBitmap> pic = Picture(30, 30);
  T9Patch rec;
  NineSliceSetImage(rec, pic.Get(), 10, 10, 10, 10);
  // The centre of this picture varies from pixel to pixel, so the solid-centre flag must stay off.
  EXPECT_EQ(rec.Flags, 0u);
  Ref<TSysBitmap> t = Target(100, 40);
  NineSliceDraw(t.Get(), TRect{0, 0, 100, 40}, rec);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      ASSERT_EQ(t->Row32(y)[x], pic->Row32(y)[x]);                  // top left
      ASSERT_EQ(t->Row32(y)[90 + x], pic->Row32(y)[20 + x]);        // top right
      ASSERT_EQ(t->Row32(30 + y)[90 + x], pic->Row32(20 + y)[20 + x]);  // bottom right
    }
  // The top edge (source columns 10..19) spreads over 80 columns: its ends are the source
  // ends, and the rows are not stretched.
  EXPECT_EQ(t->Row32(3)[10], pic->Row32(3)[10]);
  EXPECT_EQ(t->Row32(3)[89], pic->Row32(3)[19]);
  EXPECT_EQ(GreenOf(t->Row32(3)[50]), GreenOf(pic->Row32(3)[15]));
  // An even spread puts column 50 at source position 10 + 40 * 9 / 79, about 14.6, so red is near
  // 117. The bounds are the reds of columns 13 and 16, 104 and 128, which leaves room for
  // rounding.
  const int mid = RedOf(t->Row32(3)[50]);
  EXPECT_GT(mid, RedOf(pic->Row32(3)[13]));
  EXPECT_LT(mid, RedOf(pic->Row32(3)[16]));
  NineSliceClear(rec);
  EXPECT_EQ(rec.Image, nullptr);
}

TEST(NineSlice, OverlappingMarginsMeetAtTheSplit) {
  Ref<TSysBitmap> pic = Picture(30, 30);
  T9Patch rec;
  // The margins are given as left, top, right, bottom. Left and right add up to 40 on a 30-pixel
  // picture, so the source is split at column 15.
  NineSliceSetImage(rec, pic.Get(), 20, 0, 20, 0);
  // Drawn at 60 the middle column has no source: it stays as it was, and each half is
  // stretched from 15 to 20 columns.
  Ref<TSysBitmap> t = Target(60, 30, 0x01020304u);
  NineSliceDraw(t.Get(), TRect{0, 0, 60, 30}, rec);
  EXPECT_EQ(t->Row32(5)[0], pic->Row32(5)[0]);
  EXPECT_EQ(t->Row32(5)[19], pic->Row32(5)[14]);
  EXPECT_EQ(t->Row32(5)[30], 0x01020304u);
  EXPECT_EQ(t->Row32(5)[40], pic->Row32(5)[15]);
  EXPECT_EQ(t->Row32(5)[59], pic->Row32(5)[29]);
  // Drawn at 34 the halves meet at the destination's split, column 17.
  Ref<TSysBitmap> n = Target(34, 30);
  // In 34 columns the margins of 20 do not fit either, so each half stretches 15 source columns
  // over 17.
  NineSliceDraw(n.Get(), TRect{0, 0, 34, 30}, rec);
  EXPECT_EQ(n->Row32(5)[16], pic->Row32(5)[14]);
  EXPECT_EQ(n->Row32(5)[17], pic->Row32(5)[15]);
  EXPECT_EQ(n->Row32(5)[33], pic->Row32(5)[29]);
  NineSliceClear(rec);
}

TEST(NineSlice, SolidCentreIsFilledOrBlended) {
  for (uint8_t alpha : {uint8_t(255), uint8_t(128)}) {
    Ref<TSysBitmap> pic = Picture(9, 9);
    // With margins of 3 the centre of a 9 by 9 picture is columns and rows 3 to 5. Giving all of
    // it one colour is what turns the flag on, whether or not that colour is opaque.
    for (int y = 3; y < 6; ++y)
      for (int x = 3; x < 6; ++x) pic->Row32(y)[x] = MakeFColorA(200, 0, 0, alpha);
    T9Patch rec;
    NineSliceSetImage(rec, pic.Get(), 3, 3, 3, 3);
    EXPECT_EQ(rec.Flags, uint32_t(nsfSolidCenter));
    Ref<TSysBitmap> t = Target(30, 30, 0xFF0000FFu);
    NineSliceDraw(t.Get(), TRect{0, 0, 30, 30}, rec);
    const uint32_t c = t->Row32(15)[15];
    if (alpha == 255) {
      EXPECT_EQ(c, MakeFColorA(200, 0, 0, 255));
    } else {
      // Alpha 128 gives red 200 * 128 / 255, about 100, and leaves blue at 255 * 127 / 255 = 127;
      // the tolerance of 2 absorbs rounding.
      EXPECT_NEAR(RedOf(c), 100, 2);  // half red over blue
      EXPECT_NEAR(BlueOf(c), 127, 2);
    }
    NineSliceClear(rec);
  }
}

TEST(NineSlice, NothingToDrawChangesNothing) {
  Ref<TSysBitmap> t = Target(10, 10, 0x11223344u);
  T9Patch empty;
  NineSliceDraw(t.Get(), TRect{0, 0, 10, 10}, empty);
  Ref<TSysBitmap> pic = Picture(6, 6);
  T9Patch rec;
  NineSliceSetImage(rec, pic.Get(), 2, 2, 2, 2);
  // The rectangle has height but no width, 5 to 5, so it covers no pixel.
  NineSliceDraw(t.Get(), TRect{5, 5, 5, 9}, rec);
  NineSliceDraw(t.Get(), TRect{20, 20, 40, 40}, rec);  // off the target
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(t->Row32(y)[x], 0x11223344u);
  // A destination partly off the target draws only what is on it.
  NineSliceDraw(t.Get(), TRect{-3, -3, 7, 7}, rec);
  // The drawn picture is opaque while the fill has alpha 0x11, so a drawn pixel cannot be mistaken
  // for an untouched one.
  EXPECT_NE(t->Row32(0)[0], 0x11223344u);
  EXPECT_EQ(t->Row32(6)[6], pic->Row32(5)[5]);  // the bottom-right corner ends at (6, 6)
  EXPECT_EQ(t->Row32(9)[9], 0x11223344u);
  NineSliceClear(rec);
}

TEST(NineSlice, AOnePixelWideCellTakesTheFirstSourceColumn) {
  Ref<TSysBitmap> pic = Picture(9, 9);
  T9Patch rec;
  NineSliceSetImage(rec, pic.Get(), 4, 0, 4, 0);
  Ref<TSysBitmap> t = Target(9, 9);
  NineSliceDraw(t.Get(), TRect{0, 0, 9, 9}, rec);  // centre 1 wide on both sides: copied
  EXPECT_EQ(t->Row32(2)[4], pic->Row32(2)[4]);
  NineSliceSetImage(rec, pic.Get(), 3, 0, 3, 0);
  // The edges fall at 0, 3, 4 and 7. Spreading source ends over destination ends needs two
  // columns; with just one, source column 3 is taken, not a mix of 3 to 5.
  NineSliceDraw(t.Get(), TRect{0, 0, 7, 9}, rec);  // centre 3 source columns into 1
  EXPECT_EQ(t->Row32(2)[3], pic->Row32(2)[3]);
  NineSliceClear(rec);
}

TEST(NineSlice, RenderStacksLayersAndCopiesTheRecords) {
  T9PatchList list;
  Ref<TSysBitmap> a = Picture(6, 6);
  Ref<TSysBitmap> b = Target(6, 6, 0x00000000u);
  b->FillRect(TRect{2, 2, 4, 4}, 0xFF00FF00u);
  // The index is worked out before operator[] runs, so growth of Items inside NineSliceAdd cannot
  // leave this reference dangling. Do not hold a reference to an item across a later add.
  NineSliceSetImage(list.Items[NineSliceAdd(list)], a.Get(), 2, 2, 2, 2);
  NineSliceSetImage(list.Items[NineSliceAdd(list)], b.Get(), 2, 2, 2, 2);
  for (int i = 0; i < 3; ++i) NineSliceAdd(list);
  // Items grows ahead of use: 8 entries exist, 5 are counted. Loops must go by Count, not by the
  // vector's size.
  EXPECT_EQ(list.Count, 5);
  EXPECT_EQ(list.Items.size(), 8u);
  Ref<TImage> img = Ref<TImage>::Adopt(NineSliceRenderList(20, 20, list));
  ASSERT_TRUE(img);
  auto* bmp = dynamic_cast<TSysBitmap*>(img->Store()->GetBitmap(0, pfA8R8G8B8, TSysBitmap::StaticClassInfo()));
  EXPECT_EQ(bmp->Row32(10)[10], 0xFF00FF00u);  // the second layer's centre over the first
  // The second layer is fully transparent in its corners, so the first layer's corner shows
  // through unchanged.
  EXPECT_EQ(bmp->Row32(0)[0], a->Row32(0)[0]);
  // With 1 as the last argument the green centre of the second layer must be missing.
  Ref<TImage> first = Ref<TImage>::Adopt(NineSliceRender(20, 20, list.Items.data(), list.Count, 1));
  auto* fb = dynamic_cast<TSysBitmap*>(first->Store()->GetBitmap(0, pfA8R8G8B8, TSysBitmap::StaticClassInfo()));
  EXPECT_NE(fb->Row32(10)[10], 0xFF00FF00u);
  EXPECT_EQ(NineSliceRender(0, 5, list.Items.data(), list.Count, 0), nullptr);
  NineSliceClearList(list);
  EXPECT_EQ(list.Count, 0);
  EXPECT_EQ(list.Items[0].Image, nullptr);
}
