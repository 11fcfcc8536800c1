/*
 * Runs zlib's inflateBack, which pulls packed bytes through InputBlock and pushes unpacked ones
 * through OutputBlock until the deflate stream ends. Both call-backs get the TInflator as their
 * context and use the Source, Dest and buffers that Inflate sets up first.
 */
#include "codecs/Inflator.h"

#include <zlib.h>

#include <exception>
#include <utility>

namespace qv {

struct TInflator::TZState {
  z_stream Stream{};
  // An exception raised by a stream inside a call-back waits here: it must not
  // unwind through zlib's frames.
  std::exception_ptr Failure;
};

TInflator::TInflator() : FZ(std::make_unique<TZState>()) {}
TInflator::~TInflator() = default;

void TInflator::DoProgress() {
  if (OnProgress) OnProgress(this);
}

unsigned TInflator::InputBlock(void* self, unsigned char** buffer) {
  auto* me = static_cast<TInflator*>(self);
  *buffer = me->InBuffer.data();
  try {
    int32_t got = me->Source->ReadBuf(me->InBuffer.data(), static_cast<int32_t>(me->InBuffer.size()));
    // A count of 0 tells zlib that the input has ended; inside an unfinished stream that makes
    // inflateBack fail.
    if (got < 0) got = 0;
    me->DoProgress();
    return static_cast<unsigned>(got);
  } catch (...) {
    me->FZ->Failure = std::current_exception();
    return 0;
  }
}

int TInflator::OutputBlock(void* self, unsigned char* buffer, unsigned length) {
  auto* me = static_cast<TInflator*>(self);
  try {
    int32_t written = me->Dest->WriteBuf(buffer, static_cast<int32_t>(length));
    me->DoProgress();
    // Anything but 0 stops inflateBack, so a short write ends the run.
    return written == static_cast<int32_t>(length) ? 0 : 1;
  } catch (...) {
    me->FZ->Failure = std::current_exception();
    return 1;
  }
}

void TInflator::Inflate(TStream* source, TStream* dest) {
  Source = source;
  Dest = dest;
  InBuffer.assign(BufferSize, 0);
  // This buffer is also zlib's sliding window: 15 window bits need exactly 2^15 = 32768 bytes.
  OutBuffer.assign(BufferSize, 0);
  z_stream& z = FZ->Stream;
  z = z_stream{};
  bool started = false;
  try {
    // The installed zlib's version; zlib checks only its major digit.
    ZDecompressCheck(inflateBackInit(&z, 15, OutBuffer.data()));
    started = true;
    // With no input on hand, zlib starts by calling InputBlock.
    z.next_in = nullptr;
    z.avail_in = 0;
    FZ->Failure = nullptr;
    int rc = inflateBack(&z, &TInflator::InputBlock, this, &TInflator::OutputBlock, this);
    // Comes before the check of rc, which would report only a general buffer error and hide the
    // stream's own exception.
    if (FZ->Failure) std::rethrow_exception(std::exchange(FZ->Failure, nullptr));
    ZDecompressCheck(rc);
  } catch (...) {
    if (started) inflateBackEnd(&z);
    InBuffer.clear();
    OutBuffer.clear();
    throw;
  }
  inflateBackEnd(&z);
  InBuffer.clear();
  OutBuffer.clear();
}

}  // namespace qv
