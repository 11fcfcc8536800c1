// Property sets of scene objects: every object block of a slide is mirrored by a
// TKroObjectProps that knows the object's kind, its child sets, its key frames
// ("KeyPoint" blocks) and the 17 animated properties, and computes their values for a
// time inside the slide by interpolating between key frames. Also the object kinds and
// the two small descriptors of a slide transition.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "core/RefObject.h"
#include "scene/ObjectMods.h"
#include "slide_render/KroEffect.h"

namespace qv {

class TIniList;
class TIniItem;
class TObjectFilter;
class TKroObjectProps;
class TKroObject;

enum TKroObjectType : uint8_t {
  pot_Unknown = 0,
  pot_Frame = 1,
  pot_Box = 2,
  pot_Splitter = 3,
  pot_StaticImage = 4,
  pot_AniImage = 5,
  pot_Text = 6,
  pot_Button = 7,
  pot_Video = 8,
  pot_MaskRoot = 9,
  pot_MaskStencil = 10,
  pot_MaskContent = 11,
};

TKroObjectType ParseObjectKind(const std::u16string& text);
// The name of each kind ("" for kinds without one).
extern const char16_t* const ObjectKindNames[12];

constexpr int32_t kPropGroupCount = 8;
constexpr int32_t kPropCount = 17;
enum : int32_t { pgOpacity = 0, pgPos, pgScale, pgAngle, pgCenter, pgBlur, pgColor, pgFrame };

struct TKroPropInfo {
  const char16_t* Name;  // "Pos.X"
  int32_t Group;
  const char16_t* Key;  // key of the key-frame block
  int32_t PairField;    // 0 or 1 for "Position"/"CenterPos", else -1
  float Default;
};
extern const TKroPropInfo KroProps[kPropCount];
extern const char16_t* const KroGroupNames[kPropGroupCount];
// First and last property index of a group (Color: first > last).
void GetGroupRange(int32_t group, int32_t& first, int32_t& last);

// Group whose name equals the first length characters (case-insensitive); -1 when none.
int32_t FindGroup(const std::u16string& text, int32_t length);
// Property of the group whose full name equals the text (case-insensitive); -1 when none.
int32_t FindProperty(int32_t group, const std::u16string& text);
// A modifier target: a property index (>= 0), or for a group target -(group + 1)
// with timeFlag telling a group's time fraction apart; kTargetRejected when invalid.
constexpr int32_t kTargetRejected = -1000;
int32_t ParseTarget(const std::u16string& text, bool& timeFlag);

struct TKroTiming {
  int32_t SlideDuration = 0;
  int32_t PrevEffectDuration = 0;
  int32_t NextEffectDuration = 0;
};

enum TKeyOrigin : uint8_t { koSlideBegin = 0, koPrevEffectEnd = 1, koNextEffectBegin = 2, koSlideEnd = 3 };

class TKroKeyFrame : public TRefObject {
  QV_CLASS(TKroKeyFrame, TRefObject)
 public:
  // Leaves the owner's list.
  void Destroy() override;
  void Read(TIniList* block);
  // False (and the table default) when the key frame does not set the property's group.
  bool GetValue(int32_t index, float& value) const;
  // Writes a property into the block and sets its group.
  void SetValue(int32_t index, double value);
  bool HasGroup(int32_t group) const { return (Groups >> group) & 1u; }
  // Releases the filter chain and the modifier slots and forgets the owner.
  void Detach();
  bool HasMods() const { return !Mods.empty(); }

  TKroObjectProps* Owner = nullptr;  // not counted
  int32_t Index = 0;
  TIniList* IniObject = nullptr;  // not owned
  double Time = 0;
  TKeyOrigin Origin = koSlideBegin;
  TCommaList PairFields[2];
  uint32_t Groups = 0;
  TObjectFilter* Filters = nullptr;  // chain in reverse block order, owned
  float Smooth = 0;
  std::vector<TKroObjectMod*> Mods;  // not counted: the slot chains own them
  TModSlots GroupMods, PropMods;

