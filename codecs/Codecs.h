// Initialisation of the codecs library.
#pragma once

namespace qv {
// The load-progress policy starts in mode 0 (go on).
void InitCodecs();
void FinalizeCodecs();
}  // namespace qv
