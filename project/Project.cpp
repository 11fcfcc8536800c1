#include "project/Project.h"

#include "legacy_import/KroConverter.h"
#include "legacy_import/ProjectOpen.h"
#include "project/ImageRotation.h"
#include "project/KroAudioParser.h"
#include "project/KroProgram.h"
#include "project/KroProject.h"
#include "project/ObjectFilesScanner.h"
#include "project/ProgContext.h"
#include "project/ShowLocator.h"
#include "project/UserEffects.h"
#include "scene/EffectStore.h"
#include "scene/FileAccessor.h"
#include "scene/SlideHost.h"
#include "scene/TreeUtils.h"

namespace qv {

namespace {

// Object file references as the scene's file scanner finds them (pictures, music
// items, videos and their clips); a video read from disk is reported as optional.
void SceneObjectFileScan(TIniList* root, TIniList* clipTree, bool honourLoadFromDisk,
                         const TObjectFileReport& report) {
  Ref<TKroFileScanner> scanner = MakeRef<TKroFileScanner>(
      [](void* data, TKroFileScanner*, TIniList* object, std::u16string& fileName, bool& changed, bool loadFromDisk,
         bool) {
        TIniObject* o = object && object->Is<TIniObject>() ? static_cast<TIniObject*>(object) : nullptr;
        (*static_cast<const TObjectFileReport*>(data))(o, fileName, changed, loadFromDisk);
      },
      const_cast<TObjectFileReport*>(&report));
  scanner->ScanObjects(root, clipTree, honourLoadFromDisk);
}

TObjectFileScanFunc PreviousObjectFileScan = nullptr;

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
  if (ObjectFileScanHook != &SceneObjectFileScan) PreviousObjectFileScan = ObjectFileScanHook;
  ObjectFileScanHook = &SceneObjectFileScan;
  SetProgContextFactory(&CreateDefaultProgContext);
  // Slide hosts multiply on-screen sizes by it into wanted picture sizes.
  HostPixelScale = 1.0f;
  InitShowLocator();
  // Pictures loaded from now on are turned upright.
  InitImageRotation();
  InitKroProject();
  InitKroConverter();
  InitProjectOpen();
  // The effects library answers the opener's synchronisation (the store files through
  // the user-effects managers) and the soundtrack's transition questions.
  InitUserEffects();
  ProjectEffectsSyncHook = &SyncProjectEffectsWithLibrary;
  ProjectEffectsRefreshHook = &RefreshProjectSlideEffects;
  TransitionQueryHooks = {&TransitionListCount, &TransitionListDuration, &TransitionCustomObjects};
}

void FinalizeProject() {
  if (ProjectEffectsSyncHook == &SyncProjectEffectsWithLibrary) ProjectEffectsSyncHook = nullptr;
  FinalizeUserEffects();
  if (ProjectEffectsRefreshHook == &RefreshProjectSlideEffects) ProjectEffectsRefreshHook = nullptr;
  if (TransitionQueryHooks.Count == &TransitionListCount) TransitionQueryHooks = TTransitionQueryHooks();
  if (ApplyPathModifiersHook == &ApplyPathModifiers) ApplyPathModifiersHook = [](const std::u16string& p) { return p; };
  if (CommonDataFolderHook == &ContextCommonDataFolder) CommonDataFolderHook = [] { return std::u16string(); };
  if (ObjectFileScanHook == &SceneObjectFileScan && PreviousObjectFileScan) ObjectFileScanHook = PreviousObjectFileScan;
  FinalizeKroProject();
  FinalizeProjectOpen();
  FinalizeKroConverter();
  FinalizeShowLocator();
  FinalizeImageRotation();
  ReleaseKroProgram();
  ReleaseProgContext();
}

}  // namespace qv
