// The JPEG library's side of our decoder: the in-memory file stream, the source manager
// that feeds the library from it in 4096-byte blocks, and the error manager. A fatal
// library error leaves the library by a jump back to the guard that made the call (a
// C++ exception thrown through the library's C frames would end the process); the
// caller then raises EJpegError with the library's message code.
#pragma once
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/Exceptions.h"

namespace qv {

QV_EXCEPTION(EJpegError, TCommonException)

// A whole JPEG file in memory. Reads at the end answer 0; seeks are clamped.
class TJStream {
 public:
  // Below 1 releases the buffer; otherwise the buffer grows (never shrinks) to hold n.
  void SetSize(int32_t n);
  void Seek(int32_t position);
  int32_t Read(void* destination, int32_t count);

  int32_t Size = 0;
  int32_t Position = 0;
  std::vector<uint8_t> Buffer;  // its length is the capacity
};

// The message of a fatal library error; translations may drop the "%d".
extern std::string SJpegError;
// The text with its first "%d" replaced by the code, or the text, a blank and the code.
std::string FormatJpegError(const std::string& text, int32_t code);

// The library's error manager and where its error exit jumps to.
struct TJpegErrorManager {
  jpeg_error_mgr Pub;
  std::jmp_buf* Jump;
  int32_t Code;
};

// Fills the manager from the fixed template: errors jump, warnings and traces are dropped.
jpeg_error_mgr* JpegInitErrorManager(TJpegErrorManager& manager);
void JpegErrorExit(j_common_ptr cinfo);
void JpegResetErrorManager(j_common_ptr cinfo);

// Attaches the source manager reading the stream held in *streamRef (allocated once per
// object from the library's permanent pool).
void JpegSetSource(j_decompress_ptr cinfo, TJStream** streamRef);
int32_t JpegReadStream(TJStream** streamRef, void* destination, int32_t count);

// Runs op(context) with the error exit landing here. True when op finished; false with the
// message code in the error manager when the library gave up. op and the library frames it
// calls are left by longjmp, so op must hold no object with a destructor.
bool JpegGuard(j_common_ptr cinfo, void (*op)(void* context), void* context);
// JpegGuard that raises EJpegError (SJpegError with the code) on failure.
void JpegCall(j_common_ptr cinfo, void (*op)(void* context), void* context);

}  // namespace qv
