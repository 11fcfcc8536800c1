/*
 * Turns the stored music tree into tracks of placed items and back, and keeps linked items tied to
 * their slides. Loading reads relative fields and computes absolute starts; saving derives the
 * cross or pause again from those starts. Both directions ask one lookup for a linked slide's
 * start, which the slide-bound list answers from its link index and time table. Those tables must
 * be filled before loading, or the items come out unlinked.
 */
#include "project/TrackList.h"

#include <algorithm>
#include <climits>

#include "core/SysUtils.h"
#include "data/IniFile.h"

namespace qv {

namespace {

// Placement sums come from the file: keep them inside 32 bits.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool SameType(const TIniItem* obj, const char16_t* type) { return obj->ValueEquals(type, false); }

std::u16string NewGuidText() {
  TGUID g;
  CreateGuid(g);
  return GuidToText(g);
}

int32_t ReadInt(const TIniList* list, const char16_t* key, int32_t def) {
  return TIniItem::GetInteger(list->FindValue(key), def);
}

void WriteInt(TIniList* list, const char16_t* key, int32_t value) { list->GetValue(key)->SetInteger(value); }

}  // namespace

// ---- TTrackFileList

void TTrackFileList::DeleteItem(int32_t index) {
  if (index < 0 || index >= Count()) return;
  // Counted down before the erase, because the item's SlideIndex is gone afterwards.
  if (Items[static_cast<size_t>(index)].SlideIndex >= 0) --LinkedCount;
  Items.erase(Items.begin() + index);
}

bool TTrackFileList::SortItems() {
  bool needed = false;
  for (size_t i = 1; i < Items.size() && !needed; ++i) needed = Items[i].Start < Items[i - 1].Start;
  if (!needed) return false;
  // Stable, so items with equal starts keep their stored order.
  std::stable_sort(Items.begin(), Items.end(), [](const TTrackFile& a, const TTrackFile& b) { return a.Start < b.Start; });
  return true;
}

// Walks with a running reference r, the end of the previous item. With r = 5000, a Cross of 2000
// starts the item at 3000, and a Duration of 4000 moves r to 7000; in CrossMode 1 a Pause of 1000
// would start it at 6000 instead.
void TTrackFileList::PlaceItems(int32_t first, const TLinkLookup& lookup) {
  int64_t r = TrackEnd;
  for (size_t i = static_cast<size_t>(std::max(0, first)); i < Items.size(); ++i) {
    TTrackFile& item = Items[i];
    int32_t slide = -1, slideStart = 0;
    if (lookup && !item.GUID.empty() && lookup(item.GUID, slide, slideStart)) {
      // A linked item drops the running reference and starts from its slide; unlinked items after
      // it continue from this item's end.
      r = slideStart;
      item.SlideIndex = slide;
      ++LinkedCount;
    } else {
      item.SlideIndex = -1;
    }
    item.Start = item.CrossMode == 1 ? Clamp32(r + item.Pause) : Clamp32(std::max<int64_t>(0, r - item.Cross));
    r = static_cast<int64_t>(item.Start) + item.Duration;
  }
  TrackEnd = Clamp32(r);
  // Sorted only after the loop, since each placement depends on the stored predecessor.
  SortItems();
}

// ---- TTrackList

void TTrackList::Destroy() {
  FTracks.clear();
  TRefObject::Destroy();
}

TTrackFileList* TTrackList::GetTrack(int32_t index) const {
  return index >= 0 && index < Count() ? FTracks[static_cast<size_t>(index)].Get() : nullptr;
}

// The returned pointer is borrowed: the list's reference keeps the track alive until it is deleted
// or the list is cleared.
TTrackFileList* TTrackList::InsertTrack(int32_t index) {
  index = std::clamp(index, 0, Count());
  Ref<TTrackFileList> track = MakeRef<TTrackFileList>();
  FTracks.insert(FTracks.begin() + index, track);
  return track.Get();
}

void TTrackList::DeleteTrack(int32_t index) {
  if (index >= 0 && index < Count()) FTracks.erase(FTracks.begin() + index);
}

bool TTrackList::GetCommentsTrack(TTrackFileList*& track, bool create) {
  for (const Ref<TTrackFileList>& t : FTracks)
    if (t->IsComments) {
      track = t.Get();
      return true;
    }
  track = nullptr;
  if (create) {
    // Inserting at the front moves the index of each existing track up by one.
    track = InsertTrack(0);
    track->IsComments = true;
  }
  return false;
}

bool TTrackList::LookupLink(const std::u16string& guid, int32_t& slideIndex, int32_t& slideStart) const {
  return FLookup && FLookup(guid, slideIndex, slideStart);
}

bool TTrackList::Load(const TIniList* music, bool append) {
  if (!append) {
    FTracks.clear();
    LongestEnd = 0;
    MuteVolume = 100;
    Repeat = false;
    HasLinked = false;
  }
  if (!music) return true;
  bool understood = true;
  int32_t trackNumber = 0;
  // Wraps LookupLink with this list as context, so PlaceItems can use it without knowing the list.
  TLinkLookup lookup = TLinkLookup::FromCode(
      [](void* self, const std::u16string& g, int32_t& i, int32_t& s) {
        return static_cast<TTrackList*>(self)->LookupLink(g, i, s);
      },
      this);
  for (TIniObject* obj = music->GetFirstObject(); obj; obj = music->GetNextObject(obj)) {
    if (SameType(obj, u"TMusicTrack")) {
      // Stored tracks are matched by position: when appending, the first one read extends track 0,
      // the second track 1, and new tracks are added only past the end.
      TTrackFileList* track = trackNumber < Count() ? GetTrack(trackNumber) : InsertTrack(Count());
      ++trackNumber;
      if (obj->Key().View() == "Comments") {
        bool another = false;
        // The flag is granted only if no other track carries it, so loading adds no second
        // comments track.
        for (const Ref<TTrackFileList>& t : FTracks) another = another || (t.Get() != track && t->IsComments);
        track->IsComments = !another;
      }
      track->FileName = obj->ReadString(u"FileName", u"");
      track->Mute = obj->ReadBool(u"IsMute", false);
      track->Locked = obj->ReadBool(u"Locked", false);
      // Only items from here on are placed below. Placing the earlier ones again would count their
      // links twice in LinkedCount.
      const int32_t firstNew = track->Count();
      for (TIniObject* child = obj->GetFirstObject(); child; child = obj->GetNextObject(child)) {
        if (!SameType(child, u"TMusicItem")) {
          understood = false;
          continue;
        }
        if (track->Items.capacity() == track->Items.size())
          track->Items.reserve(track->Items.empty() ? 8 : track->Items.size() * 2);
        TTrackFile item;
        item.GUID = child->ReadString(u"GUID", u"");
        item.FileName = child->ReadString(u"FileName", u"");
        item.CrossMode = ReadInt(child, u"CrossMode", 0);
        item.Cross = ReadInt(child, u"Cross", 0);
        item.Pause = ReadInt(child, u"Pause", 0);
        item.Duration = ReadInt(child, u"Duration", 0);
        item.StartTime = ReadInt(child, u"StartTime", 0);
        item.FadeIn = ReadInt(child, u"FadeIn", 0);
        item.FadeOut = ReadInt(child, u"FadeOut", 0);
        item.Volume = ReadInt(child, u"Volume", 100);
        item.VolumeParams = child->ReadString(u"VolumeParams", u"");
        // An item without a file name is still kept, but the load reports that not everything was
        // understood.
        if (item.FileName.empty()) understood = false;
        track->Items.push_back(std::move(item));
      }
      track->PlaceItems(firstNew, lookup);
      if (track->LinkedCount > 0) HasLinked = true;
      LongestEnd = std::max(LongestEnd, track->TrackEnd);
    } else if (SameType(obj, u"TMusicOptions") && !append) {
      Repeat = ReadInt(obj, u"IsRepeat", 0) > 0;
      // The stored volume counts only while IsMute is set; otherwise 100 stands for no reduction,
      // the value Save leaves out.
      MuteVolume = ReadInt(obj, u"IsMute", 0) != 0 ? ReadInt(obj, u"MuteVolume", 0) : 100;
    } else {
      understood = false;
    }
  }
  return understood;
}

// Rebuilds the object from nothing and omits values equal to Load's defaults. The reference r
// follows the same rule as in PlaceItems, so the relative fields written here lead back to the
// same starts.
void TTrackList::Save(TIniList* music, TItemFilter filter) const {
  if (!music) return;
  music->Clear();
  if (Repeat || MuteVolume != 100) {
    TIniObject* options = Create<TIniObject>(music, u"Options", u"TMusicOptions");
    if (Repeat) WriteInt(options, u"IsRepeat", 1);
    if (MuteVolume != 100) {
      WriteInt(options, u"IsMute", 1);
      WriteInt(options, u"MuteVolume", MuteVolume);
    }
  }
  for (int32_t t = 0; t < Count(); ++t) {
    TTrackFileList* track = GetTrack(t);
    TIniObject* obj =
        Create<TIniObject>(music, track->IsComments ? std::u16string(u"Comments") : u"Track" + IntToText(t), u"TMusicTrack");
    if (!track->FileName.empty()) obj->WriteString(u"FileName", track->FileName);
    if (track->Mute) WriteInt(obj, u"IsMute", 1);
    if (track->Locked) WriteInt(obj, u"Locked", 1);
    int64_t r = 0;
    int32_t written = 0;
    for (int32_t i = 0; i < track->Count(); ++i) {
      // A skipped item does not move r, so the next written item is measured from the last written
      // one, and the Item numbers stay without gaps.
      if (filter && !filter(track, i)) continue;
      const TTrackFile& item = track->Items[static_cast<size_t>(i)];
      TIniObject* o = Create<TIniObject>(obj, u"Item" + IntToText(++written), u"TMusicItem");
      o->WriteString(u"GUID", item.GUID);
      o->WriteString(u"FileName", item.FileName);
      int32_t slide = 0, slideStart = 0;
      if (item.SlideIndex >= 0 && LookupLink(item.GUID, slide, slideStart)) r = slideStart;
      // With r = 7000, a start of 8000 is written as CrossMode 1 with Pause 1000, and a start of
      // 6500 as Cross 500. An exact 7000 writes neither, which loads as Cross 0.
      if (item.Start > r) {
        WriteInt(o, u"CrossMode", 1);
        WriteInt(o, u"Pause", Clamp32(item.Start - r));
      } else if (item.Start < r) {
        WriteInt(o, u"Cross", Clamp32(r - item.Start));
      }
      if (item.Duration) WriteInt(o, u"Duration", item.Duration);
      if (item.StartTime) WriteInt(o, u"StartTime", item.StartTime);
      if (item.FadeIn) WriteInt(o, u"FadeIn", item.FadeIn);
      if (item.FadeOut) WriteInt(o, u"FadeOut", item.FadeOut);
      if (item.Volume != 100) WriteInt(o, u"Volume", item.Volume);
      if (!item.VolumeParams.empty()) o->WriteString(u"VolumeParams", item.VolumeParams);
      r = static_cast<int64_t>(item.Start) + item.Duration;
    }
  }
}

// Both loops run backwards, so a deletion does not shift entries still to be visited. The
// remaining items keep their Start, and Save derives their cross or pause against the new
// neighbours.
int32_t TTrackList::RemoveLinkedItems(bool deleteItems) {
  int32_t affected = 0;
  for (int32_t t = Count() - 1; t >= 0; --t) {
    TTrackFileList* track = GetTrack(t);
    if (track->LinkedCount <= 0) continue;
    for (int32_t i = track->Count() - 1; i >= 0; --i) {
      TTrackFile& item = track->Items[static_cast<size_t>(i)];
      if (item.SlideIndex < 0) continue;
      ++affected;
      if (deleteItems) {
        // DeleteItem lowers LinkedCount itself; the unlink branch has to do it by hand.
        track->DeleteItem(i);
      } else {
        item.SlideIndex = -1;
        --track->LinkedCount;
      }
    }
    // Reached only by tracks that had linked items, so a track that was already empty stays.
    if (track->Count() == 0) DeleteTrack(t);
  }
  HasLinked = false;
  for (const Ref<TTrackFileList>& t : FTracks) HasLinked = HasLinked || t->LinkedCount > 0;
  return affected;
}

// ---- TTrackListAuto

TTrackListAuto::TTrackListAuto() {
  // Through this binding the inherited Load and Save reach the slide tables.
  FLookup = TLinkLookup::Bind<&TTrackListAuto::TableLookup>(this);
}

void TTrackListAuto::SetSlideCount(int32_t count) {
  FSlideCount = std::max(0, count);
  // Cuts off link texts past the count. Their index entries remain, but TableLookup rejects them
  // by slide number.
  FLinks.resize(static_cast<size_t>(FSlideCount));
  if (static_cast<int32_t>(FTimes.size()) < FSlideCount) FTimes.resize(static_cast<size_t>(FSlideCount), 0);
}

void TTrackListAuto::SetSlideTimes(const std::vector<int32_t>& times, int32_t count) {
  count = std::clamp(count, 0, static_cast<int32_t>(times.size()));
  FTimes.assign(times.begin(), times.begin() + count);
}

int32_t TTrackListAuto::SlideStart(int32_t slideIndex) const {
  return slideIndex >= 0 && slideIndex < static_cast<int32_t>(FTimes.size()) ? FTimes[static_cast<size_t>(slideIndex)]
                                                                              : 0;
}

const std::u16string& TTrackListAuto::GetSlideLinks(int32_t slideIndex) const {
  // Static, so the returned reference stays valid when the index is out of range.
  static const std::u16string empty;
  return slideIndex >= 0 && slideIndex < static_cast<int32_t>(FLinks.size()) ? FLinks[static_cast<size_t>(slideIndex)]
                                                                              : empty;
}

// Replaces the slide's text and indexes each GUID in it: "{A}{B}" for slide 3 maps both "{A}" and
// "{B}" to 3. The braces belong to the key, so item GUIDs must carry them too. A GUID already
// indexed for another slide moves to this one.
bool TTrackListAuto::SetSlideLinks(int32_t slideIndex, const std::u16string& links) {
  if (links.empty() || slideIndex < 0) return false;
  if (slideIndex >= static_cast<int32_t>(FLinks.size())) FLinks.resize(static_cast<size_t>(slideIndex) + 1);
  FLinks[static_cast<size_t>(slideIndex)] = links;
  size_t at = 0;
  while (at < links.size() && links[at] == u'{') {
    size_t close = links.find(u'}', at);
    // An unclosed brace ends the parse; GUIDs before it stay indexed.
    if (close == std::u16string::npos) break;
    FIndex[links.substr(at, close - at + 1)] = slideIndex;
    at = close + 1;
  }
  return true;
}

bool TTrackListAuto::TableLookup(const std::u16string& guid, int32_t& slideIndex, int32_t& slideStart) {
  auto it = FIndex.find(guid);
  if (it == FIndex.end() || it->second >= FSlideCount) return false;
  slideIndex = it->second;
  slideStart = SlideStart(slideIndex);
  return true;
}

int32_t TTrackListAuto::AddLinkedItem(TTrackFileList* track, const TTrackFile& item, int32_t slideIndex, bool newGuid,
                                      bool sort) {
  if (!track) return -1;
  // Copied first, so the item may be an element of this same track, whose storage can move on the
  // append.
  TTrackFile copy = item;
  copy.SlideIndex = slideIndex;
  if (newGuid) copy.GUID = NewGuidText();
  if (slideIndex >= 0) {
    if (slideIndex >= static_cast<int32_t>(FLinks.size())) FLinks.resize(static_cast<size_t>(slideIndex) + 1);
    FLinks[static_cast<size_t>(slideIndex)] += copy.GUID;
    FIndex[copy.GUID] = slideIndex;
    ++track->LinkedCount;
    HasLinked = true;
  }
  Modified = true;
  const int64_t slideStart = SlideStart(slideIndex);
  copy.Start = copy.CrossMode == 1 ? Clamp32(std::max<int64_t>(0, slideStart + copy.Pause))
                                   : Clamp32(std::max<int64_t>(0, slideStart - copy.Cross));
  // Rewrites the relation to match the start after limiting it to 0. For a slide at 10000 and a
  // Cross of 12000, the start becomes 0 and the Cross 10000.
  const int64_t diff = copy.Start - slideStart;
  if (diff < 0) {
    copy.CrossMode = 0;
    copy.Cross = Clamp32(-diff);
  } else {
    copy.CrossMode = 1;
    copy.Pause = Clamp32(diff);
  }
  track->Items.push_back(copy);
  const int32_t appended = track->Count() - 1;
  if (!sort || !track->SortItems()) return appended;
  // Sorting may have moved the item, so it is found by GUID, which must be unique within the
  // track.
  for (int32_t i = 0; i < track->Count(); ++i)
    if (track->Items[static_cast<size_t>(i)].GUID == copy.GUID) return i;
  return -1;
}

// An unlinked item also gets a new GUID, but the result is -1 and Modified stays as it was.
int32_t TTrackListAuto::RenewItemGuid(TTrackFileList* track, int32_t index) {
  if (!track || index < 0 || index >= track->Count()) return -1;
  TTrackFile& item = track->Items[static_cast<size_t>(index)];
  const std::u16string old = item.GUID;
  item.GUID = NewGuidText();
  const int32_t slide = item.SlideIndex;
  if (slide >= 0) {
    // The old GUID leaves both index and link text, so lookups no longer find it. The new one goes
    // to the end: renewing "{A}" in "{A}{B}" gives "{B}{C}".
    FIndex.erase(old);
    if (slide >= static_cast<int32_t>(FLinks.size())) FLinks.resize(static_cast<size_t>(slide) + 1);
    std::u16string& links = FLinks[static_cast<size_t>(slide)];
    if (!old.empty()) {
      size_t at = links.find(old);
      if (at != std::u16string::npos) links.erase(at, old.size());
    }
    links += item.GUID;
    FIndex[item.GUID] = slide;
    Modified = true;
  }
  return slide;
}

}  // namespace qv
