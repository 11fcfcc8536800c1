#version 330 core
// Frame conversion for the encoder: two fields woven, YUV-601.
#define WEAVE
#define YUV601
#include "frame_conv.glsl"
