#version 330 core
// Video as colour_grade_video with the luma of one field: slot 2 = (frame height,
// 1 / height, field, offset); the luma mixes rows first and first + 2 of that field.
#define DEINTERLACE
#include "video_grade.glsl"
