#include "project/Project.h"

#include "legacy_import/KroConverter.h"
#include "legacy_import/ProjectOpen.h"
#include "project/KroProgram.h"
#include "project/ProgContext.h"
#include "scene/SlideHost.h"

namespace qv {

void InitProject() {
  SetProgContextFactory(&CreateDefaultProgContext);
  // Slide hosts multiply on-screen sizes by it into wanted picture sizes.
  HostPixelScale = 1.0f;
  InitKroConverter();
  InitProjectOpen();
}

void FinalizeProject() {
  FinalizeProjectOpen();
  FinalizeKroConverter();
  ReleaseKroProgram();
  ReleaseProgContext();
}

}  // namespace qv
