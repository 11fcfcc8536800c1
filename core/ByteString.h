// Byte strings: a shared, mutable byte array (normally UTF-8 text) with number
// parsing, UTF-8 comparison and hashing that agree with the UTF-16 functions, a
// growable builder, a field splitter, a list of byte strings and a key/value parser.
//
// Positions in byte strings are 0-based. A negative start counts as 0; a count is
// cut at the end of the data; a negative count is an empty part. Raw buffers are
// given as (buffer, last index, …): the buffer holds lastIndex + 1 bytes.
#pragma once
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/RefObject.h"
#include "core/UString.h"

namespace qv {

// A set of byte values, for the skip functions.
using TByteSet = std::bitset<256>;
TByteSet MakeByteSet(std::string_view bytes);

// A byte string shares its array on assignment and on whole-string copies: a
// write through one is seen by every byte string sharing the array. This is
// deliberate (keys and values travel without copying); copy explicitly with
// Copy(…, forceCopy) when a private array is needed.
class TByteString {
 public:
  using TArray = std::shared_ptr<TBytes>;

  TByteString() = default;
  // A new array holding a copy of the bytes.
  static TByteString FromBytes(std::string_view bytes);
  // The UTF-8 form of a UTF-16 text.
  static TByteString FromText(const std::u16string& text);

  // UTF-8 form of part of a UTF-16 string (1-based start).
  void SetText(const std::u16string& text, int32_t start = 1, int32_t count = kMaxCount);
  // The part decoded as UTF-8; empty when it is not valid UTF-8.
  std::u16string GetText(int32_t start = 0, int32_t count = kMaxCount) const;
  // Shares the given array.
  void SetBytes(TArray bytes) { FBytes = std::move(bytes); }
  // Takes the array over.
  void SetBytes(TBytes&& bytes);
  // Copy of part of a memory buffer; empty when nothing remains.
  void CopyFromBuffer(const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t count);
  // Copy of count bytes from a buffer.
  void SetData(const void* buffer, int32_t count);

  int32_t Length() const { return FBytes ? static_cast<int32_t>(FBytes->size()) : 0; }
  bool IsEmpty() const { return Length() == 0; }
  void Clear() { FBytes.reset(); }
  const TArray& Bytes() const { return FBytes; }
  const uint8_t* Data() const { return FBytes ? FBytes->data() : nullptr; }
  std::string_view View() const {
    return FBytes ? std::string_view(reinterpret_cast<const char*>(FBytes->data()), FBytes->size())
                  : std::string_view();
  }
  std::string ToStdString() const { return std::string(View()); }

  // min(count, Length - start), never negative.
  int32_t ClampCount(int32_t start, int32_t count) const;
  // The byte at a position; 0 outside the data (never reads past the array).
  uint8_t ByteAt(int32_t position) const {
    return (position >= 0 && position < Length()) ? (*FBytes)[position] : 0;
  }
  // target := the part. The whole string is shared unless forceCopy.
  void Copy(TByteString& target, int32_t start, int32_t count, bool forceCopy = false) const;
  // Overwrites bytes in place without growing: min(count, lastIndex + 1 -
  // bufferStart, Length - position) bytes. Every sharer sees the change.
  int32_t WriteAt(int32_t position, int32_t count, const uint8_t* buffer, int32_t lastIndex,
                  int32_t bufferStart);

  // The receiver equals the part of other (same length, same bytes).
  bool EqualsRange(const TByteString& other, int32_t start = 0, int32_t count = kMaxCount) const;
  bool EqualsBuffer(const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t count) const;

