/*
 * Converts text between UTF-16 strings, UTF-8 and Windows code pages, and searches, edits,
 * case-maps and compares UTF-16 text. Part ranges given as a start and a count pass through one
 * clipping helper, so a request beyond the text shrinks or turns empty instead of failing. UTF-8
 * output is measured and then written into an exact buffer; UTF-8 input is validated and then
 * decoded. Code pages other than 1252 and UTF-8 go through iconv, whose descriptors sit in a cache
 * guarded by a lock. Caseless comparison uses fold pages that are built once on first use and then
 * read without a lock until the exit routine frees them.
 */
#include "core/UString.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/RefObject.h"
#include "core/UnicodeTable.h"

namespace qv {

namespace {

// Clips a 1-based range to a string of length len; returns the 0-based index
// and leaves the clipped count in count.
int32_t ClipRange(int32_t len, int32_t start, int32_t& count) {
  // A start below 1 moves to 1 without shortening count: len 5, start -1, count 3 still covers the
  // first three items.
  if (start < 1) start = 1;
  if (count < 0 || start > len) {
    count = 0;
    // Returning len rather than a larger index keeps the result a valid position, so substr and
    // pointer sums on it stay within the string even when nothing is selected.
    return len;
  }
  // Subtracting from len, not adding start and count, keeps a huge count from overflowing. For len
  // 5, start 4, count 10 this gives count 2 and index 3.
  count = std::min(count, len - start + 1);
  return start - 1;
}

}  // namespace

// ---- UTF-16 helpers --------------------------------------------------------

std::u16string Copy(const std::u16string& s, int32_t start, int32_t count) {
  int32_t i = ClipRange(Length(s), start, count);
  return s.substr(i, count);
}

int32_t Pos(const std::u16string& sub, const std::u16string& s, int32_t offset) {
  // find would report a match for an empty string at the offset itself; here it counts as not
  // found.
  if (sub.empty()) return 0;
  if (offset < 1) offset = 1;
  if (offset > Length(s)) return 0;
  // The search runs 0-based and the answer goes back to 1-based, which leaves 0 free to mean "not
  // found". Looking for "l" in "hello" from offset 4 searches from index 3 and returns 4.
  auto p = s.find(sub, offset - 1);
  return p == std::u16string::npos ? 0 : static_cast<int32_t>(p) + 1;
}

int32_t Pos(char16_t c, const std::u16string& s, int32_t offset) {
  if (offset < 1) offset = 1;
  if (offset > Length(s)) return 0;
  auto p = s.find(c, offset - 1);
  return p == std::u16string::npos ? 0 : static_cast<int32_t>(p) + 1;
}

int32_t LastPos(char16_t c, const std::u16string& s) {
  auto p = s.rfind(c);
  return p == std::u16string::npos ? 0 : static_cast<int32_t>(p) + 1;
}

void Delete(std::u16string& s, int32_t start, int32_t count) {
  int32_t i = ClipRange(Length(s), start, count);
  // With nothing left after clipping the string is not touched.
  if (count > 0) s.erase(i, count);
}

void Insert(const std::u16string& sub, std::u16string& s, int32_t pos) {
  if (pos < 1) pos = 1;
  // Length + 1 is the position just past the end, so any larger pos appends.
  if (pos > Length(s) + 1) pos = Length(s) + 1;
  s.insert(pos - 1, sub);
}

std::u16string StringOfChar(char16_t c, int32_t count) {
  // A negative count must not reach the constructor, where it would turn into an enormous unsigned
  // size.
  return count > 0 ? std::u16string(count, c) : std::u16string();
}

std::u16string Latin1ToUnicode(std::string_view s) {
  std::u16string r(s.size(), u'\0');
  // The cast to uint8_t matters where char is signed: without it byte 0xE9 would widen to 0xFFE9
  // instead of 0x00E9.
  for (size_t i = 0; i < s.size(); ++i) r[i] = static_cast<uint8_t>(s[i]);
  return r;
}

// ---- UTF-8 -----------------------------------------------------------------

namespace {

// Bytes of the character starting at text[i] (i < end) and the units it takes.
inline int UTF8CharLength(const char16_t* p, int32_t i, int32_t end, int& units) {
  char16_t c = p[i];
  units = 1;
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  // A pair counts as one character only if both halves lie before end. A high surrogate cut off by
  // the range, or any unpaired one, falls through to the three-byte form, so 0xD800 becomes ED A0
  // 80, which UTF8DecodeValid turns back into 0xD800.
  if (IsHighSurrogate(c) && i + 1 < end && IsLowSurrogate(p[i + 1])) {
    units = 2;
    return 4;
  }
  return 3;
}

// Writes the character at p[i] (of the length UTF8CharLength gave) to out.
inline void UTF8Put(const char16_t* p, int32_t i, int len, uint8_t* out) {
  char32_t c = p[i];
  // len must come from UTF8CharLength for the same range, since it alone selects the layout. As an
  // example of three bytes, 0x20AC gives 0xE0|0x2, 0x80|0x02 and 0x80|0x2C, that is E2 82 AC.
  switch (len) {
    case 1:
      out[0] = static_cast<uint8_t>(c);
      break;
    case 2:
      out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
      out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      break;
    case 3:
      out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
      out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      break;
    default:
      // Reading p[i + 1] is in range because a length of 4 is given just when the low half lies
      // before the end.
      c = JoinSurrogates(p[i], p[i + 1]);
      out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
      out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      break;
  }
}

// Measures by the same per-character rule that UTF8Encode writes by; the two must stay in step, or
// buffers sized here would no longer fit.
int32_t UTF8Length(const char16_t* p, int32_t begin, int32_t end) {
  int32_t n = 0;
  for (int32_t i = begin; i < end;) {
    int units;
    n += UTF8CharLength(p, i, end, units);
    i += units;
  }
  return n;
}

// Encodes p[begin..end) into out, which holds UTF8Length bytes.
void UTF8Encode(const char16_t* p, int32_t begin, int32_t end, uint8_t* out) {
  for (int32_t i = begin; i < end;) {
    int units;
    int len = UTF8CharLength(p, i, end, units);
    UTF8Put(p, i, len, out);
    out += len;
    i += units;
  }
}

// R is a byte container with resize and a writable data(), such as std::string or TBytes.
// Measuring first means one allocation of the exact size.
template <class R>
R EncodeRange(const std::u16string& text, int32_t start, int32_t count) {
  int32_t i = ClipRange(Length(text), start, count);
  R r;
  if (count == 0) return r;
  int32_t n = UTF8Length(text.data(), i, i + count);
  r.resize(n);
  UTF8Encode(text.data(), i, i + count, reinterpret_cast<uint8_t*>(r.data()));
  return r;
}

// Decodes bytes that ValidateUTF8 accepted as valid with multi-byte sequences. The unit
// count is an upper bound: an overlong 4-byte sequence counts two units but may decode
// to one, so the result is cut to what was written.
void UTF8DecodeValid(const uint8_t* p, int32_t size, int32_t units, std::u16string& out) {
  // Sized to the upper bound up front so that the loop can write through a raw pointer without
  // checking for room.
  out.resize(units);
  char16_t* o = out.data();
  int32_t i = 0;
  while (i < size) {
    uint8_t b = p[i];
    char32_t c;
    int n;
    if (b < 0x80) {
      *o++ = b;
      ++i;
      continue;
    } else if (b < 0xE0) {
      c = b & 0x1F;
      n = 2;
    } else if (b < 0xF0) {
      c = b & 0x0F;
      n = 3;
    } else {
      c = b & 0x07;
      n = 4;
    }
    // Continuation bytes are read without a bounds check; this relies on ValidateUTF8 having
    // refused sequences that run past the end.
    for (int k = 1; k < n; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    i += n;
    // Code points above the 16-bit range become a pair: 0x1F600 less 0x10000 is 0xF600, whose top
    // ten bits 0x3D give D83D and low ten bits 0x200 give DE00.
    if (c > 0xFFFF) {
      c -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(c);
    }
  }
  out.resize(o - out.data());
}

// Validates and decodes size bytes; false when invalid or truncated.
bool DecodeUTF8(const uint8_t* p, int32_t size, std::u16string& out) {
  // Cleared before validation, so a false result leaves out empty and never holds a decoded
  // prefix.
  out.clear();
  if (size <= 0) return true;
  int32_t pos = 1, units = 0;
  // ValidateUTF8 works with 1-based positions and an exclusive end, so the whole buffer is
  // position 1 up to size + 1.
  switch (ValidateUTF8(p, size, pos, units, size + 1)) {
    case TUtf8Kind::Empty:
      return true;
    case TUtf8Kind::Ascii:
      out.resize(size);
      // Pure ASCII has one unit per byte and is widened directly, without the sequence decoder.
      for (int32_t i = 0; i < size; ++i) out[i] = p[i];
      return true;
    case TUtf8Kind::Valid:
      UTF8DecodeValid(p, size, units, out);
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string UnicodeToUTF8(const std::u16string& text) { return EncodeRange<std::string>(text, 1, Length(text)); }

std::string UnicodeToUTF8Range(const std::u16string& text, int32_t start, int32_t count) {
  return EncodeRange<std::string>(text, start, count);
}

TBytes UnicodeToUTF8Bytes(const std::u16string& text, int32_t start, int32_t count) {
  return EncodeRange<TBytes>(text, start, count);
}

// Writes as many whole characters as fit and returns the number of UTF-16 units taken, while
// offset advances by the bytes written. A caller can go on with the next chunk from start plus the
// result. Unlike the range functions around it, it refuses a start below 1 instead of clipping it.
int32_t UTF8EncodeInto(const std::u16string& text, int32_t start, int32_t count, uint8_t* buffer,
                       int32_t lastIndex, int32_t& offset, int32_t limit) {
  if (start <= 0 || offset < 0 || !buffer) return 0;
  int32_t i = ClipRange(Length(text), start, count);
  const int32_t end = i + count;
  // lastIndex is inclusive and limit exclusive; the smaller of the two bounds decides.
  const int32_t stop = std::min(limit, lastIndex + 1);
  const int32_t first = i;
  const char16_t* p = text.data();
  while (i < end) {
    int units;
    int len = UTF8CharLength(p, i, end, units);
    // A character that does not fit is left out entirely. With "a" and U+20AC and room for 3
    // bytes, the first takes 1, the second would need 1 + 3 = 4, so the result is 1 unit and
    // offset grows by 1. The 64-bit sum keeps an offset near the int32_t maximum from wrapping.
    if (int64_t(offset) + len > stop) break;
    UTF8Put(p, i, len, buffer + offset);
    offset += len;
    i += units;
  }
  return i - first;
}

int32_t UTF8LengthOf(const std::u16string& text, int32_t start, int32_t count) {
  int32_t i = ClipRange(Length(text), start, count);
  return UTF8Length(text.data(), i, i + count);
}

// Checks the bytes from the 1-based position up to but not including end, and counts the UTF-16
// units they need. On success position ends one past the last byte checked; on Invalid or
// Truncated it is the lead byte of the offending sequence and units covers what came before.
// Surrogate code points and overlong forms pass.
TUtf8Kind ValidateUTF8(const uint8_t* buffer, int32_t size, int32_t& position, int32_t& units, int32_t end) {
  units = 0;
  if (position < 1) position = 1;
  // Computed in 64 bits because size + 1 would overflow for the largest size.
  const int32_t stop = static_cast<int32_t>(std::min<int64_t>(end, int64_t(size) + 1));
  int32_t p = position;
  if (!buffer || p >= stop) return TUtf8Kind::Empty;
  bool ascii = true;
  while (p < stop) {
    uint8_t b = buffer[p - 1];
    if (b < 0x80) {
      ++units;
      ++p;
      continue;
    }
    ascii = false;
    int n;
    // 0x80..0xBF can only continue a sequence, so one found in the lead position is an error.
    if (b < 0xC0) {
      position = p;
      return TUtf8Kind::Invalid;
    } else if (b < 0xE0) {
      n = 2;
    } else if (b < 0xF0) {
      n = 3;
    } else if (b < 0xF5) {
      n = 4;
    } else {
      // F5..F7 would give code points above U+10FFFF, which UTF-16 cannot hold.
      position = p;
      return TUtf8Kind::Invalid;
    }
    // Looks at the continuation bytes that are present before deciding about truncation, so a
    // wrong byte wins: E2 41 is Invalid, while E2 82 at the end is Truncated.
    const int avail = std::min<int32_t>(n, stop - p);
    for (int k = 1; k < avail; ++k) {
      uint8_t c = buffer[p - 1 + k];
      // After F4 the second byte may reach only 0x8F, since F4 90 80 80 would be 0x110000, one
      // past the last code point.
      if (c < 0x80 || c > 0xBF || (k == 1 && b == 0xF4 && c > 0x8F)) {
        position = p;
        return TUtf8Kind::Invalid;
      }
    }
    if (avail < n) {
      position = p;
      return TUtf8Kind::Truncated;
    }
    // Four-byte sequences are counted as a surrogate pair, shorter ones as a single unit.
    units += n == 4 ? 2 : 1;
    p += n;
  }
  position = p;
  return ascii ? TUtf8Kind::Ascii : TUtf8Kind::Valid;
}

// All or nothing: a single bad or cut sequence anywhere makes the result empty. The code-page path
// through MultiByteToUnicode substitutes U+FFFD instead.
std::u16string UTF8ToUnicode(std::string_view s) {
  std::u16string r;
  DecodeUTF8(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(s.size()), r);
  return r;
}

// start and count are in bytes, not characters. A range that cuts a sequence, such as the first
// byte alone of C3 A9, counts as truncated and gives an empty string.
std::u16string UTF8ToUnicodeRange(std::string_view s, int32_t start, int32_t count) {
  int32_t i = ClipRange(static_cast<int32_t>(s.size()), start, count);
  std::u16string r;
  DecodeUTF8(reinterpret_cast<const uint8_t*>(s.data()) + i, count, r);
  return r;
}

// start is 0-based here, unlike in the string functions, and a negative one counts as 0. An empty
// range is a success with empty output; false is kept for bytes that are not valid UTF-8.
bool TryUtf8ToUnicode(const uint8_t* bytes, int32_t size, int32_t start, int32_t count, std::u16string& out) {
  out.clear();
  if (!bytes || size <= 0 || start >= size) return true;
  // The + 1 turns the 0-based start into the 1-based one ClipRange expects; it cannot overflow
  // because start is already known to be below size.
  int32_t i = ClipRange(size, std::max(start, 0) + 1, count);
  if (!DecodeUTF8(bytes + i, count, out)) {
    out.clear();
    return false;
  }
  return true;
}

// Drops the success flag, so invalid input and an empty range both come back as an empty string.
std::u16string UTF8BytesToUnicode(const TBytes& bytes, int32_t start, int32_t count) {
  std::u16string r;
  TryUtf8ToUnicode(bytes.data(), static_cast<int32_t>(bytes.size()), start, count, r);
  return r;
}

// ---- Code pages ------------------------------------------------------------

namespace {

// The page CP_ACP stands for. It is a lone value that guards no other data, which is why relaxed
// loads and stores are enough.
std::atomic<uint32_t> GAnsiCodePage{1252};

// A page must be listed to be usable, even 1252 and UTF-8, which are converted without iconv: both
// directions look up the name first and return an empty result without one.
struct TCodePageName {
  uint32_t CodePage;
  const char* Name;
};
// Windows code pages the program may meet, with their iconv names.
constexpr TCodePageName kCodePages[] = {
    {437, "CP437"},         {737, "CP737"},         {775, "CP775"},         {850, "CP850"},
    {852, "CP852"},         {855, "CP855"},         {857, "CP857"},         {860, "CP860"},
    {861, "CP861"},         {862, "CP862"},         {863, "CP863"},         {864, "CP864"},
    {865, "CP865"},         {866, "CP866"},         {869, "CP869"},         {874, "CP874"},
    {932, "CP932"},         {936, "CP936"},         {949, "CP949"},         {950, "CP950"},
    {1250, "CP1250"},       {1251, "CP1251"},       {1252, "CP1252"},       {1253, "CP1253"},
    {1254, "CP1254"},       {1255, "CP1255"},       {1256, "CP1256"},       {1257, "CP1257"},
    {1258, "CP1258"},       {1361, "JOHAB"},        {10000, "MACINTOSH"},   {20127, "ASCII"},
    {20866, "KOI8-R"},      {21866, "KOI8-U"},      {20932, "EUC-JP"},      {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"}, {51932, "EUC-JP"},
    {51936, "GB2312"},      {51949, "EUC-KR"},      {54936, "GB18030"},     {65001, "UTF-8"},
};

#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
// Naming the byte order of the host lets iconv's bytes be copied straight to and from char16_t,
// and with an explicit order iconv writes no byte order mark.
constexpr const char* kUtf16Name = "UTF-16BE";
#else
constexpr const char* kUtf16Name = "UTF-16LE";
#endif

// Windows-1252 bytes 0x80..0x9F; the five bytes it leaves undefined map to the
// C1 controls of the same value, as Windows does, so every byte round-trips.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Returns the byte, or -1 when the page has none. 0x20AC sits at index 0 of the table and gives
// 0x80; U+0080 is in neither range nor table and gives -1.
int Cp1252FromUnicode(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return 0x80 + i;
  return -1;
}

// iconv descriptors are opened once per direction and code page; a descriptor
// is not safe for concurrent use, so each conversion holds the cache lock.
struct TIconvCache {
  std::mutex Lock;
  struct TEntry {
    uint32_t CodePage;
    bool ToUnicode;
    iconv_t Cd;
  };
  std::vector<TEntry> Entries;
  ~TIconvCache() {
    // Entries holds successfully opened descriptors only, so each can be closed unconditionally.
    for (auto& e : Entries) iconv_close(e.Cd);
  }
  // Call with Lock held; (iconv_t)-1 when iconv lacks the code page.
  iconv_t Get(uint32_t cp, const char* name, bool toUnicode) {
    for (auto& e : Entries)
      if (e.CodePage == cp && e.ToUnicode == toUnicode) return e.Cd;
    iconv_t cd = toUnicode ? iconv_open(kUtf16Name, name) : iconv_open(name, kUtf16Name);
    // A failed open is not remembered, so the next call for that page tries again.
    if (cd != reinterpret_cast<iconv_t>(-1)) Entries.push_back({cp, toUnicode, cd});
    return cd;
  }
};

TIconvCache& IconvCache() {
  static TIconvCache cache;
  return cache;
}

// Converts size bytes at src through cd. bad(in, inLeft, out, used) is called
// where iconv rejects the input; it writes a substitute and moves past it.
template <class TBad>
std::vector<char> RunIconv(iconv_t cd, const char* src, size_t size, size_t guess, TBad bad) {
  // Cached descriptors keep their shift state between calls, so it is reset here; otherwise a
  // stateful encoding such as ISO-2022-JP could start in the mode an earlier text ended in.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // The extra 16 bytes keep the buffer from being empty, which doubling could never enlarge, and
  // often leave room for closing shift sequences.
  std::vector<char> out(guess + 16);
  size_t used = 0;
  char* in = const_cast<char*>(src);
  size_t inLeft = size;
  bool flushing = false;
  for (;;) {
    // Worked out anew on every pass because growing the vector, here or in bad, may move its
    // storage.
    char* o = out.data() + used;
    size_t outLeft = out.size() - used;
    size_t rc = flushing ? iconv(cd, nullptr, nullptr, &o, &outLeft) : iconv(cd, &in, &inLeft, &o, &outLeft);
    // Taken before the result is looked at: iconv may have written part of the output even when it
    // reports an error.
    used = out.size() - outLeft;
    if (rc != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // all input taken: write the shift state back to the initial one
      continue;
    }
    // Only room ran out. iconv has already moved in and inLeft past what it converted, so the
    // retry continues from there.
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (flushing) break;
    // bad may rely on errno still being the one iconv set. It has to shrink inLeft, or the loop
    // would meet the same input forever.
    bad(in, inLeft, out, used);
    if (inLeft == 0) flushing = true;
  }
  out.resize(used);
  return out;
}

uint32_t ResolveCodePage(uint32_t cp) { return cp == CP_ACP ? AnsiCodePage() : cp; }

// Lenient UTF-8 decoding for the code-page path: bad bytes become U+FFFD.
std::u16string DecodeUTF8Lenient(const uint8_t* p, int32_t size) {
  std::u16string out;
  // The strict decoder takes well-formed text in one go; the slower walk below runs only after it
  // fails.
  if (DecodeUTF8(p, size, out)) return out;
  out.clear();
  int32_t i = 0;
  while (i < size) {
    int32_t pos = i + 1, units = 0;
    // Validate one sequence at a time.
    uint8_t b = p[i];
    // A length of 0 marks a byte that cannot start a sequence. Each rejected byte gives its own
    // U+FFFD and the walk resumes at the next one: 41 FF 42 yields three units, and a cut E2 82 at
    // the end yields two replacements.
    int n = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
    TUtf8Kind k = n ? ValidateUTF8(p, size, pos, units, std::min(size, i + n) + 1) : TUtf8Kind::Invalid;
    if (k == TUtf8Kind::Ascii || k == TUtf8Kind::Valid) {
      std::u16string part;
      UTF8DecodeValid(p + i, n, units, part);
      out += part;
      i += n;
    } else {
      out += u'\xFFFD';
      ++i;
    }
  }
  return out;
}

}  // namespace

uint32_t AnsiCodePage() { return GAnsiCodePage.load(std::memory_order_relaxed); }

bool SetAnsiCodePage(uint32_t codePage) {
  // CP_ACP has to be refused first, since the name lookup would resolve it to the current page and
  // let it pass, leaving the setting to refer to itself.
  if (codePage == CP_ACP || !CodePageToIconvName(codePage)) return false;
  if (codePage != 1252 && codePage != CP_UTF8) {
    TIconvCache& cache = IconvCache();
    std::lock_guard<std::mutex> g(cache.Lock);
    // A listed name may still be unknown to the installed iconv, so the page is opened before it
    // is accepted. The descriptor stays cached for later decoding.
    if (cache.Get(codePage, CodePageToIconvName(codePage), true) == reinterpret_cast<iconv_t>(-1)) return false;
  }
  GAnsiCodePage.store(codePage, std::memory_order_relaxed);
  return true;
}

const char* CodePageToIconvName(uint32_t codePage) {
  codePage = ResolveCodePage(codePage);
  for (const auto& e : kCodePages)
    if (e.CodePage == codePage) return e.Name;
  return nullptr;
}

// start is 0-based and counts bytes, as does count. An unknown page, an empty range or a page
// iconv cannot open gives an empty string; undecodable bytes become U+FFFD.
std::u16string MultiByteToUnicode(std::string_view bytes, int32_t start, int32_t count, uint32_t codePage) {
  const uint32_t cp = ResolveCodePage(codePage);
  const char* name = CodePageToIconvName(cp);
  if (!name) return {};
  if (start < 0) start = 0;
  if (start >= static_cast<int64_t>(bytes.size())) return {};
  int32_t i = ClipRange(static_cast<int32_t>(bytes.size()), start + 1, count);
  if (count == 0) return {};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data()) + i;
  if (cp == CP_UTF8) return DecodeUTF8Lenient(p, count);
  std::u16string out;
  if (cp == 1252) {
    out.resize(count);
    // Only 0x80..0x9F differ from Latin-1: byte 0x80 becomes 0x20AC, while 0xE9 stays 0x00E9.
    for (int32_t k = 0; k < count; ++k) out[k] = p[k] >= 0x80 && p[k] < 0xA0 ? kCp1252High[p[k] - 0x80] : p[k];
    return out;
  }
  TIconvCache& cache = IconvCache();
  // Held until the function returns, since the descriptor is in use throughout RunIconv.
  std::lock_guard<std::mutex> g(cache.Lock);
  iconv_t cd = cache.Get(cp, name, true);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // Two output bytes per input byte allow one UTF-16 unit each; RunIconv grows the buffer if that
  // is too little.
  std::vector<char> bytesOut = RunIconv(cd, reinterpret_cast<const char*>(p), count, 2 * static_cast<size_t>(count),
                                        [](char*& in, size_t& inLeft, std::vector<char>& o, size_t& used) {
                                          // Undefined byte: U+FFFD, then go on with the next byte;
                                          // a character cut at the end: U+FFFD and stop.
                                          const bool undefinedByte = errno == EILSEQ;
                                          const char16_t rep = 0xFFFD;
                                          if (o.size() - used < 2) o.resize(o.size() * 2 + 2);
                                          // Copied in host byte order, which matches the UTF-16
                                          // variant the descriptor writes.
                                          std::memcpy(o.data() + used, &rep, 2);
                                          used += 2;
                                          if (undefinedByte) {
                                            ++in;
                                            --inLeft;
                                          } else {
                                            in += inLeft;
                                            inLeft = 0;
                                          }
                                        });
  out.resize(bytesOut.size() / 2);
  std::memcpy(out.data(), bytesOut.data(), out.size() * 2);
  return out;
}

std::u16string MultiByteToUnicode(const TBytes& bytes, int32_t start, int32_t count, uint32_t codePage) {
  return MultiByteToUnicode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), start,
                            count, codePage);
}

TBytes UnicodeToMultiByte(const char16_t* text, int32_t count, uint32_t codePage) {
  const uint32_t cp = ResolveCodePage(codePage);
  const char* name = CodePageToIconvName(cp);
  TBytes out;
  if (!name || !text || count <= 0) return out;
  if (cp == CP_UTF8) {
    // The UTF-8 path writes an unpaired surrogate as three bytes and so never substitutes '?',
    // unlike the other pages.
    out.resize(UTF8Length(text, 0, count));
    UTF8Encode(text, 0, count, out.data());
    return out;
  }
  if (cp == 1252) {
    out.reserve(count);
    for (int32_t k = 0; k < count; ++k) {
      int b = Cp1252FromUnicode(text[k]);
      out.push_back(b < 0 ? '?' : static_cast<uint8_t>(b));
      // A pair that has no byte in the page yields a single '?', so its low half is skipped.
      if (b < 0 && IsHighSurrogate(text[k]) && k + 1 < count && IsLowSurrogate(text[k + 1])) ++k;
    }
    return out;
  }
  TIconvCache& cache = IconvCache();
  std::lock_guard<std::mutex> g(cache.Lock);
  iconv_t cd = cache.Get(cp, name, false);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  std::vector<char> bytesOut =
      RunIconv(cd, reinterpret_cast<const char*>(text), static_cast<size_t>(count) * 2, 2 * static_cast<size_t>(count),
               [](char*& in, size_t& inLeft, std::vector<char>& o, size_t& used) {
                 // A character the code page lacks (or an unpaired surrogate): '?' in its place.
                 char16_t u[2] = {0, 0};
                 std::memcpy(u, in, std::min<size_t>(inLeft, 4));
                 // Steps over both halves of a pair together, so one missing character gives one
                 // '?'; an unpaired surrogate is passed by its own two bytes.
                 size_t skip = (inLeft >= 4 && IsHighSurrogate(u[0]) && IsLowSurrogate(u[1])) ? 4 : 2;
                 skip = std::min(skip, inLeft);
                 in += skip;
                 inLeft -= skip;
                 if (o.size() == used) o.resize(o.size() * 2 + 1);
                 o[used++] = '?';
               });
  out.assign(bytesOut.begin(), bytesOut.end());
  return out;
}

TBytes UnicodeToMultiByteRange(const std::u16string& text, int32_t start, int32_t count, uint32_t codePage) {
  int32_t i = ClipRange(Length(text), start, count);
  if (count == 0) return {};
  return UnicodeToMultiByte(text.data() + i, count, codePage);
}

std::string UnicodeToAnsi(const std::u16string& text) { return UnicodeToAnsiRange(text, 1, Length(text)); }

std::string UnicodeToAnsiRange(const std::u16string& text, int32_t start, int32_t count) {
  TBytes b = UnicodeToMultiByteRange(text, start, count, CP_ACP);
  return std::string(b.begin(), b.end());
}

std::u16string AnsiToUnicode(std::string_view s) {
  return MultiByteToUnicode(s, 0, static_cast<int32_t>(s.size()), CP_ACP);
}

// ---- Case mapping ------------------------------------------------------------

namespace {

// Built at compile time for the 128 ASCII codes: 'a' (97) maps to 65 in Upper, and anything but a
// letter maps to itself.
struct TAsciiCase {
  uint8_t Upper[128];
  uint8_t Lower[128];
  constexpr TAsciiCase() : Upper(), Lower() {
    for (int i = 0; i < 128; ++i) {
      Upper[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
      Lower[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    }
  }
};
constexpr TAsciiCase kAsciiCase;

std::u16string MapCase(const std::u16string& text, int32_t start, int32_t count, bool upper) {
  int32_t i = ClipRange(Length(text), start, count);
  std::u16string r(text, i, count);
  const uint8_t* ascii = upper ? kAsciiCase.Upper : kAsciiCase.Lower;
  size_t k = 0;
  // The leading ASCII run needs no table lookup.
  for (; k < r.size() && r[k] < 0x80; ++k) r[k] = ascii[r[k]];
  if (k == r.size()) return r;
  const TUnicodeCharRecord* table = UnicodeCharTable();
  // The unit itself is the index, so the table must cover all 16-bit values. Each unit maps to one
  // unit, which keeps the result as long as the selected part.
  for (; k < r.size(); ++k) r[k] = upper ? table[r[k]].Upper : table[r[k]].Lower;
  return r;
}

}  // namespace

std::u16string UpperCase(const std::u16string& text) { return MapCase(text, 1, Length(text), true); }
std::u16string LowerCase(const std::u16string& text) { return MapCase(text, 1, Length(text), false); }
std::u16string LowerCaseRange(const std::u16string& text, int32_t start, int32_t count) {
  return MapCase(text, start, count, false);
}

// ---- Case-folding pages ------------------------------------------------------

namespace {

// Folding of the 256 code points of one page (code point div 256).
class TCharPage : public TRefObject {
  QV_CLASS(TCharPage, TRefObject)
 public:
  TCharPage(TCharPage* next, int32_t index) : NextPage(next), PageIndex(index), PlaneBase((index << 8) & ~0xFFFF) {
    // Starts as the identity, so code points that no run mentions fold to themselves.
    for (int i = 0; i < 256; ++i) Map[i] = static_cast<uint16_t>(((index << 8) + i) & 0xFFFF);
  }
  uint16_t Map[256];
  TCharPage* NextPage;
  int32_t PageIndex;
  int32_t PlaneBase;
};

constexpr int32_t kPageCount = 4352;  // up to U+10FFFF

// An empty slot in Pages means the whole page folds to itself. Chain links the pages that do
// exist, so that they can be freed without scanning every slot.
struct TFoldPages {
  std::mutex Lock;
  std::atomic<bool> Ready{false};
  TCharPage* Pages[kPageCount] = {};
  TCharPage* Chain = nullptr;
};

TFoldPages& FoldPages() {
  static TFoldPages* p = new TFoldPages;  // never destroyed: used until the very end
  return *p;
}

// Expands run-length data into pages. cp carries over from run to run, so the order of the runs
// matters. With cp at 0x40, a run of Step 1, Count 26 and Delta 32 maps 0x41..0x5A to 0x61..0x7A;
// a negative Count has the same length but subtracts Delta.
void AddFoldRuns(TFoldPages& fp, const unicode_data::TFoldRun* runs, int32_t n) {
  char32_t cp = 0;
  for (int32_t r = 0; r < n; ++r) {
    const auto& run = runs[r];
    int count = run.Count < 0 ? -run.Count : run.Count;
    for (int k = 0; k < count; ++k) {
      cp += run.Step;
      char32_t folded = run.Count < 0 ? cp - run.Delta : cp + run.Delta;
      int32_t index = static_cast<int32_t>(cp >> 8);
      if (index >= kPageCount) continue;
      TCharPage*& page = fp.Pages[index];
      if (!page) {
        page = Create<TCharPage>(fp.Chain, index);
        fp.Chain = page;
      }
      page->Map[cp & 0xFF] = static_cast<uint16_t>(folded & 0xFFFF);
    }
  }
}

const TFoldPages& EnsureFoldPages() {
  TFoldPages& fp = FoldPages();
  // The acquire load pairs with the release store below: a thread that sees Ready set also sees
  // finished pages and can read them without the lock.
  if (fp.Ready.load(std::memory_order_acquire)) return fp;
  std::lock_guard<std::mutex> g(fp.Lock);
  // Checked again under the lock, as another thread may have built the pages while this one
  // waited.
  if (!fp.Ready.load(std::memory_order_relaxed)) {
    AddFoldRuns(fp, unicode_data::FoldRunsC, unicode_data::FoldRunsCCount);
    // Runs loaded second overwrite what the first set stored for the same code point.
    AddFoldRuns(fp, unicode_data::FoldRunsS, unicode_data::FoldRunsSCount);
    fp.Ready.store(true, std::memory_order_release);
  }
  return fp;
}

inline char32_t FoldWith(const TFoldPages& fp, char32_t c) {
  // Keeps the page index below kPageCount for values past U+10FFFF, which come back unchanged.
  if (c >= static_cast<char32_t>(kPageCount) << 8) return c;
  const TCharPage* page = fp.Pages[c >> 8];
  return page ? page->Map[c & 0xFF] + page->PlaneBase : c;
}

// Reads one code point at p[i] (i < end), joining a pair that lies inside the part.
inline char32_t ReadCodePoint(const char16_t* p, int32_t& i, int32_t end) {
  char16_t c = p[i++];
  if (IsHighSurrogate(c) && i < end && IsLowSurrogate(p[i])) return JoinSurrogates(c, p[i++]);
  return c;
}

// Folded comparison of two parts, by folded code points, then by length. Code points are
// read within each part's own length, so a cut never splits a surrogate pair of the longer
// part; that keeps the order total for sorting and binary search.
int32_t CompareFolded(const char16_t* a, int32_t na, const char16_t* b, int32_t nb) {
  const int32_t n = std::min(na, nb);
  int32_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  // Equal units to the end of both parts settle the result without touching the fold pages.
  if (i == na && i == nb) return 0;
  // The common prefix may end between the halves of a pair. Stepping back one unit lets both sides
  // read whole code points: for D83D DE00 against D83D DE01 the loop restarts at the shared D83D.
  if (i > 0 && IsHighSurrogate(a[i - 1])) --i;
  const TFoldPages& fp = EnsureFoldPages();
  int32_t ia = i, ib = i;
  while (ia < na && ib < nb) {
    char32_t ca = FoldWith(fp, ReadCodePoint(a, ia, na));
    char32_t cb = FoldWith(fp, ReadCodePoint(b, ib, nb));
    // Code points stay at or below 0x10FFFF, so the difference fits and its sign is the order.
    int32_t diff = static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
    if (diff != 0) return diff;
  }
  // One part has run out; the one with units left sorts after.
  return (na - ia) - (nb - ib);
}

int32_t CompareFoldedEqual(const char16_t* a, const char16_t* b, int32_t n) { return CompareFolded(a, n, b, n); }

}  // namespace

char32_t FoldChar(char32_t c) { return FoldWith(EnsureFoldPages(), c); }

std::u16string FoldCase(const std::u16string& text, int32_t start, int32_t count) {
  int32_t i = ClipRange(Length(text), start, count);
  std::u16string r;
  r.reserve(count);
  const TFoldPages& fp = EnsureFoldPages();
  const char16_t* p = text.data();
  const int32_t end = i + count;
  while (i < end) {
    char32_t c = FoldWith(fp, ReadCodePoint(p, i, end));
    if (c > 0xFFFF) {
      c -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (c >> 10));
      r += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      r += static_cast<char16_t>(c);
    }
  }
  return r;
}

// ---- Comparison ------------------------------------------------------------

int32_t CompareUnits(const std::u16string& a, const std::u16string& b, int32_t startA, int32_t startB,
                     int32_t count) {
  int32_t ca = count, cb = count;
  int32_t ia = ClipRange(Length(a), startA, ca);
  int32_t ib = ClipRange(Length(b), startB, cb);
  int32_t n = std::min(ca, cb);
  for (int32_t k = 0; k < n; ++k) {
    if (a[ia + k] != b[ib + k]) return static_cast<int32_t>(a[ia + k]) - static_cast<int32_t>(b[ib + k]);
  }
  return 0;
}

int32_t CompareStrings(const std::u16string& a, const std::u16string& b, bool ignoreCase) {
  if (ignoreCase) return UnicodeCompareText(a, 1, Length(a), b, 1, Length(b));
  int32_t la = Length(a), lb = Length(b);
  if (la == lb) return CompareUnits(a, b, 1, 1, la);
  int32_t r = CompareUnits(a, b, 1, 1, std::min(la, lb));
  // The shared part was equal, so the shorter string comes first: "ab" against "abc" gives -1.
  return r != 0 ? r : la - lb;
}

bool UnicodeSameText(const std::u16string& a, const std::u16string& b) {
  // A fold keeps its plane and therefore its number of units, so strings of different size cannot
  // match and need no folding.
  return a.size() == b.size() && CompareFoldedEqual(a.data(), b.data(), Length(a)) == 0;
}

int32_t UnicodeCompareText(const std::u16string& a, int32_t startA, int32_t countA, const std::u16string& b,
                           int32_t startB, int32_t countB) {
  int32_t ia = ClipRange(Length(a), startA, countA);
  int32_t ib = ClipRange(Length(b), startB, countB);
  return CompareFolded(a.data() + ia, countA, b.data() + ib, countB);
}

int32_t UnicodeCompareText(const std::u16string& a, const std::u16string& b) {
  return UnicodeCompareText(a, 1, Length(a), b, 1, Length(b));
}

// Splits both strings into alternating runs of digits and other characters and compares them run
// by run, digits by numeric value. "file2" against "file10" ties on "file", then one significant
// digit against two gives -1. With ignoreCaseFully false, case breaks the tie within a text run.
int32_t NaturalCompare(const std::u16string& a, const std::u16string& b, bool ignoreCaseFully) {
  auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  // Length of the run at i: digits or other characters (0 at the end).
  auto runLength = [&](const std::u16string& s, int32_t i) {
    int32_t n = Length(s);
    if (i >= n) return 0;
    bool digits = isDigit(s[i]);
    int32_t j = i + 1;
    while (j < n && isDigit(s[j]) == digits) ++j;
    return j - i;
  };
  int32_t ia = 0, ib = 0;
  const int32_t la = Length(a), lb = Length(b);
  for (;;) {
    if (ia >= la && ib >= lb) return 0;
    int32_t na = runLength(a, ia), nb = runLength(b, ib);
    int32_t r;
    if (na > 0 && nb > 0 && isDigit(a[ia]) && isDigit(b[ib])) {
      // Digit runs of the same length order by value when compared unit by unit, leading zeros
      // included.
      if (na == nb) {
        r = CompareUnits(a, b, ia + 1, ib + 1, na);
      } else {
        int32_t za = 0, zb = 0;
        while (za < na && a[ia + za] == u'0') ++za;
        while (zb < nb && b[ib + zb] == u'0') ++zb;
        // Without leading zeros the longer run is the larger number, so no value is computed and
        // long runs cannot overflow.
        int32_t ra = na - za, rb = nb - zb;
        if (ra == rb) {
          r = CompareUnits(a, b, ia + za + 1, ib + zb + 1, ra);
          // For "007" against "7" the rest is equal and 0 - 2 gives -2.
          if (r == 0) r = zb - za;  // more leading zeros sorts first
        } else {
          r = ra - rb;
        }
      }
    } else {
      // Also reached when one string has ended: its run length is 0, so the clipped part is empty
      // and that string sorts first.
      r = UnicodeCompareText(a, ia + 1, na, b, ib + 1, nb);
      if (r == 0 && !ignoreCaseFully) {
        r = CompareUnits(a, b, ia + 1, ib + 1, std::min(na, nb));
        if (r == 0) r = na - nb;
      }
    }
    if (r != 0) return r;
    ia += na;
    ib += nb;
  }
}

// ---- Start-up and exit ---------------------------------------------------------

void InitUString() { EnsureFoldPages(); }

// Folding reads the pages without taking the lock, so no other thread may be comparing or folding
// text while this runs. Clearing Ready lets a later use build the pages again.
void FinalizeUString() {
  TFoldPages& fp = FoldPages();
  std::lock_guard<std::mutex> g(fp.Lock);
  TCharPage* page = fp.Chain;
  while (page) {
    // Read before Free, after which page may no longer exist.
    TCharPage* next = page->NextPage;
    page->Free();
    page = next;
  }
  fp.Chain = nullptr;
  std::fill(std::begin(fp.Pages), std::end(fp.Pages), nullptr);
  fp.Ready.store(false, std::memory_order_release);
}

}  // namespace qv
