// The converter's list of input files: each entry a file name with its own counted copy
// of a preset (nil until the list gives it one), in the order the strip shows them. The
// window's view shows it; the task writer reads Items().
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {
class TKroVideoPreset;
class TStringList;
}  // namespace qv

namespace qv::converter {

class TConverterFileList {
 public:
  using TSelected = std::function<bool(int32_t index)>;

  TConverterFileList();
  ~TConverterFileList();
  TConverterFileList(const TConverterFileList&) = delete;
  TConverterFileList& operator=(const TConverterFileList&) = delete;

  int32_t Count() const;
  // Empty / nil outside the list.
  std::u16string Name(int32_t index) const;
  TKroVideoPreset* Preset(int32_t index) const;
  int32_t IndexOf(const std::u16string& name) const;
  // The list itself: names, objects the preset copies.
  TStringList* Items() const { return FItems; }

  // Appends an entry that takes over the caller's reference to preset; its index.
  int32_t Append(const std::u16string& name, TKroVideoPreset* preset);
  // Appends every non-empty name made absolute (a relative one would later be read in
  // other folders), duplicates kept; the index of the last one or -1.
  int32_t AddNames(const std::vector<std::u16string>& names);
  void Clear();
  // Gives every entry a copy of presetFile unless its copy is of the current preset
  // (by name; none: every entry gets one).
  void SyncPresets(const TKroVideoPreset* current, TKroVideoPreset* presetFile);
  // Removes the selected positions among the first limit entries; true when any went.
  // By position: an entry listed twice keeps its other copy and that copy's values.
  bool RemoveSelected(int32_t limit, const TSelected& selected);
  // The unselected entries before insertIndex, then the dragged ones (names and preset
  // copies, a reference taken on each), then the other unselected entries; the
  // selected ones are dropped.
  void Reorder(int32_t insertIndex, const TSelected& selected, TStringList* dragged);
  // The entries whose files exist, with their preset copies (no new references).
  void CollectExisting(TStringList* out) const;
  // What a preview shows: every existing file when all go to one output, else the one
  // at focus, or the first selected without a focus (none when that is outside the list).
  void CollectForPreview(bool allFiles, int32_t focus, const std::vector<int32_t>& selected, TStringList* out) const;
  // The entries at the indexes whose files exist, each with a new reference to its
  // preset copy.
  void CollectForDrag(const std::vector<int32_t>& indexes, TStringList* out) const;

 private:
  TStringList* FItems = nullptr;  // owned, as are its objects
};

}  // namespace qv::converter
