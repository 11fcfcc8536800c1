/*
 * Loads the converter's settings and preset list from disk and keeps them as owned trees until
 * they are replaced or cleared. The display list is built from the preset files found in the
 * folder, with the index file supplying only their texts, so an index entry without a file never
 * shows. Whatever is loaded replaces the previous object of its kind. The item objects point into
 * Index, so they are usable only as long as that tree lives.
 */
#include "app/ConverterPresets.h"

#include <utility>

#include "core/FileInfo.h"
#include "core/List.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "encoding/ProgramData.h"
#include "encoding/VideoPreset.h"

namespace qv::converter {

namespace {
std::u16string SettingsFile() { return CombinePath(GetProgramData()->UserDataFolder(), u"MainSettings.ini"); }
}  // namespace

const std::vector<std::u16string>& BuiltInAspectList() {
  static const std::vector<std::u16string> list{u"Auto",      u"800x600",   u"1024x768",  u"1280x720", u"1280x960",
                                                u"1440x1080", u"1920x1080", u"3840x2160", u"Custom"};
  return list;
}

void TConverterPresets::LoadSettings() {
  TRefObject::Free(std::exchange(Settings, nullptr));
  Settings = Create<TIniFile>();
  Settings->LoadFromFile(SettingsFile());
  TIniList* aspects = Settings->FindSection(u"AspectList");
  // Items count only as an unbroken run from item1: with item1 and item3 the count is 1, and the
  // whole list is replaced. The new list stays in memory until SaveSettings.
  int32_t count = 0;
  if (aspects)
    while (aspects->FindValue(u"item" + IntToText(count + 1))) ++count;
  if (count >= 2) return;
  TIniList* section = Settings->GetSection(u"AspectList");
  section->Clear();
  const auto& list = BuiltInAspectList();
  for (size_t i = 0; i < list.size(); ++i) section->WriteString(u"item" + IntToText(int32_t(i + 1)), list[i]);
}

void TConverterPresets::SaveSettings() {
  if (Settings) Settings->SaveToFile(SettingsFile());
}

std::u16string TConverterPresets::PresetFolder() const {
  return IncludeTrailingBackslash(GetProgramData()->ProgramFolder()) + u"PresetList\\";
}

void TConverterPresets::FillPresetList(TStringList* items) {
  if (!items) return;
  items->Clear();
  // The items are cleared before the old index goes, because their objects are its sections.
  TRefObject::Free(std::exchange(Index, nullptr));
  const std::u16string folder = PresetFolder();
  if (!DirectoryExists(folder)) return;
  Index = Create<TIniFile>();
  Index->LoadFromFile(folder + u"presetlist.data");
  Ref<TList> entries = MakeRef<TList>();
  try {
    ListFolderMask(folder, u"*.krovc", entries.Get());
  } catch (const std::exception&) {
    // A folder that cannot be listed leaves the items empty, with Index still loaded.
    return;
  }
  for (int32_t i = 0; i < entries->Count(); ++i) {
    auto* info = entries->ItemAs<TFileInfo>(i);
    if (info->Params.IsFolder) continue;
    const std::u16string base = ChangeFileExt(info->Params.Name, u"");
    TIniList* section = Index->GetSection(base);
    const std::u16string key = section->ReadString(u"PresetName", u"");
    items->AddObject(key.empty() ? base : Translate(u"PresetList", key, base), section);
  }
}

void TConverterPresets::FillItems() {
  if (!Items) Items = Create<TStringList>();
  FillPresetList(Items);
}

int32_t TConverterPresets::FindItem(const std::u16string& text) const {
  if (!Items) return -1;
  for (int32_t i = 0; i < Items->GetCount(); ++i)
    if (UnicodeSameText(Items->GetString(i), text)) return i;
  return -1;
}

bool TConverterPresets::LoadPreset(const std::u16string& baseName) {
  // Both old presets go first, so a failed load leaves two null pointers rather than the previous
  // preset. Edits to the clone leave PresetFile as it was read.
  TRefObject::Free(std::exchange(CurrentPreset, nullptr));
  TRefObject::Free(std::exchange(PresetFile, nullptr));
  PresetFile = LoadVideoPreset(PresetFolder(), baseName);
  if (!PresetFile) return false;
  CurrentPreset = PresetFile->Clone();
  return true;
}

void TConverterPresets::Clear() {
  TRefObject::Free(std::exchange(Settings, nullptr));
  TRefObject::Free(std::exchange(Items, nullptr));
  TRefObject::Free(std::exchange(Index, nullptr));
  TRefObject::Free(std::exchange(CurrentPreset, nullptr));
  TRefObject::Free(std::exchange(PresetFile, nullptr));
}

}  // namespace qv::converter
