/*
 * Keeps strings with attached objects as reference-counted entries in a TList, where a null slot
 * stands for an entry not yet made. Sorting and searching are left to TSorter, which calls back
 * into GetCount, CompareItems, CompareWith and Exchange; both comparisons end in CompareStrings,
 * so the order follows the ignore-case setting. Code that must not fill empty slots reads through
 * RawItem, while GetItem creates the entry on demand. A change that can break the order of a
 * sorted list is followed by a new sort, since lookups then use binary search.
 */
#include "core/StringList.h"

#include <algorithm>

#include "core/UString.h"

namespace qv {

namespace {

char32_t NextCodePoint(const std::u16string& s, size_t& i) {
  char16_t c = s[i++];
  if (IsHighSurrogate(c) && i < s.size() && IsLowSurrogate(s[i])) return JoinSurrogates(c, s[i++]);
  return c;
}

// Folded order over whole strings: the difference of the first unequal folded
// code points, else of the lengths. Reading whole code points on both sides keeps
// the order transitive when a shorter string ends where the other has a surrogate
// pair, which a sorted list's binary search depends on.
int32_t CompareFolded(const std::u16string& a, const std::u16string& b) {
  size_t n = std::min(a.size(), b.size());
  size_t k = 0;
  while (k < n && a[k] == b[k]) ++k;
  // One string is a prefix of the other, or they are equal, so nothing needs folding: "ab" against
  // "abc" gives 2 - 3 = -1.
  if (k == a.size() || k == b.size()) return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
  if (k > 0 && IsHighSurrogate(a[k - 1])) --k;  // read the pair whole
  size_t i = k, j = k;
  while (i < a.size() && j < b.size()) {
    char32_t ca = FoldChar(NextCodePoint(a, i));
    char32_t cb = FoldChar(NextCodePoint(b, j));
    // Only the sign and zero matter to callers; code points are small enough that the signed
    // difference cannot overflow.
    if (ca != cb) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
  }
  return static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size());
}

}  // namespace

// Goes through the virtual setters, so a descendant that overrides them sees the copied values
// too. A null source or the entry itself changes nothing.
void TStringItem::Assign(TStringItem* other) {
  if (!other || other == this) return;
  SetText(other->Text());
  SetObject(other->Object());
}

// ---------------------------------------------------------------------------
// TStringList

TStringList::TStringList() : FItems(Create<TList>()) {}

// The entries must go while FItems still exists, and the base class is torn down last.
void TStringList::Destroy() {
  Clear();
  TRefObject::Free(FItems);
  FItems = nullptr;
  TSorter::Destroy();
}

TStringItem* TStringList::RawItem(int32_t index) const {
  return static_cast<TStringItem*>(FItems->GetItem(index));
}

TStringItem* TStringList::NewItem(const std::u16string& text, TObject* object) {
  TStringItem* item = CreateItem();
  item->SetText(text);
  item->SetObject(object);
  return item;
}

int32_t TStringList::GetCount() { return FItems->Count(); }

int32_t TStringList::CompareItems(int32_t i, int32_t j) {
  if (i == j) return 0;
  TStringItem* a = RawItem(i);
  TStringItem* b = RawItem(j);
  if (a && b) return CompareStrings(a->Text(), b->Text());
  if (!a && !b) return 0;
  return a ? 1 : -1;  // an empty slot sorts first
}

int32_t TStringList::CompareWith(const void* value, int32_t j) {
  const std::u16string& text = *static_cast<const std::u16string*>(value);
  TStringItem* item = RawItem(j);
  if (text.empty()) return item ? -1 : 0;
  if (!item) return 1;
  return CompareStrings(text, item->Text());
}

void TStringList::Exchange(int32_t i, int32_t j) { FItems->Exchange(i, j); }

void TStringList::Sort() { TSorter::Sort(); }

void TStringList::SortRange(int32_t lo, int32_t hi) {
  TSorter::SortRange(std::max(lo, 0), std::min(hi, GetCount() - 1));
}

TStringItem* TStringList::CreateItem() { return Create<TStringItem>(); }

bool TStringList::SameStrings(const std::u16string& a, const std::u16string& b) {
  // CompareFolded returns 0 only for equal lengths, so the length test changes no result and
  // merely spares the folding.
  if (FIgnoreCase) return a.size() == b.size() && CompareFolded(a, b) == 0;
  return a == b;
}

