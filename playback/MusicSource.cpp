/*
 * Reads a show's project tree once, at construction, into a play list for the music and one record
 * per slide for its sound comment. The music tracks come from the reader as a single text with a
 * single duration, so they form at most one list entry. Slide comments combine the slide's sound
 * object with the audio collected from its video clips, cut to a time window. Without a tree, or
 * with music disabled, HasMusic stays 0 and both remain empty.
 */
#include "playback/MusicSource.h"

#include <cmath>

#include "core/UString.h"
#include "data/IniFile.h"
#include "legacy_import/MusicTrackReader.h"
#include "playback/ProjectSoundtrack.h"
#include "scene/TreeUtils.h"

namespace qv {

// ---- TPlayList ------------------------------------------------------------------------

int32_t TPlayList::Add(const std::u16string& name, double length) {
  TPlayEntry e;
  e.Name = name;
  e.Start = FTotalLength;
  e.Length = length;
  return AddEntry(e);
}

int32_t TPlayList::AddEntry(const TPlayEntry& entry) {
  // The vector's size is the capacity and FCount the number of slots in use, which is why GetEntry
  // divides by FCount.
  if (FCount == static_cast<int32_t>(FEntries.size()))
    FEntries.resize(FEntries.empty() ? 1 : FEntries.size() == 1 ? 8 : FEntries.size() * 2);
  FEntries[size_t(FCount)] = entry;
  // Takes the furthest end, since an entry may lie inside the span of earlier ones.
  if (entry.Start + entry.Length > FTotalLength) FTotalLength = entry.Start + entry.Length;
  return FCount++;
}

TPlayEntry TPlayList::GetEntry(int32_t index) const {
  if (FCount == 0 || index < 0) return TPlayEntry();
  TPlayEntry e = FEntries[size_t(index % FCount)];
  // Integer division gives the pass. With 2 entries and a total of 90000, index 5 is the second
  // entry two passes later: a start of 60000 becomes 240000.
  const double shift = (index / FCount) * FTotalLength;
  e.Start += shift;
  return e;
}

// ---- TKroMusicSource --------------------------------------------------------------------

namespace {

bool HasSoundComment(const TIniObject* music) {
  if (!music) return false;
  for (TIniObject* obj = music->GetFirstObject(); obj; obj = music->GetNextObject(obj))
    if (UnicodeSameText(obj->GetString(), u"TSoundComment") &&
        !TIniItem::GetString(obj->FindValue(u"FileName")).empty())
      return true;
  return false;
}

}  // namespace

TKroMusicSource::TKroMusicSource(TKroSource* show) : FShow(show), FPlayList(MakeRef<TPlayList>()) {
  if (FShow) TRefObject::AddRef(FShow);
  TIniFile* tree = FShow ? FShow->Tree() : nullptr;
  if (!tree) return;
  TIniObject* music = FindMusicObject(FShow->MainSection());
  if (music && TIniItem::GetBool(music->FindValue(u"music_disable"), false)) return;
  HasMusic = 1;
  Ref<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(tree);
  reader->ReadTracks(music, {}, -1, true, nullptr);
  if (reader->MusicDuration > 0) FPlayList->Add(reader->MusicText, reader->MusicDuration);
  LoopMusic = reader->IsRepeat ? 1 : 0;
  FPlayList->Loops = LoopMusic;
  SyncMode = tree->ReadBool(u"Main", u"opt_syncmode", false) ? 1 : 0;
  // The option is stored inverted, so comments are cut at their slide's end unless the project
  // says otherwise.
  CutSoundComments = tree->ReadBool(u"Main", u"opt_fullyplaysound", false) ? 0 : 1;
  BuildSlideInfos();
}

void TKroMusicSource::Destroy() {
  FSlideInfos.clear();
  FPlayList = nullptr;
  if (FShow) TRefObject::Release(std::exchange(FShow, nullptr));
  TRefObject::Destroy();
}

// A comment may run up to the next slide with a sound object of its own; clip audio does not
// count. With 6 slides and comments on 1 and 4, index 1 gives 3 and index 4 gives 5.
int32_t TKroMusicSource::FindSoundSlide(int32_t index) {
  const int32_t count = FShow->SlideCount();
  for (int32_t j = index + 1; j < count; ++j)
    if (HasSoundComment(FindMusicObject(FindSlideSection(FShow->Tree(), j)))) return j - 1;
  return count - 1;
}

void TKroMusicSource::BuildSlideInfos() {
  TIniFile* tree = FShow->Tree();
  const int32_t count = FShow->SlideCount();
  const auto& table = FShow->TimingTable();
  Ref<TMusicOptionsReader> reader;
  for (int32_t i = 0; i < count && size_t(i) < table.size(); ++i) {
    auto info = MakeRef<TSlideMusicInfo>();
    info->Times = table[size_t(i)].Times;
    info->NextSlide = i + 1 < count ? i + 1 : 0;
    // Added before the skips below, so that a silent slide has a record too and the index stays
    // the slide's index.
    FSlideInfos.push_back(info);
    TIniList* section = FindSlideSection(tree, i);
    TIniObject* music = FindMusicObject(section);
    TExtraMusicItemArray clips;
    if (section) CollectSlideClipAudio(clips, tree, FShow->Effects(), section, 0, i + 1);
    if (!music && clips.empty()) continue;
    const int32_t bound = CutSoundComments ? i : FindSoundSlide(i);
    const double limit = std::nearbyint(table[size_t(bound)].Times.End - info->Times.Start);
    // A window of no time holds no comment (a limit of 0 would mean "no limit").
    if (limit < 1) continue;
    if (!reader) reader = MakeRef<TMusicOptionsReader>(tree);
    // The reader is shared between slides, so the limit must be set anew before each read.
    reader->SoundTimeLimit = static_cast<int32_t>(std::min(limit, 2147483647.0));
    reader->ReadTracks(music, clips, static_cast<int32_t>(clips.size()) - 1, true, nullptr);
    // Otherwise SoundName stays empty, which the player takes as no comment.
    if (reader->SoundDuration > 0) {
      info->SoundName = reader->SoundText;
      info->SoundLength = reader->SoundDuration;
    }
  }
}

}  // namespace qv
