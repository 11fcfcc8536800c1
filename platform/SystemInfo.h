// Linux stand-ins for the Windows system facts core asks for: the random source
// behind GUID creation, the processor count and the debugger output.
#pragma once
#include <cstddef>
#include <string_view>

namespace qv::platform {

// Fills the buffer from the kernel's random source (getrandom, else /dev/urandom).
// False when neither answers.
bool RandomBytes(void* buffer, std::size_t size);
// Processors online; at least 1.
int ProcessorCount();
// True when a debugger (any tracer) is attached to the process.
bool DebuggerAttached();
// The OutputDebugString stand-in: the UTF-8 text goes to standard error as one line
// when a debugger is attached, and nowhere otherwise.
void OutputDebugText(std::string_view utf8);

}  // namespace qv::platform
