// Small containers with hash indexes over UTF-8 keys, for places where many names
// are looked up: the text array (ordered byte strings with a lazily built index),
// the object map (name -> reference-counted object) and the hashed value list
// (text -> integer). Every index hashes without regard to case (HashNoCase for
// UTF-8, HashWideText for UTF-16, which agree), so one index serves exact and
// case-insensitive lookups.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "core/RefObject.h"

namespace qv {

// Length of a zero-terminated UTF-16 string; 0 for nil.
int32_t WideStrLen(const char16_t* text);

// ---- Text array ---------------------------------------------------------------

// A zero-filled record is an empty array. Capacity is Texts.size(): 8 at first,
// then doubled, so always a power of two.
struct TTextArray {
  int32_t Count = 0;
  std::vector<TByteString> Texts;
  // When built: 2 x capacity entries; [0, capacity) chain links per text,
  // [capacity, 2 x capacity) bucket heads; both 1-based, 0 ends a chain.
  std::vector<int32_t> HashIndex;
  // How many leading texts the index covers.
  int32_t HashedCount = 0;
};

void TextArrayClear(TTextArray& a);
// 0 when the array has no storage.
int32_t TextArrayCount(const TTextArray& a);
// Appends a private copy of the text; returns its index.
int32_t TextArrayAdd(TTextArray& a, const TByteString& text);
// An index equal to the count appends; beyond it: false, nothing changed.
bool TextArrayInsert(TTextArray& a, int32_t index, const TByteString& text);
// Nothing for an index outside 0 .. count - 1.
void TextArrayDelete(TTextArray& a, int32_t index);
// Index of a text whose bytes equal the text (or that equals it under case folding
// with ignoreCase); -1 when none, unless addIfMissing appends it. An empty text
// answers -1 and adds nothing.
int32_t TextArrayIndexOf(TTextArray& a, const TByteString& text, bool ignoreCase, bool addIfMissing);
// Brings the index up to date; returns the capacity.
int32_t TextArrayBuildIndex(TTextArray& a);
// A text at or after index changed: drops the index when it covered that text.
void TextArrayInvalidateFrom(TTextArray& a, int32_t index);

// ---- Object map -------------------------------------------------------------------

// Element 0 is a header whose Head holds the count; entries are 1 .. count; the
// Head of element b + 1 heads the chain of bucket b. Links are 1-based.
struct TObjMapItem {
  TByteString Key;
  TRefObject* Object = nullptr;
  int32_t Next = 0;
  int32_t Head = 0;
};
using TObjMap = std::vector<TObjMapItem>;

// The map takes over one reference of the object (released by ObjMapClear).
// Returns the entry number.
int32_t ObjMapAdd(TObjMap& map, const TByteString& key, TRefObject* object);
TRefObject* ObjMapFind(const TObjMap& map, const TByteString& key, bool ignoreCase);
TRefObject* ObjMapLookup(const TObjMap& map, const std::u16string& key, bool ignoreCase);
// Replaces the object of an existing key and hands the previous one (and its
// reference) back; adds the key and answers nil when it is missing.
TRefObject* ObjMapSet(TObjMap& map, const TByteString& key, TRefObject* object, bool ignoreCase);
int32_t ObjMapCount(const TObjMap& map);
// Releases every stored object and frees the array.
void ObjMapClear(TObjMap& map);
// Frees the array only.
void ObjMapFree(TObjMap& map);

// ---- Hashed value list -------------------------------------------------------------

struct TValueListItem {
  TByteString Text;
  int64_t Value = 0;
};
struct TValueListIndexSlot {
  int32_t Head = 0;
  int32_t Next = 0;
};
// Capacity (Items.size()) is a power of two. The index is built on the first lookup
// once the list holds at least 6 items; ValueListAdd drops it.
struct THashedValueList {
  std::vector<TValueListItem> Items;
  int32_t Count = 0;
  std::vector<TValueListIndexSlot> Index;
};

int32_t ValueListAdd(THashedValueList& list, const TByteString& text, int64_t value);
// Case-insensitive; -1 when missing.
int32_t ValueListIndexOf(THashedValueList& list, const std::u16string& text);
int64_t ValueListValueOf(THashedValueList& list, const std::u16string& text);

}  // namespace qv
