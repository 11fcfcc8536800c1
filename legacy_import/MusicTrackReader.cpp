/*
 * Flattens the music object's tracks and items into one list of entries, lays them on a time line
 * and saves the result as text. The constructor loads the slide start times and the GUIDs linked
 * to each slide, which LinkedStart later uses to pin an item to its slide. ReadTracks then runs
 * Collect, BuildSound and Shuffle in that order and places what is left. Shuffle turns track
 * entries into nil markers, and the placing loop restarts at 0 on each marker, so tracks lie over
 * one another and the longest sets the duration.
 */
#include "legacy_import/MusicTrackReader.h"

#include <algorithm>
#include <cmath>

#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "media/CompositeAudioSource.h"

namespace qv {

void HashTablePutText(TStringHash& table, const std::u16string& key, int32_t value) {
  StringHashPutW(table, key, value);
}

int32_t HashTableGetText(const TStringHash& table, const std::u16string& key) {
  return StringHashGetW(table, key, 0);
}

int32_t HashTableGetTextDefault(const TStringHash& table, const std::u16string& key, int32_t def) {
  return StringHashGetW(table, key, def);
}

int32_t AddGuidList(TStringHash& table, int32_t value, const std::u16string& text) {
  size_t pos = 0;
  // Keys keep their braces, so "{A}{B}" stores "{A}" and "{B}", while "{A};{B}" stores only "{A}"
  // and returns 4. A brace that is never closed takes the rest of the text as its key.
  while (pos < text.size() && text[pos] == u'{') {
    size_t close = text.find(u'}', pos);
    size_t end = close == std::u16string::npos ? text.size() : close + 1;
    HashTablePutText(table, text.substr(pos, end - pos), value);
    pos = end;
  }
  return pos >= text.size() ? 0 : static_cast<int32_t>(pos + 1);
}

namespace {

int32_t Int(const TIniList* obj, const char16_t* key, int32_t def = 0) {
  return TIniItem::GetInteger(TIniList::FindValue(obj, key), def);
}
bool Bool(const TIniList* obj, const char16_t* key) { return TIniItem::GetBool(TIniList::FindValue(obj, key), false); }
std::u16string Str(const TIniList* obj, const char16_t* key) {
  return TIniItem::GetString(TIniList::FindValue(obj, key));
}
bool IsType(const TIniObject* obj, const char16_t* type) { return UnicodeSameText(obj->GetString(), type); }
int32_t Round(double v) { return static_cast<int32_t>(std::nearbyint(v)); }
// Sums are formed in 64 bits and cut here, so extreme stored times end at the int32 limits instead
// of overflowing.
int32_t Sat(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The item's one envelope, made on first use.
TVolumeParams* VolumeOf(TCompositeItem* item) {
  if (item->Fades()->Count() == 0) return item->NewFade();
  return item->Fades()->GetItem(0);
}
// Counts without calling VolumeOf, which would give the item an envelope it may not need.
int32_t PointCount(TCompositeItem* item) { return item->Fades()->Count() ? item->Fades()->GetItem(0)->Count() : 0; }

// Fades of an item in its own time, volume v per mille.
void AddFadePoints(TCompositeItem* item, int32_t fadeIn, int32_t fadeOut, int32_t duration, int32_t v) {
  // With fadeIn 500, fadeOut 1000, duration 8000 and v 800 the points are (0,0), (500,800),
  // (7000,800) and (8000,0). The flat line further down is added only when the volume differs from
  // 1000 and no fade has set points.
  if (fadeIn > 0) {
    VolumeOf(item)->AddPoint(0, 0);
    VolumeOf(item)->AddPoint(fadeIn, v);
  }
  if (fadeOut > 0) {
    VolumeOf(item)->AddPoint(Sat(int64_t(duration) - fadeOut), v);
    VolumeOf(item)->AddPoint(duration, 0);
  }
  if (v != 1000 && PointCount(item) == 0) {
    VolumeOf(item)->AddPoint(0, v);
    VolumeOf(item)->AddPoint(duration, v);
  }
}

}  // namespace

TMusicOptionsReader::TMusicOptionsReader(TIniFile* project) {
  StringHashInit(FGuids);
  FFileNames = Create<TStringList>();
  TIniList* times = project ? project->GetSection(u"Times") : nullptr;
  int32_t n = Int(times, u"opt_slidescount");
  FSlideCount = n;
  FStarts.assign(static_cast<size_t>(std::clamp(n, 1, 1 << 20)), 0);
  // Entry i is the start of the slide with zero-based index i, and slide 0 starts at 0. The
  // running maximum keeps the starts from going backwards: stored positions 4000 and 3000 both
  // become 4000.
  for (size_t i = 1; i < FStarts.size(); ++i)
    FStarts[i] = std::max(TIniItem::GetInteger(TIniList::FindIndexedValue(times, u"opt_synchpos", int32_t(i)), 0),
                          FStarts[i - 1]);
  for (int32_t i = 1; project && i <= n && i <= (1 << 20); ++i) {
    TIniList* slide = project->FindSection(u"Slide" + IntToText(i));
    if (slide) AddGuidList(FGuids, i - 1, Str(slide, u"LinkedAudio"));
  }
}

void TMusicOptionsReader::Destroy() {
  if (FFileNames) TRefObject::Release(std::exchange(FFileNames, nullptr));
  StringHashClear(FGuids);
  TRefObject::Destroy();
}

uint32_t TMusicOptionsReader::RandomKey() {
  uint32_t& slot = FRandomKeys[FRandomCounter % 256];
  // A slot of 0 means not drawn yet, so keys lie in 1 to 16776960. Slots outlive a read while the
  // counter restarts at 0 in ReadTracks, so one reader deals out the same keys in the same order
  // each time. After 256 keys they repeat.
  if (slot == 0) {
    slot = static_cast<uint32_t>((static_cast<uint64_t>(FRandom()) * 16776960u) >> 32) + 1;
  }
  ++FRandomCounter;
  return slot;
}

void TMusicOptionsReader::Collect(TIniList* list, std::vector<TEntry>& entries, TIniObject*& soundComment,
                                  int32_t depth) {
  if (depth > kMaxIniDepth) return;
  for (TIniObject* obj = list->GetFirstObject(); obj; obj = list->GetNextObject(obj)) {
    if (IsType(obj, u"TMusicTrack")) {
      // A muted track is left out with everything inside it, as the recursion is skipped too.
      if (Bool(obj, u"IsMute")) continue;
      entries.push_back({obj});
      Collect(obj, entries, soundComment, depth + 1);
    } else if (IsType(obj, u"TMusicItem")) {
      entries.push_back({obj});
    } else if (IsType(obj, u"TMusicOptions")) {
      IsRepeat = Bool(obj, u"IsRepeat");
      MusicVolume = Bool(obj, u"IsMute") ? Int(obj, u"MuteVolume", 100) : 100;
    } else if (IsType(obj, u"TSoundComment")) {
      if (!soundComment) soundComment = obj;
    }
  }
}

void TMusicOptionsReader::Shuffle(std::vector<TEntry>& entries, bool noShuffle) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].Object || !IsType(entries[i].Object, u"TMusicTrack")) continue;
    IsShuffled = Bool(entries[i].Object, u"IsRandom");
    entries[i].Object = nullptr;
    if (!IsShuffled || noShuffle) continue;
    size_t end = i + 1;
    while (end < entries.size() && entries[end].Object && !IsType(entries[end].Object, u"TMusicTrack")) ++end;
    std::vector<std::pair<uint32_t, TEntry>> keyed;
    for (size_t k = i + 1; k < end; ++k) keyed.push_back({RandomKey(), entries[k]});
    // The sort is stable because keys can repeat; items with equal keys keep their stored order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = i + 1; k < end; ++k) entries[k] = keyed[k - i - 1].second;
  }
}

