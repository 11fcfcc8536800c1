// UTF-16 text: 1-based position helpers, UTF-8 and code-page conversions,
// case mapping, case folding and the comparisons the whole program uses.
//
// Positions into UTF-16 text are 1-based (first character at 1). A start
// below 1 counts as 1; a count that runs past the end is cut at the end; a
// negative count is an empty range. 8-bit text is std::string; byte arrays
// are TBytes.
#pragma once
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A dynamic byte array.
using TBytes = std::vector<uint8_t>;

// The whole rest of a string, as a count.
constexpr int32_t kMaxCount = INT32_MAX;

// ---- UTF-16 helpers ------------------------------------------------------

inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
inline bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }
inline char32_t JoinSurrogates(char16_t hi, char16_t lo) {
  return 0x10000 + ((char32_t(hi) - 0xD800) << 10) + (char32_t(lo) - 0xDC00);
}

// Length as a signed 32-bit count, the type every position and count of the string
// helpers takes.
inline int32_t Length(const std::u16string& s) { return static_cast<int32_t>(s.size()); }

// Part of s from start, at most count characters (clipped as above).
std::u16string Copy(const std::u16string& s, int32_t start, int32_t count = kMaxCount);
// Position of the first occurrence of sub in s at or after offset; 0 when none
// (also for an empty sub).
int32_t Pos(const std::u16string& sub, const std::u16string& s, int32_t offset = 1);
int32_t Pos(char16_t c, const std::u16string& s, int32_t offset = 1);
// Position of the last occurrence of c in s; 0 when none.
int32_t LastPos(char16_t c, const std::u16string& s);
// Removes count characters from start (clipped; a start past the end does nothing).
void Delete(std::u16string& s, int32_t start, int32_t count);
// Inserts sub so that it begins at position pos (below 1: at the front; past
// the end: appended).
void Insert(const std::u16string& sub, std::u16string& s, int32_t pos);
// count copies of c (empty for count <= 0).
std::u16string StringOfChar(char16_t c, int32_t count);
// Widens 8-bit text byte by byte (ASCII and Latin-1 literals).
std::u16string Latin1ToUnicode(std::string_view s);

// ---- UTF-8 ----------------------------------------------------------------
// Writers produce standard UTF-8: characters above U+FFFF (a valid surrogate
// pair) take four bytes; an unpaired surrogate is written as its own three-byte
// sequence so that the text survives a round trip. Readers accept standard
// UTF-8 and the six-byte form (each surrogate encoded alone).

std::string UnicodeToUTF8(const std::u16string& text);
std::string UnicodeToUTF8Range(const std::u16string& text, int32_t start, int32_t count);
TBytes UnicodeToUTF8Bytes(const std::u16string& text, int32_t start, int32_t count);
// Encodes text[start..] into buffer from offset, writing only below
// min(limit, lastIndex + 1); stops before a character whose bytes do not fit.
// Advances offset; returns the UTF-16 units consumed (0 when start <= 0 or
// offset < 0).
int32_t UTF8EncodeInto(const std::u16string& text, int32_t start, int32_t count, uint8_t* buffer,
                       int32_t lastIndex, int32_t& offset, int32_t limit);
// Bytes the encoding of the part needs.
int32_t UTF8LengthOf(const std::u16string& text, int32_t start, int32_t count);

// Decoding: the empty string when the bytes are empty, not valid UTF-8 or cut
// inside a sequence. start is 1-based for 8-bit strings.
std::u16string UTF8ToUnicode(std::string_view s);
std::u16string UTF8ToUnicodeRange(std::string_view s, int32_t start, int32_t count);
// On a raw buffer, start 0-based. False (and an empty text) when invalid; true
// for empty input.
bool TryUtf8ToUnicode(const uint8_t* bytes, int32_t size, int32_t start, int32_t count, std::u16string& out);
// Part of a byte array (start 0-based), decoded as UTF8ToUnicodeRange.
std::u16string UTF8BytesToUnicode(const TBytes& bytes, int32_t start, int32_t count);

