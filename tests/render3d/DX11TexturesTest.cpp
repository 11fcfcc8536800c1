/*
 * Checks that pixels written into a locked texture arrive on the GPU unchanged, for plain, render
 * target, 16-bit and volume textures. LockRect or LockBox hands out a system bitmap, the test
 * fills it, and the matching unlock uploads it. The result comes back in one of two ways: render
 * target kinds are copied out directly with CopyToBitmap, the others are drawn onto an offscreen
 * target whose pixels are then read. The remaining tests cover the bounds of a lock, mip levels,
 * reuse of lock memory and the back buffer of a window.
 */
#include <gtest/gtest.h>

#include "tests/platform/GLRequired.h"
#include "render3d/Render3DTestUtil.h"

using namespace qv;
using namespace qv::test;


namespace {

// Draws texture slot 0 over the whole target with a point-sampling copy and reads the
// pixel at (x, y) back through the staging path.
uint32_t DrawAndRead(TOffscreen& o, T3DTexture* tex, const std::string& shaderCode, int x, int y) {
  o.Begin();
  o.ClearAll(0xFF000000);
  auto shader = Ref<TDrawOperator>::Adopt(o.Renderer->CreateShader(shaderCode, bmCopy, 0));
  // The quad covers the target exactly. The callers make target and texture the same size, so
  // texel (x, y) lands on pixel (x, y) and needs no filtering.
  EXPECT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, float(o.W), float(o.H), 0xFFFFFFFF), shader.Get(), tex));
  o.Renderer->EndScene();
  return Pixel(o.ReadBack().Get(), x, y);
}

}  // namespace

TEST(DX11Textures, EveryShaderResourceKindUploadsAndDraws) {
  QV_REQUIRE_GL();
  struct TCase {
    int Kind;
    uint32_t (*Write)(TSysBitmap*, int, int);  // writes pixel (x, y), answers the expected ARGB
  };
  // Every writer stores a value that depends on the position and returns the colour the shader
  // should sample from it, so the format conversion is stated next to the raw bits.
  const TCase cases[] = {
      {tkImage, [](TSysBitmap* s, int x, int y) { return s->Row32(y)[x] = 0xFF000000u | (x * 16 << 16) | (y * 16); }},
      {tkAlpha, [](TSysBitmap* s, int x, int y) {
         // x * 16 + y differs for all 256 pixels and just fits a byte; (3, 5) gives 53.
         uint8_t v = uint8_t(x * 16 + y);
         s->Row8(y)[x] = v;
         return 0xFF000000u | (uint32_t(v) << 16);  // R8 samples as red
       }},
      {tkRGB565, [](TSysBitmap* s, int x, int y) {
         // The system's B5G6R5 holds red in the low bits.
         uint16_t r = uint16_t(x * 2), g = uint16_t(y * 4), b = 31;
         s->Row16(y)[x] = uint16_t(r | (g << 5) | (b << 11));
         // Widens a channel of the given bits to 8, rounding to nearest. At (3, 5) red is 6, so 6
         // × 255 / 31 gives 49, and green is 20, so 20 × 255 / 63 gives 81.
         auto ex = [](unsigned v, unsigned bits) { return uint32_t(std::lround(v * 255.0 / ((1u << bits) - 1))); };
         return 0xFF000000u | (ex(r, 5) << 16) | (ex(g, 6) << 8) | ex(b, 5);
       }},
      {tkLuma16, [](TSysBitmap* s, int x, int y) {
         // Multiplying by 257 repeats the byte in both halves, 0x35 becoming 0x3535. As a fraction
         // of 65535 that equals 0x35 / 255 exactly, so the 8-bit target shows the high byte
         // without rounding doubt.
         uint16_t v = uint16_t((x * 16 + y) * 257);
         s->Row16(y)[x] = v;
         return 0xFF000000u | (uint32_t(v >> 8) << 16);
       }},
  };
  for (const TCase& c : cases) {
    TOffscreen o(16, 16);
    auto tex = Ref<T3DTexture>::Adopt(o.Renderer->CreateTexture(c.Kind, TSize{16, 16}, TSize{16, 16}, false));
    ASSERT_TRUE(tex) << c.Kind;
    T3DSurface* surface = tex->GetSurface(0);
    EXPECT_EQ(surface->GetSize(), (TSize{16, 16}));
    TBitmap* b = surface->LockRect(TRect{0, 0, 16, 16}, 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Format(), surface->GetPixelFormat());
    // One inner pixel and two opposite corners are remembered; flipped rows or swapped axes would
    // exchange or move them.
    uint32_t expect[3];
    FillRows(b, [&](TSysBitmap* s, int x, int y) {
      uint32_t e = c.Write(s, x, y);
      if (x == 3 && y == 5) expect[0] = e;
      if (x == 15 && y == 0) expect[1] = e;
      if (x == 0 && y == 15) expect[2] = e;
    });
    ASSERT_TRUE(surface->UnlockRect(b)) << c.Kind;
    std::string code = EngineShader(esTexture);
    EXPECT_EQ(DrawAndRead(o, tex.Get(), code, 3, 5), expect[0]) << "kind " << c.Kind;
    EXPECT_EQ(DrawAndRead(o, tex.Get(), code, 15, 0), expect[1]) << "kind " << c.Kind;
    EXPECT_EQ(DrawAndRead(o, tex.Get(), code, 0, 15), expect[2]) << "kind " << c.Kind;
    // Only staging textures are read from their own resource.
    auto direct = Ref<TSysBitmap>::Adopt(CreateSysBitmap(16, 16, pfA8R8G8B8));
    // This refusal is why the kinds in this test are checked by drawing instead of by a direct
    // copy.
    EXPECT_FALSE(surface->CopyToBitmap(direct.Get()));
  }
}

