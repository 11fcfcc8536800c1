#include "playback/Playback.h"

namespace qv {

// Nothing global yet: the overlay layer keeps all its state per show.
void InitPlayback() {}
void FinalizePlayback() {}

}  // namespace qv
