// Initialisation of the playback library.
#pragma once

namespace qv {
void InitPlayback();
void FinalizePlayback();
}  // namespace qv
