/*
 * Maps byte-string keys to integers in one vector that is item store and bucket array at once.
 * StringHashOf picks the bucket; Put and Get search its chain through Find, while Delete walks the
 * chain itself because it must patch the preceding link. The UTF-16 forms convert the key and call
 * the same functions. Head and FreeHead hold index + 1 so that zero means none, whereas Next is a
 * plain index ending at -1.
 */
#include "core/StringHash.h"

#include "core/UString.h"

namespace qv {

int32_t StringHashOf(std::string_view key) {
  uint32_t h = 0;
  for (unsigned char b : key) {
    h = (h << 4) + b;
    uint32_t top = h & 0xF0000000u;
    // Clearing the top bits keeps the hash below 2^28, so it is not negative as int32_t and can be
    // masked straight into an index. A short key never folds: "ab" gives 0x61 * 16 + 0x62 = 0x672.
    if (top) h = (h ^ (top >> 24)) & ~top;
  }
  return int32_t(h);
}

namespace {

int32_t Find(const TStringHash& t, std::string_view key, int32_t hash) {
  if (t.Capacity == 0) return -1;
  int32_t i = t.Items[size_t(hash & (t.Capacity - 1))].Head - 1;
  while (i >= 0) {
    const TStringHashItem& item = t.Items[size_t(i)];
    if (item.Hash == hash && item.Key == key) return i;
    i = item.Next;
  }
  return -1;
}

void Link(TStringHash& t, int32_t index) {
  TStringHashItem& item = t.Items[size_t(index)];
  TStringHashItem& bucket = t.Items[size_t(item.Hash & (t.Capacity - 1))];
  item.Next = bucket.Head - 1;
  bucket.Head = index + 1;
}

// Put calls this only when the free list is empty, so all Used items are live and can be relinked.
// Heads are zeroed first because the wider mask can send items to other buckets.
void Grow(TStringHash& t) {
  int32_t capacity = t.Capacity == 0 ? 16 : t.Capacity * 2;
  t.Items.resize(size_t(capacity));
  t.Capacity = capacity;
  for (TStringHashItem& item : t.Items) item.Head = 0;
  for (int32_t i = 0; i < t.Used; ++i) Link(t, i);
}

}  // namespace

void StringHashInit(TStringHash& table) { table = TStringHash(); }

void StringHashClear(TStringHash& table) { table = TStringHash(); }

void StringHashPut(TStringHash& table, std::string_view key, int32_t value) {
  int32_t hash = StringHashOf(key);
  int32_t found = Find(table, key, hash);
  if (found >= 0) {
    table.Items[size_t(found)].Value = value;
    return;
  }
  int32_t index;
  if (table.FreeHead != 0) {
    index = table.FreeHead - 1;
    table.FreeHead = table.Items[size_t(index)].Next + 1;
  } else {
    if (table.Used == table.Capacity) Grow(table);
    index = table.Used++;
  }
  // Taken after Grow, whose resize can move the items. Head stays untouched: it belongs to the
  // bucket with this index, not to the key stored here.
  TStringHashItem& item = table.Items[size_t(index)];
  item.Key.assign(key);
  item.Hash = hash;
  item.Value = value;
  Link(table, index);
}

int32_t StringHashGet(const TStringHash& table, std::string_view key, int32_t def) {
  int32_t i = Find(table, key, StringHashOf(key));
  return i >= 0 ? table.Items[size_t(i)].Value : def;
}

bool StringHashDelete(TStringHash& table, std::string_view key) {
  if (table.Capacity == 0) return false;
  int32_t hash = StringHashOf(key);
  int32_t* link = &table.Items[size_t(hash & (table.Capacity - 1))].Head;  // holds index + 1
  int32_t i = *link - 1;
  int32_t prev = -1;
  while (i >= 0) {
    TStringHashItem& item = table.Items[size_t(i)];
    if (item.Hash == hash && item.Key == key) {
      if (prev < 0)
        *link = item.Next + 1;
      else
        table.Items[size_t(prev)].Next = item.Next;
      item.Key.clear();
      item.Hash = 1;
      item.Value = 0;
      item.Next = table.FreeHead - 1;
      table.FreeHead = i + 1;
      return true;
    }
    prev = i;
    i = item.Next;
  }
  return false;
}

void StringHashPutW(TStringHash& table, const std::u16string& key, int32_t value) {
  StringHashPut(table, UnicodeToUTF8(key), value);
}

int32_t StringHashGetW(const TStringHash& table, const std::u16string& key, int32_t def) {
  return StringHashGet(table, UnicodeToUTF8(key), def);
}

}  // namespace qv
