#version 330 core
// Video planes to colour-graded RGB: slot 0 the conversion coefficients, slot 1.x the
// mix of lookup B over lookup A.
uniform sampler2D ps_t0;  // Y
uniform sampler2D ps_t1;  // U
uniform sampler2D ps_t2;  // V
uniform sampler3D ps_t3;  // lookup A
uniform sampler3D ps_t4;  // lookup B

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

// Lookup coordinates from the volume's own edge, so that 0 and 1 land on the centres
// of the first and last entries whatever its size.
vec3 Lookup(sampler3D lut, vec3 c) {
  vec3 n = vec3(textureSize(lut, 0));
  return texture(lut, c * (n - 1.0) / n + 0.5 / n).rgb;
}

// Limited-range Y'CbCr to RGB with the coefficients (v to R, v to G, u to G, u to B).
vec3 ToRGB(float y, float u, float v, vec4 c) {
  y = 1.16438 * (y - 0.0625);
  u -= 0.50196;
  v -= 0.50196;
  return clamp(vec3(y + v * c.x, y - v * c.y - u * c.z, y + u * c.w), 0.0, 1.0);
}

layout(std140) uniform ps_b0 {
  vec4 Coef;
  vec4 Mix;
} Params;

void main() {
  vec3 rgb = ToRGB(texture(ps_t0, vTexCoord.xy).r, texture(ps_t1, vTexCoord.zw).r, texture(ps_t2, vTexCoord.zw).r,
                   Params.Coef);
  SV_Target0 = vec4(mix(Lookup(ps_t3, rgb), Lookup(ps_t4, rgb), Params.Mix.x), vColor.a);
}
