#version 330 core
// Frame conversion for the encoder: YUV-709, opaque.
uniform sampler2D ps_t0;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

vec4 Convert(vec4 c) {
  float y = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
  return vec4(0.0627 + 0.8588 * y, 0.50196 + 0.473369747 * (c.b - y), 0.50196 + 0.557784021 * (c.r - y), 1.0);
}

// The pass covers the target texel for texel: each pixel reads its own texel.
void main() {
  vec4 c = texelFetch(ps_t0, ivec2(gl_FragCoord.xy), 0);
  SV_Target0 = Convert(c);
}
