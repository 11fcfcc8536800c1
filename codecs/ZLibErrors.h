// zlib's failures as exceptions, with zlib's own text for each result code.
#pragma once
#include <string>

#include "core/Exceptions.h"

namespace qv {

QV_EXCEPTION(EZLibError, TCommonException)
QV_EXCEPTION(EZCompressionError, EZLibError)
QV_EXCEPTION(EZDecompressionError, EZLibError)

// zlib's text for a result code ("data error", "buffer error", ...).
std::string ZLibErrorText(int code);
// Raise for a negative result; other results pass.
int ZCompressCheck(int code);
int ZDecompressCheck(int code);

}  // namespace qv
