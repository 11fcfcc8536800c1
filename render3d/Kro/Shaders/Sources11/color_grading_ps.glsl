#version 330 core
// A straight-alpha texture times the vertex colour, through volume lookups A and B
// mixed by slot 0.x.
#include "color_grade.glsl"
