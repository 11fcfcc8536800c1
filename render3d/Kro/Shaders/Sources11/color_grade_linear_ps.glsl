#version 330 core
// A straight-alpha texture times the vertex colour, through per-channel curves A and B
// mixed by slot 0.x.
#define CURVES
#include "color_grade.glsl"
