#version 330 core
// A straight-alpha texture faded by the vertex alpha.
uniform sampler2D ps_t0;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  vec4 texel = texture(ps_t0, vTexCoord.xy);
  SV_Target0 = vec4(texel.rgb, texel.a * vColor.a);
}
