#version 330 core
// The texture sample ("shaderTexture" t0 through "SampleType" s0).
uniform sampler2D ps_t0;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  SV_Target0 = texture(ps_t0, vTexCoord.xy);
}
