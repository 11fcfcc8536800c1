/*
 * Builds exception texts and reports, reads integers and GUIDs from text, and offers small UTF-16
 * text tools. The integer readers share ParseInteger and the hexadecimal ones HexValue; both
 * report failure by returning false, and the public functions turn that into an EConvertError, a
 * default or a false of their own. Reports pass through one replaceable handler, held in an
 * atomic. Character scans go through CharInSet, which relies on a per-thread table for the upper
 * half of the ANSI code page. Positions in the public text functions count from 1.
 */
#include "core/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/UString.h"

namespace qv {

std::u16string TCommonException::UnicodeMessage() const {
  // An empty conversion is taken as text that is not UTF-8, and the bytes are then read as
  // Latin-1. A message that is really empty stays empty either way.
  std::u16string r = UTF8ToUnicode(Message());
  return r.empty() ? Latin1ToUnicode(Message()) : r;
}

// ---- Reporting -------------------------------------------------------------

std::u16string SystemErrorMessage(int code) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not be in buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  std::u16string r = UTF8ToUnicode(msg);
  return r.empty() ? Latin1ToUnicode(msg) : r;
}

void RaiseLastSystemError() {
  // errno is saved first, because building the text may change it.
  const int code = errno;
  std::string text = "System Error. Code: " + std::to_string(code) + ".\n" + UnicodeToUTF8(SystemErrorMessage(code));
  throw EOSError(code, std::move(text));
}

const std::exception* CurrentException() {
  std::exception_ptr p = std::current_exception();
  if (!p) return nullptr;
  // The handled object stays alive while the caller's handler runs, so its
  // address is valid there.
  try {
    // Rethrowing is how the type of the handled exception is found out; one of a type outside
    // std::exception ends in the last handler and gives nullptr.
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return &e;
  } catch (...) {
    return nullptr;
  }
}

const void* CurrentExceptionAddress() { return CurrentException(); }

namespace {

void ShowOnStandardError(const std::exception* exception, const void* address) {
  std::string text = UnicodeToUTF8(ExceptionDisplayText(exception, address));
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// Holds a callable function at all times: it starts with the default, and SetShowExceptionHandler
// stores the default again when given null. ShowExceptionMessage therefore calls it without a
// test.
std::atomic<TShowExceptionHandler> GShowException{&ShowOnStandardError};

}  // namespace

std::u16string ExceptionDisplayText(const std::exception* exception, const void* address) {
  char addr[32];
  std::snprintf(addr, sizeof addr, "%p", address);
  std::string cls = "unknown exception";
  std::string msg;
  if (exception) {
    // The program's own exceptions show their class name, as in "Exception EConvertError at ...";
    // others derived from std::exception all show as "std::exception". The message follows on a
    // new line, and an empty one adds no line.
    if (auto* common = dynamic_cast<const TCommonException*>(exception)) {
      cls = common->ClassName();
      msg = common->Message();
    } else {
      cls = "std::exception";
      msg = exception->what();
    }
  }
  std::u16string r = UTF8ToUnicode("Exception " + cls + " at " + addr + ".");
  if (!msg.empty()) {
    std::u16string m = UTF8ToUnicode(msg);
    r += u"\n" + (m.empty() ? Latin1ToUnicode(msg) : m);
  }
  return r;
}

void ShowExceptionMessage(const std::exception* exception, const void* address) {
  GShowException.load()(exception, address);
}

void SetShowExceptionHandler(TShowExceptionHandler handler) {
  GShowException.store(handler ? handler : &ShowOnStandardError);
}

// ---- Integer and GUID text ---------------------------------------------------

namespace {

// Optional sign then decimal digits, the whole text, within [lo, hi].
bool ParseInteger(const std::u16string& text, int64_t lo, int64_t hi, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Empty text and a lone sign end here.
  if (i == text.size()) return false;
  // Accumulate negatively so that the most negative value fits.
  int64_t v = 0;
  const int64_t limit = negative ? lo : -hi;
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c < u'0' || c > u'9') return false;
    int d = c - u'0';
    // Tests for overflow before the multiplication. With limit -2147483648 and v = -214748364, a
    // digit 8 gives the bound -214748364 and passes, while a digit 9 gives -214748363 and is
    // refused. Division towards zero is what makes the bound exact.
    if (v < (limit + d) / 10) return false;
    v = v * 10 - d;
  }
  value = negative ? v : -v;
  return true;
}

