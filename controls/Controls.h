// Initialisation of the frame controls of the gui library: the built-in style sheet,
// the styles store and the bidirectional class table. Runs after the shell's.
#pragma once

namespace qv {
void InitControls();
void FinalizeControls();
}  // namespace qv
