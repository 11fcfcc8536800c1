// Initialisation of the structured-data library.
#pragma once

namespace qv {
void InitData();
void FinalizeData();
}  // namespace qv
