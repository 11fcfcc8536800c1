// Turns a project's "Music" object and its slide start times into composite audio
// descriptions: the music, whose items of all tracks follow one another on one time
// line with cross-fades, pauses, fades and volumes, and the slide sound, which holds
// the slide's sound object and the pieces a caller adds.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/RefObject.h"
#include "core/StringHash.h"
#include "core/StringList.h"

namespace qv {

class TIniFile;
class TIniList;
class TIniObject;
class TCompositeParams;

// A sound piece a caller adds to the slide sound.
struct TExtraMusicItem {
  std::u16string FileName;
  int32_t Position = 0;   // ms on the time line
  int32_t BeginTime = 0;  // ms into the file
  int32_t Duration = 0;   // ms
  float Volume = 1.0f;    // 1 = the file's own level
  bool Reverse = false;
};
using TExtraMusicItemArray = std::vector<TExtraMusicItem>;

// A volume curve over the music: f(context, t ms, parameter) is a factor, sampled
// every 100 ms from Start to End.
struct TMusicVolumeFunction {
  double (*Callback)(void* context, int32_t time, double parameter) = nullptr;
  void* Context = nullptr;
  int32_t Start = 0;
  int32_t End = 0;
  double Parameter = 0;
};
using TMusicVolumeFunctions = std::vector<TMusicVolumeFunction>;

// Text keys are held as UTF-8.
void HashTablePutText(TStringHash& table, const std::u16string& key, int32_t value);
int32_t HashTableGetText(const TStringHash& table, const std::u16string& key);
int32_t HashTableGetTextDefault(const TStringHash& table, const std::u16string& key, int32_t def);
// Puts every braced GUID written back to back at the start of text into the table
// with value; 0 when the whole text was read, else the 1-based position of the first
// character that does not open a GUID.
int32_t AddGuidList(TStringHash& table, int32_t value, const std::u16string& text);

class TMusicOptionsReader : public TRefObject {
  QV_CLASS(TMusicOptionsReader, TRefObject)
 public:
  // Reads the slide start times ([Times], added when missing) and which music items
  // start with which slide ([Slide<n>] "LinkedAudio").
  explicit TMusicOptionsReader(TIniFile* project);
  void Destroy() override;

  // Builds both descriptions. extras[0 .. lastExtra] go into the slide sound.
  void ReadTracks(TIniList* music, const TExtraMusicItemArray& extras, int32_t lastExtra, bool noShuffle,
                  const TMusicVolumeFunctions* volumeFunctions);

  // Results of the last read.
  std::u16string MusicText;
  int32_t MusicDuration = 0;
  TStringList* FileNames() const { return FFileNames; }
  bool IsRepeat = false;
  int32_t MusicVolume = 100;  // per cent
  bool IsShuffled = false;
  std::u16string SoundText;
  int32_t SoundDuration = 0;
  // Caps the slide sound (ms); 0 for none. Set before reading.
  int32_t SoundTimeLimit = 0;

  int32_t SlideCount() const { return FSlideCount; }
  int32_t SlideStart(int32_t index) const { return FStarts[static_cast<size_t>(index)]; }

 private:
  struct TEntry {
    TIniObject* Object = nullptr;  // nil marks the start of a track
    int32_t Linked = -1;
    int32_t EndLimit = INT32_MAX;
  };
  void Collect(TIniList* list, std::vector<TEntry>& entries, TIniObject*& soundComment, int32_t depth);
  void Shuffle(std::vector<TEntry>& entries, bool noShuffle);
  int32_t LinkedStart(TIniObject* item) const;
  void BuildSound(TIniObject* sound, const TExtraMusicItemArray& extras, int32_t lastExtra);
  uint32_t RandomKey();

  std::vector<int32_t> FStarts;
  int32_t FSlideCount = 0;
  TStringHash FGuids;
  TStringList* FFileNames = nullptr;
  uint32_t FRandomCounter = 0;
  uint32_t FRandomKeys[256] = {};
  std::mt19937 FRandom;
};

}  // namespace qv
