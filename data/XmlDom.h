// XML documents as trees of reference-counted nodes: elements with names,
// attributes and children, and text, comment and CDATA nodes. Attribute values and
// text are kept exactly as they stand in the file; entity references in them are
// decoded when they are read. Names compare case-sensitively.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TAnalyzer;
class TXMLText;

struct TAttribute {
  std::u16string Name;
  // The raw text between the quotes.
  std::u16string Value;
  // Kept with the attribute; nothing reads or writes it.
  std::u16string Extra;
};

// The base of every node. A parent holds one reference to each child; Parent and
// the sibling links are not counted.
class TXMLElement : public TRefObject {
  QV_CLASS(TXMLElement, TRefObject)
 public:
  TXMLElement* NextSibling = nullptr;
  TXMLElement* PrevSibling = nullptr;
  TXMLElement* Parent = nullptr;
  std::vector<TAttribute> Attributes;
  int32_t AttributeCount = 0;

  // Asks the parent to let go of this node, then frees the attributes.
  void Destroy() override;

  virtual TXMLElement* GetChild([[maybe_unused]] int32_t index) const { return nullptr; }
  virtual int32_t GetChildCount() const { return 0; }
  virtual int32_t GetAttributeCount() const { return AttributeCount; }
  virtual TXMLElement* GetNextSibling() const { return NextSibling; }
  virtual TXMLElement* GetPrevSibling() const { return PrevSibling; }
  virtual std::u16string GetName() const = 0;
  // A new child of that name (not yet inserted), or nil when none can be made.
  virtual TXMLElement* CreateChild([[maybe_unused]] const std::u16string& name) { return nullptr; }
  virtual bool AcceptsChild([[maybe_unused]] const std::u16string& name) { return true; }
  // The value of one entity reference (text[start .. start + length - 1]); false
  // when it is unlisted (it then vanishes from decoded text).
  virtual bool LookupEntity(const std::u16string& text, int32_t start, int32_t length, std::u16string& value) const;
  // Takes over the caller's reference to child; true when inserted.
  virtual bool InsertChild(int32_t index, TXMLElement* child) = 0;
  // Unlinks child (not released); true when it was a child.
  virtual bool RemoveChild(TXMLElement* child) = 0;
  virtual bool SetEmptyFlag(bool flag) = 0;
  // Negative: the node takes no attributes.
  virtual int32_t CheckAttributes() { return 0; }
  virtual bool AcceptAttribute([[maybe_unused]] const std::u16string& name,
                               [[maybe_unused]] const std::u16string& value) {
    return true;
  }
  // The value of an absent attribute.
  virtual std::u16string GetDefaultAttribute([[maybe_unused]] const std::u16string& name) { return std::u16string(); }
  // The decoded text of all children, concatenated.
  virtual std::u16string GetText() const;
  // Appends a text child holding the text when it is not empty.
  virtual void AddText(const std::u16string& text);
  virtual void SetSourcePos([[maybe_unused]] int64_t position) {}

  // Loading from an analyzer (the XML analyzer module defines the grammar).
  virtual bool LoadEmptyChild(TAnalyzer* analyzer);
  virtual bool LoadChildElement(TAnalyzer* analyzer);
  virtual bool Load(TAnalyzer* analyzer);
  virtual bool LoadTextChild(TAnalyzer* analyzer);
  virtual bool LoadCommentChild(TAnalyzer* analyzer);
  virtual bool LoadCDATAChild(TAnalyzer* analyzer);
  virtual bool StopLoading() { return false; }
  virtual void ChildLoaded([[maybe_unused]] TXMLElement* child) {}

  // CreateChild inserted at the index; the new child, or nil.
  virtual TXMLElement* InsertNewChild(int32_t index, const std::u16string& name);
  virtual TXMLElement* AddNewChild(const std::u16string& name);
  // A new empty node of the same class, owned by the caller.
  virtual TXMLElement* CreateEmpty() const = 0;
  // Copies the attributes (subclasses copy more).
  virtual void Assign(const TXMLElement* source);

