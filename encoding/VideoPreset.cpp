/*
 * Loads a preset from its archive, holds its properties and keys as item trees, and finds them by
 * colon-separated guid paths. Loading unpacks the archive, parses the XML and hands the detached
 * template element to a preset, whose constructor builds both trees over it. Items read their
 * attributes from that element on demand, so it must outlive them; a property item itself stores
 * just its value. Values travel as text: into a twin tree when cloning, to and from nested INI
 * objects when saving and loading. The template project is read from the preset's folder again for
 * each request, so that folder must stay on disk.
 */
#include "encoding/VideoPreset.h"

#include "codecs/UnZipper.h"
#include "core/FileStreams.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/TempFolders.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/XmlAnalyzer.h"
#include "data/XmlDom.h"

namespace qv {

namespace {

std::u16string U(const std::string& s) { return UTF8ToUnicode(s); }

// Empty fields are kept, and the result has at least one entry: "a:b" gives "a" and "b", "a:"
// gives "a" and "", and an empty path gives a single "". GetSubstSource relies on this when it
// looks at the last field.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t colon = path.find(':', start);
    parts.push_back(path.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return parts;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) { return UnicodeSameText(U(a), U(b)); }

std::string ElementAttribute(TXMLElement* element, const std::string& name) {
  return element ? UnicodeToUTF8(element->GetAttribute(U(name))) : std::string();
}

// Visits direct children in document order; the name must match exactly. The count is taken once,
// so the callback must not add or remove children of the element.
template <class F>
void ForEachChildNamed(TXMLElement* element, const std::u16string& name, F&& f) {
  if (!element) return;
  for (int32_t i = 0, n = element->GetChildCount(); i < n; ++i) {
    TXMLElement* child = element->GetChild(i);
    if (child && child->GetName() == name) f(child);
  }
}

// Copies effective values from one tree into its twin, index by index.
void CopyValues(const TVCPropItem* from, TVCPropItem* to) {
  // Pairing by index works because both trees are built from equal elements. The effective value
  // is copied, so a default in the source becomes a stored value in the copy; for a "list" item
  // the stored text has no effect, since GetValue joins the members again.
  for (int32_t i = 0; i < from->GetCount() && i < to->GetCount(); ++i) {
    std::string value = from->GetChild(i)->GetValue();
    if (!value.empty()) to->GetChild(i)->SetValue(value);
    CopyValues(from->GetChild(i), to->GetChild(i));
  }
}

// True when the item's object stays in the parent.
bool SaveItem(const TVCPropItem* item, TIniList* parent) {
  std::string subtype = item->GetSubtype();
  // The object is made inside the parent before its worth is known, because the children need it
  // as their parent; it is taken out again below if neither it nor a descendant has a value.
  TIniObject* obj =
      Create<TIniObject>(parent, U(item->GetGuid()), U(subtype.empty() ? std::string("propitem") : subtype));
  std::string value = item->GetValue();
  if (value.empty()) {
    std::string fallback = item->GetAttribute("default");
    // With neither a value nor a default, the first child decides: an "enum" whose first child has
    // guid "a" is saved with both default and value "a", while a "checkbox" takes that child's
    // value attribute.
    if (fallback.empty() && item->GetCount() > 0) {
      if (SameTextIgnoringCase(subtype, "enum") || SameTextIgnoringCase(subtype, "list"))
        fallback = item->GetChild(0)->GetGuid();
      else if (SameTextIgnoringCase(subtype, "checkbox"))
        fallback = item->GetChild(0)->GetAttribute("value");
    }
    if (!fallback.empty()) obj->WriteString(u"default", U(fallback));
    value = fallback;
  }
  bool stays = !value.empty();
  if (stays) obj->WriteString(u"value", U(value));
  // Each child is saved even when the answer is already known, as the call also writes the child's
  // object. One child that stays keeps the whole chain of parents.
  for (int32_t i = 0; i < item->GetCount(); ++i)
    if (SaveItem(item->GetChild(i), obj)) stays = true;
  if (!stays && obj->Detach()) obj->Free();
  return stays;
}

// A missing object, or one without a value, clears the stored value, so the item falls back to its
// default attribute; this happens with keepUndefined too. The recursion goes on with nil so that
// descendants are reset as well.
void LoadItem(TVCPropItem* item, TIniList* obj, bool keepUndefined) {
  std::u16string value = obj ? obj->ReadString(u"Value", std::u16string()) : std::u16string();
  if (!(keepUndefined && UnicodeSameText(value, u"NoDefine"))) item->SetValue(UnicodeToUTF8(value));
  for (int32_t i = 0; i < item->GetCount(); ++i) {
    TVCPropItem* child = item->GetChild(i);
    LoadItem(child, obj ? obj->FindObject(U(child->GetGuid())) : nullptr, keepUndefined);
  }
}

}  // namespace

// ---------------------------------------------------------------- property items

void TVCPropItem::Destroy() {
  FChildren.clear();
  TRefObject::Destroy();
}

std::u16string TVCPropItem::GetCaption() const { return U(GetAttribute("caption")); }

// A "list" ignores its own stored value. The separator is added once some text has been gathered,
// so leading empty members vanish but later ones leave a gap: members "", "4", "", "7" give
// "4,,7".
std::string TVCPropItem::GetValue() const {
  std::string result;
  if (SameTextIgnoringCase(GetSubtype(), "list")) {
    std::string separator = GetAttribute("separator");
    if (separator.empty()) separator = ",";
    for (const auto& child : FChildren) {
      if (!result.empty()) result += separator;
      result += child->GetValue();
    }
  } else {
    result = FValue;
  }
  if (result.empty()) result = GetAttribute("default");
  return result;
}

// A root without a guid adds nothing, so its child "a" has the path "a" and that child's child "b"
// has "a:b".
std::string TVCPropItem::GetPath() const {
  std::string parentPath = FParent ? FParent->GetPath() : std::string();
  return parentPath.empty() ? GetGuid() : parentPath + ":" + GetGuid();
}

TVCPropItem* TVCPropItem::FindChild(const std::string& guid) const {
  std::u16string wanted = U(guid);
  for (const auto& child : FChildren)
    if (UnicodeSameText(U(child->GetGuid()), wanted)) return child.Get();
  return nullptr;
}

TVCPropItem* TVCPropItem::GetChild(int32_t index) const {
  return index >= 0 && index < GetCount() ? FChildren[static_cast<size_t>(index)].Get() : nullptr;
}

// Each child's constructor builds its own children in turn, so the whole subtree exists when this
// returns. The parent pointer is plain, while the parent owns the child through AddChild.
TXMLVCPropItem::TXMLVCPropItem(TVCPropItem* parent, TKroVideoPreset* preset, TXMLElement* element)
    : TVCPropItem(parent, preset), FElement(element) {
  ForEachChildNamed(element, u"prop", [&](TXMLElement* child) { AddChild(Create<TXMLVCPropItem>(this, preset, child)); });
}

std::string TXMLVCPropItem::GetAttribute(const std::string& name) const { return ElementAttribute(FElement, name); }

// ---------------------------------------------------------------- key items

void TVCKeyItem::Destroy() {
  FChildren.clear();
  TRefObject::Destroy();
}

TVCKeyItem* TVCKeyItem::GetChild(int32_t index) const {
  return index >= 0 && index < GetCount() ? FChildren[static_cast<size_t>(index)].Get() : nullptr;
}

// Case matters here, unlike in the property lookup by guid.
TVCKeyItem* TVCKeyItem::FindByGuid(const std::string& guid) {
  if (GetGuid() == guid) return this;
  for (const auto& child : FChildren)
    if (TVCKeyItem* found = child->FindByGuid(guid)) return found;
  return nullptr;
}

TXMLVCKeyItem::TXMLVCKeyItem(TVCKeyItem* parent, TXMLElement* element) : TVCKeyItem(parent), FElement(element) {
  ForEachChildNamed(element, u"key", [&](TXMLElement* child) { AddChild(Create<TXMLVCKeyItem>(this, child)); });
}

std::string TXMLVCKeyItem::GetAttribute(const std::string& name) const { return ElementAttribute(FElement, name); }

// ---------------------------------------------------------------- presets

void TKroVideoPreset::Destroy() {
  FPropRoot = nullptr;
  FKeyRoot = nullptr;
  TRefObject::Destroy();
}

// The walk starts at the root's children, so the root's own guid is no part of the path. One field
// without a match ends the search with nil.
TVCPropItem* TKroVideoPreset::FindProp(const std::string& path) const {
  TVCPropItem* item = FPropRoot.Get();
  if (path.empty() || !item) return item;
  for (const std::string& field : SplitPath(path)) {
    item = item->FindChild(field);
    if (!item) return nullptr;
  }
  return item;
}

// A key's guid holds a property's full path rather than a single guid, so one comparison per key
// is enough, at whatever depth the key stands.
TVCKeyItem* TKroVideoPreset::FindKeyForProp(const TVCPropItem* item) const {
  if (!item) return nullptr;
  std::string path = item->GetPath();
  for (int32_t i = 0; i < GetKeyCount(); ++i)
    if (TVCKeyItem* found = GetKey(i)->FindByGuid(path)) return found;
  return nullptr;
}

bool TKroVideoPreset::FindProp(const std::string& guid, std::string& value, std::string& subtype) const {
  const TVCPropItem* item = FindProp(guid);
  // An empty path finds the root, which is not a property: it counts as not found, and value and
  // subtype are left untouched.
  if (!item || item == FPropRoot.Get()) return false;
  value = item->GetValue();
  subtype = item->GetSubtype();
  return true;
}

std::string TKroVideoPreset::GetPropChildAttribute(const std::string& guid, const std::string& childGuid,
                                                   const std::string& name) const {
  // An empty guid selects the root here, so childGuid then names a top-level property.
  const TVCPropItem* item = FindProp(guid);
  const TVCPropItem* child = item ? item->FindChild(childGuid) : nullptr;
  return child ? child->GetAttribute(name) : std::string();
}

namespace {
// Copies the key and everything below it into plain strings, so the record does not depend on the
// item or its XML element.
TPresetKey KeyRecord(const TVCKeyItem* item) {
  TPresetKey key;
  key.Guid = item->GetGuid();
  key.Name = item->GetName();
  key.Value = item->GetValue();
  key.Enum = item->GetAttribute("enum");
  key.SourcePath = item->GetAttribute("sourcepath");
  for (int32_t i = 0; i < item->GetCount(); ++i) key.Children.push_back(KeyRecord(item->GetChild(i)));
  return key;
}
}  // namespace

// The key root itself gets no record; its children become the top-level entries. Without a key
// root the list ends up empty.
void TKroVideoPreset::TakeKeys() {
  FKeys.clear();
  for (int32_t i = 0; i < GetKeyCount(); ++i) FKeys.push_back(KeyRecord(GetKey(i)));
}

void TKroVideoPreset::SaveValues(TIniList* target) const {
  if (!target) return;
  target->Clear();
  for (int32_t i = 0; i < GetPropCount(); ++i) SaveItem(GetProp(i), target);
}

// Without a source each property is reset to its default.
void TKroVideoPreset::LoadValues(TIniList* source, bool keepUndefined) {
  for (int32_t i = 0; i < GetPropCount(); ++i) {
    TVCPropItem* item = GetProp(i);
    LoadItem(item, source ? source->FindObject(U(item->GetGuid())) : nullptr, keepUndefined);
  }
}

TXMLVideoPreset::TXMLVideoPreset(const std::u16string& folder, TXMLElement* templateElement)
    : FFolder(IncludeTrailingBackslash(folder)), FTemplate(templateElement) {
  TXMLElement* body = FTemplate ? FTemplate->FindChild(u"body") : nullptr;
  // A template without a body still makes a preset, one with no properties and no keys.
  if (!body) return;
  FProperties = body->FindChild(u"properties");
  if (FProperties) FPropRoot = Ref<TVCPropItem>::Adopt(Create<TXMLVCPropItem>(nullptr, this, FProperties));
  // Keys come from the first slide element alone, the same one GetSubstSource uses.
  TXMLElement* slide = body->FindChild(u"slide");
  TXMLElement* subst = slide ? slide->FindChild(u"subst") : nullptr;
  if (subst) FKeyRoot = Ref<TVCKeyItem>::Adopt(Create<TXMLVCKeyItem>(nullptr, subst));
  TakeKeys();
}

void TXMLVideoPreset::Destroy() {
  // The items point into the element: they go first.
  FPropRoot = nullptr;
  FKeyRoot = nullptr;
  TRefObject::Free(FTemplate);
  FTemplate = nullptr;
  TKroVideoPreset::Destroy();
}

std::string TXMLVideoPreset::GetName() const { return ElementAttribute(FTemplate, "name"); }

TKroVideoPreset* TXMLVideoPreset::Clone() const {
  // The clone needs an element of its own, since its items point into it and its Destroy releases
  // it. The constructor then builds fresh trees and keys from the copy, leaving just the property
  // values to carry over.
  TXMLElement* copy = FTemplate->CreateEmpty();
  copy->Assign(FTemplate);
  TXMLVideoPreset* clone = Create<TXMLVideoPreset>(FFolder, copy);
  if (FPropRoot && clone->FPropRoot) CopyValues(FPropRoot.Get(), clone->FPropRoot.Get());
  return clone;
}

namespace {
// The template file's tree, freshly read; nil when it cannot be read.
Ref<TIniFile> LoadTemplate(const std::u16string& folder, TXMLElement* templateElement) {
  // A new tree for each call means that a caller may change the section it receives without
  // affecting later requests.
  std::string fileName = ElementAttribute(templateElement, "filename");
  if (fileName.empty()) return nullptr;
  std::u16string path = folder + U(fileName);
  if (!FileExists(path)) return nullptr;
  Ref<TIniFile> tree = MakeRef<TIniFile>();
  if (!tree->LoadFromFile(path)) return nullptr;
  return tree;
}

// The item belongs to a tree that is released when the calling method returns; the added reference
// is taken before that and becomes the caller's.
template <class T>
T* WithReference(T* item) {
  if (item) TRefObject::AddRef(item);
  return item;
}
}  // namespace

TIniList* TXMLVideoPreset::GetTemplateSection(const std::string& name) const {
  Ref<TIniFile> tree = LoadTemplate(FFolder, FTemplate);
  return tree ? WithReference(tree->FindSection(U(name))) : nullptr;
}

TIniList* TXMLVideoPreset::GetSlideSection(int32_t index) const {
  TXMLElement* body = FTemplate ? FTemplate->FindChild(u"body") : nullptr;
  TXMLElement* slide = body ? body->FindChild(u"slide") : nullptr;
  // Index 0 is the first slide, and a negative index gives it too; index 2 steps forward twice to
  // the third. Running out of slides ends in nil.
  for (int32_t i = 0; i < index && slide; ++i) slide = body->FindNextChild(u"slide", slide);
  TXMLElement* link = slide ? slide->FindChild(u"sectionlink") : nullptr;
  if (!link) return nullptr;
  Ref<TIniFile> tree = LoadTemplate(FFolder, FTemplate);
  return tree ? WithReference(tree->FindSection(link->GetAttribute(u"section"))) : nullptr;
}

TIniItem* TXMLVideoPreset::GetSubstSource(const std::string& path) const {
  TXMLElement* body = FTemplate ? FTemplate->FindChild(u"body") : nullptr;
  TXMLElement* slide = body ? body->FindChild(u"slide") : nullptr;
  TXMLElement* subst = slide ? slide->FindChild(u"subst") : nullptr;
  if (!subst) return nullptr;
  Ref<TIniFile> tree = LoadTemplate(FFolder, FTemplate);
  if (!tree) return nullptr;
  TIniList* section = tree->FindSection(subst->GetAttribute(u"section"));
  TIniList* node = TIniList::FindObject(section, u"container");
  // An empty path asks for the container itself.
  if (!node || path.empty()) return WithReference<TIniItem>(node);
  std::vector<std::string> fields = SplitPath(path);
  // All fields but the last name nested objects and the last names a value: "a:b" is value b of
  // object a, while "a:" is object a itself.
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    node = node->FindObject(U(fields[i]));
    if (!node) return nullptr;
  }
  if (fields.back().empty()) return WithReference<TIniItem>(node);
  return WithReference(node->FindValue(U(fields.back())));
}

