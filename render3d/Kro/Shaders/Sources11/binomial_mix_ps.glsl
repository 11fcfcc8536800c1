#version 330 core
// Texture 0 moved towards the horizontal binomial of texture 1 by slot 0.z (slot 0.xy =
// the texel size).
uniform sampler2D ps_t0;
uniform sampler2D ps_t1;
layout(std140) uniform ps_b0 {
  vec4 InvTexSize;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

vec4 At(float k) { return texture(ps_t1, clamp(vTexCoord.zw + vec2(k * Params.InvTexSize.x, 0.0), 0.0, 1.0)); }

void main() {
  vec4 base = texture(ps_t0, vTexCoord.xy);
  vec4 blur = (At(-2.0) + At(2.0) + 4.0 * (At(-1.0) + At(1.0)) + 6.0 * At(0.0)) / 16.0;
  SV_Target0 = base + (blur - base) * Params.InvTexSize.z;
}
