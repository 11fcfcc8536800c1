#include "project/Project.h"

#include "project/KroProgram.h"
#include "project/ProgContext.h"
#include "scene/SlideHost.h"

namespace qv {

void InitProject() {
  SetProgContextFactory(&CreateDefaultProgContext);
  // Slide hosts multiply on-screen sizes by it into wanted picture sizes.
  HostPixelScale = 1.0f;
}

void FinalizeProject() {
  ReleaseKroProgram();
  ReleaseProgContext();
}

}  // namespace qv
