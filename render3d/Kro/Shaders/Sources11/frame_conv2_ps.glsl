#version 330 core
// Frame conversion for the encoder: smoothed, YUV-601.
#define SMOOTH
#define YUV601
#include "frame_conv.glsl"
