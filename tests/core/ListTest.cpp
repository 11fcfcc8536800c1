/*
 * Tests an object list that stores plain pointers and leaves ownership to its caller. Adding takes
 * no reference and destroying the list frees nothing; only the freeing calls release counted
 * objects and delete the others. The tests follow capacity growth, bad indexes, nil slots, removal
 * by class, sorting, and lists touched again while their items are being destroyed. Where only
 * positions matter the entries are made-up pointers, and real objects appear where freeing, class
 * checks or values are involved.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/List.h"

using namespace qv;

namespace {

// Shared by all tests in this file, so each test that reads it sets it to 0 first.
int gPlainDestroyed = 0;

// An object that is not reference-counted: the list deletes it.
class TPlain : public TObject {
  QV_CLASS(TPlain, TObject)
 public:
  explicit TPlain(int value = 0) : Value(value) {}
  // Counts every way a TPlain can end, including a delete done by the list.
  ~TPlain() override { ++gPlainDestroyed; }
  int Value;
};

// This class and TItemB are siblings under TRefObject, so a class search can match one, or both
// through their base.
class TItemA : public TRefObject {
  QV_CLASS(TItemA, TRefObject)
 public:
  explicit TItemA(int value = 0) : Value(value) {}
  int Value;
};

class TItemB : public TRefObject {
  QV_CLASS(TItemB, TRefObject)
};

// Runs a callback while it is destroyed, to reach back into the list.
class THook : public TRefObject {
  QV_CLASS(THook, TRefObject)
 public:
  using TFn = void (*)(THook*);
  // Takes a plain function pointer, so a lambda passed here cannot capture. Callbacks reach their
  // data through Target or through static variables.
  explicit THook(TFn onDestroy) : OnDestroy(onDestroy) {}
  // Throws before the destruction proper has begun, so the object is still whole. A test can clear
  // the flag and free it again.
  void BeforeDestruction() override {
    if (ThrowOnFree) throw std::runtime_error("refused");
  }
  // The callback runs while the object is still intact; the base call that ends it comes last.
  void Destroy() override {
    if (OnDestroy) OnDestroy(this);
    TRefObject::Destroy();
  }
  TFn OnDestroy;
  bool ThrowOnFree = false;
  // The list to reach back into. It is not owned and must be set before a callback that uses it
  // can run.
  TList* Target = nullptr;
};

// Copies the entries in order, nil ones included, so a whole list can be compared at once.
std::vector<TObject*> Items(const TList& list) {
  std::vector<TObject*> v;
  for (int32_t i = 0; i < list.Count(); ++i) v.push_back(list.GetItem(i));
  return v;
}

// Yields distinct, non-null pointers for n from 1 up. Nothing lives at these addresses, so a list
// holding them may be cleared but never asked to free its items.
TObject* Fake(uintptr_t n) { return reinterpret_cast<TObject*>(n * 16); }

}  // namespace

TEST(List, GrowsThroughItsCapacitySteps) {
  Ref<TList> list = MakeRef<TList>();
  std::vector<int32_t> capacities;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(list->Add(Fake(i + 1)), i);
    // Notes a capacity only when it changes, which leaves one entry per growth step.
    if (capacities.empty() || capacities.back() != list->Capacity()) capacities.push_back(list->Capacity());
  }
  // Capacity rises by 4 up to 12, then by 16 up to 76, and doubles from there: 76, 152, 304.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 152, 304}));
  // Entries past the count are nil: growing inside the capacity shows them.
  list->SetCount(302);
  EXPECT_EQ(list->GetItem(300), nullptr);
  EXPECT_EQ(list->GetItem(301), nullptr);
}

TEST(List, RefusesTheLargestCounts) {
  Ref<TList> list = MakeRef<TList>();
  // Zero, negative and too large requests are all refused with false.
  EXPECT_FALSE(list->Grow(0));
  EXPECT_FALSE(list->Grow(-3));
  EXPECT_FALSE(list->Grow(TList::kMaxCount + 1));
  // SetCount ignores a count outside its range without reporting it, and nothing is allocated.
  list->SetCount(TList::kMaxCount + 1);
  list->SetCount(-1);
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Capacity(), 0);
  list->Add(Fake(1));
  // The count would reach 134,217,727.
  EXPECT_FALSE(list->Grow(TList::kMaxCount));
  // Adding INT32_MAX to the count of 1 does not fit in 32 bits, so the limit must hold without
  // relying on a wrapped sum.
  EXPECT_FALSE(list->Grow(INT32_MAX));
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Capacity(), 4);
}

TEST(List, IndexesOutsideTheListAreHarmless) {
  Ref<TList> list = MakeRef<TList>();
  TObject* a = Fake(1);
  TObject* b = Fake(2);
  list->Add(a);
  list->Add(b);
  // Covers an index below the range, the count itself as first invalid index, and one far beyond.
  for (int32_t bad : {-1, 2, 100}) {
    EXPECT_EQ(list->GetItem(bad), nullptr);
    list->SetItem(bad, Fake(9));
    list->Delete(bad);
    EXPECT_EQ(list->ExtractAt(bad), nullptr);
  }
  EXPECT_EQ(Items(*list), (std::vector<TObject*>{a, b}));
  // Exchange goes through GetItem/SetItem: the outside index reads nil, writes nothing.
  list->Exchange(0, 5);
  EXPECT_EQ(Items(*list), (std::vector<TObject*>{nullptr, b}));
  // Unlike an index past the end, a negative one is ignored and does not grow the list.
  list->Put(-1, a);
  EXPECT_EQ(list->Count(), 2);
}

TEST(List, PutPastTheCountGrowsWithNilEntries) {
  Ref<TList> list = MakeRef<TList>();
  // Writing slot 5 of an empty list makes the count 6 and fills slots 0 to 4 with nil.
  list->Put(5, Fake(7));
  ASSERT_EQ(list->Count(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list->GetItem(i), nullptr);
  EXPECT_EQ(list->GetItem(5), Fake(7));
  // Inside the count, Put only overwrites the slot.
  list->Put(2, Fake(3));
  EXPECT_EQ(list->Count(), 6);
  EXPECT_EQ(list->GetItem(2), Fake(3));
}

TEST(List, InsertDeleteRemoveAndLookups) {
  Ref<TList> list = MakeRef<TList>();
  TObject *a = Fake(1), *b = Fake(2), *c = Fake(3);
  EXPECT_EQ(list->First(), nullptr);
  EXPECT_EQ(list->Last(), nullptr);
  EXPECT_TRUE(list->Insert(0, b));
  EXPECT_TRUE(list->Insert(0, a));
  EXPECT_TRUE(list->Insert(2, c));  // at the count: appends
  // The count is 3, so 3 would still append, while 4 would leave a gap and is refused.
  EXPECT_FALSE(list->Insert(4, c));
  EXPECT_FALSE(list->Insert(-1, c));
  EXPECT_EQ(Items(*list), (std::vector<TObject*>{a, b, c}));
  EXPECT_EQ(list->First(), a);
  EXPECT_EQ(list->Last(), c);
  // Puts b in twice, at 1 and 3. Remove takes only the first and returns its old index, which
  // leaves a, c, b.
  list->Add(b);
  EXPECT_EQ(list->IndexOf(b), 1);
  EXPECT_EQ(list->Remove(b), 1);
  EXPECT_EQ(Items(*list), (std::vector<TObject*>{a, c, b}));
  EXPECT_EQ(list->Remove(Fake(99)), -1);
  EXPECT_EQ(list->ExtractAt(0), a);
  EXPECT_EQ(Items(*list), (std::vector<TObject*>{c, b}));
  // The slot freed by a delete is nil again.
  list->SetCount(3);
  EXPECT_EQ(list->GetItem(2), nullptr);
}

TEST(List, SetCountDropsWithoutFreeingAndAllocatesExactly) {
  Ref<TList> list = MakeRef<TList>();
  gPlainDestroyed = 0;
  std::vector<TPlain*> plain;
  for (int i = 0; i < 5; ++i) {
    plain.push_back(new TPlain(i));
    list->Add(plain.back());
  }
  // Shrinking forgets the last two pointers without deleting the objects; the plain vector still
  // knows them.
  list->SetCount(3);
  EXPECT_EQ(gPlainDestroyed, 0);
  // Growing back must show nil and not the old pointers, so the dropped slots have to be wiped.
  list->SetCount(5);
  EXPECT_EQ(list->GetItem(3), nullptr);
  EXPECT_EQ(list->GetItem(4), nullptr);
  list->SetCount(100);
  // SetCount allocates exactly what is asked for, where growth by Add would step from 76 to 152.
  EXPECT_EQ(list->Capacity(), 100);
  // The test owns the objects and deletes them. Clear then drops the stale pointers without
  // looking at them.
  for (TPlain* p : plain) delete p;
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Capacity(), 0);
}

TEST(List, PackKeepsOrderAndLeavesNilSlots) {
  Ref<TList> list = MakeRef<TList>();
  TObject *a = Fake(1), *b = Fake(2);
  // The cast gives every element the same type, which the braced list needs to be deduced.
  for (TObject* o : {a, (TObject*)nullptr, b, (TObject*)nullptr}) list->Add(o);
  list->Pack();
  EXPECT_EQ(Items(*list), (std::vector<TObject*>{a, b}));
  // Exposes the two slots freed by packing: they must be nil, not leftover copies of b.
  list->SetCount(4);
  EXPECT_EQ(Items(*list), (std::vector<TObject*>{a, b, nullptr, nullptr}));
}

TEST(List, FreeAllReleasesCountedAndDeletesPlain) {
  gPlainDestroyed = 0;
  Ref<TList> list = MakeRef<TList>();
  Ref<TItemA> shared = MakeRef<TItemA>();
  TRefObject::AddRef(shared.Get());  // the list's reference
  list->Add(shared.Get());
  list->Add(nullptr);
  list->Add(new TPlain);
  // Handles each entry by its kind: the counted one loses one reference and survives through
  // shared, nil is skipped, and the plain one is deleted.
  list->FreeAll();
  EXPECT_EQ(shared->RefCount(), 1);
  EXPECT_EQ(gPlainDestroyed, 1);
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Capacity(), 0);
}

TEST(List, FreeAllSafeKeepsItemsAddedWhileFreeing) {
  Ref<TList> list = MakeRef<TList>();
  // While it is being destroyed the hook adds a new entry to the very list that is freeing it.
  THook* hook = Create<THook>([](THook* h) { h->Target->Add(Fake(5)); });
  hook->Target = list.Get();
  list->Add(hook);
  list->FreeAllSafe();
  // The new entry is still there, so the list must have let go of its old items before freeing
  // them and must not reset itself afterwards.
  EXPECT_EQ(Items(*list), (std::vector<TObject*>{Fake(5)}));
  list->Clear();
}

TEST(List, ClearListGuardedRestoresTheVariableWhenAnExceptionPasses) {
  // A raw pointer, because ClearListGuarded works on the caller's variable itself.
  TList* list = Create<TList>();
  TList* saved = list;
  THook* refusing = Create<THook>(nullptr);
  refusing->ThrowOnFree = true;
  list->Add(refusing);
  EXPECT_THROW(ClearListGuarded(list), std::runtime_error);
  // Without the restored variable the caller would lose the list and could not free it.
  EXPECT_EQ(list, saved);
  // Lets the hook go this time, then drops any entry still pointing to it before the list itself
  // is freed.
  refusing->ThrowOnFree = false;
  refusing->Free();
  list->Clear();
  list->Free();
}

TEST(List, ClearListGuardedVariableIsNilDuringFree) {
  TList* list = Create<TList>();
  // Static, so that the lambda below can reach these variables without a capture.
  static TList* seen;
  // A non-null start value shows that the callback really ran and saw nil.
  seen = reinterpret_cast<TList*>(1);
  static TList** variable;
  variable = &list;
  list->Add(Create<THook>([](THook*) { seen = *variable; }));
  ClearListGuarded(list);
  EXPECT_EQ(seen, nullptr);
  EXPECT_NE(list, nullptr);
  list->Free();
}

TEST(List, FindClassAndDeleteClass) {
  Ref<TList> list = MakeRef<TList>();
  TItemA* a1 = Create<TItemA>(1);
  TItemB* b = Create<TItemB>();
  TItemA* a2 = Create<TItemA>(2);
  list->Add(a1);
  list->Add(b);
  list->Add(a2);
  int32_t index = -5;
  EXPECT_TRUE(list->FindClass(TItemB::StaticClassInfo(), index));
  EXPECT_EQ(index, 1);
  // A base class matches its descendants, so the first item already satisfies the search.
  EXPECT_TRUE(list->FindClass(TRefObject::StaticClassInfo(), index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(list->FindClass(TPlain::StaticClassInfo(), index));
  // When nothing matches, the index is left at the count, here 3.
  EXPECT_EQ(index, 3);

  // With both flags off the matches are only set to nil: the count stays 3 and the items live on,
  // which is why they can be put back below.
  EXPECT_EQ(list->DeleteClass(TItemA::StaticClassInfo(), false, false), 2);
  EXPECT_EQ(Items(*list), (std::vector<TObject*>{nullptr, b, nullptr}));
  list->Put(0, a1);
  list->Put(2, a2);
  list->Add(nullptr);
  // Removing keeps the other entries, nil ones included, in order.
  EXPECT_EQ(list->DeleteClass(TItemA::StaticClassInfo(), true, true), 2);
  EXPECT_EQ(Items(*list), (std::vector<TObject*>{b, nullptr}));
  EXPECT_EQ(list->DeleteClass(TPlain::StaticClassInfo(), true, true), 0);
  list->FreeAll();
  // An empty list, too, reports 0 deletions.
  EXPECT_EQ(Ref<TList>(Create<TList>())->DeleteClass(TObject::StaticClassInfo(), true, true), 0);
}

TEST(List, DeleteClassReleasesCountedItemsEvenWhenAskedForABaseClass) {
  gPlainDestroyed = 0;
  Ref<TList> list = MakeRef<TList>();
  Ref<TItemA> held = MakeRef<TItemA>();
  TRefObject::AddRef(held.Get());
  list->Add(held.Get());
  list->Add(new TPlain);
  // Both objects match TObject, so how to free each one must be decided by the object itself and
  // not by the class asked for.
  EXPECT_EQ(list->DeleteClass(TObject::StaticClassInfo(), true, true), 2);
  EXPECT_EQ(held->RefCount(), 1);  // released, not deleted under its other holder
  EXPECT_EQ(gPlainDestroyed, 1);
  EXPECT_EQ(list->Count(), 0);
}

TEST(List, SortsByFunctionAndByMethod) {
  Ref<TList> list = MakeRef<TList>();
  const int values[] = {5, 3, 9, 1, 7, 3, 0, 8};
  for (int v : values) list->Add(Create<TItemA>(v));
  // The sign of the difference decides: a negative result puts a first, which sorts upwards.
  list->Sort([](TObject* a, TObject* b) -> int32_t {
    return static_cast<TItemA*>(a)->Value - static_cast<TItemA*>(b)->Value;
  });
  std::vector<int> got;
  for (int32_t i = 0; i < list->Count(); ++i) got.push_back(list->ItemAs<TItemA>(i)->Value);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 3, 3, 5, 7, 8, 9}));

  struct TDescending {
    int Calls = 0;
    int32_t Compare(TObject* a, TObject* b) {
      ++Calls;
      return static_cast<TItemA*>(b)->Value - static_cast<TItemA*>(a)->Value;
    }
  } order;
  // Binds the method to this one object, so order must stay alive during the sort, and its Calls
  // field shows that the bound instance did the comparing.
  list->SortMethod(TList::TCompareMethod::Bind<&TDescending::Compare>(&order));
  got.clear();
  for (int32_t i = 0; i < list->Count(); ++i) got.push_back(list->ItemAs<TItemA>(i)->Value);
  EXPECT_EQ(got, (std::vector<int>{9, 8, 7, 5, 3, 3, 1, 0}));
  EXPECT_GT(order.Calls, 0);

  // The sorter's search compares an item pointer against the entries.
  Ref<TListSorter> sorter = MakeRef<TListSorter>(list.Get(), [](TObject* a, TObject* b) -> int32_t {
    return static_cast<TItemA*>(b)->Value - static_cast<TItemA*>(a)->Value;
  });
  // A separate object with value 7 that is not in the list, so it can be found only through the
  // comparison. In the descending order 9, 8, 7 its match has index 2.
  Ref<TItemA> probe = MakeRef<TItemA>(7);
  int32_t index = -1;
  EXPECT_TRUE(sorter->Find(probe.Get(), index));
  EXPECT_EQ(index, 2);
  // Destroying the list would not release the items made above, so they are freed explicitly.
  list->FreeAll();
}

TEST(List, DestroyLeavesItemsAlone) {
  gPlainDestroyed = 0;
  // Lives on the stack, so a list that deleted its items would break at once. The count is read
  // while the object is still alive and must be 0.
  TPlain plain;
  {
    Ref<TList> list = MakeRef<TList>();
    list->Add(&plain);
  }
  EXPECT_EQ(gPlainDestroyed, 0);
}
