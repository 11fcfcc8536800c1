// Initialisation of the scene library: the colour-filter registry, the path modifiers,
// the image cache and the default project file accessor.
#pragma once

namespace qv {
void InitScene();
void FinalizeScene();
}  // namespace qv