int32_t TMusicOptionsReader::LinkedStart(TIniObject* item) const {
  std::u16string guid = Str(item, u"GUID");
  int32_t slide = guid.empty() ? -1 : HashTableGetTextDefault(FGuids, guid, -1);
  if (slide < 0 || slide >= static_cast<int32_t>(FStarts.size())) return -1;
  int64_t start = FStarts[static_cast<size_t>(slide)];
  int32_t mode = Int(item, u"CrossMode");
  // For a slide starting at 10000, a Cross of 2000 in mode 0 gives 8000 and a Pause of 1500 in
  // mode 1 gives 11500. ReadTracks therefore clears both values for linked items.
  if (mode == 0) start = std::max<int64_t>(start - std::max(Int(item, u"Cross"), 0), 0);
  if (mode == 1) start += std::max(Int(item, u"Pause"), 0);
  return Sat(start);
}

void TMusicOptionsReader::BuildSound(TIniObject* sound, const TExtraMusicItemArray& extras, int32_t lastExtra) {
  Ref<TCompositeParams> params = MakeRef<TCompositeParams>();
  int64_t end = 0;
  if (sound) {
    std::u16string file = Str(sound, u"FileName");
    int32_t pause = Int(sound, u"Pause"), start = Int(sound, u"StartTime"), duration = Int(sound, u"Duration");
    int64_t soundEnd = int64_t(pause) + duration;
    // Pause is the sound's place on the time line. With pause 500, duration 4000 and a limit of
    // 3000 the end becomes 3000 and the length 2500. The end counts towards the total even when
    // there is no usable file name.
    if (SoundTimeLimit > 0 && SoundTimeLimit < soundEnd) soundEnd = SoundTimeLimit;
    int32_t at = std::max(pause, 0);
    int32_t length = Sat(std::max<int64_t>(soundEnd - at, 0));
    if (!file.empty() && !UnicodeSameText(file, u"error")) {
      TCompositeItem* item = params->AddItem(file, at);
      item->BeginTime = start;
      item->Duration = length;
      AddFadePoints(item, Int(sound, u"FadeIn"), Int(sound, u"FadeOut"), length, Sat(int64_t(Int(sound, u"Volume", 100)) * 10));
      std::u16string points = Str(sound, u"VolumeParams");
      if (!points.empty()) item->AddEnvelopeText(points, start);
    }
    end = std::max<int64_t>(end, soundEnd);
  }
  // A lastExtra of -1 adds no pieces, and one beyond the array is cut to its last element.
  int32_t last = std::min<int32_t>(lastExtra, static_cast<int32_t>(extras.size()) - 1);
  for (int32_t i = 0; i <= last; ++i) {
    const TExtraMusicItem& x = extras[static_cast<size_t>(i)];
    TCompositeItem* item = params->AddItem(x.FileName, x.Position);
    item->BeginTime = x.BeginTime;
    item->Duration = x.Duration;
    item->Reverse = x.Reverse;
    if (x.Volume != 1.0f) {
      int32_t v = Round(double(x.Volume) * 1000);
      VolumeOf(item)->AddPoint(0, v);
      VolumeOf(item)->AddPoint(x.Duration, v);
    }
    end = std::max<int64_t>(end, int64_t(x.Position) + x.Duration);
  }
  params->Duration = Sat(end);
  SoundText = params->Count() > 0 || params->Duration > 0 ? params->SaveToText() : std::u16string();
  SoundDuration = params->Duration;
}

