/*
 * Keeps the GLSL text of the drawer's passes in four tables and builds further passes from it by
 * editing text. InitDrawerShaders fills the tables from the embedded sources and has to run before
 * entries are read, since until then they are empty strings. FoldedConversionShader starts from a
 * conversion entry as it stands in the table, so replacing that entry also changes the folded
 * passes built afterwards.
 */
#include "render3d/DrawerShaders.h"

#include "render3d/ShaderSources.h"

namespace qv {

namespace {

// Entries 21 and 22 are never used and stay empty.
const char* const kDrawerFiles[DrawerTableSize] = {
    "unsharp_ps.glsl",        "blur_h_ps.glsl", "blur_v_ps.glsl", "blur_mix_ps.glsl", "premul3_ps.glsl", "premul4_ps.glsl",
    "color_grading_ps.glsl",  "color_grade_linear_ps.glsl", "color_grade_prem_ps.glsl",
    "color_grade_linear_prem_ps.glsl", "motion_blur_ps.glsl", "dirblur_mean_ps.glsl", "dirblur_max_ps.glsl",
    "dirblur_glow_ps.glsl", "binomial_h_ps.glsl", "binomial_v_ps.glsl", "binomial_mix_ps.glsl",
    "dirblur_mean_max_ps.glsl", "dirblur_running_ps.glsl", "normalmap_ps.glsl", "heightmap_ps.glsl", nullptr, nullptr,
    "chromamap_ps.glsl", "premul_interval_ps.glsl"};
// Each slot here and in the next two tables needs a name: InitDrawerShaders passes them on without
// the null check it makes for kDrawerFiles.
const char* const kVideoFiles[VideoTableSize] = {
    "videomask_ps.glsl",       "video_grade_ps.glsl",        "video_grade_deinter_ps.glsl",
    "video_grade_chromakey_ps.glsl", "video_grade_chroma_deinter_ps.glsl", "video_grade_blend_ps.glsl"};

const char* const kConversionFiles[ConversionTableSize] = {
    "frame_conv0_ps.glsl", "frame_conv1_ps.glsl", "frame_conv2_ps.glsl", "frame_conv3_ps.glsl",
    "frame_conv4_ps.glsl", "frame_conv5_ps.glsl", "frame_conv6_ps.glsl", "frame_conv7_ps.glsl",
    "frame_conv8_ps.glsl", "frame_conv9_ps.glsl"};

const char* const kPrivateFiles[PrivateTableSize] = {"video_plain_ps.glsl", "solid_ps.glsl",
                                                         "layer_premul_ps.glsl"};

std::string gDrawer[DrawerTableSize];
std::string gPrivate[PrivateTableSize];
std::string gConversion[ConversionTableSize];
std::string gVideo[VideoTableSize];

// The table numbers (159, 160, 188, 0) are not positions, so each is matched with its own array
// and size. Index 25 of stDrawer, one past its end, gives null, as does an unknown table.
std::string* Slot(int table, int index) {
  if (table == stDrawer && index >= 0 && index < DrawerTableSize) return &gDrawer[index];
  if (table == stVideo && index >= 0 && index < VideoTableSize) return &gVideo[index];
  if (table == stConversion && index >= 0 && index < ConversionTableSize) return &gConversion[index];
  if (table == stPrivate && index >= 0 && index < PrivateTableSize) return &gPrivate[index];
  return nullptr;
}

// The passes' own parts, appended to a conversion entry whose main is renamed: they
// declare what the entry does not (it declares t0, the inputs and the output) and call
// its Convert.
const char* const kUnderLayer = R"(
// The layer over the frame at pixel q as the premultiplied layer pass lays it: its
// straight colour at its alpha times the layer's, source over (colour and alpha alike).
vec4 LayerAt(sampler2D layer, ivec2 q, vec4 params) {
  ivec2 p = q - ivec2(params.xy);
  if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, textureSize(layer, 0)))) return vec4(0.0);
  // Straight colour times alpha is the premultiplied texel itself (none where alpha is 0).
  vec4 c = texelFetch(layer, p, 0);
  return c.a > 0.0 ? c * params.z : vec4(0.0);
}

vec4 UnderLayer(vec4 f, vec4 c) {
  return c + f * (1.0 - c.a);
}
)";

const char* const kFoldLayer = R"(
uniform sampler2D ps_t1;
layout(std140) uniform ps_b0 {
  vec4 Layer;
} Fold;

vec4 Composed(ivec2 q) {
  return UnderLayer(texelFetch(ps_t0, q, 0), LayerAt(ps_t1, q, Fold.Layer));
}

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
#ifdef YUV_OUT
  gLast = textureSize(ps_t0, 0) - 1;
  vec4 s = vec4(0.0);
  SITED(Composed, p & ~1, s);
  SV_Target0 = vec4(Convert(Composed(p)).x, Convert(s).yzw);
#else
  SV_Target0 = Convert(Composed(p));
#endif
}
)";

