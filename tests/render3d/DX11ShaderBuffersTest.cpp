/*
 * Exercises the path from shader parameters and vertex data to GPU buffers. Parameter types become
 * byte layouts, the layouts size the constant and vertex buffers, and SetShaderParams gathers
 * values until a shader's constant buffer can be built. Later tests draw with such shaders on a
 * small offscreen target and read pixels back, so a wrong offset shows as a wrong colour and a
 * refused shader as a failed draw. Tests that need a device begin with QV_REQUIRE_GL; the layout
 * and source table tests do without one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/platform/GLRequired.h"
#include "render3d/Render3DTestUtil.h"
#include "render3d/ShaderSources.h"

using namespace qv;
using namespace qv::test;


// In these cases PackConstantLayout never lets a vector straddle a 16-byte register and rounds the
// total up to a whole one. For {Float, Vector2, Vector3} the float sits at 0, the Vector2 aligns
// to 8 and ends at 16, the Vector3 takes 16 to 28, and the total becomes 32.
TEST(DX11Buffers, LayoutsTightForVerticesStd140ForConstants) {
  TDXParamsList v = TDX11VertexList::GPULayout();
  EXPECT_EQ(v.Size, 48);
  // Offsets holds one entry more than there are parameters: the last equals Size, so a parameter's
  // extent is the difference between two neighbours.
  EXPECT_EQ(v.Offsets, (std::vector<int32_t>{0, 16, 32, 48}));
  struct TCase {
    std::vector<TDXParamType> Types;
    std::vector<int32_t> Offsets;  // with the total last
  };
  const TCase cases[] = {
      {{dxpt_Vector2, dxpt_Vector3}, {0, 16, 32}},  // the float3 moves to the next register
      {{dxpt_Float, dxpt_Vector2, dxpt_Vector3}, {0, 8, 16, 32}},
      {{dxpt_Float, dxpt_Float, dxpt_Float, dxpt_Float}, {0, 4, 8, 12, 16}},
      {{dxpt_Vector3, dxpt_Float}, {0, 12, 16}},
      {{dxpt_Matrix, dxpt_Float}, {0, 64, 80}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(PackConstantLayout(MakeParamsList(c.Types)).Offsets, c.Offsets);
  }
  // Unpacked, the same pair as in the first case stays tight: 8 bytes, then 12 more, giving 20
  // instead of 32.
  EXPECT_EQ(MakeParamsList({dxpt_Vector2, dxpt_Vector3}).Offsets, (std::vector<int32_t>{0, 8, 20}));
}

TEST(DX11Buffers, ConstantBufferSizesAndMapping) {
  QV_REQUIRE_GL();
  TOffscreen o(4, 4);
  TDXDevice* dev = o.Renderer->DXDevice;
  struct TCase {
    std::vector<TDXParamType> Types;
    uint32_t Width;
  };
  // The buffer's width is the packed total rounded up to a multiple of 64. A lone Vector4 takes 16
  // bytes and gets 64; a matrix plus a float packs to 80 and gets 128.
  for (const TCase& c : {TCase{{dxpt_Vector4}, 64}, TCase{{dxpt_Matrix}, 64}, TCase{{dxpt_Matrix, dxpt_Float}, 128}}) {
    auto b = MakeRef<TDXConstantBuffer>(dev, MakeParamsList(c.Types));
    EXPECT_TRUE(b->Valid);
    EXPECT_EQ(b->ByteWidth(), c.Width);
  }
  auto b = MakeRef<TDXConstantBuffer>(dev, MakeParamsList({dxpt_Vector4, dxpt_Float}));
  ASSERT_TRUE(b->Map());
  EXPECT_FALSE(b->Map());  // the first mapping stays
  uint8_t* p = nullptr;
  // Index 2 is one past the last of the two parameters, so no bytes are available and the pointer
  // stays null.
  EXPECT_EQ(b->GetParamPtr(2, p), 0);
  EXPECT_EQ(p, nullptr);
  // The answer counts the bytes from the parameter to the end of the layout, padding included: 32
  // - 16 = 16, although the float itself needs 4.
  EXPECT_EQ(b->GetParamPtr(1, p), 16 - 0);  // offset 16, up to the std140 total of 32
  float before[4];
  b->GetParamPtr(0, p);
  // The old bytes are saved rather than assumed to be zero, so the check below holds whatever the
  // fresh mapping contains.
  std::memcpy(before, p, 16);
  b->SetVector3(0, 9, 9, 9);  // wrong type: nothing written
  EXPECT_EQ(std::memcmp(before, p, 16), 0);
  b->SetVector4(0, TVector4{1, 2, 3, 4});
  // p still points at parameter 0 in the mapped memory, so the vector's last component must appear
  // there at once, before Unmap.
  EXPECT_EQ(reinterpret_cast<float*>(p)[3], 4.0f);
  EXPECT_TRUE(b->Unmap());
}

TEST(DX11Buffers, VertexAndIndexLists) {
  QV_REQUIRE_GL();
  TOffscreen o(4, 4);
  TDXDevice* dev = o.Renderer->DXDevice;
  // A request for no vertices still makes room for one, so the buffer is never created empty.
  auto zero = MakeRef<TDXVertexList>(dev, TDX11VertexList::GPULayout(), 0);
  EXPECT_EQ(zero->Capacity, 1);
  auto six = MakeRef<TDXVertexList>(dev, TDX11VertexList::GPULayout(), 6);
  ASSERT_TRUE(six->Map());
  TVector4 recs[3];
  // Writing from vertex 5 of 6 leaves room for a single record, so the answer is 1 even though
  // both limits passed in are larger.
  EXPECT_EQ(six->WriteVector4s(5, 0, recs, 2, 100), 1);
  EXPECT_EQ(six->WriteVector4s(0, 0, recs, 2, 2), 2);
  six->Unmap();

  auto list = Ref<TDX11VertexList>::Adopt(static_cast<TDX11VertexList*>(o.Renderer->CreateVertexList(0, 0, 0)));
  ASSERT_TRUE(list->SetTriangles(0, 2));
  TDXIndexList* first = list->IndexBuffer;
  ASSERT_TRUE(list->SetTriangles(0, 2));
  // An unchanged triangle count keeps the index buffer. Three triangles need 3 × 3 = 9 indices,
  // more than the 6 in place, so the capacity grows.
  EXPECT_EQ(list->IndexBuffer, first);
  ASSERT_TRUE(list->SetTriangles(0, 3));
  EXPECT_EQ(list->IndexBuffer->Capacity, 9);
  ASSERT_TRUE(list->SetVertices(0, std::span<const TVertexParams>(), 0, 0));
  EXPECT_EQ(list->VertexBuffer->Capacity, 1);
  // A count past the caller's array is cut to the array.
  TVertexParams two[2];
  ASSERT_TRUE(list->SetVertices(0, two, 0, 50));
  EXPECT_EQ(list->VertexBuffer->Capacity, 2);
}

// The shader is created for three parameters. They must arrive in index order, and the constant
// buffer appears once the third is stored, because its layout depends on the types of all three.
TEST(DX11Shaders, ParamsFillTheConstantBufferInOrder) {
  QV_REQUIRE_GL();
  TOffscreen o(4, 4);
  auto sh = Ref<TDX11Shader>::Adopt(
      static_cast<TDX11Shader*>(o.Renderer->CreateShader(EngineShader(esSolid), bmCopy, 3)));
  ASSERT_TRUE(o.Renderer->SetShader(sh.Get()));
  // Index 2 before 0 and 1 stores nothing.
  o.Renderer->SetShaderParams(2, {1, 2});
  EXPECT_TRUE(sh->Constants.empty());
  EXPECT_EQ(sh->PixelConstants, nullptr);
  o.Renderer->SetShaderParams(0, {1});
  o.Renderer->SetShaderParams(1, {1, 2, 3});
  EXPECT_EQ(sh->PixelConstants, nullptr);
  o.Renderer->SetShaderParams(2, {5, 6});
  ASSERT_NE(sh->PixelConstants, nullptr);
  // Each type follows from how many values were passed: one gives Float, three Vector3, two
  // Vector2. The Vector3 skips to 16, the Vector2 starts at 32 and ends at 40, and the total
  // rounds up to 48.
  EXPECT_EQ(sh->PixelConstants->Layout.Types, (std::vector<TDXParamType>{dxpt_Float, dxpt_Vector3, dxpt_Vector2}));
  EXPECT_EQ(sh->PixelConstants->Layout.Offsets, (std::vector<int32_t>{0, 16, 32, 48}));
  o.Renderer->SetShaderParams(1, {7, 8, 9});
  EXPECT_EQ(sh->Constants[1]->Values, (std::vector<float>{7, 8, 9}));
  // Passes if index 3 is refused or if nothing was stored for it; it fails when the call succeeds
  // and the list has grown past three.
  EXPECT_FALSE(o.Renderer->SetShaderParams(3, {1}) && sh->Constants.size() > 3);
  o.Renderer->SetShader(nullptr);
}

TEST(DX11Shaders, PixelConstantsReachTheShaderAtStd140Offsets) {
  QV_REQUIRE_GL();
  TOffscreen o(4, 4);
  o.Begin();
  o.ClearAll(0xFF000000);
  // The vertex stage keeps its matrix at b0 while the pixel stage reads its own b0.
  const std::string code =
      "#version 330 core\n"
      "layout(std140) uniform ps_b0 { vec2 offset; vec3 chromamap; } Params;\n"
      "layout(location = 0) out vec4 SV_Target0;\n"
      "void main() { SV_Target0 = vec4(Params.chromamap, Params.offset.y); }\n";
  // The shader puts the constants straight into the pixel. std140 places offset at 0 and chromamap
  // at 16; a tight upload would put chromamap at 8 and change the colours checked below.
  auto sh = Ref<TDrawOperator>::Adopt(o.Renderer->CreateShader(code, bmCopy, 2));
  ASSERT_TRUE(o.Renderer->SetShader(sh.Get()));
  o.Renderer->SetShaderParams(0, {0.25f, 1.0f});
  o.Renderer->SetShaderParams(1, {1.0f, 0.5f, 0.0f});
  auto solid = Ref<TDrawOperator>::Adopt(o.Renderer->CreateShader(EngineShader(esSolid), bmCopy, 0));
  // The quad is white, so the solid shader alone would leave blue at 0xFF. The zero blue below
  // shows that the shader given to SetShader takes the place of the one passed with the draw.
  ASSERT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 4, 4, 0xFFFFFFFF), solid.Get()));
  o.Renderer->SetShader(nullptr);
  uint32_t px = Pixel(o.ReadBack().Get(), 2, 2);
  EXPECT_EQ(px >> 24, 0xFFu);
  EXPECT_EQ(px >> 16 & 0xFF, 0xFFu);
  // 0.5 × 255 is 127.5, which may round either way, hence the tolerance of 1.
  EXPECT_NEAR(int(px >> 8 & 0xFF), 128, 1);
  EXPECT_EQ(px & 0xFF, 0u);
}

TEST(DX11Shaders, EntriesAreCodeOrFileNames) {
  QV_REQUIRE_GL();
  TOffscreen o(4, 4);
  o.Begin();
  o.ClearAll(0xFF000000);
  // Exactly the marker: taken as code, refused by the driver, draws nothing.
  auto bad = Ref<TDX11Shader>::Adopt(static_cast<TDX11Shader*>(o.Renderer->CreateShader("#version", bmCopy, 0)));
  ASSERT_TRUE(bad);
  // Compiled means that source text was obtained, not that the driver accepted it: the draw that
  // follows still fails.
  EXPECT_TRUE(bad->ShaderCode.Compiled);
  EXPECT_FALSE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 4, 4, 0xFFFFFFFF), bad.Get()));
  EXPECT_EQ(Pixel(o.ReadBack().Get(), 1, 1), 0xFF000000u);
  // A file name: read from the source folder.
  auto file = Ref<TDX11Shader>::Adopt(static_cast<TDX11Shader*>(o.Renderer->CreateShader("solid_ps.glsl", bmCopy, 0)));
  EXPECT_TRUE(file->ShaderCode.Compiled);
  EXPECT_EQ(file->Created, 1);
  ASSERT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 4, 4, 0xFF00FF00), file.Get()));
  EXPECT_EQ(Pixel(o.ReadBack().Get(), 1, 1), 0xFF00FF00u);
  // A lower-case "#VERSION" is a file name too; a missing file is logged and draws nothing.
  static std::string logged;
  TDX11LogHook old = DX11LogHook;
  // The lambda captures nothing, which is why logged is static. The previous hook is put back
  // right after the call so that later tests log as before.
  DX11LogHook = [](const std::string& l) { logged = l; };
  auto missing = Ref<TDX11Shader>::Adopt(static_cast<TDX11Shader*>(o.Renderer->CreateShader("#VERSION", bmCopy, 0)));
  DX11LogHook = old;
  EXPECT_FALSE(missing->ShaderCode.Compiled);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the message free.
  EXPECT_EQ(logged.rfind("Shader compiled Error: File not Found: \"", 0), 0u) << logged;
  EXPECT_FALSE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 4, 4, 0xFFFFFFFF), missing.Get()));
}

TEST(DX11Shaders, BuiltInTableMatchesTheSourceFolder) {
  for (int slot = 0; slot < EngineShaderCount; ++slot) {
    EXPECT_TRUE(IsShaderCode(EngineShader(slot))) << slot;
  }
  // The tint and white slots share one source, so a change made for one of them changes the other
  // too.
  EXPECT_EQ(EngineShader(esPremulTint), EngineShader(esPremulWhite));
  EXPECT_EQ(EngineShader(esStraightTint), EngineShader(esStraightWhite));
  std::ifstream in(ShaderSourceFolder() + "solid_ps.glsl");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, EngineShader(esSolid));
}

TEST(DX11Shaders, PremultipliedSlotsUnmultiplyTintAndRemultiply) {
  QV_REQUIRE_GL();
  TOffscreen o(2, 2);
  auto tex = Ref<T3DTexture>::Adopt(o.Renderer->CreateTexture(tkImage, TSize{2, 2}, TSize{2, 2}, false));
  TBitmap* b = tex->GetSurface(0)->LockRect(TRect{0, 0, 2, 2}, 0);
  // Premultiplied (128, 64, 0) at alpha 128: straight (255, 128, 0).
  FillRows(b, [](TSysBitmap* s, int x, int y) { s->Row32(y)[x] = 0x80804000u; });
  tex->GetSurface(0)->UnlockRect(b);
  struct TCase {
    int Slot;
    uint32_t Color;
    float R, G, A;  // expected straight colour and alpha before premultiplying
  };
  // The fade case passes a black colour yet expects full red: its shader takes the alpha of the
  // colour and ignores the rest, while the tint shader multiplies by all channels.
  for (const TCase& c : {TCase{esPremulTint, 0x80FFFFFF, 1.0f, 128 / 255.0f, 0.25f},
                         TCase{esPremulTint, 0xFF808080, 128 / 255.0f, 0.25f, 128 / 255.0f},
                         TCase{esPremulFade, 0x80000000, 1.0f, 128 / 255.0f, 0.25f}}) {
    o.Begin();
    o.ClearAll(0x00000000);
    auto sh = Ref<TDrawOperator>::Adopt(o.Renderer->CreateShader(EngineShader(c.Slot), bmCopy, 0));
    ASSERT_TRUE(DrawQuads(o.Renderer.Get(), Quad(0, 0, 2, 2, c.Color), sh.Get(), tex.Get()));
    uint32_t px = Pixel(o.ReadBack().Get(), 0, 0);
    float a = c.A;
    // Output alpha is the texel's alpha times the colour's. For 0x80 that is 0.502 × 0.502 ≈
    // 0.252, or byte 64, and full straight red premultiplied by it is 64 as well.
    if (c.Slot == esPremulTint || c.Slot == esPremulFade) a = (128 / 255.0f) * (float(c.Color >> 24) / 255.0f);
    EXPECT_NEAR(int(px >> 24), int(std::lround(a * 255)), 1) << c.Slot;
    EXPECT_NEAR(int(px >> 16 & 0xFF), int(std::lround(c.R * a * 255)), 2) << c.Slot;
  }
}
