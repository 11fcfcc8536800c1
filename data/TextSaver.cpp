/*
 * Collects UTF-8 text in a byte buffer and calls Overflow when it is full; one saver then flushes
 * to a stream, the other enlarges the buffer. FUsed and FCapacity are shared by the writing
 * methods and the derived classes, and an Overflow that makes no room between them ends in an
 * exception. Finish ends the writing and may run twice, since Destroy calls it again.
 */
#include "data/TextSaver.h"

#include <algorithm>
#include <cstring>

namespace qv {

// ---------------------------------------------------------------- TTextSaver

void TTextSaver::Destroy() {
  try {
    Finish();
  } catch (...) {
    // Release must not throw; writers that care call Finish first.
  }
  TRefObject::Destroy();
}

void TTextSaver::Save(TTextWriter* item) {
  if (item) item->SaveTo(this);
}

void TTextSaver::WriteBOM() {
  static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
  WriteBytes(kBom, 3, 0, 3);
}

void TTextSaver::WriteIndent(int32_t count) {
  static const std::string kSpaces(96, ' ');
  while (count > 0) {
    int32_t run = std::min(count, 96);
    WriteAscii(std::string_view(kSpaces.data(), run));
    count -= run;
  }
}

void TTextSaver::WriteText(const std::u16string& text, int32_t start, int32_t count) {
  if (start < 1) start = 1;
  const int32_t length = Length(text);
  if (start > length || count <= 0) return;
  // A length of 10 and a start of 8 leave at most 3 units.
  count = static_cast<int32_t>(std::min<int64_t>(count, int64_t(length) - start + 1));
  while (count > 0) {
    if (FUsed >= FCapacity) Overflow();
    // Read after Overflow, which changes FUsed. The offset advances in bytes, while done counts
    // UTF-16 units.
    int32_t offset = FUsed;
    int32_t done = FCapacity > 0 ? UTF8EncodeInto(text, start, count, FBuffer.data(), FCapacity - 1, offset, FCapacity)
                                 : 0;
    if (done == 0) {
      // Not even one character fits: make room and try once more.
      int32_t before = FUsed;
      Overflow();
      offset = FUsed;
      done = FCapacity > 0 ? UTF8EncodeInto(text, start, count, FBuffer.data(), FCapacity - 1, offset, FCapacity)
                           : 0;
      // Without any progress in text or space the loop would never end.
      if (done == 0 && FUsed == before) throw EStreamWriteError("The text saver cannot make room for more text");
    }
    FUsed = offset;
    start += done;
    count -= done;
  }
}

void TTextSaver::WriteLine(const std::u16string& text) {
  WriteText(text, 1, Length(text));
  NewLine();
}

void TTextSaver::NewLine() {
  if (FCapacity - FUsed >= 2) {
    FBuffer[FUsed++] = '\r';
    FBuffer[FUsed++] = '\n';
  } else {
    static const uint8_t kCrLf[2] = {'\r', '\n'};
    TTextSaver::WriteBytes(kCrLf, 2, 0, 2);
  }
}

void TTextSaver::WriteBytes(const uint8_t* bytes, int32_t size, int32_t start, int32_t count) {
  if (!bytes || size <= 0) return;
  if (start < 0) start = 0;
  if (start >= size || count <= 0) return;
  count = std::min(count, size - start);
  while (count > 0) {
    if (FUsed >= FCapacity) {
      Overflow();
      if (FUsed >= FCapacity) throw EStreamWriteError("The text saver cannot make room for more text");
    }
    // With 10 bytes free and 25 to write, 10 are copied, Overflow makes room, and 15 follow.
    int32_t n = std::min(count, FCapacity - FUsed);
    std::memcpy(FBuffer.data() + FUsed, bytes + start, n);
    FUsed += n;
    start += n;
    count -= n;
  }
}

// ---------------------------------------------------------------- TStreamTextSaver

TStreamTextSaver::TStreamTextSaver(TStream* stream, bool ownsStream)
    : FStream(stream), FOwnsStream(stream != nullptr && ownsStream) {
  FBuffer.resize(kBufferSize);
  FCapacity = kBufferSize;
}

void TStreamTextSaver::Flush() {
  int32_t used = FUsed;
  // Cleared before the write, so a block that failed is not written again when Finish or Destroy
  // flushes later.
  FUsed = 0;
  if (used <= 0 || !FStream) return;
  int32_t written = FStream->Write(FBuffer.data(), used - 1, 0, used);
  if (written != used) throw EStreamWriteError("Stream write error: the stream took fewer bytes than written");
}

void TStreamTextSaver::Overflow() { Flush(); }

void TStreamTextSaver::Finish() {
  TStream* stream = FStream;
  bool owns = FOwnsStream;
  try {
    Flush();
  } catch (...) {
    // Forgotten before it is freed, so that the Finish called from Destroy neither writes to the
    // stream nor frees it twice.
    FStream = nullptr;
    FOwnsStream = false;
    if (owns) TRefObject::Free(stream);
    throw;
  }
  FStream = nullptr;
  FOwnsStream = false;
  if (owns) TRefObject::Free(stream);
}

// ---------------------------------------------------------------- TBytesTextSaver

void TBytesTextSaver::Grow() {
  // Writing again after Finish goes on after the finished text.
  if (FCapacity == 0) FUsed = static_cast<int32_t>(FBuffer.size());
  std::size_t size = FBuffer.size() < 4096 ? 4096 : FBuffer.size() * 2;
  // Doubling from 4096 reaches 2^30; the next step, 2^31, exceeds the int32_t range and throws.
  if (size > std::size_t(INT32_MAX)) throw EStreamWriteError("The text is too large");
  FBuffer.resize(size);
  FCapacity = static_cast<int32_t>(size);
}

void TBytesTextSaver::Finish() {
  // Without this test a second call would cut the finished text to zero bytes.
  if (FCapacity == 0 && FUsed == 0) return;  // already finished
  FBuffer.resize(FUsed);
  FUsed = 0;
  FCapacity = 0;
}

TByteString TBytesTextSaver::TakeByteString() {
  Finish();
  TByteString result;
  result.SetBytes(std::move(FBuffer));
  // A moved-from vector has unspecified contents; clearing it lets the next Grow start from an
  // empty buffer.
  FBuffer.clear();
  return result;
}

}  // namespace qv
