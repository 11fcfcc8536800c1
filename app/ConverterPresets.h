// The converter window's presets and settings: "MainSettings.ini" in the user folder
// (a short aspect list made whole), the presets of the program folder's "PresetList"
// shown by their texts from "presetlist.data", the loaded preset file and the working
// copy that the property editor shows and edits.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {
class TIniFile;
class TKroVideoPreset;
class TStringList;
}  // namespace qv

namespace qv::converter {

// The built-in aspect choices, in order.
const std::vector<std::u16string>& BuiltInAspectList();

class TConverterPresets {
 public:
  TConverterPresets() = default;
  ~TConverterPresets() { Clear(); }
  TConverterPresets(const TConverterPresets&) = delete;
  TConverterPresets& operator=(const TConverterPresets&) = delete;

  // Reads the settings file; an aspect list of fewer than two items becomes the
  // built-in one.
  void LoadSettings();
  // Writes the settings file; nothing before LoadSettings.
  void SaveSettings();

  // The program folder's "PresetList\".
  std::u16string PresetFolder() const;
  // One item per preset file: the text its index section names (through [PresetList]),
  // else its base name; objects the index sections. Empty without the folder.
  void FillPresetList(TStringList* items);
  // Fills Items (made on first use).
  void FillItems();
  // The index of the item whose text equals text ignoring case, or -1.
  int32_t FindItem(const std::u16string& text) const;
  // Loads the preset file of the base name and a working copy of it; false, with
  // neither, when it cannot be read.
  bool LoadPreset(const std::u16string& baseName);
  // Frees everything (the settings without saving them).
  void Clear();

  TIniFile* Settings = nullptr;              // owned
  TStringList* Items = nullptr;              // owned: display texts, objects the index sections
  TIniFile* Index = nullptr;                 // owned: "presetlist.data"
  TKroVideoPreset* PresetFile = nullptr;     // owned: as loaded
  TKroVideoPreset* CurrentPreset = nullptr;  // owned: the working copy
};

}  // namespace qv::converter
