#version 330 core
// Two outputs along a direction: the mean of kSize.x taps and the maximum of kSize.y
// taps, the last mean tap weighted by the fraction.
#include "dirblur.glsl"
layout(location = 1) out vec4 SV_Target1;

void main() {
  float n = max(Params.KSize.x, 1.0), nm = max(Params.KSize.y, 1.0);
  float whole = floor(n), part = n - whole;
  vec4 sum = vec4(0.0), m = vec4(0.0);
  for (int i = 0; i < 64; ++i) {
    if (float(i) >= max(whole, nm)) break;
    vec4 c = At(float(i));
    if (float(i) < whole) sum += c;
    if (float(i) < nm) m = max(m, c);
  }
  if (part > 0.0) sum += At(whole) * part;
  SV_Target0 = sum / n;
  SV_Target1 = m;
}
