// The program's own ordered list of object pointers, and its sorters.
#pragma once
#include <cstdint>
#include <memory>

#include "core/RefObject.h"
#include "core/Sorter.h"

namespace qv {

// An ordered list of object pointers (nil entries allowed). It never raises on a
// bad index: reads outside the list give nil, writes outside it are ignored. The
// list owns its items only when asked to free them.
class TList : public TRefObject {
  QV_CLASS(TList, TRefObject)
 public:
  static constexpr int32_t kMaxCount = 134217726;
  using TCompare = int32_t (*)(TObject* a, TObject* b);
  using TCompareMethod = TMethod<int32_t(TObject* a, TObject* b)>;

  // Empties the list without touching the items.
  void Destroy() override;

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }

  TObject* GetItem(int32_t index) const;
  template <class T>
  T* ItemAs(int32_t index) const {
    return static_cast<T*>(GetItem(index));
  }
  // Ignored outside 0..count-1.
  void SetItem(int32_t index, TObject* item);
  // An index at or past the count first grows the list to index+1 entries; ignored
  // for a negative index or when the list cannot grow.
  virtual void Put(int32_t index, TObject* item);
  // The new index, or -1 when the list cannot grow.
  int32_t Add(TObject* item);
  // index 0..count; false outside it or when the list cannot grow.
  bool Insert(int32_t index, TObject* item);
  void Delete(int32_t index);
  TObject* ExtractAt(int32_t index);
  // Removes the first entry equal to the pointer; its former index or -1.
  int32_t Remove(TObject* item);
  int32_t IndexOf(const TObject* item) const;
  TObject* First() const;
  TObject* Last() const;
  void Exchange(int32_t i, int32_t j);
  // Adds n nil entries; false for n <= 0 or when the count would pass kMaxCount.
  bool Grow(int32_t n);
  // Ignored for n < 0 or n > kMaxCount; dropped entries are not freed, new ones
  // are nil.
  void SetCount(int32_t n);
  // Count 0, storage released; items untouched.
  void Clear();
  // Removes the nil entries, keeping the order of the rest.
  void Pack();
  // Releases the reference-counted items and deletes the others (first to last,
  // re-reading the count), then empties the list.
  void FreeAll();
  // Takes all items out first, then releases or deletes them; items that the
  // freeing adds to the list stay in it.
  void FreeAllSafe();
  // First item of the class or a descendant; index is the count when none.
  bool FindClass(const TClassInfo* cls, int32_t& index) const;
  // Every item of the class: freed when asked, and removed or replaced by nil.
  // Returns how many matched.
  int32_t DeleteClass(const TClassInfo* cls, bool freeItems, bool removeEntries);
  void Sort(TCompare compare);
  void SortMethod(TCompareMethod compare);

  // Releases a reference-counted object, deletes any other; nil is ignored.
  static void ReleaseOrFree(TObject* item);

 private:
  std::unique_ptr<TObject*[]> FItems;
  int32_t FCapacity = 0;
  int32_t FCount = 0;

  bool Reallocate(int32_t capacity);
};

// Adapts a list to the sorter through a compare function.
class TListSorter : public TSorter {
  QV_CLASS(TListSorter, TSorter)
 public:
  TListSorter(TList* list, TList::TCompare compare) : FList(list), FCompare(compare) {}
  int32_t GetCount() override { return FList->Count(); }
  int32_t CompareItems(int32_t i, int32_t j) override { return FCompare(FList->GetItem(i), FList->GetItem(j)); }
  // The value is an item pointer.
  int32_t CompareWith(const void* value, int32_t j) override {
    return FCompare(static_cast<TObject*>(const_cast<void*>(value)), FList->GetItem(j));
  }
  void Exchange(int32_t i, int32_t j) override { FList->Exchange(i, j); }

 private:
  TList* FList;
  TList::TCompare FCompare;
};

// Adapts a list to the sorter through a compare method (code and data).
class TListSorter2 : public TSorter {
  QV_CLASS(TListSorter2, TSorter)
 public:
  TListSorter2(TList* list, TList::TCompareMethod compare) : FList(list), FCompare(compare) {}
  int32_t GetCount() override { return FList->Count(); }
  int32_t CompareItems(int32_t i, int32_t j) override { return FCompare(FList->GetItem(i), FList->GetItem(j)); }
  int32_t CompareWith(const void* value, int32_t j) override {
    return FCompare(static_cast<TObject*>(const_cast<void*>(value)), FList->GetItem(j));
  }
  void Exchange(int32_t i, int32_t j) override { FList->Exchange(i, j); }

 private:
  TList* FList;
  TList::TCompareMethod FCompare;
};

// Sets the variable to nil, frees all items of the list, and restores the
// variable afterwards, also when an exception passes. Returns the list.
TList* ClearListGuarded(TList*& list);

}  // namespace qv