TEST(DX11Textures, RenderTargetKindsReadBackDirectly) {
  QV_REQUIRE_GL();
  TOffscreen o(8, 4);
  // No draw is involved here: the upload is read back from the texture itself. The 8 × 4 size
  // would expose a swap of width and height, and the probes lie on the last column and the last
  // row.
  for (int kind : {tkTarget, tkTarget2, tkTarget3}) {
    auto tex = Ref<T3DTexture>::Adopt(o.Renderer->CreateTexture(kind, TSize{8, 4}, TSize{8, 4}, false));
    TBitmap* b = tex->GetSurface(0)->LockRect(TRect{0, 0, 8, 4}, 0);
    FillRows(b, [](TSysBitmap* s, int x, int y) { s->Row32(y)[x] = 0xFF000000u | (x << 16) | (y << 8) | 0x55; });
    ASSERT_TRUE(tex->GetSurface(0)->UnlockRect(b));
    auto back = Ref<TSysBitmap>::Adopt(CreateSysBitmap(8, 4, pfA8R8G8B8));
    ASSERT_TRUE(tex->GetSurface(0)->CopyToBitmap(back.Get())) << kind;
    EXPECT_EQ(Pixel(back.Get(), 7, 0), 0xFF070055u) << kind;
    EXPECT_EQ(Pixel(back.Get(), 1, 3), 0xFF010355u) << kind;
  }
}

TEST(DX11Textures, SixteenBitTargetKeepsItsChannels) {
  QV_REQUIRE_GL();
  TOffscreen o(4, 4);
  auto tex = Ref<T3DTexture>::Adopt(o.Renderer->CreateTexture(tkTarget16, TSize{4, 4}, TSize{4, 4}, false));
  T3DSurface* s = tex->GetSurface(0);
  EXPECT_EQ(s->GetPixelFormat(), pfA16R16G16B16);
  TBitmap* b = s->LockRect(TRect{0, 0, 4, 4}, 0);
  // A16R16G16B16: blue in the lowest word.
  FillRows(b, [](TSysBitmap* bm, int x, int y) {
    // Red and green carry the position in their low bits, so a detour through 8 bits per channel
    // would lose it and fail the exact comparison below.
    bm->Row64(y)[x] = (uint64_t(0xFFFF) << 48) | (uint64_t(0xF000 + x) << 32) | (uint64_t(0x1234 + y) << 16) | 0x0100;
  });
  ASSERT_TRUE(s->UnlockRect(b));
  auto back = Ref<TSysBitmap>::Adopt(CreateSysBitmap(4, 4, pfA16R16G16B16));
  ASSERT_TRUE(s->CopyToBitmap(back.Get()));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(back->Row64(y)[x], (uint64_t(0xFFFF) << 48) | (uint64_t(0xF000 + x) << 32) |
                                       (uint64_t(0x1234 + y) << 16) | 0x0100);
  // Drawn, red stays red.
  uint32_t px = DrawAndRead(o, tex.Get(), EngineShader(esTexture), 2, 1);
  // At x = 2 red is 0xF002, which scales to about 239 of 255, one below 0xF0; blue 0x0100 scales
  // to about 1. The tolerance covers this difference.
  EXPECT_NEAR(int(px >> 16 & 0xFF), 0xF0, 1);
  EXPECT_NEAR(int(px & 0xFF), 0x01, 1);
}

