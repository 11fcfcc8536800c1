/*
 * Holds text as UTF-8 bytes and reads, compares, hashes, builds and splits it without turning it
 * into UTF-16 first. Ranges are clipped before bytes are touched, so a bad start or count gives a
 * shorter or empty range instead of an error. Comparison and case-insensitive hashing run on
 * decoded code points, which lets UTF-8 and UTF-16 text meet on equal terms. The builder grows one
 * buffer and hands it over as a finished string, while the comma list and the name/value parser
 * work on positions within a text and cut out parts on request.
 */
#include "core/ByteString.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace qv {

namespace {

constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;

bool IsLineBreak(uint8_t b) { return b == kCR || b == kLF; }
bool IsBlank(uint8_t b) { return b == 0x20 || b == 0x08; }

// Clips [start, end) to a buffer of lastIndex + 1 bytes; end <= start is empty.
void ClipBuffer(const uint8_t* buffer, int32_t lastIndex, int32_t& start, int32_t& end) {
  // A null buffer counts as empty, and so does a lastIndex of -1, which is what the callers pass
  // for a string of length 0.
  int32_t size = buffer ? std::max(lastIndex + 1, 0) : 0;
  start = std::clamp(start, 0, size);
  end = std::clamp(end, start, size);
}

// (start, count) of a memory buffer as [start, end).
int32_t EndOf(int32_t start, int32_t count) {
  // The end is reckoned from start raised to 0, so a negative start does not shorten the range:
  // start -3 with count 5 ends at 5, and ClipBuffer then gives [0, 5). The sum is taken in 64 bits
  // and capped, so a huge count means "to the end".
  if (count <= 0) return start;
  int64_t e = int64_t(std::max(start, 0)) + count;
  return static_cast<int32_t>(std::min<int64_t>(e, std::numeric_limits<int32_t>::max()));
}

// 1-based (start, count) of a UTF-16 string as a 0-based [begin, end).
void ClipWide(const std::u16string& text, int32_t start, int32_t count, int32_t& begin, int32_t& end) {
  int32_t len = static_cast<int32_t>(text.size());
  // A start of 0 or less means the first character. For a text of 4 units, start 3 and count 9
  // give [2, 4); limiting count by len - begin before adding keeps the sum from overflowing.
  begin = std::clamp(start < 1 ? 0 : start - 1, 0, len);
  end = count <= 0 ? begin : begin + std::min(count, len - begin);
}

// Five- and six-byte sequences can decode to values above 0x10FFFF. Folding them into -1 makes
// every kind of malformed sequence look the same to a comparison.
int32_t MapInvalid(int32_t c) { return (c < 0 || c > 0x10FFFF) ? -1 : c; }

// Case-insensitive form of a code point: ASCII letters by adding 32, the rest folded.
int32_t FoldCodePoint(int32_t c) {
  if (c < 0 || c > 0x10FFFF) return c;
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<int32_t>(FoldChar(static_cast<char32_t>(c)));
}

// Next may be called only while More is true, and Pos and End must already be clipped to the
// buffer. CompareReaders relies on the same two methods in both readers.
struct TUtf8Reader {
  const uint8_t* Buffer;
  int32_t Pos, End;
  bool More() const { return Pos < End; }
  int32_t Next() { return MapInvalid(DecodeUTF8Char(Buffer, Pos, End)); }
};

struct TWideReader {
  const char16_t* Text;
  int32_t Pos, End;
  bool More() const { return Pos < End; }
  int32_t Next() {
    char16_t c = Text[Pos++];
    // A surrogate without its partner is returned as its own value, just as DecodeUTF8Char returns
    // a lone encoded one, so both readers agree on such text.
    if (IsHighSurrogate(c) && Pos < End && IsLowSurrogate(Text[Pos])) return JoinSurrogates(c, Text[Pos++]);
    return c;
  }
};

// The first differing code point decides, and a text that is a prefix of the other is the smaller
// one: "ab" against "abc" gives -1. Values lie between -1 and 0x10FFFF, so the difference cannot
// overflow. Only the sign of the result carries the order.
template <bool Fold, class A, class B>
int32_t CompareReaders(A a, B b) {
  for (;;) {
    bool moreA = a.More(), moreB = b.More();
    if (!moreA || !moreB) return moreA ? 1 : (moreB ? -1 : 0);
    int32_t ca = a.Next(), cb = b.Next();
    if (Fold) {
      ca = FoldCodePoint(ca);
      cb = FoldCodePoint(cb);
    }
    if (ca != cb) return ca - cb;
  }
}

// Adds the byte, then subtracts the sum rotated left by 13 bits; all of it wraps modulo 2^32. Each
// hash in this code is a chain of these steps, so the order of the bytes matters.
inline uint32_t HashStep(uint32_t h, uint32_t b) {
  h += b;
  return h - ((h << 13) | (h >> 19));
}

// Takes a 16-bit value, surrogates included, and hashes the three bytes of its UTF-8 pattern.
uint32_t HashUnit3(uint32_t h, uint32_t c) {
  h = HashStep(h, 0xE0 | (c >> 12));
  h = HashStep(h, 0x80 | ((c >> 6) & 0x3F));
  return HashStep(h, 0x80 | (c & 0x3F));
}

// Starts from 0 and feeds code points, not raw bytes, to the hash. With Fold the result therefore
// matches HashWideText for the same characters.
template <bool Fold>
uint32_t HashUtf8Part(const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t end) {
  ClipBuffer(buffer, lastIndex, start, end);
  uint32_t h = 0;
  int32_t pos = start;
  while (pos < end) {
    uint8_t b = buffer[pos];
    if (b < 0x80) {  // ASCII needs no decoding
      ++pos;
      h = HashStep(h, Fold && b >= 'A' && b <= 'Z' ? b + 32 : b);
      continue;
    }
    int32_t c = DecodeUTF8Char(buffer, pos, end);
    // A malformed sequence decodes to -1, which HashCodePoint passes over, so it leaves the hash
    // unchanged.
    h = HashCodePoint(h, Fold ? FoldCodePoint(c) : c);
  }
  return h;
}

// Sign and blanks of the number readers: blanks (0x20, 0x08), then one optional sign.
bool ReadSign(const uint8_t* p, int32_t& i, int32_t end) {
  while (i < end && IsBlank(p[i])) ++i;
  bool negative = false;
  if (i < end && (p[i] == '+' || p[i] == '-')) {
    negative = p[i] == '-';
    ++i;
  }
  return negative;
}

// The whole range must be used up: a blank or other character after the digits fails. value is
// left untouched on failure.
bool TryReadInt32(const uint8_t* p, int32_t i, int32_t end, int32_t& value) {
  bool negative = ReadSign(p, i, end);
  if (i >= end) return false;
  int64_t v = 0;
  for (; i < end; ++i) {
    uint8_t c = p[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // The magnitude may reach 2147483648 here because "-2147483648" is valid; without the minus
    // sign the same digits are refused after the loop. Stopping at once also keeps v from
    // overflowing on long input.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// 10^n by repeated squaring.
double PowerOfTen(uint64_t n) {
  // For n = 5 (binary 101) the result takes 10, then base goes through 100 to 10^4, and the result
  // becomes 10^5. Exponents beyond the range of double give infinity.
  double result = 1, base = 10;
  while (n) {
    if (n & 1) result *= base;
    n >>= 1;
    if (n) base *= base;
  }
  return result;
}

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Fixed notation without padding zeros: with two decimals 2.5 gives "2.5" and 3 gives "3". A
// negative decimals counts as 0.
std::string FormatFloat(double value, int32_t decimals) {
  if (decimals < 0) decimals = 0;
  char small[64];
  int n = std::snprintf(small, sizeof small, "%.*f", decimals, value);
  std::string s;
  if (n < 0) return s;
  if (n < static_cast<int>(sizeof small)) {
    s.assign(small, n);
  } else {
    // snprintf returned the full length it needed, so the second call gets exactly that plus room
    // for the terminating zero, which is cut off again. 1e100 with two decimals takes this path.
    s.resize(n + 1);
    std::snprintf(s.data(), s.size(), "%.*f", decimals, value);
    s.resize(n);
  }
  size_t first = s.find_first_not_of(' ');
  if (first != std::string::npos && first > 0) s.erase(0, first);
  // Without the check for a point, the zeros of a whole number such as "100" would be stripped
  // too.
  if (s.find('.') != std::string::npos && s.find_first_of("eE") == std::string::npos) {
    size_t last = s.find_last_not_of('0');
    if (s[last] == '.') --last;
    s.resize(last + 1);
  }
  return s;
}

const char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

TByteSet MakeByteSet(std::string_view bytes) {
  TByteSet set;
  // char may be signed; without the cast a byte from 0x80 up would become a huge index and set()
  // would throw.
  for (char c : bytes) set.set(static_cast<uint8_t>(c));
  return set;
}

// ---------------------------------------------------------------------------
// TByteString

TByteString TByteString::FromBytes(std::string_view bytes) {
  TByteString s;
  s.SetData(bytes.data(), static_cast<int32_t>(bytes.size()));
  return s;
}

TByteString TByteString::FromText(const std::u16string& text) {
  TByteString s;
  s.SetText(text);
  return s;
}

// Clips start in place and returns the usable count, so that start + result never passes the end.
// With length 10, start 8 and count 5 give 2. Callers must go on with the changed start.
int32_t TByteString::Part(int32_t& start, int32_t count) const {
  int32_t len = Length();
  start = std::clamp(start, 0, len);
  return count <= 0 ? 0 : std::min(count, len - start);
}

void TByteString::SetText(const std::u16string& text, int32_t start, int32_t count) {
  SetBytes(UnicodeToUTF8Bytes(text, start, count));
}

std::u16string TByteString::GetText(int32_t start, int32_t count) const {
  std::u16string out;
  int32_t n = Part(start, count);
  if (n > 0) TryUtf8ToUnicode(Data(), Length(), start, n, out);
  return out;
}

// Takes over the array without copying the bytes. An empty result drops the array, as the other
// setters do, so no empty array is kept.
void TByteString::SetBytes(TBytes&& bytes) {
  if (bytes.empty())
    FBytes.reset();
  else
    FBytes = std::make_shared<TBytes>(std::move(bytes));
}

// The new array is built before the old one is released, so buffer may point into this string's
// own bytes.
void TByteString::CopyFromBuffer(const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t count) {
  int32_t end = EndOf(start, count);
  ClipBuffer(buffer, lastIndex, start, end);
  if (end <= start)
    FBytes.reset();
  else
    FBytes = std::make_shared<TBytes>(buffer + start, buffer + end);
}

void TByteString::SetData(const void* buffer, int32_t count) {
  if (!buffer || count <= 0) {
    FBytes.reset();
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  FBytes = std::make_shared<TBytes>(p, p + count);
}

// start is a copy here, so the caller doesn't see it clipped and has to clip its own, as
// InsertByteString does.
int32_t TByteString::ClampCount(int32_t start, int32_t count) const {
  return Part(start, count);
}

void TByteString::Copy(TByteString& target, int32_t start, int32_t count, bool forceCopy) const {
  int32_t n = Part(start, count);
  if (n <= 0) {
    target.FBytes.reset();
  } else if (start == 0 && n == Length() && !forceCopy) {
    // Taking the whole string shares the array instead of copying it. A later WriteAt through
    // either string then shows in both; forceCopy gives the target bytes of its own.
    target.FBytes = FBytes;
  } else {
    const uint8_t* p = FBytes->data() + start;
    target.FBytes = std::make_shared<TBytes>(p, p + n);  // FBytes stays alive: target may be *this
  }
}

// Overwrites bytes in place and never lengthens the string: with length 10, position 8 and count 5
// only 2 bytes are written. The array is not detached first, so strings sharing it see the change.
// Returns the number of bytes written.
int32_t TByteString::WriteAt(int32_t position, int32_t count, const uint8_t* buffer, int32_t lastIndex,
                             int32_t bufferStart) {
  if (!buffer) return 0;
  position = std::max(position, 0);
  bufferStart = std::max(bufferStart, 0);
  int64_t n = std::min<int64_t>({count, int64_t(lastIndex) + 1 - bufferStart, int64_t(Length()) - position});
  if (n <= 0) return 0;
  // The source may overlap the destination, for instance when buffer is this string's own data,
  // which memcpy would not allow.
  std::memmove(FBytes->data() + position, buffer + bufferStart, static_cast<size_t>(n));
  return static_cast<int32_t>(n);
}

bool TByteString::EqualsRange(const TByteString& other, int32_t start, int32_t count) const {
  int32_t n = other.Part(start, count);
  // When both strings share one array, a range as long as the whole can only begin at 0, so no
  // bytes need comparing.
  if (SameByteArray(*this, other)) return start == 0 && n == Length();
  if (n != Length()) return false;
  return n == 0 || std::memcmp(Data(), other.Data() + start, n) == 0;
}

bool TByteString::EqualsBuffer(const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t count) const {
  int32_t end = EndOf(start, count);
  ClipBuffer(buffer, lastIndex, start, end);
  int32_t n = end - start;
  if (n != Length()) return false;
  // With n = 0 buffer may be null, and memcmp must not be given a null pointer even for a length
  // of 0.
  return n == 0 || std::memcmp(Data(), buffer + start, n) == 0;
}

// def covers an empty range, any character that is not part of the number, and a value outside 32
// bits.
int32_t TByteString::ToIntDef(int32_t def, int32_t start, int32_t count) const {
  int32_t n = Part(start, count);
  int32_t value;
  return (n > 0 && TryReadInt32(Data(), start, start + n, value)) ? value : def;
}

int64_t TByteString::ToInt64Def(int64_t def, int32_t start, int32_t count) const {
  int32_t n = Part(start, count);
  if (n <= 0) return def;
  const uint8_t* p = Data();
  int32_t i = start, end = start + n;
  bool negative = ReadSign(p, i, end);
  if (i >= end) return def;
  // Exact overflow check on the magnitude: 2^63 is allowed for a negative sign.
  const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  uint64_t v = 0;
  for (; i < end; ++i) {
    uint8_t c = p[i];
    if (c < '0' || c > '9') return def;
    unsigned d = c - '0';
    // Tests v * 10 + d <= limit without computing it. For "9223372036854775808" the last step has
    // v = 922337203685477580 and d = 8: without a sign (limit - 8) / 10 is 922337203685477579 and
    // the text is refused, with a minus it is 922337203685477580 and passes.
    if (v > (limit - d) / 10) return def;
    v = v * 10 + d;
  }
  // Negating while still unsigned lets 2^63 turn into the smallest int64_t; negating it as a
  // signed number would overflow.
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

bool TByteString::ToBool(int32_t start, int32_t count) const {
  int32_t n = Part(start, count);
  // Only the single byte '1' is true; "01", " 1" or "true" are false.
  return n == 1 && Data()[start] == '1';
}

bool TByteString::ToBoolDef(bool def, int32_t start, int32_t count) const {
  int32_t n = Part(start, count);
  if (n != 1) return def;
  uint8_t c = Data()[start];
  return c == '1' ? true : (c == '0' ? false : def);
}

// Gathers all digits as one whole number and counts the digits after the point in exponent.
// "-12.5e3" gives 125 with exponent -1, the 3 makes it 2, and 125 * 100 negated is -12500.
// Negative exponents divide by a power of ten, since 10^n is exact in a double for small n and
// 10^-n is not.
double TByteString::ToFloatDef(double def, int32_t start, int32_t count) const {
  int32_t n = Part(start, count);
  if (n <= 0) return def;
  const uint8_t* p = Data();
  int32_t i = start, end = start + n;
  bool negative = ReadSign(p, i, end);
  if (i >= end) return def;
  double value = 0;
  int64_t exponent = 0;
  bool point = false;
  for (; i < end; ++i) {
    uint8_t c = p[i];
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (point) --exponent;
    } else if (c == '.') {
      // A second point makes the whole text invalid rather than ending the number.
      if (point) return def;
      point = true;
    } else {
      break;
    }
  }
  if (i < end) {
    // The digits stopped early, so only an exponent mark with something after it may follow; "12x"
    // and "12e" both give def.
    if ((p[i] != 'E' && p[i] != 'e') || i + 1 >= end) return def;
    int32_t e;
    if (!TryReadInt32(p, i + 1, end, e)) return def;
    exponent += e;
  }
  // A zero stays zero whatever the exponent (0 x inf would give NaN).
  if (value != 0 && exponent != 0)
    value = exponent > 0 ? value * PowerOfTen(uint64_t(exponent)) : value / PowerOfTen(uint64_t(-exponent));
  return negative ? -value : value;
}

// Expects bare digits in either case, without sign, blanks or prefix. An empty range gives 0, not
// def, and of more than eight digits the last eight remain: "123456789" gives 0x23456789.
uint32_t TByteString::HexToIntDef(uint32_t def, int32_t start, int32_t count) const {
  int32_t n = Part(start, count);
  uint32_t v = 0;
  const uint8_t* p = Data();
  for (int32_t i = start; i < start + n; ++i) {
    int d = HexDigit(p[i]);
    if (d < 0) return def;
    v = (v << 4) | uint32_t(d);
  }
  return v;
}

uint32_t TByteString::Hash(int32_t start, int32_t count) const {
  int32_t n = Part(start, count);
  return HashUTF8(Data(), Length() - 1, start, start + n);
}

uint32_t TByteString::HashNoCase(int32_t start, int32_t count) const {
  int32_t n = Part(start, count);
  return HashUTF8Text(Data(), Length() - 1, start, start + n);
}

// start and count select a range of other; this string always takes part as a whole.
int32_t TByteString::Compare(const TByteString& other, int32_t start, int32_t count) const {
  int32_t n = other.Part(start, count);
  return CompareUTF8(Data(), Length() - 1, 0, Length(), other.Data(), other.Length() - 1, start, start + n);
}

int32_t TByteString::CompareText(const TByteString& other, int32_t start, int32_t count) const {
  int32_t n = other.Part(start, count);
  return CompareUTF8Text(Data(), Length() - 1, 0, Length(), other.Data(), other.Length() - 1, start, start + n);
}

int32_t TByteString::CompareBuffer(const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t count) const {
  return CompareUTF8(Data(), Length() - 1, 0, Length(), buffer, lastIndex, start, EndOf(start, count));
}

// The text range counts from 1 here, while byte ranges count from 0.
int32_t TByteString::CompareWide(const std::u16string& text, int32_t start, int32_t count) const {
  return CompareUTF8Wide(Data(), Length() - 1, 0, Length(), text, start, count);
}

int32_t TByteString::CompareWideText(const std::u16string& text, int32_t start, int32_t count) const {
  return CompareUTF8WideText(Data(), Length() - 1, 0, Length(), text, start, count);
}

int32_t TByteString::CompareWideRange(int32_t start, int32_t count, const std::u16string& text, int32_t textStart,
                                      int32_t textCount) const {
  int32_t n = Part(start, count);
  return CompareUTF8Wide(Data(), Length() - 1, start, start + n, text, textStart, textCount);
}

int32_t TByteString::CompareWideTextRange(int32_t start, int32_t count, const std::u16string& text,
                                          int32_t textStart, int32_t textCount) const {
  int32_t n = Part(start, count);
  return CompareUTF8WideText(Data(), Length() - 1, start, start + n, text, textStart, textCount);
}

// False means start is at or past the end of the text. An empty line inside the text returns true
// with length 0.
bool TByteString::FindLineEnd(int32_t start, int32_t& length) const {
  int32_t len = Length();
  start = std::max(start, 0);
  if (start >= len) {
    length = 0;
    return false;
  }
  const uint8_t* p = Data();
  int32_t i = start;
  while (i < len && !IsLineBreak(p[i])) ++i;
  length = i - start;
  return true;
}

// start and length come in as the current line and leave as the next one. "a", CR, LF, "b" goes
// from (0, 1) to (3, 1) with true, then to (4, 0) with false. A text ending in a break yields one
// last empty line with true, so the result tells whether a break was passed, not whether the line
// has content.
bool TByteString::NextLine(int32_t& start, int32_t& length) const {
  int32_t len = Length();
  const uint8_t* p = Data();
  int32_t pos = static_cast<int32_t>(std::clamp<int64_t>(int64_t(std::max(start, 0)) + std::max(length, 0), 0, len));
  bool consumed = false;
  if (pos < len && IsLineBreak(p[pos])) {
    uint8_t first = p[pos++];
    consumed = true;
    // CR LF and LF CR are one break, but two equal bytes are two breaks with an empty line between
    // them.
    if (pos < len && IsLineBreak(p[pos]) && p[pos] != first) ++pos;
  }
  start = pos;
  FindLineEnd(pos, length);
  return consumed;
}

// Returns the length when no byte matches, so the result can serve directly as the end of a token
// or as the next position.
int32_t SkipUntilInSet(const TByteString& s, int32_t position, const TByteSet& set) {
  int32_t len = s.Length();
  const uint8_t* p = s.Data();
  for (int32_t i = std::max(position, 0); i < len; ++i)
    if (set.test(p[i])) return i;
  return len;
}

int32_t SkipWhileInSet(const TByteString& s, int32_t position, const TByteSet& set) {
  int32_t len = s.Length();
  const uint8_t* p = s.Data();
  for (int32_t i = std::max(position, 0); i < len; ++i)
    if (!set.test(p[i])) return i;
  return len;
}

TByteString IntToByteString(int32_t value) {
  TByteStringBuilder b;
  // Position -1 means the end: InsertSpace turns any position outside the content into an append.
  b.InsertInt(-1, value);
  return b.Extract();
}

TByteString FloatToByteString(double value, int32_t decimals) {
  TByteStringBuilder b;
  b.InsertFloat(-1, value, decimals);
  return b.Extract();
}

TByteString GuidToByteString(const TGUID& guid) {
  TByteStringBuilder b;
  b.InsertGuid(-1, guid);
  return b.Extract();
}

// Separators stand only between values: {1, 2, 3} from start 1 with count 5 and a comma gives
// "2,3". A start past the last value gives an empty string.
TByteString IntArrayToByteString(std::span<const int32_t> values, int32_t start, int32_t count, uint8_t separator) {
  TByteStringBuilder b;
  int32_t size = static_cast<int32_t>(values.size());
  start = std::max(start, 0);
  int32_t end = count <= 0 ? start : static_cast<int32_t>(std::min<int64_t>(int64_t(start) + count, size));
  for (int32_t i = start; i < end; ++i) {
    if (i > start) b.AppendByte(separator);
    b.InsertInt(-1, values[i]);
  }
  return b.Extract();
}

TByteString FloatArrayToByteString(std::span<const double> values, int32_t decimals, int32_t start, int32_t count,
                                   uint8_t separator) {
  TByteStringBuilder b;
  int32_t size = static_cast<int32_t>(values.size());
  start = std::max(start, 0);
  int32_t end = count <= 0 ? start : static_cast<int32_t>(std::min<int64_t>(int64_t(start) + count, size));
  for (int32_t i = start; i < end; ++i) {
    if (i > start) b.AppendByte(separator);
    b.InsertFloat(-1, values[i], decimals);
  }
  return b.Extract();
}

// ---------------------------------------------------------------------------
// UTF-8 decoding, comparison and hashing

int32_t DecodeUTF8Char(const uint8_t* buffer, int32_t& position, int32_t end) {
  // As long as position is before end, a call consumes at least one byte, which is what lets the
  // reading loops finish. -1 stands for a malformed sequence. Overlong forms, lone surrogates and
  // values above 0x10FFFF come back as decoded, so callers must do their own range check.
  if (position >= end) return -1;
  uint8_t lead = buffer[position++];
  if (lead < 0x80) return lead;
  int extra;
  int32_t c;
  if (lead < 0xC0 || lead >= 0xFE) {
    // A stray continuation byte or FE/FF: skip it with the continuation bytes after it.
    while (position < end && (buffer[position] & 0xC0) == 0x80) ++position;
    return -1;
  } else if (lead < 0xE0) {
    extra = 1, c = lead & 0x1F;
  } else if (lead < 0xF0) {
    // For E2 82 AC the lead leaves 2, the next byte makes it 0x82, and the last one 0x20AC.
    extra = 2, c = lead & 0x0F;
  } else if (lead < 0xF8) {
    extra = 3, c = lead & 0x07;
  } else if (lead < 0xFC) {
    extra = 4, c = lead & 0x03;
  } else {
    extra = 5, c = lead & 0x01;
  }
  for (int k = 0; k < extra; ++k) {
    if (position >= end) return -1;  // runs past the end
    uint8_t b = buffer[position];
    // The byte that breaks the sequence may start a character of its own: C3 41 gives -1 and then
    // 'A'.
    if ((b & 0xC0) != 0x80) return -1;  // left for the next call
    ++position;
    // Six-byte values can exceed 31 bits; they are invalid anyway.
    c = static_cast<int32_t>((uint32_t(c) << 6) | (b & 0x3F));
  }
  if (c >= 0xD800 && c <= 0xDBFF && position < end) {
    // An encoded high surrogate followed by an encoded low surrogate is one code point.
    int32_t next = position;
    // Decodes ahead on a copy of position, so that if no low surrogate follows, the next sequence
    // is still there for the next call. ED A0 BD ED B8 80 holds 0xD83D and 0xDE00 and gives
    // 0x1F600.
    int32_t low = DecodeUTF8Char(buffer, next, end);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      position = next;
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return c;
}

// Orders by code point. A malformed sequence counts as -1, so it sorts below every real character
// and equals any other malformed one. A result of 0 therefore doesn't prove equal bytes;
// EqualsRange and EqualsBuffer do.
int32_t CompareUTF8(const uint8_t* a, int32_t lastA, int32_t startA, int32_t endA, const uint8_t* b, int32_t lastB,
                    int32_t startB, int32_t endB) {
  ClipBuffer(a, lastA, startA, endA);
  ClipBuffer(b, lastB, startB, endB);
  return CompareReaders<false>(TUtf8Reader{a, startA, endA}, TUtf8Reader{b, startB, endB});
}

int32_t CompareUTF8Text(const uint8_t* a, int32_t lastA, int32_t startA, int32_t endA, const uint8_t* b,
                        int32_t lastB, int32_t startB, int32_t endB) {
  ClipBuffer(a, lastA, startA, endA);
  ClipBuffer(b, lastB, startB, endB);
  return CompareReaders<true>(TUtf8Reader{a, startA, endA}, TUtf8Reader{b, startB, endB});
}

// A character above 0xFFFF is four bytes on one side and a surrogate pair on the other; both
// readers turn it into one code point before comparing.
int32_t CompareUTF8Wide(const uint8_t* a, int32_t lastA, int32_t startA, int32_t endA, const std::u16string& text,
                        int32_t textStart, int32_t textCount) {
  ClipBuffer(a, lastA, startA, endA);
  int32_t begin, end;
  ClipWide(text, textStart, textCount, begin, end);
  return CompareReaders<false>(TUtf8Reader{a, startA, endA}, TWideReader{text.data(), begin, end});
}

int32_t CompareUTF8WideText(const uint8_t* a, int32_t lastA, int32_t startA, int32_t endA,
                            const std::u16string& text, int32_t textStart, int32_t textCount) {
  ClipBuffer(a, lastA, startA, endA);
  int32_t begin, end;
  ClipWide(text, textStart, textCount, begin, end);
  return CompareReaders<true>(TUtf8Reader{a, startA, endA}, TWideReader{text.data(), begin, end});
}

// Works on raw bytes. Passing an earlier result as seed continues that hash over further data.
// Four-byte characters hash differently here than in HashUTF8, which takes them as surrogate
// pairs.
uint32_t HashBytes(uint32_t seed, const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t end) {
  ClipBuffer(buffer, lastIndex, start, end);
  uint32_t h = seed;
  for (int32_t i = start; i < end; ++i) h = HashStep(h, buffer[i]);
  return h;
}

uint32_t HashCodePoint(uint32_t h, int32_t c) {
  if (c < 0 || c > 0x10FFFF) return h;
  if (c < 0x80) return HashStep(h, uint32_t(c));
  if (c < 0x800) {
    h = HashStep(h, 0xC0 | (uint32_t(c) >> 6));
    return HashStep(h, 0x80 | (uint32_t(c) & 0x3F));
  }
  if (c < 0x10000) return HashUnit3(h, uint32_t(c));
  uint32_t v = uint32_t(c) - 0x10000;
  // Hashing the two surrogates as three bytes each gives a character the same hash whether it was
  // stored as four bytes or as an encoded pair. 0x1F600 is hashed as 0xD83D and 0xDE00.
  h = HashUnit3(h, 0xD800 + (v >> 10));
  return HashUnit3(h, 0xDC00 + (v & 0x3FF));
}

uint32_t HashUTF8(const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t end) {
  return HashUtf8Part<false>(buffer, lastIndex, start, end);
}

uint32_t HashUTF8Text(const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t end) {
  return HashUtf8Part<true>(buffer, lastIndex, start, end);
}

// Ignores case and matches HashUTF8Text for the same text, so a UTF-16 key can be looked up among
// UTF-8 ones without converting it.
uint32_t HashWideText(const std::u16string& text, int32_t start, int32_t count) {
  int32_t begin, end;
  ClipWide(text, start, count, begin, end);
  TWideReader r{text.data(), begin, end};
  uint32_t h = 0;
  while (r.More()) h = HashCodePoint(h, FoldCodePoint(r.Next()));
  return h;
}

int32_t IntToCharBuffer(int32_t value, uint8_t* buffer, int32_t lastIndex, int32_t position, int32_t limit) {
  char digits[16];
  auto res = std::to_chars(digits, digits + sizeof digits, value);
  int32_t len = static_cast<int32_t>(res.ptr - digits);
  int64_t bound = std::min<int64_t>(limit, int64_t(lastIndex) + 1);
  // The negative length reports how much room the number needs, and nothing is written in that
  // case. 1234 at position 3 with limit 6 would end at 7, so the result is -4. No terminating zero
  // is added on success.
  if (!buffer || position < 0 || int64_t(position) + len > bound) return -len;
  std::memcpy(buffer + position, digits, len);
  return len;
}

// ---------------------------------------------------------------------------
// TByteStringBuilder

int32_t TByteStringBuilder::Part(int32_t& start, int32_t count) const {
  // Clips to FUsed and not to the size of FBuffer, because the bytes beyond FUsed are spare room.
  start = std::clamp(start, 0, FUsed);
  return count <= 0 ? 0 : std::min(count, FUsed - start);
}

// Opens a gap of n bytes and returns where it really is; the other inserts rest on this. A fill
// outside 0 to 255 leaves old bytes in the gap, which the caller must overwrite. With n = 0 it
// only resolves the position.
int32_t TByteStringBuilder::InsertSpace(int32_t position, int32_t n, int32_t fill) {
  if (position < 0 || position > FUsed) position = FUsed;
  if (n <= 0) return position;
  int64_t needed = int64_t(FUsed) + n;
  // Positions and lengths are int32_t, so content beyond that range could not be addressed.
  if (needed > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  if (needed > Capacity()) {
    // Doubling keeps the cost of many small appends low. Inserting 5 bytes into an empty builder
    // reserves 16, and 12 more make it 32; a first insert of 100 reserves exactly 100.
    int64_t capacity = Capacity() == 0 ? std::max(n, 16) : Capacity();
    while (capacity < needed) capacity *= 2;
    FBuffer.resize(static_cast<size_t>(capacity));
  }
  uint8_t* p = FBuffer.data();
  // The tail moves up over itself when it is longer than the gap, hence memmove.
  std::memmove(p + position + n, p + position, FUsed - position);
  if (fill >= 0 && fill <= 255) std::memset(p + position, fill, n);
  FUsed += n;
  return position;
}

void TByteStringBuilder::AppendByte(uint8_t b) {
  if (FUsed < Capacity())
    FBuffer[FUsed++] = b;
  else
    FBuffer[InsertSpace(-1, 1)] = b;
}

int32_t TByteStringBuilder::InsertByteString(int32_t position, const TByteString& s, int32_t start, int32_t count) {
  int32_t n = s.ClampCount(start, count);
  // ClampCount clipped only its own copy of start, so a negative start must be raised here as well
  // to match n.
  start = std::max(start, 0);
  if (n <= 0) return InsertSpace(position, 0);
  return InsertBuffer(position, s.Data(), s.Length() - 1, start, n);
}

int32_t TByteStringBuilder::InsertBuffer(int32_t position, const uint8_t* buffer, int32_t lastIndex, int32_t start,
                                         int32_t count) {
  int32_t end = EndOf(start, count);
  ClipBuffer(buffer, lastIndex, start, end);
  int32_t n = end - start;
  if (n <= 0) return InsertSpace(position, 0);
  // The source may lie inside our own buffer, which the insert can move.
  TBytes own;
  if (buffer >= FBuffer.data() && buffer < FBuffer.data() + FBuffer.size()) {
    // The copy is needed even when the buffer doesn't grow, since opening the gap shifts the bytes
    // behind position and may shift the source with them.
    own.assign(buffer + start, buffer + end);
    buffer = own.data();
    start = 0;
  }
  position = InsertSpace(position, n);
  std::memcpy(FBuffer.data() + position, buffer + start, n);
  return position;
}

int32_t TByteStringBuilder::InsertBytes(int32_t position, std::string_view bytes) {
  return InsertBuffer(position, reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<int32_t>(bytes.size()) - 1, 0, static_cast<int32_t>(bytes.size()));
}

int32_t TByteStringBuilder::InsertText(int32_t position, const std::u16string& text, int32_t start, int32_t count) {
  return InsertBytes(position, UnicodeToUTF8Range(text, start, count));
}

int32_t TByteStringBuilder::InsertInt(int32_t position, int32_t value) {
  char digits[16];
  auto res = std::to_chars(digits, digits + sizeof digits, value);
  return InsertBytes(position, std::string_view(digits, res.ptr - digits));
}

int32_t TByteStringBuilder::InsertInt64(int32_t position, int64_t value) {
  char digits[24];
  auto res = std::to_chars(digits, digits + sizeof digits, value);
  return InsertBytes(position, std::string_view(digits, res.ptr - digits));
}

int32_t TByteStringBuilder::InsertFloat(int32_t position, double value, int32_t decimals) {
  return InsertBytes(position, FormatFloat(value, decimals));
}

// Always writes exactly digits characters, filled from the right: 0x1A gives "001A" with 4 digits
// and just "A" with 1.
int32_t TByteStringBuilder::InsertHex(int32_t position, uint64_t value, int32_t digits) {
  if (digits <= 0) return InsertSpace(position, 0);
  position = InsertSpace(position, digits);
  uint8_t* p = FBuffer.data() + position;
  // From the 17th digit on the shift would reach 64 bits, which is undefined for a uint64_t, so
  // those places get '0' directly.
  for (int32_t k = 0; k < digits; ++k) p[digits - 1 - k] = k < 16 ? kHexDigits[(value >> (4 * k)) & 15] : '0';
  return position;
}

int32_t TByteStringBuilder::InsertGuid(int32_t position, const TGUID& g) {
  // Two braces, 32 hex digits and 4 dashes make 38 characters; the 39th byte is for snprintf's
  // terminating zero, which is not inserted.
  char s[39];
  std::snprintf(s, sizeof s, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.D1), unsigned(g.D2),
                unsigned(g.D3), g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
  return InsertBytes(position, std::string_view(s, 38));
}

// Returns the number of bytes removed, which is smaller than n when the range runs past the
// content. The freed room stays in the buffer for later inserts.
int32_t TByteStringBuilder::Delete(int32_t position, int32_t n) {
  if (position < 0 || position >= FUsed || n <= 0) return 0;
  n = std::min(n, FUsed - position);
  uint8_t* p = FBuffer.data();
  std::memmove(p + position, p + position + n, FUsed - position - n);
  FUsed -= n;
  return n;
}

std::u16string TByteStringBuilder::GetText(int32_t start, int32_t count) const {
  std::u16string out;
  int32_t n = Part(start, count);
  if (n > 0) TryUtf8ToUnicode(FBuffer.data(), FUsed, start, n, out);
  return out;
}

TBytes TByteStringBuilder::GetBytes(int32_t start, int32_t count) const {
  int32_t n = Part(start, count);
  return TBytes(FBuffer.begin() + start, FBuffer.begin() + start + n);
}

TByteString TByteStringBuilder::Extract() {
  TByteString s;
  // The string takes its length from the array, so the spare bytes must go before the array is
  // handed over.
  FBuffer.resize(FUsed);
  FBuffer.shrink_to_fit();
  s.SetBytes(std::move(FBuffer));
  // A moved-from vector has no guaranteed content; a fresh one makes the capacity agree with FUsed
  // = 0, and the builder can be used again.
  FBuffer = TBytes();
  FUsed = 0;
  return s;
}

// ---------------------------------------------------------------------------
// TCommaList

namespace {
// This bit makes FSeparators negative and marks the packed form: up to five separator positions in
// 6 bits each, the first in the lowest bits. Without it, FSeparators is the number of used entries
// in FPositions.
constexpr uint32_t kPackedFlag = 0x80000000u;
constexpr int kPackedMax = 5;

// Fields are filled from the lowest up without gaps, so the first zero field ends the count.
int PackedCount(uint32_t packed) {
  int n = 0;
  while (n < kPackedMax && ((packed >> (6 * n)) & 63) != 0) ++n;
  return n;
}
}  // namespace

void TCommaList::Clear() {
  FText.Clear();
  FSeparators = 0;
  FPositions.clear();
}

// Positions must be added in rising order, because GetRange takes each field as the span between
// neighbouring separators.
void TCommaList::AddSeparator(int32_t position) {
  if (FSeparators <= 0) {
    uint32_t packed = static_cast<uint32_t>(FSeparators);
    int n = PackedCount(packed);
    if (n < kPackedMax && position < 63) {
      // Storing position + 1 keeps 0 free for "unused", which leaves 62 as the largest packed
      // position. Separators at 2 and 5 are stored as 3 and 6 << 6, giving 0x80000183.
      FSeparators = static_cast<int32_t>(packed | kPackedFlag | (uint32_t(position + 1) << (6 * n)));
      return;
    }
    // Switch to the array form.
    FPositions.assign(8, 0);
    for (int k = 0; k < n; ++k) FPositions[k] = static_cast<int32_t>((packed >> (6 * k)) & 63) - 1;
    // From here FSeparators is a plain count. The array of 8 has room for the unpacked positions,
    // five at most, and the new one that forced the switch.
    FSeparators = n;
  }
  if (FSeparators == static_cast<int32_t>(FPositions.size())) FPositions.resize(FPositions.size() * 2);
  FPositions[FSeparators++] = position;
}

void TCommaList::Split(const TByteString& text, uint8_t separator) {
  Clear();
  FText = text;
  AddSeparatorsFrom(0, separator);
}

void TCommaList::SplitFrom(const TByteString& text, int32_t start, uint8_t separator) {
  Clear();
  FText = text;
  start = std::max(start, 0);
  if (start >= FText.Length()) return;
  // The byte at start is taken as a separator whatever it is. "id:a,b" split from 2 at commas
  // gives "id", "a" and "b". With a start past the end the whole text stays one field.
  AddSeparator(start);
  AddSeparatorsFrom(start + 1, separator);
}

void TCommaList::AddSeparatorsFrom(int32_t position, uint8_t separator) {
  int32_t len = FText.Length();
  const uint8_t* p = FText.Data();
  for (int32_t i = position; i < len; ++i)
    if (p[i] == separator) AddSeparator(i);
}

void TCommaList::SplitText(const std::u16string& text, uint8_t separator) {
  Split(TByteString::FromText(text), separator);
}

int32_t TCommaList::SeparatorCount() const {
  if (FSeparators < 0) return PackedCount(static_cast<uint32_t>(FSeparators));
  return FSeparators;
}

// An empty text has no fields, while a text that is just one separator has two empty ones.
int32_t TCommaList::Count() const { return FText.IsEmpty() ? 0 : SeparatorCount() + 1; }

int32_t TCommaList::SeparatorPos(int32_t i) const {
  if (i < 0 || i >= SeparatorCount()) return -1;
  if (FSeparators < 0) return static_cast<int32_t>((static_cast<uint32_t>(FSeparators) >> (6 * i)) & 63) - 1;
  return FPositions[i];
}

// False for a missing field and also for an empty one, though for an empty one start is still its
// place. In "a,,b" field 1 gives start 2 and length 0. The getters therefore return their default
// in both cases.
bool TCommaList::GetRange(int32_t i, int32_t& start, int32_t& length) const {
  if (i < 0 || i >= Count()) {
    start = 0;
    length = 0;
    return false;
  }
  start = i == 0 ? 0 : SeparatorPos(i - 1) + 1;
  int32_t end = i < SeparatorCount() ? SeparatorPos(i) : FText.Length();
  length = end - start;
  return length > 0;
}

std::u16string TCommaList::GetTextDef(int32_t i, const std::u16string& def) const {
  int32_t start, length;
  if (!GetRange(i, start, length)) return def;
  return FText.GetText(start, length);
}

// An empty or missing field gives an empty string. When the text is a single field, Copy shares
// its array instead of copying.
TByteString TCommaList::GetField(int32_t i) const {
  TByteString field;
  int32_t start, length;
  if (GetRange(i, start, length)) FText.Copy(field, start, length);
  return field;
}

// def also stands for a field that is present but is not a valid number.
int32_t TCommaList::GetInt(int32_t i, int32_t def) const {
  int32_t start, length;
  return GetRange(i, start, length) ? FText.ToIntDef(def, start, length) : def;
}

double TCommaList::GetFloat(int32_t i, double def) const {
  int32_t start, length;
  return GetRange(i, start, length) ? FText.ToFloatDef(def, start, length) : def;
}

bool TCommaList::GetBool(int32_t i, bool def) const {
  int32_t start, length;
  return GetRange(i, start, length) ? FText.ToBoolDef(def, start, length) : def;
}

// ---------------------------------------------------------------------------
// TByteStringList

int32_t TByteStringList::AddEmpty() {
  // FItems is larger than the list's content; only the first FCount entries belong to it.
  if (FCount == Capacity()) FItems.resize(FItems.empty() ? 16 : FItems.size() * 2);
  FItems[FCount] = TByteString();
  return FCount++;
}

int32_t TByteStringList::Add(const TByteString& s) {
  int32_t i = AddEmpty();
  FItems[i] = s;
  return i;
}

TByteString TByteStringList::Get(int32_t index) const {
  // An index out of range gives an empty string, which looks the same as a stored empty one.
  return (index >= 0 && index < FCount) ? FItems[index] : TByteString();
}

// ---------------------------------------------------------------------------
// TPListParser

void TPListParser::AddName(const std::u16string& name, int32_t slot) {
  int32_t index = FCount++;
  FNames.push_back(TByteString::FromText(name));
  // Only a slot above the name's own index is recorded; a smaller one is ignored and the name uses
  // its index. Entries left at 0 in FSlots mean the same, which is how SlotOf reads them.
  if (slot > index) {
    if (static_cast<int32_t>(FSlots.size()) <= index) FSlots.resize(std::max(FNames.capacity(), FNames.size()), 0);
    FSlots[index] = slot;
  }
}

int32_t TPListParser::SlotOf(int32_t index) const {
  return (index < static_cast<int32_t>(FSlots.size()) && FSlots[index] > index) ? FSlots[index] : index;
}

int32_t TPListParser::Parse(TByteStringArray& output, const TByteString& text, uint8_t assign,
                            uint8_t separator) const {
  // Room for every declared slot (not only the last name's), so no value lands
  // outside the output.
  int32_t outCount = FCount;
  // With a second name declared for slot 5, SlotOf(1) is 5 and the output gets 6 entries, though
  // there are only two names.
  if (!FSlots.empty())
    for (int32_t k = 0; k < FCount; ++k) outCount = std::max(outCount, SlotOf(k) + 1);
  // Clears what an earlier parse left, so the slot of a name absent from this text ends up empty.
  for (TByteString& entry : output) entry.Clear();
  output.resize(outCount);

  const uint8_t* p = text.Data();
  int32_t len = text.Length();
  int32_t pos = 0, pairs = 0, lastMatch = 0;
  while (pos < len) {
    while (pos < len && p[pos] <= 0x20) ++pos;
    if (pos >= len) break;
    int32_t keyStart = pos;
    const void* a = std::memchr(p + pos, assign, len - pos);
    // Errors are returned as the negative 1-based position of the key, so a fault at the first
    // byte gives -1 and can't be mistaken for 0 pairs. Values stored before the fault stay in
    // output.
    if (!a) return -(pos + 1);
    int32_t assignPos = static_cast<int32_t>(static_cast<const uint8_t*>(a) - p);
    int32_t keyEnd = assignPos;
    while (keyEnd > keyStart && p[keyEnd - 1] <= 0x20) --keyEnd;
    int32_t found = -1;
    // The search resumes at the last name found, so keys must follow the order of declaration.
    // Names may be left out or repeated, but a key that belongs before the last match counts as
    // unknown. Case is ignored.
    for (int32_t k = lastMatch; k < FCount; ++k)
      if (FNames[k].CompareText(text, keyStart, keyEnd - keyStart) == 0) {
        found = k;
        break;
      }
    if (found < 0) return -(keyStart + 1);
    lastMatch = found;

    int32_t v = assignPos + 1;
    while (v < len && p[v] <= 0x20) ++v;
    const void* s = v < len ? std::memchr(p + v, separator, len - v) : nullptr;
    int32_t valueEnd = s ? static_cast<int32_t>(static_cast<const uint8_t*>(s) - p) : len;
    // The next position must be set before the value's trailing blanks are trimmed, since it
    // depends on where the separator stands.
    pos = s ? valueEnd + 1 : len;
    while (valueEnd > v && p[valueEnd - 1] <= 0x20) --valueEnd;
    // An empty value writes nothing but still counts as a pair. For a repeated name the last
    // non-empty value wins.
    if (valueEnd > v) text.Copy(output[SlotOf(found)], v, valueEnd - v);
    ++pairs;
  }
  return pairs;
}

}  // namespace qv
