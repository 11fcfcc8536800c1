#include "slide_render/SlideRender.h"

#include "slide_render/DrawFilter.h"
#include "slide_render/DrawProxy.h"

namespace qv {

void InitSlideRender() {
  InitEaseTables();
  DrawProxyFactory = CreateDrawProxy;
}

void FinalizeSlideRender() { DrawProxyFactory = nullptr; }

}  // namespace qv
