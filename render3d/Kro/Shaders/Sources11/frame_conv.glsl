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

// YUV is limited range: Y 16..235, U and V 16..240 about 128.
vec4 Convert(vec4 c) {
#if defined(YUV601)
  float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));
  return vec4((16.0 + 219.0 * y) / 255.0, (128.0 + 126.41084 * (c.b - y)) / 255.0,
              (128.0 + 159.77175 * (c.r - y)) / 255.0, c.a);
#elif defined(YUV709)
  float y = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
  return vec4((16.0 + 219.0 * y) / 255.0, (128.0 + 120.71567 * (c.b - y)) / 255.0,
              (128.0 + 142.24029 * (c.r - y)) / 255.0, 1.0);
#elif defined(TV_YUV)
  // TV-range RGB first, then BT.601 weights: the colour differences of TV-range RGB are
  // already 219/255 of the full-range ones.
  vec3 t = (16.0 + 219.0 * c.rgb) / 255.0;
  float y = dot(t, vec3(0.299, 0.587, 0.114));
  return vec4(y, 128.0 / 255.0 + 0.577218 * (t.b - y), 128.0 / 255.0 + 0.729551 * (t.r - y), 1.0);
#elif defined(TV_RGB)
  return c * 0.8588 + 0.0625;
#else
  return c;
#endif
}

#if !defined(WEAVE) && !defined(SMOOTH) && (defined(YUV709) || defined(TV_YUV))
// 4:2:0 chroma: every pixel of a 2x2 block carries the U and V of its block, the mean of
// the colours about the site its chroma sample stands for. CHROMA_X and CHROMA_Y place
// the site: 0 on the block's first pixel, 1 between its two. Across a site on a pixel
// the taps are [1 2 1] / 4, across a site between pixels [1 1] / 2. Left siting (on the
// first column, between the rows) unless defined otherwise.
#define SITED_CHROMA
#ifndef CHROMA_X
#define CHROMA_X 0
#define CHROMA_Y 1
#endif
#if CHROMA_X == 1
const int NX = 2;
const int OX[3] = int[3](0, 1, 0);
const float WX[3] = float[3](0.5, 0.5, 0.0);
#else
const int NX = 3;
const int OX[3] = int[3](-1, 0, 1);
const float WX[3] = float[3](0.25, 0.5, 0.25);
#endif
#if CHROMA_Y == 1
const int NY = 2;
const int OY[3] = int[3](0, 1, 0);
const float WY[3] = float[3](0.5, 0.5, 0.0);
#else
const int NY = 3;
const int OY[3] = int[3](-1, 0, 1);
const float WY[3] = float[3](0.25, 0.5, 0.25);
#endif
// The frame's last pixel: taps beyond the edge repeat the edge.
ivec2 gLast;
// The site's weighted sum of F over the taps of the block at B into ACC.
#define SITED(F, B, ACC) for (int j_ = 0; j_ < NY; ++j_) for (int i_ = 0; i_ < NX; ++i_) ACC += (WX[i_] * WY[j_]) * F(clamp((B) + ivec2(OX[i_], OY[j_]), ivec2(0), gLast))

vec4 FrameTexel(ivec2 p) {
  return texelFetch(ps_t0, p, 0);
}
#endif

void main() {
#if defined(SITED_CHROMA)
  // Each pixel reads its own texel for Y and its block's site for U and V.
  ivec2 p = ivec2(gl_FragCoord.xy);
  gLast = textureSize(ps_t0, 0) - 1;
  vec4 s = vec4(0.0);
  SITED(FrameTexel, p & ~1, s);
  SV_Target0 = vec4(Convert(FrameTexel(p)).x, Convert(s).yzw);
  return;
#endif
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
