#version 330 core
// Frame conversion for the encoder: YUV from TV-range RGB, opaque.
uniform sampler2D ps_t0;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

// TV-range RGB first; neither Y nor the colour differences are rescaled again (the
// differences of TV-range RGB are already 0.8588 of the full-range ones).
vec4 Convert(vec4 c) {
  vec3 t = c.rgb * 0.8588 + 0.0625;
  float y = dot(t, vec3(0.299, 0.587, 0.114));
  return vec4(y, 0.5 + 0.57697 * (t.b - y), 0.5 + 0.72962 * (t.r - y), 1.0);
}

// The pass covers the target texel for texel: each pixel reads its own texel.
void main() {
  vec4 c = texelFetch(ps_t0, ivec2(gl_FragCoord.xy), 0);
  SV_Target0 = Convert(c);
}
