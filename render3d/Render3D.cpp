/*
 * Starts the library's modules in a fixed order and ends those with a finalizer in the reverse
 * order.
 */
#include "render3d/Render3D.h"

#include "render3d/ColorGradeGenerator.h"
#include "render3d/DX11Classes.h"
#include "render3d/DrawerShaders.h"
#include "render3d/DX11EngineShaders.h"
#include "render3d/DX11Wrapper.h"
#include "render3d/Dev3DCore.h"
#include "render3d/Dev3DDrawer.h"
#include "render3d/Screen3D.h"

namespace qv {

void InitRender3D() {
  InitDev3DCore();
  InitDX11Classes();
  InitDX11EngineShaders();
  InitDX11Wrapper();
  InitScreen3D();
  InitColorGradeGenerator();
  InitDrawerShaders();
  InitExternalPictures();
}

void FinalizeRender3D() {
  FinalizeExternalPictures();
  FinalizeColorGradeGenerator();
  // Frees the engine, so it has to come before the back end's own layers are finalized.
  FinalizeScreen3D();
  FinalizeDX11Wrapper();
  FinalizeDX11Classes();
}

}  // namespace qv
