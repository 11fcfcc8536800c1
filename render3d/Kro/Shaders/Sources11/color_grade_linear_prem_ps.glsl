#version 330 core
// color_grade_linear on a premultiplied texture: graded straight, premultiplied again.
#define CURVES
#define PREMULTIPLIED
#include "color_grade.glsl"
