// What the live music player plays of a show: a play list of the show's music tracks
// and, per slide, its sound comment (the slide's sound object mixed with the sound of
// its video clips), read through the project's music reader.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "scene/ShowSource.h"

namespace qv {

class TIniList;
class TIniObject;

struct TPlayEntry {
  std::u16string Name;
  double Start = 0;   // ms on the list's time line
  double Offset = 0;  // ms into the sound
  double Length = 0;  // ms
};

class TPlayList : public TRefObject {
  QV_CLASS(TPlayList, TRefObject)
 public:
  // Appends at the current total length, offset 0.
  int32_t Add(const std::u16string& name, double length);
  // Grows 0 -> 1 -> 8, then doubles; raises the total length; the entry's index.
  int32_t AddEntry(const TPlayEntry& entry);
  // The entry at index mod count, its times shifted by whole passes of the list; an
  // empty entry without entries (or for a negative index).
  TPlayEntry GetEntry(int32_t index) const;

  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return static_cast<int32_t>(FEntries.size()); }
  double TotalLength() const { return FTotalLength; }
  uint8_t Loops = 0;

 private:
  std::vector<TPlayEntry> FEntries;
  int32_t FCount = 0;
  double FTotalLength = 0;
};

class TSlideMusicInfo : public TRefObject {
  QV_CLASS(TSlideMusicInfo, TRefObject)
 public:
  TSlideTimes Times;
  int32_t NextSlide = 0;      // 0-based; 0 for the last slide
  std::u16string SoundName;   // empty: no sound comment
  double SoundOffset = 0;
  double SoundOffset2 = 0;
  double SoundLength = 0;
  Ref<TPlayList> PlayList;  // none in this system
};

class TKroMusicSource : public TRefObject {
  QV_CLASS(TKroMusicSource, TRefObject)
 public:
  // References the show.
  explicit TKroMusicSource(TKroSource* show);
  void Destroy() override;

  int32_t SlideInfoCount() const { return static_cast<int32_t>(FSlideInfos.size()); }
  TSlideMusicInfo* SlideInfo(int32_t index) const { return FSlideInfos[size_t(index)].Get(); }
  double ShowDuration() const { return FShow ? FShow->ShowDuration() : 0; }
  TKroSource* Show() const { return FShow; }
  TPlayList* PlayList() const { return FPlayList.Get(); }
  // The play list when it has entries, else nil.
  TPlayList* MusicList() const { return FPlayList && FPlayList->Count() > 0 ? FPlayList.Get() : nullptr; }

  uint8_t HasMusic = 0;
  uint8_t SyncMode = 0;
  uint8_t LoopMusic = 0;
  uint8_t CutSoundComments = 0;

 private:
  void BuildSlideInfos();
  // The slide whose time record bounds the comment of slide index (0-based).
  int32_t FindSoundSlide(int32_t index);

  TKroSource* FShow = nullptr;
  std::vector<Ref<TSlideMusicInfo>> FSlideInfos;
  Ref<TPlayList> FPlayList;
};

}  // namespace qv