int32_t TStringList::CompareStrings(const std::u16string& a, const std::u16string& b) {
  if (FIgnoreCase) return CompareFolded(a, b);
  int r = a.compare(b);  // ordinal over UTF-16 code units, a shorter prefix first
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void TStringList::SetCount(int32_t n) {
  if (n < 0 || n > TList::kMaxCount) return;
  // Entries are released before the list shrinks, as their pointers would be lost afterwards. Each
  // slot is set to null at once so that no released entry stays reachable. When n is not below the
  // current count the loop does not run.
  for (int32_t i = GetCount() - 1; i >= n; --i) {
    TRefObject::Free(RawItem(i));
    FItems->SetItem(i, nullptr);
  }
  FItems->SetCount(n);
}

TStringItem* TStringList::GetItem(int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  TStringItem* item = RawItem(index);
  // Even a read fills the slot, so later calls return the same entry and what is written to it is
  // kept.
  if (!item) {
    item = CreateItem();
    FItems->SetItem(index, item);
  }
  return item;
}

std::u16string TStringList::GetString(int32_t index) {
  TStringItem* item = GetItem(index);
  return item ? item->Text() : std::u16string();
}

void TStringList::SetString(int32_t index, const std::u16string& text) {
  TStringItem* item = GetItem(index);
  if (!item) return;
  item->SetText(text);
  // The sort may move the entry, so index need not refer to it afterwards.
  if (FSorted) Sort();
}

TObject* TStringList::GetObject(int32_t index) {
  TStringItem* item = GetItem(index);
  return item ? item->Object() : nullptr;
}

void TStringList::SetObject(int32_t index, TObject* object) {
  if (TStringItem* item = GetItem(index)) item->SetObject(object);
}

void TStringList::Clear() {
  // Entries are reference-counted; FreeAll releases each one.
  FItems->FreeAll();
}

void TStringList::ClearWithObjects(bool freeObjects) {
  if (freeObjects) {
    for (int32_t i = 0; i < GetCount(); ++i) {
      TStringItem* item = RawItem(i);
      if (!item || !item->Object()) continue;
      TObject* object = item->Object();
      item->SetObject(nullptr);  // the entry no longer points at it while it goes
      TList::ReleaseOrFree(object);
    }
  }
  Clear();
}

// Existing entries are reused and overwritten in place rather than replaced. Empty slots of the
// source stay empty here, which is why it is read through RawItem and not GetItem.
void TStringList::Assign(TStringList* other) {
  if (!other || other == this) return;
  int32_t n = other->GetCount();
  SetCount(n);
  for (int32_t i = 0; i < n; ++i) {
    TStringItem* source = other->RawItem(i);
    if (source) {
      GetItem(i)->Assign(source);
    } else {
      TRefObject::Free(RawItem(i));
      FItems->SetItem(i, nullptr);
    }
  }
  if (FSorted) Sort();
}

void TStringList::AssignStrings(IStrings* source) {
  if (!source || source == static_cast<IStrings*>(this)) return;
  int32_t n = source->GetCount();
  SetCount(n);
  // Only texts are copied: an entry that was already here keeps its attached object.
  for (int32_t i = 0; i < n; ++i) GetItem(i)->SetText(source->GetString(i));
  if (FSorted) Sort();
}

// Entries are appended without regard to order and sorted once at the end, which avoids a search
// per entry. An empty source slot becomes an entry with empty text. An entry the list refuses is
// released here, since nothing else holds it.
void TStringList::AddList(TStringList* other) {
  if (!other) return;
  int32_t n = other->GetCount();  // fixed first: other may be this list
  for (int32_t i = 0; i < n; ++i) {
    TStringItem* item = CreateItem();
    if (TStringItem* source = other->RawItem(i)) item->Assign(source);
    if (FItems->Add(item) < 0) TRefObject::Free(item);
  }
  if (FSorted) Sort();
}

void TStringList::AddStrings(IStrings* source) {
  if (!source) return;
  int32_t n = source->GetCount();
  for (int32_t i = 0; i < n; ++i) {
    TStringItem* item = NewItem(source->GetString(i), nullptr);
    if (FItems->Add(item) < 0) TRefObject::Free(item);
  }
  if (FSorted) Sort();
}

int32_t TStringList::Add(const std::u16string& text) { return AddObject(text, nullptr); }

int32_t TStringList::AddObject(const std::u16string& text, TObject* object) {
  int32_t index = GetCount();
  // Find leaves the insertion position in index even when there is no match, so its result is not
  // needed. In an unsorted list index stays at the count, which appends.
  if (FSorted) Find(text, index);
  TStringItem* item = NewItem(text, object);
  if (!FItems->Insert(index, item)) {
    TRefObject::Free(item);
    return -1;
  }
  return index;
}

bool TStringList::Insert(int32_t index, const std::u16string& text) {
  if (index < 0 || index > GetCount()) return false;
  TStringItem* item = NewItem(text, nullptr);
  if (!FItems->Insert(index, item)) {
    TRefObject::Free(item);
    return false;
  }
  // In a sorted list the requested index is only provisional, since this sort decides the final
  // place.
  if (FSorted) Sort();
  return true;
}

void TStringList::Delete(int32_t index) { ExtractObject(index); }

// The object is read before the entry is released, because the entry holds the pointer. The object
// itself is not released, so a caller that owns it must take it from the result; Delete drops that
// result.
TObject* TStringList::ExtractObject(int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  TStringItem* item = RawItem(index);
  TObject* object = item ? item->Object() : nullptr;
  FItems->Delete(index);
  TRefObject::Free(item);
  return object;
}

int32_t TStringList::IndexOf(const std::u16string& text) {
  if (FSorted) {
    int32_t index;
    return Find(text, index) ? index : -1;
  }
  int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i) {
    TStringItem* item = RawItem(i);
    // An empty slot matches only an empty text, and no entry is created for it.
    if (item ? SameStrings(text, item->Text()) : text.empty()) return i;
  }
  return -1;
}

bool TStringList::Find(const std::u16string& text, int32_t& index) { return TSorter::Find(&text, index); }

bool TStringList::FindInRange(const std::u16string& text, int32_t lo, int32_t hi, int32_t& index) {
  return TSorter::FindInRange(&text, std::max(lo, 0), std::min(hi, GetCount() - 1), index);
}

// Turning sorting off leaves the entries in their present order; only turning it on moves them.
void TStringList::SetSorted(bool sorted) {
  if (sorted == FSorted) return;
  FSorted = sorted;
  if (sorted) Sort();
}

void TStringList::SetIgnoreCase(bool ignoreCase) {
  if (ignoreCase == FIgnoreCase) return;
  FIgnoreCase = ignoreCase;
  // Entries ordered under the old comparison would mislead the binary search under the new one.
  if (FSorted) Sort();
}

// ---------------------------------------------------------------------------
// TStrings

TStrings::TStrings() : FList(Create<TStringList>()) {}

void TStrings::Destroy() {
  TRefObject::Free(FList);
  FList = nullptr;
  TRefObject::Destroy();
}

}  // namespace qv
