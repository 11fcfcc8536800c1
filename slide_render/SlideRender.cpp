#include "slide_render/SlideRender.h"

#include "slide_render/DrawFilter.h"

namespace qv {

void InitSlideRender() { InitEaseTables(); }

void FinalizeSlideRender() {}

}  // namespace qv
