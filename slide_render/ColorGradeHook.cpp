/*
 * Defines the process-wide grading chain hook, null until one is installed.
 */
#include "slide_render/ColorGradeHook.h"

namespace qv {

TColorGradeChainProc ColorGradeChainHook = nullptr;

}  // namespace qv
