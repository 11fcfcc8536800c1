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

}  // namespace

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
