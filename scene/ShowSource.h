// The read side of an opened project for everything that plays or renders it: the
// show options of [Main], a timing table of all slides built once from [Times] and the
// transitions of the project's effects store, time queries (the slide at a time, the
// span of slide n including repeated passes), and each slide's transition as a
// TKroEffect with one concrete variant chosen. Also the optional random slide order
// kept per project path for the whole process, and the shared clock value.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "core/RefObject.h"

namespace qv {

class TFileAccessor;
class TIniFile;
class TIniList;
class TKroEffect;
class TKROEffectManager;
class TEffectProp;

// The current show time handed to the objects that need it.
class ITiming {
 public:
  virtual double GetTime() = 0;

 protected:
  ~ITiming() = default;
};

class TTiming : public TRefObject, public ITiming {
  QV_CLASS(TTiming, TRefObject)
 public:
  double GetTime() override { return Time.load(std::memory_order_relaxed); }
  // Set by the thread that plays or encodes the show, read by the thread that loads
  // its slides ahead of it.
  std::atomic<double> Time{0};
};

// Start, end, incoming and outgoing transition durations of one slide (ms).
struct TSlideTimes {
  double Start = 0, End = 0, InTransition = 0, OutTransition = 0;
};
inline double SlideOutEndTime(const TSlideTimes& t) { return t.End + t.OutTransition; }
inline double SlideInEndTime(const TSlideTimes& t) { return t.Start + t.InTransition; }
inline void ShiftTime(double& value, double delta) { value += delta; }

struct TSlideTiming {
  TSlideTimes Times;
  std::u16string Name;
};

constexpr double kLeadInStart = -1073741823.0;  // -(2^30 - 1)
constexpr double kBeforeLeadInStart = -2147483647.0;

class TKroSource : public TRefObject {
  QV_CLASS(TKroSource, TRefObject)
 public:
  TKroSource(TFileAccessor* accessor, TIniFile* tree, bool ownsTree);
  void Destroy() override;

  // The number of whole passes before the slide (-1 for the rows before the show).
  int32_t GetSlideTiming(int32_t index, TSlideTimes& times);
  int32_t SlideIndexAtTime(double time);
  // The transition into the slide (the caller's reference), or nil.
  TKroEffect* GetSlideTransition(int32_t index, double& time, float& smoothness);
  bool GetEndAction(int32_t index, double& loopDuration);
  // Only reports the name; nothing here runs it.
  bool GetRunApp(int32_t index, std::u16string& fileName);
  double GetTransitionDuration(int32_t index);

  int32_t SlideCount() const { return FSlideCount; }
  double ShowDuration() const { return FShowDuration; }
  TIniFile* Tree() const { return FTree; }
  TIniList* MainSection() const { return FMain; }
  TIniList* TimesSection() const { return FTimes; }
  TFileAccessor* Accessor() const { return FAccessor; }
  TKROEffectManager* Effects() const { return FEffects; }
  const std::vector<TSlideTiming>& TimingTable() const { return FTable; }
  int32_t RandomTransitionCount() const { return static_cast<int32_t>(FRandom.size()); }
  TKroEffect* RandomTransition(int32_t i) const { return FRandom[size_t(i)]; }

  uint8_t OwnsAccessor = 0;
  uint8_t Deterministic = 0;
  int32_t Seed = 0;
  uint8_t RepeatMode = 0;  // 0 repeat, 1 close, 2 stop
  TFColor HiderColor{};
  float UnsharpAmount = 0;
  int32_t MotionBlurFrames = 0;
  int32_t MotionBlurFade = 0;
  double DefaultTransitionTime = 0;
  uint8_t ScreenSaver = 0;
  uint8_t PauseWhenInactive = 1;

 private:
  void BuildRandomTransitions();
  void BuildTimingTable();
  TKroEffect* PickRandom(int32_t index);

  TKROEffectManager* FEffects = nullptr;  // owned
  TIniFile* FTree = nullptr;
  uint8_t FOwnsTree = 0;
  TFileAccessor* FAccessor = nullptr;
  TIniList* FMain = nullptr;
  TIniList* FTimes = nullptr;
  std::vector<TSlideTiming> FTable;
  int32_t FSlideCount = 0;
  double FShowDuration = 0;
  uint8_t FParity = 0;
  int32_t FPickCounter = 0;
  std::vector<TKroEffect*> FRandom;  // owned
  std::vector<int32_t> FRandomOrder;
};

// The transition an effects-store entry describes, by its built-in number (the
// caller's reference), or nil when the entry allows no variant. A custom entry takes
// the transition slide of its first enabled sub-slide.
TKroEffect* MakeEntryTransition(TEffectProp* entry, int32_t stdIndex);

// ---- Random slide order

struct TSlideOrderItem {
  int32_t Index = 0;
  int32_t Key = 0;
};

class TSlideRandomList : public TRefObject {
  QV_CLASS(TSlideRandomList, TRefObject)
 public:
  std::vector<TSlideOrderItem> Items;
};

// [Slide<n+1>] where n is the index through the project's random order, when it has one.
TIniList* FindSlideSection(TIniFile* tree, int32_t index);
// Nil without [Main] "ProjectFilePath"; the registry's list otherwise (not counted for the caller).
TSlideRandomList* GetSlideRandomList(TIniFile* tree);
void ShuffleSlideOrder(TSlideRandomList* list, int32_t count);
// Forgets every project's random order.
void ClearSlideRandomLists();

}  // namespace qv
