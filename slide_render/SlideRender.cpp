#include "slide_render/SlideRender.h"

#include "slide_render/ButtonGenerator.h"
#include "slide_render/DrawFilter.h"

namespace qv {

void InitSlideRender() {
  InitEaseTables();
  InitButtonGenerator();
}

void FinalizeSlideRender() { FinalizeButtonGenerator(); }

}  // namespace qv
