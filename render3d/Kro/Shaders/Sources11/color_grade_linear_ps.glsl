#version 330 core
// A straight-alpha texture times the vertex colour, through per-channel curves A and B
// mixed by slot 0.x.
uniform sampler2D ps_t0;
uniform sampler2D ps_t1;  // curves A
uniform sampler2D ps_t2;  // curves B

layout(std140) uniform ps_b0 {
  vec4 Mix;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

// Per-channel curves: a 256-entry ramp, red in row 0.
vec3 Curves(sampler2D ramp, vec3 c) {
  vec3 t = c * 0.99609375 + 0.001953125;
  return vec3(texture(ramp, vec2(t.r, 0.5)).r, texture(ramp, vec2(t.g, 0.5)).g, texture(ramp, vec2(t.b, 0.5)).b);
}

void main() {
  vec4 c = texture(ps_t0, vTexCoord.xy) * vColor;
  SV_Target0 = vec4(mix(Curves(ps_t1, c.rgb), Curves(ps_t2, c.rgb), Params.Mix.x), c.a);
}
