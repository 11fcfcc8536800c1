// Unpacking one raw deflate stream (no zlib header, no trailer) from a source stream
// into a destination stream with zlib's call-back inflater and two fixed buffers.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/ZLibErrors.h"
#include "core/RefObject.h"
#include "core/Streams.h"

namespace qv {

class TInflator : public TRefObject {
  QV_CLASS(TInflator, TRefObject)
 public:
  static constexpr int32_t BufferSize = 32768;

  TInflator();
  ~TInflator() override;

  // Unpacks from the source's current position and appends at the destination's
  // position. Raises EZDecompressionError with zlib's text; the destination keeps
  // what was written before a failure. Source bytes after the end are read (whole
  // blocks) but ignored.
  void Inflate(TStream* source, TStream* dest);

  TMethod<void(TInflator*)> OnProgress;
  TStream* Source = nullptr;
  TStream* Dest = nullptr;
  std::vector<uint8_t> InBuffer;
  std::vector<uint8_t> OutBuffer;

 private:
  static unsigned InputBlock(void* self, unsigned char** buffer);
  static int OutputBlock(void* self, unsigned char* buffer, unsigned length);
  void DoProgress();

  struct TZState;
  std::unique_ptr<TZState> FZ;
};

}  // namespace qv
