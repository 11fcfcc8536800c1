// A soundtrack mixed from audio files placed on a time line (each cut to a piece of
// the file, optionally reversed, shaped by volume envelopes) into one 16-bit stereo
// stream, and the one-line text that describes such a mix.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"
#include "media/AudioSource.h"

namespace qv {

class TCompositeAudioSource;
class TSourceItem;
class TIniFile;

struct TVolumePoint {
  int64_t Position;  // bytes from the item's start on the mix
  float Volume;      // 1 = unchanged
};
using TVolumeArray = std::vector<TVolumePoint>;

class TVolumeList : public TRefObject {
  QV_CLASS(TVolumeList, TRefObject)
 public:
  explicit TVolumeList(TSourceItem* owner) : FOwner(owner) {}
  // Keeps the points sorted; a point at an equal position goes after the others.
  void AddPoint(int64_t position, float volume);
  // Scales count signed 16-bit stereo samples that lie at item byte position pos.
  void Apply(int16_t* samples, int32_t count, int64_t pos);

  int32_t Count() const { return static_cast<int32_t>(FPoints.size()); }
  const TVolumeArray& Points() const { return FPoints; }

 private:
  // The last point at or before pos (-1 before the first).
  int32_t FindSegment(int64_t pos);
  float VolumeAt(int32_t segment, int64_t pos) const;

  TSourceItem* FOwner;
  TVolumeArray FPoints;
  int32_t FHint = 0;
};
using TVolumeListArray = std::vector<TVolumeList*>;

class TSourceItem : public TRefObject {
  QV_CLASS(TSourceItem, TRefObject)
 public:
  TSourceItem(TCompositeAudioSource* owner, const std::u16string& fileName, double timelineStart, double beginTime,
              double duration);
  void Destroy() override;

  // A new filter in front of the chain; kind 0 marks the item as reversed.
  void AddFilter(uint8_t kind, const std::u16string& name);
  // x in ms from the item's start, y the volume factor; min(count, limit) points.
  TVolumeList* AddVolumeList(const TDynFloatPointArray& points, int32_t count, int32_t limit);

  bool IsReversed() const;
  const std::u16string& FileName() const { return FFileName; }
  double TimelineStart() const { return FTimelineStart; }
  double BeginTime() const { return FBeginTime; }
  double Duration() const { return FDuration; }
  int64_t StartByte() const { return FStartByte; }
  int64_t LengthBytes() const { return FLengthBytes; }
  bool Done() const { return FDone; }
  bool IsOpen() const { return FSource != nullptr; }
  const TVolumeListArray& VolumeLists() const { return FVolumeLists; }

 private:
  friend class TCompositeAudioSource;
  void Open();
  void Close();
  TAudioSource* OpenFile(double startMs);
  // Writes the item's part of the block at mix byte position blockPos; false when
  // the item has nothing (more) to give.
  bool Mix(int16_t* block, int32_t blockBytes, int64_t blockPos);

  TCompositeAudioSource* FOwner;
  std::u16string FFileName;
  double FTimelineStart;
  double FBeginTime;
  double FDuration;
  TAudioFilter* FFilter = nullptr;
  TAudioSource* FSource = nullptr;
  int64_t FStartByte = 0;
  int64_t FLengthBytes = 0;
  TSourceItem* FNextActive = nullptr;
  bool FDone = false;
  TVolumeListArray FVolumeLists;
};
using TSourceItemArray = std::vector<TSourceItem*>;

class TCompositeAudioSource : public TBlockAudioSource {
  QV_CLASS(TCompositeAudioSource, TBlockAudioSource)
 public:
  using TItemOpener = TMethod<TAudioSource*(const std::u16string& fileName, double startMs)>;
  static constexpr int32_t BlockFrames = 16384;

  TCompositeAudioSource(double durationMs, double startMs, int32_t sampleRate);
  void Destroy() override;
  int32_t FillBlock(const uint8_t*& block) override;

  // nil when the item would end at or before the current position. The item stays
  // the composite's.
  TSourceItem* AddItem(const std::u16string& fileName, double timelineStart, double beginTime, double duration);
  void Clear();
  // Whether any item opens a sound (a nested mix counts when one of its items does). A
  // clip without an audio stream, or a file that does not open, sounds nothing.
  bool HasSound();

  // Opens each item's file; OpenAudioFile when not assigned.
  TItemOpener ItemOpener;

