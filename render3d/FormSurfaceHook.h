// The chain through which a drawn form gets its drawing surface. Each module that can
// make a surface installs itself in front at initialisation and calls the hook it
// replaced; the accelerated flag asks for a 3D drawer.
#pragma once
#include <cstdint>

#include "core/Geometry.h"

namespace qv {

class TObject;
class TDevDrawer;

using TFormSurfaceHook = bool (*)(TObject* form, bool accelerated);
// Answers false until a module is installed.
extern TFormSurfaceHook FormSurfaceHook;

// What a drawer below the window module needs from a drawn form; the window module
// installs them (all answer "none" until then).
struct TFormSurfaceServices {
  // The native window of the form; 0 when it has none.
  uintptr_t (*WindowOf)(TObject* form) = nullptr;
  // The client area in screen coordinates.
  TRect (*ClientRectOf)(TObject* form) = nullptr;
  // Gives the form a plain surface over the drawer, taking over the caller's reference
  // on it; false (the drawer released) when the object is no drawn form.
  bool (*AttachDrawer)(TObject* form, TDevDrawer* drawer) = nullptr;
};
extern TFormSurfaceServices FormSurfaceServices;

}  // namespace qv
