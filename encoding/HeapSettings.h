// How the C library's heap treats the large buffers of encoding: pictures and frames
// come and go with each job, so they are mapped on their own and go back to the
// system when freed, and what a job leaves free inside the heap is returned when its
// encoder closes. Without this the heap keeps what the largest job needed (its mapping
// threshold rises with every large buffer freed) and a run of jobs grows.
// memalign is the program's own (HeapSettings.cpp): its buffers come zeroed.
#pragma once
#include <cstddef>

namespace qv {

// Buffers of at least this size are mapped on their own. Below it stay the buffers that
// come and go with every frame (compressed packets and the parser's copies of them, a few
// hundred kilobytes at high rates): mapped on their own, each would be faulted in page by
// page again, a processor cost the size of the decoder's own work on a fast job.
constexpr size_t kLargeBufferBytes = 1024 * 1024;

// Free room the heap keeps at its top (each thread's heap) instead of handing it back at
// once; ReturnFreedMemory hands it back.
constexpr size_t kHeapKeptFreeBytes = 2 * kLargeBufferBytes;

// Fixes the mapping threshold at kLargeBufferBytes (glibc otherwise raises it when a
// mapped buffer is freed, up to 32 MB) and the top room at kHeapKeptFreeBytes. Called by
// the encoding library's initialisation.
void KeepLargeBuffersMapped();
// Gives the free memory at the top of the heap and in the free pages inside it back to
// the system.
void ReturnFreedMemory();

}  // namespace qv
