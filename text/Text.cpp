/*
 * Starts the parts of the text library in sequence and shuts them down in exactly the reverse
 * order.
 */
#include "text/Text.h"

#include "text/FontFallback.h"
#include "text/FontServices.h"
#include "text/GlyphCache.h"
#include "text/Vectorizer.h"

namespace qv {

void InitText() {
  InitFontServices();
  InitFontFallback();
  InitVectorizer();
  InitGlyphCache();
}

void FinalizeText() {
  FinalizeGlyphCache();
  FinalizeVectorizer();
  FinalizeFontFallback();
  FinalizeFontServices();
}

}  // namespace qv