 private:
  void ReadModifier(TIniList* block, TModSlots pool[2]);
};

struct TKroSegment {
  int32_t First = 0, Last = -1;
  int32_t Prev = 0, Next = 0;
  double InvSpan = 0;
  double T = 0;
};

class TKroObjectProps : public TRefObject {
  QV_CLASS(TKroObjectProps, TRefObject)
 public:
  TKroObjectProps();
  void Destroy() override;

  // (Re)reads the set and its subtree from an object block.
  void Read(TIniList* block, const TKroTiming& timing);
  // Stores the timing and scales every key time (recursively).
  void SetTiming(const TKroTiming& timing, double scale);
  void Evaluate(double time, bool recurse);
  void SetValue(int32_t index, float value) {
    if (index >= 0 && index < kPropCount) Values[index] = value;
  }
  double GetDeltaTime(int32_t which) const { return (which == 0 ? DeltaTime1 : DeltaTime2) * TimeScale; }
  double GetKeyTimeRange(double& start, double& length) const;
  void ApplyAspect(double w, double h);
  static bool IsTextTransform(const TKroObjectProps* props);
  void GetTextTransform(std::u16string& text, int64_t& baseTime) const;
  TIniItem* FindKey(const std::u16string& key) const;
  TIniItem* GetKey(const std::u16string& key);
  void ReadString(std::u16string& text, const std::u16string& key, const std::u16string& def) const;
  // Forgets the block, releases child sets and key frames.
  void Clear();
  // Takes over the caller's reference.
  void AddKeyFrame(TKroKeyFrame* frame);
  void SortKeyFrames();
  // Removes a key frame from the list (it stays the caller's).
  void DeleteKeyFrame(TKroKeyFrame* frame);
  void ResetSegments();
  void MarkKeyFramesChanged() { ++KeyFrameChange; }
  bool KeyFramesChanged() const { return KeyFrameChange != KeyFrameSeen; }
  void MarkKeyFramesSeen() { KeyFrameSeen = KeyFrameChange; }
  // Child set by GUID (exact), or nil.
  TKroObjectProps* FindChild(const TByteString& guid) const;

  std::vector<TKroObjectProps*> ChildProps;  // owned
  TIniList* IniObject = nullptr;             // not owned
  TByteString Guid;
  TByteString ObjName;
  TKroObjectProps* Parent = nullptr;
  int32_t ListIndex = 0;
  std::vector<TKroKeyFrame*> KeyFrames;  // owned, sorted by time
  uint32_t KeyFrameChange = 1;
  uint32_t KeyFrameSeen = 0;
  uint32_t EvaluatedChange = 0;
  TKroSegment Segments[kPropGroupCount];
  float Values[kPropCount] = {};
  double LastTime = 0;
  int32_t SlideDuration = 0, PrevEffectDuration = 0, NextEffectDuration = 0;
  uint8_t GroupModRange[2] = {1, 0}, PropModRange[2] = {1, 0};  // empty (low > high)
  float AspectX = 0.01f, AspectY = 0.01f;
  double TimeScale = 1;
  double DeltaTime1 = 0, DeltaTime2 = 0;
  TKroObjectType Kind = pot_Unknown;
  TKroObject* Object = nullptr;  // the scene object made for this set, not counted

 private:
  void RebuildSegments();
  void AdvanceSegment(int32_t group, double c);
  double AfterLast(const TKroSegment& s) const;
  float Interpolate(int32_t index, const TKroSegment& s) const;
  float KeyValue(int32_t keyIndex, int32_t prop) const;
  void ReleaseKeyFramesFrom(size_t count);
  void RecomputeModRanges();
};

// The transition leading into a slide.
class TKroFilter : public TRefObject {
  QV_CLASS(TKroFilter, TRefObject)
 public:
  void Destroy() override;
  TKroEffect* Effect = nullptr;  // counted
  double Duration = 0;
  float EdgeSmoothness = 0;
  double ElapsedTime = 0;
  TRefObject* EffectResource = nullptr;  // counted
};

}  // namespace qv
