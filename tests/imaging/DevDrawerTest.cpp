/*
 * Tests the software drawing path in memory: a drawer that composes fills and images into a 24-bit
 * back buffer, and a drawing surface that breaks tiling and subpixel fills into simpler calls. One
 * helper class counts the buffers it makes, and the other records the calls it receives instead of
 * drawing. BeginDraw has to come first, because it creates the back buffer, and images show up
 * just inside the accumulated dirty rectangle, so a test adds one before it draws. Draw parameters
 * can carry a cached resized image, which ReleaseDrawImageParams drops.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"

using namespace qv;

namespace {

// The software drawer over a plain 24-bit back buffer.
class TMemDrawer : public TSysDevDrawer {
  QV_CLASS(TMemDrawer, TSysDevDrawer)
 public:
  // Counts calls to CreateBackBuffer, which tells a remade buffer from a reused one even if the
  // new one had the same address.
  int32_t BuffersMade = 0;
  TSysBitmap* CreateBackBuffer(int32_t width, int32_t height) override {
    ++BuffersMade;
    return CreateSysDirectBitmap(width, height, pfR8G8B8);
  }
};

// Records the fills a surface operation makes.
class TRecordingSurface : public TDrawSurface {
  QV_CLASS(TRecordingSurface, TDrawSurface)
 public:
  struct TFill {
    TRect Rect;
    uint32_t Alpha;
  };
  std::vector<TFill> Fills;
  std::vector<TPoint> Images;
  // Keeps the top byte of the colour, the alpha, since that is where a subpixel fill expresses
  // coverage.
  void FillRectAlpha(const TRect& rect, TFColorA color) override { Fills.push_back({rect, color >> 24}); }
  void DrawTextElement(TTextElement*, int32_t, int32_t, const TRect&) override {}
  // Keeps the position alone, which is enough to check where tiles go.
  void DrawImageAt(TImage*, const TRect&, int32_t x, int32_t y) override { Images.push_back({x, y}); }
  void DrawImageParams(TImage*, const TRect&, TDrawImageParams&) override {}
};

Ref<TImage> SolidImage(int32_t w, int32_t h, TPixelFormat* format, uint32_t color) {
  auto* b = Create<TDirectBitmap>(w, h, format);
  b->FillRect(TRect{0, 0, w, h}, color);
  return Ref<TImage>::Adopt(ImageFromBitmap(b, true, u"solid"));
}

Ref<TMemDrawer> DrawerOf(int32_t w, int32_t h) {
  auto d = MakeRef<TMemDrawer>();
  d->BeginDraw(nullptr, TRect{0, 0, w, h});
  // The opaque black background makes a blended result equal to the source's share alone, so
  // expected values can be worked out from the weight.
  d->BackBuffer->FillRect(TRect{0, 0, w, h}, 0xFF000000);
  return d;
}

// Row24 reads three-byte pixels, so this suits the buffers made by TMemDrawer.
TFColor PixelAt(TSysBitmap* b, int32_t x, int32_t y) { return b->Row24(y)[x]; }

}  // namespace

TEST(DevDrawerTest, DirtyRectUnitesNonEmptyRectsAndEmptiesWhenTaken) {
  auto d = MakeRef<TMemDrawer>();
  EXPECT_TRUE(IsRectEmpty(d->AddDirtyRect(TRect{4, 4, 4, 4})));  // empty into empty stays empty
  EXPECT_EQ(d->AddDirtyRect(TRect{0, 0, 10, 10}), (TRect{0, 0, 10, 10}));
  EXPECT_EQ(d->AddDirtyRect(TRect{5, 5, 20, 20}), (TRect{0, 0, 20, 20}));
  // This rectangle has no width, so it must not stretch the union.
  EXPECT_EQ(d->AddDirtyRect(TRect{3, 3, 3, 9}), (TRect{0, 0, 20, 20}));
  EXPECT_EQ(d->TakeDirtyRect(), (TRect{0, 0, 20, 20}));
  EXPECT_TRUE(IsRectEmpty(d->TakeDirtyRect()));
  EXPECT_EQ(d->AddDirtyRect(TRect{-5, 2, 1, 3}), (TRect{-5, 2, 1, 3}));  // not merged with a stale rect
}

TEST(DevDrawerTest, BackBufferIsRemadeOnlyWhenOriginOrSizeChange) {
  auto d = MakeRef<TMemDrawer>();
  d->BeginDraw(nullptr, TRect{0, 0, 0, 5});
  // An empty area gets no buffer, and the counter stays at zero.
  EXPECT_EQ(d->BackBuffer, nullptr);
  d->BeginDraw(nullptr, TRect{0, 0, 8, 5});
  TSysBitmap* first = d->BackBuffer;
  d->BeginDraw(nullptr, TRect{0, 0, 8, 5});
  EXPECT_EQ(d->BackBuffer, first);
  d->BeginDraw(nullptr, TRect{1, 0, 9, 5});
  // The new rectangle is still 8 × 5, but its origin moved from 0 to 1, which is enough for a
  // second buffer.
  EXPECT_EQ(d->BuffersMade, 2);
  EXPECT_EQ(d->BackBuffer->Width(), 8);
}

TEST(DevDrawerTest, FillRectBlendsByAlphaTruncatingAndClips) {
  auto d = DrawerOf(4, 4);
  d->FillRect(TRect{0, 0, 2, 2}, 0x80FFFFFF);
  // Alpha 0x80 is 128, and 255 × 128 / 256 = 127.5, cut to 127.
  EXPECT_EQ(PixelAt(d->BackBuffer, 1, 1), (TFColor{127, 127, 127}));
  EXPECT_EQ(PixelAt(d->BackBuffer, 2, 2), (TFColor{0, 0, 0}));
  d->FillRect(TRect{0, 0, 4, 4}, 0x00FFFFFF);  // alpha 0: nothing
  EXPECT_EQ(PixelAt(d->BackBuffer, 3, 3), (TFColor{0, 0, 0}));
  d->FillRect(TRect{-10, 3, 100, 100}, 0xFF102030);  // opaque, clipped
  // Blue is listed first, so 0x102030 reads back as 0x30, 0x20, 0x10.
  EXPECT_EQ(PixelAt(d->BackBuffer, 0, 3), (TFColor{0x30, 0x20, 0x10}));
  d->FillRect(TRect{-10, -10, 100, 2}, 0x40FFFFFF);  // blended, clipped
  // Pixel (3, 0) was still black, as the first fill stopped at column 2 and the second had alpha
  // 0. So 255 × 64 / 256 = 63.75, cut to 63.
  EXPECT_EQ(PixelAt(d->BackBuffer, 3, 0).r, 63);
}

TEST(DevDrawerTest, ImagesDrawOnlyInsideTheDirtyRect) {
  auto d = DrawerOf(8, 8);
  Ref<TImage> red = SolidImage(4, 4, pfR8G8B8, 0xFFFF0000);
  TDrawImageParams p;
  InitDrawImageParams(p);
  p.Position = {4, 4};
  // The image covers 4 to 8 in both directions and so just touches this rectangle at a corner;
  // nothing may be drawn.
  d->AddDirtyRect(TRect{0, 0, 4, 4});
  d->DrawImage(red.Get(), TRect{0, 0, 8, 8}, p);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(PixelAt(d->BackBuffer, x, y).r, 0) << x << "," << y;
  // The dirty rectangle grows to 0 to 6, so pixel (5, 5) is drawn while (6, 6), also inside the
  // image, is left out.
  d->AddDirtyRect(TRect{0, 0, 6, 6});
  d->DrawImage(red.Get(), TRect{0, 0, 8, 8}, p);
  EXPECT_EQ(PixelAt(d->BackBuffer, 5, 5).r, 255);
  EXPECT_EQ(PixelAt(d->BackBuffer, 6, 6).r, 0);
  ReleaseDrawImageParams(p);
}

TEST(DevDrawerTest, ImageBlendingByAlphaAndOpacity) {
  // White is drawn over black, so Expected is 255 × weight / 256, cut to a whole number. Opacity
  // 0.5 gives weight 128 and so 127. With an alpha of 255 the weight is first 255 × 128 / 256 =
  // 127, and the result is 255 × 127 / 256 = 126.
  struct TCase {
    TPixelFormat* Format;
    uint32_t Color;
    float Opacity;
    uint8_t Expected;
  } cases[] = {
      {pfR8G8B8, 0xFFFFFFFF, 1.0f, 255},    // copied
      {pfR8G8B8, 0xFFFFFFFF, 0.5f, 127},    // constant blend by 128
      {pfA8R8G8B8, 0x80FFFFFF, 1.0f, 127},  // weight = alpha
      {pfA8R8G8B8, 0xFFFFFFFF, 0.5f, 126},  // weight = 255 × 128 div 256
      {pfA8R8G8B8, 0x00FFFFFF, 1.0f, 0},    // transparent
  };
  for (const TCase& c : cases) {
    // A new drawer for each case, so that blending starts from black again.
    auto d = DrawerOf(2, 2);
    Ref<TImage> img = SolidImage(2, 2, c.Format, c.Color);
    TDrawImageParams p;
    InitDrawImageParams(p);
    p.Opacity = c.Opacity;
    d->AddDirtyRect(TRect{0, 0, 2, 2});
    d->DrawImage(img.Get(), TRect{0, 0, 2, 2}, p);
    EXPECT_EQ(PixelAt(d->BackBuffer, 1, 1).g, c.Expected) << c.Format->Name << " " << c.Opacity;
    ReleaseDrawImageParams(p);
  }
}

TEST(DevDrawerTest, AScaledDrawResizesOncePerImageAndSize) {
  auto d = DrawerOf(16, 16);
  Ref<TImage> img = SolidImage(4, 4, pfR8G8B8, 0xFF00FF00);
  TDrawImageParams p;
  InitDrawImageParams(p);
  // The two vectors are the images of the x and y axes; a factor of 2 turns the 4 × 4 image into 8
  // × 8.
  SetDrawImageTransform(p, {2, 0}, {0, 2});
  d->AddDirtyRect(TRect{0, 0, 16, 16});
  d->DrawImage(img.Get(), TRect{0, 0, 16, 16}, p);
  d->DrawImage(img.Get(), TRect{0, 0, 16, 16}, p);
  ASSERT_TRUE(p.Cache && p.Cache->Is<TSysImageTag>());
  // The tag belongs to p.Cache and is borrowed here, so it must not be used after
  // ReleaseDrawImageParams.
  auto* tag = static_cast<TSysImageTag*>(p.Cache);
  // The second draw has the same image and size and takes the resized bitmap from the cache.
  EXPECT_EQ(tag->ResizeCount, 1);
  EXPECT_EQ(PixelAt(d->BackBuffer, 7, 7).g, 255);
  EXPECT_EQ(PixelAt(d->BackBuffer, 8, 8).g, 0);
  SetDrawImageTransform(p, {3, 0}, {0, 3});
  d->DrawImage(img.Get(), TRect{0, 0, 16, 16}, p);
  // At a factor of 3 the cached 8 × 8 bitmap no longer fits, so a 12 × 12 one is made and the same
  // tag counts it.
  EXPECT_EQ(tag->ResizeCount, 2);
  EXPECT_EQ(PixelAt(d->BackBuffer, 11, 11).g, 255);
  // A mirrored scale moves the image left of its position.
  auto d2 = DrawerOf(16, 16);
  SetDrawImageTransform(p, {-2, 0}, {0, 2});
  p.Position = {8, 0};
  d2->AddDirtyRect(TRect{0, 0, 16, 16});
  d2->DrawImage(img.Get(), TRect{0, 0, 16, 16}, p);
  // The width is 4 × -2 = -8, so from position 8 the image covers columns 0 to 7 and leaves column
  // 8 black. The second drawer gives a clean background for this.
  EXPECT_EQ(PixelAt(d2->BackBuffer, 0, 0).g, 255);
  EXPECT_EQ(PixelAt(d2->BackBuffer, 8, 0).g, 0);
  ReleaseDrawImageParams(p);
  EXPECT_EQ(p.Cache, nullptr);
}

TEST(DevDrawerTest, TransformModesAndCoveredRects) {
  struct TCase {
    // X and Y say where the image's axes point. The cases expect mode 0 for no change of size, 1
    // for scaling or mirroring along the axes and 2 for a rotation.
    TFloatPoint X, Y;
    uint8_t Mode;
    // Edges are rounded outwards: unscaled, x runs from 1.5 to 11.5 and gives 1 to 12; mirrored,
    // it runs from -8.5 to 1.5 and gives -9 to 2. In the quarter turn the height of 4 extends to
    // the left, from 1.5 to -2.5, giving -3 to 2.
    TRect Rect;  // of a 10 × 4 image at (1.5, 2)
  } cases[] = {
      {{1, 0}, {0, 1}, 0, {1, 2, 12, 6}},
      {{2, 0}, {0, 2}, 1, {1, 2, 22, 10}},
      {{-1, 0}, {0, 1}, 1, {-9, 2, 2, 6}},
      {{0, 1}, {-1, 0}, 2, {-3, 2, 2, 12}},
  };
  for (const TCase& c : cases) {
    TDrawImageParams p;
    InitDrawImageParams(p);
    p.Position = {1.5f, 2};
    SetDrawImageTransform(p, c.X, c.Y);
    EXPECT_EQ(p.Mode, c.Mode);
    EXPECT_EQ(GetDrawImageRect(p, 10, 4), c.Rect) << int(c.Mode);
  }
}

TEST(DrawSurfaceTest, TilesCoverTheRectFromTheOrigin) {
  auto s = MakeRef<TRecordingSurface>();
  Ref<TImage> img = SolidImage(10, 10, pfR8G8B8, 0xFFFFFFFF);
  s->TileImage(TRect{0, 0, 25, 25}, img.Get(), TPoint{0, 0});
  // Three tiles of 10 are needed to cover 25, so there are 3 × 3 tiles and the last starts at 20.
  ASSERT_EQ(s->Images.size(), 9u);
  EXPECT_EQ(s->Images.back(), (TPoint{20, 20}));
  // An origin inside the rectangle still covers its top and left strips.
  s->Images.clear();
  s->TileImage(TRect{0, 0, 25, 25}, img.Get(), TPoint{5, 5});
  ASSERT_EQ(s->Images.size(), 9u);
  // Tiling steps back from origin 5 to -5; tiles at -5, 5 and 15 then reach exactly to 25.
  EXPECT_EQ(s->Images.front(), (TPoint{-5, -5}));
  s->Images.clear();
  Ref<TImage> empty = SolidImage(0, 0, pfR8G8B8, 0);
  s->TileImage(TRect{0, 0, 25, 25}, empty.Get(), TPoint{0, 0});  // nothing, no division by zero
  EXPECT_TRUE(s->Images.empty());
}

TEST(DrawSurfaceTest, SubpixelFillsGiveEdgePixelsTheirCoverage) {
  // Partly covered edge pixels get fills of their own, while fully covered ones are joined into
  // one. From 0.5 to 1.5 there are two half-covered columns; with a top of 0.5, a half-covered row
  // lies above a full one. A rectangle of no width gives no fill, even in the middle of a pixel.
  struct TCase {
    float L, T, R, B;
    std::vector<TRecordingSurface::TFill> Fills;
  } cases[] = {
      {0.5f, 0, 1.5f, 1, {{{0, 0, 1, 1}, 127}, {{1, 0, 2, 1}, 127}}},  // half of 255
      {0, 0, 3, 2, {{{0, 0, 3, 2}, 255}}},
      {0.25f, 0, 0.75f, 1, {{{0, 0, 1, 1}, 127}}},  // one column: coverage 128 of 255
      {0, 0.5f, 2, 2, {{{0, 0, 2, 1}, 127}, {{0, 1, 2, 2}, 255}}},
      {1, 1, 1, 5, {}},
      {0.5f, 0, 0.5f, 1, {}},
  };
  for (const TCase& c : cases) {
    auto s = MakeRef<TRecordingSurface>();
    // The colour is opaque, so the recorded alpha is the coverage itself.
    s->FillRectSubpixel(c.L, c.T, c.R, c.B, 0xFFFFFFFF);
    // A wrong count stops the test, as the loop below indexes the recorded fills by the expected
    // number.
    ASSERT_EQ(s->Fills.size(), c.Fills.size()) << c.L << "," << c.T << "," << c.R << "," << c.B;
    for (size_t i = 0; i < c.Fills.size(); ++i) {
      EXPECT_EQ(s->Fills[i].Rect, c.Fills[i].Rect) << i;
      EXPECT_EQ(s->Fills[i].Alpha, c.Fills[i].Alpha) << i;
    }
  }
}
