/*
 * Turns zlib result codes into text and the negative ones into exceptions, with separate checks
 * for compression and decompression so that callers can tell them apart by exception type.
 */
#include "codecs/ZLibErrors.h"

#include <zlib.h>

namespace qv {

std::string ZLibErrorText(int code) {
  switch (code) {
    case Z_NEED_DICT: return "need dictionary";
    case Z_STREAM_END: return "stream end";
    case Z_OK: return "";
    case Z_ERRNO: return "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    default: return "zlib error " + std::to_string(code);
  }
}

int ZCompressCheck(int code) {
  // Z_STREAM_END (1) and Z_NEED_DICT (2) are positive, so they return to the caller, who has to
  // handle them.
  if (code < 0) throw EZCompressionError(ZLibErrorText(code));
  return code;
}

int ZDecompressCheck(int code) {
  if (code < 0) throw EZDecompressionError(ZLibErrorText(code));
  return code;
}

}  // namespace qv