[[noreturn]] void RaiseNotAnInteger(const std::u16string& text) {
  // The offending text can hold percent signs without harm to the message, since FormatPercentArgs
  // does not scan inserted text again.
  throw EConvertError(UnicodeToUTF8(FormatPercentArgs(u"\"%1\" is not a valid integer value", {text})));
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

bool HexValue(const std::u16string& text, int32_t start, int32_t count, uint32_t& value) {
  // Starts below 1 count as 1. A count of 0 or less reads nothing and gives the value 0 with
  // success; beyond 8 digits the low 32 bits remain. The caller's value changes only on success.
  if (start < 1) start = 1;
  uint32_t v = 0;
  for (int32_t k = 0; k < count; ++k) {
    int64_t i = int64_t(start) - 1 + k;
    int d = i < static_cast<int64_t>(text.size()) ? HexDigit(text[i]) : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  value = v;
  return true;
}

}  // namespace

int32_t TextToInt(const std::u16string& text) {
  // Parsing runs in 64 bits with the 32-bit range as bounds, so the cast at the end loses nothing.
  int64_t v;
  if (!ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v))
    RaiseNotAnInteger(text);
  return static_cast<int32_t>(v);
}

int64_t TextToInt64(const std::u16string& text) {
  int64_t v;
  if (!ParseInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), v))
    RaiseNotAnInteger(text);
  return v;
}

int32_t TextToIntDef(const std::u16string& text, int32_t defaultValue) {
  int64_t v;
  if (!ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v))
    return defaultValue;
  return static_cast<int32_t>(v);
}

bool HexTextToInt(const std::u16string& text, int32_t start, int32_t count, int32_t& value) {
  uint32_t v;
  if (!HexValue(text, start, count, v)) return false;
  // Eight digits can set the sign bit: "FFFFFFFF" gives -1.
  value = static_cast<int32_t>(v);
  return true;
}

bool HexTextToWord(const std::u16string& text, int32_t start, int32_t count, uint16_t& value) {
  uint32_t v;
  if (!HexValue(text, start, count, v)) return false;
  // More than four digits keep the low 16 bits, so "12345" gives 0x2345. The byte form below
  // likewise keeps the low 8 bits.
  value = static_cast<uint16_t>(v);
  return true;
}

bool HexTextToByte(const std::u16string& text, int32_t start, int32_t count, uint8_t& value) {
  uint32_t v;
  if (!HexValue(text, start, count, v)) return false;
  value = static_cast<uint8_t>(v);
  return true;
}

bool TextToGuid(const std::u16string& text, TGUID& guid) {
  if (text.size() != 38 || text[0] != u'{' || text[37] != u'}') return false;
  // Positions of the dashes counted from 1, to agree with the HexValue calls below; the brace
  // tests above index from 0.
  for (int p : {10, 15, 20, 25})
    if (text[p - 1] != u'-') return false;
  uint32_t d1, d2, d3, b;
  TGUID g;
  if (!HexValue(text, 2, 8, d1) || !HexValue(text, 11, 4, d2) || !HexValue(text, 16, 4, d3)) return false;
  g.D1 = d1;
  g.D2 = static_cast<uint16_t>(d2);
  g.D3 = static_cast<uint16_t>(d3);
  // The eight bytes: two after the third dash, six after the fourth.
  const int32_t bytePos[8] = {21, 23, 26, 28, 30, 32, 34, 36};
  for (int k = 0; k < 8; ++k) {
    if (!HexValue(text, bytePos[k], 2, b)) return false;
    g.D4[k] = static_cast<uint8_t>(b);
  }
  // Assigned last, so a malformed text leaves the caller's guid as it was.
  guid = g;
  return true;
}

// ---- Text utilities ----------------------------------------------------------

std::u16string FormatPercentArgs(const std::u16string& pattern, const std::vector<std::u16string>& args) {
  std::u16string r;
  r.reserve(pattern.size());
  size_t i = 0;
  while (i < pattern.size()) {
    char16_t c = pattern[i];
    if (c != u'%') {
      r += c;
      ++i;
      continue;
    }
    // The marker and its digits go; a known argument takes their place.
    ++i;
    uint64_t n = 0;
    bool big = false;
    while (i < pattern.size() && pattern[i] >= u'0' && pattern[i] <= u'9') {
      // Digits are consumed greedily, so with one argument "%12" vanishes instead of giving
      // argument 1 and a "2". Very long numbers set big, which keeps n from overflowing while
      // their digits are still skipped.
      if (n < 1000000000) n = n * 10 + (pattern[i] - u'0');
      else big = true;
      ++i;
    }
    if (!big && n >= 1 && n <= args.size()) r += args[n - 1];
  }
  return r;
}

std::u16string TrimBlanks(const std::u16string& text) {
  size_t b = text.find_first_not_of(u' ');
  if (b == std::u16string::npos) return {};
  size_t e = text.find_last_not_of(u' ');
  return text.substr(b, e - b + 1);
}

std::u16string TrimRightControls(const std::u16string& text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] <= u' ') --n;
  return text.substr(0, n);
}

