#version 330 core
// Frame conversion for the encoder: YUV from TV-range RGB, opaque.
uniform sampler2D ps_t0;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

// TV-range RGB first; Y is not rescaled again.
vec4 Convert(vec4 c) {
  vec3 t = c.rgb * 0.8588 + 0.0625;
  float y = dot(t, vec3(0.299, 0.587, 0.114));
  return vec4(y, 0.5 + 0.4955 * (t.b - y), 0.5 + 0.6266 * (t.r - y), 1.0);
}

void main() {
  vec4 c = texture(ps_t0, vTexCoord.xy);
  SV_Target0 = Convert(c);
}
