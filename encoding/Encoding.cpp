#include "encoding/Encoding.h"

#include "encoding/ProgramData.h"
#include "encoding/VideoConvertBuilder.h"
#include "scene/EffectStore.h"

namespace qv {

// The encoder loads FFmpeg through the media library's loader when it is made; the
// program data installs the translator that reads the language files.
// Clip slides of a conversion project take the effects store's "quick".
void InitEncoding() {
  InitProgramData();
  QuickTransitionHook = &AssignQuickTransition;
}
void FinalizeEncoding() {
  if (QuickTransitionHook == &AssignQuickTransition) QuickTransitionHook = nullptr;
  FinalizeProgramData();
}

}  // namespace qv
