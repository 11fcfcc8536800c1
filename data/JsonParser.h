// The JSON text parser: reads UTF-8 JSON (with the relaxations stored data relies
// on: bare member names, trailing commas, case-insensitive true/false/null, a
// leading plus and a bare fraction point in numbers, extra string escapes, text
// after the first value ignored) and reports what it finds to a builder.
#pragma once
#include <cstdint>
#include <string>

#include "core/ByteString.h"
#include "core/RefObject.h"

namespace qv {

// Value kinds, shared with the JSON tree.
enum TJSONValueKind : uint8_t {
  jvNull = 0,
  jvBoolean = 1,
  jvString = 2,
  jvInteger = 3,
  jvFloat = 4,
  jvArray = 5,
  jvObject = 6,
};

// Receives the parser's reports.
class TCustomJSONBuilder : public TRefObject {
  QV_CLASS(TCustomJSONBuilder, TRefObject)
 public:
  // An object ("{") or array ("[") begins under a member name (empty for array
  // elements and the top-level value). The result is not used by the parser.
  virtual int32_t BeginContainer(const TByteString& name, bool isObject) = 0;
  // The innermost open container ends.
  virtual void EndContainer() = 0;
  // A scalar (kinds 0 to 4). Text: empty for null, "1"/"0" for booleans, the
  // decoded bytes of a string, a number exactly as written.
  virtual void AddValue(const TByteString& name, const TByteString& text, uint8_t kind) = 0;
  // Converts the text to UTF-8 and reports it.
  void AddTextValue(const TByteString& name, const std::u16string& text, uint8_t kind);
};

// Parser state over one text. Not reference-counted: a plain value.
struct TJSONParser {
  // Containers nested deeper than this end the parse with an error rather than
  // exhausting the stack.
  static constexpr int32_t kMaxDepth = 512;

  TByteString Text;
  int32_t Pos = 0;
  int32_t Len = 0;
  TCustomJSONBuilder* Builder = nullptr;
  // The message of the error that stopped the parse; empty while none occurred.
  std::u16string ErrorText;

  void Init(const TByteString& text);
  void Reset();
  // Parses one value with an empty name; false when the builder is nil or the
  // value is malformed. Bytes after the first complete value are not examined.
  bool Parse(TCustomJSONBuilder* builder);

  // Steps (each false after recording an error).
  bool SkipSpaces();
  uint8_t PeekChar() const;
  bool AtEnd() const { return Pos >= Len; }
  bool ReadIdent(TByteString& ident);
  bool ReadString(TByteString& value);
  bool ReadNumber(TByteString& number, bool& isFloat);
  bool ParseValue(const TByteString& name, int32_t depth = 0);
  // Records the message; returns true so that a caller can write
  // "if (Error(...)) return false".
  bool Error(const std::u16string& message);
};

// Decodes the escapes of a JSON string body (bytes between the quotes).
TByteString DecodeJsonEscapes(const TByteString& raw);

}  // namespace qv
