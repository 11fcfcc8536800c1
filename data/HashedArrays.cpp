/*
 * Three growing containers with a case-insensitive hash index: a text array, a map from keys to
 * objects and a list of text-value pairs. Each takes its bucket from the low bits of a hash, so
 * capacities are powers of two, and chains colliding entries by position, with 0 as the end of a
 * chain. The text array and the value list build their index only when a search needs it, while
 * the map links each entry as it is added.
 */
#include "data/HashedArrays.h"

#include <utility>

namespace qv {

int32_t WideStrLen(const char16_t* text) {
  if (!text) return 0;
  int32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// ---------------------------------------------------------------- text array

namespace {

int32_t TextArrayCapacity(const TTextArray& a) { return static_cast<int32_t>(a.Texts.size()); }

void DropTextIndex(TTextArray& a) {
  a.HashIndex.clear();
  a.HashedCount = 0;
}

// Room for one more text; growing drops the index.
void TextArrayReserveOne(TTextArray& a) {
  int32_t capacity = TextArrayCapacity(a);
  if (a.Count < capacity) return;
  // Starting at 8 and doubling keeps the capacity a power of two, which the mask capacity - 1
  // relies on.
  a.Texts.resize(capacity == 0 ? 8 : std::size_t(capacity) * 2);
  // The chain heads start at position capacity, so an index built for the old capacity cannot be
  // extended.
  DropTextIndex(a);
}

TByteString PrivateCopy(const TByteString& text) {
  TByteString copy;
  text.Copy(copy, 0, kMaxCount, true);
  return copy;
}

void LinkText(TTextArray& a, int32_t index) {
  const int32_t capacity = TextArrayCapacity(a);
  const TByteString& text = a.Texts[index];
  // Empty texts are never linked, which matches TextArrayIndexOf refusing to search for one.
  if (text.IsEmpty()) return;
  // The first half of HashIndex holds each text's next link, the second half the chain heads. With
  // capacity 8, a hash of 0x2D gives 0x2D & 7 = 5, so the head is in slot 13.
  int32_t slot = capacity + static_cast<int32_t>(text.HashNoCase() & uint32_t(capacity - 1));
  a.HashIndex[index] = a.HashIndex[slot];
  // Links are stored as index + 1, so that 0 can mean the end of the chain.
  a.HashIndex[slot] = index + 1;
}

}  // namespace

void TextArrayClear(TTextArray& a) {
  a.Count = 0;
  a.Texts.clear();
  DropTextIndex(a);
}

int32_t TextArrayCount(const TTextArray& a) { return a.Texts.empty() ? 0 : a.Count; }

int32_t TextArrayAdd(TTextArray& a, const TByteString& text) {
  TextArrayReserveOne(a);
  // An append leaves the index valid: HashedCount just falls behind, and the next
  // TextArrayBuildIndex links the rest.
  a.Texts[a.Count] = PrivateCopy(text);
  return a.Count++;
}

bool TextArrayInsert(TTextArray& a, int32_t index, const TByteString& text) {
  if (index < 0 || index > a.Count) return false;
  if (index == a.Count) {
    TextArrayAdd(a, text);
    return true;
  }
  TextArrayReserveOne(a);
  // Moves from the end down, so no text is overwritten before it has been moved.
  for (int32_t i = a.Count; i > index; --i) a.Texts[i] = std::move(a.Texts[i - 1]);
  a.Texts[index] = PrivateCopy(text);
  ++a.Count;
  TextArrayInvalidateFrom(a, index);
  return true;
}

void TextArrayDelete(TTextArray& a, int32_t index) {
  if (index < 0 || index >= a.Count) return;
  for (int32_t i = index; i < a.Count - 1; ++i) a.Texts[i] = std::move(a.Texts[i + 1]);
  --a.Count;
  a.Texts[a.Count].Clear();
  TextArrayInvalidateFrom(a, index);
}

void TextArrayInvalidateFrom(TTextArray& a, int32_t index) {
  // Links store positions, so a shift among the linked texts spoils them; a change at or behind
  // HashedCount touches no link and the index is kept.
  if (index < a.HashedCount) DropTextIndex(a);
}

int32_t TextArrayBuildIndex(TTextArray& a) {
  const int32_t capacity = TextArrayCapacity(a);
  if (capacity == 0) return 0;
  if (static_cast<int32_t>(a.HashIndex.size()) < 2 * capacity) {
    a.HashIndex.assign(std::size_t(2) * capacity, 0);
    a.HashedCount = 0;
  }
  // Links only the texts added since the last build, or all of them after the index was dropped.
  for (int32_t i = a.HashedCount; i < a.Count; ++i) LinkText(a, i);
  a.HashedCount = a.Count;
  return capacity;
}

int32_t TextArrayIndexOf(TTextArray& a, const TByteString& text, bool ignoreCase, bool addIfMissing) {
  // An empty text is not added either, even with addIfMissing.
  if (text.IsEmpty()) return -1;
  if (a.Texts.empty()) return addIfMissing ? TextArrayAdd(a, text) : -1;
  const int32_t capacity = TextArrayBuildIndex(a);
  int32_t slot = capacity + static_cast<int32_t>(text.HashNoCase() & uint32_t(capacity - 1));
  // The hash ignores case, so one chain serves both kinds of comparison. New texts go to the head
  // of a chain, so of several equal texts the one with the highest index is found.
  for (int32_t link = a.HashIndex[slot]; link != 0; link = a.HashIndex[link - 1]) {
    const TByteString& candidate = a.Texts[link - 1];
    if (ignoreCase ? candidate.CompareText(text) == 0 : candidate.EqualsRange(text)) return link - 1;
  }
  if (!addIfMissing) return -1;
  // If this add grows the array, HashIndex is emptied, the test below fails and the next search
  // relinks everything.
  int32_t index = TextArrayAdd(a, text);
  // Still complete (no growth in between): link the new text at once.
  if (a.HashedCount == index && static_cast<int32_t>(a.HashIndex.size()) == 2 * TextArrayCapacity(a)) {
    LinkText(a, index);
    a.HashedCount = index + 1;
  }
  return index;
}

// ---------------------------------------------------------------- object map

namespace {

// One more than a power of two: 32 buckets plus record 0, whose Head holds the entry count.
// Records from 1 on do two jobs: record e stores entry e, and record b + 1 holds in Head the first
// entry of bucket b.
constexpr std::size_t kObjMapInitialLength = 33;

void LinkMapEntry(TObjMap& map, int32_t entry) {
  // With 33 records the mask is 31, which gives buckets 0 to 31.
  uint32_t bucket = map[entry].Key.HashNoCase() & uint32_t(map.size() - 2);
  map[entry].Next = map[bucket + 1].Head;
  map[bucket + 1].Head = entry;
}

template <class Same>
int32_t FindMapEntry(const TObjMap& map, uint32_t hash, Same&& same) {
  // An empty map has no buckets, and size - 2 would wrap around to a huge mask.
  if (map.size() < 2) return 0;
  uint32_t bucket = hash & uint32_t(map.size() - 2);
  for (int32_t e = map[bucket + 1].Head; e != 0; e = map[e].Next)
    if (same(map[e].Key)) return e;
  return 0;
}

int32_t FindMapKey(const TObjMap& map, const TByteString& key, bool ignoreCase) {
  return FindMapEntry(map, key.HashNoCase(), [&](const TByteString& k) {
    return ignoreCase ? k.CompareText(key) == 0 : k.EqualsRange(key);
  });
}

}  // namespace

int32_t ObjMapCount(const TObjMap& map) { return map.empty() ? 0 : map[0].Head; }

int32_t ObjMapAdd(TObjMap& map, const TByteString& key, TRefObject* object) {
  if (map.empty()) map.resize(kObjMapInitialLength);
  int32_t count = map[0].Head;
  // With 33 records this grows when the 32nd entry arrives, to 33 * 2 - 1 = 65, which keeps the
  // size one above a power of two.
  if (count + 1 >= static_cast<int32_t>(map.size()) - 1) {
    TObjMap grown(map.size() * 2 - 1);
    for (int32_t e = 1; e <= count; ++e) {
      // Only key and object move over; Head and Next depend on the old mask and are rebuilt below.
      grown[e].Key = std::move(map[e].Key);
      grown[e].Object = map[e].Object;
    }
    grown[0].Head = count;
    map.swap(grown);
    // Must follow the swap, as LinkMapEntry takes its mask from the size of the map it is given.
    for (int32_t e = 1; e <= count; ++e) LinkMapEntry(map, e);
  }
  int32_t entry = count + 1;
  map[entry].Key = key;
  map[entry].Object = object;
  LinkMapEntry(map, entry);
  map[0].Head = entry;
  return entry;
}

TRefObject* ObjMapFind(const TObjMap& map, const TByteString& key, bool ignoreCase) {
  int32_t e = FindMapKey(map, key, ignoreCase);
  return e ? map[e].Object : nullptr;
}

TRefObject* ObjMapLookup(const TObjMap& map, const std::u16string& key, bool ignoreCase) {
  // HashWideText has to agree with HashNoCase for the same text, or the search would walk the
  // wrong chain.
  int32_t e = FindMapEntry(map, HashWideText(key), [&](const TByteString& k) {
    return (ignoreCase ? k.CompareWideText(key) : k.CompareWide(key)) == 0;
  });
  return e ? map[e].Object : nullptr;
}

TRefObject* ObjMapSet(TObjMap& map, const TByteString& key, TRefObject* object, bool ignoreCase) {
  // An existing entry keeps its key as first spelled. The replaced object goes back to the caller
  // and is not released here.
  if (int32_t e = FindMapKey(map, key, ignoreCase)) return std::exchange(map[e].Object, object);
  ObjMapAdd(map, key, object);
  return nullptr;
}

void ObjMapClear(TObjMap& map) {
  int32_t count = ObjMapCount(map);
  // The pointer is taken out of its record before the release, so the map never holds an object
  // that is being freed.
  for (int32_t e = 1; e <= count; ++e) TRefObject::Free(std::exchange(map[e].Object, nullptr));
  map.clear();
}

// Gives up the storage without releasing the objects, unlike ObjMapClear.
void ObjMapFree(TObjMap& map) { TObjMap().swap(map); }

// ---------------------------------------------------------------- hashed value list

namespace {

constexpr int32_t kValueListIndexThreshold = 6;

void BuildValueListIndex(THashedValueList& list) {
  const std::size_t capacity = list.Items.size();
  // Slot i serves both as the next link of item i and as the head of bucket i, so the index needs
  // just one slot per item.
  list.Index.assign(capacity, TValueListIndexSlot());
  // Linked from the last item down, so a chain lists lower positions first and the
  // first of two equal texts wins, as in the linear search.
  for (int32_t i = list.Count - 1; i >= 0; --i) {
    uint32_t bucket = list.Items[i].Text.HashNoCase() & uint32_t(capacity - 1);
    list.Index[i].Next = list.Index[bucket].Head;
    list.Index[bucket].Head = i + 1;
  }
}

}  // namespace

int32_t ValueListAdd(THashedValueList& list, const TByteString& text, int64_t value) {
  if (list.Count >= static_cast<int32_t>(list.Items.size()))
    list.Items.resize(list.Items.empty() ? 8 : list.Items.size() * 2);
  list.Items[list.Count].Text = text;
  list.Items[list.Count].Value = value;
  // Every add drops the index, so alternating adds and searches on a long list rebuilds it each
  // time.
  list.Index.clear();
  return list.Count++;
}

int32_t ValueListIndexOf(THashedValueList& list, const std::u16string& text) {
  if (list.Count < kValueListIndexThreshold) {
    for (int32_t i = 0; i < list.Count; ++i)
      if (list.Items[i].Text.CompareWideText(text) == 0) return i;
    return -1;
  }
  // A dropped index has size 0 and so differs from the item storage, which triggers the rebuild.
  if (list.Index.size() != list.Items.size()) BuildValueListIndex(list);
  uint32_t bucket = HashWideText(text) & uint32_t(list.Items.size() - 1);
  for (int32_t link = list.Index[bucket].Head; link != 0; link = list.Index[link - 1].Next)
    if (list.Items[link - 1].Text.CompareWideText(text) == 0) return link - 1;
  return -1;
}

int64_t ValueListValueOf(THashedValueList& list, const std::u16string& text) {
  int32_t i = ValueListIndexOf(list, text);
  // A stored value of -1 looks the same as a missing text; ValueListIndexOf tells them apart.
  return i < 0 ? -1 : list.Items[i].Value;
}

}  // namespace qv
