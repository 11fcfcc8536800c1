/*
 * Keeps one shader entry per engine slot. InitDX11EngineShaders fills the table from the embedded
 * sources; until a slot is set, it reads as an empty string.
 */
#include "render3d/DX11EngineShaders.h"

#include "render3d/ShaderSources.h"

namespace qv {

namespace {
std::string gTable[EngineShaderCount];
// Indexed by the es constants, so the order must match them; slots 3 and 5 share one source, as do
// 6 and 8.
const char* const kSources[EngineShaderCount] = {
    "matrix_vs.glsl",     "clear_vs.glsl",      "texture_ps.glsl",      "premul_tint_ps.glsl",
    "premul_fade_ps.glsl", "premul_tint_ps.glsl", "straight_tint_ps.glsl", "straight_fade_ps.glsl",
    "straight_tint_ps.glsl", "solid_ps.glsl"};
}  // namespace

const std::string& EngineShader(int slot) {
  static const std::string empty;
  return slot >= 0 && slot < EngineShaderCount ? gTable[slot] : empty;
}

void SetEngineShader(int slot, const std::string& entry) {
  if (slot >= 0 && slot < EngineShaderCount) gTable[slot] = entry;
}

void InitDX11EngineShaders() {
  for (int i = 0; i < EngineShaderCount; ++i) gTable[i] = EmbeddedShaderText(kSources[i]);
}

}  // namespace qv