// Opaque video from planes t0 (Y), t1 (U) and t2 (V), as the plain video shader draws it.
// With FETCH_Y the video lies texel for texel on the target: pixel q reads its own luma
// texel at q + Fetch.xy. Positions away from the pixel being drawn are reached through
// the texture coordinates' steps per pixel. For YUV output the colour is not clamped:
// the conversion back then gives the planes' own values.
const char* const kPlainVideo = R"(
uniform sampler2D ps_t1;
uniform sampler2D ps_t2;

vec4 gCoef, gFetch, gDx, gDy;

// fetch.zw: the frame's size.
void BeginVideo(vec4 coef, vec4 fetch) {
  gCoef = coef;
  gFetch = fetch;
#ifdef YUV_OUT
  gLast = ivec2(fetch.zw) - 1;
#endif
  gDx = dFdx(vTexCoord);
  gDy = dFdy(vTexCoord);
}

// Texture coordinates (luma xy, chroma zw) at offset d pixels from the pixel drawn.
vec4 TexAt(vec2 d) {
  return vTexCoord + gDx * d.x + gDy * d.y;
}

float LumaAt(ivec2 q) {
#ifdef FETCH_Y
  return texelFetch(ps_t0, q + ivec2(gFetch.xy), 0).r;
#else
  return textureLod(ps_t0, TexAt(vec2(q) - floor(gl_FragCoord.xy)).xy, 0.0).r;
#endif
}

vec2 ChromaAt(vec2 tc) {
#ifdef CHROMA_UV
  return textureLod(ps_t1, tc, 0.0).rg;
#else
  return vec2(textureLod(ps_t1, tc, 0.0).r, textureLod(ps_t2, tc, 0.0).r);
#endif
}

vec4 VideoRGB(float y, vec2 c) {
  vec4 k = gCoef;
  y = 1.16438 * (y - 0.0627451);
  float u = c.x - 0.5019608, v = c.y - 0.5019608;
  vec3 rgb = vec3(y + v * k.x, y - v * k.y - u * k.z, y + u * k.w);
#ifndef YUV_OUT
  rgb = clamp(rgb, 0.0, 1.0);
#endif
  return vec4(rgb, 1.0);
}

// The video's colour at pixel q: its luma, the chroma interpolated there.
vec4 VideoAt(ivec2 q) {
  return VideoRGB(LumaAt(q), ChromaAt(TexAt(vec2(q) - floor(gl_FragCoord.xy)).zw));
}

#ifdef YUV_OUT
// The colour the chroma sample of the block at b stands for: luma over the site's taps,
// chroma read at the site itself (the planes' chroma is already as coarse as the
// output's, so a plane drawn texel for texel with the output's siting keeps its values).
vec4 VideoSited(ivec2 b) {
  float y = 0.0;
  SITED(LumaAt, b, y);
  vec2 d = vec2(b) + 0.5 * vec2(CHROMA_X, CHROMA_Y) - floor(gl_FragCoord.xy);
  return VideoRGB(y, ChromaAt(TexAt(d).zw));
}
#endif
)";

// Tail for video alone. BeginVideo has to come first, as it fills the globals that LumaAt, TexAt
// and VideoRGB read. TexAt takes a distance from the drawn pixel, which is why site has that
// pixel's position subtracted: drawing (5, 7), the block corner (4, 6) lies at vTexCoord - gDx -
// gDy. Under SAME_MATRIX neither VideoRGB nor Convert runs, so Coef has no effect.
const char* const kFoldVideo = R"(
layout(std140) uniform ps_b0 {
  vec4 Coef;
  vec4 Fetch;
} Fold;

void main() {
  BeginVideo(Fold.Coef, Fold.Fetch);
  ivec2 p = ivec2(gl_FragCoord.xy);
#if defined(SAME_MATRIX)
  // YUV to RGB and back by the same matrix, unclamped, gives the YUV read.
  vec2 site = vec2(p & ~1) + 0.5 * vec2(CHROMA_X, CHROMA_Y) - floor(gl_FragCoord.xy);
  SV_Target0 = vec4(LumaAt(p), ChromaAt(TexAt(site).zw), 1.0);
#elif defined(YUV_OUT)
  SV_Target0 = vec4(Convert(VideoAt(p)).x, Convert(VideoSited(p & ~1)).yzw);
#else
  SV_Target0 = Convert(VideoAt(p));
#endif
}
)";

// Tail for video under a layer. The planes take t0 to t2, so the layer is on t3, even when
// CHROMA_UV leaves t2 unread. In std140 the three vec4 lie at bytes 0, 16 and 32, and the caller's
// buffer must match. At a = 0 the layer adds nothing at the site, so VideoSited can read the
// chroma there directly; above 0 the taps are composed singly, since the layer may cover only some
// of them.
const char* const kFoldVideoLayer = R"(
uniform sampler2D ps_t3;
layout(std140) uniform ps_b0 {
  vec4 Coef;
  vec4 Fetch;
  vec4 Layer;
} Fold;

vec4 Composed(ivec2 q) {
  return UnderLayer(VideoAt(q), LayerAt(ps_t3, q, Fold.Layer));
}

