#version 330 core
// Frame conversion for the encoder: YUV from TV-range RGB, opaque.
#define TV_YUV
#include "frame_conv.glsl"
