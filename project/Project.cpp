#include "project/Project.h"

#include "legacy_import/KroConverter.h"
#include "legacy_import/ProjectOpen.h"
#include "project/KroProgram.h"
#include "project/ObjectFilesScanner.h"
#include "project/ProgContext.h"
#include "scene/FileAccessor.h"
#include "scene/SlideHost.h"

namespace qv {

namespace {
std::u16string ContextCommonDataFolder() {
  std::u16string folder;
  GetProgContext()->GetCommonDataFolder(folder);
  return folder;
}
}  // namespace

void InitProject() {
  // Object file names resolve through the show's path macros and the program's
  // common data folder.
  ApplyPathModifiersHook = &ApplyPathModifiers;
  CommonDataFolderHook = &ContextCommonDataFolder;
  SetProgContextFactory(&CreateDefaultProgContext);
  // Slide hosts multiply on-screen sizes by it into wanted picture sizes.
  HostPixelScale = 1.0f;
  InitKroConverter();
  InitProjectOpen();
}

void FinalizeProject() {
  if (ApplyPathModifiersHook == &ApplyPathModifiers) ApplyPathModifiersHook = [](const std::u16string& p) { return p; };
  if (CommonDataFolderHook == &ContextCommonDataFolder) CommonDataFolderHook = [] { return std::u16string(); };
  FinalizeProjectOpen();
  FinalizeKroConverter();
  ReleaseKroProgram();
  ReleaseProgContext();
}

}  // namespace qv
