// Initialisation of the render3d library.
#pragma once

namespace qv {
// The abstract engine's hooks, the back end's lowest layer, the engine's shader table
// and the Direct3D 11 back end, in that order.
void InitRender3D();
void FinalizeRender3D();
}  // namespace qv
