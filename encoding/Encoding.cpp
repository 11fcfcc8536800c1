#include "encoding/Encoding.h"

#include "encoding/FrameRenderer.h"
#include "encoding/HeapSettings.h"
#include "encoding/KroEncodeJob.h"
#include "encoding/KroVideoTransform.h"
#include "encoding/ProgramData.h"
#include "encoding/VideoConvertBuilder.h"
#include "scene/EffectStore.h"

namespace qv {

// The encoder loads FFmpeg through the media library's loader when it is made; the
// program data installs the translator that reads the language files.
// Clip slides of a conversion project take the effects store's "quick". The frame
// renderer draws projects through the project renderer; runs encode through the job.
// The heap maps the large buffers of the jobs on their own (HeapSettings.h).
void InitEncoding() {
  KeepLargeBuffersMapped();
  InitProgramData();
  QuickTransitionHook = &AssignQuickTransition;
  FrameTransformFactory = &CreateKroVideoTransform;
  EncodeJobFactory = &CreateKroEncodeJob;
}
void FinalizeEncoding() {
  if (EncodeJobFactory == &CreateKroEncodeJob) EncodeJobFactory = nullptr;
  if (FrameTransformFactory == &CreateKroVideoTransform) FrameTransformFactory = nullptr;
  if (QuickTransitionHook == &AssignQuickTransition) QuickTransitionHook = nullptr;
  FinalizeProgramData();
}

}  // namespace qv
