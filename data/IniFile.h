// The INI tree that every settings file, task description and project lives in:
// sections, key=value lines, nested "object" ... "end" blocks, comments, bare text
// and blank lines, in file order, so that a file read and written back keeps its
// layout. Reading and writing the text, and the escaped one-line form, are here too.
//
// Keys and values are UTF-8 byte strings; keys compare case-insensitively (Unicode
// case folding) and, of two equal keys, the later one is found. A list owns its
// children (one reference each); an extracted item belongs to the caller.
//
// Operations that also make sense on a missing node (a lookup that found nothing) have
// static forms that take the node first: TIniItem::GetInteger(item, 0) gives the
// default for nil, TIniList::FindValue(list, name) gives nil for nil, and so on.
// A tree is used by one thread at a time; even lookups change it (the key hash).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "core/Exceptions.h"
#include "core/Streams.h"
#include "data/IniParser.h"
#include "data/TextSaver.h"

namespace qv {

class TIniList;
class TIniObject;
class TIniSection;
class TIniFile;

// Attaching a section anywhere but directly in a file.
// EInvalidCast comes from core/Exceptions.h.

// Nesting deeper than this makes a read fail (false) instead of exhausting the stack.
constexpr int32_t kMaxIniDepth = 256;

// One line of a file.
class TIniItem : public TTextWriter {
  QV_CLASS(TIniItem, TTextWriter)
 public:
  TIniItem() = default;
  TIniItem(const TByteString& key, const TByteString& value) : FKey(key), FValue(value) {}

  // Detaches the item from its parent first.
  void Destroy() override;
  // WriteTo at indent 0.
  void SaveTo(TTextSaver* saver) override;
  virtual void WriteTo(TTextSaver* saver, int32_t indent);
  virtual bool IsAncestorOf(const TIniList* /*list*/) const { return false; }
  virtual void SetAttached(bool /*attached*/) {}
  // A new plain item with the same key and value (the caller owns it).
  virtual TIniItem* Clone() const;
  // A named item that is not a list.
  virtual bool IsValue() const { return !FKey.IsEmpty(); }

  TIniList* Parent() const { return FParent; }
  int32_t Index() const { return FIndex; }
  const TByteString& Key() const { return FKey; }
  const TByteString& Value() const { return FValue; }
  // Takes the item out of its parent; true when it was in one.
  bool Detach();

  // ---- Values (static forms accept nil: getters give the default, setters do nothing)
  TByteString GetValue() const { return FValue; }
  void SetValue(const TByteString& value) { FValue = value; }
  std::u16string GetString() const { return FValue.GetText(); }
  void SetString(const std::u16string& text) { FValue = TByteString::FromText(text); }
  std::u16string GetName() const { return FKey.GetText(); }
  // A change that is more than a change of case moves the item out of its parent
  // and back to the same position, so the parent's key hash stays right.
  void SetName(const std::u16string& name) { SetNameBytes(TByteString::FromText(name)); }
  void SetNameBytes(const TByteString& name);
  int32_t GetInteger(int32_t def) const { return FValue.ToIntDef(def); }
  void SetInteger(int32_t value) { FValue = IntToByteString(value); }
  int64_t GetInt64(int64_t def) const { return FValue.ToInt64Def(def); }
  void SetInt64(int64_t value);
  double GetFloat(double def) const { return FValue.ToFloatDef(def); }
  // Fixed-point with up to 16 decimals, trailing zeros and a bare "." removed.
  void SetFloat(double value) { FValue = FloatToByteString(value, 16); }
  // "1" true, "0" false, anything else the default.
  bool GetBool(bool def) const { return FValue.ToBoolDef(def); }
  void SetBool(bool value) { FValue = TByteString::FromBytes(value ? "1" : "0"); }
  void SplitValue(TCommaList& parts, uint8_t separator = ',') const { parts.Split(FValue, separator); }
  bool ValueEquals(const std::u16string& text, bool caseSensitive) const;
  // Position of the value in texts, or def.
  int32_t IndexOfValue(const std::vector<std::u16string>& texts, bool ignoreCase, int32_t def) const;

