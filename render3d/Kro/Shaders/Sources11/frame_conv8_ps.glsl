#version 330 core
// Frame conversion for the encoder: smoothed, colour unchanged.
#define SMOOTH
#include "frame_conv.glsl"
