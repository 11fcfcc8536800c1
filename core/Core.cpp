#include "core/Core.h"

#include "core/Random.h"
#include "core/UString.h"
#include "core/UnicodeTable.h"

namespace qv {

// Module initialisation of the core library, in the fixed order of its modules.
// Each module adds its step here.
void InitCore() {
  InitUnicodeTable();
  InitUString();
  InitRandom();
}

void FinalizeCore() {
  FinalizeRandom();
  FinalizeUString();
}

}  // namespace qv