TXMLVideoPreset* LoadXMLVideoPreset(const std::u16string& fileName) {
  Ref<TStream> stream = Ref<TStream>::Adopt(OpenFileForReading(fileName));
  if (!stream) return nullptr;
  Ref<TXMLElement> root = Ref<TXMLElement>::Adopt(NewXMLElement(u"root"));
  if (LoadXMLStream(stream.Get(), root.Get()) != 0) return nullptr;
  TXMLElement* templateElement = root->FindChild(u"template");
  // The template element is taken out of the root so that it survives the root's release at the
  // end of this function; the preset then takes it over.
  if (!templateElement || !root->RemoveChild(templateElement)) return nullptr;
  return Create<TXMLVideoPreset>(ExtractFileDir(fileName, true), templateElement);
}

TKroVideoPreset* LoadVideoPreset(const std::u16string& folder, const std::u16string& name) {
  std::u16string archive = IncludeTrailingBackslash(folder) + name + u".krovc";
  if (!FileExists(archive)) return nullptr;
  std::u16string temp = CreateTempFolder(true);
  if (temp.empty()) return nullptr;
  TGUID guid;
  CreateGuid(guid);
  // A folder named by a new GUID keeps presets loaded at the same time, or the same preset loaded
  // twice, from overwriting each other's files. It is left in place on success because the preset
  // reads its template from there later.
  std::u16string target = temp + GuidToText(guid);
  if (!ForceDirectories(target)) return nullptr;
  try {
    Ref<TFileUnzipper> unzipper = MakeRef<TFileUnzipper>();
    unzipper->Extract(archive, target);
  } catch (const std::exception& e) {
    // A damaged preset is no preset; the callers report the missing one.
    DebugOutput(u"Preset " + archive + u": " + UTF8ToUnicode(e.what()));
    return nullptr;
  }
  std::u16string xml = IncludeTrailingBackslash(target) + u"preset.xml";
  if (!FileExists(xml)) return nullptr;
  return LoadXMLVideoPreset(xml);
}

}  // namespace qv
