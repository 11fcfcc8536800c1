/*
 * Checks that drawing through the abstract engine can be recorded and read back without a GL
 * context. A helper creates the device, textures, shader and vertex list, draws one frame, and the
 * first test compares the log with the values the helper passed in. Both tests swap in the
 * recording engine through a scope object, because EngineFactory and Direct3DAvailable are shared
 * hooks; the second checks that the earlier hooks return when the scope ends.
 */
#include <gtest/gtest.h>

#include "platform/GLContext.h"
#include "render3d/RecordingRenderer.h"

using namespace qv;
using namespace qv::test;

namespace {

// Draws the way a layer above the engine does: through the abstract engine only.
void DrawTintedQuad(T3DEngine* engine, TRecording& log, T3DSurface*& offscreenTarget) {
  auto device = Ref<TRendererDevice>::Adopt(engine->CreateOffscreenDevice(64, 32));
  auto renderer = Ref<T3DRenderer>::Adopt(engine->CreateRenderer(device.Get(), TDisplayInfo{}));
  auto texture = Ref<T3DTexture>::Adopt(renderer->CreateTexture(0, TSize{16, 16}, TSize{16, 16}, true));
  auto target = Ref<T3DTexture>::Adopt(renderer->CreateTexture(3, TSize{64, 32}, TSize{64, 32}, false));
  auto shader = Ref<TDrawOperator>::Adopt(renderer->CreateShader("tint", bmPremultiplied, 1));
  auto list = Ref<T3DVertexList>::Adopt(renderer->CreateVertexList(0, 0, 0));
  TBitmap* pixels = texture->GetSurface(0)->LockRect(TRect{0, 0, 16, 16}, 0);
  texture->GetSurface(0)->UnlockRect(pixels);
  // Drops whatever the setup above logged, so the caller can compare the entire list of operations
  // with this one frame.
  log.Calls.clear();

  renderer->BeginScene();
  renderer->SetTargetSurface(target->GetSurface(0), false);
  TMatrix4 scale = TMatrix4::Identity();
  scale.m[0][0] = 2;
  renderer->SetTransform(0, scale);
  renderer->SetTransform(1, scale);
  renderer->SetTransform(2, TMatrix4::Identity());
  TRect all{0, 0, 64, 32};
  TClearParams clear;
  clear.Color = 0xFF102030;
  renderer->Clear(&all, 1, clear);
  renderer->SetShader(shader.Get());
  renderer->SetShaderParams(0, {0.5f, 0.25f});
  // X equals the index, so the last of the two triangles' six vertices carries 5, which the caller
  // looks for in the recorded draw.
  std::vector<TVertexParams> v(6);
  for (int i = 0; i < 6; ++i) v[size_t(i)].X = float(i);
  list->SetTriangles(0, 2);
  list->SetVertices(0, v, 0, 6);
  T3DTexture* textures[1] = {texture.Get()};
  renderer->DrawVertexList(textures, 1, list.Get(), shader.Get());
  renderer->EndScene();
  // The local reference to the texture ends on return, so the caller only compares this address
  // and does not dereference it.
  offscreenTarget = target->GetSurface(0);
  EXPECT_EQ(log.Last("DrawVertexList")->Objects[2], texture.Get());
}

}  // namespace

// The double needs no GL: with context creation blocked, a layer above still draws into
// it, and the recording shows what it drew.
TEST(RecordingRenderer, RecordsDrawsWithoutGL) {
  platform::SetGLContextCreationBlocked(true);
  {
    // Declared before the engine, so the engine is released first, while the recording hooks and
    // log still exist.
    TRecordingEngineScope scope;
    ASSERT_TRUE(Direct3DAvailable());
    auto engine = Ref<T3DEngine>::Adopt(EngineFactory());
    T3DSurface* target = nullptr;
    DrawTintedQuad(engine.Get(), scope.Log, target);

    EXPECT_EQ(scope.Log.Ops(), (std::vector<std::string>{"BeginScene", "SetTargetSurface", "SetTransform",
                                                          "SetTransform", "SetTransform", "Clear", "SetShader",
                                                          "SetShaderParams", "DrawVertexList", "EndScene"}));
    const TRecordedCall* draw = scope.Log.Last("DrawVertexList");
    ASSERT_NE(draw, nullptr);
    ASSERT_EQ(draw->Vertices.size(), 6u);
    EXPECT_EQ(draw->Vertices[5].X, 5.0f);
    EXPECT_EQ(draw->Target, target);
    EXPECT_EQ(draw->Transform.m[0][0], 4.0f);  // the stages multiply: 2 × 2 × 1
    EXPECT_EQ(scope.Log.Last("Clear")->Numbers[0], double(0xFF102030u));
    // The first argument is logged ahead of the values; 0.5 and 0.25 are exact in binary, so float
    // to double keeps them equal.
    EXPECT_EQ(scope.Log.Last("SetShaderParams")->Numbers, (std::vector<double>{0, 0.5, 0.25}));
  }
  platform::SetGLContextCreationBlocked(false);
}

TEST(RecordingRenderer, ScopeRestoresTheEngineHooks) {
  TEngineFactoryHook factory = EngineFactory;
  TDirect3DAvailableHook available = Direct3DAvailable;
  {
    TRecordingEngineScope scope;
    EXPECT_NE(EngineFactory, factory);
  }
  EXPECT_EQ(EngineFactory, factory);
  EXPECT_EQ(Direct3DAvailable, available);
}