  int32_t ItemCount() const { return static_cast<int32_t>(FItems.size()); }
  TSourceItem* Item(int32_t index) const { return FItems[static_cast<size_t>(index)]; }
  int32_t ActivationIndex() const { return FActivationIndex; }
  int32_t BlockBytes() const { return FBlockBytes; }

 private:
  TSourceItemArray FItems;
  int32_t FActivationIndex = 0;
  int32_t FBlockBytes = 0;
  int32_t FBlockSamples = 0;
  std::vector<int16_t> FMixBlock;
  std::vector<int32_t> FAccumulator;
  TSourceItem* FActive = nullptr;
};

// ---- The description

class TVolumeParams : public TRefObject {
  QV_CLASS(TVolumeParams, TRefObject)
 public:
  struct TVolumeItem {
    int32_t Time;    // ms from the item's start
    int32_t Volume;  // per mille
  };
  void AddPoint(int32_t time, int32_t volume) { FItems.push_back({time, volume}); }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const TVolumeItem& GetItem(int32_t index) const { return FItems[static_cast<size_t>(index)]; }
  // (time, volume / divisor); the volume itself for a divisor below 2.
  void ToPoints(TDynFloatPointArray& points, int32_t divisor) const;
  // The points of the sections name + "_" + k, up to the first without a volume.
  void Load(TIniFile* ini, const std::u16string& name);
  void Save(TIniFile* ini, const std::u16string& name) const;

 private:
  std::vector<TVolumeItem> FItems;
};

class TVolumeParamsList : public TRefObject {
  QV_CLASS(TVolumeParamsList, TRefObject)
 public:
  void Destroy() override;
  TVolumeParams* NewParams();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TVolumeParams* GetItem(int32_t index) const { return FItems[static_cast<size_t>(index)]; }
  void Clear();
  // "FadeCount" of the section, then each envelope; false for a bad count.
  bool Load(TIniFile* ini, const std::u16string& section);
  void Save(TIniFile* ini, const std::u16string& section) const;

 private:
  std::vector<TVolumeParams*> FItems;
};

class TCompositeItem : public TRefObject {
  QV_CLASS(TCompositeItem, TRefObject)
 public:
  TCompositeItem();
  void Destroy() override;
  bool Load(TIniFile* ini, int32_t index);
  void Save(TIniFile* ini, int32_t index, int32_t timeOffset) const;
  TVolumeParams* NewFade() { return FFades->NewParams(); }
  // Pairs "frames at 44100 Hz:16.16 volume" separated by ",", cut at the duration.
  void AddEnvelopeText(const std::u16string& text, int32_t timeOffset);

  int32_t BeginTime = 0;
  std::u16string FileName;
  int32_t TimeLine = 0;
  int32_t Duration = 0;
  bool Reverse = false;
  TVolumeParamsList* Fades() const { return FFades; }

 private:
  TVolumeParamsList* FFades = nullptr;
};

class TCompositeParams : public TRefObject {
  QV_CLASS(TCompositeParams, TRefObject)
 public:
  void Destroy() override;
  virtual TCompositeItem* CreateItem();

  bool LoadFromText(const std::u16string& text);
  std::u16string SaveToText() const;
  TCompositeItem* AddItem(const std::u16string& fileName, int32_t timeLine);
  void RemoveItem(TCompositeItem* item);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TCompositeItem* GetItem(int32_t index) const { return FItems[static_cast<size_t>(index)]; }
  TVolumeParams* NewMainVolumeFade();
  TVolumeParamsList* MainVolume() const { return FMainVolume; }

  int32_t Duration = 0;

 private:
  std::vector<TCompositeItem*> FItems;
  TVolumeParamsList* FMainVolume = nullptr;
};

// Start-up switches the mixing of composite sources on; nothing turns it off yet.
extern bool CompositeAudioMixEnabled;

extern const char16_t* const CompositeDescriptionGuid;
bool IsCompositeDescription(const std::u16string& text);
// One tree from a text of one or more descriptions in a row (the caller owns it).
TIniFile* MergeCompositeTexts(const std::u16string& text);
TCompositeAudioSource* BuildCompositeSource(const std::u16string& text, double startMs, int32_t sampleRate,
                                            TCompositeAudioSource::TItemOpener opener);
int32_t GetAudioFileDurationMs(const std::u16string& fileName);

}  // namespace qv
