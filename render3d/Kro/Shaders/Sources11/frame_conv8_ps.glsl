#version 330 core
// Frame conversion for the encoder: smoothed, colour unchanged.
uniform sampler2D ps_t0;

// u0 = texture size in texels, u1 = one texel, u2 = the last output texel.
layout(std140) uniform ps_b0 {
  vec4 u0;
  vec4 u1;
  vec4 u2;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

// The mean of a sample and the one below; the last row pairs with itself.
vec4 Smoothed(sampler2D t, vec2 tc) {
  float below = min(tc.y + Params.u1.y, Params.u2.y + 0.5 * Params.u1.y);
  return 0.5 * (texture(t, tc) + texture(t, vec2(tc.x, below)));
}

vec4 Convert(vec4 c) {
  return c;
}

void main() {
  vec4 c = Smoothed(ps_t0, vTexCoord.xy);
  SV_Target0 = Convert(c);
}
