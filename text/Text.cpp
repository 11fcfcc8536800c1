#include "text/Text.h"

#include "text/FontFallback.h"
#include "text/FontServices.h"

namespace qv {

void InitText() {
  InitFontServices();
  InitFontFallback();
}

void FinalizeText() {
  FinalizeFontFallback();
  FinalizeFontServices();
}

}  // namespace qv