std::u16string ReplaceText(const std::u16string& text, const std::u16string& pattern,
                           const std::u16string& replacement, bool ignoreCase) {
  const int32_t n = Length(text), m = Length(pattern);
  std::u16string result = text;
  if (m == 0 || m > n) return result;
  // Simple folding keeps the length, so positions in the folded text are the
  // positions in the original.
  const std::u16string source = ignoreCase ? FoldCase(text) : text;
  const std::u16string pat = ignoreCase ? FoldCase(pattern) : pattern;
  // A sliding sum of the last m characters filters the positions, and only equal sums lead to a
  // full comparison. That comparison is needed because "ab" and "ba" have the same sum.
  // Wrap-around does no harm, as both sums wrap alike.
  uint32_t patSum = 0, sum = 0;
  for (char16_t c : pat) patSum += c;
  int32_t offset = 0;
  for (int32_t i = 1; i <= n; ++i) {
    sum += source[i - 1];
    if (i > m) sum -= source[i - 1 - m];
    if (i < m || sum != patSum) continue;
    const int32_t first = i - m + 1;
    if (source.compare(first - 1, m, pat) != 0) continue;
    // Matches are found in the unchanged source, and offset carries a position over to the edited
    // result. Replacing "bc" by "x" in "abcabc" edits position 2, offset becomes -1, and the match
    // at 5 is edited at 4, giving "axax".
    const int32_t at = first + offset;
    Delete(result, at, m);
    Insert(replacement, result, at);
    offset += Length(replacement) - m;
  }
  return result;
}

TAnsiCharSet MakeCharSet(const char* chars) {
  TAnsiCharSet s;
  // The cast keeps bytes above 0x7F from becoming negative indexes where char is signed. A null
  // pointer gives an empty set.
  for (; chars && *chars; ++chars) s.set(static_cast<uint8_t>(*chars));
  return s;
}

namespace {

// 8-bit forms of U+0080..U+00FF in the ANSI code page (-1: none), per thread,
// rebuilt when the code page changes.
struct TAnsiHighBytes {
  uint32_t CodePage = ~0u;
  int16_t Byte[128];
};

const int16_t* AnsiHighBytes() {
  thread_local TAnsiHighBytes t;
  uint32_t cp = AnsiCodePage();
  // The starting value ~0u differs from the code page on a thread's first use, so the table is
  // filled then; later calls only compare.
  if (t.CodePage != cp) {
    for (int k = 0; k < 128; ++k) {
      char16_t c = static_cast<char16_t>(0x80 + k);
      TBytes b = UnicodeToMultiByte(&c, 1, CP_ACP);
      // '?' is what the conversion gives for a character the code page lacks.
      t.Byte[k] = (b.size() == 1 && b[0] != '?') ? b[0] : -1;
    }
    t.CodePage = cp;
  }
  return t.Byte;
}

}  // namespace

bool CharInSet(char16_t c, const TAnsiCharSet& set) {
  // ASCII needs no table. From U+0080 to U+00FF the character is looked up by its byte in the code
  // page, and one without a byte belongs to no set.
  if (c < 0x80) return set.test(c);
  if (c > 0xFF) return false;
  int16_t b = AnsiHighBytes()[c - 0x80];
  return b >= 0 && set.test(static_cast<size_t>(b));
}

namespace {

int32_t ScanRange(const std::u16string& text, const TAnsiCharSet& set, int32_t start, int32_t end, bool backwards,
                  bool wantInSet) {
  if (start < 1) start = 1;
  // Only the scan is cut to the text. A forward miss returns end + 1 for the end that was passed:
  // with 3 characters and end 10 the result is 11. The largest int32_t is returned as it is, to
  // avoid overflow.
  const int32_t last = std::min(end, Length(text));
  if (backwards) {
    for (int32_t i = last; i >= start; --i)
      if (CharInSet(text[i - 1], set) == wantInSet) return i;
    return start - 1;
  }
  for (int32_t i = start; i <= last; ++i)
    if (CharInSet(text[i - 1], set) == wantInSet) return i;
  return end < std::numeric_limits<int32_t>::max() ? end + 1 : end;
}

}  // namespace

int32_t SkipCharsInSet(const std::u16string& text, const TAnsiCharSet& set, int32_t start) {
  // Passing the length as end makes a miss return length + 1, also when start lies beyond the
  // text.
  return ScanRange(text, set, start, Length(text), false, false);
}

int32_t FindCharInSet(const std::u16string& text, const TAnsiCharSet& set, int32_t start) {
  return ScanRange(text, set, start, Length(text), false, true);
}

int32_t SkipCharsInSetRange(const std::u16string& text, const TAnsiCharSet& set, int32_t start, int32_t end,
                            bool backwards) {
  return ScanRange(text, set, start, end, backwards, false);
}

int32_t FindCharInSetRange(const std::u16string& text, const TAnsiCharSet& set, int32_t start, int32_t end,
                           bool backwards) {
  return ScanRange(text, set, start, end, backwards, true);
}

}  // namespace qv
