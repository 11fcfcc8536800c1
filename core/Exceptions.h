// The program's own exception family, the integer and GUID text readers, the
// helpers that report exceptions and system errors, and a few UTF-16 text
// utilities that live beside them (numbered-argument formatting, trimming,
// replacing, scanning for characters of a set).
#pragma once
#include <bitset>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

// Base of the program's own exceptions. Thrown by value, caught by reference.
// Without a message text the message is: Quorvane Exception: "ClassName".
class TCommonException : public std::exception {
 public:
  TCommonException() = default;
  explicit TCommonException(std::string message) : FMessage(std::move(message)), FHasMessage(true) {}
  ~TCommonException() override = default;

  static const TClassInfo* StaticClassInfo() {
    static const TClassInfo info{"TCommonException", nullptr, sizeof(TCommonException), nullptr};
    return &info;
  }
  virtual const TClassInfo* ClassInfo() const { return StaticClassInfo(); }
  const char* ClassName() const { return ClassInfo()->Name; }
  bool InheritsFrom(const TClassInfo* cls) const { return ClassInfo()->InheritsFrom(cls); }

  // Sets the default message: Quorvane Exception: "ClassName".
  virtual void InitMessage() const {
    FMessage = std::string("Quorvane Exception: \"") + ClassName() + "\"";
    FHasMessage = true;
  }
  // UTF-8 message.
  const std::string& Message() const {
    if (!FHasMessage) InitMessage();
    return FMessage;
  }
  std::u16string UnicodeMessage() const;
  const char* what() const noexcept override {
    try {
      return Message().c_str();
    } catch (...) {
      return "Quorvane Exception";
    }
  }

 protected:
  mutable std::string FMessage;
  mutable bool FHasMessage = false;
};

// Declares an exception class deriving from another: message-less and message constructors.
#define QV_EXCEPTION(Cls, ParentCls)                                                     \
  class Cls : public ParentCls {                                                        \
   public:                                                                              \
    Cls() = default;                                                                    \
    explicit Cls(std::string message) : ParentCls(std::move(message)) {}                \
    static const ::qv::TClassInfo* StaticClassInfo() {                                 \
      static const ::qv::TClassInfo info{#Cls, ParentCls::StaticClassInfo(), sizeof(Cls), nullptr}; \
      return &info;                                                                    \
    }                                                                                   \
    const ::qv::TClassInfo* ClassInfo() const override { return StaticClassInfo(); }    \
  };

QV_EXCEPTION(EConvertError, TCommonException)
QV_EXCEPTION(EThreadError, TCommonException)
// The run-time's invalid-type-cast error: an object is not of the class an operation needs.
QV_EXCEPTION(EInvalidCast, TCommonException)

// The operating system's error, raised by RaiseLastSystemError.
class EOSError : public TCommonException {
 public:
  EOSError(int errorCode, std::string message) : TCommonException(std::move(message)), FErrorCode(errorCode) {}
  static const TClassInfo* StaticClassInfo() {
    static const TClassInfo info{"EOSError", TCommonException::StaticClassInfo(), sizeof(EOSError), nullptr};
    return &info;
  }
  const TClassInfo* ClassInfo() const override { return StaticClassInfo(); }
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

// ---- Reporting -------------------------------------------------------------

// Raises EOSError for the calling thread's last error code (errno).
[[noreturn]] void RaiseLastSystemError();
// The operating system's message for an error code (an errno value).
std::u16string SystemErrorMessage(int code);
// Inside a handler: the exception being handled (nullptr outside one, or when
// it is not a std::exception) and its address.
const std::exception* CurrentException();
const void* CurrentExceptionAddress();
// Shows an exception that escaped every handler. The default writes it to
// standard error; the application shell installs its own display.
using TShowExceptionHandler = void (*)(const std::exception* exception, const void* address);
void ShowExceptionMessage(const std::exception* exception, const void* address);
void SetShowExceptionHandler(TShowExceptionHandler handler);
// The text ShowExceptionMessage shows.
std::u16string ExceptionDisplayText(const std::exception* exception, const void* address);

// ---- Integer and GUID text ---------------------------------------------------

// The whole text must be an integer (optional sign, decimal digits) in range;
// otherwise EConvertError: "<text>" is not a valid integer value.
int32_t TextToInt(const std::u16string& text);
int64_t TextToInt64(const std::u16string& text);
int32_t TextToIntDef(const std::u16string& text, int32_t defaultValue);
// Exactly count hexadecimal digits from the 1-based start; false at the first
// other character (a position past the end counts as one).
bool HexTextToInt(const std::u16string& text, int32_t start, int32_t count, int32_t& value);
bool HexTextToWord(const std::u16string& text, int32_t start, int32_t count, uint16_t& value);
bool HexTextToByte(const std::u16string& text, int32_t start, int32_t count, uint8_t& value);
// Only the 38-character form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
bool TextToGuid(const std::u16string& text, TGUID& guid);

// ---- Text utilities (1-based positions) ------------------------------------

// Replaces %n (n = 1..number of arguments) by argument n; other markers (%,
// %0, %9 beyond the arguments) disappear. Inserted text is not scanned again.
std::u16string FormatPercentArgs(const std::u16string& pattern, const std::vector<std::u16string>& args);
// Removes leading and trailing U+0020 only.
std::u16string TrimBlanks(const std::u16string& text);
// Removes trailing characters up to U+0020 (spaces and control characters).
std::u16string TrimRightControls(const std::u16string& text);
// Replaces every occurrence of pattern, overlapping ones included; ignoreCase
// matches under simple case folding. An empty pattern leaves the text as it is.
std::u16string ReplaceText(const std::u16string& text, const std::u16string& pattern,
                           const std::u16string& replacement, bool ignoreCase);

// A set of 8-bit characters. A UTF-16 character belongs to it when it is at
// most U+00FF and its 8-bit form in the ANSI code page is in the set.
using TAnsiCharSet = std::bitset<256>;
TAnsiCharSet MakeCharSet(const char* chars);
bool CharInSet(char16_t c, const TAnsiCharSet& set);
// First position at or after start whose character is not in / is in the set;
// length + 1 when none.
int32_t SkipCharsInSet(const std::u16string& text, const TAnsiCharSet& set, int32_t start);
int32_t FindCharInSet(const std::u16string& text, const TAnsiCharSet& set, int32_t start);
// The same within start..min(end, length). Forwards: end + 1 when the scan runs
// off the end. Backwards (from min(end, length) down to start): the position
// found, or start - 1.
int32_t SkipCharsInSetRange(const std::u16string& text, const TAnsiCharSet& set, int32_t start, int32_t end,
                            bool backwards);
int32_t FindCharInSetRange(const std::u16string& text, const TAnsiCharSet& set, int32_t start, int32_t end,
                           bool backwards);

}  // namespace qv