  static TByteString GetValue(const TIniItem* item) { return item ? item->FValue : TByteString(); }
  static std::u16string GetString(const TIniItem* item) { return item ? item->GetString() : std::u16string(); }
  static void SetString(TIniItem* item, const std::u16string& text) {
    if (item) item->SetString(text);
  }
  static std::u16string GetName(const TIniItem* item) { return item ? item->GetName() : std::u16string(); }
  static int32_t GetInteger(const TIniItem* item, int32_t def) { return item ? item->GetInteger(def) : def; }
  static void SetInteger(TIniItem* item, int32_t value) {
    if (item) item->SetInteger(value);
  }
  static int64_t GetInt64(const TIniItem* item, int64_t def) { return item ? item->GetInt64(def) : def; }
  static void SetInt64(TIniItem* item, int64_t value) {
    if (item) item->SetInt64(value);
  }
  static double GetFloat(const TIniItem* item, double def) { return item ? item->GetFloat(def) : def; }
  static void SetFloat(TIniItem* item, double value) {
    if (item) item->SetFloat(value);
  }
  static bool GetBool(const TIniItem* item, bool def) { return item ? item->GetBool(def) : def; }
  static void SetBool(TIniItem* item, bool value) {
    if (item) item->SetBool(value);
  }
  static void SplitValue(const TIniItem* item, TCommaList& parts, uint8_t separator = ',');
  static bool ValueEquals(const TIniItem* item, const std::u16string& text, bool caseSensitive) {
    return item && item->ValueEquals(text, caseSensitive);
  }
  static int32_t IndexOfValue(const TIniItem* item, const std::vector<std::u16string>& texts, bool ignoreCase,
                              int32_t def) {
    return item ? item->IndexOfValue(texts, ignoreCase, def) : def;
  }

  // ---- Saving
  // Writes the item at indent 0 (after the mark EF BB BF when asked); false for a
  // nil stream or when writing failed.
  bool SaveToStream(TStream* stream, bool withBOM);
  // Writes the item with the mark and puts it in the file's place only when complete
  // (TAtomicFile), so a failed save leaves the old file as it was; a symbolic link is
  // followed and stays. False when anything fails, with the last file error set: a
  // file another process holds exclusively gives the sharing violation (32).
  bool SaveToFile(const std::u16string& fileName);
  // The item's text as one escaped line (no mark); always true.
  bool SaveToEscaped(TByteString& result);

 protected:
  friend class TIniList;
  friend class TIniFile;
  TIniList* FParent = nullptr;  // not counted
  int32_t FIndex = 0;
  TIniItem* FNextInChain = nullptr;
  TByteString FKey;
  TByteString FValue;
};

class TObjectList;
class TSectionList;

// An item with ordered children.
class TIniList : public TIniItem {
  QV_CLASS(TIniList, TIniItem)
 public:
  // With addBlank the list holds one nameless empty item (a blank line).
  explicit TIniList(bool addBlank = false);

  void Destroy() override;
  // A plain list writes like an item (its own key and value, no children).
  bool IsAncestorOf(const TIniList* list) const override;
  TIniItem* Clone() const override;
  bool IsValue() const override { return false; }
  // A new empty node of the same class (the caller owns it).
  virtual TIniList* CreateEmpty() const;
  // Unlinks and frees every child.
  virtual void Clear();
  // A list source gives clones of its children; any other item is written as INI
  // text and read back without sections.
  virtual void Assign(const TIniItem* source);

  // ---- Structure
  int32_t Count() const { return FCount; }
  // The child at a position; nil outside 0 .. Count - 1.
  TIniItem* Item(int32_t index) const { return index >= 0 && index < FCount ? FItems[index] : nullptr; }
  int32_t NamedCount() const { return FNamedCount; }
  int32_t ValuesEnd() const { return FValuesEnd; }
  TObjectList* Objects() const { return FObjects; }
  int32_t IndexInParentIndex() const { return FIndexInParentIndex; }
  // Size of the key hash table (0 until a lookup builds it).
  int32_t HashTableSize() const { return static_cast<int32_t>(FBuckets.size()); }

  // Takes over the caller's reference. The new position, or -1 when refused.
  int32_t Add(TIniItem* item);
  // Places the item (taking over the caller's reference unless it already stands in
  // this list); refuses nil, a position out of range and a list inside itself.
  bool Insert(int32_t position, TIniItem* item);
  // Takes the child out without freeing it; nil when out of range.
  TIniItem* Extract(int32_t position);
  void AddClonesOf(const TIniList* source);

  // ---- Lookups (empty names give nil; the later of equal keys wins)
  TIniItem* FindChild(const std::u16string& name, const TClassInfo* cls) const;
  TIniItem* FindChildBytes(const TByteString& bytes, int32_t start, int32_t count, const TClassInfo* cls) const;
  TIniItem* FindValue(const std::u16string& name) const;
  TIniItem* FindValueBytes(const TByteString& bytes, int32_t start = 0, int32_t count = kMaxCount) const;
  // Key = prefix + decimal digits of number (Track3).
  TIniItem* FindIndexedValue(const std::u16string& prefix, int32_t number) const;
  TIniObject* FindObject(const std::u16string& name) const;
  TIniObject* FindObjectOfType(const std::u16string& name, const std::u16string& type) const;
  TIniObject* GetFirstObject() const;
  // The child object after obj in its parent's object index.
  TIniObject* GetNextObject(const TIniObject* obj) const;

