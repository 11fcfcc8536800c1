/*
 * Builds, edits and reads reference-counted JSON trees. A container item owns a list, the list
 * holds a reference to each member, and the links back up (Parent, Index, Owner) are uncounted, so
 * code that moves a member has to keep them in step. Put adds or replaces, Insert opens a slot in
 * the middle, and Extract and Clear remove; the path functions are built on these. Parsing runs
 * the text parser against a builder, which puts each reported item into the innermost open list,
 * then hands the finished root to the caller.
 */
#include "data/Json.h"

#include <algorithm>

#include "core/UString.h"

namespace qv {

namespace {

// Calls f for each non-empty part of a dotted path, as UTF-8; stops when f answers false.
template <class F>
bool ForEachPathPart(const std::u16string& path, F&& f) {
  // Empty parts are skipped: "a..b." yields "a" and "b". An empty path yields no part, so a walk
  // along it stays at its starting item.
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find(u'.', start);
    size_t end = dot == std::u16string::npos ? path.size() : dot;
    if (end > start && !f(TByteString::FromText(path.substr(start, end - start)))) return false;
    if (dot == std::u16string::npos) break;
    start = dot + 1;
  }
  return true;
}

TByteString PrivateCopy(const TByteString& s) {
  TByteString copy;
  s.Copy(copy, 0, kMaxCount, true);
  return copy;
}

}  // namespace

// ---------------------------------------------------------------- TJSONItem

void TJSONItem::Destroy() {
  // An item destroyed while still listed would leave a dead pointer in Items. List code that drops
  // a member clears its Parent first, which turns this into a no-op.
  Detach(this);
  TRefObject::Destroy();
}

TJSONItem* TJSONItem::DoClone() const { return NewJsonNull(); }

std::u16string TJSONItem::GetString(const TJSONItem* item) { return item ? item->Text.GetText() : std::u16string(); }

// The kind is not consulted: a string or boolean is converted from its text like a number. Only
// nil and containers give def without a conversion.
int32_t TJSONItem::GetInteger(const TJSONItem* item, int32_t def) {
  if (!item || IsContainer(item)) return def;
  return item->Text.ToIntDef(def);
}

double TJSONItem::GetFloat(const TJSONItem* item, double def) {
  if (!item || IsContainer(item)) return def;
  return item->Text.ToFloatDef(def);
}

TByteString TJSONItem::GetName(const TJSONItem* item) {
  return item && item->Parent ? TJSONList::GetName(item->Parent, item->Index) : TByteString();
}

// An empty container has no names to tell its kind by, so it passes both as an array and as an
// object.
bool TJSONItem::IsArray(const TJSONItem* item) {
  uint8_t kind = GetKind(item);
  return kind == jvArray || (kind == jvObject && TJSONList::GetCount(GetList(item)) == 0);
}

bool TJSONItem::IsObject(const TJSONItem* item) {
  uint8_t kind = GetKind(item);
  return kind == jvObject || (kind == jvArray && TJSONList::GetCount(GetList(item)) == 0);
}

// Parts are matched against member names only, so "0" does not address the first element of an
// array. A scalar before the last part has no list, which ends the walk with nil.
TJSONItem* TJSONItem::FindPath(TJSONItem* item, const std::u16string& path) {
  TJSONItem* current = item;
  bool found = ForEachPathPart(path, [&](const TByteString& name) {
    TJSONList* list = GetList(current);
    int32_t index = TJSONList::IndexOfName(list, name);
    current = index >= 0 ? TJSONList::Get(list, index) : nullptr;
    return current != nullptr;
  });
  return found ? current : nullptr;
}

// With {"a":1,"b":2} and the path "a.c", the scalar under "a" is dropped and the tree becomes
// {"b":2,"a":{"c":{}}}. The walk never stops early, so its result is not checked.
TJSONItem* TJSONItem::ForcePath(TJSONItem* item, const std::u16string& path) {
  if (!IsContainer(item)) return nullptr;
  TJSONItem* current = item;
  ForEachPathPart(path, [&](const TByteString& name) {
    TJSONList* list = GetList(current);
    int32_t index = TJSONList::IndexOfName(list, name);
    if (index >= 0) {
      TJSONItem* member = TJSONList::Get(list, index);
      if (IsContainer(member)) {
        current = member;
        return true;
      }
      // A scalar in the way gives place to a container, appended at the end.
      TRefObject::Release(TJSONList::Extract(list, index));
    }
    TJSONItem* container = NewJsonObject();
    TJSONList::Put(list, name, container);
    current = container;
    return true;
  });
  return current;
}

