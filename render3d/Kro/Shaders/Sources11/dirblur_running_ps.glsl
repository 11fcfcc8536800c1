#version 330 core
// Two outputs along a direction: the running mean (texture 0, kSize.x taps) and the
// running maximum (texture 1, kSize.y taps).
#include "dirblur.glsl"
uniform sampler2D ps_t1;
layout(location = 1) out vec4 SV_Target1;

void main() {
  float n = max(Params.KSize.x, 1.0), nm = max(Params.KSize.y, 1.0);
  float whole = floor(n), part = n - whole;
  vec4 sum = vec4(0.0), m = vec4(0.0);
  for (int i = 0; i < 64; ++i) {
    if (float(i) >= max(whole, nm)) break;
    vec2 at = TapAt(float(i));
    if (float(i) < whole) sum += texture(ps_t0, at);
    if (float(i) < nm) m = max(m, texture(ps_t1, at));
  }
  if (part > 0.0) sum += At(whole) * part;
  SV_Target0 = sum / n;
  SV_Target1 = m;
}