  static TIniItem* FindValue(const TIniList* list, const std::u16string& name) {
    return list ? list->FindValue(name) : nullptr;
  }
  static TIniItem* FindChild(const TIniList* list, const std::u16string& name, const TClassInfo* cls) {
    return list ? list->FindChild(name, cls) : nullptr;
  }
  static TIniItem* FindIndexedValue(const TIniList* list, const std::u16string& prefix, int32_t number) {
    return list ? list->FindIndexedValue(prefix, number) : nullptr;
  }
  static TIniObject* FindObject(const TIniList* list, const std::u16string& name) {
    return list ? list->FindObject(name) : nullptr;
  }
  static TIniObject* FindObjectOfType(const TIniList* list, const std::u16string& name, const std::u16string& type) {
    return list ? list->FindObjectOfType(name, type) : nullptr;
  }
  static TIniObject* GetFirstObject(const TIniList* list) { return list ? list->GetFirstObject() : nullptr; }

  // ---- Find or add
  using TIniItem::GetValue;
  // The value item with this key, or a new one inserted at ValuesEnd.
  TIniItem* GetValue(const std::u16string& name);
  TIniItem* GetValueBytes(const TByteString& bytes, int32_t start = 0, int32_t count = kMaxCount);
  TIniItem* GetIndexedValue(const std::u16string& prefix, int32_t number);
  // Path parts separated by separator: containers, then the value's key (see the
  // source). nil when a part is missing and create is false.
  TIniItem* ResolvePath(const std::u16string& path, char16_t separator, bool create);
  TIniItem* GetPath(const std::u16string& path) { return ResolvePath(path, u':', true); }

  // ---- Convenience (static forms accept nil)
  std::u16string ReadString(const std::u16string& name, const std::u16string& def) const;
  bool ReadBool(const std::u16string& name, bool def) const;
  void WriteString(const std::u16string& name, const std::u16string& text);
  static std::u16string ReadString(const TIniList* list, const std::u16string& name, const std::u16string& def) {
    return list ? list->ReadString(name, def) : def;
  }
  static bool ReadBool(const TIniList* list, const std::u16string& name, bool def) {
    return list ? list->ReadBool(name, def) : def;
  }
  static void WriteString(TIniList* list, const std::u16string& name, const std::u16string& text) {
    if (list) list->WriteString(name, text);
  }

  // ---- Text
  void WriteChildren(TTextSaver* saver, int32_t indent);
  // Reads lines into the list; file is given when sections are allowed. False when
  // the nesting is deeper than kMaxIniDepth (what was read so far stays).
  bool ReadItems(TIniParserParams& params, TIniFile* file);
  // Clears the list and reads at most limit bytes from the stream's position as raw
  // UTF-8, without the mark and without sections; false when fewer bytes could be read.
  bool ReadFromStream(TStream* stream, int64_t limit);

 protected:
  friend class TIniItem;
  friend class TIniObject;
  friend class TIniSection;
  friend class TIniFile;
  friend class TObjectList;
  bool ReadItemsAt(TIniParserParams& params, TIniFile* file, int32_t depth);

 private:
  void BuildHash() const;
  void LinkHash(TIniItem* item);
  void UnlinkHash(TIniItem* item);
  template <class Test>
  TIniItem* FindInChain(uint32_t hash, Test&& test) const;
  TIniItem* InsertNewValue(const TByteString& key);

  std::vector<TIniItem*> FItems;
  int32_t FCount = 0;
  mutable std::vector<TIniItem*> FBuckets;
  int32_t FNamedCount = 0;
  int32_t FValuesEnd = 0;
  TObjectList* FObjects = nullptr;
  int32_t FIndexInParentIndex = 0;
};

// A nested "object" block: the key is its name, the value its type.
class TIniObject : public TIniList {
  QV_CLASS(TIniObject, TIniList)
 public:
  // With a parent, the object is inserted right after the parent's last child object,
  // or at its ValuesEnd when it has none (the parent then owns the creation reference).
  TIniObject(TIniList* parent, const std::u16string& name, const std::u16string& type);
  TIniObject() = default;
  void WriteTo(TTextSaver* saver, int32_t indent) override;
  void SetAttached(bool attached) override;
  TIniList* CreateEmpty() const override;
};

// A section: a line [name] in a file. Stands only directly in a TIniFile.
class TIniSection : public TIniList {
  QV_CLASS(TIniSection, TIniList)
 public:
  using TIniList::TIniList;
  void WriteTo(TTextSaver* saver, int32_t indent) override;
  void SetAttached(bool attached) override;
  TIniList* CreateEmpty() const override;
};

// The index of a list's child objects (or a file's sections), in position order.
class TObjectList : public TRefObject {
  QV_CLASS(TObjectList, TRefObject)
 public:
  int32_t Count() const { return FCount; }
  static int32_t GetCount(const TObjectList* list) { return list ? list->FCount : 0; }
  TIniList* GetObject(int32_t index) const { return index >= 0 && index < FCount ? FItems[index] : nullptr; }

