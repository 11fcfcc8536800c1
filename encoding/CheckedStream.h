// An output stream as a muxer or writer sees it: a write that fails is remembered, so
// that a job cannot report a broken file as done.
#pragma once
#include <cstdint>
#include <string>

#include "core/Streams.h"

namespace qv {

class TCheckedStream : public TStream {
  QV_CLASS(TCheckedStream, TStream)
 public:
  // The target is not owned (an atomic file's stream, usually).
  explicit TCheckedStream(TStream* target) : FTarget(target) {}
  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;
  int32_t Read(void* buffer, int32_t high, int32_t offset, int32_t count) override;
  int32_t Write(const void* buffer, int32_t high, int32_t offset, int32_t count) override;

  // The first failure's message; empty while every call succeeded.
  std::u16string Error;

 private:
  template <class F>
  auto Guard(F&& f) -> decltype(f());
  TStream* FTarget;
};

}  // namespace qv
