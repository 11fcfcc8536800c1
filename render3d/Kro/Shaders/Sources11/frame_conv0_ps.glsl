#version 330 core
// Frame conversion for the encoder: the colour unchanged.
#include "frame_conv.glsl"
