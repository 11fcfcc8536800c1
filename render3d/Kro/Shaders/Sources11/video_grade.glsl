// What the graded video entries share: planes Y, U and V at stages 0 to 2 converted with
// the coefficients of slot 0, then lookups A and B (stages 3 and 4) mixed by slot 1.x.
// An entry defines DEINTERLACE to take the luma of one field (slot 2 = frame height,
// 1 / height, field, offset: rows first and first + 2 of that field mixed) and CHROMAKEY
// to key on a chroma (the next slot = key U, key V, tolerance, 1 / tolerance: near the
// key the alpha falls off with the square of the distance).
uniform sampler2D ps_t0;  // Y
uniform sampler2D ps_t1;  // U
uniform sampler2D ps_t2;  // V
uniform sampler3D ps_t3;  // lookup A
uniform sampler3D ps_t4;  // lookup B

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

#include "lookup.glsl"

#include "yuv_rgb.glsl"

layout(std140) uniform ps_b0 {
  vec4 Coef;
  vec4 Mix;
#ifdef DEINTERLACE
  vec4 Field;
#endif
#ifdef CHROMAKEY
  vec4 Key;
#endif
#if defined(DEINTERLACE) && defined(CHROMAKEY)
  vec4 Spare;
#endif
} Params;

#ifdef DEINTERLACE
float FieldLuma(vec2 tc) {
  float y = tc.y * Params.Field.x + Params.Field.w;
  float first = floor(y / 2.0) * 2.0 + 0.5 + Params.Field.z;
  float a = texture(ps_t0, vec2(tc.x, first * Params.Field.y)).r;
  float b = texture(ps_t0, vec2(tc.x, (first + 2.0) * Params.Field.y)).r;
  return mix(a, b, clamp((y - first) / 2.0, 0.0, 1.0));
}
#else
float FieldLuma(vec2 tc) {
  return texture(ps_t0, tc).r;
}
#endif

void main() {
  float u = texture(ps_t1, vTexCoord.zw).r, v = texture(ps_t2, vTexCoord.zw).r;
  vec3 rgb = ToRGB(FieldLuma(vTexCoord.xy), u, v, Params.Coef);
  float alpha = vColor.a;
#ifdef CHROMAKEY
  float d = abs((u - Params.Key.x) + (v - Params.Key.y)) * 0.5;
  float k = d < Params.Key.z ? d * Params.Key.w : 1.0;
  alpha = vColor.a * k * k;
#endif
  SV_Target0 = vec4(mix(Lookup(ps_t3, rgb), Lookup(ps_t4, rgb), Params.Mix.x), alpha);
}
