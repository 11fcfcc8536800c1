#include "project/Project.h"

#include "legacy_import/KroConverter.h"
#include "legacy_import/ProjectOpen.h"
#include "project/KroAudioParser.h"
#include "project/KroProgram.h"
#include "project/ObjectFilesScanner.h"
#include "project/ProgContext.h"
#include "project/ShowLocator.h"
#include "scene/EffectStore.h"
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
  InitShowLocator();
  InitKroConverter();
  InitProjectOpen();
  // The effects library answers the opener's synchronisation and the soundtrack's
  // transition questions.
  ProjectEffectsSyncHook = &SyncProjectEffectsWith;
  ProjectEffectsRefreshHook = &RefreshProjectSlideEffects;
  TransitionQueryHooks = {&TransitionListCount, &TransitionListDuration, &TransitionCustomObjects};
}

void FinalizeProject() {
  if (ProjectEffectsSyncHook == &SyncProjectEffectsWith) ProjectEffectsSyncHook = nullptr;
  if (ProjectEffectsRefreshHook == &RefreshProjectSlideEffects) ProjectEffectsRefreshHook = nullptr;
  if (TransitionQueryHooks.Count == &TransitionListCount) TransitionQueryHooks = TTransitionQueryHooks();
  if (ApplyPathModifiersHook == &ApplyPathModifiers) ApplyPathModifiersHook = [](const std::u16string& p) { return p; };
  if (CommonDataFolderHook == &ContextCommonDataFolder) CommonDataFolderHook = [] { return std::u16string(); };
  FinalizeProjectOpen();
  FinalizeKroConverter();
  FinalizeShowLocator();
  ReleaseKroProgram();
  ReleaseProgContext();
}

}  // namespace qv
