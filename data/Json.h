// JSON trees: reference-counted items holding their value as UTF-8 text, and
// containers whose members stand in a list with an optional name each. ParseJson
// builds a tree from text; paths of member names joined by dots find and make
// members.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "core/RefObject.h"
#include "data/HashedArrays.h"
#include "data/JsonParser.h"

namespace qv {

class TJSONList;

// A null item and the base of the others.
class TJSONItem : public TRefObject {
  QV_CLASS(TJSONItem, TRefObject)
 public:
  // The list holding the item (not counted), and the item's position in it.
  TJSONList* Parent = nullptr;
  int32_t Index = 0;
  TByteString Text;

  // Detaches the item from its parent list first.
  void Destroy() override;
  virtual TJSONList* DoGetList() const { return nullptr; }
  virtual uint8_t DoGetKind() const { return jvNull; }
  virtual TJSONItem* DoClone() const;

  // Nil-safe readers: a nil item reads as a missing value.
  static TJSONList* GetList(const TJSONItem* item) { return item ? item->DoGetList() : nullptr; }
  static uint8_t GetKind(const TJSONItem* item) { return item ? item->DoGetKind() : uint8_t(jvNull); }
  // A new independent copy owned by the caller; nil for nil.
  static TJSONItem* Clone(const TJSONItem* item) { return item ? item->DoClone() : nullptr; }
  static TByteString GetText(const TJSONItem* item) { return item ? item->Text : TByteString(); }
  static std::u16string GetString(const TJSONItem* item);
  static int32_t GetInteger(const TJSONItem* item, int32_t def);
  static double GetFloat(const TJSONItem* item, double def);
  static TByteString GetName(const TJSONItem* item);
  static bool IsArray(const TJSONItem* item);
  static bool IsObject(const TJSONItem* item);
  static bool IsContainer(const TJSONItem* item) { return GetList(item) != nullptr; }
  // The member reached by a dotted path, or nil.
  static TJSONItem* FindPath(TJSONItem* item, const std::u16string& path);
  // The container reached by the path, made where missing (a scalar on the way is
  // replaced by an empty container); nil when item is nil or not a container.
  static TJSONItem* ForcePath(TJSONItem* item, const std::u16string& path);
  // Stores value (the tree takes it over) under the last part of the path; nil
  // after releasing value when there is no place for it. A nil value deletes.
  static TJSONItem* SetPath(TJSONItem* item, const std::u16string& path, TJSONItem* value);
  // Removes the item from its parent list (the item is not released).
  static void Detach(TJSONItem* item);
};

// A scalar value.
class TJSONValue : public TJSONItem {
  QV_CLASS(TJSONValue, TJSONItem)
 public:
  TJSONValue(const TByteString& text, uint8_t kind) : Kind(kind) { Text = text; }
  uint8_t Kind;
  uint8_t DoGetKind() const override { return Kind; }
  TJSONItem* DoClone() const override;
};

// An array or an object: an object as soon as a named member is put into it.
class TJSONObject : public TJSONItem {
  QV_CLASS(TJSONObject, TJSONItem)
 public:
  TJSONObject();
  TJSONList* List;
  void Destroy() override;
  TJSONList* DoGetList() const override { return List; }
  uint8_t DoGetKind() const override;
  TJSONItem* DoClone() const override;
  // Replaces dest's members by clones of source's members (names kept for objects).
  static void Assign(TJSONItem* dest, const TJSONItem* source);
};

// The members of a container. It owns its members.
class TJSONList : public TRefObject {
  QV_CLASS(TJSONList, TRefObject)
 public:
  TJSONObject* Owner = nullptr;
  std::vector<TJSONItem*> Items;
  int32_t Count = 0;
  // Entry i names member i; may be shorter than Count.
  TTextArray Names;

  void Destroy() override;

  // Nil-safe accessors (the list may be nil).
  static int32_t GetCount(const TJSONList* list) { return list ? list->Count : 0; }
  static TJSONItem* Get(const TJSONList* list, int32_t index);
  static TByteString GetName(const TJSONList* list, int32_t index);
  static int32_t IndexOf(TJSONList* list, const std::u16string& name);
  static int32_t IndexOfName(TJSONList* list, const TByteString& name);
  static TJSONItem* ItemByName(TJSONList* list, const std::u16string& name);
  // Puts item under name (replacing a member of that name in place; an empty name
  // always appends). A nil item deletes the named member. The position, or -1.
  static int32_t Put(TJSONList* list, const TByteString& name, TJSONItem* item);
  static int32_t PutText(TJSONList* list, const std::u16string& name, TJSONItem* item);
  static int32_t Add(TJSONList* list, TJSONItem* item);
  static bool Insert(TJSONList* list, int32_t index, TJSONItem* item);
  // Takes a member out without releasing it; nil for a bad index.
  static TJSONItem* Extract(TJSONList* list, int32_t index);
  static void Clear(TJSONList* list);

 private:
  void Grow();
};

// Constructors: each returns a new item with one reference, owned by the caller.
TJSONItem* NewJsonNull();
TJSONItem* NewJsonValue(const TByteString& text, uint8_t kind);
TJSONItem* NewJsonInteger(int32_t value);
TJSONItem* NewJsonFloat(double value, int32_t digits);
TJSONItem* NewJsonBool(bool value);
TJSONItem* NewJsonArray();
TJSONItem* NewJsonObject();

// With a "." in path: ForcePath(item, text before the last ".") and path keeps the
// text after it; otherwise item, path unchanged.
TJSONItem* SplitJsonParentPath(TJSONItem* item, std::u16string& path);

// Turns parser reports into a tree.
class TJSONBuilder : public TCustomJSONBuilder {
  QV_CLASS(TJSONBuilder, TCustomJSONBuilder)
 public:
  TJSONList* Current = nullptr;
  // The first item made; not owned by the builder.
  TJSONItem* Root = nullptr;
  int32_t Depth = 0;

  int32_t BeginContainer(const TByteString& name, bool isObject) override;
  void EndContainer() override;
  void AddValue(const TByteString& name, const TByteString& text, uint8_t kind) override;
  // Releases Root and starts over.
  void Clear();
  void Destroy() override;

 private:
  void Place(const TByteString& name, TJSONItem* item);
  std::vector<Ref<TJSONItem>> FExtra;
};

// The tree read from text (owned by the caller), nil for an empty or rejected text.
TJSONItem* ParseJson(const TByteString& text);
// The same, handing back the parser's message on failure.
TJSONItem* ParseJsonWithError(const TByteString& text, std::u16string& error);

}  // namespace qv