// "a.b.c" forces "a.b" and leaves "c" in path. The path is shortened even when the returned parent
// is nil.
TJSONItem* SplitJsonParentPath(TJSONItem* item, std::u16string& path) {
  size_t dot = path.rfind(u'.');
  if (dot == std::u16string::npos) return item;
  TJSONItem* parent = TJSONItem::ForcePath(item, path.substr(0, dot));
  path = path.substr(dot + 1);
  return parent;
}

// The caller gives up its reference to value in either case: the list takes it, or it is freed
// here. A path ending in "." has an empty last part and stores nothing.
TJSONItem* TJSONItem::SetPath(TJSONItem* item, const std::u16string& path, TJSONItem* value) {
  std::u16string last = path;
  TJSONItem* parent = SplitJsonParentPath(item, last);
  if (parent && IsContainer(parent) && !last.empty()) {
    TJSONList::PutText(GetList(parent), last, value);
    return value;
  }
  TRefObject::Free(value);
  return nullptr;
}

// The reference the list held passes to the caller, who must release the item or put it elsewhere.
void TJSONItem::Detach(TJSONItem* item) {
  if (item && item->Parent) TJSONList::Extract(item->Parent, item->Index);
}

// ---------------------------------------------------------------- values and containers

TJSONItem* TJSONValue::DoClone() const { return Create<TJSONValue>(PrivateCopy(Text), Kind); }

// Owner is an uncounted link back; counting it would form a cycle that keeps both objects alive.
TJSONObject::TJSONObject() : List(Create<TJSONList>()) { List->Owner = this; }

void TJSONObject::Destroy() {
  if (List) {
    TJSONList::Clear(List);
    // A list that is still referenced elsewhere outlives this container, so it must not go on
    // pointing to it.
    List->Owner = nullptr;
    TRefObject::Release(List);
    List = nullptr;
  }
  TJSONItem::Destroy();
}

// The kind follows from the names, not from how the container was created: one from NewJsonObject
// reads as jvArray until a named member arrives.
uint8_t TJSONObject::DoGetKind() const { return TextArrayCount(List->Names) > 0 ? jvObject : jvArray; }

TJSONItem* TJSONObject::DoClone() const {
  TJSONItem* copy = NewJsonObject();
  Assign(copy, this);
  return copy;
}

// dest is emptied before source is read, so they must be different containers. A source without a
// list leaves dest empty.
void TJSONObject::Assign(TJSONItem* dest, const TJSONItem* source) {
  TJSONList* target = GetList(dest);
  if (!target) return;
  TJSONList::Clear(target);
  TJSONList* from = GetList(source);
  if (!from) return;
  bool object = GetKind(source) == jvObject;
  for (int32_t i = 0; i < from->Count; ++i) {
    TJSONItem* copy = Clone(from->Items[i]);
    if (!copy) continue;
    // An unnamed member of an object gives an empty name here, for which Put appends.
    if (object)
      TJSONList::Put(target, TJSONList::GetName(from, i), copy);
    else
      TJSONList::Add(target, copy);
  }
}

// ---------------------------------------------------------------- TJSONList

void TJSONList::Destroy() {
  Clear(this);
  TRefObject::Destroy();
}

// Items.size() is the capacity and Count the used part; the slots between them are null. Capacity
// goes from 0 to 8, then to 16, 32 and so on.
void TJSONList::Grow() {
  if (Count < static_cast<int32_t>(Items.size())) return;
  Items.resize(std::max<size_t>(size_t(Count) * 2, 8), nullptr);
}

TJSONItem* TJSONList::Get(const TJSONList* list, int32_t index) {
  return list && index >= 0 && index < list->Count ? list->Items[index] : nullptr;
}

