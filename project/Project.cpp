#include "project/Project.h"

#include "project/KroProgram.h"
#include "project/ProgContext.h"

namespace qv {

void InitProject() {
  SetProgContextFactory(&CreateDefaultProgContext);
  KroPixelScale = 1.0f;
}

void FinalizeProject() {
  ReleaseKroProgram();
  ReleaseProgContext();
}

}  // namespace qv
