/*
 * Renders a text template whose {{name}} tags are filled in by callbacks. Loading puts the
 * template bytes into Source; Execute starts a fresh Output and walks Source once from left to
 * right, copying plain text, asking OnGetValue for values and OnSection whether a section is on.
 * The result is then fetched as text or saved, so Execute belongs between loading and saving. A
 * UTF-8 mark in Source is skipped by default when rendering and written again when saving.
 */
#include "data/MustacheTemplates.h"

#include <vector>

#include "core/AtomicFile.h"
#include "core/FileStreams.h"

namespace qv {

namespace {

// Offsets into Source with exclusive ends. "a{{ x }}b" gives Start 1, End 8, NameStart 4 and
// NameEnd 5.
struct TTag {
  int32_t Start;     // the first "{"
  int32_t End;       // past the closing "}}"
  int32_t NameStart;  // the name, trimmed of bytes up to 0x20
  int32_t NameEnd;
};

bool FindTag(const uint8_t* p, int32_t n, int32_t from, TTag& tag) {
  int32_t open = -1;
  for (int32_t i = std::max(from, 0); i + 1 < n; ++i)
    if (p[i] == '{' && p[i + 1] == '{') {
      open = i;
      break;
    }
  if (open < 0) return false;
  int32_t close = -1;
  for (int32_t i = open + 2; i + 1 < n; ++i)
    if (p[i] == '}' && p[i + 1] == '}') {
      close = i;
      break;
    }
  // An opening without a closing is no tag, so Render copies the rest of the text as it stands.
  if (close < 0) return false;
  tag.Start = open;
  tag.End = close + 2;
  int32_t a = open + 2, b = close;
  while (a < b && p[a] <= 0x20) ++a;
  while (b > a && p[b - 1] <= 0x20) --b;
  tag.NameStart = a;
  tag.NameEnd = b;
  return true;
}

std::u16string NameText(const TByteString& source, int32_t start, int32_t end) {
  return source.GetText(start, end - start);
}

// The bytes after the sign must match exactly, blanks included: "{{# a}}" is closed by "{{/ a}}",
// not by "{{/a}}".
bool SameBytes(const TByteString& source, int32_t start, int32_t end, const std::string& name) {
  return end - start == static_cast<int32_t>(name.size()) &&
         source.View().substr(size_t(start), name.size()) == name;
}

}  // namespace

std::u16string TMustacheParser::GetValue(const std::u16string& name) {
  std::u16string value;
  if (OnGetValue) OnGetValue(this, name, value);
  return value;
}

// Without a handler every section is off, which hides "#" sections and shows "^" ones.
bool TMustacheParser::IsSectionOn(const std::u16string& name) { return OnSection ? OnSection(this, name) : false; }

bool TMustacheParser::SourceHasBOM() const {
  return Source.Length() >= 3 && Source.ByteAt(0) == 0xEF && Source.ByteAt(1) == 0xBB && Source.ByteAt(2) == 0xBF;
}

// A nil stream leaves the previous Source in place, while an exception clears it.
bool TMustacheParser::LoadFromFile(const std::u16string& fileName) {
  TStream* stream = nullptr;
  try {
    stream = OpenReadStreamHook ? OpenReadStreamHook(fileName) : nullptr;
    if (!stream) return false;
    bool ok = LoadFromStream(stream);
    TRefObject::Free(stream);
    return ok;
  } catch (const std::exception&) {
    TRefObject::Free(stream);
    Source.Clear();
    return false;
  }
}

bool TMustacheParser::LoadFromStream(TStream* stream) {
  Source.Clear();
  if (!stream) return false;
  // Reads from the current position to the end. Offsets are 32-bit, hence the upper limit; a short
  // read fails with Source empty.
  int64_t left = stream->GetSize() - stream->GetPosition();
  if (left < 0 || left > INT32_MAX) return false;
  TBytes bytes(static_cast<size_t>(left));
  int32_t got = left > 0 ? stream->ReadBuf(bytes.data(), static_cast<int32_t>(left)) : 0;
  if (got != left) return false;
  Source.SetBytes(std::move(bytes));
  return true;
}

void TMustacheParser::Execute(int32_t start) {
  Output = TByteStringBuilder();
  if (start < 0) start = SourceHasBOM() ? 3 : 0;
  Render(start);
}

void TMustacheParser::Render(int32_t position) {
  // Open sections, innermost last: the closing name each waits for and whether its
  // content is emitted. Hidden sections open no inner sections, so the stack only
  // grows while emitting. A loop over this stack instead of recursion gives the same
  // output without a depth limit from the call stack.
  struct TLevel {
    std::string Closing;
    bool Emit;
  };
  // The base level always emits and is never popped, so levels.back() is valid throughout.
  std::vector<TLevel> levels{{std::string(), true}};
  // The pointer is held across the callbacks, so a handler must not change Source while rendering.
  const uint8_t* p = Source.Data();
  const int32_t n = Source.Length();
  int32_t pos = std::min(std::max(position, 0), n);
  TTag tag;
  while (true) {
    bool emit = levels.back().Emit;
    if (!FindTag(p, n, pos, tag)) {
      if (emit && pos < n) Output.InsertBuffer(-1, p, n - 1, pos, n - pos);
      return;
    }
    if (emit && tag.Start > pos) Output.InsertBuffer(-1, p, n - 1, pos, tag.Start - pos);
    pos = tag.End;
    if (tag.NameEnd <= tag.NameStart) continue;  // an empty tag
    uint8_t sign = p[tag.NameStart];
    if (sign == '/') {
      // A closing tag that does not match the innermost open section is dropped without output.
      if (levels.size() > 1 && SameBytes(Source, tag.NameStart + 1, tag.NameEnd, levels.back().Closing))
        levels.pop_back();
      continue;
    }
    // Inside a hidden section only its closing tag matters; no handler is called for the tags
    // there.
    if (!emit) continue;
    if (sign == '#' || sign == '^') {
      std::string name(Source.View().substr(size_t(tag.NameStart + 1), size_t(tag.NameEnd - tag.NameStart - 1)));
      bool on = IsSectionOn(NameText(Source, tag.NameStart + 1, tag.NameEnd));
      levels.push_back({std::move(name), sign == '#' ? on : !on});
      continue;
    }
    if (sign == '!') continue;
    std::u16string value = GetValue(NameText(Source, tag.NameStart, tag.NameEnd));
    // The value goes out as supplied, without escaping, and tags inside it are not expanded.
    if (!value.empty()) Output.InsertText(-1, value);
  }
}

std::u16string TMustacheParser::GetResult() const { return Output.GetText(); }

// Like every save: the file holds the old page or the whole new one, never a part.
bool TMustacheParser::SaveToFile(const std::u16string& fileName) {
  if (fileName.empty()) return false;
  TAtomicFile file;
  if (!file.Open(fileName)) return false;
  if (!SaveToStream(file.Stream())) {
    // The code is kept across Abort, whose own file calls could overwrite it before the caller
    // reads it.
    const uint32_t code = GetLastFileError();
    file.Abort();
    SetLastFileError(code);
    return false;
  }
  return file.Commit();
}

// A short write counts as failure. Only EStreamError is turned into false; other exceptions reach
// the caller.
bool TMustacheParser::SaveToStream(TStream* stream) {
  if (!stream) return false;
  try {
    if (SourceHasBOM()) {
      static const uint8_t kBOM[3] = {0xEF, 0xBB, 0xBF};
      if (stream->Write(kBOM, 2, 0, 3) != 3) return false;
    }
    int32_t n = Output.Length();
    // Returning here also avoids passing -1 as the last index of an empty buffer.
    if (n == 0) return true;
    return stream->Write(Output.View().data(), n - 1, 0, n) == n;
  } catch (const EStreamError&) {
    return false;
  }
}

}  // namespace qv
