#version 330 core
// Frame conversion for the encoder: two fields woven and smoothed, YUV-601.
#define WEAVE
#define SMOOTH
#define YUV601
#include "frame_conv.glsl"
