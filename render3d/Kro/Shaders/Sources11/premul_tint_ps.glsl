#version 330 core
// A premultiplied texture tinted and faded by the vertex colour; premultiplied output.
uniform sampler2D ps_t0;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  vec4 texel = texture(ps_t0, vTexCoord.xy);
  // A fully transparent texel has no colour to recover (the GPU would write 0 for NaN).
  texel.rgb = texel.a > 0.0 ? texel.rgb / texel.a : vec3(0.0);
  texel *= vColor;
  SV_Target0 = vec4(texel.rgb * texel.a, texel.a);
}
