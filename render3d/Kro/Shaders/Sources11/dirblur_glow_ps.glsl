#version 330 core
// Glow along a direction: the mean of n = kSize.x taps moved towards their maximum by
// kSize.y.
#include "dirblur.glsl"

void main() {
  float n = max(Params.KSize.x, 1.0);
  float whole = floor(n), part = n - whole;
  vec4 sum = vec4(0.0), m = vec4(0.0);
  // Wide glows take one tap per pixel of their radius.
  for (int i = 0; i < 4096; ++i) {
    if (float(i) >= whole) break;
    vec4 c = At(float(i));
    sum += c;
    m = max(m, c);
  }
  if (part > 0.0) {
    vec4 c = At(whole);
    sum += c * part;
    m = max(m, c);
  }
  vec4 mean = sum / n;
  SV_Target0 = mean + (m - mean) * Params.KSize.y;
}