  // Number readers: blanks (0x20, 0x08) and one sign may lead; see the source.
  int32_t ToInt(int32_t start = 0, int32_t count = kMaxCount) const { return ToIntDef(0, start, count); }
  int32_t ToIntDef(int32_t def, int32_t start = 0, int32_t count = kMaxCount) const;
  int64_t ToInt64Def(int64_t def, int32_t start = 0, int32_t count = kMaxCount) const;
  // True only for exactly the one byte "1".
  bool ToBool(int32_t start = 0, int32_t count = kMaxCount) const;
  // "0" false, "1" true, anything else the default.
  bool ToBoolDef(bool def, int32_t start = 0, int32_t count = kMaxCount) const;
  double ToFloat(int32_t start = 0, int32_t count = kMaxCount) const { return ToFloatDef(0, start, count); }
  double ToFloatDef(double def, int32_t start = 0, int32_t count = kMaxCount) const;
  // Hexadecimal digits only, wrapping in 32 bits; an empty part gives 0.
  uint32_t HexToInt(int32_t start = 0, int32_t count = kMaxCount) const { return HexToIntDef(0, start, count); }
  uint32_t HexToIntDef(uint32_t def, int32_t start = 0, int32_t count = kMaxCount) const;

  // HashUTF8 / HashUTF8Text of the part.
  uint32_t Hash(int32_t start = 0, int32_t count = kMaxCount) const;
  uint32_t HashNoCase(int32_t start = 0, int32_t count = kMaxCount) const;

  // The whole receiver against a part of other (CompareUTF8 / CompareUTF8Text).
  int32_t Compare(const TByteString& other, int32_t start = 0, int32_t count = kMaxCount) const;
  int32_t CompareText(const TByteString& other, int32_t start = 0, int32_t count = kMaxCount) const;
  int32_t CompareBuffer(const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t count) const;
  // The whole receiver against part of a UTF-16 string (1-based start).
  int32_t CompareWide(const std::u16string& text, int32_t start = 1, int32_t count = kMaxCount) const;
  int32_t CompareWideText(const std::u16string& text, int32_t start = 1, int32_t count = kMaxCount) const;
  // Part of the receiver against part of a UTF-16 string.
  int32_t CompareWideRange(int32_t start, int32_t count, const std::u16string& text, int32_t textStart,
                           int32_t textCount) const;
  int32_t CompareWideTextRange(int32_t start, int32_t count, const std::u16string& text, int32_t textStart,
                               int32_t textCount) const;

  // False (length 0) at or past the end; else the distance to the next CR, LF or end.
  bool FindLineEnd(int32_t start, int32_t& length) const;
  // Steps past the line break at start + length (CR LF and LF CR are one break,
  // CR CR two); start/length become the next line. Returns whether a break was consumed.
  bool NextLine(int32_t& start, int32_t& length) const;

