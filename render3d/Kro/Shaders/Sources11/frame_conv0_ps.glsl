#version 330 core
// Frame conversion for the encoder: the colour unchanged.
uniform sampler2D ps_t0;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

vec4 Convert(vec4 c) {
  return c;
}

// The pass covers the target texel for texel: each pixel reads its own texel.
void main() {
  vec4 c = texelFetch(ps_t0, ivec2(gl_FragCoord.xy), 0);
  SV_Target0 = Convert(c);
}
