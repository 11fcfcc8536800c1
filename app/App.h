// Initialisation of the application library.
#pragma once

namespace qv {
// Splits the command line into the argument list and the switch store.
void InitApp();
void FinalizeApp();
}  // namespace qv
