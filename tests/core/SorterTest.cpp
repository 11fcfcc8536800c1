/*
 * Tests the sorters against the standard library on random tables, once through a class that
 * overrides the compare and exchange methods and once through callbacks bound to a plain table. A
 * table is filled with keys and original positions, the expected order is worked out from a copy,
 * then the sorter runs and the two are compared. Keys alone are compared where equal entries may
 * change places, whole entries where they may not.
 */
#include "core/Sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace qv {
namespace {

struct TEntry {
  int Key;
  int Seq;  // original position, to check stability
  // Compares Seq as well as Key, so two tables are equal only when entries with equal keys also
  // stand in the same order.
  bool operator==(const TEntry&) const = default;
};

// keyRange must be at least 1, since keys are drawn from 0 to keyRange - 1. A small range forces
// repeated keys.
std::vector<TEntry> RandomTable(std::mt19937& rng, int n, int keyRange) {
  std::uniform_int_distribution<int> d(0, keyRange - 1);
  std::vector<TEntry> v(n);
  for (int i = 0; i < n; ++i) v[i] = {d(rng), i};
  return v;
}

std::vector<int> Keys(const std::vector<TEntry>& v) {
  std::vector<int> k;
  for (auto& e : v) k.push_back(e.Key);
  return k;
}

std::vector<int> SortedKeys(std::vector<TEntry> v) {
  std::vector<int> k = Keys(v);
  std::sort(k.begin(), k.end());
  return k;
}

// A sorter over a vector of entries, ordered by key; counts its calls.
class TVectorSorter : public TSorter {
  QV_CLASS(TVectorSorter, TSorter)
 public:
  std::vector<TEntry> Items;
  int Compares = 0;
  int32_t GetCount() override { return static_cast<int32_t>(Items.size()); }
  int32_t CompareItems(int32_t i, int32_t j) override {
    ++Compares;
    // The sign gives the order. Keys here lie between 0 and 999999, so the subtraction can't
    // overflow.
    return Items.at(i).Key - Items.at(j).Key;
  }
  int32_t CompareWith(const void* value, int32_t j) override {
    ++Compares;
    return *static_cast<const int*>(value) - Items.at(j).Key;
  }
  // at() throws on an index outside the table, so a sorter that strays fails the test instead of
  // touching other memory.
  void Exchange(int32_t i, int32_t j) override { std::swap(Items.at(i), Items.at(j)); }
};

TEST(SorterTest, QuickSortOrdersRandomTables) {
  std::mt19937 rng(1);
  for (int n : {0, 1, 2, 3, 5, 16, 17, 100, 1000}) {
    for (int keyRange : {3, 1000000}) {
      auto s = MakeRef<TVectorSorter>();
      s->Items = RandomTable(rng, n, keyRange);
      auto expected = SortedKeys(s->Items);
      s->Sort();
      // Keys only: with a range of 3 equal entries abound, and this test doesn't ask for their
      // order to be kept.
      EXPECT_EQ(Keys(s->Items), expected) << "n=" << n << " range=" << keyRange;
    }
  }
}

TEST(SorterTest, SortRangeLeavesTheRestAlone) {
  std::mt19937 rng(2);
  auto s = MakeRef<TVectorSorter>();
  s->Items = RandomTable(rng, 50, 100);
  auto before = s->Items;
  s->SortRange(10, 39);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s->Items[i], before[i]);
  for (int i = 40; i < 50; ++i) EXPECT_EQ(s->Items[i], before[i]);
  std::vector<int> midKeys;
  for (int i = 10; i < 40; ++i) midKeys.push_back(before[i].Key);
  std::sort(midKeys.begin(), midKeys.end());
  for (int i = 10; i < 40; ++i) EXPECT_EQ(s->Items[i].Key, midKeys[i - 10]);

  // lo >= hi does nothing
  auto again = s->Items;
  s->SortRange(45, 45);
  s->SortRange(30, 20);
  EXPECT_EQ(s->Items, again);
}

