/*
 * Builds the ease tables and button generator before installing the draw proxy factory; shutdown
 * removes the factory first, then the generator.
 */
#include "slide_render/SlideRender.h"

#include "slide_render/ButtonGenerator.h"
#include "slide_render/DrawFilter.h"
#include "slide_render/DrawProxy.h"

namespace qv {

void InitSlideRender() {
  InitEaseTables();
  InitButtonGenerator();
  DrawProxyFactory = CreateDrawProxy;
}

void FinalizeSlideRender() {
  DrawProxyFactory = nullptr;
  FinalizeButtonGenerator();
}

}  // namespace qv
