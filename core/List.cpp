/*
 * Keeps a growable array of object pointers that may contain nulls. Slots from FCount up to the
 * capacity are kept null, so growing exposes null entries rather than old pointers. Removing,
 * clearing or overwriting entries leaves the objects alone; only the freeing methods release them,
 * through ReleaseOrFree.
 */
#include "core/List.h"

#include <algorithm>
#include <new>
#include <vector>

namespace qv {

void TList::Destroy() {
  Clear();
  TRefObject::Destroy();
}

// Fills the new array before replacing the old one, so a failed allocation leaves the list
// unchanged. capacity must not be below FCount.
bool TList::Reallocate(int32_t capacity) {
  std::unique_ptr<TObject*[]> items(new (std::nothrow) TObject*[capacity]);
  if (!items) return false;
  std::copy(FItems.get(), FItems.get() + FCount, items.get());
  std::fill(items.get() + FCount, items.get() + capacity, nullptr);
  FItems = std::move(items);
  FCapacity = capacity;
  return true;
}

TObject* TList::GetItem(int32_t index) const {
  if (index < 0 || index >= FCount) return nullptr;
  return FItems[index];
}

void TList::SetItem(int32_t index, TObject* item) {
  if (index < 0 || index >= FCount) return;
  FItems[index] = item;
}

// Unlike SetItem, extends the list when needed: Put(5, x) on two items grows by 4 and leaves slots
// 2 to 4 null.
void TList::Put(int32_t index, TObject* item) {
  if (index < 0) return;
  if (index >= FCount && !Grow(index + 1 - FCount)) return;
  FItems[index] = item;
}

int32_t TList::Add(TObject* item) {
  if (!Grow(1)) return -1;
  FItems[FCount - 1] = item;
  return FCount - 1;
}

// An index equal to FCount appends.
bool TList::Insert(int32_t index, TObject* item) {
  if (index < 0 || index > FCount) return false;
  if (!Grow(1)) return false;
  // Grow has already raised FCount, so FCount - 1 is the old end. Moving backward keeps
  // overlapping items from being overwritten.
  std::move_backward(FItems.get() + index, FItems.get() + FCount - 1, FItems.get() + FCount);
  FItems[index] = item;
  return true;
}

void TList::Delete(int32_t index) {
  if (index < 0 || index >= FCount) return;
  std::move(FItems.get() + index + 1, FItems.get() + FCount, FItems.get() + index);
  FItems[--FCount] = nullptr;
}

TObject* TList::ExtractAt(int32_t index) {
  TObject* item = GetItem(index);
  Delete(index);
  return item;
}

// Takes out the first match only; a null item removes the first null slot.
int32_t TList::Remove(TObject* item) {
  int32_t index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

int32_t TList::IndexOf(const TObject* item) const {
  for (int32_t i = 0; i < FCount; ++i)
    if (FItems[i] == item) return i;
  return -1;
}

TObject* TList::First() const { return GetItem(0); }

TObject* TList::Last() const { return GetItem(FCount - 1); }

void TList::Exchange(int32_t i, int32_t j) {
  TObject* a = GetItem(i);
  SetItem(i, GetItem(j));
  SetItem(j, a);
}

// Raises FCount itself, so callers write into slots that already count as entries. Capacity steps
// through 4, 8, 12, 28, 44, 60, 76, 152 and then doubles, in 64 bits so that doubling cannot
// overflow.
bool TList::Grow(int32_t n) {
  if (n <= 0) return false;
  int64_t count = static_cast<int64_t>(FCount) + n;
  if (count > kMaxCount) return false;
  if (FCapacity < count) {
    int64_t capacity = FCapacity;
    while (capacity < count) {
      if (capacity < 9)
        capacity += 4;
      else if (capacity <= 64)
        capacity += 16;
      else
        capacity *= 2;
    }
    if (!Reallocate(static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX)))) return false;
  }
  FCount = static_cast<int32_t>(count);
  return true;
}

