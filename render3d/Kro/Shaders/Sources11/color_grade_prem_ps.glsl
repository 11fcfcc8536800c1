#version 330 core
// color_grading on a premultiplied texture: graded straight, premultiplied again.
uniform sampler2D ps_t0;
uniform sampler3D ps_t1;  // lookup A
uniform sampler3D ps_t2;  // lookup B

layout(std140) uniform ps_b0 {
  vec4 Mix;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

vec3 Lookup(sampler3D lut, vec3 c) {
  vec3 n = vec3(textureSize(lut, 0));
  return texture(lut, c * (n - 1.0) / n + 0.5 / n).rgb;
}

void main() {
  vec4 c = texture(ps_t0, vTexCoord.xy);
  c.rgb = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
  c *= vColor;
  vec3 g = mix(Lookup(ps_t1, c.rgb), Lookup(ps_t2, c.rgb), Params.Mix.x);
  SV_Target0 = vec4(g * c.a, c.a);
}
