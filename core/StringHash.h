// A compact hash table from 8-bit string keys to integers: one item array that is
// also the bucket-head array, chains through indexes, and a free list of deleted
// items. A plain record owned by its user; one thread at a time.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TStringHashItem {
  std::string Key;    // UTF-8 for keys given as UTF-16; empty for a freed item
  int32_t Hash = 0;   // 1 for a freed item
  int32_t Value = 0;
  int32_t Next = -1;  // next item of the same chain (-1 at the end); next freed item when freed
  int32_t Head = 0;   // 1 + index of the first item of bucket i (kept in item i); 0 when empty
};

struct TStringHash {
  std::vector<TStringHashItem> Items;  // length = capacity: 0 or a power of two
  int32_t Capacity = 0;
  int32_t Used = 0;      // items handed out so far, live or freed
  int32_t FreeHead = 0;  // 1 + index of the first freed item; 0 when none
};

// The table's hash of a key: h := h * 16 + b, folding the top four bits back in.
int32_t StringHashOf(std::string_view key);

void StringHashInit(TStringHash& table);
void StringHashClear(TStringHash& table);
// Sets the value of an existing key or adds the key.
void StringHashPut(TStringHash& table, std::string_view key, int32_t value);
int32_t StringHashGet(const TStringHash& table, std::string_view key, int32_t def);
// Removes the key; false when it was not there.
bool StringHashDelete(TStringHash& table, std::string_view key);
// The same with a UTF-16 key, converted to UTF-8.
void StringHashPutW(TStringHash& table, const std::u16string& key, int32_t value);
int32_t StringHashGetW(const TStringHash& table, const std::u16string& key, int32_t def);

}  // namespace qv
