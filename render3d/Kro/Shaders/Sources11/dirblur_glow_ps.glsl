#version 330 core
// Glow along a direction: the mean of n = kSize.x taps moved towards their maximum by
// kSize.y.
uniform sampler2D ps_t0;

layout(std140) uniform ps_b0 {
  vec4 Direction;
  vec4 KSize;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

vec4 At(float i) { return texture(ps_t0, clamp(vTexCoord.xy + i * Params.Direction.xy, 0.0, 1.0)); }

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