TByteString TJSONList::GetName(const TJSONList* list, int32_t index) {
  if (!list || index < 0 || index >= TextArrayCount(list->Names)) return TByteString();
  return list->Names.Texts[index];
}

// An empty name never matches. Put relies on this to append unnamed members, and the blank entries
// that pad Names stay unfindable.
int32_t TJSONList::IndexOfName(TJSONList* list, const TByteString& name) {
  if (!list || name.IsEmpty()) return -1;
  return TextArrayIndexOf(list->Names, name, false, false);
}

int32_t TJSONList::IndexOf(TJSONList* list, const std::u16string& name) {
  return IndexOfName(list, TByteString::FromText(name));
}

TJSONItem* TJSONList::ItemByName(TJSONList* list, const std::u16string& name) {
  return Get(list, IndexOf(list, name));
}

int32_t TJSONList::Put(TJSONList* list, const TByteString& name, TJSONItem* item) {
  if (!list) return -1;
  // Detaching comes before the lookup, because an item already in this list shifts the positions
  // behind it when it leaves.
  TJSONItem::Detach(item);
  int32_t position = IndexOfName(list, name);
  if (!item) {
    if (position >= 0) TRefObject::Release(Extract(list, position));
    return position;
  }
  if (position < 0) {
    list->Grow();
    position = list->Count++;
    // Names is filled only as far as needed. If two unnamed members precede this one, position is
    // 2 and two blanks are added first, so that entry i still names member i.
    if (!name.IsEmpty()) {
      while (TextArrayCount(list->Names) < position) TextArrayAdd(list->Names, TByteString());
      TextArrayAdd(list->Names, name);
    }
  } else {
    TJSONItem* old = list->Items[position];
    // With Parent cleared, destroying the old member cannot extract it from the list and shift the
    // slot about to be reused.
    old->Parent = nullptr;
    TRefObject::Release(old);
  }
  list->Items[position] = item;
  item->Parent = list;
  item->Index = position;
  return position;
}

int32_t TJSONList::PutText(TJSONList* list, const std::u16string& name, TJSONItem* item) {
  return Put(list, TByteString::FromText(name), item);
}

int32_t TJSONList::Add(TJSONList* list, TJSONItem* item) { return Put(list, TByteString(), item); }

bool TJSONList::Insert(TJSONList* list, int32_t index, TJSONItem* item) {
  if (!list || !item || index < 0 || index > list->Count) return false;
  TJSONItem::Detach(item);
  // Detaching may have shortened this same list. Moving member 0 of three to index 3 leaves two
  // members, so the index becomes 2 and the item ends up last.
  index = std::min(index, list->Count);
  list->Grow();
  ++list->Count;
  for (int32_t i = list->Count - 1; i > index; --i) {
    list->Items[i] = list->Items[i - 1];
    list->Items[i]->Index = i;
  }
  list->Items[index] = item;
  item->Parent = list;
  item->Index = index;
  // The new member is unnamed, but a blank entry is needed so that later names stay beside their
  // members. Past the end of Names there is nothing to shift.
  if (index < TextArrayCount(list->Names)) TextArrayInsert(list->Names, index, TByteString());
  return true;
}

// The list's reference goes to the caller. Later members move down one slot and get a new Index,
// and the freed last slot is nulled.
TJSONItem* TJSONList::Extract(TJSONList* list, int32_t index) {
  if (!list || index < 0 || index >= list->Count) return nullptr;
  TJSONItem* item = list->Items[index];
  --list->Count;
  item->Parent = nullptr;
  if (index < TextArrayCount(list->Names)) TextArrayDelete(list->Names, index);
  for (int32_t i = index; i < list->Count; ++i) {
    list->Items[i] = list->Items[i + 1];
    list->Items[i]->Index = i;
  }
  list->Items[list->Count] = nullptr;
  return item;
}

void TJSONList::Clear(TJSONList* list) {
  if (!list) return;
  std::vector<TJSONItem*> members;
  // The list is already empty before the first release, so code run by a member's destruction
  // finds no half-cleared state.
  members.swap(list->Items);
  int32_t count = list->Count;
  list->Count = 0;
  TextArrayClear(list->Names);
  for (int32_t i = 0; i < count; ++i) {
    members[i]->Parent = nullptr;
    TRefObject::Release(members[i]);
  }
}

