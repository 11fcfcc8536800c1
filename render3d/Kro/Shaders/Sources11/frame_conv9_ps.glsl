#version 330 core
// Frame conversion for the encoder: TV-range RGB, alpha included.
#define TV_RGB
#include "frame_conv.glsl"
