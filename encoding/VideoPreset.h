// Presets: a ".krovc" zip holding "preset.xml" (the properties a user edits and the
// substitution keys that write them into a project) and a template project. The
// model keeps the property and key trees over the XML elements, reads sections of
// the template, and saves and restores property values in INI objects.
#pragma once
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "encoding/ConvertPreset.h"

namespace qv {

class TIniItem;
class TIniList;
class TXMLElement;
class TKroVideoPreset;

// Values are UTF-8 text: "NoDefine" marks a value that differs between files.
class TVCPropItem : public TRefObject {
  QV_CLASS(TVCPropItem, TRefObject)
 public:
  TVCPropItem(TVCPropItem* parent, TKroVideoPreset* preset) : FParent(parent), FPreset(preset) {}
  void Destroy() override;

  // Empty text when absent.
  virtual std::string GetAttribute(const std::string& name) const = 0;
  std::string GetGuid() const { return GetAttribute("guid"); }
  std::u16string GetCaption() const;
  std::string GetSubtype() const { return GetAttribute("subtype"); }
  // The effective value: for "list" items the members' values joined by the
  // separator; otherwise the stored value; the `default` attribute when empty.
  std::string GetValue() const;
  void SetValue(const std::string& value) { FValue = value; }
  const std::string& StoredValue() const { return FValue; }
  // Guids from the top level down joined with ":".
  std::string GetPath() const;
  // The first child whose guid equals the text ignoring case.
  TVCPropItem* FindChild(const std::string& guid) const;
  TVCPropItem* GetChild(int32_t index) const;
  int32_t GetCount() const { return static_cast<int32_t>(FChildren.size()); }
  TVCPropItem* Parent() const { return FParent; }
  TKroVideoPreset* Preset() const { return FPreset; }

 protected:
  void AddChild(TVCPropItem* child) { FChildren.push_back(Ref<TVCPropItem>::Adopt(child)); }

 private:
  TVCPropItem* FParent;
  TKroVideoPreset* FPreset;
  std::vector<Ref<TVCPropItem>> FChildren;
  std::string FValue;
};

class TXMLVCPropItem : public TVCPropItem {
  QV_CLASS(TXMLVCPropItem, TVCPropItem)
 public:
  // Makes one child for each "prop" child element, in document order.
  TXMLVCPropItem(TVCPropItem* parent, TKroVideoPreset* preset, TXMLElement* element);
  std::string GetAttribute(const std::string& name) const override;

 private:
  TXMLElement* FElement;  // owned by the preset's template element
};

class TVCKeyItem : public TRefObject {
  QV_CLASS(TVCKeyItem, TRefObject)
 public:
  explicit TVCKeyItem(TVCKeyItem* parent) : FParent(parent) {}
  void Destroy() override;
  virtual std::string GetAttribute(const std::string& name) const = 0;
  std::string GetGuid() const { return GetAttribute("guid"); }
  std::string GetName() const { return GetAttribute("name"); }
  std::string GetValue() const { return GetAttribute("value"); }
  TVCKeyItem* GetChild(int32_t index) const;
  int32_t GetCount() const { return static_cast<int32_t>(FChildren.size()); }
  // This key when its guid equals the text exactly, else the first match below it
  // (depth first).
  TVCKeyItem* FindByGuid(const std::string& guid);
  TVCKeyItem* Parent() const { return FParent; }

 protected:
  void AddChild(TVCKeyItem* child) { FChildren.push_back(Ref<TVCKeyItem>::Adopt(child)); }

 private:
  TVCKeyItem* FParent;
  std::vector<Ref<TVCKeyItem>> FChildren;
};

class TXMLVCKeyItem : public TVCKeyItem {
  QV_CLASS(TXMLVCKeyItem, TVCKeyItem)
 public:
  TXMLVCKeyItem(TVCKeyItem* parent, TXMLElement* element);
  std::string GetAttribute(const std::string& name) const override;

 private:
  TXMLElement* FElement;
};

// A preset is what the conversion-project builder works with: the builder reads its
// values, keys and template through TConvertPreset.
class TKroVideoPreset : public TConvertPreset {
  QV_CLASS(TKroVideoPreset, TConvertPreset)
 public:
  void Destroy() override;

  // The template's name.
  virtual std::string GetName() const = 0;
  // An independent copy carrying every property's effective value (new reference).
  TKroVideoPreset* Clone() const override = 0;
  // Items of the template file, each a new reference the caller releases; nil
  // when missing.
  TIniItem* GetSubstSource(const std::string& path) const override = 0;
  TIniList* GetSlideSection(int32_t index) const override = 0;
  TIniList* GetTemplateSection(const std::string& name) const override = 0;

  // The builder's view: the property at the guid path with its effective value.
  bool FindProp(const std::string& guid, std::string& value, std::string& subtype) const override;
  std::string GetPropChildAttribute(const std::string& guid, const std::string& childGuid,
                                    const std::string& name) const override;
  // The key tree as plain records, taken when the preset was made (keys never change).
  const std::vector<TPresetKey>& GetKeys() const override { return FKeys; }

  int32_t GetPropCount() const { return FPropRoot ? FPropRoot->GetCount() : 0; }
  TVCPropItem* GetProp(int32_t index) const { return FPropRoot ? FPropRoot->GetChild(index) : nullptr; }
  int32_t GetKeyCount() const { return FKeyRoot ? FKeyRoot->GetCount() : 0; }
  TVCKeyItem* GetKey(int32_t index) const { return FKeyRoot ? FKeyRoot->GetChild(index) : nullptr; }
  TVCPropItem* PropRoot() const { return FPropRoot.Get(); }
  // By a ":"-separated guid path (ignoring case); the root for an empty path.
  TVCPropItem* FindProp(const std::string& path) const;
  // The key whose guid equals the item's path exactly.
  TVCKeyItem* FindKeyForProp(const TVCPropItem* item) const;
  // Empties the object and writes every property item into it.
  void SaveValues(TIniList* target) const;
  // Reads every property item from the objects of the list; with keepUndefined a
  // saved "NoDefine" leaves the item's value.
  void LoadValues(TIniList* source, bool keepUndefined);

 protected:
  // Copies the key tree into FKeys; called once the key root is made.
  void TakeKeys();

  Ref<TVCPropItem> FPropRoot;
  Ref<TVCKeyItem> FKeyRoot;
  std::vector<TPresetKey> FKeys;
};

class TXMLVideoPreset : public TKroVideoPreset {
  QV_CLASS(TXMLVideoPreset, TKroVideoPreset)
 public:
  // Takes over the caller's reference to the template element.
  TXMLVideoPreset(const std::u16string& folder, TXMLElement* templateElement);
  void Destroy() override;

  std::string GetName() const override;
  TKroVideoPreset* Clone() const override;
  TIniItem* GetSubstSource(const std::string& path) const override;
  TIniList* GetSlideSection(int32_t index) const override;
  TIniList* GetTemplateSection(const std::string& name) const override;

  const std::u16string& Folder() const { return FFolder; }
  TXMLElement* TemplateElement() const { return FTemplate; }

 private:
  std::u16string FFolder;
  TXMLElement* FTemplate = nullptr;
  TXMLElement* FProperties = nullptr;
};

// The preset in folder/name.krovc extracted into a new temporary folder (new
// reference), or nil when the file is missing, cannot be extracted, or holds no
// readable "preset.xml" with a `template` element.
TKroVideoPreset* LoadVideoPreset(const std::u16string& folder, const std::u16string& name);
TXMLVideoPreset* LoadXMLVideoPreset(const std::u16string& fileName);

}  // namespace qv