TEST(SorterTest, BinarySearchFindsMissesAndInserts) {
  std::mt19937 rng(3);
  for (int n : {0, 1, 2, 3, 4, 7, 64, 257}) {
    auto s = MakeRef<TVectorSorter>();
    // Keys run from 0 to 2n + 2 and values are tried from -1 to 2n + 3, so there are misses below,
    // above and in the gaps between keys. For n = 2 the keys lie in 0..6 and the values are -1..7.
    s->Items = RandomTable(rng, n, 2 * n + 3);
    s->Sort();
    std::vector<int> keys = Keys(s->Items);
    for (int value = -1; value <= 2 * n + 3; ++value) {
      int32_t index = -99;
      bool found = s->Find(&value, index);
      bool present = std::binary_search(keys.begin(), keys.end(), value);
      ASSERT_EQ(found, present) << "n=" << n << " value=" << value;
      if (found) {
        ASSERT_GE(index, 0);
        ASSERT_LT(index, n);
        // With repeated keys any matching index will do. A miss must give the first position whose
        // key is larger, where value could be inserted.
        EXPECT_EQ(keys[index], value);
      } else {
        EXPECT_EQ(index, std::lower_bound(keys.begin(), keys.end(), value) - keys.begin())
            << "n=" << n << " value=" << value;
      }
    }
  }
}

TEST(SorterTest, FindInRangeSearchesOnlyTheRange) {
  auto s = MakeRef<TVectorSorter>();
  for (int k : {1, 3, 5, 7, 9, 11, 13}) s->Items.push_back({k, 0});
  struct TCase {
    int Value, Lo, Hi;
    bool Found;
    int Index;
  } cases[] = {
      {7, 2, 4, true, 3},    {1, 2, 4, false, 2},  // below the range: its start
      {13, 2, 4, false, 5},                         // above the range: past its end
      {6, 2, 4, false, 3},   {5, 2, 2, true, 2},   {4, 2, 2, false, 2},
      {6, 2, 2, false, 3},   {5, 3, 2, false, 3},  // empty range
      {9, 3, 4, true, 4},    {8, 3, 4, false, 4},  {10, 3, 4, false, 5},
  };
  // A miss gives the insert position within the range. For 10 in 3..4 the keys are 7 and 9, both
  // smaller, so the index is 5, one past hi; for the empty range 3..2 it is lo, 3.
  for (auto& c : cases) {
    int32_t index = -99;
    EXPECT_EQ(s->FindInRange(&c.Value, c.Lo, c.Hi, index), c.Found) << c.Value << " in " << c.Lo << ".." << c.Hi;
    EXPECT_EQ(index, c.Index) << c.Value << " in " << c.Lo << ".." << c.Hi;
  }
}

// A table sorted through TSortHandler callbacks.
struct THandlerTable {
  std::vector<TEntry> Items;
  int Compares = 0;
  int Exchanges = 0;
  int32_t Compare(int32_t i, int32_t j) {
    ++Compares;
    return Items.at(i).Key - Items.at(j).Key;
  }
  void Exchange(int32_t i, int32_t j) {
    ++Exchanges;
    std::swap(Items.at(i), Items.at(j));
  }
  // The callbacks are bound to this object, so the handler must not be used once the table is gone
  // or moved.
  TSortHandler Handler() {
    TSortHandler h;
    h.Init(TSortHandler::TCompare::Bind<&THandlerTable::Compare>(this),
           TSortHandler::TExchange::Bind<&THandlerTable::Exchange>(this));
    return h;
  }
};

