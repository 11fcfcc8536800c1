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

vec3 Lookup(sampler3D lut, vec3 c) {
  vec3 n = vec3(textureSize(lut, 0));
  return texture(lut, c * (n - 1.0) / n + 0.5 / n).rgb;
}

void main() {
  float y = mix(texture(ps_t0, vTexCoord.xy).r, texture(ps_t3, vTexCoord.xy).r, Params.Mix.y);
  float u = mix(texture(ps_t1, vTexCoord.zw).r, texture(ps_t4, vTexCoord.zw).r, Params.Mix.y);
  float v = mix(texture(ps_t2, vTexCoord.zw).r, texture(ps_t5, vTexCoord.zw).r, Params.Mix.y);
  y = 1.16438 * (y - 0.0625);
  u -= 0.50196;
  v -= 0.50196;
  vec4 c = Params.Coef;
  vec3 rgb = clamp(vec3(y + v * c.x, y - v * c.y - u * c.z, y + u * c.w), 0.0, 1.0);
  SV_Target0 = vec4(mix(Lookup(ps_t6, rgb), Lookup(ps_t7, rgb), Params.Mix.x), vColor.a);
}
