/*
 * Sets up the hook chain's end, a non-null default that answers false.
 */
#include "render3d/FormSurfaceHook.h"

namespace qv {

namespace {
bool NoSurface(TObject*, bool) { return false; }
}  // namespace

TFormSurfaceHook FormSurfaceHook = NoSurface;
TFormSurfaceServices FormSurfaceServices;

}  // namespace qv
