#include "text/Text.h"

namespace qv {

void InitText() {}

void FinalizeText() {}

}  // namespace qv