TEST(DX11Textures, VolumeTextureFilledThroughOneTallBitmap) {
  QV_REQUIRE_GL();
  TOffscreen o(64, 64);
  auto tex = Ref<T3DTexture>::Adopt(o.Renderer->CreateVolumeTexture(64, 64, 64));
  ASSERT_TRUE(tex);
  auto* vs = static_cast<TVolumeSurface*>(tex->GetSurface(0));
  ASSERT_TRUE(vs->Is<TDX11VolumeSurface>());
  // The box is the whole 64 × 64 × 64 volume. Its slices are stacked in one bitmap, so the height
  // is 64 × 64 = 4096 rows.
  TBitmap* b = vs->LockBox(0, 0, 0, 0, 64, 64, 64);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Width(), 64);
  EXPECT_EQ(b->Height(), 4096);
  // Slice z at rows z × 64 … z × 64 + 63.
  FillRows(b, [](TSysBitmap* s, int x, int row) { s->Row32(row)[x] = 0xFF000000u | (x * 4 << 16) | ((row % 64) * 4 << 8) | (row / 64 * 4); });
  ASSERT_TRUE(vs->UnlockBox(0, b));
  // A successful unlock takes the bitmap back and clears the caller's pointer, so it cannot be
  // used again.
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(tex->GetLevelCount(), 1);
  // Restore with the resource in place makes nothing new.
  auto* dx = static_cast<TDX11Texture*>(tex.Get());
  auto* before = dx->Texture3D;
  tex->Restore();
  EXPECT_EQ(dx->Texture3D, before);
  // Draw slice 20 with a shader of our own.
  const std::string slice =
      "#version 330 core\n"
      "uniform sampler3D ps_t0;\n"
      "in vec4 vTexCoord;\n"
      "layout(location = 0) out vec4 SV_Target0;\n"
      "void main() { SV_Target0 = texture(ps_t0, vec3(vTexCoord.xy, (20.0 + 0.5) / 64.0)); }\n";
  // The shader samples depth (20 + 0.5) / 64, the centre of slice 20, so the neighbouring slices
  // do not blend in. Pixel (10, 33) must then read red 40, green 132 and blue 80.
  uint32_t px = DrawAndRead(o, tex.Get(), slice, 10, 33);
  EXPECT_EQ(px, 0xFF000000u | (10 * 4 << 16) | (33 * 4 << 8) | (20 * 4));
}

// The pixels of a locked rectangle go back to that rectangle; one outside the level
// cannot be locked.
TEST(DX11Textures, LockRectUploadsToTheLockedRectangle) {
  QV_REQUIRE_GL();
  TOffscreen o(32, 32);
  auto tex = Ref<T3DTexture>::Adopt(o.Renderer->CreateTexture(tkTarget, TSize{32, 32}, TSize{32, 32}, false));
  T3DSurface* s = tex->GetSurface(0);
  EXPECT_EQ(tex->GetSurface(0), s);
  TRect all{0, 0, 32, 32};
  TClearParams p;
  p.Color = 0xFF000000;
  // The texture is made the render target so that Clear can paint it black; the white patch
  // uploaded later then stands out against known pixels.
  o.Renderer->SetTargetSurface(s, false);
  o.Renderer->Clear(&all, 1, p);
  TBitmap* b = s->LockRect(TRect{10, 10, 20, 20}, 0);
  ASSERT_EQ(b->Width(), 10);
  // The bitmap is as large as the locked rectangle and starts at its own (0, 0), so pixel (0, 0)
  // here is (10, 10) in the texture.
  FillRows(b, [](TSysBitmap* bm, int x, int y) { bm->Row32(y)[x] = 0xFFFFFFFFu; });
  ASSERT_TRUE(s->UnlockRect(b));
  auto back = Ref<TSysBitmap>::Adopt(CreateSysBitmap(32, 32, pfA8R8G8B8));
  ASSERT_TRUE(s->CopyToBitmap(back.Get()));
  const struct {
    int x, y;
    uint32_t want;
  } probes[] = {{0, 0, 0xFF000000u}, {9, 9, 0xFF000000u},  {10, 10, 0xFFFFFFFFu},
                {19, 19, 0xFFFFFFFFu}, {20, 20, 0xFF000000u}, {19, 9, 0xFF000000u}};
  // Right and bottom are exclusive: (19, 19) is the last white pixel and (20, 20) is black again.
  for (auto p : probes) EXPECT_EQ(Pixel(back.Get(), p.x, p.y), p.want) << p.x << "," << p.y;
  // These stick out by a negative left, a bottom of 34 and a right of 33 on a level of 32. They
  // are refused outright, not cut to fit.
  for (TRect outside : {TRect{-1, 0, 4, 4}, TRect{0, 30, 4, 34}, TRect{30, 0, 33, 4}})
    EXPECT_EQ(s->LockRect(outside, 0), nullptr) << outside.left << "," << outside.top;
  // A bitmap that did not come from LockRect is refused and left alone.
  TBitmap* foreign = CreateSysBitmap(4, 4, pfA8R8G8B8);
  TBitmap* keep = foreign;
  // The refusal leaves both the pointer and the ownership with the caller, so the test still has
  // to free the bitmap itself.
  EXPECT_FALSE(s->UnlockRect(foreign));
  EXPECT_EQ(foreign, keep);
  foreign->Free();
}

