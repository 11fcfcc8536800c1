/*
 * Keeps INI text as a tree of values, nested object blocks and sections, and turns it into text
 * and back. Reading runs line by line through ReadItemsAt, which builds items and adds them to the
 * current container; writing walks the same tree through WriteTo into a saver. Insert and Extract
 * carry the structure: they keep positions, the key hash, the object and section indexes and the
 * end of the values area in step, so an item's key may change only while it is outside a list or
 * within the same hash. Lists own their children and free them in Clear.
 */
#include "data/IniFile.h"
#include "data/IniParser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/AtomicFile.h"
#include "core/FileAPI.h"
#include "core/FileStreams.h"
#include "core/Paths.h"

namespace qv {

namespace {

// Ignores case, as the buckets do: a key is hashed without regard to case, so a stricter or looser
// test here would not fit the chain being searched.
bool SameKeyWide(const TByteString& key, const std::u16string& name) { return key.CompareWideText(name) == 0; }

// A UTF-16 name as the UTF-8 key it is stored as.
TByteString KeyBytes(const std::u16string& name) { return TByteString::FromText(name); }

}  // namespace

// ================================================================ TIniItem

void TIniItem::Destroy() {
  // Leaves the parent first, while key and position are still there to find the item in the
  // parent's array, hash and indexes; otherwise the parent would keep a pointer to a destroyed
  // item. Children freed by TIniList::Clear have no parent any more, so this does nothing for
  // them.
  Detach();
  TTextWriter::Destroy();
}

void TIniItem::SaveTo(TTextSaver* saver) { WriteTo(saver, 0); }

namespace {

// Text of a nameless item that, written bare, would read back as something else: a
// section header or an unclosed "[" line, an object header, a value line, or an "end"
// line (which closes the block it stands in, and directly in a file or section reads
// back as the text "end" alone). Such text is written after a "[" with no "]" on the
// line, which reads back as the same text. Text holding "]" cannot come from reading
// and is written as it is.
bool NeedsBracket(const TByteString& text, bool endIsText) {
  const uint8_t* p = text.Data();
  const int32_t n = text.Length();
  // The empty test comes first because p[0] is read right after it. Text starting with a blank, a
  // control character, ";" or "=" is left bare.
  if (n == 0 || p[0] <= 32 || p[0] == ';' || p[0] == '=') return false;
  bool hasEquals = false;
  for (int32_t i = 0; i < n; ++i) {
    if (p[i] == ']' || p[i] == '\r' || p[i] == '\n') return false;
    if (p[i] == '=') hasEquals = true;
  }
  // For example the nameless text "a=b" is written as "[a=b"; bare, it would come back as key "a"
  // with value "b". Likewise "[x" becomes "[[x".
  if (p[0] == '[' || hasEquals || MatchIniKeyword(text, 0, n, "object")) return true;
  // An "end" line directly in a file or section reads back as the text "end" itself.
  return MatchIniKeyword(text, 0, n, "end") && !(endIsText && text.View() == "end");
}

// An object name holding ":" without a type reads back split at its last ":", losing
// the blanks around it. Where that would change the text, a closing ":" keeps the name.
bool NameNeedsClosingColon(const TByteString& name) {
  std::string_view n = name.View();
  size_t colon = n.rfind(':');
  if (colon == std::string_view::npos) return false;
  // "a:b" needs nothing, but "a: b" has a blank behind its last colon and is written as "a: b:",
  // so that the closing colon becomes the split point and the name stays whole. The bounds are
  // tested before the neighbouring bytes are read.
  return colon + 1 == n.size() || static_cast<uint8_t>(n[colon + 1]) <= 32 ||
         (colon > 0 && static_cast<uint8_t>(n[colon - 1]) <= 32);
}

}  // namespace

void TIniItem::WriteTo(TTextSaver* saver, int32_t indent) {
  // An item with neither key nor value puts out only the line break, without indentation, so blank
  // lines stay truly empty. A key with an empty value still gets its "=", as in "a=".
  if (!FKey.IsEmpty() || !FValue.IsEmpty()) {
    saver->WriteIndent(indent);
    if (!FKey.IsEmpty()) {
      saver->WriteByteString(FKey);
      saver->WriteAscii("=");
    } else if (NeedsBracket(FValue, FParent && FParent->Is<TIniSection>())) {
      saver->WriteAscii("[");
    }
    if (!FValue.IsEmpty()) saver->WriteByteString(FValue);
  }
  saver->NewLine();
}

// The copy carries key and value only and belongs to no list until it is inserted.
TIniItem* TIniItem::Clone() const { return Create<TIniItem>(FKey, FValue); }

bool TIniItem::Detach() {
  if (!FParent) return false;
  // Extract frees nothing, so the list's hold on the item passes to whoever detached it. The
  // result tells whether the item stood in a list at all.
  return FParent->Extract(FIndex) != nullptr;
}

void TIniItem::SetNameBytes(const TByteString& name) {
  // The second test matters because nameless items are neither hashed nor counted in FNamedCount:
  // a change between empty and not empty has to take the long way through Extract and Insert.
  if (FKey.CompareText(name) == 0 && FKey.IsEmpty() == name.IsEmpty()) {
    FKey = name;  // only the case changes: the hash bucket stays the same
    return;
  }
  TIniList* parent = FParent;
  if (!parent) {
    FKey = name;
    return;
  }
  int32_t position = FIndex;
  // The item goes out under its old key, since UnlinkHash picks the bucket from FKey. With the new
  // key set first, it would search the wrong chain and leave the item linked in the old one.
  parent->Extract(position);
  FKey = name;
  parent->Insert(position, this);
}

void TIniItem::SetInt64(int64_t value) {
  TByteStringBuilder b;
  b.InsertInt64(-1, value);
  FValue = b.Extract();
}

bool TIniItem::ValueEquals(const std::u16string& text, bool caseSensitive) const {
  return (caseSensitive ? FValue.CompareWide(text) : FValue.CompareWideText(text)) == 0;
}

int32_t TIniItem::IndexOfValue(const std::vector<std::u16string>& texts, bool ignoreCase, int32_t def) const {
  // With duplicate texts the lowest index wins; an empty list of texts gives def.
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (ValueEquals(texts[i], !ignoreCase)) return static_cast<int32_t>(i);
  return def;
}

void TIniItem::SplitValue(const TIniItem* item, TCommaList& parts, uint8_t separator) {
  // Without an item the parts are emptied, so a caller reusing the list does not see the parts of
  // an earlier value.
  if (item)
    item->SplitValue(parts, separator);
  else
    parts.Clear();
}

// ---- Saving

bool TIniItem::SaveToStream(TStream* stream, bool withBOM) {
  if (!stream) return false;
  TStreamTextSaver* saver = Create<TStreamTextSaver>(stream, false);
  bool ok = false;
  try {
    if (withBOM) saver->WriteBOM();
    WriteTo(saver, 0);
    // Finish stands inside the try block so that a failure during it also yields false. The saver
    // is freed on both paths, but whatever already reached the stream stays there; SaveToFile
    // deals with that by dropping its pending file.
    saver->Finish();
    ok = true;
  } catch (...) {
    ok = false;
  }
  saver->Free();
  return ok;
}

namespace {

// The file a save should replace: a symbolic link is followed, so the link stays.
std::u16string ResolveSaveTarget(const std::u16string& fileName) {
  std::string sys = PathToSystem(fileName);
  struct stat st;
  // lstat describes the link itself, where stat would already describe its target and never report
  // a link.
  if (lstat(sys.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // realpath follows the whole chain of links and returns memory that must be given back with
    // free. When it cannot resolve the link, for example because the target does not exist, the
    // name is used as given.
    if (char* real = realpath(sys.c_str(), nullptr)) {
      std::u16string resolved;
      bool ok = PathFromSystem(real, resolved);
      std::free(real);
      if (ok) return resolved;
    }
  }
  return fileName;
}

}  // namespace

bool TIniItem::SaveToFile(const std::u16string& fileName) {
  if (fileName.empty()) return false;
  const std::u16string target = ResolveSaveTarget(fileName);
  // Only a regular file is replaced: a FIFO, a device or a socket standing at the
  // name (or where its link leads) stays as it is, and the tree keeps its content.
  struct stat st;
  // For a name that does not exist yet stat fails and the test is passed, so new files can be
  // created.
  if (stat(PathToSystem(target).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    SetLastFileError(ERROR_ACCESS_DENIED);
    return false;
  }
  // As on Windows, a read-only file is not written over.
  uint32_t attributes = FileAPI->GetFileAttributes(target);
  // INVALID_FILE_ATTRIBUTES has every bit set, the read-only bit too, so it must be ruled out
  // first or a missing file would count as read-only.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastFileError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The text goes to a pending file that replaces the old one only when complete, so
  // a failed save keeps the old file; its mode is the final one from the start.
  TAtomicFile file;
  if (!file.Open(target)) return false;
  if (!SaveToStream(file.Stream(), true)) {
    // The error code is fetched before Abort and put back after it, so that the caller sees why
    // writing failed and not the outcome of the cleanup.
    uint32_t code = GetLastFileError();
    file.Abort();
    SetLastFileError(code);
    return false;
  }
  return file.Commit();
}

bool TIniItem::SaveToEscaped(TByteString& result) {
  TValueTextSaver* saver = Create<TValueTextSaver>();
  try {
    // The saver writes each line break as a backslash and "n", so the whole tree becomes a single
    // line. The result is assigned only after WriteTo has finished: an exception leaves it as it
    // was and, unlike in SaveToStream, goes on to the caller.
    WriteTo(saver, 0);
    result = saver->TakeByteString();
  } catch (...) {
    saver->Free();
    throw;
  }
  saver->Free();
  return true;
}

// ================================================================ TObjectList

void TObjectList::InsertNode(TIniList* node) {
  // After the last entry whose position is not greater than the node's own.
  auto begin = FItems.begin(), end = FItems.begin() + FCount;
  // The binary search needs the entries sorted by their position in the parent, and the node's own
  // position already set. Insert sees to both by shifting the siblings and setting FIndex before
  // it calls SetAttached. With entries at 2, 5 and 9, a node at 4 lands in slot 1.
  auto at = std::upper_bound(begin, end, node->Index(),
                             [](int32_t index, const TIniList* entry) { return index < entry->Index(); });
  int32_t position = static_cast<int32_t>(at - begin);
  if (FCount == static_cast<int32_t>(FItems.size())) FItems.resize(FItems.empty() ? 8 : FItems.size() * 2);
  // Runs from the end down so that no entry is overwritten before it has moved; each moved entry
  // records its new slot, which RemoveNode and GetNextObject start from.
  for (int32_t i = FCount; i > position; --i) {
    FItems[i] = FItems[i - 1];
    FItems[i]->FIndexInParentIndex = i;
  }
  FItems[position] = node;
  node->FIndexInParentIndex = position;
  ++FCount;
}

void TObjectList::RemoveNode(TIniList* node) {
  int32_t position = node->FIndexInParentIndex;
  // The recorded slot is only a shortcut and is checked against the entry itself; if it does not
  // match, the list is searched from the front. A node that is not listed changes nothing.
  if (position < 0 || position >= FCount || FItems[position] != node) {
    position = -1;
    for (int32_t i = 0; i < FCount; ++i)
      if (FItems[i] == node) {
        position = i;
        break;
      }
    if (position < 0) return;
  }
  for (int32_t i = position; i < FCount - 1; ++i) {
    FItems[i] = FItems[i + 1];
    FItems[i]->FIndexInParentIndex = i;
  }
  --FCount;
  FItems[FCount] = nullptr;
  node->FIndexInParentIndex = 0;
}

// The nodes keep their recorded slots, which then point at nothing valid; that is why other
// methods compare the entry with the node before relying on the slot.
void TObjectList::Clear() {
  FItems.clear();
  FCount = 0;
}

TIniSection* TSectionList::GetSection(int32_t index) const { return static_cast<TIniSection*>(GetObject(index)); }

// ================================================================ TIniList

TIniList::TIniList(bool addBlank) {
  // The blank item has no key and no value and is written as an empty line. Reading and cloning
  // create sections with false, so that they add no line the source did not have.
  if (addBlank) Add(Create<TIniItem>());
}

void TIniList::Destroy() {
  Clear();
  TIniItem::Destroy();
}

bool TIniList::IsAncestorOf(const TIniList* list) const {
  // The walk starts at the parent, so a list is not its own ancestor; Insert tests that case
  // separately.
  for (const TIniList* p = list ? list->FParent : nullptr; p; p = p->FParent)
    if (p == this) return true;
  return false;
}

TIniList* TIniList::CreateEmpty() const { return Create<TIniList>(false); }

TIniItem* TIniList::Clone() const {
  // CreateEmpty makes a list of the same class, so objects and sections keep their kind through
  // the recursive copy.
  TIniList* copy = CreateEmpty();
  copy->FKey = FKey;
  copy->FValue = FValue;
  for (int32_t i = 0; i < FCount; ++i) copy->Add(FItems[i]->Clone());
  // Add has worked out the end of the values from the items alone, but the source's mark may
  // differ after removals. Copying it makes new values go to the same place in both lists.
  copy->FValuesEnd = std::min(FValuesEnd, copy->FCount);
  return copy;
}

void TIniList::Clear() {
  // The children are set aside and the list is emptied before any of them is freed. Freeing a
  // child can run its Destroy, which detaches; with FParent already nil that cannot reach back
  // into a half-cleared list. A child that someone else still holds lives on without a parent.
  std::vector<TIniItem*> children(FItems.begin(), FItems.begin() + FCount);
  FItems.clear();
  FCount = 0;
  FBuckets.clear();
  FNamedCount = 0;
  FValuesEnd = 0;
  TObjectList* objects = std::exchange(FObjects, nullptr);
  for (TIniItem* child : children) {
    child->FParent = nullptr;
    child->FIndex = 0;
    child->FNextInChain = nullptr;
  }
  for (TIniItem* child : children) child->Free();
  TRefObject::Free(objects);
}

void TIniList::AddClonesOf(const TIniList* source) {
  if (!source) return;
  const int32_t n = source->FCount;  // a list cloning itself stops at its old end
  for (int32_t i = 0; i < n; ++i) Add(source->FItems[i]->Clone());
}

void TIniList::Assign(const TIniItem* source) {
  if (source == this) return;
  // The source may stand inside this list: keep it alive while the list is cleared.
  Ref<TIniItem> keep(const_cast<TIniItem*>(source));
  Clear();
  if (!source) return;
  // Only the children are taken from a list; the key and value of this list stay its own. A single
  // value is written out as text and read back, so "a=1" becomes one child with key "a".
  if (source->Is<TIniList>()) {
    AddClonesOf(static_cast<const TIniList*>(source));
  } else if (source->IsValue()) {
    TBytesTextSaver* saver = Create<TBytesTextSaver>();
    const_cast<TIniItem*>(source)->WriteTo(saver, 0);
    TIniParserParams params;
    params.Reset(saver->TakeByteString());
    saver->Free();
    ReadItemsAt(params, nullptr, 0);
  }
}

// ---- Structure

bool TIniList::Insert(int32_t position, TIniItem* item) {
  // Refusing the list itself and its ancestors keeps the tree free of cycles. A refused item stays
  // where it was and still belongs to the caller, whereas an inserted one is freed by this list's
  // Clear.
  if (!item || position < 0 || position > FCount || item == this || item->IsAncestorOf(this)) return false;
  // Tested before the item leaves its old list, so the exception finds both lists unchanged.
  if (item->Is<TIniSection>() && !Is<TIniFile>())
    throw EInvalidCast("Invalid class typecast: a section stands only in a file");
  if (TIniList* old = item->FParent) {
    if (old == this) {
      // A position names a gap counted before the move: for an item at 2, both gap 2 and gap 3
      // mean the place it already has.
      if (position == item->FIndex || position == item->FIndex + 1) return true;
      // Extract closes the hole, so gaps behind the item move down by one: an item moved from 1 to
      // position 4 ends up at index 3.
      if (position > item->FIndex) --position;
    }
    old->Extract(item->FIndex);
  }
  if (FCount == static_cast<int32_t>(FItems.size())) FItems.resize(FItems.empty() ? 16 : FItems.size() * 2);
  for (int32_t i = FCount; i > position; --i) {
    FItems[i] = FItems[i - 1];
    FItems[i]->FIndex = i;
  }
  FItems[position] = item;
  ++FCount;
  item->FParent = this;
  item->FIndex = position;
  item->FNextInChain = nullptr;
  // From here on position and parent must be set: LinkHash sorts the chain by FIndex, and
  // SetAttached finds the parent's index through FParent.
  if (!item->FKey.IsEmpty()) LinkHash(item);
  item->SetAttached(true);
  // FValuesEnd is the place where new values go. An item inserted ahead of it pushes it on by one;
  // a value at or behind it moves it to just past that value. With the mark at 2, a value inserted
  // at 5 sets it to 6, while an object at 2 leaves it alone.
  if (position < FValuesEnd)
    ++FValuesEnd;
  else if (item->IsValue())
    FValuesEnd = position + 1;
  return true;
}

int32_t TIniList::Add(TIniItem* item) {
  int32_t position = FCount;
  if (item && item->FParent == this) position = FCount;  // moves to the end
  if (!Insert(position, item)) return -1;
  // The index is read from the item because moving a child to the end of its own list lands one
  // below the old count. A refused item gives -1.
  return item->FIndex;
}

TIniItem* TIniList::Extract(int32_t position) {
  if (position < 0 || position >= FCount) return nullptr;
  TIniItem* child = FItems[position];
  // Both unlinking steps need the child as it was: SetAttached returns at once without a parent,
  // and UnlinkHash looks in the bucket of the current key. The fields are therefore reset only
  // further down.
  child->SetAttached(false);
  if (!child->FKey.IsEmpty()) UnlinkHash(child);
  for (int32_t i = position; i < FCount - 1; ++i) {
    FItems[i] = FItems[i + 1];
    FItems[i]->FIndex = i;
  }
  --FCount;
  FItems[FCount] = nullptr;
  child->FParent = nullptr;
  child->FIndex = 0;
  child->FNextInChain = nullptr;
  if (position < FValuesEnd) --FValuesEnd;
  return child;
}

// ---- Key hash

void TIniList::BuildHash() const {
  // Built only when a lookup needs it, and not at all while no child has a key. The bucket count
  // is a power of two, so masking the hash picks a bucket: 20 named items get 32 buckets.
  if (!FBuckets.empty() || FNamedCount <= 0) return;
  std::size_t size = 16;
  while (size < std::size_t(FNamedCount)) size *= 2;
  FBuckets.assign(size, nullptr);
  for (int32_t i = 0; i < FCount; ++i) {
    TIniItem* item = FItems[i];
    if (item->FKey.IsEmpty()) continue;
    // Items are taken in order and each goes to the head of its chain, so later positions come
    // first. With duplicate keys a lookup therefore finds the last one; LinkHash must keep this
    // order.
    TIniItem*& head = FBuckets[item->FKey.HashNoCase() & uint32_t(size - 1)];
    item->FNextInChain = head;
    head = item;
  }
}

void TIniList::LinkHash(TIniItem* item) {
  if (!FBuckets.empty()) {
    // FNamedCount does not include the new item yet. With 16 buckets the 17th named item drops
    // them, and BuildHash then makes 32. Links left in the items do no harm, since the rebuild
    // sets them anew.
    if (FNamedCount < static_cast<int32_t>(FBuckets.size())) {
      // Chains list later positions first.
      TIniItem** link = &FBuckets[item->FKey.HashNoCase() & uint32_t(FBuckets.size() - 1)];
      while (*link && (*link)->FIndex > item->FIndex) link = &(*link)->FNextInChain;
      item->FNextInChain = *link;
      *link = item;
    } else {
      FBuckets.clear();  // rebuilt larger by the next lookup
    }
  }
  ++FNamedCount;
}

void TIniList::UnlinkHash(TIniItem* item) {
  if (!FBuckets.empty()) {
    // The item's key must still be the one it was linked under. Without buckets only the count
    // changes, and that count decides whether and how large the next hash is built.
    TIniItem** link = &FBuckets[item->FKey.HashNoCase() & uint32_t(FBuckets.size() - 1)];
    while (*link && *link != item) link = &(*link)->FNextInChain;
    if (*link) *link = item->FNextInChain;
  }
  item->FNextInChain = nullptr;
  --FNamedCount;
}

template <class Test>
TIniItem* TIniList::FindInChain(uint32_t hash, Test&& test) const {
  BuildHash();
  if (FBuckets.empty()) return nullptr;
  // Different keys can share a bucket, so the hash only picks the chain and the test has to
  // compare the key itself.
  for (TIniItem* item = FBuckets[hash & uint32_t(FBuckets.size() - 1)]; item; item = item->FNextInChain)
    if (test(item)) return item;
  return nullptr;
}

// ---- Lookups

TIniItem* TIniList::FindChild(const std::u16string& name, const TClassInfo* cls) const {
  // Nameless items are not in the hash, so an empty name can find nothing.
  if (name.empty()) return nullptr;
  // The UTF-16 hash must equal HashNoCase of the same name in UTF-8, or the search would start in
  // the wrong bucket. The class is tested inside the walk, so an item of another class with the
  // same key does not hide a match.
  return FindInChain(HashWideText(name), [&](const TIniItem* item) {
    return (!cls || item->InheritsFrom(cls)) && SameKeyWide(item->FKey, name);
  });
}

TIniItem* TIniList::FindChildBytes(const TByteString& bytes, int32_t start, int32_t count,
                                   const TClassInfo* cls) const {
  if (start < 0) start = 0;
  // The range is first cut to the text. Hash and comparison then work on the bytes in place, so
  // the parser can look up a name without copying it out.
  count = bytes.ClampCount(start, count);
  if (count <= 0) return nullptr;
  return FindInChain(bytes.HashNoCase(start, count), [&](const TIniItem* item) {
    return (!cls || item->InheritsFrom(cls)) && item->FKey.CompareText(bytes, start, count) == 0;
  });
}

TIniItem* TIniList::FindValue(const std::u16string& name) const {
  if (name.empty()) return nullptr;
  return FindInChain(HashWideText(name),
                     [&](const TIniItem* item) { return item->IsValue() && SameKeyWide(item->FKey, name); });
}

TIniItem* TIniList::FindValueBytes(const TByteString& bytes, int32_t start, int32_t count) const {
  if (start < 0) start = 0;
  count = bytes.ClampCount(start, count);
  if (count <= 0) return nullptr;
  return FindInChain(bytes.HashNoCase(start, count), [&](const TIniItem* item) {
    return item->IsValue() && item->FKey.CompareText(bytes, start, count) == 0;
  });
}

TIniItem* TIniList::FindIndexedValue(const std::u16string& prefix, int32_t number) const {
  // The number is appended in plain decimal without padding: prefix "Item" and 3 look for "Item3".
  return FindValue(prefix + Latin1ToUnicode(std::to_string(number)));
}

TIniObject* TIniList::FindObject(const std::u16string& name) const {
  return static_cast<TIniObject*>(FindChild(name, TIniObject::StaticClassInfo()));
}

TIniObject* TIniList::FindObjectOfType(const std::u16string& name, const std::u16string& type) const {
  if (name.empty()) return nullptr;
  return static_cast<TIniObject*>(FindInChain(HashWideText(name), [&](const TIniItem* item) {
    // The type of an object is stored as its value. Testing it during the walk lets the search go
    // on past an object of the same name but another type.
    return item->Is<TIniObject>() && SameKeyWide(item->FKey, name) && item->FValue.CompareWideText(type) == 0;
  }));
}

TIniObject* TIniList::GetFirstObject() const {
  return FObjects ? static_cast<TIniObject*>(FObjects->GetObject(0)) : nullptr;
}

TIniObject* TIniList::GetNextObject(const TIniObject* obj) const {
  if (!obj || !obj->FParent || !obj->FParent->FObjects) return nullptr;
  // The index is that of the object's own parent, so the answer does not depend on the list being
  // asked. An object that has been taken out of its list has no successor, so extracting the
  // current object ends an iteration; fetch the next one first.
  const TObjectList* index = obj->FParent->FObjects;
  int32_t position = obj->FIndexInParentIndex;
  if (index->GetObject(position) != obj) return nullptr;
  return static_cast<TIniObject*>(index->GetObject(position + 1));
}

// ---- Find or add

TIniItem* TIniList::InsertNewValue(const TByteString& key) {
  TIniItem* item = Create<TIniItem>(key, TByteString());
  // New values join the end of the values area, ahead of objects that follow it, and Insert moves
  // the mark on, so values added one after another keep their order.
  Insert(FValuesEnd, item);
  return item;
}

TIniItem* TIniList::GetValue(const std::u16string& name) {
  if (name.empty()) return nullptr;
  if (TIniItem* item = FindValue(name)) return item;
  return InsertNewValue(KeyBytes(name));
}

TIniItem* TIniList::GetValueBytes(const TByteString& bytes, int32_t start, int32_t count) {
  if (TIniItem* item = FindValueBytes(bytes, start, count)) return item;
  // The lookup above trimmed its own copies of start and count, so the range has to be cut again
  // before the key is copied.
  if (start < 0) start = 0;
  count = bytes.ClampCount(start, count);
  if (count <= 0) return nullptr;
  TByteString key;
  bytes.Copy(key, start, count, true);
  return InsertNewValue(key);
}

TIniItem* TIniList::GetIndexedValue(const std::u16string& prefix, int32_t number) {
  return GetValue(prefix + Latin1ToUnicode(std::to_string(number)));
}

TIniItem* TIniList::ResolvePath(const std::u16string& path, char16_t separator, bool create) {
  TIniList* container = this;
  std::size_t start = 0;
  for (;;) {
    std::size_t sep = path.find(separator, start);
    if (sep == std::u16string::npos) break;
    std::u16string part = path.substr(start, sep - start);
    start = sep + 1;
    TIniList* next = nullptr;
    // Only a file without a parent reads a part as a section name; in other containers a part
    // names an object. With "/" as separator, "Main/Pen/Width" goes from section Main to object
    // Pen to the item Width.
    if (container->Is<TIniFile>() && !container->FParent) {
      TIniFile* file = static_cast<TIniFile*>(container);
      next = file->FindSection(part);
      if (!next && create) next = file->GetSection(part);
    } else {
      // An empty part means the first object of the container; at the root, FindSection answers an
      // empty name with the file itself.
      next = part.empty() ? container->GetFirstObject() : container->FindObject(part);
      // The constructor inserts the object into the container, which then owns it. Containers
      // created on the way stay even if a later step yields nothing.
      if (!next && create) next = Create<TIniObject>(container, part, std::u16string());
    }
    if (!next) return nullptr;
    container = next;
  }
  std::u16string last = path.substr(start);
  // A path ending in the separator, or an empty path, means the container reached so far.
  // Otherwise the last name may match a child of any class, and only a missing one is created, as
  // a value.
  if (last.empty()) return container;
  if (TIniItem* item = container->FindChild(last, nullptr)) return item;
  return create ? container->GetValue(last) : nullptr;
}

// ---- Convenience

std::u16string TIniList::ReadString(const std::u16string& name, const std::u16string& def) const {
  TIniItem* item = FindValue(name);
  // The default stands in for a missing item only; an item with an empty value gives the empty
  // string.
  return item ? item->GetString() : def;
}

bool TIniList::ReadBool(const std::u16string& name, bool def) const { return TIniItem::GetBool(FindValue(name), def); }

void TIniList::WriteString(const std::u16string& name, const std::u16string& text) {
  TIniItem::SetString(GetValue(name), text);
}

// ---- Text

void TIniList::WriteChildren(TTextSaver* saver, int32_t indent) {
  for (int32_t i = 0; i < FCount; ++i) FItems[i]->WriteTo(saver, indent);
}

bool TIniList::ReadItems(TIniParserParams& params, TIniFile* file) { return ReadItemsAt(params, file, 0); }

bool TIniList::ReadItemsAt(TIniParserParams& params, TIniFile* file, int32_t depth) {
  const TByteString& text = params.Text;
  // The end is cut to the real length of the text, so a larger TextEnd cannot lead the loop past
  // it.
  const int32_t textEnd = std::min(params.TextEnd, text.Length());
  auto span = [&](int32_t start, int32_t length) {
    TByteString part;
    if (length > 0) text.Copy(part, start, length, true);
    return part;
  };
  TIniList* container = this;
  while (params.Position < textEnd) {
    // The scanner keeps its position in params, which nested calls share; that is how an outer
    // level goes on behind the block an inner one has read.
    switch (ScanIniLine(params)) {
      case ilNameless:
        container->Add(Create<TIniItem>(TByteString(), span(params.ValueStart, params.ValueLength)));
        break;
      case ilValue:
        container->Add(
            Create<TIniItem>(span(params.NameStart, params.NameLength), span(params.ValueStart, params.ValueLength)));
        break;
      case ilSection: {
        if (!file) return true;  // a header ends the reading of this list
        TIniList* section = nullptr;
        // A repeated header leads back to the section already there, so its lines are added to the
        // earlier ones. A header without a name starts a new section each time.
        if (params.NameLength > 0)
          section = static_cast<TIniList*>(
              file->FindChildBytes(text, params.NameStart, params.NameLength, TIniSection::StaticClassInfo()));
        if (!section || section->Is<TIniFile>()) {
          section = Create<TIniSection>(false);
          // The key is set before Add, because Insert hashes the item under the key it has at that
          // moment.
          section->FKey = span(params.NameStart, params.NameLength);
          file->Add(section);
        }
        container = section;
        break;
      }
      case ilObject: {
        TIniObject* obj = Create<TIniObject>();
        obj->FKey = span(params.NameStart, params.NameLength);
        obj->FValue = span(params.ValueStart, params.ValueLength);
        container->Add(obj);
        // Each object level is one more recursion, so the limit bounds the use of the stack. The
        // object is already in the tree at this point; the loading methods clear the partial tree
        // when they get false.
        if (depth + 1 >= kMaxIniDepth) return false;
        if (!obj->ReadItemsAt(params, nullptr, depth + 1)) return false;
        break;
      }
      case ilEnd:
        // Inside an object, where file is nil, "end" returns to the level above. Directly in a
        // file there is no block to close, so the line is kept as a nameless item.
        if (!file) return true;  // ends the current block
        container->Add(Create<TIniItem>(TByteString(), TByteString::FromBytes("end")));
        break;
    }
  }
  return true;
}

bool TIniList::ReadFromStream(TStream* stream, int64_t limit) {
  Clear();
  if (!stream) return false;
  try {
    int64_t available = stream->GetSize() - stream->GetPosition();
    int64_t count = std::max<int64_t>(0, std::min(limit, available));
    // The stream's Read and the byte string count in 32 bits, so a larger size is refused before
    // anything is allocated.
    if (count > INT32_MAX - 1) return false;
    TBytes bytes(static_cast<std::size_t>(count));
    int32_t done = 0;
    // Read may deliver less than asked, so the loop goes on until all bytes are there. An early
    // end gives false, so that a cut-off text is not taken for a whole one.
    while (done < count) {
      int32_t n = stream->Read(bytes.data(), static_cast<int32_t>(count) - 1, done, static_cast<int32_t>(count) - done);
      if (n <= 0) return false;
      done += n;
    }
    TByteString text;
    if (!bytes.empty()) text.SetBytes(std::move(bytes));
    TIniParserParams params;
    params.Reset(text);
    // Without a file, reading stops at the first section header or at an "end" outside an object,
    // and that still counts as success.
    if (!ReadItemsAt(params, nullptr, 0)) {
      Clear();
      return false;
    }
    return true;
  } catch (const std::exception&) {
    Clear();
    return false;
  }
}

bool SaveIniChildren(TTextSaver* saver, TIniList* list) {
  // Writes the children without any header of the list itself; a nil list writes nothing and also
  // succeeds.
  if (list) list->WriteChildren(saver, 0);
  return true;
}

// ================================================================ TIniObject

TIniObject::TIniObject(TIniList* parent, const std::u16string& name, const std::u16string& type) {
  FKey = KeyBytes(name);
  FValue = KeyBytes(type);
  if (!parent) return;
  int32_t position = parent->FValuesEnd;
  // A new object goes right behind the last one, or behind the values when there is none. In a
  // list of value, value, object, value it is inserted at 3, ahead of the last value, although
  // FValuesEnd is 4.
  if (int32_t n = TObjectList::GetCount(parent->FObjects))
    position = parent->FObjects->GetObject(n - 1)->FIndex + 1;
  parent->Insert(position, this);
}

void TIniObject::WriteTo(TTextSaver* saver, int32_t indent) {
  saver->WriteIndent(indent);
  if (FKey.IsEmpty() && FValue.IsEmpty()) {
    saver->WriteAscii("object");
  } else {
    // Name "Pen" with type "Line" gives "object Pen:Line". Without a name the colon still comes
    // first, so the type is not read back as a name.
    saver->WriteAscii("object ");
    saver->WriteByteString(FKey);
    if (!FValue.IsEmpty()) {
      saver->WriteAscii(":");
      saver->WriteByteString(FValue);
    } else if (NameNeedsClosingColon(FKey)) {
      saver->WriteAscii(":");
    }
  }
  saver->NewLine();
  // Children stand two columns further in, and the closing "end" returns to the column of the
  // header.
  WriteChildren(saver, indent + 2);
  saver->WriteIndent(indent);
  saver->WriteAscii("end");
  saver->NewLine();
}

void TIniObject::SetAttached(bool attached) {
  TIniList* parent = FParent;
  if (!parent) return;
  if (attached) {
    // The index is created with the first object and stays when the last one leaves, so a non-nil
    // FObjects does not mean that the list has objects.
    if (!parent->FObjects) parent->FObjects = Create<TObjectList>();
    parent->FObjects->InsertNode(this);
  } else if (parent->FObjects) {
    parent->FObjects->RemoveNode(this);
  }
}

TIniList* TIniObject::CreateEmpty() const { return Create<TIniObject>(); }

// ================================================================ TIniSection

void TIniSection::WriteTo(TTextSaver* saver, int32_t indent) {
  // A section has no closing line; the next header or the end of the text ends it. The header
  // ignores the indent, and the children get it unchanged.
  saver->WriteAscii("[");
  saver->WriteByteString(FKey);
  saver->WriteAscii("]");
  saver->NewLine();
  WriteChildren(saver, indent);
}

void TIniSection::SetAttached(bool attached) {
  TIniList* parent = FParent;
  if (!parent) return;
  if (!parent->Is<TIniFile>()) throw EInvalidCast("Invalid class typecast: a section stands only in a file");
  TSectionList* sections = static_cast<TIniFile*>(parent)->FSections;
  if (!sections) return;
  if (attached)
    sections->InsertNode(this);
  else
    sections->RemoveNode(this);
}

TIniList* TIniSection::CreateEmpty() const { return Create<TIniSection>(false); }

// ================================================================ TIniFile

TIniFile::TIniFile() : TIniSection(false), FSections(Create<TSectionList>()) {}

void TIniFile::Destroy() {
  // The children go while the section index still exists. The index is then set to nil, which the
  // nil tests in Clear and TIniSection::SetAttached allow for.
  Clear();
  TRefObject::Free(std::exchange(FSections, nullptr));
  TIniSection::Destroy();
}

void TIniFile::WriteTo(TTextSaver* saver, int32_t indent) { WriteChildren(saver, indent); }

TIniList* TIniFile::CreateEmpty() const { return Create<TIniFile>(); }

void TIniFile::Clear() {
  if (FSections) FSections->Clear();
  TIniSection::Clear();
}

void TIniFile::Assign(const TIniItem* source) {
  if (source == this) return;
  Ref<TIniItem> keep(const_cast<TIniItem*>(source));
  Clear();
  if (!source) return;
  // Sections can be cloned here because this list is a file. Any other item is written as text and
  // loaded with the file as target, so a header in that text would open a section.
  if (source->Is<TIniList>()) {
    AddClonesOf(static_cast<const TIniList*>(source));
    return;
  }
  TBytesTextSaver* saver = Create<TBytesTextSaver>();
  const_cast<TIniItem*>(source)->WriteTo(saver, 0);
  TByteString text = saver->TakeByteString();
  saver->Free();
  LoadFromText(text);
}

TIniList* TIniFile::FindSection(const std::u16string& name) const {
  // The empty name stands for the file itself, that is, for the items ahead of the first header.
  if (name.empty()) return const_cast<TIniFile*>(this);
  TIniItem* item = FindChild(name, TIniSection::StaticClassInfo());
  return item && !item->Is<TIniFile>() ? static_cast<TIniList*>(item) : nullptr;
}

TIniList* TIniFile::GetSection(const std::u16string& name) {
  // Never answers nil, since an empty name gives the file and a missing section is created at the
  // end; the Write methods call GetValue on the result directly.
  if (TIniList* section = FindSection(name)) return section;
  TIniSection* section = Create<TIniSection>(true);
  section->FKey = KeyBytes(name);
  Add(section);
  return section;
}

// ---- Loading

bool TIniFile::LoadFromFile(const std::u16string& fileName) {
  // The old content is gone even if loading then fails: without a hook, or when opening throws or
  // gives nothing, the file stays empty and the answer is false.
  Clear();
  TStream* stream = nullptr;
  try {
    if (OpenReadStreamHook) stream = OpenReadStreamHook(fileName);
  } catch (...) {
    stream = nullptr;
  }
  if (!stream) return false;
  bool ok = LoadFromStream(stream);
  TRefObject::Free(stream);
  return ok;
}

bool TIniFile::LoadFromStream(TStream* stream) {
  Clear();
  TByteString text;
  if (!ReadTextStreamUtf8(stream, false, text)) return false;
  return LoadFromText(text);
}

bool TIniFile::LoadFromText(const TByteString& text) {
  Clear();
  TIniParserParams params;
  params.Reset(text);
  if (!ReadItemsAt(params, this, 0)) {
    Clear();
    return false;
  }
  return true;
}

bool TIniFile::LoadFromEscaped(const TByteString& bytes) {
  Clear();
  TBytes plain;
  // Reverses SaveToEscaped: the single line is turned back into lines before parsing. A malformed
  // escape gives false and leaves the file empty.
  if (!UnescapeIniBytes(bytes.Data(), bytes.Length(), 0, bytes.Length(), plain)) return false;
  TByteString text;
  if (!plain.empty()) text.SetBytes(std::move(plain));
  return LoadFromText(text);
}

// ---- Convenience by section and key

std::u16string TIniFile::ReadString(const std::u16string& section, const std::u16string& key,
                                    const std::u16string& def) const {
  // Reading goes through FindSection and adds nothing to the tree, while the Write methods go
  // through GetSection and GetValue, which create what is missing.
  TIniItem* item = TIniList::FindValue(FindSection(section), key);
  return item ? item->GetString() : def;
}

void TIniFile::WriteString(const std::u16string& section, const std::u16string& key, const std::u16string& text) {
  TIniItem::SetString(GetSection(section)->GetValue(key), text);
}

int32_t TIniFile::ReadInteger(const std::u16string& section, const std::u16string& key, int32_t def) const {
  return TIniItem::GetInteger(TIniList::FindValue(FindSection(section), key), def);
}

void TIniFile::WriteInteger(const std::u16string& section, const std::u16string& key, int32_t value) {
  TIniItem::SetInteger(GetSection(section)->GetValue(key), value);
}

double TIniFile::ReadFloat(const std::u16string& section, const std::u16string& key, double def) const {
  return TIniItem::GetFloat(TIniList::FindValue(FindSection(section), key), def);
}

void TIniFile::WriteFloat(const std::u16string& section, const std::u16string& key, double value) {
  TIniItem::SetFloat(GetSection(section)->GetValue(key), value);
}

bool TIniFile::ReadBool(const std::u16string& section, const std::u16string& key, bool def) const {
  return TIniItem::GetBool(TIniList::FindValue(FindSection(section), key), def);
}

void TIniFile::WriteBool(const std::u16string& section, const std::u16string& key, bool value) {
  TIniItem::SetBool(GetSection(section)->GetValue(key), value);
}

void TIniFile::SplitValue(const std::u16string& section, const std::u16string& key, TCommaList& parts,
                          uint8_t separator) const {
  TIniItem::SplitValue(TIniList::FindValue(FindSection(section), key), parts, separator);
}

// ================================================================ project lookup

namespace {

// Depth first, in order: the first comment text wins, wherever it sits (inside key
// points too), and nothing found later replaces it.
TIniObject* FindCommentTextIn(const TIniList* list) {
  for (TIniObject* obj = list->GetFirstObject(); obj; obj = list->GetNextObject(obj)) {
    // An object is tested before its own children, so an outer match wins over one nested in it.
    if (obj->Value().CompareWideText(u"Text") == 0 && obj->ReadBool(u"IsComment", false)) return obj;
    if (TIniObject* inner = FindCommentTextIn(obj)) return inner;
  }
  return nullptr;
}

}  // namespace

TIniObject* FindCommentText(const TIniList* list) { return list ? FindCommentTextIn(list) : nullptr; }

// ================================================================ escaped values

void TValueTextSaver::WriteBytes(const uint8_t* bytes, int32_t size, int32_t start, int32_t count) {
  if (!bytes || size <= 0) return;
  if (start < 0) start = 0;
  if (start >= size || count <= 0) return;
  // Limiting count by size - start before adding keeps the sum from overflowing when a caller
  // passes a very large count.
  int32_t end = start + std::min(count, size - start);
  int32_t run = start;
  for (int32_t i = start; i < end; ++i) {
    // Scanning single bytes is enough: in UTF-8 the bytes of a multi-byte character are all 128 or
    // above, so none can look like a backslash.
    if (bytes[i] != '\\') continue;
    // The calls name the base class, as a plain WriteBytes would come back here. For a\b the
    // pieces are "a\", then "\", then "b", which together give a\\b.
    TTextSaver::WriteBytes(bytes, size, run, i + 1 - run);  // up to and including the backslash
    TTextSaver::WriteBytes(bytes, size, i, 1);              // and once more
    run = i + 1;
  }
  if (run < end) TTextSaver::WriteBytes(bytes, size, run, end - run);
}

void TValueTextSaver::WriteText(const std::u16string& text, int32_t start, int32_t count) {
  std::string utf8 = UnicodeToUTF8Range(text, start, count);
  WriteBytes(reinterpret_cast<const uint8_t*>(utf8.data()), static_cast<int32_t>(utf8.size()), 0,
             static_cast<int32_t>(utf8.size()));
}

void TValueTextSaver::NewLine() {
  static const uint8_t kEscapedBreak[2] = {'\\', 'n'};
  // Written raw because the escaping in WriteBytes would double the backslash, and the break would
  // read back as a backslash followed by the letter "n".
  WriteRawBytes(kEscapedBreak, 2, 0, 2);
}

TByteString EncodeIniValue(const std::u16string& text) {
  TByteStringBuilder b;
  const int32_t n = Length(text);
  int32_t run = 0;  // 0-based start of the pending run of plain characters
  auto flush = [&](int32_t end) {
    // InsertText counts characters from 1, the loop from 0, hence run + 1.
    if (end > run) b.InsertText(-1, text, run + 1, end - run);
  };
  for (int32_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    // Control characters other than CR and LF, a tab for instance, end the run but put nothing in
    // its place, so they are dropped from the value.
    if (c >= 32 && c != u'\\') continue;
    flush(i);
    if (c == u'\\') {
      b.InsertBytes(-1, "\\\\");
    } else if (c == u'\r' || c == u'\n') {
      b.InsertBytes(-1, "\\n");
      char16_t pair = c == u'\r' ? u'\n' : u'\r';
      // CR LF and LF CR each count as one break, while two LF in a row give two. Decoding yields
      // CR LF for each break, so a single LF does not come back as it was.
      if (i + 1 < n && text[i + 1] == pair) ++i;
    }
    run = i + 1;
  }
  flush(n);
  return b.Extract();
}

bool UnescapeIniBytes(const uint8_t* bytes, int32_t size, int32_t start, int32_t count, TBytes& result) {
  result.clear();
  if (!bytes || size <= 0) return true;
  if (start < 0) start = 0;
  if (start >= size || count <= 0) return true;
  int32_t end = start + std::min(count, size - start);
  // Enough for the whole result: an escape of two bytes becomes two bytes at most, so the output
  // is never longer than the input.
  result.reserve(end - start);
  for (int32_t i = start; i < end; ++i) {
    uint8_t c = bytes[i];
    if (c != '\\') {
      result.push_back(c);
      continue;
    }
    // A backslash at the very end has no partner within the range. The result is emptied, so that
    // a failed call hands out no partial text.
    if (i + 1 >= end) {
      result.clear();
      return false;
    }
    // Stepping over the second byte keeps pairs together: in \\n the first two bytes give one
    // backslash and the "n" stays a plain letter.
    uint8_t next = bytes[++i];
    if (next == '\\') {
      result.push_back('\\');
    } else if (next == 'n') {
      result.push_back('\r');
      result.push_back('\n');
    } else {
      result.clear();
      return false;
    }
  }
  return true;
}

TByteString DecodeIniValueBytes(const TByteString& bytes, int32_t start, int32_t count) {
  TBytes plain;
  TByteString result;
  // A malformed escape gives the same empty result as an empty value; callers that must tell them
  // apart need UnescapeIniBytes.
  if (UnescapeIniBytes(bytes.Data(), bytes.Length(), start, count, plain) && !plain.empty())
    result.SetBytes(std::move(plain));
  return result;
}

std::u16string DecodeIniValue(const TByteString& bytes) { return DecodeIniValueBytes(bytes).GetText(); }

}  // namespace qv
