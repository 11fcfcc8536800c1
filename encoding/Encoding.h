// Initialisation of the encoding library.
#pragma once

namespace qv {
void InitEncoding();
void FinalizeEncoding();
}  // namespace qv
