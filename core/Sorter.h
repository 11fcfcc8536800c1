// Sorting base: an abstract sortable collection (quicksort and binary search over
// four abstract operations) and a callback-driven sort handler for index ranges.
#pragma once
#include <cstdint>

#include "core/RefObject.h"

namespace qv {

// Abstract sortable collection. Descendants supply the count, the two comparisons
// and the exchange; sorting and searching are written once here.
class TSorter : public TRefObject {
  QV_CLASS(TSorter, TRefObject)
 public:
  virtual int32_t GetCount() = 0;
  // Signed order of the items at two indexes.
  virtual int32_t CompareItems(int32_t i, int32_t j) = 0;
  // Order of a value against the item at index j. The value is untyped: each
  // descendant knows what its callers pass (a string, an item pointer …).
  virtual int32_t CompareWith(const void* value, int32_t j) = 0;
  virtual void Exchange(int32_t i, int32_t j) = 0;

  // Quicksort of all items; nothing below two items.
  virtual void Sort();
  // Quicksort of lo..hi when lo < hi.
  virtual void SortRange(int32_t lo, int32_t hi);
  // Binary search over all items; index is the match or the insertion point.
  virtual bool Find(const void* value, int32_t& index);
  // Binary search over lo..hi.
  virtual bool FindInRange(const void* value, int32_t lo, int32_t hi, int32_t& index);

 protected:
  void QuickSort(int32_t lo, int32_t hi);
  bool BinarySearch(const void* value, int32_t lo, int32_t hi, int32_t& index);
};

// Sorts any index range through a compare and an exchange callback (code and data).
// Introsort with a heapsort fallback, selection sort for short ranges, and a
// stable shaker sort.
struct TSortHandler {
  using TCompare = TMethod<int32_t(int32_t, int32_t)>;
  using TExchange = TMethod<void(int32_t, int32_t)>;

  TCompare Compare;
  TExchange Exchange;

  void Init(TCompare compare, TExchange exchange) {
    Compare = compare;
    Exchange = exchange;
  }
  // Introsort (depth 32) for more than 16 entries, else selection sort.
  void Sort(int32_t lo, int32_t hi);
  void IntroSort(int32_t lo, int32_t hi, int32_t depth);
  void HeapSort(int32_t lo, int32_t hi);
  void SiftDown(int32_t lo, int32_t root, int32_t hi);
  void SelectionSort(int32_t lo, int32_t hi);
  // Bidirectional bubble sort; keeps equal entries in order. Returns the number
  // of exchanges.
  int32_t ShakerSort(int32_t lo, int32_t hi);
};

}  // namespace qv