 private:
  // Clips (start, count) to the data; returns the clipped count.
  int32_t Part(int32_t& start, int32_t count) const;
  TArray FBytes;
};

// True when two byte strings share one array.
inline bool SameByteArray(const TByteString& a, const TByteString& b) {
  return a.Bytes() && a.Bytes() == b.Bytes();
}
// First position at or after position whose byte is in (not in) the set; the
// length when none.
int32_t SkipUntilInSet(const TByteString& s, int32_t position, const TByteSet& set);
int32_t SkipWhileInSet(const TByteString& s, int32_t position, const TByteSet& set);

TByteString IntToByteString(int32_t value);
TByteString FloatToByteString(double value, int32_t decimals);
TByteString GuidToByteString(const TGUID& guid);
// Elements from start, at most count of them, joined by the separator byte.
TByteString IntArrayToByteString(std::span<const int32_t> values, int32_t start = 0, int32_t count = kMaxCount,
                                 uint8_t separator = ',');
TByteString FloatArrayToByteString(std::span<const double> values, int32_t decimals, int32_t start = 0,
                                   int32_t count = kMaxCount, uint8_t separator = ',');

// ---- UTF-8 decoding, comparison and hashing on raw buffers --------------------
// Parts are [start, end) of a buffer of lastIndex + 1 bytes (clipped to it).

// Decodes one code point at position (advanced past it); -1 for invalid input.
// Lead bytes C0-DF, E0-EF, F0-F7, F8-FB, FC-FD start 2..6-byte sequences; a
// high surrogate followed by an encoded low surrogate is joined into one code point.
int32_t DecodeUTF8Char(const uint8_t* buffer, int32_t& position, int32_t end);

// Difference of the first unequal code points (invalid counts as -1); when one
// part ends first, 1 if the first part still has data, -1 if the second has.
int32_t CompareUTF8(const uint8_t* a, int32_t lastA, int32_t startA, int32_t endA, const uint8_t* b,
                    int32_t lastB, int32_t startB, int32_t endB);
// The same under simple case folding.
int32_t CompareUTF8Text(const uint8_t* a, int32_t lastA, int32_t startA, int32_t endA, const uint8_t* b,
                        int32_t lastB, int32_t startB, int32_t endB);
// A UTF-8 part against part of a UTF-16 string (1-based start, pairs joined).
int32_t CompareUTF8Wide(const uint8_t* a, int32_t lastA, int32_t startA, int32_t endA, const std::u16string& text,
                        int32_t textStart, int32_t textCount);
int32_t CompareUTF8WideText(const uint8_t* a, int32_t lastA, int32_t startA, int32_t endA,
                            const std::u16string& text, int32_t textStart, int32_t textCount);

// For each byte b: h += b; h -= rotl(h, 13).
uint32_t HashBytes(uint32_t seed, const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t end);
// The byte step over the code point's UTF-8 bytes; above U+FFFF as its two
// surrogates (three bytes each); an invalid value leaves h unchanged.
uint32_t HashCodePoint(uint32_t h, int32_t codePoint);
uint32_t HashUTF8(const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t end);
// Case-insensitive: ASCII letters lower-cased, other code points folded.
uint32_t HashUTF8Text(const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t end);
// Folded hash of a UTF-16 part; equals HashUTF8Text of its UTF-8 form.
uint32_t HashWideText(const std::u16string& text, int32_t start = 1, int32_t count = kMaxCount);

// Decimal text of value at position, below min(limit, lastIndex + 1): the length
// written, or -(length needed) when it does not fit.
int32_t IntToCharBuffer(int32_t value, uint8_t* buffer, int32_t lastIndex, int32_t position, int32_t limit);

// ---- Builder ------------------------------------------------------------------

// Growable byte buffer. Position -1, or any position past the used length,
// appends; each insert returns the position where the inserted bytes begin.
class TByteStringBuilder {
 public:
  // Opens a gap of n bytes; fill 0..255 fills it, -1 leaves it.
  int32_t InsertSpace(int32_t position, int32_t n, int32_t fill = -1);
  void AppendByte(uint8_t b);
  int32_t InsertByteString(int32_t position, const TByteString& s, int32_t start = 0, int32_t count = kMaxCount);
  int32_t InsertBuffer(int32_t position, const uint8_t* buffer, int32_t lastIndex, int32_t start, int32_t count);
  int32_t InsertBytes(int32_t position, std::string_view bytes);
  // UTF-8 form of part of a UTF-16 string (1-based start).
  int32_t InsertText(int32_t position, const std::u16string& text, int32_t start = 1, int32_t count = kMaxCount);
  int32_t InsertInt(int32_t position, int32_t value);
  int32_t InsertInt64(int32_t position, int64_t value);
  // Fixed notation; trailing zeros of the fraction and a bare point removed.
  int32_t InsertFloat(int32_t position, double value, int32_t decimals);
  // Exactly digits upper-case hexadecimal digits (the lowest ones of value).
  int32_t InsertHex(int32_t position, uint64_t value, int32_t digits);
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  int32_t InsertGuid(int32_t position, const TGUID& guid);
  // Removes up to n bytes at a position inside the used length; returns how many.
  int32_t Delete(int32_t position, int32_t n);

