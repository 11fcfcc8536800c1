#include "project/Project.h"

#include "legacy_import/KroConverter.h"
#include "legacy_import/ProjectOpen.h"

namespace qv {

void InitProject() {
  InitKroConverter();
  InitProjectOpen();
}

void FinalizeProject() {
  FinalizeProjectOpen();
  FinalizeKroConverter();
}

}  // namespace qv
