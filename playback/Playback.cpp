#include "playback/Playback.h"

#include "playback/ProjectSoundtrack.h"

namespace qv {

void InitPlayback() { InitProjectSoundtrack(); }
void FinalizePlayback() { FinalizeProjectSoundtrack(); }

}  // namespace qv
