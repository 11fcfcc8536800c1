#version 330 core
// Frame conversion for the encoder: two fields woven, colour unchanged.
uniform sampler2D ps_t0;
uniform sampler2D ps_t1;

// u0 = texture size in texels, u1 = one texel, u2 = the last output texel.
layout(std140) uniform ps_b0 {
  vec4 u0;
  vec4 u1;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

vec4 Convert(vec4 c) {
  return c;
}

void main() {
  // Even rows from the second input, odd rows from the first.
  float row = floor(vTexCoord.y * Params.u0.y);
  vec4 c = mod(row, 2.0) >= 1.0 ? texture(ps_t0, vTexCoord.xy) : texture(ps_t1, vTexCoord.xy);
  SV_Target0 = Convert(c);
}
