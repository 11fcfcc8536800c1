/*
 * Tests drawing pictures through texture tiles, together with the render target pool, the vertex
 * batch, the box drawer and the 3x3 matrix helpers. A TMultiTexture6 takes a picture with
 * SetSource, gets tiles from its manager on AllocTiles or Draw, and gives them back when the
 * source changes. The drawing tests need OpenGL: they draw between BeginDraw and EndDraw, then
 * read the pixels back and compare them with the expected colours.
 */
#include <gtest/gtest.h>

#include "render3d/BoxAntialiaser.h"
#include "render3d/RenderTargetPool.h"
#include "render3d/ScreenTestUtil.h"
#include "render3d/TiledTexture.h"

using namespace qv;
using namespace qv::test;

TEST(TiledTexture, PickTileManagerPrefersMostContentThenLeastWaste) {
  auto m = MakeRef<TTextureManager6>(nullptr);
  // Wanted size, then the tile expected for it. 602x102 and 92x102 are what a 600x100 picture with
  // a one-pixel border comes to: first the whole, then the rest after a 512-wide tile. 2000x2000
  // gets 512x512 and would need several tiles.
  const struct {
    int32_t w, h, tw, th;
  } cases[] = {{102, 102, 256, 128}, {602, 102, 512, 256}, {92, 102, 256, 128}, {60, 60, 64, 64},
               {66, 300, 256, 512},  {2000, 2000, 512, 512}, {300, 40, 512, 256}, {1, 1, 64, 64}};
  for (auto c : cases) {
    TTileManager* t = m->PickTileManager(c.w, c.h);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->TileWidth, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(t->TileHeight, c.th) << c.w << "x" << c.h;
  }
  EXPECT_EQ(m->PickTileManager(0, 50), nullptr);
}

// The manager's tiles and draws use its screen for as long as the manager lives, so it
// holds a reference: the screen outlives its other holders while the manager is there.
TEST(TiledTexture, ManagerKeepsItsScreenAlive) {
  auto screen = MakeRef<T3DScreen>();
  const T3DScreen* raw = screen.Get();
  // Walks the live objects and compares addresses, so it asks about the screen without holding a
  // reference that would keep it alive, and without reading through a pointer that may be dead.
  auto alive = [raw] {
    bool found = false;
    TRefObject::ForEachLiveObject([&](TRefObject* o) { found = found || o == raw; });
    return found;
  };
  auto man = MakeRef<TTextureManager6>(screen.Get());
  screen = nullptr;
  EXPECT_TRUE(alive());
  EXPECT_EQ(man->Screen.Get(), raw);
  man = nullptr;
  EXPECT_FALSE(alive());
}

namespace {
// Neighbouring pixels differ, so a picture shifted by one pixel does not match. Red and blue
// repeat after 256 columns but green does not: on row 0, x = 0 has green 0 and x = 256 has green
// 85.
Ref<TSysBitmap> Pattern(int w, int h) {
  return MakeBitmap(w, h, [](int x, int y) {
    return 0xFF000000u | uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 5 + x / 3) & 0xFF) << 8 | uint32_t(x & 0xFF);
  });
}
}  // namespace

TEST(TiledTexture, ImageIsCutIntoTilesWithBorders) {
  QV_REQUIRE_GL();
  TScreenRig rig(64, 64);
  auto man = MakeRef<TTextureManager6>(rig.Screen.Get());
  auto src = Pattern(600, 100);
  auto mt = MakeRef<TMultiTexture6>(man.Get());
  mt->SetSource(src.Get(), false, TRect{0, 0, 600, 100}, 0, 0, false, false);
  mt->AllocTiles();
  ASSERT_EQ(mt->Tiles.size(), 2u);
  EXPECT_EQ(mt->Tiles[0]->TextureSize, (TSize{512, 256}));
  EXPECT_EQ(mt->Tiles[0]->UsedWidth, 512);
  EXPECT_EQ(mt->Tiles[0]->SourceOffset, (TPoint{-1, -1}));
  EXPECT_EQ(mt->Tiles[1]->TextureSize, (TSize{256, 128}));
  // The first tile of 512 gives 510 new columns, as two are border. The second starts at 510 - 1 =
  // 509 and runs to 600, one past the last column 599, which makes 92.
  EXPECT_EQ(mt->Tiles[1]->UsedWidth, 92);
  EXPECT_EQ(mt->Tiles[1]->SourceOffset, (TPoint{509, -1}));
  // A new source gives the tiles back; the next image reuses them.
  TTextureTile* first = mt->Tiles[0];
  mt->SetSource(src.Get(), false, TRect{0, 0, 400, 90}, 0, 0, false, false);
  EXPECT_TRUE(mt->Tiles.empty());
  mt->AllocTiles();
  // 400x90 with its border is 402x92, which one 512x256 tile holds.
  ASSERT_EQ(mt->Tiles.size(), 1u);
  EXPECT_EQ(mt->Tiles[0], first);
}

