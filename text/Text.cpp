#include "text/Text.h"

#include "text/FontServices.h"

namespace qv {

void InitText() { InitFontServices(); }

void FinalizeText() { FinalizeFontServices(); }

}  // namespace qv
