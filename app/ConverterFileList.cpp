/*
 * Keeps file names and their preset objects together while entries are added, removed and
 * reordered. Each stored object stands for one reference held by the list, so the code that drops
 * or moves an entry empties its slot first and then settles that reference by hand. The collecting
 * methods fill a caller's list: the preview ones lend the objects, the drag one adds a reference
 * for each.
 */
#include "app/ConverterFileList.h"

#include <algorithm>

#include "core/List.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/SysUtils.h"
#include "encoding/VideoPreset.h"

namespace qv::converter {

TConverterFileList::TConverterFileList() : FItems(Create<TStringList>()) {}

TConverterFileList::~TConverterFileList() {
  FItems->ClearWithObjects(true);
  TRefObject::Free(FItems);
}

int32_t TConverterFileList::Count() const { return FItems->GetCount(); }

std::u16string TConverterFileList::Name(int32_t index) const {
  return index >= 0 && index < Count() ? FItems->GetString(index) : std::u16string();
}

TKroVideoPreset* TConverterFileList::Preset(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  // An object of another type also reads as nil here, so the methods that release objects take
  // them straight from the item instead.
  return dynamic_cast<TKroVideoPreset*>(FItems->GetItem(index)->Object());
}

int32_t TConverterFileList::IndexOf(const std::u16string& name) const { return FItems->IndexOf(name); }

int32_t TConverterFileList::Append(const std::u16string& name, TKroVideoPreset* preset) {
  return FItems->AddObject(name, preset);
}

int32_t TConverterFileList::AddNames(const std::vector<std::u16string>& names) {
  int32_t last = -1;
  for (const std::u16string& name : names)
    if (!name.empty()) last = Append(ExpandFileName(name), nullptr);
  return last;
}

void TConverterFileList::Clear() { FItems->ClearWithObjects(true); }

// A copy is judged by name alone, so one whose values were edited is kept. With current "A" and
// entries holding A, B and nothing, the first stays and the other two each get their own clone, or
// nil when presetFile is null.
void TConverterFileList::SyncPresets(const TKroVideoPreset* current, TKroVideoPreset* presetFile) {
  const std::string name = current ? current->GetName() : std::string();
  for (int32_t i = 0; i < Count(); ++i) {
    auto* copy = Preset(i);
    if (copy && current && copy->GetName() == name) continue;
    TObject* old = FItems->GetItem(i)->Object();
    FItems->SetObject(i, presetFile ? presetFile->Clone() : nullptr);
    if (old) TList::ReleaseOrFree(old);
  }
}

bool TConverterFileList::RemoveSelected(int32_t limit, const TSelected& selected) {
  bool removed = false;
  // Runs backwards so that a deletion does not shift the positions still to be tested. A limit
  // beyond the list is cut to its size, and one of zero or less removes nothing.
  for (int32_t i = std::min(limit, Count()) - 1; i >= 0; --i) {
    if (!selected(i)) continue;
    TObject* object = FItems->GetItem(i)->Object();
    // With the slot emptied, Delete has no object to deal with and the reference is released
    // exactly once, below.
    FItems->SetObject(i, nullptr);
    FItems->Delete(i);
    if (object) TList::ReleaseOrFree(object);
    removed = true;
  }
  return removed;
}

// insertIndex counts positions in the old list, selected entries included. With A B C D, B
// selected and dragged to 3, the first pass takes A and C, then B is added, then D: A C B D.
void TConverterFileList::Reorder(int32_t insertIndex, const TSelected& selected, TStringList* dragged) {
  Ref<TStringList> result = MakeRef<TStringList>();
  std::vector<TObject*> dropped;  // the selected entries left behind
  const int32_t count = Count();
  auto takeUnselected = [&](int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) {
      TObject* object = FItems->GetItem(i)->Object();
      if (selected(i)) {
        if (object) dropped.push_back(object);
      } else {
        result->AddObject(FItems->GetString(i), object);
      }
      // The object now travels in result or in dropped, so the slot must not hold it when FItems
      // is cleared.
      FItems->SetObject(i, nullptr);
    }
  };
  const int32_t k = std::clamp(insertIndex, 0, count);
  takeUnselected(0, k);
  if (dragged)
    for (int32_t i = 0; i < dragged->GetCount(); ++i) {
      TObject* object = dragged->GetItem(i)->Object();
      if (auto* ref = dynamic_cast<TRefObject*>(object)) TRefObject::AddRef(ref);
      result->AddObject(dragged->GetString(i), object);
    }
  takeUnselected(k, count);
  FItems->Clear();
  for (int32_t i = 0; i < result->GetCount(); ++i) FItems->AddObject(result->GetString(i), result->GetItem(i)->Object());
  // Released last, because the dragged list may name the same presets and their new references
  // have to be taken first.
  for (TObject* object : dropped) TList::ReleaseOrFree(object);
}

void TConverterFileList::CollectExisting(TStringList* out) const {
  if (!out) return;
  for (int32_t i = 0; i < Count(); ++i)
    if (FileExists(FItems->GetString(i))) out->AddObject(FItems->GetString(i), FItems->GetItem(i)->Object());
}

void TConverterFileList::CollectForPreview(bool allFiles, int32_t focus, const std::vector<int32_t>& selected,
                                           TStringList* out) const {
  if (!out) return;
  if (allFiles) {
    CollectExisting(out);
    return;
  }
  int32_t index = focus;
  // Only the first selected index is tried as a substitute: focus -1 with 4 and 7 selected shows
  // entry 4.
  if (index < 0 || index >= Count()) index = selected.empty() ? -1 : selected[0];
  if (index >= 0 && index < Count()) out->AddObject(Name(index), FItems->GetItem(index)->Object());
}

void TConverterFileList::CollectForDrag(const std::vector<int32_t>& indexes, TStringList* out) const {
  if (!out) return;
  for (int32_t index : indexes) {
    if (index < 0 || index >= Count() || !FileExists(Name(index))) continue;
    TObject* preset = FItems->GetItem(index)->Object();
    // The receiving list gets its own reference, so the preset stays alive even if the entry is
    // removed here during the drag.
    if (auto* ref = dynamic_cast<TRefObject*>(preset)) TRefObject::AddRef(ref);
    out->AddObject(Name(index), preset);
  }
}

}  // namespace qv::converter
