// Lists a project's audio as tracks on the show time line: the music from the show's
// start, repeated or cut to fill the show, and per slide the sound of its video
// clips from the slide's start. Every track is a composite description.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "core/StringList.h"
#include "legacy_import/MusicTrackReader.h"

namespace qv {

class TIniFile;
class TIniList;
class TKROEffectManager;

struct TKroAudioTrack {
  std::u16string FileName;  // a composite description or a file name
  int32_t Start = 0;        // ms on the show time line
  int32_t Duration = 0;     // ms
  bool IsSlide = false;     // clip sound of a slide (else music)
};

// The pieces of the video clips of one slide, placed relative to the slide's start.
// Installed by the library that builds the soundtrack; until then slides give none.
using TSlideClipAudioHook = void (*)(TExtraMusicItemArray& items, TIniFile* project, TKROEffectManager* effects,
                                     TIniList* slideSection, int32_t listIndex, int32_t slideNumber);
extern TSlideClipAudioHook SlideClipAudioHook;

// What the clip collector asks of the transitions of a project's effects manager:
// how many transitions a list has, a transition's duration (ms), and for a "custom"
// transition the sections of its objects ("effect_" + entry) and its duration.
// Installed with the effects manager; until then a show has no transitions.
struct TTransitionQueryHooks {
  int32_t (*Count)(TKROEffectManager* effects, int32_t list) = nullptr;
  double (*Duration)(TKROEffectManager* effects, int32_t list, int32_t index) = nullptr;
  bool (*CustomObjects)(TKROEffectManager* effects, int32_t list, int32_t index, std::vector<std::u16string>& sections,
                        double& duration) = nullptr;
};
extern TTransitionQueryHooks TransitionQueryHooks;

// ".mid", ".rmi" and ".kar" in any case.
bool IsExcludedAudioFile(const std::u16string& name);

// A sound file the soundtrack leaves out, and why, in the program's words.
struct TLeftOutSound {
  std::u16string FileName;
  std::u16string Reason;
};

// Play list entries own their tracks.
class TCustomPlayList : public TStringList {
  QV_CLASS(TCustomPlayList, TStringList)
 public:
  void Destroy() override;
  void AddTrack(TKroAudioTrack* track);
  TKroAudioTrack* Track(int32_t index) const { return FTracks[static_cast<size_t>(index)]; }
  int32_t TrackCount() const { return static_cast<int32_t>(FTracks.size()); }
  bool IsRepeat = false;

 private:
  std::vector<TKroAudioTrack*> FTracks;
};

class TKroAudioParser : public TRefObject {
  QV_CLASS(TKroAudioParser, TRefObject)
 public:
  void Destroy() override;
  // Keeps the tree (not owned) and the effects manager (nil: the collector decides),
  // reads the show length, and arms one parse.
  void Init(TIniFile* project, TKROEffectManager* effects);
  // Once per Init; a given tree replaces the one from Init.
  void Parse(TIniFile* project = nullptr);

  int32_t Count() const { return static_cast<int32_t>(FTracks.size()); }
  const TKroAudioTrack& GetTrack(int32_t index) const { return FTracks[static_cast<size_t>(index)]; }
  void Clear() { FTracks.clear(); }
  TKroAudioTrack& AddTrack(const std::u16string& fileName, int32_t start, int32_t duration, bool isSlide);

  int32_t ShowDuration() const { return FShowDuration; }
  int32_t SlideCount() const { return FSlideCount; }
  bool MissingFile() const { return FMissingFile; }
  // Each sound file the last parse left out, once: the music files that cannot be
  // played and, when one of them drops the whole soundtrack, every other file with it.
  const std::vector<TLeftOutSound>& LeftOut() const { return FLeftOut; }

 private:
  void FillShow(TCustomPlayList* list, int32_t start);
  void NoteLeftOut(const std::u16string& fileName, const std::u16string& reason);

  std::vector<TKroAudioTrack> FTracks;
  std::vector<TLeftOutSound> FLeftOut;
  int32_t FShowDuration = 0;
  TIniFile* FProject = nullptr;
  TKROEffectManager* FEffects = nullptr;
  int32_t FSlideCount = 0;
  bool FMissingFile = false;
  bool FParsePending = false;
};

}  // namespace qv
