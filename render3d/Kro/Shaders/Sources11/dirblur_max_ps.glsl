#version 330 core
// Directional blur: the maximum of n = kSize.x taps along direction.
#include "dirblur.glsl"

void main() {
  float n = max(Params.KSize.x, 1.0);
  vec4 m = vec4(0.0);
  for (int i = 0; i < 64; ++i) {
    if (float(i) >= n) break;
    m = max(m, At(float(i)));
  }
  SV_Target0 = m;
}
