#version 330 core
// Displacement by a normal map (texture 0): the content (texture 1) is sampled at its
// coordinate + (map.xy - 0.5) * slot 0.xy; straight colour out.
uniform sampler2D ps_t0;  // normal map
uniform sampler2D ps_t1;  // content, premultiplied

layout(std140) uniform ps_b0 {
  vec4 Strength;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  vec2 offset = (texture(ps_t0, vTexCoord.xy).xy - 0.5) * Params.Strength.xy;
  vec4 c = texture(ps_t1, vTexCoord.zw + offset);
  vec3 colour = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
  SV_Target0 = vec4(colour, c.a * vColor.a);
}
