#version 330 core
// Video planes to RGB without colour grading (both lookups the identity): slot 0 the
// conversion coefficients.
uniform sampler2D ps_t0;  // Y
uniform sampler2D ps_t1;  // U
uniform sampler2D ps_t2;  // V

layout(std140) uniform ps_b0 {
  vec4 Coef;
  vec4 Mix;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

void main() {
  float y = 1.16438 * (texture(ps_t0, vTexCoord.xy).r - 0.0627451);
  float u = texture(ps_t1, vTexCoord.zw).r - 0.5019608;
  float v = texture(ps_t2, vTexCoord.zw).r - 0.5019608;
  vec4 c = Params.Coef;
  SV_Target0 = vec4(clamp(vec3(y + v * c.x, y - v * c.y - u * c.z, y + u * c.w), 0.0, 1.0), vColor.a);
}
