#version 330 core
// Directional blur: the mean of n = kSize.x taps at the coordinate + i * direction,
// i = 0 .. n - 1, the last weighted by the fraction of n.
#include "dirblur.glsl"

void main() {
  float n = max(Params.KSize.x, 1.0);
  float whole = floor(n), part = n - whole;
  vec4 sum = vec4(0.0);
  for (int i = 0; i < 64; ++i) {
    if (float(i) >= whole) break;
    sum += At(float(i));
  }
  if (part > 0.0) sum += At(whole) * part;
  SV_Target0 = sum / n;
}