  int32_t Length() const { return FUsed; }
  int32_t Capacity() const { return static_cast<int32_t>(FBuffer.size()); }
  // The part decoded as UTF-8 (empty when nothing or invalid).
  std::u16string GetText(int32_t start = 0, int32_t count = kMaxCount) const;
  // A copy of the part.
  TBytes GetBytes(int32_t start = 0, int32_t count = kMaxCount) const;
  std::string_view View() const { return std::string_view(reinterpret_cast<const char*>(FBuffer.data()), FUsed); }
  // Hands the bytes over as a byte string; the builder is empty afterwards.
  TByteString Extract();

 private:
  int32_t Part(int32_t& start, int32_t count) const;
  TBytes FBuffer;
  int32_t FUsed = 0;
};

// ---- Separated fields ---------------------------------------------------------

// A split view of a text at a separator byte. Up to five separators below
// position 63 are packed into one integer, so short lists need no array.
class TCommaList {
 public:
  void Split(const TByteString& text, uint8_t separator = ',');
  // Only separators after start are looked for; start itself counts as one (a
  // start at or past the end records nothing).
  void SplitFrom(const TByteString& text, int32_t start, uint8_t separator = ',');
  void SplitText(const std::u16string& text, uint8_t separator = ',');
  void Clear();

  // 0 for an empty text, else separators + 1.
  int32_t Count() const;
  int32_t SeparatorCount() const;
  // Position of separator i; -1 when none.
  int32_t SeparatorPos(int32_t i) const;
  // Field i; true when its length is above 0.
  bool GetRange(int32_t i, int32_t& start, int32_t& length) const;
  std::u16string GetText(int32_t i) const { return GetTextDef(i, std::u16string()); }
  std::u16string GetTextDef(int32_t i, const std::u16string& def) const;
  // The field as a byte string (shared when it is the whole text).
  TByteString GetField(int32_t i) const;
  int32_t GetInt(int32_t i, int32_t def) const;
  double GetFloat(int32_t i, double def) const;
  // A field of exactly "0" or "1"; else the default.
  bool GetBool(int32_t i, bool def) const;
  const TByteString& Text() const { return FText; }
  // Whether the separators are held in the array form (for tests).
  bool UsesArray() const { return FSeparators > 0; }

 private:
  void AddSeparator(int32_t position);
  void AddSeparatorsFrom(int32_t position, uint8_t separator);
  TByteString FText;
  // 0: none; negative: packed positions + 1 in 6-bit groups; positive: count in FPositions.
  int32_t FSeparators = 0;
  std::vector<int32_t> FPositions;
};

// ---- Lists --------------------------------------------------------------------

using TByteStringArray = std::vector<TByteString>;

class TByteStringList {
 public:
  int32_t Count() const { return FCount; }
  // Appends an empty entry; returns its index.
  int32_t AddEmpty();
  int32_t Add(const TByteString& s);
  // The entry; an empty byte string outside 0..Count-1.
  TByteString Get(int32_t index) const;
  TByteString& operator[](int32_t index) { return FItems.at(index); }
  int32_t Capacity() const { return static_cast<int32_t>(FItems.size()); }

 private:
  TByteStringArray FItems;
  int32_t FCount = 0;
};

// Parses "key: value; key: value" texts against declared key names.
class TPListParser {
 public:
  // Declares a key; its value goes to output entry slot when slot exceeds the
  // name's index, else to the entry with the name's own index.
  void AddName(const std::u16string& name, int32_t slot = -1);
  // Number of pairs, or -(position + 1) of the key that failed. Keys must come
  // in declaration order; names may be skipped and repeated.
  int32_t Parse(TByteStringArray& output, const TByteString& text, uint8_t assign = ':',
                uint8_t separator = ';') const;
  int32_t Count() const { return FCount; }

 private:
  int32_t SlotOf(int32_t index) const;
  TByteStringArray FNames;
  int32_t FCount = 0;
  std::vector<int32_t> FSlots;
};

}  // namespace qv
