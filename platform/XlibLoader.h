// Xlib, opened in one place for the platform layer. SDL loads it at run time only, so
// the modules that talk to the X server beside SDL (the window hints, the X error
// handler, the screen capture) resolve their few entry points here instead of linking
// it; on a machine without it they find none and answer "not available".
#pragma once

namespace qv::platform {

// An Xlib entry point by name, from libX11 opened on first use and kept loaded for the
// life of the process; nil where the library or the symbol is missing.
void* XlibSymbol(const char* name);

// Sets the function pointer to the entry point; false (and nil) where it is missing.
template <typename F>
bool LoadXlibSymbol(F& fn, const char* name) {
  fn = reinterpret_cast<F>(XlibSymbol(name));
  return fn != nullptr;
}

}  // namespace qv::platform