 protected:
  friend class TIniObject;
  friend class TIniSection;
  void InsertNode(TIniList* node);
  void RemoveNode(TIniList* node);
  void Clear();
  std::vector<TIniList*> FItems;
  int32_t FCount = 0;
};

class TSectionList : public TObjectList {
  QV_CLASS(TSectionList, TObjectList)
 public:
  TIniSection* GetSection(int32_t index) const;

 private:
  friend class TIniFile;
  using TObjectList::Clear;
};

// The root of a file: its own children are the items before the first section,
// followed by the sections.
class TIniFile : public TIniSection {
  QV_CLASS(TIniFile, TIniSection)
 public:
  TIniFile();
  void Destroy() override;
  void WriteTo(TTextSaver* saver, int32_t indent) override;
  TIniList* CreateEmpty() const override;
  void Clear() override;
  // A non-list source is written as INI text and read back with sections.
  void Assign(const TIniItem* source) override;

  TSectionList* Sections() const { return FSections; }
  // An empty name gives the file itself (the items before the first section).
  TIniList* FindSection(const std::u16string& name) const;
  static TIniList* FindSection(const TIniFile* file, const std::u16string& name) {
    return file ? file->FindSection(name) : nullptr;
  }
  // The section, or a new one (holding a blank item) appended at the end.
  TIniList* GetSection(const std::u16string& name);

  // ---- Loading
  // Opens the file through OpenReadStreamHook; false, with an empty tree, when
  // nothing opens or the text cannot be read.
  bool LoadFromFile(const std::u16string& fileName);
  bool LoadFromStream(TStream* stream);
  // The escaped one-line form; false, with an empty file, on a bad escape.
  bool LoadFromEscaped(const TByteString& bytes);
  // Reads a UTF-8 text with sections (no mark handling).
  bool LoadFromText(const TByteString& text);

  // ---- Convenience by section and key
  std::u16string ReadString(const std::u16string& section, const std::u16string& key,
                            const std::u16string& def) const;
  void WriteString(const std::u16string& section, const std::u16string& key, const std::u16string& text);
  int32_t ReadInteger(const std::u16string& section, const std::u16string& key, int32_t def) const;
  void WriteInteger(const std::u16string& section, const std::u16string& key, int32_t value);
  double ReadFloat(const std::u16string& section, const std::u16string& key, double def) const;
  void WriteFloat(const std::u16string& section, const std::u16string& key, double value);
  bool ReadBool(const std::u16string& section, const std::u16string& key, bool def) const;
  void WriteBool(const std::u16string& section, const std::u16string& key, bool value);
  void SplitValue(const std::u16string& section, const std::u16string& key, TCommaList& parts,
                  uint8_t separator = ',') const;
  using TIniList::ReadBool;
  using TIniList::ReadString;
  using TIniList::WriteString;

 private:
  friend class TIniSection;
  TSectionList* FSections = nullptr;
};

// The first "Text" object marked "IsComment" below the list, searched depth first in
// order, inside key points as well; nil when none (or for nil).
TIniObject* FindCommentText(const TIniList* list);

// Writes every child of the list at indent 0; true.
bool SaveIniChildren(TTextSaver* saver, TIniList* list);

// ---- Escaped values ------------------------------------------------------------------

// Writes backslashes twice and line ends as backslash and "n".
class TValueTextSaver : public TBytesTextSaver {
  QV_CLASS(TValueTextSaver, TBytesTextSaver)
 public:
  void WriteBytes(const uint8_t* bytes, int32_t size, int32_t start, int32_t count) override;
  void WriteText(const std::u16string& text, int32_t start = 1, int32_t count = kMaxCount) override;
  void NewLine() override;
  void WriteRawBytes(const uint8_t* bytes, int32_t size, int32_t start, int32_t count) {
    TTextSaver::WriteBytes(bytes, size, start, count);
  }
};

// A text as one line of UTF-8: "\" doubled, each line break (CR LF and LF CR count
// as one) as "\n", other characters below 32 dropped.
TByteString EncodeIniValue(const std::u16string& text);
// The inverse: "\\" is "\", "\n" is CR LF; any other escape makes the result empty.
std::u16string DecodeIniValue(const TByteString& bytes);
// The unescaped bytes of a part (empty on a bad escape).
TByteString DecodeIniValueBytes(const TByteString& bytes, int32_t start = 0, int32_t count = kMaxCount);
// False on a bad escape (a backslash before anything but "\" or "n", or at the end).
bool UnescapeIniBytes(const uint8_t* bytes, int32_t size, int32_t start, int32_t count, TBytes& result);

}  // namespace qv
