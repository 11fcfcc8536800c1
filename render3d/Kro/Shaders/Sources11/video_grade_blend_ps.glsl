#version 330 core
// Two video frames mixed plane by plane (slot 1.y), then converted and colour graded as
// colour_grade_video with the lookups at stages 6 and 7 (slot 1.x).
uniform sampler2D ps_t0;  // Y of frame 1
uniform sampler2D ps_t1;  // U of frame 1
uniform sampler2D ps_t2;  // V of frame 1
uniform sampler2D ps_t3;  // Y of frame 2
uniform sampler2D ps_t4;  // U of frame 2
uniform sampler2D ps_t5;  // V of frame 2
uniform sampler3D ps_t6;  // lookup A
uniform sampler3D ps_t7;  // lookup B

layout(std140) uniform ps_b0 {
  vec4 Coef;
  vec4 Mix;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

#include "lookup.glsl"

#include "yuv_rgb.glsl"

void main() {
  float y = mix(texture(ps_t0, vTexCoord.xy).r, texture(ps_t3, vTexCoord.xy).r, Params.Mix.y);
  float u = mix(texture(ps_t1, vTexCoord.zw).r, texture(ps_t4, vTexCoord.zw).r, Params.Mix.y);
  float v = mix(texture(ps_t2, vTexCoord.zw).r, texture(ps_t5, vTexCoord.zw).r, Params.Mix.y);
  vec3 rgb = ToRGB(y, u, v, Params.Coef);
  SV_Target0 = vec4(mix(Lookup(ps_t6, rgb), Lookup(ps_t7, rgb), Params.Mix.x), vColor.a);
}
