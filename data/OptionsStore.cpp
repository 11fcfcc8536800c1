/*
 * Turns option keys into reads and writes of a backing store. Typed getters, typed setters and the
 * row-binding methods all end in GetByKey or SetByKey, which parse the key, apply its default or
 * its "name=match" view, and then call the virtual GetValue or SetValue. Two subclasses supply
 * that raw access, one over a whole INI file and one over a single list. Invalid keys are dropped
 * silently: a write does nothing and a read gives an empty value.
 */
#include "data/OptionsStore.h"

#include "data/OptionKeys.h"

namespace qv {

namespace {

TByteString TrueText;
TByteString FalseText;

// Section, name, match (for a "name=match" view) and default of a valid key.
struct TOptionKeyParts {
  std::u16string Section, Name, Match, Default;
  bool IsView = false;
};

bool ParseKey(const std::u16string& key, TOptionKeyParts& parts) {
  if (!SplitOptionKey(key, parts.Section, parts.Name, parts.Default)) return false;
  // SplitAtEquals also shortens Name to the part before "=", so ":Main:mode=fast:1" ends as Name
  // "mode", Match "fast" and Default "1".
  parts.IsView = SplitAtEquals(parts.Name, parts.Match);
  return true;
}

}  // namespace

const TByteString& OptionTrueText() {
  // Emptiness doubles as the "not built yet" mark, so a call after FinalizeOptionsStore builds the
  // text again.
  if (TrueText.IsEmpty()) TrueText = TByteString::FromBytes("1");
  return TrueText;
}

const TByteString& OptionFalseText() {
  if (FalseText.IsEmpty()) FalseText = TByteString::FromBytes("0");
  return FalseText;
}

void InitOptionsStore() {
  OptionTrueText();
  OptionFalseText();
}

void FinalizeOptionsStore() {
  TrueText.Clear();
  FalseText.Clear();
}

// ---------------------------------------------------------------- TOptionsStore

void TOptionsStore::GetByKey(TByteString& result, const std::u16string& key) {
  result.Clear();
  TOptionKeyParts parts;
  if (!ParseKey(key, parts)) return;
  TByteString stored;
  GetValue(stored, parts.Section, parts.Name);
  // This test comes before the view test, so the default of a view is returned as written and not
  // compared with Match: with nothing stored, ":Main:mode=fast:1" reads "1".
  if (stored.IsEmpty()) {
    result = TByteString::FromText(parts.Default);
  } else if (parts.IsView) {
    result = stored.CompareWide(parts.Match) == 0 ? OptionTrueText() : OptionFalseText();
  } else {
    result = stored;
  }
}

void TOptionsStore::SetByKey(const std::u16string& key, const TByteString& value) {
  TOptionKeyParts parts;
  if (!ParseKey(key, parts)) return;
  if (parts.IsView) {
    // Clearing a yes/no view leaves the stored value as it was.
    if (value.Length() == 1 && value.ByteAt(0) == '1')
      SetValue(parts.Section, parts.Name, TByteString::FromText(parts.Match));
    return;
  }
  SetValue(parts.Section, parts.Name, value);
}

std::u16string TOptionsStore::GetString(const std::u16string& key) {
  TByteString value;
  GetByKey(value, key);
  return value.GetText();
}

int32_t TOptionsStore::GetInteger(const std::u16string& key) {
  TByteString value;
  GetByKey(value, key);
  return value.ToIntDef(0);
}

bool TOptionsStore::GetBool(const std::u16string& key) {
  TByteString value;
  GetByKey(value, key);
  return value.ToBool();
}

void TOptionsStore::SetString(const std::u16string& key, const std::u16string& text) {
  SetByKey(key, TByteString::FromText(text));
}

void TOptionsStore::SetInteger(const std::u16string& key, int32_t value) { SetByKey(key, IntToByteString(value)); }

void TOptionsStore::SetBool(const std::u16string& key, bool value) {
  SetByKey(key, value ? OptionTrueText() : OptionFalseText());
}

void TOptionsStore::WriteDefaultValue(const std::u16string& key) {
  // For a view key the default is read as an answer: ":Main:mode=fast:1" stores "fast", while a
  // default of "0" stores nothing.
  SetByKey(key, TByteString::FromText(ExtractOptionDefault(key)));
}

void TOptionsStore::SaveProp(IOptionsProp* prop) {
  if (!prop) return;
  std::u16string key = prop->GetControlName();
  if (key.empty()) return;
  SetString(key, prop->GetValue());
}

void TOptionsStore::LoadProp(IOptionsProp* prop) {
  if (!prop) return;
  std::u16string key = prop->GetControlName();
  if (key.empty()) return;
  prop->SetValue(GetString(key));
}

void TOptionsStore::PropChanged(IOptionsProp* prop, bool& changed) {
  if (!prop) return;
  std::u16string key = prop->GetControlName();
  if (key.empty()) return;
  // GetString applies the key's default, so a row showing the default of an unsaved option does
  // not count as changed.
  if (GetString(key) != prop->GetValue()) changed = true;
}

// ---------------------------------------------------------------- TIniOptionsStore

void TIniOptionsStore::SetValue(const std::u16string& section, const std::u16string& name,
                                const TByteString& value) {
  if (!Ini || name.empty()) return;
  if (TIniItem* item = Ini->GetSection(section)->GetValue(name)) item->SetValue(value);
}

void TIniOptionsStore::GetValue(TByteString& result, const std::u16string& section, const std::u16string& name) {
  result = TIniItem::GetValue(TIniList::FindValue(TIniFile::FindSection(Ini, section), name));
}

// ---------------------------------------------------------------- TItemOptionsStore

void TItemOptionsStore::SetValue(const std::u16string& section, const std::u16string& name,
                                 const TByteString& value) {
  // Only keys with an empty section, such as "::DefDuration:5000", reach the list. A read with a
  // section comes back empty, which GetByKey then turns into the key's default.
  if (!List || !section.empty() || name.empty()) return;
  if (TIniItem* item = List->GetValue(name)) item->SetValue(value);
}

void TItemOptionsStore::GetValue(TByteString& result, const std::u16string& section, const std::u16string& name) {
  result.Clear();
  if (!List || !section.empty()) return;
  result = TIniItem::GetValue(List->FindValue(name));
}

}  // namespace qv
