#version 330 core
// A premultiplied texture faded by the vertex alpha; premultiplied output.
uniform sampler2D ps_t0;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  vec4 texel = texture(ps_t0, vTexCoord.xy);
  texel.rgb = texel.a > 0.0 ? texel.rgb / texel.a : vec3(0.0);
  float alpha = texel.a * vColor.a;
  SV_Target0 = vec4(texel.rgb * alpha, alpha);
}
