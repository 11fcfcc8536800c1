// Initialisation of the playback library.
#pragma once

namespace qv {
// Installs the slide clip collector of the project soundtrack.
void InitPlayback();
void FinalizePlayback();
}  // namespace qv
