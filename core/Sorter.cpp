/*
 * Sorts and searches items known only by position: the algorithms compare and exchange indexes and
 * never hold an item. TSorter offers quicksort and binary search, while TSortHandler picks between
 * selection sort, quicksort and heapsort by range size and depth, with a separate shaker sort.
 * Ranges are inclusive at both ends, and a search needs items already in the order CompareWith
 * expects.
 */
#include "core/Sorter.h"

namespace qv {

// ---------------------------------------------------------------------------
// TSorter

void TSorter::Sort() {
  int32_t n = GetCount();
  if (n < 2) return;
  QuickSort(0, n - 1);
}

void TSorter::SortRange(int32_t lo, int32_t hi) {
  if (lo < hi) QuickSort(lo, hi);
}

bool TSorter::Find(const void* value, int32_t& index) {
  // An empty list gives the range 0 to -1, which answers false with index 0.
  return BinarySearch(value, 0, GetCount() - 1, index);
}

bool TSorter::FindInRange(const void* value, int32_t lo, int32_t hi, int32_t& index) {
  return BinarySearch(value, lo, hi, index);
}

// The pivot is an index that follows its item through the exchanges. Recursive
// on the left part, iterative on the right.
void TSorter::QuickSort(int32_t lo, int32_t hi) {
  int32_t i;
  do {
    i = lo;
    int32_t j = hi;
    int32_t p = lo + (hi - lo) / 2;
    do {
      while (CompareItems(i, p) < 0) ++i;
      while (CompareItems(j, p) > 0) --j;
      if (i <= j) {
        // Comparisons go through index p, so when the pivot item is moved p must move with it;
        // otherwise the rest of the pass would compare against a different item.
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        // Also reached with i equal to j, so Exchange must accept two equal indexes.
        Exchange(i, j);
        ++i;
        --j;
      }
    } while (i <= j);
    if (lo < j) QuickSort(lo, j);
    lo = i;
  } while (i < hi);
}

bool TSorter::BinarySearch(const void* value, int32_t lo, int32_t hi, int32_t& index) {
  for (;;) {
    // Only an empty range passed in gets here; the narrowing below always leaves at least one
    // item.
    if (hi < lo) {
      index = lo;
      return false;
    }
    if (lo == hi) {
      int32_t r = CompareWith(value, lo);
      index = r > 0 ? lo + 1 : lo;
      return r == 0;
    }
    // Searching 35 in 10, 20, 30, 40, 50 first tests 30 at index 2, leaving 3 to 4. It sorts
    // before 40, so the answer is false with insertion index 3.
    if (hi == lo + 1) {
      int32_t r = CompareWith(value, lo);
      if (r > 0) {
        int32_t r2 = CompareWith(value, hi);
        index = r2 > 0 ? hi + 1 : hi;
        return r2 == 0;
      }
      index = lo;
      return r == 0;
    }
    int32_t m = lo + (hi - lo) / 2;
    index = m;
    int32_t r = CompareWith(value, m);
    // Stops at the first match it meets, which among equal items need not be the first of them.
    if (r == 0) return true;
    if (r < 0)
      hi = m - 1;
    else
      lo = m + 1;
  }
}

// ---------------------------------------------------------------------------
// TSortHandler

void TSortHandler::Sort(int32_t lo, int32_t hi) {
  // Up to 16 items go to selection sort, 17 or more to IntroSort.
  if (hi - lo > 15)
    IntroSort(lo, hi, 32);
  else
    SelectionSort(lo, hi);
}

void TSortHandler::IntroSort(int32_t lo, int32_t hi, int32_t depth) {
  int32_t i;
  do {
    i = lo;
    int32_t j = hi;
    int32_t p = lo + (hi - lo) / 2;
    do {
      while (Compare(i, p) < 0) ++i;
      while (Compare(j, p) > 0) --j;
      if (i <= j) {
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        Exchange(i, j);
        ++i;
        --j;
      }
    } while (i <= j);
    // The depth budget falls with each recursion into a left part; when it is used up, heapsort
    // takes that part over. The right part continues in this loop at the same depth.
    if (j - lo < 16)
      SelectionSort(lo, j);
    else if (depth > 0)
      IntroSort(lo, j, depth - 1);
    else
      HeapSort(lo, j);
    lo = i;
  } while (i < hi);
}

void TSortHandler::SelectionSort(int32_t lo, int32_t hi) {
  while (lo < hi) {
    // Starting at hi with a strict comparison avoids an exchange when the last item already ties
    // for largest.
    int32_t best = hi;
    for (int32_t k = lo; k < hi; ++k)
      if (Compare(best, k) < 0) best = k;
    if (best != hi) Exchange(best, hi);
    --hi;
  }
}

void TSortHandler::SiftDown(int32_t lo, int32_t root, int32_t hi) {
  for (;;) {
    // The heap is rooted at lo, not 0: with lo 10, root 12 has offset 2, and its left child is 15,
    // offset 5.
    int32_t child = 2 * root - lo + 1;
    if (child > hi) return;
    if (child < hi && Compare(child, child + 1) < 0) ++child;
    if (!(Compare(root, child) < 0)) return;
    Exchange(root, child);
    root = child;
  }
}

void TSortHandler::HeapSort(int32_t lo, int32_t hi) {
  if (lo >= hi) return;
  // Starts at the last parent: for 0 to 9 that is 4, whose child is 9.
  for (int32_t root = lo + (hi - lo - 1) / 2; root >= lo; --root) SiftDown(lo, root, hi);
  while (lo < hi) {
    Exchange(lo, hi);
    --hi;
    SiftDown(lo, lo, hi);
  }
}

int32_t TSortHandler::ShakerSort(int32_t lo, int32_t hi) {
  int32_t exchanges = 0;
  int32_t b = hi;
  int32_t a = lo + 1;
  while (a <= hi) {
    for (int32_t k = hi; k >= a; --k) {
      if (Compare(k - 1, k) > 0) {
        Exchange(k - 1, k);
        ++exchanges;
        b = k;
      }
    }
    // Items before b are in their final place, as the downward pass made its last exchange there;
    // hi shrinks likewise after the upward pass. For 3, 1, 2 the passes make one exchange each and
    // the result is 2.
    a = b + 1;
    for (int32_t i = b; i < hi; ++i) {
      if (Compare(i, i + 1) > 0) {
        Exchange(i, i + 1);
        ++exchanges;
        b = i + 1;
      }
    }
    hi = b - 1;
  }
  return exchanges;
}

}  // namespace qv
