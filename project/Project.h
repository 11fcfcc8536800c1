// Initialisation of the project library: the program context factory and the
// program settings.
#pragma once

namespace qv {
void InitProject();
void FinalizeProject();
}  // namespace qv
