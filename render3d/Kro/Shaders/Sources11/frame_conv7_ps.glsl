#version 330 core
// Frame conversion for the encoder: two fields woven and smoothed, colour unchanged.
#define WEAVE
#define SMOOTH
#include "frame_conv.glsl"
