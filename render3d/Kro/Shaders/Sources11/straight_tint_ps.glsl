#version 330 core
// A straight-alpha texture tinted by the vertex colour.
uniform sampler2D ps_t0;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  SV_Target0 = texture(ps_t0, vTexCoord.xy) * vColor;
}
