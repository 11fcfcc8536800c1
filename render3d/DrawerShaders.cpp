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
// The layer over the frame as the premultiplied layer pass lays it: its straight colour
// at its alpha times the layer's, source over (colour and alpha alike).
vec4 UnderLayer(vec4 f, sampler2D layer, vec4 params) {
  ivec2 p = ivec2(gl_FragCoord.xy) - ivec2(params.xy);
  if (p.x < 0 || p.y < 0) return f;
  // Straight colour times alpha is the premultiplied texel itself (none where alpha is 0).
  vec4 c = texelFetch(layer, p, 0);
  c = c.a > 0.0 ? c * params.z : vec4(0.0);
  return c + f * (1.0 - c.a);
}
)";

const char* const kFoldLayer = R"(
uniform sampler2D ps_t1;
layout(std140) uniform ps_b0 {
  vec4 Layer;
} Fold;

void main() {
  SV_Target0 = Convert(UnderLayer(texelFetch(ps_t0, ivec2(gl_FragCoord.xy), 0), ps_t1, Fold.Layer));
}
)";

// Opaque video from planes t0 (Y), t1 (U) and t2 (V), as the plain video shader draws it.
// With FETCH_Y the video lies texel for texel on the target: each pixel reads its own
// luma texel at fetch.xy from its position (the chroma planes are still interpolated).
const char* const kPlainVideo = R"(
uniform sampler2D ps_t1;
uniform sampler2D ps_t2;

vec4 PlainVideo(vec4 k, vec4 fetch) {
#ifdef FETCH_Y
  float y = 1.16438 * (texelFetch(ps_t0, ivec2(gl_FragCoord.xy) + ivec2(fetch.xy), 0).r - 0.0625);
#else
  float y = 1.16438 * (texture(ps_t0, vTexCoord.xy).r - 0.0625);
#endif
#ifdef CHROMA_UV
  vec2 c = texture(ps_t1, vTexCoord.zw).rg - 0.50196;
  float u = c.x, v = c.y;
#else
  float u = texture(ps_t1, vTexCoord.zw).r - 0.50196;
  float v = texture(ps_t2, vTexCoord.zw).r - 0.50196;
#endif
  return vec4(clamp(vec3(y + v * k.x, y - v * k.y - u * k.z, y + u * k.w), 0.0, 1.0), 1.0);
}
)";

const char* const kFoldVideo = R"(
layout(std140) uniform ps_b0 {
  vec4 Coef;
  vec4 Fetch;
} Fold;

void main() {
  SV_Target0 = Convert(PlainVideo(Fold.Coef, Fold.Fetch));
}
)";

const char* const kFoldVideoLayer = R"(
uniform sampler2D ps_t3;
layout(std140) uniform ps_b0 {
  vec4 Coef;
  vec4 Fetch;
  vec4 Layer;
} Fold;

void main() {
  SV_Target0 = Convert(UnderLayer(PlainVideo(Fold.Coef, Fold.Fetch), ps_t3, Fold.Layer));
}
)";

}  // namespace

std::string FoldedConversionShader(int entry, int kind) {
  if (entry != 0 && entry != 4 && entry != 5 && entry != 9) return std::string();
  const int base = kind & ~(fkFetchY | fkChromaUV);
  if ((kind & (fkFetchY | fkChromaUV)) && base == fkLayer) return std::string();
  const char* tail = base == fkLayer ? kFoldLayer : base == fkVideo ? kFoldVideo : base == fkVideoLayer ? kFoldVideoLayer
                                                                                                      : nullptr;
  std::string code = gConversion[entry];
  const size_t at = code.find("void main()");
  const size_t line = code.find('\n');
  if (!tail || at == std::string::npos || line == std::string::npos ||
      code.find("void main()", at + 1) != std::string::npos)
    return std::string();
  code.replace(at, 11, "void FrameMain()");
  // Definitions go after the version line, which must come first.
  if (kind & fkFetchY) code.insert(line + 1, "#define FETCH_Y\n");
  if (kind & fkChromaUV) code.insert(line + 1, "#define CHROMA_UV\n");
  return code + (base == fkVideo ? "" : kUnderLayer) + (base == fkLayer ? "" : kPlainVideo) + tail;
}

const char* DrawerShaderFile(int table, int index) {
  if (table == stDrawer && index >= 0 && index < DrawerTableSize) return kDrawerFiles[index] ? kDrawerFiles[index] : "";
  if (table == stVideo && index >= 0 && index < VideoTableSize) return kVideoFiles[index];
  if (table == stConversion && index >= 0 && index < ConversionTableSize) return kConversionFiles[index];
  if (table == stPrivate && index >= 0 && index < PrivateTableSize) return kPrivateFiles[index];
  return "";
}

const std::string& DrawerShaderEntry(int table, int index) {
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