TEST(SorterTest, SortHandlerAlgorithmsOrderRandomTables) {
  std::mt19937 rng(4);
  enum { kSort, kIntro, kIntroNoDepth, kHeap, kSelection, kShaker };
  for (int algo : {kSort, kIntro, kIntroNoDepth, kHeap, kSelection, kShaker}) {
    for (int n : {1, 2, 3, 15, 16, 17, 18, 40, 500}) {
      for (int keyRange : {2, 1000000}) {
        THandlerTable t;
        // A margin on both sides checks that nothing outside lo..hi moves.
        t.Items = RandomTable(rng, n + 6, keyRange);
        auto before = t.Items;
        // Three spare entries stand on each side: for n = 1 the table has 7 entries, and lo and hi
        // are both 3.
        int lo = 3, hi = 3 + n - 1;
        TSortHandler h = t.Handler();
        switch (algo) {
          case kSort: h.Sort(lo, hi); break;
          case kIntro: h.IntroSort(lo, hi, 32); break;
          case kIntroNoDepth: h.IntroSort(lo, hi, 0); break;
          case kHeap: h.HeapSort(lo, hi); break;
          case kSelection: h.SelectionSort(lo, hi); break;
          case kShaker: h.ShakerSort(lo, hi); break;
        }
        std::vector<TEntry> expected = before;
        auto keyLess = [](const TEntry& a, const TEntry& b) { return a.Key < b.Key; };
        std::stable_sort(expected.begin() + lo, expected.begin() + hi + 1, keyLess);
        if (algo == kShaker) {
          EXPECT_EQ(t.Items, expected) << "stable, n=" << n;
        } else {
          EXPECT_EQ(Keys(t.Items), Keys(expected)) << "algo=" << algo << " n=" << n << " range=" << keyRange;
          // Whole entries here, because swapping a margin entry with one of equal key wouldn't
          // show in the keys.
          for (int i = 0; i < lo; ++i) EXPECT_EQ(t.Items[i], before[i]);
          for (int i = hi + 1; i < n + 6; ++i) EXPECT_EQ(t.Items[i], before[i]);
        }
      }
    }
  }
}

TEST(SorterTest, SortChoosesSelectionSortUpToSixteenEntries) {
  // Selection sort over 16 entries compares 15 + 14 + … + 1 = 120 times, whatever the data.
  std::mt19937 rng(5);
  THandlerTable t;
  t.Items = RandomTable(rng, 17, 1000);
  t.Handler().Sort(0, 15);
  EXPECT_EQ(t.Compares, 120);
  EXPECT_LE(t.Exchanges, 15);

  // 17 entries go through introsort's partitioning, which compares differently.
  THandlerTable u;
  u.Items.resize(17);
  for (int i = 0; i < 17; ++i) u.Items[i] = {i, i};  // sorted: one partition pass
  u.Handler().Sort(0, 16);
  // 136 is 17 * 16 / 2, the count selection sort would need for 17 entries.
  EXPECT_NE(u.Compares, 136);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(u.Items[i].Key, i);
}

TEST(SorterTest, ShakerSortCountsExchanges) {
  // A sorted range: one backward pass of hi - lo compares, no exchange.
  THandlerTable t;
  for (int i = 0; i < 10; ++i) t.Items.push_back({i, i});
  EXPECT_EQ(t.Handler().ShakerSort(0, 9), 0);
  EXPECT_EQ(t.Compares, 9);

  // Otherwise the exchanges are the inversions of the range.
  std::mt19937 rng(6);
  THandlerTable u;
  u.Items = RandomTable(rng, 60, 20);
  int inversions = 0;
  // Strictly greater, so equal keys count for nothing. Exchanging two neighbours that are out of
  // order removes exactly one inversion, which is why the two counts must match.
  for (int i = 0; i < 60; ++i)
    for (int j = i + 1; j < 60; ++j)
      if (u.Items[i].Key > u.Items[j].Key) ++inversions;
  EXPECT_EQ(u.Handler().ShakerSort(0, 59), inversions);
  EXPECT_EQ(u.Exchanges, inversions);

  THandlerTable empty;
  // The empty range must return before any compare, since at() would throw on the empty table.
  EXPECT_EQ(empty.Handler().ShakerSort(0, -1), 0);
}

}  // namespace
}  // namespace qv
