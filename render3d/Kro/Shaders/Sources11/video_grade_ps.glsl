#version 330 core
// Video planes to colour-graded RGB: slot 0 the conversion coefficients, slot 1.x the
// mix of lookup B over lookup A.
#include "video_grade.glsl"