void TMusicOptionsReader::ReadTracks(TIniList* music, const TExtraMusicItemArray& extras, int32_t lastExtra,
                                     bool noShuffle, const TMusicVolumeFunctions* volumeFunctions) {
  FRandomCounter = 0;
  FFileNames->Clear();
  MusicText.clear();
  SoundText.clear();
  MusicDuration = SoundDuration = 0;
  IsShuffled = false;
  IsRepeat = false;
  MusicVolume = 100;
  Ref<TCompositeParams> params = MakeRef<TCompositeParams>();
  std::vector<TEntry> entries;
  TIniObject* soundComment = nullptr;
  if (music) Collect(music, entries, soundComment, 0);
  BuildSound(soundComment, extras, lastExtra);

  FRandom.seed(static_cast<uint32_t>(GetClockMs()));
  Shuffle(entries, noShuffle);
  // A marker directly before another, and one at the end, start no track.
  std::vector<TEntry> packed;
  for (size_t i = 0; i < entries.size(); ++i) {
    bool marker = !entries[i].Object;
    if (marker && (i + 1 == entries.size() || !entries[i + 1].Object)) continue;
    packed.push_back(entries[i]);
  }
  entries.swap(packed);

  int64_t position = 0, trackLength = 0, longest = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Starts a track: the finished one is compared with the longest, and position returns to 0.
    // Packing has removed markers without an item, so stepping over a marker lands on the track's
    // first item. The test for i == 0 covers items that stand before any track.
    if (!entries[i].Object || i == 0) {
      longest = std::max(longest, trackLength);
      position = trackLength = 0;
      if (!entries[i].Object) ++i;
      for (size_t j = i; j < entries.size() && entries[j].Object; ++j) {
        entries[j].EndLimit = INT32_MAX;
        entries[j].Linked = LinkedStart(entries[j].Object);
        // Items ahead of a linked one in the same track must end by the time it starts, so each
        // takes the smallest such start as its limit.
        if (entries[j].Linked >= 0)
          for (size_t k = i; k < j; ++k) entries[k].EndLimit = std::min(entries[k].EndLimit, entries[j].Linked);
      }
      if (i >= entries.size()) break;
    }
    TIniObject* obj = entries[i].Object;
    bool first = trackLength == 0;
    int32_t mode = Int(obj, u"CrossMode"), cross = Int(obj, u"Cross"), pause = Int(obj, u"Pause");
    int32_t duration = Int(obj, u"Duration"), start = Int(obj, u"StartTime");
    int32_t v = Sat(int64_t(Int(obj, u"Volume", 100)) * 10);
    if (entries[i].Linked >= 0) {
      position = trackLength = entries[i].Linked;
      mode = cross = pause = 0;
    }
    // With position 10000, cross 2000, duration 5000 and an end limit of 12000, the item is
    // planned at 8000 and its duration is cut to 4000.
    int64_t planned = mode == 0 ? position - std::max(cross, 0) : mode == 1 ? position + std::max(pause, 0) : position;
    if (planned + duration > entries[i].EndLimit)
      duration = Sat(std::max<int64_t>(int64_t(entries[i].EndLimit) - planned, 0));
    if (mode == 1 && pause > 0) {
      position += pause;
      trackLength += pause;
    }
    std::u16string file = Str(obj, u"FileName");
    TCompositeItem* item = params->AddItem(file, Sat(position));
    item->BeginTime = start;
    item->Duration = duration;
    AddFadePoints(item, Int(obj, u"FadeIn"), Int(obj, u"FadeOut"), duration, v);
    if (mode == 0 && cross > 0) {
      VolumeOf(item)->AddPoint(0, 0);
      VolumeOf(item)->AddPoint(cross, 1000);
      // The first item of a track has nothing to overlap, so it fades in but is not moved back.
      if (!first) {
        position -= cross;
        trackLength -= cross;
        item->TimeLine = std::max(item->TimeLine - cross, 0);
      }
    }
    // The other half of the cross-fade: this item falls to 0 over the next one's Cross. A linked
    // next item has its own start and gets no such overlap.
    if (i + 1 < entries.size() && entries[i + 1].Object && entries[i + 1].Linked < 0) {
      TIniObject* next = entries[i + 1].Object;
      int32_t nextCross = Int(next, u"Cross");
      if (Int(next, u"CrossMode") == 0 && nextCross > 0) {
        VolumeOf(item)->AddPoint(Sat(int64_t(duration) - nextCross), 1000);
        VolumeOf(item)->AddPoint(duration, 0);
      }
    }
    std::u16string points = Str(obj, u"VolumeParams");
    if (!points.empty()) item->AddEnvelopeText(points, start);
    position += duration;
    trackLength += duration;
    // A silent item is removed only after its duration has moved the position on, so the items
    // behind it keep their times. Its file name is still listed.
    if (v == 0) params->RemoveItem(item);
    FFileNames->Add(file);
  }
  longest = std::max(longest, trackLength);

  if (volumeFunctions && !volumeFunctions->empty()) {
    TVolumeParams* main = params->NewMainVolumeFade();
    for (const TMusicVolumeFunction& f : *volumeFunctions) {
      if (!f.Callback) continue;
      // The last sample is taken at End itself: from 0 to 250 the points are 0, 100, 200 and 250.
      // Stopping short of End - 1 avoids a step right beside it.
      for (int64_t t = f.Start; t < int64_t(f.End) - 1; t += 100)
        main->AddPoint(Sat(t), Round(f.Callback(f.Context, Sat(t), f.Parameter) * 1000));
      main->AddPoint(f.End, Round(f.Callback(f.Context, f.End, f.Parameter) * 1000));
    }
  }
  params->Duration = Sat(longest);
  MusicDuration = params->Duration;
  MusicText = params->SaveToText();
}

}  // namespace qv