// ---------------------------------------------------------------- constructors

TJSONItem* NewJsonNull() { return Create<TJSONItem>(); }
TJSONItem* NewJsonValue(const TByteString& text, uint8_t kind) { return Create<TJSONValue>(text, kind); }
TJSONItem* NewJsonInteger(int32_t value) { return Create<TJSONValue>(IntToByteString(value), jvInteger); }
TJSONItem* NewJsonFloat(double value, int32_t digits) {
  return Create<TJSONValue>(FloatToByteString(value, digits), jvFloat);
}
TJSONItem* NewJsonBool(bool value) { return Create<TJSONValue>(TByteString::FromBytes(value ? "1" : "0"), jvBoolean); }
// Arrays and objects share one class; the two functions differ only in what they tell the reader.
TJSONItem* NewJsonArray() { return Create<TJSONObject>(); }
TJSONItem* NewJsonObject() { return Create<TJSONObject>(); }

// ---------------------------------------------------------------- TJSONBuilder

void TJSONBuilder::Place(const TByteString& name, TJSONItem* item) {
  // Current is null before the first container and again once the outermost one has closed.
  if (Current)
    TJSONList::Put(Current, name, item);
  else if (!Root)
    Root = item;
  else
    // A second top-level value (the parser never reports one): kept aside so that
    // it is freed with the builder.
    FExtra.push_back(Ref<TJSONItem>::Adopt(item));
}

int32_t TJSONBuilder::BeginContainer(const TByteString& name, bool isObject) {
  TJSONItem* container = isObject ? NewJsonObject() : NewJsonArray();
  Place(name, container);
  // Only after the container is placed in its parent list does its own list become the target for
  // what follows.
  Current = TJSONItem::GetList(container);
  return Depth++;
}

// Climbs from the list to its container and on to the list holding that container. The root has no
// Parent, so closing it leaves Current null.
void TJSONBuilder::EndContainer() {
  if (Current) {
    TJSONObject* owner = Current->Owner;
    Current = owner ? owner->Parent : nullptr;
  }
  --Depth;
}

// Numbers are converted and rendered anew, so the tree need not keep the spelling of the source
// text. Container kinds are ignored here, as they arrive through BeginContainer.
void TJSONBuilder::AddValue(const TByteString& name, const TByteString& text, uint8_t kind) {
  TJSONItem* item;
  switch (kind) {
    case jvNull: item = NewJsonNull(); break;
    case jvBoolean: item = NewJsonBool(text.Length() == 1 && text.ByteAt(0) == '1'); break;
    case jvString: item = NewJsonValue(text, jvString); break;
    case jvInteger: item = NewJsonInteger(text.ToInt()); break;
    case jvFloat: item = NewJsonFloat(text.ToFloat(), 8); break;
    default: return;
  }
  Place(name, item);
}

void TJSONBuilder::Clear() {
  TRefObject::Free(Root);
  Root = nullptr;
  Current = nullptr;
  Depth = 0;
  FExtra.clear();
}

// A Root nobody has taken over is not released here; use Clear for that.
void TJSONBuilder::Destroy() {
  // Root belongs to whoever asked for the tree.
  FExtra.clear();
  TCustomJSONBuilder::Destroy();
}

// ---------------------------------------------------------------- parsing

TJSONItem* ParseJsonWithError(const TByteString& text, std::u16string& error) {
  error.clear();
  if (text.IsEmpty()) return nullptr;
  Ref<TJSONBuilder> builder = MakeRef<TJSONBuilder>();
  try {
    TJSONParser parser;
    parser.Init(text);
    if (parser.Parse(builder.Get())) {
      TJSONItem* root = builder->Root;
      // Ownership moves to the caller, so the builder must forget the tree.
      builder->Root = nullptr;
      return root;
    }
    error = parser.ErrorText;
  } catch (const std::exception& e) {
    error = UTF8ToUnicode(e.what());
  }
  // Reached by a rejected text and by an exception alike; it frees the partly built tree.
  builder->Clear();
  return nullptr;
}

TJSONItem* ParseJson(const TByteString& text) {
  std::u16string error;
  return ParseJsonWithError(text, error);
}

}  // namespace qv
