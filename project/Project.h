// Initialisation of the project library (project/ and legacy_import/): the program
// context factory, the program settings and the project converter registry.
#pragma once

namespace qv {
void InitProject();
void FinalizeProject();
}  // namespace qv
