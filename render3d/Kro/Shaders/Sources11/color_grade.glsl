// The colour-grading entries: the texture at stage 0 times the vertex colour, graded
// through A (stage 1) and B (stage 2) mixed by slot 0.x. An entry defines CURVES for
// per-channel curves in place of volume lookups, and PREMULTIPLIED for a premultiplied
// texture (graded straight, premultiplied again).
uniform sampler2D ps_t0;
#ifdef CURVES
uniform sampler2D ps_t1;  // curves A
uniform sampler2D ps_t2;  // curves B
#else
uniform sampler3D ps_t1;  // lookup A
uniform sampler3D ps_t2;  // lookup B
#endif

layout(std140) uniform ps_b0 {
  vec4 Mix;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

#ifdef CURVES
// Per-channel curves: a 256-entry ramp, red in row 0.
vec3 Curves(sampler2D ramp, vec3 c) {
  vec3 t = c * 0.99609375 + 0.001953125;
  return vec3(texture(ramp, vec2(t.r, 0.5)).r, texture(ramp, vec2(t.g, 0.5)).g, texture(ramp, vec2(t.b, 0.5)).b);
}

vec3 Grade(vec3 c) {
  return mix(Curves(ps_t1, c), Curves(ps_t2, c), Params.Mix.x);
}
#else
#include "lookup.glsl"

vec3 Grade(vec3 c) {
  return mix(Lookup(ps_t1, c), Lookup(ps_t2, c), Params.Mix.x);
}
#endif

void main() {
#ifdef PREMULTIPLIED
  vec4 c = texture(ps_t0, vTexCoord.xy);
  c.rgb = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
  c *= vColor;
  SV_Target0 = vec4(Grade(c.rgb) * c.a, c.a);
#else
  vec4 c = texture(ps_t0, vTexCoord.xy) * vColor;
  SV_Target0 = vec4(Grade(c.rgb), c.a);
#endif
}
