/*
 * Exercises TStringList: how it orders and looks up texts, treats empty slots and bad indexes, and
 * lets go of attached objects, then how it trades contents with other lists and with TStrings
 * through IStrings. Most tests take a list from NewList, change it by public calls and compare the
 * texts Strings copies out with a literal vector. Order and lookup are tested together, because a
 * sorted list can find an entry only by the comparison that placed it. The object helpers count
 * destructions into an int of the test, which has to outlive them.
 */
#include "core/StringList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/UString.h"

namespace qv {
namespace {

// Reading changes the list: GetString turns an empty slot into an entry with empty text, after
// which CompareItems and CompareWith answer differently for that position.
std::vector<std::u16string> Strings(TStringList* l) {
  std::vector<std::u16string> v;
  for (int32_t i = 0; i < l->GetCount(); ++i) v.push_back(l->GetString(i));
  return v;
}

// Both modes are set while the list is still empty, so neither switch has anything to reorder.
Ref<TStringList> NewList(bool sorted = false, bool ignoreCase = false) {
  auto l = MakeRef<TStringList>();
  l->SetIgnoreCase(ignoreCase);
  l->SetSorted(sorted);
  return l;
}

// Counts its destructions; optionally checks the list no longer points at it.
class TTracked : public TRefObject {
  QV_CLASS(TTracked, TRefObject)
 public:
  explicit TTracked(int* destroyed, TStringList* list = nullptr, int index = -1)
      : FDestroyed(destroyed), FList(list), FIndex(index) {}
  // The list is queried before the base call, while this object is still whole.
  void Destroy() override {
    ++*FDestroyed;
    if (FList) SeenInList = FList->GetObject(FIndex) == this;
    TRefObject::Destroy();
  }
  // Static, so the answer outlives the object. A test presets it to true, so a false afterwards
  // also proves that Destroy ran and looked.
  static inline bool SeenInList = false;

 private:
  int* FDestroyed;
  TStringList* FList;
  // Must equal the position at which the test adds the object, or the comparison in Destroy says
  // nothing.
  int FIndex;
};

// Has no reference count, so a list told to dispose of it has to delete it. Where the list does
// not own its objects it may live on the stack.
class TPlain : public TObject {
 public:
  explicit TPlain(int* destroyed) : FDestroyed(destroyed) {}
  ~TPlain() override { ++*FDestroyed; }

