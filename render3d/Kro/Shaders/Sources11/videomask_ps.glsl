#version 330 core
// Luma in the texture's fourth channel as a grey mask; slot 0.x 0 keeps it, 1 inverts.
uniform sampler2D ps_t0;

layout(std140) uniform ps_b0 {
  vec4 Invert;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  float a = (texture(ps_t0, vTexCoord.xy).a - 0.0625) * 1.164384;
  float p = Params.Invert.x;
  float value = clamp(a * (1.0 - 2.0 * p) + p, 0.0, 1.0);
  SV_Target0 = vec4(vec3(value), value * vColor.a);
}
