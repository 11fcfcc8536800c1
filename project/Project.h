// Initialisation of the project library (project/ and legacy_import/).
#pragma once

namespace qv {
// The project converter factory goes into the converter registry here.
void InitProject();
void FinalizeProject();
}  // namespace qv
