#version 330 core
// Video as colour_grade_video keyed on a chroma: slot 2 = (key U, key V, tolerance,
// 1 / tolerance); near the key the alpha falls off with the square of the distance.
#define CHROMAKEY
#include "video_grade.glsl"