float LayerAlpha(ivec2 q) {
  return LayerAt(ps_t3, q, Fold.Layer).a;
}

void main() {
  BeginVideo(Fold.Coef, Fold.Fetch);
  ivec2 p = ivec2(gl_FragCoord.xy);
#ifdef YUV_OUT
  // Where the layer lies on the block's site the site's pixels are composed one by one.
  float a = 0.0;
  SITED(LayerAlpha, p & ~1, a);
  vec4 s = vec4(0.0);
  if (a > 0.0) {
    SITED(Composed, p & ~1, s);
  } else {
    s = VideoSited(p & ~1);
  }
  SV_Target0 = vec4(Convert(Composed(p)).x, Convert(s).yzw);
#else
  SV_Target0 = Convert(Composed(p));
#endif
}
)";

// Definitions go after the version line, which must come first.
void Define(std::string& code, const std::string& line) {
  // Text goes in after the first newline, so a later define lands above an earlier one; they do
  // not depend on each other. Code without a newline is left unchanged.
  const size_t at = code.find('\n');
  if (at != std::string::npos) code.insert(at + 1, line + "\n");
}

}  // namespace

// Builds one shader out of an entry and the parts above: the entry's main becomes an ordinary
// function, and the tail brings the new main. An empty result means an unsupported combination or
// an entry whose text does not fit.
std::string FoldedConversionShader(int entry, int kind) {
  if (entry != 0 && entry != 4 && entry != 5 && entry != 9) return std::string();
  // Removing the flags leaves the base kind: 13 is fkVideo (1) with fkFetchY (4) and fkChromaUV
  // (8), so base is 1. A base such as 3 finds no tail and ends in an empty string.
  const int base = kind & ~(fkFetchY | fkChromaUV | fkSameMatrix);
  if ((kind & (fkFetchY | fkChromaUV)) && base == fkLayer) return std::string();
  // The shortcut skips RGB, where a layer would have to be blended, so it is limited to video
  // alone.
  if ((kind & fkSameMatrix) && (entry != 5 || base != fkVideo)) return std::string();
  const char* tail = base == fkLayer ? kFoldLayer : base == fkVideo ? kFoldVideo : base == fkVideoLayer ? kFoldVideoLayer
                                                                                                      : nullptr;
  std::string code = gConversion[entry];
  // Exactly one main is required: only the first is renamed, and a second would clash with the
  // tail's. An entry still empty also stops here.
  const size_t at = code.find("void main()");
  const size_t line = code.find('\n');
  if (!tail || at == std::string::npos || line == std::string::npos ||
      code.find("void main()", at + 1) != std::string::npos)
    return std::string();
  code.replace(at, 11, "void FrameMain()");
  if (kind & fkFetchY) Define(code, "#define FETCH_Y");
  if (kind & fkChromaUV) Define(code, "#define CHROMA_UV");
  if (kind & fkSameMatrix) Define(code, "#define SAME_MATRIX");
  // The YUV entries write 4:2:0 chroma from its site.
  if (entry == 4 || entry == 5) Define(code, "#define YUV_OUT");
  // GLSL needs a function declared before its use, so the shared parts precede the tail.
  // fkVideoLayer takes both, fkLayer only kUnderLayer, fkVideo only kPlainVideo.
  return code + (base == fkVideo ? "" : kUnderLayer) + (base == fkLayer ? "" : kPlainVideo) + tail;
}

const char* DrawerShaderFile(int table, int index) {
  // Unused entries hold a null name, which is turned into an empty string so that callers do not
  // get null.
  if (table == stDrawer && index >= 0 && index < DrawerTableSize) return kDrawerFiles[index] ? kDrawerFiles[index] : "";
  if (table == stVideo && index >= 0 && index < VideoTableSize) return kVideoFiles[index];
  if (table == stConversion && index >= 0 && index < ConversionTableSize) return kConversionFiles[index];
  if (table == stPrivate && index >= 0 && index < PrivateTableSize) return kPrivateFiles[index];
  return "";
}

const std::string& DrawerShaderEntry(int table, int index) {
  // A reference is returned, so the empty answer has to outlive the call.
  static const std::string empty;
  const std::string* s = Slot(table, index);
  return s ? *s : empty;
}

void SetDrawerShaderEntry(int table, int index, const std::string& code) {
  if (std::string* s = Slot(table, index)) *s = code;
}

void InitDrawerShaders() {
  for (int i = 0; i < DrawerTableSize; ++i)
    gDrawer[i] = kDrawerFiles[i] ? EmbeddedShaderText(kDrawerFiles[i]) : std::string();
  for (int i = 0; i < VideoTableSize; ++i) gVideo[i] = EmbeddedShaderText(kVideoFiles[i]);
  for (int i = 0; i < ConversionTableSize; ++i) gConversion[i] = EmbeddedShaderText(kConversionFiles[i]);
  for (int i = 0; i < PrivateTableSize; ++i) gPrivate[i] = EmbeddedShaderText(kPrivateFiles[i]);
}

}  // namespace qv
