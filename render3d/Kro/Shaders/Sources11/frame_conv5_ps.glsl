#version 330 core
// Frame conversion for the encoder: YUV-709, opaque.
#define YUV709
#include "frame_conv.glsl"