TEST(DX11Textures, MipChainLevelCountAndPoolReuse) {
  QV_REQUIRE_GL();
  TOffscreen o(4, 4);
  auto mip = Ref<T3DTexture>::Adopt(o.Renderer->CreateTexture(tkImage, TSize{256, 256}, TSize{256, 256}, true));
  // Halving 256 down to 1 gives 256, 128, 64, 32, 16, 8, 4, 2 and 1: nine levels.
  EXPECT_EQ(mip->GetLevelCount(), 9);
  auto plain = Ref<T3DTexture>::Adopt(o.Renderer->CreateTexture(tkImage, TSize{256, 256}, TSize{256, 256}, false));
  EXPECT_EQ(plain->GetLevelCount(), 1);
  // Levels are made from 0 upward.
  EXPECT_EQ(mip->GetSurface(1), nullptr);
  ASSERT_NE(mip->GetSurface(0), nullptr);
  EXPECT_NE(mip->GetSurface(1), nullptr);
  // The last block returned is handed out first.
  TBitmap* b = plain->GetSurface(0)->LockRect(TRect{0, 0, 8, 8}, 0);
  // The block's address is taken before the unlock because the bitmap is gone afterwards. It
  // serves only for comparison.
  TRefObject* block = static_cast<TRefBitmap*>(b)->Source();
  plain->GetSurface(0)->UnlockRect(b);
  b = plain->GetSurface(0)->LockRect(TRect{0, 0, 4, 4}, 0);
  // The second lock needs less memory, 4 × 4 after 8 × 8, and still gets the same block, so reuse
  // does not depend on equal sizes.
  EXPECT_EQ(static_cast<TRefBitmap*>(b)->Source(), block);
  // Freed without an unlock: the bitmap takes its block with it.
  b->Free();
}

TEST(DX11Textures, BackBufferOfAWindowRendererDoesNotReadBack) {
  QV_REQUIRE_GL();
  // A window device: a handle but no offscreen texture.
  auto engine = Ref<T3DEngine>::Adopt(EngineFactory());
  auto device = MakeRef<TDrawDevice>();
  device->Handle = 0x7E000001;
  device->SetBounds(TRect{0, 0, 8, 8}, TPoint{}, false);
  TDisplayInfo info;
  auto r = Ref<TDX11Renderer>::Adopt(static_cast<TDX11Renderer*>(engine->CreateRenderer(device.Get(), info)));
  ASSERT_TRUE(r->IsReady());
  EXPECT_FALSE(r->Offscreen);
  T3DSurface* bb = nullptr;
  r->GetBackBuffer(bb);
  auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(8, 8, pfA8r8g8b8));
  // With a window device the renderer is ready but has no offscreen texture to copy from, so
  // reading the back buffer is refused while Present succeeds.
  EXPECT_FALSE(bb->CopyToBitmap(bmp.Get()));
  EXPECT_TRUE(r->Present(nullptr, nullptr, nullptr));
  r = nullptr;
}
