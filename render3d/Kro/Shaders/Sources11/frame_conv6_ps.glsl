#version 330 core
// Frame conversion for the encoder: two fields woven, colour unchanged.
#define WEAVE
#include "frame_conv.glsl"
