// The soundtrack of a whole project as one composite audio source: the music tracks
// and, per slide, the mixed sound of that slide's video clips. Encoding, audio export
// and live playback take their sound from here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "legacy_import/MusicTrackReader.h"
#include "media/CompositeAudioSource.h"
#include "project/KroAudioParser.h"

namespace qv {

class TIniFile;
class TIniList;
class TKROEffectManager;
class TKroAudioSource;

// Names that start with it are opened straight from disk.
extern const std::u16string LoadFromDiskPrefix;

// Position: bytes delivered so far; Size: all bytes of the source; set cancel to stop.
using TSoundtrackProgress = TMethod<void(TKroAudioSource* sender, int32_t position, int32_t size, bool& cancel)>;

// 16-bit signed stereo at the caller's rate; every item opens through OpenSoundtrackItem.
class TKroAudioSource : public TCompositeAudioSource {
  QV_CLASS(TKroAudioSource, TCompositeAudioSource)
 public:
  TKroAudioSource(double lengthMs, int32_t sampleRate);
  // -1 when the progress handler cancelled.
  int32_t ReadData(void* buffer, int32_t count) override;
  // An inline description becomes a nested mix; anything else (or a description that
  // does not load) opens as an audio or video file. nil leaves the item silent.
  TAudioSource* OpenSoundtrackItem(const std::u16string& name, double offsetMs);

  TSoundtrackProgress OnProgress;
  int32_t SampleRate() const { return FSampleRate; }

 private:
  int32_t FSampleRate;
};

// The project's soundtrack (the caller holds the reference), or nil when the project
// has no track: no music and no sounding clip, no length, or a missing or MIDI music
// file. effects may be nil. leftOut, when given, receives every sound file left out
// and why.
TKroAudioSource* BuildProjectSoundtrack(TIniFile* project, int32_t sampleRate, TKROEffectManager* effects,
                                        std::vector<TLeftOutSound>* leftOut = nullptr);

// The sounding clips of slide n (from 1), placed inside the slide's window.
void CollectSlideClipAudio(TExtraMusicItemArray& items, TIniFile* project, TKROEffectManager* effects,
                           TIniList* slideSection, int32_t listIndex, int32_t slideNumber);
// Depth first below parent; key points are skipped with what they hold.
void CollectObjectClipAudio(TIniFile* project, double slideStart, double slideLength, TIniList* parent,
                            TIniList* clips, TExtraMusicItemArray& items, std::vector<std::u16string>& doneGuids);

void InitProjectSoundtrack();
void FinalizeProjectSoundtrack();

}  // namespace qv
