#include "text/Text.h"

#include "text/FontFallback.h"
#include "text/FontServices.h"
#include "text/Vectorizer.h"

namespace qv {

void InitText() {
  InitFontServices();
  InitFontFallback();
  InitVectorizer();
}

void FinalizeText() {
  FinalizeVectorizer();
  FinalizeFontFallback();
  FinalizeFontServices();
}

}  // namespace qv