 private:
  int* FDestroyed;
};

TEST(StringListTest, SortedAddKeepsDuplicates) {
  auto l = NewList(true);
  EXPECT_EQ(l->Add(u"b"), 0);
  EXPECT_EQ(l->Add(u"a"), 0);
  int32_t third = l->Add(u"b");
  // The new text equals the entry at 1, so landing before it or after it is equally right; lookups
  // of equal entries are checked just as loosely.
  EXPECT_TRUE(third == 1 || third == 2);
  EXPECT_EQ(Strings(l.Get()), (std::vector<std::u16string>{u"a", u"b", u"b"}));
  int32_t i = l->IndexOf(u"b");
  EXPECT_TRUE(i == 1 || i == 2);
  EXPECT_EQ(l->IndexOf(u"c"), -1);
  EXPECT_EQ(l->IndexOf(u"B"), -1);
}

TEST(StringListTest, SortedRandomStringsInBothCaseModes) {
  // A fixed seed repeats the same strings on each run, so a failure can be reproduced.
  std::mt19937 rng(11);
  // Mixes plain case pairs with letters that are harder to fold: U+01C5 with U+01C6, the sharp s,
  // the Kelvin sign that folds to k, and U+FF5E, which lies above the surrogates.
  const std::u16string alphabet = u"aAbBzZ\u00E9\u00C9\u01C5\u01C6\u00DF\u212Ak\uFF5E";
  for (bool ignoreCase : {false, true}) {
    auto l = NewList(true, ignoreCase);
    std::vector<std::u16string> added;
    for (int n = 0; n < 400; ++n) {
      std::u16string s;
      int len = std::uniform_int_distribution<int>(0, 4)(rng);
      for (int k = 0; k < len; ++k) s += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
      if (s.empty()) s = u"x";
      // Gives 8 of the 400 strings a surrogate pair at the end.
      if (n % 50 == 0) s += u"\U0001F600";
      added.push_back(s);
      ASSERT_GE(l->Add(s), 0);
    }
    std::vector<std::u16string> got = Strings(l.Get());
    // Every string kept, in order under the list's comparison.
    std::vector<std::u16string> a = got, b = added;
    // Sorting copies of both sides the same way compares them as collections, so a lost or doubled
    // string shows whatever order the list chose.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    for (size_t i = 1; i < got.size(); ++i)
      ASSERT_LE(l->CompareStrings(got[i - 1], got[i]), 0) << "ignoreCase=" << ignoreCase << " at " << i;
    // Only the exact mode has a single right sequence. When case is ignored, texts such as "a" and
    // "A" are equal and may stand either way round.
    if (!ignoreCase) {
      std::vector<std::u16string> ordinal = added;
      std::sort(ordinal.begin(), ordinal.end());  // code-unit order, a prefix first
      EXPECT_EQ(got, ordinal);
    }
    for (auto& s : added) {
      int32_t i = l->IndexOf(s);
      ASSERT_GE(i, 0);
      // Equal texts make the index ambiguous, so the text found is compared, not its position.
      EXPECT_TRUE(l->SameStrings(l->GetString(i), s));
    }
  }
}

TEST(StringListTest, IgnoreCaseUsesSimpleFolding) {
  // Simple folding maps one code point to one code point. The sharp s therefore does not become
  // "ss", and the first pair stays different at 6 against 7 letters.
  struct TCase {
    std::u16string A, B;
    bool Same;
  } cases[] = {
      {u"Stra\u00DFe", u"STRASSE", false},
      {u"\u01C5", u"\u01C6", true},
      {u"Ab", u"aB", true},
      {u"\u212A", u"k", true},
      {u"a", u"ab", false},
  };
  auto l = NewList(false, true);
  auto exact = NewList(false, false);
  for (auto& c : cases) {
    EXPECT_EQ(l->SameStrings(c.A, c.B), c.Same);
    EXPECT_EQ(l->CompareStrings(c.A, c.B) == 0, c.Same);
    EXPECT_FALSE(exact->SameStrings(c.A, c.B));
    l->Clear();
    // Puts the wanted entry at 1, so a hit cannot be confused with a default of 0.
    l->Add(u"other");
    l->Add(c.A);
    EXPECT_EQ(l->IndexOf(c.B), c.Same ? 1 : -1);
  }
  // The results are exactly -1 and 1, not just negative and positive, and a prefix sorts before
  // the longer text.
  EXPECT_EQ(exact->CompareStrings(u"ab", u"abc"), -1);
  EXPECT_EQ(exact->CompareStrings(u"abd", u"abc"), 1);
  EXPECT_EQ(exact->CompareStrings(u"B", u"a"), -1);
  // Code units, not code points: a surrogate sorts before U+FF5E.
  EXPECT_EQ(exact->CompareStrings(u"\U0001F600", u"\uFF5E"), -1);
}

TEST(StringListTest, FoldedOrderStaysTransitiveAcrossSurrogatePairs) {
  // A shorter string ending where the other holds a pair must not compare the
  // lone high surrogate, or these three form a cycle and binary search misses.
  const std::u16string a = u"z\uFF5E", b = u"z\uFF5E\u01C6k", c = u"Z\U0001F600";
  auto l = NewList(true, true);
  EXPECT_LT(l->CompareStrings(a, b), 0);
  EXPECT_LT(l->CompareStrings(b, c), 0);
  // Folded order ranks U+FF5E below U+1F600, as code points do. Here a has 2 units and c has 3, so
  // looking at just the 2 shared units would meet the surrogate D83D, rank it below FF5E and put c
  // before a, although a < b < c.
  EXPECT_LT(l->CompareStrings(a, c), 0);
  EXPECT_GT(l->CompareStrings(c, a), 0);
  // The list grows to 5, 10 and 15 entries, so the lookups probe different middle positions in
  // each round.
  for (int round = 0; round < 3; ++round) {
    for (auto& s : {c, a, b, a, c}) l->Add(s);
    for (auto& s : {a, b, c}) EXPECT_GE(l->IndexOf(s), 0);
  }
  EXPECT_TRUE(l->SameStrings(u"\U00010400x", u"\U00010428X"));  // folding above U+FFFF
  EXPECT_FALSE(l->SameStrings(u"\U00010400", u"\U00010400x"));
}

TEST(StringListTest, SwitchingModesSorts) {
  auto l = NewList();
  for (auto s : {u"b", u"C", u"a", u"B"}) l->Add(s);
  l->SetSorted(true);
  EXPECT_EQ(Strings(l.Get()), (std::vector<std::u16string>{u"B", u"C", u"a", u"b"}));
  // On a sorted list the switch has to reorder at once, since the old order puts capitals first
  // and would mislead a search by the new comparison.
  l->SetIgnoreCase(true);
  auto s = Strings(l.Get());
  EXPECT_EQ(s[0], u"a");
  EXPECT_TRUE(UnicodeSameText(s[1], u"b") && UnicodeSameText(s[2], u"b"));
  EXPECT_EQ(s[3], u"C");

  // Insert and SetString on a sorted list sort the whole list again.
  ASSERT_TRUE(l->Insert(0, u"zz"));
  // The index given to Insert does not last: "zz" went in at 0 and ends at 4. In the same way "0"
  // written at 4 moves to 0, so an index held across such calls is stale.
  EXPECT_EQ(l->GetString(4), u"zz");
  l->SetString(4, u"0");
  EXPECT_EQ(l->GetString(0), u"0");
}

TEST(StringListTest, EmptySlots) {
  auto l = NewList();
  l->SetCount(3);
  l->Sort();
  EXPECT_EQ(l->GetCount(), 3);
  std::u16string empty;
  // An empty slot against the empty text: 0; a created entry with empty text: -1.
  EXPECT_EQ(l->CompareWith(&empty, 1), 0);
  EXPECT_EQ(l->GetString(1), u"");
  // Same call as two lines up with another answer, because GetString has created the entry in
  // between. The order of these steps matters.
  EXPECT_EQ(l->CompareWith(&empty, 1), -1);
  std::u16string x = u"x";
  EXPECT_EQ(l->CompareWith(&x, 0), 1);
  EXPECT_EQ(l->CompareItems(0, 2), 0);   // both slots
  EXPECT_EQ(l->CompareItems(0, 1), -1);  // a slot sorts before an entry
  EXPECT_EQ(l->CompareItems(1, 0), 1);
  EXPECT_EQ(l->IndexOf(u""), 0);  // unsorted: a slot matches the empty text

  l->SetString(2, u"c");
  l->SetSorted(true);
  EXPECT_EQ(Strings(l.Get()), (std::vector<std::u16string>{u"", u"", u"c"}));
}

TEST(StringListTest, BadIndexesAreHarmless) {
  auto l = NewList();
  l->Add(u"a");
  int destroyed = 0;
  TPlain plain(&destroyed);
  EXPECT_EQ(l->GetString(-1), u"");
  EXPECT_EQ(l->GetString(1), u"");
  EXPECT_EQ(l->GetItem(1), nullptr);
  EXPECT_EQ(l->GetObject(5), nullptr);
  l->SetString(1, u"x");
  l->SetObject(-1, &plain);
  EXPECT_FALSE(l->Insert(2, u"x"));
  EXPECT_FALSE(l->Insert(-1, u"x"));
  EXPECT_EQ(l->ExtractObject(1), nullptr);
  l->Delete(7);
  l->SortRange(-5, 100);  // clamped
  EXPECT_EQ(Strings(l.Get()), (std::vector<std::u16string>{u"a"}));
  // Insert takes indexes from 0 up to the count. With one entry, 1 appends, while 2 was refused
  // above.
  EXPECT_TRUE(l->Insert(1, u"b"));  // at the count: appended
  EXPECT_EQ(Strings(l.Get()), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST(StringListTest, ObjectsAreNotOwnedUnlessAsked) {
  // Taken before the list and the object exist, so the closing comparison covers both.
  size_t liveBefore = TRefObject::LiveObjectCount();
  int destroyed = 0;
  auto l = NewList();
  TTracked* kept = Create<TTracked>(&destroyed);
  l->AddObject(u"kept", kept);
  l->AddObject(u"other", nullptr);
  EXPECT_EQ(l->GetObject(0), kept);
  EXPECT_EQ(l->ExtractObject(0), kept);
  EXPECT_EQ(l->GetCount(), 1);
  l->AddObject(u"again", kept);
  // Extraction removed the first entry, so "other" is now at 0 and "again", which carries the
  // object, at 1.
  l->Delete(1);
  l->SetObject(0, kept);
  l->SetCount(0);
  l->AddObject(u"last", kept);
  l->Clear();
  EXPECT_EQ(destroyed, 0);
  // Still the one reference from Create: the list stores the pointer without adding its own, so
  // the test must free the object itself.
  EXPECT_EQ(kept->RefCount(), 1);
  kept->Free();
  EXPECT_EQ(destroyed, 1);
  l = nullptr;
  EXPECT_EQ(TRefObject::LiveObjectCount(), liveBefore);
}

TEST(StringListTest, ClearWithObjectsReleasesOrDeletes) {
  int destroyed = 0;
  auto l = NewList();
  TTracked* shared = Create<TTracked>(&destroyed);
  // Raises the count to 2, so the release by the list leaves 1 and the object survives.
  TRefObject::AddRef(shared);  // someone else holds it too
  l->AddObject(u"shared", shared);
  l->AddObject(u"owned", Create<TTracked>(&destroyed, l.Get(), 1));
  l->AddObject(u"plain", new TPlain(&destroyed));
  l->SetCount(4);  // an empty slot
  TTracked::SeenInList = true;
  l->ClearWithObjects(true);
  EXPECT_FALSE(TTracked::SeenInList);  // the entry let go of its object first
  // These are "owned" and "plain"; "shared" merely lost a reference.
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(l->GetCount(), 0);
  EXPECT_EQ(shared->RefCount(), 1);
  shared->Free();
  EXPECT_EQ(destroyed, 3);

  TTracked* alive = Create<TTracked>(&destroyed);
  l->AddObject(u"x", alive);
  l->ClearWithObjects(false);
  EXPECT_EQ(destroyed, 3);
  alive->Free();
}

TEST(StringListTest, CopyingBetweenLists) {
  int destroyed = 0;
  TPlain tag(&destroyed);
  auto src = NewList();
  src->AddObject(u"b", &tag);
  src->Add(u"a");
  // The third position is an empty slot, so the copies below must cope with one.
  src->SetCount(3);

  auto dst = NewList();
  dst->AddObject(u"old1", &tag);
  for (auto s : {u"old2", u"old3", u"old4"}) dst->Add(s);
  dst->Assign(src.Get());
  EXPECT_EQ(Strings(dst.Get()), (std::vector<std::u16string>{u"b", u"a", u""}));
  EXPECT_EQ(dst->GetObject(0), &tag);
  EXPECT_EQ(dst->GetObject(1), nullptr);

  dst->SetSorted(true);
  dst->AddList(src.Get());  // appended, then sorted once
  EXPECT_EQ(Strings(dst.Get()), (std::vector<std::u16string>{u"", u"", u"a", u"a", u"b", u"b"}));
  // Both "b" entries carry the tag, so their order among themselves does not matter.
  EXPECT_EQ(dst->GetObject(5), &tag);
  EXPECT_EQ(dst->GetObject(4), &tag);

  auto self = NewList();
  self->Add(u"x");
  // Source and target are the same list, so the number to copy has to be fixed before appending; a
  // loop that followed the growing count would not end.
  self->AddList(self.Get());
  EXPECT_EQ(Strings(self.Get()), (std::vector<std::u16string>{u"x", u"x"}));
  self->Assign(self.Get());
  EXPECT_EQ(self->GetCount(), 2);
}

TEST(StringListTest, StringsInterface) {
  auto strings = MakeRef<TStrings>();
  IStrings* is = strings.Get();
  EXPECT_EQ(is->Add(u"one"), 0);
  EXPECT_TRUE(is->Insert(0, u"zero"));
  is->SetString(1, u"One");
  EXPECT_EQ(is->GetCount(), 2);
  EXPECT_EQ(is->GetString(1), u"One");

  auto list = NewList();
  list->Add(u"keep?");
  IStrings* il = list.Get();
  il->CopyStrings(is);  // a string list replaces
  EXPECT_EQ(Strings(list.Get()), (std::vector<std::u16string>{u"zero", u"One"}));
  is->CopyStrings(il);  // TStrings appends
  EXPECT_EQ(Strings(strings->List()), (std::vector<std::u16string>{u"zero", u"One", u"zero", u"One"}));

  list->SetSorted(true);
  list->AddStrings(is);
  EXPECT_EQ(Strings(list.Get()),
            (std::vector<std::u16string>{u"One", u"One", u"One", u"zero", u"zero", u"zero"}));
  // Replaces the six entries with the source's four and puts them in order, although the source
  // itself is unsorted.
  list->AssignStrings(strings.Get());
  EXPECT_EQ(Strings(list.Get()), (std::vector<std::u16string>{u"One", u"One", u"zero", u"zero"}));

  is->Delete(0);
  is->SetCount(1);
  EXPECT_EQ(is->GetString(0), u"One");
  is->Clear();
  EXPECT_EQ(is->GetCount(), 0);
}

TEST(StringListTest, FindInRangeClampsToTheList) {
  auto l = NewList(true);
  for (auto s : {u"b", u"d", u"f"}) l->Add(s);
  // A value no search can return, which shows that index is written.
  int32_t index = -9;
  EXPECT_TRUE(l->FindInRange(u"f", -3, 99, index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(l->FindInRange(u"g", 0, 99, index));
  // On a miss, index is where the text would be inserted: "g" goes after all three, and "c" below
  // goes to 1, between "b" and "d".
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(l->FindInRange(u"a", -3, 1, index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(l->Find(u"d", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(l->Find(u"c", index));
  EXPECT_EQ(index, 1);
}

// A descendant with richer entries: every entry, slots included, comes from CreateItem.
class TTaggedItem : public TStringItem {
  QV_CLASS(TTaggedItem, TStringItem)
};
class TTaggedList : public TStringList {
  QV_CLASS(TTaggedList, TStringList)
 public:
  TStringItem* CreateItem() override { return Create<TTaggedItem>(); }
};

TEST(StringListTest, DescendantsCreateTheirEntries) {
  auto l = MakeRef<TTaggedList>();
  l->Add(u"a");
  // Position 1 starts as a slot with no text ever set, so its entry has to come from the override
  // as well.
  l->SetCount(2);
  EXPECT_TRUE(l->GetItem(0)->Is<TTaggedItem>());
  EXPECT_TRUE(l->GetItem(1)->Is<TTaggedItem>());
}

}  // namespace
}  // namespace qv