// Allocates exactly n slots, without the slack Grow adds. Shrinking keeps the array but nulls the
// tail, which a later growth would otherwise expose.
void TList::SetCount(int32_t n) {
  if (n == FCount || n < 0 || n > kMaxCount) return;
  if (n > FCapacity && !Reallocate(n)) return;
  if (n < FCount) std::fill(FItems.get() + n, FItems.get() + FCount, nullptr);
  FCount = n;
}

void TList::Clear() {
  FItems.reset();
  FCapacity = 0;
  FCount = 0;
}

// Closes the gaps in order: A, null, B becomes A, B. w never passes i, so no unread item is
// overwritten.
void TList::Pack() {
  int32_t w = 0;
  for (int32_t i = 0; i < FCount; ++i)
    if (FItems[i]) FItems[w++] = FItems[i];
  std::fill(FItems.get() + w, FItems.get() + FCount, nullptr);
  FCount = w;
}

// Counted objects lose one reference and may live on with other holders; anything else is deleted
// at once.
void TList::ReleaseOrFree(TObject* item) {
  if (!item) return;
  if (auto* ref = dynamic_cast<TRefObject*>(item))
    TRefObject::Release(ref);
  else
    delete item;
}

// The items stay in the list until the loop ends. Where freeing an item may reach back into the
// list, FreeAllSafe is the one that detaches the array first.
void TList::FreeAll() {
  for (int32_t i = 0; i < FCount; ++i)
    if (TObject* item = FItems[i]) ReleaseOrFree(item);
  Clear();
}

void TList::FreeAllSafe() {
  std::unique_ptr<TObject*[]> items = std::move(FItems);
  // Read before Clear resets it. Code run by the releases below sees an empty list and can add to
  // it without disturbing this loop.
  int32_t count = FCount;
  Clear();
  for (int32_t i = 0; i < count; ++i) ReleaseOrFree(items[i]);
}

bool TList::FindClass(const TClassInfo* cls, int32_t& index) const {
  for (int32_t i = 0; i < FCount; ++i) {
    if (FItems[i] && FItems[i]->InheritsFrom(cls)) {
      index = i;
      return true;
    }
  }
  // A miss gives FCount, not -1, so the result has to be tested before index is used.
  index = FCount;
  return false;
}

// With removeEntries the remaining items close up; without it matched slots become null and other
// indexes hold. Existing nulls are kept either way. Returns the number of matches, whether or not
// they are freed.
int32_t TList::DeleteClass(const TClassInfo* cls, bool freeItems, bool removeEntries) {
  // Change the list first, then free: freeing may reach back into it.
  std::vector<TObject*> matched;
  int32_t w = 0;
  for (int32_t i = 0; i < FCount; ++i) {
    TObject* item = FItems[i];
    if (item && item->InheritsFrom(cls)) {
      matched.push_back(item);
      if (!removeEntries) FItems[w++] = nullptr;
    } else {
      FItems[w++] = item;
    }
  }
  std::fill(FItems.get() + w, FItems.get() + FCount, nullptr);
  FCount = w;
  // Each item is released or deleted by what it is, whatever class was asked for:
  // deleting a counted object would skip its clean-up and its other holders.
  if (freeItems)
    for (TObject* item : matched) ReleaseOrFree(item);
  return static_cast<int32_t>(matched.size());
}

void TList::Sort(TCompare compare) {
  // The sorter serves this one call and works on this list, so compare should not change the list.
  Ref<TListSorter> sorter = MakeRef<TListSorter>(this, compare);
  sorter->Sort();
}

void TList::SortMethod(TCompareMethod compare) {
  Ref<TListSorter2> sorter = MakeRef<TListSorter2>(this, compare);
  sorter->Sort();
}

// The caller's variable is null while the items are freed, so code reached from there cannot get
// at the list through it. It is restored on success and on an exception alike; the list object
// itself survives, and a null list returns null.
TList* ClearListGuarded(TList*& list) {
  TList* held = list;
  list = nullptr;
  try {
    if (held) held->FreeAll();
  } catch (...) {
    list = held;
    throw;
  }
  list = held;
  return held;
}

}  // namespace qv
