#include "platform/XlibLoader.h"

#include <dlfcn.h>

namespace qv::platform {

void* XlibSymbol(const char* name) {
  // Opened once; a machine without Xlib never finds it later in the same run.
  static void* const lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  return lib && name ? dlsym(lib, name) : nullptr;
}

}  // namespace qv::platform
