#version 330 core
// Texture 0 + (texture 1 - texture 0) * slot 0.x; texture 1 with the second coordinate set.
uniform sampler2D ps_t0;
uniform sampler2D ps_t1;

layout(std140) uniform ps_b0 {
  vec4 Mix;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  vec4 a = texture(ps_t0, vTexCoord.xy);
  SV_Target0 = a + (texture(ps_t1, vTexCoord.zw) - a) * Params.Mix.x;
}