enum class TUtf8Kind : uint8_t { Invalid, Truncated, Empty, Ascii, Valid };
// Walks buffer positions position .. min(end, size + 1) - 1 (1-based, end
// exclusive). position is left after the last complete sequence; units receives
// the UTF-16 units the bytes decode to.
TUtf8Kind ValidateUTF8(const uint8_t* buffer, int32_t size, int32_t& position, int32_t& units, int32_t end);

// ---- Code pages -------------------------------------------------------------
// Code page 0 is "ANSI": a setting, Windows-1252 unless changed. 65001 is UTF-8.
// Other Windows code pages convert through iconv. An unknown code page gives an
// empty result.

constexpr uint32_t CP_ACP = 0;
constexpr uint32_t CP_UTF8 = 65001;

uint32_t AnsiCodePage();
// Refuses (returns false, keeps the old value) a code page that cannot be converted.
bool SetAnsiCodePage(uint32_t codePage);
// The iconv name of a Windows code page; nullptr when unknown (0 is resolved to
// the ANSI code page).
const char* CodePageToIconvName(uint32_t codePage);

// start is 0-based (negative counts as 0); count is clipped to the bytes.
// Bytes that the code page does not define become U+FFFD.
std::u16string MultiByteToUnicode(std::string_view bytes, int32_t start, int32_t count, uint32_t codePage);
std::u16string MultiByteToUnicode(const TBytes& bytes, int32_t start, int32_t count, uint32_t codePage);
// Characters the code page cannot hold become '?'.
TBytes UnicodeToMultiByte(const char16_t* text, int32_t count, uint32_t codePage);
TBytes UnicodeToMultiByteRange(const std::u16string& text, int32_t start, int32_t count, uint32_t codePage);
std::string UnicodeToAnsi(const std::u16string& text);
std::string UnicodeToAnsiRange(const std::u16string& text, int32_t start, int32_t count);
// 8-bit "ANSI" text to UTF-16.
std::u16string AnsiToUnicode(std::string_view s);

// ---- Case mapping (through the Unicode character table) ----------------------

std::u16string UpperCase(const std::u16string& text);
std::u16string LowerCase(const std::u16string& text);
std::u16string LowerCaseRange(const std::u16string& text, int32_t start, int32_t count);

// ---- Comparison and folding -------------------------------------------------

// Difference of the first unequal UTF-16 units (unsigned 16-bit), else 0. The
// count is cut to what both strings hold from their starts.
int32_t CompareUnits(const std::u16string& a, const std::u16string& b, int32_t startA, int32_t startB,
                     int32_t count);
// Ordinal (UTF-16 units, then length) or case-insensitive by simple case folding.
int32_t CompareStrings(const std::u16string& a, const std::u16string& b, bool ignoreCase);
// Equal lengths and equal under simple case folding.
bool UnicodeSameText(const std::u16string& a, const std::u16string& b);
// Compares parts under simple case folding: difference of the first unequal
// folded code points; parts of different lengths that agree over the shorter
// one compare by countA - countB.
int32_t UnicodeCompareText(const std::u16string& a, int32_t startA, int32_t countA, const std::u16string& b,
                           int32_t startB, int32_t countB);
int32_t UnicodeCompareText(const std::u16string& a, const std::u16string& b);
// Simple case folding of one code point (Unicode CaseFolding status C and S).
char32_t FoldChar(char32_t c);
// The part, every code point replaced by its simple folding (pairs folded whole).
std::u16string FoldCase(const std::u16string& text, int32_t start = 1, int32_t count = kMaxCount);
// Natural order: digit runs by value ("file2" < "file10"; equal values: more
// leading zeros first), other runs case-insensitively; unless ignoreCaseFully,
// ties of those runs are broken ordinally.
int32_t NaturalCompare(const std::u16string& a, const std::u16string& b, bool ignoreCaseFully);

// Start-up and exit of the module's tables (called by InitCore/FinalizeCore;
// the tables are also built on first use).
void InitUString();
void FinalizeUString();

}  // namespace qv
