#version 330 core
// Content shown through a mask image (texture 0).
uniform sampler2D ps_t0;  // mask
uniform sampler2D ps_t1;  // content

layout(std140) uniform ps_b0 {
  vec4 Unused;
} Params;

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

// The mask colour of a texel: grey keeps the content as it is, a colour tints it; the
// brightest channel is the coverage.
vec4 MaskOf(vec3 c) {
  float m = (1.0 - abs(c.r - c.g)) * (1.0 - abs(c.g - c.b)) * (1.0 - abs(c.b - c.r));
  return vec4(c + (1.0 - c) * m, max(c.r, max(c.g, c.b)));
}

// Content (a premultiplied target, second coordinate set) under the mask, straight out.
vec4 Masked(vec4 mask) {
  vec4 content = texture(ps_t1, vTexCoord.zw);
  vec3 colour = content.a > 0.0 ? content.rgb / content.a : vec3(0.0);
  return vec4(colour * mask.rgb, content.a * mask.a * vColor.a);
}

void main() {
  SV_Target0 = Masked(MaskOf(texture(ps_t0, vTexCoord.xy).rgb));
}
