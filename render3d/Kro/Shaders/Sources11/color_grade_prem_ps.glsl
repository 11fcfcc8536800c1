#version 330 core
// color_grading on a premultiplied texture: graded straight, premultiplied again.
#define PREMULTIPLIED
#include "color_grade.glsl"
