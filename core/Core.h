// Initialisation of the core library.
#pragma once

namespace qv {
void InitCore();
void FinalizeCore();
}  // namespace qv
