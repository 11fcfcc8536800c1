#include "playback/Playback.h"

#include "playback/ProjectSoundtrack.h"

namespace qv {

// The overlay layer keeps all its state per show; the soundtrack installs its slide
// clip collector.
void InitPlayback() { InitProjectSoundtrack(); }
void FinalizePlayback() { FinalizeProjectSoundtrack(); }

}  // namespace qv
