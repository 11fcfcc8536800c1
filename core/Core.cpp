#include "core/Core.h"

namespace qv {

// Module initialisation of the core library, in the fixed order of its modules.
// Each module adds its step here.
void InitCore() {}

void FinalizeCore() {}

}  // namespace qv
