#version 330 core
// A normal map from the height in the third channel; (dx, dy) = slot 0.xy.
uniform sampler2D ps_t0;

layout(std140) uniform ps_b0 {
  vec4 Step;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  vec2 tc = vTexCoord.xy, d = Params.Step.xy;
  float hx = (texture(ps_t0, tc - vec2(d.x, 0.0)).b - texture(ps_t0, tc + vec2(d.x, 0.0)).b) * 0.5;
  float hy = (texture(ps_t0, tc + vec2(0.0, d.y)).b - texture(ps_t0, tc - vec2(0.0, d.y)).b) * 0.5;
  vec3 n = normalize(vec3(hx, hy, d.y));
  SV_Target0 = vec4(n * 0.5 + 0.5, texture(ps_t0, tc).a);
}
