// Initialisation of the slide rendering library.
#pragma once

namespace qv {
// Builds the soft-edge band tables of the pattern masks and the theme image cache of the
// button producer.
void InitSlideRender();
void FinalizeSlideRender();
}  // namespace qv
