// Initialisation of the text library.
#pragma once

namespace qv {
// The font layer, the text services instance, font fallback and the vectorizer, in
// that order.
void InitText();
void FinalizeText();
}  // namespace qv
