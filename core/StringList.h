// The program's string list: UTF-16 strings each with an attached object
// pointer, optionally kept sorted and optionally compared case-insensitively
// (Unicode simple case folding); and the string-list interface.
#pragma once
#include <cstdint>
#include <string>

#include "core/List.h"
#include "core/RefObject.h"
#include "core/Sorter.h"

namespace qv {

// One entry of a string list. The object is not owned.
class TStringItem : public TRefObject {
  QV_CLASS(TStringItem, TRefObject)
 public:
  virtual void SetText(const std::u16string& text) { FText = text; }
  virtual void SetObject(TObject* object) { FObject = object; }
  // Copies text and object from another entry.
  virtual void Assign(TStringItem* other);

  const std::u16string& Text() const { return FText; }
  TObject* Object() const { return FObject; }

 private:
  std::u16string FText;
  TObject* FObject = nullptr;
};

// The string-list interface. It has no identifier of its own: it is reached by
// converting the object, and shares the object's reference count.
class IStrings {
 public:
  virtual int32_t GetCount() = 0;
  virtual void SetCount(int32_t n) = 0;
  virtual void Clear() = 0;
  virtual int32_t Add(const std::u16string& text) = 0;
  virtual bool Insert(int32_t index, const std::u16string& text) = 0;
  virtual void Delete(int32_t index) = 0;
  // Bulk copy from another string list: a TStringList replaces its contents,
  // TStrings appends.
  virtual void CopyStrings(IStrings* source) = 0;
  virtual std::u16string GetString(int32_t index) = 0;
  virtual void SetString(int32_t index, const std::u16string& text) = 0;

 protected:
  ~IStrings() = default;
};

// A list of strings with attached objects. Index arguments are 0-based; bad
// indexes give nil, an empty text or false, or are ignored. An entry may be an
// empty slot until it is first read or written.
class TStringList : public TSorter, public IStrings {
  QV_CLASS(TStringList, TSorter)
 public:
  TStringList();
  void Destroy() override;

  // TSorter
  int32_t GetCount() override;
  int32_t CompareItems(int32_t i, int32_t j) override;
  // The value is a const std::u16string*.
  int32_t CompareWith(const void* value, int32_t j) override;
  void Exchange(int32_t i, int32_t j) override;
  void Sort() override;
  // lo is clamped up to 0, hi down to count - 1.
  void SortRange(int32_t lo, int32_t hi) override;

  // A new empty entry; descendants create richer ones.
  virtual TStringItem* CreateItem();
  virtual bool SameStrings(const std::u16string& a, const std::u16string& b);
  // Ignore case: the folded comparison; else -1, 0 or 1 by UTF-16 code units.
  virtual int32_t CompareStrings(const std::u16string& a, const std::u16string& b);
  // Frees the entries beyond n (objects untouched); new entries are empty slots.
  void SetCount(int32_t n) override;
  // The entry (an empty slot gets one from CreateItem); nil outside the list.
  virtual TStringItem* GetItem(int32_t index);
  std::u16string GetString(int32_t index) override;
  // Sets the text; a sorted list is then sorted again.
  void SetString(int32_t index, const std::u16string& text) override;
  // Frees all entries; attached objects untouched.
  void Clear() override;
  // With freeObjects, releases (reference-counted) or deletes every attached object first.
  virtual void ClearWithObjects(bool freeObjects);
  virtual void Assign(TStringList* other);
  virtual void AssignStrings(IStrings* source);
  virtual void AddList(TStringList* other);
  virtual void AddStrings(IStrings* source);
  int32_t Add(const std::u16string& text) override;
  // Sorted: inserted where the binary search points (equal strings may repeat).
  virtual int32_t AddObject(const std::u16string& text, TObject* object);
  bool Insert(int32_t index, const std::u16string& text) override;
  void Delete(int32_t index) override;
  // Removes the entry and returns its object.
  virtual TObject* ExtractObject(int32_t index);
  // Sorted: the binary search's match; unsorted: the first equal entry; -1 when none.
  virtual int32_t IndexOf(const std::u16string& text);
  // Binary search over all entries / over lo..hi (clamped to the list).
  virtual bool Find(const std::u16string& text, int32_t& index);
  virtual bool FindInRange(const std::u16string& text, int32_t lo, int32_t hi, int32_t& index);

  void CopyStrings(IStrings* source) override { AssignStrings(source); }

  TObject* GetObject(int32_t index);
  void SetObject(int32_t index, TObject* object);
  bool Sorted() const { return FSorted; }
  void SetSorted(bool sorted);
  bool IgnoreCase() const { return FIgnoreCase; }
  void SetIgnoreCase(bool ignoreCase);

 private:
  TStringItem* RawItem(int32_t index) const;
  TStringItem* NewItem(const std::u16string& text, TObject* object);

  TList* FItems;
  bool FIgnoreCase = false;
  bool FSorted = false;
};

// A reference-counted object that exposes an inner string list through IStrings.
class TStrings : public TRefObject, public IStrings {
  QV_CLASS(TStrings, TRefObject)
 public:
  TStrings();
  void Destroy() override;

  int32_t GetCount() override { return FList->GetCount(); }
  void SetCount(int32_t n) override { FList->SetCount(n); }
  void Clear() override { FList->Clear(); }
  int32_t Add(const std::u16string& text) override { return FList->Add(text); }
  bool Insert(int32_t index, const std::u16string& text) override { return FList->Insert(index, text); }
  void Delete(int32_t index) override { FList->Delete(index); }
  // Appends.
  void CopyStrings(IStrings* source) override { FList->AddStrings(source); }
  std::u16string GetString(int32_t index) override { return FList->GetString(index); }
  void SetString(int32_t index, const std::u16string& text) override { FList->SetString(index, text); }

  TStringList* List() const { return FList; }

 private:
  TStringList* FList;
};

}  // namespace qv
