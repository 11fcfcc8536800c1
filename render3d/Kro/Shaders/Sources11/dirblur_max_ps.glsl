#version 330 core
// Directional blur: the maximum of n = kSize.x taps along direction.
uniform sampler2D ps_t0;

layout(std140) uniform ps_b0 {
  vec4 Direction;
  vec4 KSize;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  float n = max(Params.KSize.x, 1.0);
  vec4 m = vec4(0.0);
  for (int i = 0; i < 64; ++i) {
    if (float(i) >= n) break;
    m = max(m, texture(ps_t0, clamp(vTexCoord.xy + float(i) * Params.Direction.xy, 0.0, 1.0)));
  }
  SV_Target0 = m;
}
