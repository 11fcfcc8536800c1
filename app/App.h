// Initialisation of the application library.
#pragma once

namespace qv {
// Splits the command line into the argument list and the switch store.
void InitApp();
void FinalizeApp();

// Every library from the core up, in order (the program and its tools). Without a
// display server the message loop runs on SDL's offscreen driver and EGL is
// surfaceless rather than probing for a compositor.
void InitLibraries();
void FinalizeLibraries();
}  // namespace qv
