/*
 * Turns a stream of text into UTF-8 bytes and cuts UTF-8 text into classified INI lines. Decoding
 * tries the byte marks first, then the validity of the bytes as UTF-8, and falls back to a code
 * page last; failures come back as dtFailed or false. Scanning is a separate step that works on
 * the text held in TIniParserParams. One call handles one line, leaves its name and value there as
 * offsets rather than copies, and moves Position to the next line. Each line is judged by itself,
 * with no memory of open blocks, so matching "object" with "end" is up to the caller.
 */
#include "data/IniParser.h"

#include <algorithm>

#include "core/UString.h"

namespace qv {

// ---------------------------------------------------------------- decoding

namespace {

// Reads exactly count bytes into out; false on a short read or a stream error.
bool ReadExactly(TStream* stream, TBytes& out, int64_t count) {
  // Tested before the resize, since a negative count cast to size_t would become a huge size.
  if (count < 0 || count > kMaxTextStreamSize) return false;
  out.resize(static_cast<std::size_t>(count));
  int32_t done = 0;
  while (done < count) {
    int32_t n = stream->Read(out.data(), static_cast<int32_t>(count) - 1, done, static_cast<int32_t>(count) - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Valid UTF-8 with at least one multi-byte sequence. C0 and C1 never occur in UTF-8;
// excluding them keeps more ANSI texts on the ANSI path.
bool IsMultiByteUtf8(const TBytes& bytes) {
  if (bytes.empty() || bytes.size() > std::size_t(INT32_MAX) - 1) return false;
  for (uint8_t b : bytes)
    if (b == 0xC0 || b == 0xC1) return false;
  // Text that is pure ASCII gains nothing here and goes on to the code page path.
  int32_t position = 1, units = 0;
  const int32_t size = static_cast<int32_t>(bytes.size());
  return ValidateUTF8(bytes.data(), size, position, units, size + 1) == TUtf8Kind::Valid;
}

}  // namespace

int32_t DecodeTextStream(TBytes& result, TStream* stream, uint32_t codePage) {
  result.clear();
  if (!stream) return dtFailed;
  try {
    const int64_t size = stream->GetSize();
    if (size < 0 || size > kMaxTextStreamSize) return dtFailed;
    const int64_t start = stream->GetPosition();
    uint8_t head[3] = {0, 0, 0};
    int32_t got = 0;
    // A read may deliver fewer bytes than asked, so this repeats until three are there or the
    // stream ends; shorter texts leave got below 3.
    while (got < 3) {
      int32_t n = stream->Read(head, 2, got, 3 - got);
      if (n <= 0) break;
      got += n;
    }
    if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
      if (!ReadExactly(stream, result, size - 3)) {
        // ReadExactly has already resized the result, so a short read would otherwise leave
        // partial data in it.
        result.clear();
        return dtFailed;
      }
      return dtUtf8;
    }
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
      // The probe may have taken a third byte, which belongs to the first character.
      stream->SetPosition(start + 2);
      TBytes raw;
      // An odd last byte is ignored: a size of 7 gives (7 - 2) / 2 = 2 units.
      const int64_t units = (size - 2) / 2;
      if (!ReadExactly(stream, raw, units * 2)) return dtFailed;
      std::u16string text(static_cast<std::size_t>(units), u'\0');
      // Low byte first: 41 00 becomes 0x0041.
      for (int64_t i = 0; i < units; ++i) text[i] = char16_t(raw[2 * i] | (raw[2 * i + 1] << 8));
      std::string utf8 = UnicodeToUTF8(text);
      result.assign(utf8.begin(), utf8.end());
      return dtUtf16LE;
    }
    stream->SetPosition(start);
    TBytes raw;
    if (!ReadExactly(stream, raw, size)) return dtFailed;
    if (IsMultiByteUtf8(raw)) {
      result = std::move(raw);
      return dtUtf8NoMark;
    }
    // An empty stream is a success. It must be answered before the conversion, where an empty text
    // means failure.
    if (raw.empty()) return dtAnsi;
    std::u16string text = MultiByteToUnicode(raw, 0, static_cast<int32_t>(raw.size()), codePage);
    if (text.empty()) return dtFailed;  // the code page cannot be converted
    std::string utf8 = UnicodeToUTF8(text);
    result.assign(utf8.begin(), utf8.end());
    return dtAnsi;
  } catch (const std::exception&) {
    result.clear();
    return dtFailed;
  }
}

// With freeStream the stream is released even when decoding fails. An empty stream gives true and
// an empty result, so only the return value tells it from a failure.
bool ReadTextStreamUtf8(TStream* stream, bool freeStream, TByteString& result) {
  TBytes bytes;
  bool ok = DecodeTextStream(bytes, stream, CP_ACP) != dtFailed;
  if (freeStream) TRefObject::Free(stream);
  result.Clear();
  if (ok && !bytes.empty()) result.SetBytes(std::move(bytes));
  return ok;
}

// ---------------------------------------------------------------- line scanning

namespace {

inline bool IsLineBreak(uint8_t b) { return b == '\r' || b == '\n'; }
// Tabs, NUL and other control bytes count as blanks too. Bytes of multi-byte UTF-8 sequences are
// all above 127, so trimming never cuts into a character.
inline bool IsIniBlank(uint8_t b) { return b <= 32 && !IsLineBreak(b); }
inline bool IsIdentifierByte(uint8_t b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

struct TLineView {
  const uint8_t* P;
  int32_t Start;  // first non-blank byte
  int32_t End;    // line break or end of text
};

int32_t SkipBlanks(const uint8_t* p, int32_t i, int32_t end) {
  while (i < end && IsIniBlank(p[i])) ++i;
  return i;
}

// End of a span with its trailing blanks cut.
int32_t TrimEnd(const uint8_t* p, int32_t start, int32_t end) {
  while (end > start && IsIniBlank(p[end - 1])) --end;
  return end;
}

void SetName(TIniParserParams& params, int32_t start, int32_t end) {
  params.NameStart = start;
  params.NameLength = std::max(0, end - start);
}

void SetValue(TIniParserParams& params, int32_t start, int32_t end) {
  params.ValueStart = start;
  params.ValueLength = std::max(0, end - start);
}

}  // namespace

// Gives the keyword's length on a match, otherwise 0. Only the text is folded to lower case, so
// the keyword must be passed in lower case.
int32_t MatchIniKeyword(const TByteString& text, int32_t position, int32_t end, std::string_view keyword) {
  const uint8_t* p = text.Data();
  end = std::min(end, text.Length());
  const int32_t n = static_cast<int32_t>(keyword.size());
  if (!p || position < 0 || end - position < n) return 0;
  for (int32_t k = 0; k < n; ++k) {
    uint8_t c = p[position + k];
    if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
    if (c != uint8_t(keyword[k])) return 0;
  }
  int32_t after = position + n;
  // A longer word such as "objects" or "end_1" is no keyword.
  if (after < end && IsIdentifierByte(p[after])) return 0;
  int32_t next = SkipBlanks(p, after, end);
  // "End = 5" is an ordinary value whose key happens to be a keyword.
  if (next < end && p[next] == '=') return 0;
  return n;
}

// At the end of the text this still reports a blank nameless line, with leEndOfText. Text "a=1"
// plus LF therefore gives the value line first and then one empty line.
int32_t ScanIniLine(TIniParserParams& params) {
  const uint8_t* p = params.Text.Data();
  const int32_t textEnd = std::min(params.TextEnd, params.Text.Length());
  params.LineStart = params.Position;
  params.NameStart = params.NameLength = 0;
  params.ValueStart = params.ValueLength = 0;
  int32_t i = std::min(std::max(params.Position, 0), textEnd);
  int32_t first = SkipBlanks(p, i, textEnd);
  params.Indent = first - i;
  int32_t lineEnd = first;
  while (lineEnd < textEnd && !IsLineBreak(p[lineEnd])) ++lineEnd;

  int32_t kind = ilNameless;
  if (first >= lineEnd) {
    SetValue(params, first, first);  // blank line
  } else if (p[first] == ';' || p[first] == '=') {
    // The leading character stays in the value: "=5" has no key and is kept as the bare text "=5".
    SetValue(params, first, TrimEnd(p, first, lineEnd));
  } else if (p[first] == '[') {
    int32_t nameStart = SkipBlanks(p, first + 1, lineEnd);
    int32_t close = nameStart;
    while (close < lineEnd && p[close] != ']') ++close;
    if (close < lineEnd) {
      kind = ilSection;
      // "[ Main ] x" gives the name "Main"; what follows the bracket is not recorded.
      SetName(params, nameStart, TrimEnd(p, nameStart, close));
    } else {
      SetValue(params, nameStart, TrimEnd(p, nameStart, lineEnd));
    }
  } else if (int32_t n = MatchIniKeyword(params.Text, first, lineEnd, "object")) {
    kind = ilObject;
    int32_t nameStart = SkipBlanks(p, first + n, lineEnd);
    int32_t colon = lineEnd;
    // Searched from the right, so a name may contain colons: "object a:b: T" gives the name "a:b"
    // and the type "T". Without a colon the whole rest is the name and the type is empty.
    for (int32_t k = lineEnd - 1; k >= nameStart; --k)
      if (p[k] == ':') {
        colon = k;
        break;
      }
    SetName(params, nameStart, TrimEnd(p, nameStart, colon));
    if (colon < lineEnd) {
      int32_t typeStart = SkipBlanks(p, colon + 1, lineEnd);
      SetValue(params, typeStart, TrimEnd(p, typeStart, lineEnd));
    } else {
      SetValue(params, lineEnd, lineEnd);
    }
  } else if (MatchIniKeyword(params.Text, first, lineEnd, "end")) {
    kind = ilEnd;
  } else {
    // The first "=" splits the line, so "a=b=c" has the key "a" and the value "b=c". The key is
    // never empty here, because a line starting with "=" was taken above.
    int32_t eq = first;
    while (eq < lineEnd && p[eq] != '=') ++eq;
    if (eq < lineEnd) {
      kind = ilValue;
      SetName(params, first, TrimEnd(p, first, eq));
      int32_t valueStart = SkipBlanks(p, eq + 1, lineEnd);
      SetValue(params, valueStart, TrimEnd(p, valueStart, lineEnd));
    } else {
      SetValue(params, first, TrimEnd(p, first, lineEnd));
    }
  }

  // The line end: CR LF and LF CR are one break.
  int32_t next = lineEnd;
  if (next >= textEnd) {
    params.LineEnd = leEndOfText;
  } else if (p[next] == '\r') {
    if (next + 1 < textEnd && p[next + 1] == '\n') {
      params.LineEnd = leCrLf;
      next += 2;
    } else {
      params.LineEnd = leCr;
      next += 1;
    }
  } else {
    if (next + 1 < textEnd && p[next + 1] == '\r') {
      params.LineEnd = leLfCr;
      next += 2;
    } else {
      params.LineEnd = leLf;
      next += 1;
    }
  }
  // Every break moves past at least one byte, so a loop that stops at leEndOfText always finishes.
  params.Position = next;
  return kind;
}

}  // namespace qv
