/*
 * Builds, edits, copies and loads the XML node tree. Load pulls tokens from the analyzer: a start
 * tag creates and inserts a child whose own Load consumes its content, so nesting becomes
 * recursion, and attributes and text are stored raw. Entities are decoded later, on reading
 * through GetAttribute or GetText, with the node's LookupEntity. InsertChild and RemoveChild keep
 * the child array, the sibling links and Parent in step. A successful insert hands the creator's
 * reference to the parent; when it is refused, the creator frees the node.
 */
#include "data/XmlDom.h"

#include <algorithm>

#include "data/XmlAnalyzer.h"
#include "data/XmlEntity.h"

namespace qv {

// ---------------------------------------------------------------- TXMLElement

void TXMLElement::Destroy() {
  // The parent's array holds a plain pointer, so it must drop this node before the memory goes.
  // ReleaseChildren unlinks first, which leaves Parent nil and skips this call.
  if (Parent) Parent->RemoveChild(this);
  Attributes.clear();
  AttributeCount = 0;
  TRefObject::Destroy();
}

bool TXMLElement::LookupEntity(const std::u16string& text, int32_t start, int32_t length,
                               std::u16string& value) const {
  return LookupDefaultEntity(text, start, length, value);
}

std::u16string TXMLElement::GetText() const {
  std::u16string text;
  for (int32_t i = 0, n = GetChildCount(); i < n; ++i)
    if (TXMLElement* child = GetChild(i)) text += child->GetText();
  return text;
}

void TXMLElement::AddText(const std::u16string& text) {
  if (text.empty()) return;
  TXMLText* node = Create<TXMLText>();
  node->Text = text;
  if (!InsertChild(GetChildCount(), node)) TRefObject::Free(node);
}

TXMLElement* TXMLElement::InsertNewChild(int32_t index, const std::u16string& name) {
  TXMLElement* child = CreateChild(name);
  if (!child) return nullptr;
  if (!InsertChild(index, child)) {
    TRefObject::Free(child);
    return nullptr;
  }
  return child;
}

TXMLElement* TXMLElement::AddNewChild(const std::u16string& name) { return InsertNewChild(GetChildCount(), name); }

void TXMLElement::Assign(const TXMLElement* source) {
  if (!source || source == this) return;
  Attributes = source->Attributes;
  AttributeCount = source->AttributeCount;
}

TXMLElement* TXMLElement::FindNextChild(const std::u16string& name, const TXMLElement* after) const {
  TXMLElement* node = nullptr;
  if (after) {
    if (after->Parent != this) return nullptr;
    node = after->GetNextSibling();
  } else {
    for (int32_t i = 0, n = GetChildCount(); i < n && !node; ++i) node = GetChild(i);
  }
  for (; node; node = node->GetNextSibling())
    if (node->GetName() == name) return node;
  return nullptr;
}

TXMLElement* TXMLElement::FindChild(const std::u16string& name) const { return FindNextChild(name, nullptr); }

bool TXMLElement::DeleteChild(const std::u16string& name, bool freeIt) {
  TXMLElement* child = FindChild(name);
  if (!child || !RemoveChild(child)) return false;
  if (freeIt) TRefObject::Release(child);
  return true;
}

int32_t TXMLElement::IndexOfAttribute(const std::u16string& name) const {
  for (int32_t i = AttributeCount - 1; i >= 0; --i)
    if (Attributes[i].Name == name) return i;
  return -1;
}

std::u16string TXMLElement::GetAttribute(const std::u16string& name) {
  int32_t i = IndexOfAttribute(name);
  if (i < 0) return GetDefaultAttribute(name);
  return DecodeXMLEntities(this, Attributes[i].Value);
}

void TXMLElement::SetAttribute(const std::u16string& name, const std::u16string& value) {
  int32_t i = IndexOfAttribute(name);
  if (i >= 0) {
    Attributes[i].Value = value;
    return;
  }
  if (Attributes.size() == Attributes.capacity()) Attributes.reserve(std::max<size_t>(4, Attributes.size() * 2));
  Attributes.push_back(TAttribute{name, value, std::u16string()});
  AttributeCount = static_cast<int32_t>(Attributes.size());
}

// ---------------------------------------------------------------- loading

bool TXMLElement::Load(TAnalyzer* analyzer) {
  for (;;) {
    if (StopLoading()) return true;
    switch (analyzer->NextToken()) {
      case xtStartTag:
        if (!LoadChildElement(analyzer)) return false;
        break;
      case xtEmptyTag:
        if (!LoadEmptyChild(analyzer)) return false;
        break;
      case xtAttribute: {
        std::u16string name, value;
        if (!analyzer->GetAttribute(name, value)) {
          analyzer->Fail();
          return false;
        }
        if (!AcceptAttribute(name, value) || CheckAttributes() < 0) return false;
        // A repeated attribute overwrites the earlier value, so the last one in the tag wins.
        SetAttribute(name, value);
        break;
      }
      // The results of the three node loads are ignored: a node the element refuses is freed by
      // LoadNode and loading goes on.
      case xtText: LoadTextChild(analyzer); break;
      case xtComment: LoadCommentChild(analyzer); break;
      case xtCDATA: LoadCDATAChild(analyzer); break;
      case xtDeclaration:
      case xtProcessing: break;
      // Success here means only that the content ended. Which tag ended it, or whether the text
      // simply ran out, is for the caller to test with IsEndOf.
      case xtEnd:
      default: return true;
    }
  }
}

namespace {

// Creates and inserts the child named by the current tag; nil on failure.
TXMLElement* InsertTagChild(TXMLElement* parent, TAnalyzer* analyzer, std::u16string& name) {
  if (!analyzer->GetTagName(name)) return nullptr;
  TXMLElement* child = parent->CreateChild(name);
  if (!child) return nullptr;
  // Inserting before the child loads means its Load already sees Parent, and that a child whose
  // load fails stays in the tree.
  if (!parent->InsertChild(parent->GetChildCount(), child)) {
    TRefObject::Free(child);
    return nullptr;
  }
  child->SetSourcePos(analyzer->GetTokenPos());
  return child;
}

}  // namespace

bool TXMLElement::LoadChildElement(TAnalyzer* analyzer) {
  if (analyzer->Depth >= TAnalyzer::kMaxDepth) {
    analyzer->Fail();
    return false;
  }
  std::u16string name;
  TXMLElement* child = InsertTagChild(this, analyzer, name);
  if (!child) return false;
  // Depth counts the recursive Load calls below; it goes back down before the result is tested, so
  // a failing child leaves it balanced.
  ++analyzer->Depth;
  bool ok = child->Load(analyzer);
  --analyzer->Depth;
  // If an element b is closed by the end tag of a, b's Load still returns true, but IsEndOf(name)
  // is false and the mismatch fails the load.
  if (!ok || !analyzer->IsEndOf(name)) return false;
  ChildLoaded(child);
  return true;
}

bool TXMLElement::LoadEmptyChild(TAnalyzer* analyzer) {
  std::u16string name;
  TXMLElement* child = InsertTagChild(this, analyzer, name);
  // No Load runs for an empty tag, so the child gets neither attributes nor children; the tag
  // token itself must count as its end.
  if (!child || !analyzer->IsEndOf(name)) return false;
  ChildLoaded(child);
  return true;
}

namespace {

template <class TNode, class TRead>
bool LoadNode(TXMLElement* parent, TRead read) {
  TNode* node = Create<TNode>();
  read(node);
  if (!parent->InsertChild(parent->GetChildCount(), node)) {
    TRefObject::Free(node);
    return false;
  }
  return true;
}

}  // namespace

bool TXMLElement::LoadTextChild(TAnalyzer* analyzer) {
  return LoadNode<TXMLText>(this, [&](TXMLText* n) { analyzer->ReadText(n); });
}

bool TXMLElement::LoadCommentChild(TAnalyzer* analyzer) {
  return LoadNode<TXMLComments>(this, [&](TXMLText* n) { analyzer->ReadComment(n); });
}

bool TXMLElement::LoadCDATAChild(TAnalyzer* analyzer) {
  return LoadNode<TXMLCDATA>(this, [&](TXMLText* n) { analyzer->ReadCDATA(n); });
}

// ---------------------------------------------------------------- TBaseXMLElement

void TBaseXMLElement::Destroy() {
  ReleaseChildren();
  TXMLElement::Destroy();
}

void TBaseXMLElement::ReleaseChildren() {
  while (ChildCount > 0) {
    TXMLElement* child = Children[ChildCount - 1];
    if (child) {
      // Unlinking first clears Parent, so if the release destroys the child, its Destroy does not
      // call back into this array; if someone else still holds it, it lives on without a parent.
      RemoveChild(child);
      TRefObject::Release(child);
    } else {
      // An empty position holds nothing to release; without this step the loop would never end.
      --ChildCount;
    }
  }
  Children.clear();
  Capacity = 0;
}

TXMLElement* TBaseXMLElement::GetChild(int32_t index) const {
  return index >= 0 && index < ChildCount ? Children[index] : nullptr;
}

bool TBaseXMLElement::InsertChild(int32_t index, TXMLElement* child) {
  // A node in another tree, or an index that cannot be a position, is refused.
  if (!child || child->Parent || child == this || index < 0 || index >= kMaxChildIndex) return false;
  EmptyFlag = false;
  // An index past the end widens the array and leaves nil gaps: index 5 with 2 children gives a
  // count of 6, positions 2 to 4 empty.
  int32_t count = index < ChildCount ? ChildCount + 1 : index + 1;
  if (count > Capacity) {
    // With Capacity 4, a count of 5 gives 8 and a count of 8 gives 16, as doubling goes on until
    // capacity exceeds the count.
    int32_t capacity = std::max(Capacity, 4);
    while (capacity <= count) capacity *= 2;
    Children.resize(size_t(capacity), nullptr);
    Capacity = capacity;
  }
  if (index < ChildCount)
    for (int32_t i = ChildCount; i > index; --i) Children[i] = Children[i - 1];
  Children[index] = child;
  ChildCount = count;
  child->Parent = this;
  TXMLElement* before = nullptr;
  // Neighbours are sought across gaps, so sibling links join only real children; in the example
  // with index 5, the child at 1 becomes PrevSibling.
  for (int32_t i = index - 1; i >= 0 && !before; --i) before = Children[i];
  TXMLElement* after = nullptr;
  for (int32_t i = index + 1; i < ChildCount && !after; ++i) after = Children[i];
  child->PrevSibling = before;
  child->NextSibling = after;
  if (before) before->NextSibling = child;
  if (after) after->PrevSibling = child;
  return true;
}

bool TBaseXMLElement::RemoveChild(TXMLElement* child) {
  if (!child) return false;
  for (int32_t i = ChildCount - 1; i >= 0; --i) {
    if (Children[i] != child) continue;
    for (int32_t k = i; k < ChildCount - 1; ++k) Children[k] = Children[k + 1];
    // The vacated last slot is cleared because a later insert past the end treats it as an empty
    // position.
    Children[--ChildCount] = nullptr;
    if (child->PrevSibling) child->PrevSibling->NextSibling = child->NextSibling;
    if (child->NextSibling) child->NextSibling->PrevSibling = child->PrevSibling;
    // The child's links are cleared only after the neighbours have been joined through them; a nil
    // Parent lets InsertChild accept the node again.
    child->NextSibling = nullptr;
    child->PrevSibling = nullptr;
    child->Parent = nullptr;
    return true;
  }
  return false;
}

bool TBaseXMLElement::SetEmptyFlag(bool flag) {
  if (flag && ChildCount > 0) return false;
  EmptyFlag = flag;
  return true;
}

TXMLElement* TBaseXMLElement::CreateEmpty() const { return Create<TBaseXMLElement>(); }

void TBaseXMLElement::Assign(const TXMLElement* source) {
  if (!source || source == this) return;
  TXMLElement::Assign(source);
  ReleaseChildren();
  for (int32_t i = 0, n = source->GetChildCount(); i < n; ++i) {
    TXMLElement* from = source->GetChild(i);
    if (!from) continue;
    // CreateEmpty picks the class of the source node and Assign recurses, so the copy is deep and
    // shares no nodes with the source.
    TXMLElement* copy = from->CreateEmpty();
    copy->Assign(from);
    if (!InsertChild(i, copy)) TRefObject::Free(copy);
  }
  if (auto* base = dynamic_cast<const TBaseXMLElement*>(source)) EmptyFlag = base->EmptyFlag;
}

// ---------------------------------------------------------------- TNamedXMLElement

TXMLElement* TNamedXMLElement::CreateChild(const std::u16string& name) {
  // A refused name gives nil, which makes InsertNewChild return nil and a load fail.
  return AcceptsChild(name) ? Create<TNamedXMLElement>(name) : nullptr;
}

TXMLElement* TNamedXMLElement::CreateEmpty() const { return Create<TNamedXMLElement>(); }

void TNamedXMLElement::Assign(const TXMLElement* source) {
  if (!source || source == this) return;
  TBaseXMLElement::Assign(source);
  // A source of another class has no Name to give; this element then keeps its own.
  if (auto* named = dynamic_cast<const TNamedXMLElement*>(source)) Name = named->Name;
}

// ---------------------------------------------------------------- text nodes

std::u16string TXMLText::GetText() const { return DecodeXMLEntities(this, Text); }

TXMLElement* TXMLText::CreateEmpty() const { return Create<TXMLText>(); }

void TXMLText::Assign(const TXMLElement* source) {
  if (!source || source == this) return;
  TXMLElement::Assign(source);
  if (auto* text = dynamic_cast<const TXMLText*>(source)) Text = text->Text;
}

TXMLElement* TXMLCDATA::CreateEmpty() const { return Create<TXMLCDATA>(); }
TXMLElement* TXMLComments::CreateEmpty() const { return Create<TXMLComments>(); }

TXMLElement* NewXMLElement(const std::u16string& name) { return Create<TNamedXMLElement>(name); }

// ---------------------------------------------------------------- entities

std::u16string DecodeXMLEntities(const TXMLElement* element, const std::u16string& text) {
  size_t amp = text.find(u'&');
  if (amp == std::u16string::npos) return text;
  std::u16string out(text, 0, amp);
  out.reserve(text.size());
  std::u16string value;
  size_t i = amp;
  while (i < text.size()) {
    char16_t c = text[i];
    if (c != u'&') {
      out.push_back(c);
      ++i;
      continue;
    }
    // For "a&lt;b", i is 1 and semi is 4, so end is 5, start (1-based) is 2 and length is 4: the
    // reference "&lt;" becomes "<" and the result is "a<b".
    size_t semi = text.find(u';', i);
    size_t end = semi == std::u16string::npos ? text.size() : semi + 1;
    int32_t start = static_cast<int32_t>(i) + 1;
    int32_t length = static_cast<int32_t>(end - i);
    value.clear();
    bool found = element ? element->LookupEntity(text, start, length, value)
                         : LookupDefaultEntity(text, start, length, value);
    // The value is appended without being scanned again, so "&amp;lt;" decodes to "&lt;" and not
    // to "<".
    if (found) out += value;
    i = end;
  }
  return out;
}

}  // namespace qv
