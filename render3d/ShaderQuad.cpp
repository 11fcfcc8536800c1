/*
 * Draws one quad at a time with a chosen shader. Select binds the shader and its parameters, Draw
 * uploads six vertices and draws them, and Deselect unbinds; Selected carries the operator between
 * these calls.
 */
#include "render3d/ShaderQuad.h"

#include "render3d/DX11Classes.h"

namespace qv {

bool TShaderQuad::Select(TShader* shader, const std::vector<std::vector<float>>& params) {
  Selected = nullptr;
  if (!Screen || !Screen->IsReady() || !shader) return false;
  return Select(shader->GetDeviceShader(), params);
}

bool TShaderQuad::Select(TDrawOperator* op, const std::vector<std::vector<float>>& params) {
  // Cleared first and set again only once the shader and every parameter set are accepted, so
  // after a failed Select, Draw returns false.
  Selected = nullptr;
  if (!Screen || !Screen->IsReady() || !op) return false;
  T3DRenderer* r = Screen->Renderer();
  if (!r->SetShader(op)) return false;
  for (size_t i = 0; i < params.size(); ++i)
    if (!r->SetShaderParams(int32_t(i), params[i])) return false;
  Selected = op;
  return true;
}

void TShaderQuad::Deselect() {
  if (Selected && Screen && Screen->Renderer()) Screen->Renderer()->SetShader(nullptr);
  Selected = nullptr;
}

bool TShaderQuad::Draw(T3DTexture* const* textures, int32_t count, const T3DPoint* c, const TFloatRect& t0,
                       const TFloatRect& t1, TFColorA color) {
  if (!Selected || !Screen || !Screen->IsReady()) return false;
  T3DRenderer* r = Screen->Renderer();
  // Made on the first draw, then refilled by later ones.
  if (!List) List = Ref<T3DVertexList>::Adopt(r->CreateVertexList(0, 0, 0));
  if (!List) return false;
  auto vertex = [&](int k, float u, float v) {
    TVertexParams p;
    p.X = c[k].x;
    p.Y = c[k].y;
    p.Z = c[k].z;
    p.Tex[0].U = u ? t0.right : t0.left;
    p.Tex[0].V = v ? t0.bottom : t0.top;
    p.Tex[1].U = u ? t1.right : t1.left;
    p.Tex[1].V = v ? t1.bottom : t1.top;
    p.Color = color;
    return p;
  };
  // Corners 2-0-3 and 3-0-1 share the 0-3 diagonal and wind the same way; corner 3, for example,
  // takes right and bottom of both t0 and t1.
  const TVertexParams v[6] = {vertex(2, 0, 1), vertex(0, 0, 0), vertex(3, 1, 1),
                              vertex(3, 1, 1), vertex(0, 0, 0), vertex(1, 1, 0)};
  TDX11LockGuard lock;
  return List->SetTriangles(0, 2) && List->SetVertices(0, v, 0, 6) &&
         r->DrawVertexList(textures, count, List.Get(), Selected);
}

}  // namespace qv
