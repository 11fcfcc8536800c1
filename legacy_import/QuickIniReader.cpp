/*
 * Looks up one INI value while reading forward through a stream. OpenAsciiScanner steps over a
 * UTF-8 mark and puts a scanner on a TAsciiTextReader, which widens bytes from its buffer;
 * ReadIniValueFromStream then searches for the section, the key and the value in that order. The
 * reader fetches whole blocks, and nothing here puts the stream back, so a caller that needs its
 * old position must save it.
 */
#include "legacy_import/QuickIniReader.h"

#include <algorithm>

namespace qv {

// FStart is taken before anything is read, so Reset returns to the start of the text and not to
// the start of the stream.
TAsciiTextReader::TAsciiTextReader(TStream* stream, bool ownsStream, int32_t bufferSize)
    : FStream(stream), FOwnsStream(ownsStream), FStart(stream ? stream->GetPosition() : 0),
      FBuffer(static_cast<size_t>(std::max(bufferSize, 1))) {
  UpdateEnd();
}

void TAsciiTextReader::Destroy() {
  if (FOwnsStream && FStream) TRefObject::Release(FStream);
  FStream = nullptr;
  TTextReader::Destroy();
}

void TAsciiTextReader::UpdateEnd() {
  AtEnd = !FStream || (FIndex >= FCount && FStream->GetPosition() >= FStream->GetSize());
}

// Overwrites the buffer, so it may be called only when FIndex has reached FCount. A negative read
// result is treated like the end of the data.
bool TAsciiTextReader::Refill() {
  if (!FStream) return false;
  FIndex = 0;
  FCount = std::max(FStream->Read(FBuffer.data(), static_cast<int32_t>(FBuffer.size()) - 1, 0,
                                  static_cast<int32_t>(FBuffer.size())),
                    0);
  if (FCount == 0) AtEnd = true;
  return FCount > 0;
}

bool TAsciiTextReader::Reset() {
  if (FStream) FStream->SetPosition(FStart);
  FCount = FIndex = 0;
  CharsRead = 0;
  UpdateEnd();
  return !AtEnd;
}

int32_t TAsciiTextReader::ReadChars(std::u16string& buffer, int32_t start, int32_t count) {
  int32_t done = 0;
  if (start < 1) return 0;
  // start counts from 1 and the buffer never grows. With 10 characters, start 8 and count 5, only
  // 10 - 7 = 3 are read.
  count = std::min<int64_t>(count, static_cast<int64_t>(buffer.size()) - (start - 1));
  while (done < count) {
    if (FIndex >= FCount && !Refill()) break;
    int32_t n = std::min(count - done, FCount - FIndex);
    for (int32_t i = 0; i < n; ++i) buffer[static_cast<size_t>(start - 1 + done + i)] = FBuffer[FIndex + i];
    FIndex += n;
    done += n;
  }
  CharsRead += done;
  return done;
}

int32_t TAsciiTextReader::SkipChars(int32_t count) {
  int32_t done = 0;
  while (done < count) {
    if (FIndex >= FCount && !Refill()) break;
    int32_t n = std::min(count - done, FCount - FIndex);
    FIndex += n;
    done += n;
  }
  return done;
}

int64_t TAsciiTextReader::GetPosition() {
  // The stream is ahead of the reader by the unread bytes: at stream position 1024 with 924 bytes
  // unread, the next character is at 100.
  return FStream ? FStream->GetPosition() - (FCount - FIndex) : 0;
}

bool TAsciiTextReader::SeekTo(int64_t position) {
  if (!FStream) return false;
  FStream->SetPosition(position);
  // The buffered bytes belong to the old position and must be dropped, or they would be delivered
  // first.
  FCount = FIndex = 0;
  UpdateEnd();
  return !AtEnd;
}

Ref<TTextScanner> OpenAsciiScanner(TStream* stream) {
  int64_t mark = stream->GetPosition();
  static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
  bool bom = true;
  for (uint8_t b : kBom) {
    if (stream->ReadByte() != b) {
      bom = false;
      break;
    }
  }
  if (!bom) stream->SetPosition(mark);
  auto* reader = Create<TAsciiTextReader>(stream, false, 1024);
  return MakeRef<TTextScanner>(reader, true, 1024);
}

bool SameTextAscii(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

namespace {

struct TQuickSets {
  TScanCharSet LineEnds, Blanks, KeyEnds, ValueSeps, Open, Close;
  TQuickSets() {
    LineEnds.set(10).set(13);
    // Line ends stay out of the blanks, so skipping blanks never runs into the next line.
    for (int c = 0; c <= 32; ++c)
      if (c != 10 && c != 11 && c != 13) Blanks.set(static_cast<size_t>(c));
    // Line ends are included here, so a line without "=" still ends its name on that line.
    for (int c = 0; c <= 32; ++c) KeyEnds.set(static_cast<size_t>(c));
    KeyEnds.set('=');
    ValueSeps.set(10).set(13).set('=');
    Open.set('[');
    Close.set(']');
  }
};

const TQuickSets& Sets() {
  static const TQuickSets sets;
  return sets;
}

}  // namespace

void ReadIniValueFromStream(std::u16string& result, TStream* stream, const std::u16string& section,
                            const std::u16string& key, const std::u16string& def) {
  Ref<TTextScanner> s = OpenAsciiScanner(stream);
  const TQuickSets& set = Sets();
  // Each return before the key is found leaves this default in place.
  result = def;
  for (;;) {
    if (!s->ScanTo(set.Open)) return;
    s->Next();
    s->StartToken();
    bool closed = s->ScanTo(set.Close);
    std::u16string name = s->EndToken();
    if (SameTextAscii(name, section)) break;
    if (!closed) return;
  }
  for (;;) {
    // The first scan finishes the current line, at first the section header's own. Empty lines and
    // indentation are then skipped before the next name.
    if (!s->ScanTo(set.LineEnds) || !s->SkipWhile(set.LineEnds) || !s->SkipWhile(set.Blanks)) return;
    if (s->Current() == u'[') return;
    s->StartToken();
    bool more = s->ScanTo(set.KeyEnds);
    std::u16string name = s->EndToken();
    if (SameTextAscii(name, key)) break;
    if (!more) return;
  }
  // The key exists from here on, so an empty value replaces the default.
  result.clear();
  if (!s->ScanTo(set.ValueSeps)) return;
  s->Next();
  // "MinorVersion = 10 " gives "10": blanks after "=" are skipped here, and those at the end are
  // cut off below.
  s->SkipWhile(set.Blanks);
  s->StartToken();
  s->ScanTo(set.LineEnds);
  result = s->EndToken();
  while (!result.empty() && result.back() <= 32) result.pop_back();
}

}  // namespace qv
