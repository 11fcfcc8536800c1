// The options store: option values read and written by keys that name their
// section, name and default (":Main:sav_autorecovery:1", "::DefDuration:5000"), kept
// in an INI file tree or in one INI list, and bound to the rows of an options list.
//
// A name part "name=match" is a yes/no view of a stored value: reading gives "1" when
// the stored value equals match, writing "1" stores match and anything else nothing.
// An empty stored value and a missing one both give the key's default.
#pragma once
#include <cstdint>
#include <string>

#include "core/ByteString.h"
#include "core/RefObject.h"
#include "data/IniFile.h"

namespace qv {

// What the store needs of an options-list row: the name of its editor control (the
// option key) and its value as text. The options list implements it.
class IOptionsProp {
 public:
  virtual ~IOptionsProp() = default;
  // The editor control's name; empty when the row is not bound to an option.
  virtual std::u16string GetControlName() const = 0;
  // The value as text; with a list of value names, the name at the value's index.
  virtual std::u16string GetValue() const = 0;
  // A text found in the list of value names (ignoring case) is stored as its index.
  virtual void SetValue(const std::u16string& text) = 0;
};

class TOptionsStore : public TRefObject {
  QV_CLASS(TOptionsStore, TRefObject)
 public:
  // Stores the row's value under its control name (nothing for an empty name).
  virtual void SaveProp(IOptionsProp* prop);
  // Sets the row's value from the store.
  virtual void LoadProp(IOptionsProp* prop);
  // Sets changed when the row's value differs from the stored one; never clears it.
  virtual void PropChanged(IOptionsProp* prop, bool& changed);
  // Raw access by section and name; an empty section is the top level.
  virtual void SetValue(const std::u16string& section, const std::u16string& name, const TByteString& value) = 0;
  virtual void GetValue(TByteString& result, const std::u16string& section, const std::u16string& name) = 0;
  virtual void GetByKey(TByteString& result, const std::u16string& key);
  virtual void SetByKey(const std::u16string& key, const TByteString& value);

  std::u16string GetString(const std::u16string& key);
  // 0 when the value (default applied) is not a decimal 32-bit integer.
  int32_t GetInteger(const std::u16string& key);
  // True exactly when the value is "1".
  bool GetBool(const std::u16string& key);
  void SetString(const std::u16string& key, const std::u16string& text);
  void SetInteger(const std::u16string& key, int32_t value);
  void SetBool(const std::u16string& key, bool value);
  // Stores the key's default text under the key (an empty text for a key without one).
  void WriteDefaultValue(const std::u16string& key);
};

// Values in an INI file tree; an empty section means the items before the first section.
class TIniOptionsStore : public TOptionsStore {
  QV_CLASS(TIniOptionsStore, TOptionsStore)
 public:
  void SetValue(const std::u16string& section, const std::u16string& name, const TByteString& value) override;
  void GetValue(TByteString& result, const std::u16string& section, const std::u16string& name) override;
  // Set by the owner of the file; not owned by the store. May be nil.
  TIniFile* Ini = nullptr;
};

// Values in one INI list; keys that name a section are ignored.
class TItemOptionsStore : public TOptionsStore {
  QV_CLASS(TItemOptionsStore, TOptionsStore)
 public:
  void SetValue(const std::u16string& section, const std::u16string& name, const TByteString& value) override;
  void GetValue(TByteString& result, const std::u16string& section, const std::u16string& name) override;
  // Not owned by the store. May be nil.
  TIniList* List = nullptr;
};

// The shared boolean answers "1" and "0".
const TByteString& OptionTrueText();
const TByteString& OptionFalseText();

void InitOptionsStore();
void FinalizeOptionsStore();

}  // namespace qv
