/*
 * Brings the scene modules up in a fixed order and takes them down in reverse. The colour-grade
 * hook and the root item factory go in last and come out first, so they are not in place while the
 * modules they lead to are being built or torn down.
 */
#include "scene/Scene.h"

#include "render3d/ColorGradeGenerator.h"
#include "scene/ButtonStyler.h"
#include "scene/FileAccessor.h"
#include "scene/KroButton.h"
#include "scene/KroBox.h"
#include "scene/KroObject.h"
#include "scene/KroImage.h"
#include "scene/KroSlide.h"
#include "scene/KroVideo.h"
#include "scene/KroViewPort.h"
#include "scene/ObjectFilters.h"
#include "scene/ObjectMods.h"
#include "scene/RootItem.h"
#include "scene/ShowSource.h"

namespace qv {

namespace {
TColorGradeChainProc gPreviousChainHook = nullptr;

// A chain that is null or of another type goes to the hook that was installed before; without one
// the lookup stays as it was.
void ApplyFilterChain(TRefObject* chain, TSysBitmap* lookup, int32_t pixels, int32_t rows) {
  auto* head = dynamic_cast<TObjectFilter*>(chain);
  if (head)
    ApplyChainToLookup(head, lookup, pixels, rows);
  else if (gPreviousChainHook)
    gPreviousChainHook(chain, lookup, pixels, rows);
}
}  // namespace

void InitScene() {
  InitObjectFactory();
  InitKroBox();
  InitSlideHooks();
  InitKroImage();
  InitKroVideo();
  InitKroViewPort();
  InitButtonStyler();
  InitKroButton();
  InitObjectFilters();
  InitObjectMods();
  InitFileAccessor();
  // Saved before the overwrite, as FinalizeScene puts this value back.
  gPreviousChainHook = ColorGradeChainHook;
  ColorGradeChainHook = &ApplyFilterChain;
  InstallRootItemFactory();
}

void FinalizeScene() {
  RemoveRootItemFactory();
  ClearSlideRandomLists();
  ColorGradeChainHook = gPreviousChainHook;
  gPreviousChainHook = nullptr;
  FinalizeFileAccessor();
  FinalizeObjectFilters();
  FinalizeKroButton();
  FinalizeButtonStyler();
  FinalizeKroViewPort();
  FinalizeKroVideo();
  FinalizeKroImage();
  FinalizeSlideHooks();
  FinalizeKroBox();
  FinalizeObjectFactory();
}

}  // namespace qv
