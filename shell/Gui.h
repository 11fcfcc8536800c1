// Initialisation of the gui library (the application shell and, later, the
// controls), in the fixed order of its modules.
#pragma once

namespace qv {
void InitGui();
void FinalizeGui();
}  // namespace qv