// Drawn 1:1, the picture equals the source, across the seam between the two tiles.
TEST(TiledTexture, DrawnOneToOneEqualsTheSourceAcrossSeams) {
  QV_REQUIRE_GL();
  TScreenRig rig(640, 120);
  T3DScreen* s = rig.Screen.Get();
  auto man = MakeRef<TTextureManager6>(s);
  auto src = Pattern(600, 100);
  auto mt = MakeRef<TMultiTexture6>(man.Get());
  mt->SetSource(src.Get(), false, TRect{0, 0, 600, 100}, 0, 0, false, false);
  // The eye is over the middle of the 640x120 screen, and its distance comes from half the height,
  // 60. This makes one unit in the z = 0 plane one pixel; the other drawing tests follow the same
  // rule for their sizes.
  const T3DPoint eye{320, 60, float(-60 / DepthFactor)};
  for (bool soft : {false, true}) {
    SCOPED_TRACE(soft);
    mt->AntialiasEdges = soft;
    ASSERT_TRUE(s->BeginDraw());
    s->Clear(0x00000000, false);
    // Origin (10, 10) with unit steps puts the picture on columns 10 to 609 and rows 10 to 109.
    mt->Draw(T3DPoint{10, 10, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, eye, TRect{0, 0, 600, 100});
    s->EndDraw(false);
    auto out = rig.ReadBack();
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 600; ++x)
        ASSERT_LE(MaxChannelDiff(out->Row32(y + 10)[x + 10], src->Row32(y)[x]), 1) << x << "," << y;
    // Outside the image: faded over one pixel with soft edges, nothing otherwise.
    const int a = Channel(out->Row32(50)[9], 24);
    if (soft) {
      EXPECT_GT(a, 0);
    } else {
      EXPECT_EQ(a, 0);
    }
    // Column 7 and row 112 lie past the one-pixel fade, so they stay clear in both passes.
    EXPECT_EQ(Channel(out->Row32(50)[7], 24), 0);
    EXPECT_EQ(Channel(out->Row32(112)[300], 24), 0);
  }
}

