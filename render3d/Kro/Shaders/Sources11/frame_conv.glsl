// What the encoder's frame conversions share. An entry chooses its sampling with WEAVE
// (two fields: odd rows from the first input, even rows from the second) and SMOOTH
// (each sample the mean of it and the one below); with neither the pass covers the
// target texel for texel and each pixel reads its own texel. It chooses its colour with
// YUV601, YUV709, TV_YUV (YUV from TV-range RGB, opaque) or TV_RGB (TV-range RGB, alpha
// included); with none the colour is unchanged.
uniform sampler2D ps_t0;
#ifdef WEAVE
uniform sampler2D ps_t1;
#endif

#if defined(WEAVE) || defined(SMOOTH)
// u0 = texture size in texels, u1 = one texel, u2 = the last output texel.
layout(std140) uniform ps_b0 {
  vec4 u0;
  vec4 u1;
#ifdef SMOOTH
  vec4 u2;
#endif
} Params;
#endif

in vec4 vTexCoord;
in vec4 vColor;
layout(location = 0) out vec4 SV_Target0;

#ifdef SMOOTH
// The mean of a sample and the one below; the last row pairs with itself.
vec4 Sample(sampler2D t, vec2 tc) {
  float below = min(tc.y + Params.u1.y, Params.u2.y + 0.5 * Params.u1.y);
  return 0.5 * (texture(t, tc) + texture(t, vec2(tc.x, below)));
}
#else
vec4 Sample(sampler2D t, vec2 tc) {
  return texture(t, tc);
}
#endif

vec4 Convert(vec4 c) {
#if defined(YUV601)
  float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));
  return vec4(0.0625 + 0.8588 * y, 0.5 + 0.4955 * (c.b - y), 0.5 + 0.6266 * (c.r - y), c.a);
#elif defined(YUV709)
  float y = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
  return vec4(0.0627 + 0.8588 * y, 0.50196 + 0.473369747 * (c.b - y), 0.50196 + 0.557784021 * (c.r - y), 1.0);
#elif defined(TV_YUV)
  // TV-range RGB first; neither Y nor the colour differences are rescaled again (the
  // differences of TV-range RGB are already 0.8588 of the full-range ones).
  vec3 t = c.rgb * 0.8588 + 0.0625;
  float y = dot(t, vec3(0.299, 0.587, 0.114));
  return vec4(y, 0.5 + 0.57697 * (t.b - y), 0.5 + 0.72962 * (t.r - y), 1.0);
#elif defined(TV_RGB)
  return c * 0.8588 + 0.0625;
#else
  return c;
#endif
}

void main() {
#if defined(WEAVE)
  // Even rows from the second input, odd rows from the first.
  float row = floor(vTexCoord.y * Params.u0.y);
  vec4 c = mod(row, 2.0) >= 1.0 ? Sample(ps_t0, vTexCoord.xy) : Sample(ps_t1, vTexCoord.xy);
#elif defined(SMOOTH)
  vec4 c = Sample(ps_t0, vTexCoord.xy);
#else
  vec4 c = texelFetch(ps_t0, ivec2(gl_FragCoord.xy), 0);
#endif
  SV_Target0 = Convert(c);
}
