#version 330 core
// Displacement with a chromatic spread: red, green and blue sampled at the offset scaled
// by slot 1.x, .y, .z, each divided by the content alpha at the undistorted coordinate.
uniform sampler2D ps_t0;  // normal map
uniform sampler2D ps_t1;  // content, premultiplied

layout(std140) uniform ps_b0 {
  vec4 Strength;
  vec4 Shifts;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  vec2 offset = (texture(ps_t0, vTexCoord.xy).xy - 0.5) * Params.Strength.xy;
  float a = texture(ps_t1, vTexCoord.zw).a;
  vec3 c = vec3(texture(ps_t1, vTexCoord.zw + offset * Params.Shifts.x).r,
                texture(ps_t1, vTexCoord.zw + offset * Params.Shifts.y).g,
                texture(ps_t1, vTexCoord.zw + offset * Params.Shifts.z).b);
  SV_Target0 = vec4(a > 0.0 ? clamp(c / a, 0.0, 1.0) : vec3(0.0), a * vColor.a);
}
