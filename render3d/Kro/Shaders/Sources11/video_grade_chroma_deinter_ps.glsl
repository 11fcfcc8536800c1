#version 330 core
// Video keyed on a chroma and taken from one field: slot 2 the field (as
// color_grade_deinter), slot 3 the key (as color_grade_chromakey), slot 4 unused.
#define DEINTERLACE
#define CHROMAKEY
#include "video_grade.glsl"
