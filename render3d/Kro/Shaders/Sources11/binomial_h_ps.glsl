#version 330 core
// 5-tap binomial (1, 4, 6, 4, 1) / 16 horizontally; slot 0.xy = the texel size.
uniform sampler2D ps_t0;

layout(std140) uniform ps_b0 {
  vec4 InvTexSize;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

vec4 At(float k) { return texture(ps_t0, clamp(vTexCoord.xy + k * vec2(Params.InvTexSize.x, 0.0), 0.0, 1.0)); }

void main() {
  SV_Target0 = (At(-2.0) + At(2.0) + 4.0 * (At(-1.0) + At(1.0)) + 6.0 * At(0.0)) / 16.0;
}
