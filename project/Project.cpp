#include "project/Project.h"

#include "legacy_import/KroConverter.h"
#include "legacy_import/ProjectOpen.h"
#include "project/KroAudioParser.h"
#include "project/KroProgram.h"
#include "project/ProgContext.h"
#include "scene/EffectStore.h"
#include "scene/SlideHost.h"

namespace qv {

void InitProject() {
  SetProgContextFactory(&CreateDefaultProgContext);
  // Slide hosts multiply on-screen sizes by it into wanted picture sizes.
  HostPixelScale = 1.0f;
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
  FinalizeProjectOpen();
  FinalizeKroConverter();
  ReleaseKroProgram();
  ReleaseProgContext();
}

}  // namespace qv