// A 24-bit picture fills its tiles through the pixel converter: drawn 1:1 it keeps
// its colours (its rows are not 32-bit values).
TEST(TiledTexture, TwentyFourBitPicturesKeepTheirColours) {
  QV_REQUIRE_GL();
  TScreenRig rig(80, 40);
  T3DScreen* s = rig.Screen.Get();
  auto man = MakeRef<TTextureManager6>(s);
  auto src = Ref<TSysBitmap>::Adopt(CreateSysBitmap(60, 20, pfR8G8B8));
  src->FillRect(TRect{0, 0, 30, 20}, 0xFFFF0000);
  src->FillRect(TRect{30, 0, 60, 20}, 0xFF0080C0);
  auto mt = MakeRef<TMultiTexture6>(man.Get());
  mt->SetSource(src.Get(), false, TRect{0, 0, 60, 20}, 0, 0, false, false);
  const T3DPoint eye{40, 20, float(-20 / DepthFactor)};
  ASSERT_TRUE(s->BeginDraw());
  s->Clear(0x00000000, false);
  mt->Draw(T3DPoint{10, 10, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, eye, TRect{0, 0, 60, 20});
  s->EndDraw(false);
  auto out = rig.ReadBack();
  // Column 20 is source column 10, in the red half; column 60 is source column 50, in the other
  // half, which starts at 30.
  EXPECT_LE(MaxChannelDiff(out->Row32(20)[20], 0xFFFF0000u), 1);
  EXPECT_LE(MaxChannelDiff(out->Row32(20)[60], 0xFF0080C0u), 1);
}

// A tile given back is reused in the same frame (no frames in between) and, drawn
// again, shows the new image, not what it held before.
TEST(TiledTexture, TileReusedInTheSameFrameIsRefilled) {
  QV_REQUIRE_GL();
  TScreenRig rig(80, 80);
  T3DScreen* s = rig.Screen.Get();
  auto man = MakeRef<TTextureManager6>(s);
  auto a = Pattern(60, 60);
  // Red falls with x and blue is 0, unlike in Pattern, so content left over from the first picture
  // would show up as a mismatch.
  auto b = MakeBitmap(60, 60, [](int x, int y) { return 0xFF000000u | uint32_t(255 - x) << 16 | uint32_t(y * 4) << 8; });
  auto mt = MakeRef<TMultiTexture6>(man.Get());
  const T3DPoint eye{40, 40, float(-40 / DepthFactor)};
  mt->SetSource(a.Get(), false, TRect{0, 0, 60, 60}, 0, 0, false, false);
  ASSERT_TRUE(s->BeginDraw());
  s->Clear(0x00000000, false);
  mt->Draw(T3DPoint{10, 10, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, eye, TRect{0, 0, 60, 60});
  ASSERT_EQ(mt->Tiles.size(), 1u);
  TTextureTile* tile = mt->Tiles[0];
  const uint32_t frame = s->FrameCounter;
  // Same frame: the given-back tile is taken again for the next image.
  mt->SetSource(b.Get(), false, TRect{0, 0, 60, 60}, 0, 0, false, false);
  s->Clear(0x00000000, false);
  mt->Draw(T3DPoint{10, 10, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, eye, TRect{0, 0, 60, 60});
  s->EndDraw(false);
  // EndDraw moves the counter on by one, so both pictures were drawn in the frame noted above.
  EXPECT_EQ(frame, s->FrameCounter - 1);
  ASSERT_EQ(mt->Tiles.size(), 1u);
  EXPECT_EQ(mt->Tiles[0], tile);
  auto out = rig.ReadBack();
  for (int y = 0; y < 60; y += 7)
    for (int x = 0; x < 60; x += 7)
      ASSERT_LE(MaxChannelDiff(out->Row32(y + 10)[x + 10], b->Row32(y)[x]), 1) << x << "," << y;
}

TEST(RenderTargetPool, ExactSizeKeepsTheFrameSize) {
  QV_REQUIRE_GL();
  TScreenRig rig(32, 32);
  auto pool = MakeRef<TRenderTargetManager>(true, false, true);
  pool->ExactSize = true;
  pool->SetSize(TSize{100, 60});
  EXPECT_EQ(pool->Size, (TSize{100, 60}));
  pool->SetSize(TSize{0, -5});
  // Zero and negative sides both become 1.
  EXPECT_EQ(pool->Size, (TSize{1, 1}));
  pool->SetSize(TSize{100, 60});
  TRenderTargetTexture* a = pool->Acquire(rig.Screen.Get());
  ASSERT_NE(a->DeviceTexture, nullptr);
  // The device texture is no larger, and texture coordinates span exactly the frame.
  ASSERT_NE(a->DeviceTexture->GetSurface(0), nullptr);
  EXPECT_EQ(a->DeviceTexture->GetSurface(0)->GetSize(), (TSize{100, 60}));
  EXPECT_DOUBLE_EQ(a->InvTextureWidth, 1.0 / 100);
  EXPECT_DOUBLE_EQ(a->InvTextureHeight, 1.0 / 60);
  pool->Release(a);
}

TEST(RenderTargetPool, SizesAndReuse) {
  QV_REQUIRE_GL();
  TScreenRig rig(32, 32);
  auto pool = MakeRef<TRenderTargetManager>(true, false, false);
  pool->SetSize(TSize{1920, 1080});
  // Without ExactSize each side goes up to a power of two: 1920 and 1080 both to 2048, 100 to 128,
  // 60 to 64.
  EXPECT_EQ(pool->Size, (TSize{2048, 2048}));
  pool->SetSize(TSize{100, 60});
  EXPECT_EQ(pool->Size, (TSize{128, 64}));
  TRenderTargetTexture* a = pool->Acquire(rig.Screen.Get());
  TRenderTargetTexture* b = pool->Acquire(rig.Screen.Get());
  EXPECT_EQ(a->Kind, 2);
  EXPECT_EQ(a->Pool, pool.Get());
  ASSERT_NE(a->DeviceTexture, nullptr);
  // Releasing null is allowed and adds nothing to the free textures counted below.
  pool->Release(nullptr);
  pool->Release(a);
  pool->Release(b);
  EXPECT_EQ(pool->Acquire(rig.Screen.Get()), b);  // last in, first out
  // The last reference of a pooled texture returns it to the pool.
  b->Free();
  // The other texture stayed in the pool since its release, and this one has just come back.
  EXPECT_EQ(pool->FreeCount(), 2);
  pool->SetSize(TSize{128, 64});
  // 100x60 was already rounded to 128x64, so the size does not change and the free textures are
  // kept.
  EXPECT_EQ(pool->FreeCount(), 2);
  pool->SetSize(TSize{256, 64});
  // Free textures of the old size cannot serve the new one, so the pool drops them.
  EXPECT_EQ(pool->FreeCount(), 0);
  const struct {
    bool p, h, t;
    uint8_t kind;
  } kinds[] = {{false, false, false, 1}, {true, false, false, 2}, {true, false, true, 3}, {false, true, false, 6}};
  for (auto k : kinds) {
    auto t = Ref<TRenderTargetTexture>::Adopt(Create<TRenderTargetTexture>(rig.Screen.Get(), TSize{32, 32}, k.p, k.h, k.t));
    EXPECT_EQ(t->Kind, k.kind);
  }
}

// A batch with several textures that fills up is drawn and goes on; a list never
// holds more vertices than 16-bit indices reach.
TEST(VertexBatch, FullBatchWithSeveralTexturesIsFlushed) {
  QV_REQUIRE_GL();
  TScreenRig rig(32, 32);
  T3DScreen* s = rig.Screen.Get();
  auto white = MakeBitmap(4, 4, [](int, int) { return 0xFFFFFFFFu; });
  auto t1 = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, white.Get(), false));
  auto t2 = Ref<TBitmapTexture>::Adopt(Create<TBitmapTexture>(s, white.Get(), false));
  auto vb = Ref<TVertexBuffer>::Adopt(Create<TVertexBuffer>(s));
  ASSERT_TRUE(s->BeginDraw());
  vb->EnsureCapacity(18, 2);
  TCustomTexture* texs[2] = {t1.Get(), t2.Get()};
  vb->SetTextures(texs, 2);
  const T3DPoint p[3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  const TFloatPoint tc[2] = {{0, 0}, {1, 1}};
  // Each corner points to one coordinate pair per texture, here two.
  const TFloatPoint* tcs[3] = {tc, tc, tc};
  const TFColorA c[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  for (int i = 0; i < 40; ++i) {
    vb->AddTriangle(p, tcs, c);
    ASSERT_LE(vb->TriangleCount(), 18);
  }
  // 40 triangles against a limit of 18: two full lists are drawn on the way, 36 triangles in all,
  // and 4 wait for the Flush below.
  EXPECT_EQ(vb->DrawCalls, 2);
  EXPECT_EQ(vb->Textures.size(), 2u);
  vb->Flush();
  EXPECT_EQ(vb->DrawCalls, 3);
  vb->Flush();  // an empty batch draws nothing
  EXPECT_EQ(vb->DrawCalls, 3);
  vb->EnsureCapacity(100000, 1);
  // 21845 triangles have 65535 vertices; one more would make 65538, past the 65536 that 16-bit
  // indices can name.
  EXPECT_EQ(vb->Capacity, 21845);
  s->EndDraw(false);
}

TEST(BoxAntialiaser, BoxTakesItsColoursAndSoftEdges) {
  QV_REQUIRE_GL();
  TScreenRig rig(64, 64);
  T3DScreen* s = rig.Screen.Get();
  auto box = MakeRef<TBoxAntialiaser>(s);
  const T3DPoint eye{32, 32, float(-32 / DepthFactor)};
  // Mask 0 asks for hard edges; 15 has the four low bits set and gives the soft edge checked
  // below.
  for (uint8_t mask : {uint8_t(0), uint8_t(15)}) {
    ASSERT_TRUE(s->BeginDraw());
    s->Clear(0x00000000, false);
    const TFColorA red[4] = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000};
    box->DrawBox(T3DPoint{16, 16, 0}, eye, T3DPoint{32, 0, 0}, T3DPoint{0, 24, 0}, red, mask);
    s->EndDraw(false);
    auto out = rig.ReadBack();
    // The box covers columns 16 to 47 and rows 16 to 39. Its middle and two opposite corners have
    // the full colour in both passes, so the softness is added outside the box and not taken from
    // it.
    EXPECT_EQ(out->Row32(28)[32], 0xFFFF0000u);
    EXPECT_EQ(out->Row32(16)[16], 0xFFFF0000u);
    EXPECT_EQ(out->Row32(39)[47], 0xFFFF0000u);
    EXPECT_EQ(Channel(out->Row32(28)[13], 24), 0);
    // Column 15 is the first one outside the left edge, while column 13 is past the fade.
    const int edge = Channel(out->Row32(28)[15], 24);
    if (mask) {
      EXPECT_GT(edge, 0);
      EXPECT_LT(edge, 255);
    } else {
      EXPECT_EQ(edge, 0);
    }
  }
}

TEST(RenderTargetPool, Matrix3Helpers) {
  TMatrix3 a{{{1, 2, 0}, {0, 1, 0}, {3, 0, 1}}}, b{{{2, 0, 0}, {1, 1, 0}, {0, 4, 1}}};
  // Row 0 of the product is 1 x (2, 0, 0) + 2 x (1, 1, 0) = (4, 2, 0). With the factors swapped it
  // would be (2, 4, 0), so the test also fixes the order.
  const TMatrix3 p = Matrix3Multiply(a, b);
  const float want[3][3] = {{4, 2, 0}, {1, 1, 0}, {6, 4, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(p.m[i][j], want[i][j]) << i << j;
  const float v[3] = {1, 2, 1};
  float out[3];
  // The vector is a row on the left of the matrix: the first element is 1 x 1 + 2 x 0 + 1 x 3 = 4.
  Matrix3Transform(v, a, out);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 4);
  EXPECT_EQ(out[2], 1);
}

// A premultiplied image is blended as premultiplied: over black the picture keeps the
// source's colour bytes; a tint multiplies them.
TEST(TiledTexture, PremultipliedAndTintedImagesBlendAsSuch) {
  QV_REQUIRE_GL();
  TScreenRig rig(48, 32);
  T3DScreen* s = rig.Screen.Get();
  auto man = MakeRef<TTextureManager6>(s);
  auto src = Ref<TSysBitmap>::Adopt(CreateSysBitmap(40, 20, pfA8r8g8b8));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) src->Row32(y)[x] = 0x80402010u;  // alpha 128, premultiplied
  auto mt = MakeRef<TMultiTexture6>(man.Get());
  // The first of the two closing flags marks the source as premultiplied; the other pictures here
  // pass false.
  mt->SetSource(src.Get(), false, TRect{0, 0, 40, 20}, 0, 0, true, false);
  const T3DPoint eye{24, 16, float(-16 / DepthFactor)};
  for (bool tinted : {false, true}) {
    mt->Tinted = tinted;
    // Set in both passes, so the first one shows that Tint has no effect while Tinted is off.
    mt->Tint = MakeFColor(255, 0, 255);  // keeps red and blue, drops green
    ASSERT_TRUE(s->BeginDraw());
    s->Clear(0xFF000000, false);
    mt->Draw(T3DPoint{4, 6, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, eye, TRect{0, 0, 40, 20});
    s->EndDraw(false);
    const uint32_t px = rig.ReadBack()->Row32(15)[20];
    // Red 0x40 already includes alpha. Blending it as a straight image would multiply it again by
    // 128 / 255 and give about 0x20.
    EXPECT_NEAR(Channel(px, 16), 0x40, 1) << tinted;
    EXPECT_NEAR(Channel(px, 8), tinted ? 0 : 0x20, 1) << tinted;
    EXPECT_NEAR(Channel(px, 0), 0x10, 1) << tinted;
  }
}
