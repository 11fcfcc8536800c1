// What the conversion-project builder needs of a preset: its property values, its
// substitution keys and the sections of its template project. The preset model
// (TKroVideoPreset) implements it, so a loaded preset, or a file's own clone of it
// attached to the file list, goes to the builder as it is.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TIniItem;
class TIniList;

// A substitution key of a preset: how one property value (or a fixed value, or a
// part of the template) is written into a clip's container.
struct TPresetKey {
  std::string Guid, Name, Value, Enum, SourcePath;
  std::vector<TPresetKey> Children;
};

// What the builder needs of a preset. The preset model implements it; a file's own
// preset is attached to the file list as such an object.
class TConvertPreset : public TRefObject {
  QV_CLASS(TConvertPreset, TRefObject)
 public:
  // The property with this guid path: its effective value and subtype; false when
  // there is none.
  virtual bool FindProp(const std::string& guid, std::string& value, std::string& subtype) const = 0;
  // An attribute of the property's child item of the given guid ("" when none).
  virtual std::string GetPropChildAttribute(const std::string& guid, const std::string& childGuid,
                                            const std::string& name) const = 0;
  virtual const std::vector<TPresetKey>& GetKeys() const = 0;
  // Items of the template project, each a new reference the caller releases; nil when
  // missing.
  virtual TIniItem* GetSubstSource(const std::string& path) const = 0;
  virtual TIniList* GetSlideSection(int32_t index) const = 0;
  virtual TIniList* GetTemplateSection(const std::string& name) const = 0;
  virtual TConvertPreset* Clone() const = 0;
};

}  // namespace qv