  // The first child of that name, or nil. Text, comment and CDATA nodes are named
  // "#text", "#comment" and "#CDATA".
  TXMLElement* FindChild(const std::u16string& name) const;
  // The next child of that name after `after` (from the first child when nil).
  TXMLElement* FindNextChild(const std::u16string& name, const TXMLElement* after) const;
  // Removes the first child of that name; releases it when freeIt (otherwise the
  // caller takes over its reference). True when there was one.
  bool DeleteChild(const std::u16string& name, bool freeIt);
  // The last attribute of that name; -1 when none.
  int32_t IndexOfAttribute(const std::u16string& name) const;
  // The attribute's value with entity references decoded; the default when absent.
  std::u16string GetAttribute(const std::u16string& name);
  bool HasAttribute(const std::u16string& name) const { return IndexOfAttribute(name) >= 0; }
  void SetAttribute(const std::u16string& name, const std::u16string& value);
};

// A node that holds children.
class TBaseXMLElement : public TXMLElement {
  QV_CLASS(TBaseXMLElement, TXMLElement)
 public:
  // Positions from here on are refused (the child array is 32-bit indexed).
  static constexpr int32_t kMaxChildIndex = 1 << 28;

  int32_t Capacity = 0;
  std::vector<TXMLElement*> Children;
  int32_t ChildCount = 0;
  bool EmptyFlag = false;

  void Destroy() override;
  TXMLElement* GetChild(int32_t index) const override;
  int32_t GetChildCount() const override { return ChildCount; }
  std::u16string GetName() const override { return std::u16string(); }
  bool InsertChild(int32_t index, TXMLElement* child) override;
  bool RemoveChild(TXMLElement* child) override;
  bool SetEmptyFlag(bool flag) override;
  TXMLElement* CreateEmpty() const override;
  void Assign(const TXMLElement* source) override;

 protected:
  void ReleaseChildren();
};

// The element of a document.
class TNamedXMLElement : public TBaseXMLElement {
  QV_CLASS(TNamedXMLElement, TBaseXMLElement)
 public:
  explicit TNamedXMLElement(const std::u16string& name = std::u16string()) : Name(name) {}
  std::u16string Name;
  std::u16string GetName() const override { return Name; }
  TXMLElement* CreateChild(const std::u16string& name) override;
  TXMLElement* CreateEmpty() const override;
  void Assign(const TXMLElement* source) override;
};

// A text node; Text is raw (entities not decoded).
class TXMLText : public TXMLElement {
  QV_CLASS(TXMLText, TXMLElement)
 public:
  std::u16string Text;
  int32_t GetAttributeCount() const override { return 0; }
  std::u16string GetName() const override { return u"#text"; }
  bool InsertChild(int32_t, TXMLElement*) override { return false; }
  bool RemoveChild(TXMLElement*) override { return false; }
  bool SetEmptyFlag(bool) override { return false; }
  int32_t CheckAttributes() override { return -1; }
  std::u16string GetText() const override;
  void AddText(const std::u16string& text) override { Text = text; }
  bool Load(TAnalyzer*) override { return false; }
  TXMLElement* CreateEmpty() const override;
  void Assign(const TXMLElement* source) override;
};

// A CDATA section; Text holds the whole markup as read.
class TXMLCDATA : public TXMLText {
  QV_CLASS(TXMLCDATA, TXMLText)
 public:
  std::u16string GetName() const override { return u"#CDATA"; }
  TXMLElement* CreateEmpty() const override;
};

// A comment; Text holds the whole markup as read.
class TXMLComments : public TXMLText {
  QV_CLASS(TXMLComments, TXMLText)
 public:
  std::u16string GetName() const override { return u"#comment"; }
  TXMLElement* CreateEmpty() const override;
};

// A new element of that name, owned by the caller: the usual root for loading.
TXMLElement* NewXMLElement(const std::u16string& name);

// The text with every entity reference replaced through the element's
// LookupEntity (the base rule when element is nil). A reference runs from "&" to
// the next ";" (or the end of the text).
std::u16string DecodeXMLEntities(const TXMLElement* element, const std::u16string& text);

}  // namespace qv
