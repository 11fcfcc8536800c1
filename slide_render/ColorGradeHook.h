// The hook through which a key frame's colour filters rewrite a grading lookup lives
// with the grading texture that calls it; the drawer's users include it from here.
#pragma once
#include "render3d/ColorGradeGenerator.h"
