// What the source files of the slide drawer share beyond its class.
#pragma once
#include "core/Geometry.h"

namespace qv::drawer3d_parts {

// o + a·u + b·v.
T3DPoint Combine(const T3DPoint& o, const T3DPoint& u, const T3DPoint& v, float a, float b);

}  // namespace qv::drawer3d_parts
