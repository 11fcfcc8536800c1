/*
 * Reads JSON text by recursive descent and reports each value to a builder as soon as it is
 * complete. ParseValue looks at the first byte to choose between string, number, container and
 * bare word, and calls itself for members; the Read functions cut out the tokens. They all share
 * Pos, which moves forward only. A failing step stores a message and returns false through every
 * level, so the builder may be left with containers that were begun but not ended.
 */
#include "data/JsonParser.h"

namespace qv {

namespace {

// Bytes from 0x80 up are accepted unchecked, which lets any non-ASCII UTF-8 letter into a bare
// name. A digit may not come first.
bool IsIdentByte(uint8_t b, bool first) {
  if (b == '$' || b == '_' || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0x80) return true;
  return !first && b >= '0' && b <= '9';
}

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

int HexValue(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return 0;  // not a digit: counts as 0
}

const std::u16string kQuote = u"\"";

}  // namespace

void TCustomJSONBuilder::AddTextValue(const TByteString& name, const std::u16string& text, uint8_t kind) {
  AddValue(name, TByteString::FromText(text), kind);
}

void TJSONParser::Init(const TByteString& text) {
  Text = text;
  Reset();
}

// Parse itself does not rewind: a second call without Reset goes on where the first one stopped.
void TJSONParser::Reset() {
  Pos = 0;
  Len = Text.Length();
}

// A nil builder gives false with an empty ErrorText.
bool TJSONParser::Parse(TCustomJSONBuilder* builder) {
  Builder = builder;
  ErrorText.clear();
  if (!builder) return false;
  return ParseValue(TByteString(), 0);
}

// A later message replaces an earlier one: a broken quoted member name ends up as "Wait Ident",
// not as the message from ReadString.
bool TJSONParser::Error(const std::u16string& message) {
  ErrorText = message;
  return true;
}

// Every byte up to 0x20 counts as blank, including zero. False only means the end was reached; the
// caller picks the message.
bool TJSONParser::SkipSpaces() {
  const uint8_t* p = Text.Data();
  while (Pos < Len && p[Pos] <= 0x20) ++Pos;
  return Pos < Len;
}

// Zero stands for the end. After SkipSpaces it cannot be a real zero byte, since those are
// skipped.
uint8_t TJSONParser::PeekChar() const { return Pos < Len ? Text.Data()[Pos] : 0; }

bool TJSONParser::ReadIdent(TByteString& ident) {
  if (!SkipSpaces()) {
    Error(u"Wait for Ident");
    return false;
  }
  const uint8_t* p = Text.Data();
  int32_t start = Pos;
  while (Pos < Len && IsIdentByte(p[Pos], Pos == start)) ++Pos;
  if (Pos == start) {
    Error(u"Wait for Ident");
    return false;
  }
  Text.Copy(ident, start, Pos - start, true);
  return true;
}

bool TJSONParser::ReadString(TByteString& value) {
  SkipSpaces();
  if (PeekChar() != '"') {
    Error(u"Wait for String");
    return false;
  }
  ++Pos;
  const uint8_t* p = Text.Data();
  int32_t start = Pos, i = Pos;
  bool escaped = false;
  while (i < Len) {
    uint8_t b = p[i];
    if (b == '\\') {
      if (i + 1 >= Len) {
        Pos = Len;
        Error(u"Wait for Escaped Char");
        return false;
      }
      escaped = true;
      i += 2;
      continue;
    }
    if (b == '"') break;
    ++i;
  }
  if (i >= Len) {
    Pos = Len;
    Error(u"Unterminated String");
    return false;
  }
  TByteString raw;
  Text.Copy(raw, start, i - start, true);
  Pos = i + 1;
  value = escaped ? DecodeJsonEscapes(raw) : raw;
  return true;
}

TByteString DecodeJsonEscapes(const TByteString& raw) {
  TByteStringBuilder out;
  const uint8_t* p = raw.Data();
  int32_t n = raw.Length();
  for (int32_t i = 0; i < n;) {
    uint8_t b = p[i];
    if (b != '\\' || i + 1 >= n) {
      out.AppendByte(b);
      ++i;
      continue;
    }
    uint8_t e = p[i + 1];
    i += 2;
    switch (e) {
      case '0': out.AppendByte(0x00); break;
      case 'a': out.AppendByte(0x07); break;
      case 'b': out.AppendByte(0x08); break;
      case 'e': out.AppendByte(0x1B); break;
      case 'f': out.AppendByte(0x0C); break;
      case 'n': out.AppendByte(0x0A); break;
      case 'r': out.AppendByte(0x0D); break;
      case 't': out.AppendByte(0x09); break;
      case 'v': out.AppendByte(0x0B); break;
      case 'u':
        if (n - i >= 4) {
          char16_t unit = char16_t((HexValue(p[i]) << 12) | (HexValue(p[i + 1]) << 8) | (HexValue(p[i + 2]) << 4) |
                                   HexValue(p[i + 3]));
          // Each escape on its own: a lone surrogate keeps its three-byte form.
          out.InsertText(-1, std::u16string(1, unit));
          i += 4;
        }
        // Fewer than four bytes follow: "\u" is dropped and the rest copied.
        break;
      default: out.AppendByte(e); break;
    }
  }
  return out.Extract();
}

bool TJSONParser::ReadNumber(TByteString& number, bool& isFloat) {
  if (!SkipSpaces()) {
    Error(u"Wait for Number");
    return false;
  }
  const uint8_t* p = Text.Data();
  int32_t start = Pos, i = Pos;
  isFloat = false;
  if (p[i] == '+' || p[i] == '-') ++i;
  int32_t digits = 0;
  while (i < Len && IsDigit(p[i])) ++i, ++digits;
  if (i < Len && p[i] == '.') {
    isFloat = true;
    ++i;
    while (i < Len && IsDigit(p[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
  // "-" fail.
  if (digits == 0) {
    Pos = i;
    Error(u"Wait for Number");
    return false;
  }
  if (i < Len && (p[i] == 'E' || p[i] == 'e')) {
    // An exponent alone makes a float: "1e3" is reported as jvFloat.
    isFloat = true;
    ++i;
    if (i < Len && (p[i] == '+' || p[i] == '-')) ++i;
    int32_t expDigits = 0;
    while (i < Len && IsDigit(p[i])) ++i, ++expDigits;
    if (expDigits == 0) {
      Pos = i;
      Error(u"Wait for Exponent");
      return false;
    }
  }
  Text.Copy(number, start, i - start, true);
  Pos = i;
  return true;
}

// On success Pos stands just past the value. Blanks and separators after it are left to the
// caller.
bool TJSONParser::ParseValue(const TByteString& name, int32_t depth) {
  if (!SkipSpaces()) {
    Error(u"Wait for Value");
    return false;
  }
  uint8_t c = PeekChar();
  if (c == '"') {
    TByteString s;
    if (!ReadString(s)) return false;
    Builder->AddValue(name, s, jvString);
    return true;
  }
  if (c == '+' || c == '-' || c == '.' || IsDigit(c)) {
    TByteString number;
    bool isFloat;
    if (!ReadNumber(number, isFloat)) return false;
    Builder->AddValue(name, number, isFloat ? jvFloat : jvInteger);
    return true;
  }
  if (c == '{' || c == '[') {
    // The outermost container has depth 0, so 512 nested levels are read and the 513th is refused.
    if (depth >= kMaxDepth) {
      Error(u"Nesting Too Deep");
      return false;
    }
    bool isObject = c == '{';
    uint8_t closing = isObject ? '}' : ']';
    std::u16string closingText(1, char16_t(closing));
    Builder->BeginContainer(name, isObject);
    ++Pos;
    for (;;) {
      // Checked at the start of every round, this accepts both an empty container and a trailing
      // comma: "[1,]" has one element.
      if (SkipSpaces() && PeekChar() == closing) break;
      TByteString memberName;
      if (isObject) {
        if (AtEnd()) {
          Error(u"Wait for Ident or " + kQuote + closingText + kQuote);
          return false;
        }
        if (PeekChar() == '"') {
          if (!ReadString(memberName)) {
            Error(u"Wait Ident");
            return false;
          }
        } else if (!ReadIdent(memberName)) {
          return false;
        }
        SkipSpaces();
        if (PeekChar() != ':') {
          Error(u"Wait for \":\"");
          return false;
        }
        ++Pos;
      } else if (AtEnd()) {
        Error(u"Wait for Value or " + kQuote + closingText + kQuote);
        return false;
      }
      if (!ParseValue(memberName, depth + 1)) return false;
      SkipSpaces();
      uint8_t next = PeekChar();
      if (AtEnd() || (next != closing && next != ',')) {
        Error(u"Wait for \",\" or " + kQuote + closingText + kQuote);
        return false;
      }
      // Both ways out of the loop leave Pos on the closing byte, which is consumed once after
      // EndContainer.
      if (next == closing) break;
      ++Pos;
    }
    Builder->EndContainer();
    ++Pos;
    return true;
  }
  // The whole word is read before it is compared, so "nullx" is an error and not null followed by
  // rest.
  TByteString word;
  if (!ReadIdent(word)) return false;
  static const TByteString kNull = TByteString::FromBytes("null");
  static const TByteString kTrue = TByteString::FromBytes("true");
  static const TByteString kFalse = TByteString::FromBytes("false");
  if (word.CompareText(kNull) == 0) {
    Builder->AddValue(name, TByteString(), jvNull);
  } else if (word.CompareText(kTrue) == 0) {
    Builder->AddTextValue(name, u"1", jvBoolean);
  } else if (word.CompareText(kFalse) == 0) {
    Builder->AddTextValue(name, u"0", jvBoolean);
  } else {
    Error(u"Invaliv Value");
    return false;
  }
  return true;
}

}  // namespace qv
