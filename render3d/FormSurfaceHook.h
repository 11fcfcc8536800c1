// The chain through which a drawn form gets its drawing surface. Each module that can
// make a surface installs itself in front at initialisation and calls the hook it
// replaced; the accelerated flag asks for a 3D drawer.
#pragma once

namespace qv {

class TObject;

using TFormSurfaceHook = bool (*)(TObject* form, bool accelerated);
// Answers false until a module is installed.
extern TFormSurfaceHook FormSurfaceHook;

}  // namespace qv
