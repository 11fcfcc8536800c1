/*
 * Connects libjpeg to an in-memory stream and turns its fatal errors into C++ exceptions. The
 * library asks FillInputBuffer for data, which copies the next block out of the TJStream. On a
 * fatal error JpegErrorExit stores the code and jumps back to the innermost JpegGuard, and
 * JpegCall raises EJpegError from there. The error manager has to be installed before any library
 * call, and each call that can fail has to run inside a guard.
 */
#include "codecs/JStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <jerror.h>

namespace qv {

// ---- TJStream ----

void TJStream::SetSize(int32_t n) {
  // Swapping with an empty vector really gives the memory back; clear() would keep the capacity.
  if (n < 1) {
    std::vector<uint8_t>().swap(Buffer);
    Size = 0;
    return;
  }
  if (n == Size) return;
  Size = n;
  if (Buffer.size() < static_cast<size_t>(n)) Buffer.resize(static_cast<size_t>(n));
}

void TJStream::Seek(int32_t position) { Position = position < 1 ? 0 : std::min(position, Size); }

int32_t TJStream::Read(void* destination, int32_t count) {
  // k is 0 at the end, and negative when SetSize has left Position beyond the new Size; both
  // answer 0.
  const int32_t k = std::min(count, Size - Position);
  if (k < 1) return 0;
  std::memcpy(destination, Buffer.data() + Position, static_cast<size_t>(k));
  Position += k;
  return k;
}

// ---- errors ----

std::string SJpegError = "JPEG error #%d";

// "JPEG error #%d" with code 52 gives "JPEG error #52"; a text without the mark, such as "Broken
// picture", gives "Broken picture 52".
std::string FormatJpegError(const std::string& text, int32_t code) {
  const std::string number = std::to_string(code);
  const size_t at = text.find("%d");
  if (at == std::string::npos) return text + " " + number;
  std::string result = text;
  result.replace(at, 2, number);
  return result;
}

namespace {

// Warnings are dropped, except that entropy data cut short by a marker is an error: the
// library would otherwise decode every row it has no data for as zeros.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER) cinfo->err->error_exit(cinfo);
}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char*) {}

}  // namespace

void JpegErrorExit(j_common_ptr cinfo) {
  // The cast holds because Pub is the manager's first member, so both share one address.
  auto* manager = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  manager->Code = manager->Pub.msg_code;
  // Every library call runs inside JpegGuard; returning to the library is not allowed.
  if (!manager->Jump) std::abort();
  std::longjmp(*manager->Jump, 1);
}

void JpegResetErrorManager(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

jpeg_error_mgr* JpegInitErrorManager(TJpegErrorManager& manager) {
  // Also clears Jump, which marks that no guard is active yet.
  std::memset(&manager, 0, sizeof(manager));
  jpeg_error_mgr& pub = manager.Pub;
  pub.error_exit = &JpegErrorExit;
  pub.emit_message = &EmitMessage;
  pub.output_message = &OutputMessage;
  pub.format_message = &FormatMessage;
  pub.reset_error_mgr = &JpegResetErrorManager;
  return &pub;
}

bool JpegGuard(j_common_ptr cinfo, void (*op)(void* context), void* context) {
  auto* manager = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  std::jmp_buf jump;
  // The outer guard's target is put back on both ways out, so guards can nest. volatile keeps the
  // value reliable after the longjmp.
  std::jmp_buf* volatile previous = manager->Jump;
  manager->Jump = &jump;
  // setjmp answers 0 when first called and 1 when JpegErrorExit jumps here.
  if (setjmp(jump)) {
    manager->Jump = previous;
    return false;
  }
  op(context);
  manager->Jump = previous;
  return true;
}

// By the time this throws, the library's frames have already been left by the jump, so the
// exception passes only through C++ code.
void JpegCall(j_common_ptr cinfo, void (*op)(void* context), void* context) {
  if (!JpegGuard(cinfo, op, context))
    throw EJpegError(FormatJpegError(SJpegError, reinterpret_cast<TJpegErrorManager*>(cinfo->err)->Code));
}

// ---- source manager ----

namespace {

constexpr int32_t kInputBufferSize = 4096;

// Pub has to stay first: the call-backs cast cinfo->src back to this type. StreamRef points at the
// caller's pointer, which is looked up again on each fill.
struct TJpegSource {
  jpeg_source_mgr Pub;
  TJStream** StreamRef;
  JOCTET* InputBuffer;
  boolean StartOfFile;
};

void InitSource(j_decompress_ptr cinfo) { reinterpret_cast<TJpegSource*>(cinfo->src)->StartOfFile = TRUE; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<TJpegSource*>(cinfo->src);
  int32_t n = JpegReadStream(source->StreamRef, source->InputBuffer, kInputBufferSize);
  if (n <= 0) {
    // StartOfFile is still set only when nothing has been delivered yet, so an empty stream is an
    // error and not an empty picture. ERREXIT does not return.
    if (source->StartOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    // The end of the data reads as an end-of-image marker: a file missing only that
    // marker decodes, and entropy data cut short hits it, which fails the decode.
    source->InputBuffer[0] = 0xFF;
    source->InputBuffer[1] = JPEG_EOI;
    n = 2;
  }
  source->Pub.next_input_byte = source->InputBuffer;
  source->Pub.bytes_in_buffer = static_cast<size_t>(n);
  source->StartOfFile = FALSE;
  return TRUE;
}

// Skipping 5000 bytes with 1000 in the buffer leaves 4000 to go; a refill of 4096 then ends with
// 96 unread. FillInputBuffer always delivers at least two bytes or leaves by the error exit, so
// the loop ends even when the count runs past the end of the data.
void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = cinfo->src;
  while (count > static_cast<long>(source->bytes_in_buffer)) {
    count -= static_cast<long>(source->bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

}  // namespace

int32_t JpegReadStream(TJStream** streamRef, void* destination, int32_t count) {
  // No stream reads as an empty one.
  if (!streamRef || !*streamRef) return 0;
  return (*streamRef)->Read(destination, count);
}

void JpegSetSource(j_decompress_ptr cinfo, TJStream** streamRef) {
  // Later calls on the same object reuse this memory, which the library frees together with the
  // object. The allocation can itself end in the error exit.
  if (!cinfo->src) {
    auto* source = static_cast<TJpegSource*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(TJpegSource)));
    source->InputBuffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kInputBufferSize * sizeof(JOCTET)));
    cinfo->src = &source->Pub;
  }
  auto* source = reinterpret_cast<TJpegSource*>(cinfo->src);
  source->Pub.init_source = &InitSource;
  source->Pub.fill_input_buffer = &FillInputBuffer;
  source->Pub.skip_input_data = &SkipInputData;
  source->Pub.resync_to_restart = &jpeg_resync_to_restart;
  source->Pub.term_source = &TermSource;
  source->StreamRef = streamRef;
  // An empty buffer makes the library call FillInputBuffer on its first read and drops what an
  // earlier picture left.
  source->Pub.bytes_in_buffer = 0;
  source->Pub.next_input_byte = nullptr;
}

}  // namespace qv
