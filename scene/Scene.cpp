#include "scene/Scene.h"

#include "scene/FileAccessor.h"
#include "scene/ObjectFilters.h"

namespace qv {

void InitScene() {
  InitObjectFilters();
  InitFileAccessor();
}

void FinalizeScene() {
  FinalizeFileAccessor();
  FinalizeObjectFilters();
}

}  // namespace qv
