/*
 * Draws into small offscreen devices through the Direct3D 11 renderer, which works on top of
 * OpenGL, and compares the pixels read back. The usual path is to begin a scene, clear it, draw
 * quads with a shader that carries its own blend mode, and read the back buffer. Colours are
 * 32-bit values with alpha in the top byte, then red, green and blue. The last tests leave that
 * path to cover a lost device, a blocked GL context and a renderer shared between threads, where
 * the order of joining, drawing and freeing matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/platform/GLRequired.h"
#include "platform/D3D11.h"
#include "platform/GLContext.h"
#include "render3d/Render3DTestUtil.h"

using namespace qv;
using namespace qv::test;

namespace {

// The blend mode is fixed when the shader is created, so a test needs one shader for each mode.
// Adopt takes over the reference that CreateShader returns.
Ref<TDrawOperator> Solid(TDX11Renderer* r, uint8_t mode) {
  return Ref<TDrawOperator>::Adopt(r->CreateShader(EngineShader(esSolid), mode, 0));
}

}  // namespace

TEST(DX11Renderer, OffscreenClearReadsBackExactBytes) {
  QV_REQUIRE_GL();
  // Unequal sides and four different channel bytes make a swapped axis or channel visible.
  TOffscreen o(64, 48);
  ASSERT_TRUE(o.Renderer->IsReady());
  o.Begin();
  o.ClearAll(0xFF336699);
  ASSERT_TRUE(o.Renderer->EndScene());
  auto bmp = o.ReadBack();
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(Pixel(bmp.Get(), x, y), 0xFF336699u) << x << "," << y;
}

TEST(DX11Renderer, ClearReplacesPixelsAlphaIncluded) {
  QV_REQUIRE_GL();
  TOffscreen o(16, 8);
  o.Begin();
  o.ClearAll(0xFF102030);
  // Half the device, transparent: exactly the top half becomes transparent.
  TRect top{0, 0, 16, 4};
  TClearParams p;
  p.Color = 0x00FFFFFF;
  // Right and bottom edges are exclusive: the rectangle covers rows 0 to 3, so (15,3) changes and
  // (0,4) does not.
  ASSERT_TRUE(o.Renderer->Clear(&top, 1, p));
  auto bmp = o.ReadBack();
  EXPECT_EQ(Pixel(bmp.Get(), 0, 0), 0x00FFFFFFu);
  EXPECT_EQ(Pixel(bmp.Get(), 15, 3), 0x00FFFFFFu);
  EXPECT_EQ(Pixel(bmp.Get(), 0, 4), 0xFF102030u);
  EXPECT_EQ(Pixel(bmp.Get(), 15, 7), 0xFF102030u);
  // Half-transparent colours are stored as given, not blended over what was there.
  p.Color = 0x80C00040;
  // Blending over the 0x00FFFFFF already there would turn red 0xC0 into about 0xDF, so an exact
  // match proves replacement.
  ASSERT_TRUE(o.Renderer->Clear(&top, 1, p));
  EXPECT_EQ(Pixel(o.ReadBack().Get(), 7, 2), 0x80C00040u);
  // An opaque half clear reaches exactly the top half.
  p.Color = 0xFF00FF00;
  ASSERT_TRUE(o.Renderer->Clear(&top, 1, p));
  bmp = o.ReadBack();
  EXPECT_EQ(Pixel(bmp.Get(), 0, 0), 0xFF00FF00u);
  EXPECT_EQ(Pixel(bmp.Get(), 15, 3), 0xFF00FF00u);
  EXPECT_EQ(Pixel(bmp.Get(), 0, 4), 0xFF102030u);
  // The whole device (a larger rectangle too): replaced, alpha included.
  TRect big{-5, -5, 100, 100};
  p.Color = 0x00FFFFFF;
  // The rectangle overhangs the device on every side and must count as covering all of it.
  ASSERT_TRUE(o.Renderer->Clear(&big, 1, p));
  bmp = o.ReadBack();
  EXPECT_EQ(Pixel(bmp.Get(), 7, 7), 0x00FFFFFFu);
  // Two rectangles covering the device take the quad path, with the same result.
  o.ClearAll(0xFF102030);
  // Neither half covers the device by itself; they meet at row 4 without overlapping.
  TRect halves[2] = {{0, 0, 16, 4}, {0, 4, 16, 8}};
  p.Color = 0x00000000;
  ASSERT_TRUE(o.Renderer->Clear(halves, 2, p));
  bmp = o.ReadBack();
  EXPECT_EQ(Pixel(bmp.Get(), 7, 1), 0x00000000u);
  EXPECT_EQ(Pixel(bmp.Get(), 7, 7), 0x00000000u);
}

// A partial clear leaves the blend mode of the next draw alone.
TEST(DX11Renderer, DrawAfterAPartialClearStillBlends) {
  QV_REQUIRE_GL();
  TOffscreen o(8, 8);
  o.Begin();
  o.ClearAll(0xFF0000FF);
  // Only the left half is cleared, so the right half keeps the opaque blue that the next draw has
  // to blend with.
  TRect left{0, 0, 4, 8};
  TClearParams p;
  p.Color = 0x00000000;
  ASSERT_TRUE(o.Renderer->Clear(&left, 1, p));
  auto solid = Solid(o.Renderer.Get(), bmStraightAlpha);
  ASSERT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 8, 8, 0x80FF0000), solid.Get()));
  auto bmp = o.ReadBack();
  const uint32_t right = Pixel(bmp.Get(), 6, 4);
  // Alpha 0x80 is 128/255: red becomes 255 * 128/255 = 128, and the blue underneath keeps 255 *
  // 127/255 = 127. A blend mode left over from the clear would store 255 and 0 instead.
  EXPECT_NEAR(int((right >> 16) & 0xFF), 128, 2);
  EXPECT_NEAR(int(right & 0xFF), 127, 2);
}

TEST(DX11Renderer, BlendModesFollowTheirFormulas) {
  QV_REQUIRE_GL();
  struct TCase {
    uint8_t Mode;
    uint32_t Background, Color;
  };
  // Each mode is tried twice; the two blending modes meet an opaque and a translucent background,
  // as the result's alpha depends on both alphas.
  const TCase cases[] = {
      {bmStraightAlpha, 0xFF204080, 0x80FF8000}, {bmStraightAlpha, 0x80204080, 0x40FFFFFF},
      {bmPremultiplied, 0xFF204080, 0x80804000}, {bmPremultiplied, 0x60204080, 0x20101010},
      {bmCopy, 0xFF204080, 0x80FF8000},          {bmCopy, 0xFF204080, 0x00000000},
  };
  for (const TCase& c : cases) {
    // A fresh device for each case, so no state carries over from the mode before.
    TOffscreen o(8, 8);
    o.Begin();
    o.ClearAll(c.Background);
    auto shader = Solid(o.Renderer.Get(), c.Mode);
    ASSERT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 8, 8, c.Color), shader.Get()));
    uint32_t got = Pixel(o.ReadBack().Get(), 4, 4);
    auto ch = [](uint32_t v, int s) { return float((v >> s) & 0xFF) / 255.0f; };
    float sa = ch(c.Color, 24), da = ch(c.Background, 24);
    for (int s : {0, 8, 16, 24}) {
      float src = ch(c.Color, s), dst = ch(c.Background, s), want;
      bool alpha = s == 24;
      // Straight alpha treats the alpha channel apart, without multiplying it by itself. For 0x40
      // over 0x80 that gives 64 + 128 * 191/255, about 160; the colour formula would give about
      // 112.
      if (c.Mode == bmCopy) want = src;
      else if (c.Mode == bmPremultiplied) want = src + dst * (1 - sa);
      else want = alpha ? sa + da * (1 - sa) : src * sa + dst * (1 - sa);
      // Clamped because a stored channel ends at 255, then compared with a tolerance of one step
      // for rounding.
      int expect = int(std::lround(std::min(want, 1.0f) * 255));
      EXPECT_NEAR(int((got >> s) & 0xFF), expect, 1) << "mode " << int(c.Mode) << " shift " << s;
    }
  }
}

TEST(DX11Renderer, VertexColourReachesTheShader) {
  QV_REQUIRE_GL();
  TOffscreen o(4, 4);
  o.Begin();
  o.ClearAll(0xFF000000);
  // Copy mode stores the colour unblended, so the half alpha must come back exactly.
  auto shader = Solid(o.Renderer.Get(), bmCopy);
  ASSERT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 4, 4, 0x80FF0000), shader.Get()));
  EXPECT_EQ(Pixel(o.ReadBack().Get(), 1, 1), 0x80FF0000u);
}

// Uploads an opaque 7 × 5 image whose every pixel differs.
static Ref<T3DTexture> AsymmetricImage(TDX11Renderer* r, int kind = tkImage) {
  auto tex = Ref<T3DTexture>::Adopt(r->CreateTexture(kind, TSize{7, 5}, TSize{7, 5}, false));
  TBitmap* b = tex->GetSurface(0)->LockRect(TRect{0, 0, 7, 5}, 0);
  // Blue alone, x + y * 7, runs from 0 to 34 and is unique for each pixel. Red reaches 180 and
  // green 200 at most, so no channel spills into its neighbour.
  FillRows(b, [](TSysBitmap* s, int x, int y) { s->Row32(y)[x] = 0xFF000000u | (x * 30 << 16) | (y * 50 << 8) | (x + y * 7); });
  EXPECT_TRUE(tex->GetSurface(0)->UnlockRect(b));
  // UnlockRect takes the pointer by reference and clears it, so the bitmap cannot be used after
  // unlocking.
  EXPECT_EQ(b, nullptr);
  return tex;
}

TEST(DX11Renderer, OrientationIsKeptThroughUploadTargetAndReadBack) {
  QV_REQUIRE_GL();
  TOffscreen o(7, 5);
  o.Begin();
  o.ClearAll(0xFF000000);
  auto image = AsymmetricImage(o.Renderer.Get());
  // White vertices and copy mode leave the texture's own colours unchanged, which allows exact
  // comparison.
  auto copy = Ref<TDrawOperator>::Adopt(o.Renderer->CreateShader(EngineShader(esStraightWhite), bmCopy, 0));
  ASSERT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 7, 5, 0xFFFFFFFF), copy.Get(), image.Get()));
  auto direct = o.ReadBack();
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      ASSERT_EQ(Pixel(direct.Get(), x, y), 0xFF000000u | (x * 30 << 16) | (y * 50 << 8) | (x + y * 7)) << x << "," << y;

  // Image → render target → texture → back buffer.
  auto target = Ref<T3DTexture>::Adopt(o.Renderer->CreateTexture(tkTarget, TSize{7, 5}, TSize{7, 5}, false));
  ASSERT_TRUE(o.Renderer->SetTargetSurface(target->GetSurface(0), false));
  ASSERT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 7, 5, 0xFFFFFFFF), copy.Get(), image.Get()));
  // A null target selects the back buffer again.
  ASSERT_TRUE(o.Renderer->SetTargetSurface(nullptr, false));
  // Wipes the first drawing; otherwise its pixels could pass for the result of the round trip.
  o.ClearAll(0xFF000000);
  ASSERT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 7, 5, 0xFFFFFFFF), copy.Get(), target.Get()));
  auto round = o.ReadBack();
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(Pixel(round.Get(), x, y), Pixel(direct.Get(), x, y)) << x << "," << y;
  // The render target itself reads back the same way.
  auto rt = Ref<TSysBitmap>::Adopt(CreateSysBitmap(7, 5, pfA8R8G8B8));
  ASSERT_TRUE(target->GetSurface(0)->CopyToBitmap(rt.Get()));
  // Two opposite corners are enough to expose a flip in either direction.
  EXPECT_EQ(Pixel(rt.Get(), 6, 0), Pixel(direct.Get(), 6, 0));
  EXPECT_EQ(Pixel(rt.Get(), 0, 4), Pixel(direct.Get(), 0, 4));
}

TEST(DX11Renderer, TwoRenderTargetsAtOnce) {
  QV_REQUIRE_GL();
  TOffscreen o(4, 4);
  o.Begin();
  // Each output writes its own constant colour, so swapped targets would show as red and blue
  // exchanged.
  const std::string code =
      "#version 330 core\n"
      "layout(location = 0) out vec4 SV_Target0;\n"
      "layout(location = 1) out vec4 SV_Target1;\n"
      "void main() { SV_Target0 = vec4(1.0, 0.0, 0.0, 1.0); SV_Target1 = vec4(0.0, 0.0, 1.0, 1.0); }\n";
  auto shader = Ref<TDrawOperator>::Adopt(o.Renderer->CreateShader(code, bmCopy, 0));
  auto a = Ref<T3DTexture>::Adopt(o.Renderer->CreateTexture(tkTarget, TSize{4, 4}, TSize{4, 4}, false));
  auto b = Ref<T3DTexture>::Adopt(o.Renderer->CreateTexture(tkTarget, TSize{4, 4}, TSize{4, 4}, false));
  T3DSurface* targets[2] = {a->GetSurface(0), b->GetSurface(0)};
  ASSERT_TRUE(o.Renderer->SetTargetSurfaces(targets, 2));
  EXPECT_EQ(o.Renderer->GetTargetSurface(), targets[0]);
  EXPECT_EQ(o.Renderer->SecondTarget.Get(), targets[1]);
  TClearParams p;
  p.Color = 0xFF00FF00;
  TRect all{0, 0, 4, 4};
  ASSERT_TRUE(o.Renderer->Clear(&all, 1, p));  // clears both
  // The quad covers columns 0 and 1 only; columns 2 and 3 keep the green of the clear, which
  // proves that the clear reached both targets.
  ASSERT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 2, 4, 0xFFFFFFFF), shader.Get()));
  auto ra = Ref<TSysBitmap>::Adopt(CreateSysBitmap(4, 4, pfA8R8G8B8));
  auto rb = Ref<TSysBitmap>::Adopt(CreateSysBitmap(4, 4, pfA8R8G8B8));
  ASSERT_TRUE(a->GetSurface(0)->CopyToBitmap(ra.Get()));
  ASSERT_TRUE(b->GetSurface(0)->CopyToBitmap(rb.Get()));
  EXPECT_EQ(Pixel(ra.Get(), 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(rb.Get(), 1, 3), 0xFF0000FFu);
  EXPECT_EQ(Pixel(ra.Get(), 3, 0), 0xFF00FF00u);
  EXPECT_EQ(Pixel(rb.Get(), 3, 3), 0xFF00FF00u);
}

TEST(DX11Renderer, SetTransformComposesTheStages) {
  QV_REQUIRE_GL();
  TOffscreen o(4, 4);
  TMatrix4 a = TMatrix4::Identity(), b = TMatrix4::Identity(), c = TMatrix4::Identity();
  // The entries are placed so that order matters: a × b has 2 * 3 = 6 at [0][2], while b × a has 0
  // there.
  a.m[0][1] = 2;
  b.m[1][2] = 3;
  c.m[3][0] = 5;
  c.m[2][2] = 7;
  ASSERT_TRUE(o.Renderer->SetTransform(0, a));
  ASSERT_TRUE(o.Renderer->SetTransform(1, b));
  ASSERT_TRUE(o.Renderer->SetTransform(2, c));
  TMatrix4 ab, abc;
  Multiply4x4(ab, a, b);
  Multiply4x4(abc, ab, c);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // Matrices holds running products rather than the matrices passed in: entry 1 is stage 0
      // times stage 1, and entry 2 multiplies that by stage 2.
      EXPECT_FLOAT_EQ(o.Renderer->Matrices[1].m[i][j], ab.m[i][j]);
      EXPECT_FLOAT_EQ(o.Renderer->Matrices[2].m[i][j], abc.m[i][j]);
    }
  EXPECT_FLOAT_EQ(abc.m[0][2], 42);  // a's 2 at [0][1] × b's 3 at [1][2] × c's 7 at [2][2]
  // Kind 2 alone multiplies the previous M1.
  ASSERT_TRUE(o.Renderer->SetTransform(2, TMatrix4::Identity()));
  // Expects 3. Multiplying the previous entry 2 instead would give 3 * 7 = 21.
  EXPECT_FLOAT_EQ(o.Renderer->Matrices[2].m[1][2], ab.m[1][2]);
  // Kinds run from 0 to 2; others are refused.
  EXPECT_FALSE(o.Renderer->SetTransform(3, a));
}

TEST(DX11Renderer, TransformPlacesGeometryWhereTheMatrixSays) {
  QV_REQUIRE_GL();
  TOffscreen o(8, 8);
  o.Begin();
  o.ClearAll(0xFF000000);
  // The view stage shifts by 4 pixels right and 2 down.
  TMatrix4 shift = TMatrix4::Identity();
  // The shift sits in row 3 because points are row vectors multiplied from the left.
  shift.m[3][0] = 4;
  shift.m[3][1] = 2;
  // Set in ascending order, since each stage is multiplied onto the product of those before it.
  o.Renderer->SetTransform(0, shift);
  o.Renderer->SetTransform(1, PixelProjection(8, 8));
  o.Renderer->SetTransform(2, TMatrix4::Identity());
  auto shader = Solid(o.Renderer.Get(), bmCopy);
  // The quad from (0,0) to (2,2) lands on columns 4 and 5 and rows 2 and 3, so (6,2) is just
  // outside.
  ASSERT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 2, 2, 0xFFFFFFFF), shader.Get()));
  auto bmp = o.ReadBack();
  EXPECT_EQ(Pixel(bmp.Get(), 4, 2), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(bmp.Get(), 5, 3), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(bmp.Get(), 0, 0), 0xFF000000u);
  EXPECT_EQ(Pixel(bmp.Get(), 6, 2), 0xFF000000u);
}

TEST(DX11Renderer, CullingFollowsTheRasterState) {
  QV_REQUIRE_GL();
  TOffscreen o(4, 4);
  o.Begin();
  auto shader = Solid(o.Renderer.Get(), bmCopy);
  // Quad() winds clockwise on screen: Direct3D's front face.
  std::vector<TVertexParams> back = Quad(0, 0, 4, 4, 0xFFFFFFFF);
  // Exchanging two corners of each triangle reverses its winding while it covers the same pixels.
  std::swap(back[1], back[2]);
  std::swap(back[4], back[5]);
  for (bool noCulling : {true, false}) {
    o.ClearAll(0xFF000000);
    ASSERT_TRUE(o.Renderer->SetRasterState(noCulling));
    ASSERT_TRUE(DrawQuads(o.Renderer.Get(), back, shader.Get()));
    EXPECT_EQ(Pixel(o.ReadBack().Get(), 2, 2), noCulling ? 0xFFFFFFFFu : 0xFF000000u);
    o.ClearAll(0xFF000000);
    // The front face must appear in both states; without this check, a state that culled
    // everything would pass.
    ASSERT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 4, 4, 0xFFFFFFFF), shader.Get()));
    EXPECT_EQ(Pixel(o.ReadBack().Get(), 2, 2), 0xFFFFFFFFu);
  }
}

TEST(DX11Renderer, SelectedShaderGivesWayToTheClearShader) {
  QV_REQUIRE_GL();
  TOffscreen o(4, 4);
  o.Begin();
  o.ClearAll(0xFF000000);
  auto texShader = Ref<TDrawOperator>::Adopt(o.Renderer->CreateShader(EngineShader(esTexture), bmCopy, 0));
  // A texture shader is selected but no texture is given. The partial clear draws with a shader of
  // its own, so its colour must not depend on this selection.
  ASSERT_TRUE(o.Renderer->SetShader(texShader.Get()));
  TRect left{0, 0, 2, 4};
  TClearParams p;
  p.Color = 0xFFFF00FF;
  ASSERT_TRUE(o.Renderer->Clear(&left, 1, p));
  EXPECT_EQ(Pixel(o.ReadBack().Get(), 1, 1), 0xFFFF00FFu);
  // Deselected while texShader is still held: at the end of the scope it is released before the
  // renderer.
  o.Renderer->SetShader(nullptr);
}

TEST(DX11Renderer, LostDeviceIsDetectedAndReported) {
  QV_REQUIRE_GL();
  // Static because the hooks are lambdas without captures, which cannot reach ordinary locals.
  // They are emptied below, as statics outlive one run of the test.
  static std::vector<std::string> log;
  static int lost = 0;
  log.clear();
  lost = 0;
  TDX11LogHook old = DX11LogHook;
  DX11LogHook = [](const std::string& line) { log.push_back(line); };
  TOffscreen o(8, 8);
  o.Renderer->OnDeviceLost = TMethod<void(T3DRenderer*)>::FromCode([](void*, T3DRenderer*) { ++lost; }, nullptr);
  o.Begin();
  o.ClearAll(0xFF000000);
  ASSERT_TRUE(o.Renderer->EndScene());
  o.Renderer->DXDevice->Device->InjectDeviceRemoved();
  // The loss is noticed when the scene ends: the call fails, State becomes 1 and the callback runs
  // once.
  EXPECT_FALSE(o.Renderer->EndScene());
  EXPECT_EQ(o.Renderer->State, 1);
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(o.Renderer->BeginScene());
  auto bmp = Ref<TSysBitmap>::Adopt(CreateSysBitmap(8, 8, pfA8r8g8b8));
  T3DSurface* bb = nullptr;
  o.Renderer->GetBackBuffer(bb);
  // Reading back from a lost device fails without raising the callback again.
  EXPECT_FALSE(bb->CopyToBitmap(bmp.Get()));
  EXPECT_EQ(lost, 1);  // reported once
  DX11LogHook = old;
  bool found = false;
  // The logged number is 0x087A0005 in decimal, which is the error code without its top bit.
  for (const auto& l : log) found |= l == "DX11Error code= 142213125";  // 0x887A0005
  EXPECT_TRUE(found);
}

TEST(DX11Renderer, NoGLContextMeansNoDirect3D) {
  QV_REQUIRE_GL();
  platform::SetGLContextCreationBlocked(true);
  EXPECT_FALSE(Direct3DAvailable());
  {
    // The inner scope destroys this renderer before creation is allowed again. Without a context
    // it can still be constructed, but each use reports failure through false or null.
    TOffscreen o(8, 8);
    EXPECT_FALSE(o.Renderer->IsReady());
    EXPECT_FALSE(o.Renderer->BeginScene());
    EXPECT_EQ(o.Renderer->CreateTexture(tkImage, TSize{4, 4}, TSize{4, 4}, false), nullptr);
  }
  platform::SetGLContextCreationBlocked(false);
  EXPECT_TRUE(Direct3DAvailable());
}

// As the encoder does: the renderer and its resources are made on one thread, which
// then waits while a render thread draws and reads back frames; afterwards the first
// thread draws again.
TEST(DX11Renderer, RendererMadeOnOneThreadDrawsOnAnother) {
  QV_REQUIRE_GL();
  TOffscreen o(16, 16);
  // The error count is compared as a difference, so errors from earlier tests do not matter.
  const uint32_t errorsBefore = platform::D3D11GLErrorCount();
  auto shader = Ref<TDrawOperator>::Adopt(o.Renderer->CreateShader(EngineShader(esStraightWhite), bmCopy, 0));
  T3DTexture* t = o.Renderer->CreateTexture(tkImage, TSize{16, 16}, TSize{16, 16}, false);
  TBitmap* b = t->GetSurface(0)->LockRect(TRect{0, 0, 16, 16}, 0);
  FillRows(b, [](TSysBitmap* s, int x, int y) { s->Row32(y)[x] = 0xFF4080C0u; });
  t->GetSurface(0)->UnlockRect(b);
  // Filled by the render thread and read only after join, so it needs no lock.
  std::vector<uint32_t> seen;
  std::thread render([&] {
    for (int frame = 0; frame < 3; ++frame) {
      o.Begin();
      o.ClearAll(0xFF000000);
      DrawQuads(o.Renderer.Get(), Quad(0, 0, 8, 16, 0xFFFFFFFF), shader.Get(), t);
      o.Renderer->EndScene();
      auto back = o.ReadBack();
      seen.push_back(Pixel(back.Get(), 3, 3));
      seen.push_back(Pixel(back.Get(), 12, 3));
    }
  });
  render.join();
  for (size_t i = 0; i < seen.size(); i += 2) {
    EXPECT_EQ(seen[i], 0xFF4080C0u) << "frame " << i / 2;
    EXPECT_EQ(seen[i + 1], 0xFF000000u) << "frame " << i / 2;
  }
  // No clear here: the left half must still show the last frame of the render thread while the new
  // quad fills just the right half.
  o.Begin();
  auto solid = Solid(o.Renderer.Get(), bmCopy);
  DrawQuads(o.Renderer.Get(), Quad(8, 0, 16, 16, 0xFF00FF00), solid.Get());
  o.Renderer->EndScene();
  auto back = o.ReadBack();
  EXPECT_EQ(Pixel(back.Get(), 3, 3), 0xFF4080C0u);  // the render thread's frame
  EXPECT_EQ(Pixel(back.Get(), 12, 3), 0xFF00FF00u);
  // Freed before the final count so that errors raised by the release are included.
  t->Free();
  EXPECT_EQ(platform::D3D11GLErrorCount(), errorsBefore);
}

TEST(DX11Renderer, TextureMadeOnAnotherThreadAppearsInTheNextFrame) {
  QV_REQUIRE_GL();
  TOffscreen o(16, 16);
  uint32_t errorsBefore = platform::D3D11GLErrorCount();
  auto shader = Ref<TDrawOperator>::Adopt(o.Renderer->CreateShader(EngineShader(esStraightWhite), bmCopy, 0));
  // Atomic because the drawing loop polls it while the loader thread is running.
  std::atomic<bool> done{false};
  T3DTexture* made = nullptr;
  std::thread loader([&] {
    // As a loader thread does: make, lock, fill, unlock, while the main thread draws.
    for (int round = 0; round < 20; ++round) {
      T3DTexture* t = o.Renderer->CreateTexture(tkImage, TSize{16, 16}, TSize{16, 16}, false);
      TBitmap* b = t->GetSurface(0)->LockRect(TRect{0, 0, 16, 16}, 0);
      FillRows(b, [](TSysBitmap* s, int x, int y) { s->Row32(y)[x] = 0xFF00C0FFu; });
      t->GetSurface(0)->UnlockRect(b);
      // The first 19 textures are freed at once, which mixes creation and release with the main
      // thread's drawing; the last one is kept for the final check.
      if (round < 19) t->Free();
      else made = t;
    }
    done = true;
  });
  int frames = 0;
  // Draws at least three frames even if the loader finishes before the first one.
  while (!done || frames < 3) {
    o.Begin();
    o.ClearAll(0xFF000000);
    auto solid = Solid(o.Renderer.Get(), bmCopy);
    DrawQuads(o.Renderer.Get(), Quad(0, 0, 16, 16, 0xFF808080), solid.Get());
    o.Renderer->EndScene();
    ++frames;
  }
  // The pointer made is a plain variable; joining first guarantees that the loader's write to it
  // is visible here.
  loader.join();
  o.Begin();
  // Covers the whole device, so the grey of the earlier frames can remain only if the texture
  // fails to appear.
  ASSERT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 16, 16, 0xFFFFFFFF), shader.Get(), made));
  o.Renderer->EndScene();
  EXPECT_EQ(Pixel(o.ReadBack().Get(), 9, 9), 0xFF00C0FFu);
  made->Free();
  EXPECT_EQ(platform::D3D11GLErrorCount(), errorsBefore);
}
