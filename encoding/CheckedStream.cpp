/*
 * Forwards stream calls to the target; position calls, resizing and writes go through Guard, which
 * records a failure's text, while Read and GetSize pass through unrecorded.
 */
#include "encoding/CheckedStream.h"

#include <exception>

#include "core/UString.h"

namespace qv {

template <class F>
auto TCheckedStream::Guard(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    // Keeps the first message, as later failures may only follow from it. The exception is
    // rethrown, so the caller still sees the failure.
    if (Error.empty()) Error = UTF8ToUnicode(e.what());
    throw;
  }
}

int64_t TCheckedStream::GetPosition() { return Guard([&] { return FTarget->GetPosition(); }); }

void TCheckedStream::SetPosition(int64_t position) {
  Guard([&] {
    FTarget->SetPosition(position);
    return 0;
  });
}

int64_t TCheckedStream::GetSize() { return FTarget->GetSize(); }

void TCheckedStream::SetSize(int64_t size) {
  Guard([&] {
    FTarget->SetSize(size);
    return 0;
  });
}

int32_t TCheckedStream::Read(void* buffer, int32_t high, int32_t offset, int32_t count) {
  return FTarget->Read(buffer, high, offset, count);
}

int32_t TCheckedStream::Write(const void* buffer, int32_t high, int32_t offset, int32_t count) {
  return Guard([&] { return FTarget->Write(buffer, high, offset, count); });
}

}  // namespace qv
