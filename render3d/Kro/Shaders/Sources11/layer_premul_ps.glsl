#version 330 core
// A premultiplied layer laid over the target texel for texel: straight colour times the
// vertex colour, premultiplied by the resulting alpha. Params.Offset.xy: the target
// pixel of the layer's first texel.
uniform sampler2D ps_t0;

layout(std140) uniform ps_b0 {
  vec4 Offset;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  vec4 c = texelFetch(ps_t0, ivec2(gl_FragCoord.xy - Params.Offset.xy), 0);
  c.rgb = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
  c *= vColor;
  SV_Target0 = vec4(c.rgb * c.a, c.a);
}
