/*
 * Mirrors slide object blocks as a tree of property sets and computes their animated values for a
 * given time. Read walks a block, reusing existing key frames, filters, modifiers and child sets
 * where they still fit, and ends with an evaluation at time 0. Changes to the key frame list bump
 * a counter that Evaluate compares with the value it last saw, to know when its per-group segments
 * must be rebuilt. Evaluate then moves each segment to the time, lets time modifiers warp its
 * fraction, interpolates the properties and finally runs the value modifiers. Key frames take
 * their kind and timing from the owning set, so those must be stored before a key frame is read.
 */
#include "scene/ObjectProps.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/CurveFlatten.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "scene/ObjectFilters.h"

namespace qv {

// Indexed by TKroObjectType, so the order must follow the enum. Unknown and AniImage have no name
// here.
const char16_t* const ObjectKindNames[12] = {u"",      u"Frame",  u"Box",   u"Splitter", u"Image",       u"",
                                             u"Text",  u"Button", u"Video", u"ViewPort", u"MaskStencil", u"MaskContent"};

// Indexed by the pg constants. The same index is the group's bit number in a key frame's Groups
// mask.
const char16_t* const KroGroupNames[kPropGroupCount] = {u"Opacity", u"Pos",  u"Scale", u"Angle",
                                                        u"Center",  u"Blur", u"Color", u"Frame"};

// Rows of one group must stay adjacent, because only the first and last index of a group are
// recorded. Interpolate also uses the indices 1, 2, 14, 15 and 16 directly, so inserting or moving
// rows means changing it too. No row belongs to Color.
const TKroPropInfo KroProps[kPropCount] = {
    {u"Opacity", pgOpacity, u"Opacity", -1, 100},  {u"Pos.X", pgPos, u"Position", 0, 0},
    {u"Pos.Y", pgPos, u"Position", 1, 0},          {u"Pos.Z", pgPos, u"ZPos", -1, 0},
    {u"Scale.X", pgScale, u"ScaleX", -1, 100},     {u"Scale.Y", pgScale, u"ScaleY", -1, 100},
    {u"Angle", pgAngle, u"Angle", -1, 0},          {u"Angle.X", pgAngle, u"AngleX", -1, 0},
    {u"Angle.Y", pgAngle, u"AngleY", -1, 0},       {u"Center.X", pgCenter, u"CenterPos", 0, 0},
    {u"Center.Y", pgCenter, u"CenterPos", 1, 0},   {u"Blur", pgBlur, u"Blur", -1, 0},
    {u"Blur.Dir", pgBlur, u"BlurDir", -1, 0},      {u"Blur.Bokeh", pgBlur, u"Bokeh", -1, 0},
    {u"Frame.S", pgFrame, u"Zoom", -1, 100},       {u"Frame.X", pgFrame, u"OffsX", -1, 0},
    {u"Frame.Y", pgFrame, u"OffsY", -1, 0},
};

namespace {

// Same index as PairFields: 0 for the Pos group, 1 for Center. Pos.Z is outside the pair and has a
// key of its own.
const char16_t* const kPairKeys[2] = {u"Position", u"CenterPos"};

// Starts every group with First above Last, so a group without properties, such as Color, stays
// that way and loops over it do nothing. Pos ends up as 1 to 3.
struct TGroupRanges {
  int32_t First[kPropGroupCount];
  int32_t Last[kPropGroupCount];
  TGroupRanges() {
    for (int32_t g = 0; g < kPropGroupCount; ++g) {
      First[g] = kPropCount;
      Last[g] = -1;
    }
    for (int32_t i = 0; i < kPropCount; ++i) {
      int32_t g = KroProps[i].Group;
      First[g] = std::min(First[g], i);
      Last[g] = std::max(Last[g], i);
    }
  }
};
// Built from the table on the first call and kept for the rest of the run.
const TGroupRanges& Ranges() {
  static const TGroupRanges ranges;
  return ranges;
}

bool IsKind(const TIniList* block, const char16_t* kind) { return block->Value().CompareWideText(kind) == 0; }

}  // namespace

// The group is used as an array index without a check, so it must lie in 0 to 7.
void GetGroupRange(int32_t group, int32_t& first, int32_t& last) {
  first = Ranges().First[group];
  last = Ranges().Last[group];
}

// Text that matches no entry gives pot_Unknown. Unlike the name table above, this list also
// accepts "AniImage".
TKroObjectType ParseObjectKind(const std::u16string& text) {
  static const std::pair<const char16_t*, TKroObjectType> kinds[] = {
      {u"Frame", pot_Frame},         {u"Box", pot_Box},           {u"Splitter", pot_Splitter},
      {u"Image", pot_StaticImage},   {u"AniImage", pot_AniImage}, {u"Text", pot_Text},
      {u"Button", pot_Button},       {u"Video", pot_Video},       {u"Viewport", pot_MaskRoot},
      {u"MaskStencil", pot_MaskStencil}, {u"MaskContent", pot_MaskContent}};
  for (auto& [name, kind] : kinds)
    if (UnicodeSameText(text, name)) return kind;
  return pot_Unknown;
}

int32_t FindGroup(const std::u16string& text, int32_t length) {
  if (length < 0 || length > static_cast<int32_t>(text.size())) return -1;
  const std::u16string part = text.substr(0, length);
  for (int32_t g = 0; g < kPropGroupCount; ++g)
    if (UnicodeSameText(part, KroGroupNames[g])) return g;
  return -1;
}

// The text must be the full name, "Pos.X" rather than "X".
int32_t FindProperty(int32_t group, const std::u16string& text) {
  if (group < 0 || group >= kPropGroupCount) return -1;
  for (int32_t i = Ranges().First[group]; i <= Ranges().Last[group]; ++i)
    if (UnicodeSameText(text, KroProps[i].Name)) return i;
  return -1;
}

// Splits at the last dot to find the group, then decides by what follows it. "Pos.X" gives 1,
// "Pos." gives -2, "Pos.T" gives -2 with timeFlag set, and "Opacity" without a dot gives 0. A bare
// "Pos" is rejected, since it is a group but not a property.
int32_t ParseTarget(const std::u16string& text, bool& timeFlag) {
  timeFlag = false;
  const size_t dot = text.rfind(u'.');
  const int32_t groupLength = dot == std::u16string::npos ? static_cast<int32_t>(text.size()) : static_cast<int32_t>(dot);
  const int32_t group = FindGroup(text, groupLength);
  if (group < 0) return kTargetRejected;
  // Adding 1 before negating keeps group 0 (-1) apart from property 0.
  if (dot != std::u16string::npos && dot + 1 == text.size()) return -(group + 1);
  if (dot != std::u16string::npos && dot + 2 == text.size() && (text[dot + 1] == u'T' || text[dot + 1] == u't')) {
    timeFlag = true;
    return -(group + 1);
  }
  const int32_t prop = FindProperty(group, text);
  return prop >= 0 ? prop : kTargetRejected;
}

// ---- Key frames

void TKroKeyFrame::Detach() {
  ReleaseFilter(Filters);
  // Mods holds uncounted pointers into the slot chains, so it is emptied before those chains are
  // released.
  Mods.clear();
  ReleaseSlots(GroupMods);
  ReleaseSlots(PropMods);
  Owner = nullptr;
}

void TKroKeyFrame::Destroy() {
  // A key frame still in a list removes itself first. One dropped by its set has been through
  // Detach, so Owner is null and no search takes place.
  if (Owner) Owner->DeleteKeyFrame(this);
  ReleaseFilter(Filters);
  Mods.clear();
  ReleaseSlots(GroupMods);
  ReleaseSlots(PropMods);
  TRefObject::Destroy();
}

// Rereads the key frame in place, taking over filters and modifiers from the previous read where
// possible. Owner, with its Kind and durations, must be current; without an owner the kind is
// unknown and the durations count as 0.
void TKroKeyFrame::Read(TIniList* block) {
  IniObject = block;
  Smooth = 0;
  const TKroObjectType kind = Owner ? Owner->Kind : pot_Unknown;
  // Splitters and mask parts are not animated: with no group bits set, GetValue returns the table
  // defaults for them.
  if (kind == pot_Splitter || kind == pot_MaskStencil || kind == pot_MaskContent) {
    Groups = 0;
  } else {
    // A missing "grps" means all eight groups.
    Groups = static_cast<uint32_t>(TIniItem::GetInteger(block->FindValue(u"grps"), 255));
  }
  // Clears group bits the kind can't use. Bit 7 (Frame) survives for still images and videos
  // alone, so a text with 255 ends up with 127. An unknown kind also loses bit 6 (Color).
  if (kind == pot_Frame || kind == pot_Box || (kind >= pot_StaticImage && kind <= pot_MaskRoot)) {
    if (kind != pot_StaticImage && kind != pot_Video) Groups &= ~128u;
  } else {
    Groups &= ~192u;
  }

  // The position in this list is cast to TKeyOrigin, so both must keep the same order.
  static const std::vector<std::u16string> kOrigins = {u"SlideBegin", u"PrevEffectEnd", u"NextEffectBegin",
                                                        u"SlideEnd"};
  Origin = static_cast<TKeyOrigin>(TIniItem::IndexOfValue(block->FindValue(u"Origin"), kOrigins, true, 0));

  // The integer part of "Time": the text up to its first ".".
  const TByteString timeText = TIniItem::GetValue(block->FindValue(u"Time"));
  const size_t dot = timeText.View().find('.');
  const int32_t count = dot == std::string_view::npos ? timeText.Length() : static_cast<int32_t>(dot);
  double t = timeText.ToIntDef(0, 0, count);
  const int32_t slide = Owner ? Owner->SlideDuration : 0;
  // Turns the offset from the origin into a time from the slide's start. With a slide of 5000, a
  // next effect of 1000 and "Time" -200, NextEffectBegin gives 3800 and SlideEnd gives 4800.
  switch (Origin) {
    case koPrevEffectEnd: t += Owner ? Owner->PrevEffectDuration : 0; break;
    case koNextEffectBegin: t += slide - (Owner ? Owner->NextEffectDuration : 0); break;
    case koSlideEnd: t += slide; break;
    default: break;
  }
  Time = t;

  for (int32_t p = 0; p < 2; ++p) {
    TIniItem* item = block->GetPath(kPairKeys[p]);
    PairFields[p].Split(TIniItem::GetValue(item), ',');
  }

  // Modifiers: the old slots become a reuse pool, one chain per slot.
  TModSlots pool[2];
  // Swapping with the fresh pool also leaves the key frame's own slots with an empty range, ready
  // to be filled again.
  std::swap(pool[0], GroupMods);
  std::swap(pool[1], PropMods);
  Mods.clear();
  // Filters: reuse the old chain in block order while each filter still reads its block.
  TObjectFilter* kept = ReverseChain(Filters);
  Filters = nullptr;
  bool reusing = true;
  for (TIniObject* child = block->GetFirstObject(); child; child = block->GetNextObject(child)) {
    if (IsKind(child, u"Mod")) {
      ReadModifier(child, pool);
      continue;
    }
    if (!IsKind(child, u"Filter")) continue;
    TObjectFilter* filter = nullptr;
    if (reusing && kept) {
      // The rest of the chain is taken off first, so a filter that is kept can be linked into the
      // new chain alone.
      TObjectFilter* rest = TakeNextFilter(kept);
      if (kept->Read(child)) {
        filter = kept;
        kept = rest;
      } else {
        // Rejoins the chain so that one release covers the filter that failed and those behind it.
        // From here on, filters are created anew.
        kept->NextFilter = rest;
        ReleaseFilter(kept);
        reusing = false;
      }
    } else if (kept) {
      ReleaseFilter(kept);
      reusing = false;
    }
    if (!filter) {
      reusing = false;
      filter = CreateFilterFromBlock(child);
    }
    // A block that yields no filter is skipped without ending the read.
    if (filter) Filters = LinkFilter(Filters, filter);
  }
  // Whatever the new blocks did not claim, filters or modifiers, goes here, for example after a
  // block was deleted.
  ReleaseFilter(kept);
  ReleaseSlots(pool[0]);
  ReleaseSlots(pool[1]);
}

// Resolves the block's target to a slot, takes the modifier at the head of the same slot in the
// pool if it fits, and otherwise creates one. A block with an empty or invalid target adds
// nothing.
void TKroKeyFrame::ReadModifier(TIniList* block, TModSlots pool[2]) {
  bool time = false;
  const std::u16string dst = TIniItem::GetString(block->FindValue(u"dst"));
  if (dst.empty()) return;
  const int32_t target = ParseTarget(dst, time);
  if (target == kTargetRejected) return;
  const bool group = target < 0;
  // Undoes the encoding of ParseTarget: -2 becomes group slot 1.
  const int32_t slot = group ? -(target + 1) : target;
  TModSlots& slots = group ? GroupMods : PropMods;
  TModSlots& old = pool[group ? 0 : 1];
  TObjectFilter* head = GetSlot(old, slot);
  TKroObjectMod* mod = nullptr;
  if (head) {
    old.Heads[slot] = TakeNextFilter(head);  // the rest of the old chain stays in the pool
    auto* reused = dynamic_cast<TKroObjectMod*>(head);
    // "Pos." and "Pos.T" share a group slot, so the slot alone does not prove that the old
    // modifier fits. These fields are set at creation below, hence the comparison before reuse.
    if (reused && reused->GroupTarget == (group ? 1 : 0) && reused->TimeTarget == (time ? 1 : 0) &&
        reused->Read(block)) {
      mod = reused;
    } else {
      ReleaseFilter(head);
      ReleaseFilter(old.Heads[slot]);
    }
  }
  if (!mod) {
    mod = Create<TKroObjectMod>();
    // The owner and the target are filled in before Read, so they are in place while the block
    // loads.
    mod->Resolver = Owner;
    mod->TimeTarget = time ? 1 : 0;
    mod->GroupTarget = group ? 1 : 0;
    // Zero just for a whole-group target such as "Pos.", which has no single value or time to
    // rewrite.
    mod->AppliesInChain = (!group || time) ? 1 : 0;
    mod->GroupIndex = group ? slot : KroProps[slot].Group;
    if (!mod->Read(block)) {
      TRefObject::Release(mod);
      return;
    }
  }
  SetSlot(slots, slot, mod);
  // Keeps block order and holds no reference; the slot chain owns the modifier.
  Mods.push_back(mod);
  // "smooth" is handled here as a strength for the whole key frame, given in percent: 50 becomes
  // 0.5. With several such blocks the last one wins. Interpolate uses it for Pos.X and Pos.Y.
  if (!mod->Disabled && group && !time &&
      UnicodeSameText(TIniItem::GetString(block->FindValue(u"fn")), u"smooth"))
    Smooth = static_cast<float>(TIniItem::GetInteger(block->FindValue(u"Smooth"), 0) / 100.0);
}

// Stores a value in every case: 0 for a bad index, the table default when the group is not set,
// otherwise what the block holds. Callers may therefore ignore the result.
bool TKroKeyFrame::GetValue(int32_t index, float& value) const {
  if (index < 0 || index >= kPropCount) {
    value = 0;
    return false;
  }
  const TKroPropInfo& p = KroProps[index];
  value = p.Default;
  if (!HasGroup(p.Group)) return false;
  if (p.PairField >= 0) {
    const int32_t pair = p.Group == pgCenter ? 1 : 0;
    value = static_cast<float>(PairFields[pair].GetFloat(p.PairField, p.Default));
  } else if (IniObject) {
    value = static_cast<float>(TIniItem::GetFloat(IniObject->FindValue(p.Key), p.Default));
  }
  return true;
}

// Does nothing for a bad index, without a block, or for the kinds that Read gives no groups.
void TKroKeyFrame::SetValue(int32_t index, double value) {
  if (index < 0 || index >= kPropCount || !IniObject) return;
  const TKroObjectType kind = Owner ? Owner->Kind : pot_Unknown;
  if (kind == pot_Splitter || kind == pot_MaskStencil || kind == pot_MaskContent) return;
  const TKroPropInfo& p = KroProps[index];
  if (p.PairField < 0) {
    IniObject->GetValue(p.Key)->SetValue(FloatToByteString(value, 6));
  } else {
    const int32_t pair = p.Group == pgCenter ? 1 : 0;
    TCommaList& fields = PairFields[pair];
    // Rebuilds the list up to the written field or the last existing one, whichever is further, so
    // other fields survive. "10" with Pos.Y set to 20 becomes "10,20".
    const int32_t last = std::max(p.PairField, fields.Count() - 1);
    TByteStringBuilder b;
    for (int32_t f = 0; f <= last; ++f) {
      if (f > 0) b.AppendByte(',');
      if (f == p.PairField)
        b.InsertFloat(b.Length(), value, 16);
      else
        b.InsertByteString(b.Length(), fields.GetField(f));
    }
    TIniItem* item = IniObject->GetValue(kPairKeys[pair]);
    item->SetValue(b.Extract());
    // Splits the new text again so that the next GetValue sees it.
    fields.Split(item->GetValue(), ',');
  }
  // The bit covers the whole group, so its other properties now count as set by this key frame
  // too. That can change which key frames a segment runs between, hence the change mark below.
  Groups |= 1u << p.Group;
  IniObject->GetValue(u"grps")->SetInteger(static_cast<int32_t>(Groups));
  if (Owner) Owner->MarkKeyFramesChanged();
}

// ---- Property sets

TKroObjectProps::TKroObjectProps() {
  for (int32_t i = 0; i < kPropCount; ++i) Values[i] = KroProps[i].Default;
}

void TKroObjectProps::Destroy() {
  Clear();
  TRefObject::Destroy();
}

// Values and Segments keep their last contents; only the block, the child sets and the key frames
// go.
void TKroObjectProps::Clear() {
  IniObject = nullptr;
  for (TKroObjectProps* child : ChildProps) TRefObject::Release(child);
  ChildProps.clear();
  ReleaseKeyFramesFrom(0);
}

// Drops from the back, so the frames that stay keep their positions. Detach comes before Release
// so that a frame still referenced elsewhere no longer points to this set.
void TKroObjectProps::ReleaseKeyFramesFrom(size_t count) {
  while (KeyFrames.size() > count) {
    TKroKeyFrame* k = KeyFrames.back();
    KeyFrames.pop_back();
    k->Detach();
    TRefObject::Release(k);
  }
  MarkKeyFramesChanged();
}

TKroObjectProps* TKroObjectProps::FindChild(const TByteString& guid) const {
  for (TKroObjectProps* c : ChildProps)
    if (c->Guid.Compare(guid) == 0) return c;
  return nullptr;
}

// Appends without looking at the time. A caller adding frames out of order must sort afterwards,
// as segments rely on ascending times.
void TKroObjectProps::AddKeyFrame(TKroKeyFrame* frame) {
  frame->Owner = this;
  frame->Index = static_cast<int32_t>(KeyFrames.size());
  KeyFrames.push_back(frame);
  MarkKeyFramesChanged();
}

// A frame that is not in the list is left untouched, its Owner included.
void TKroObjectProps::DeleteKeyFrame(TKroKeyFrame* frame) {
  auto it = std::find(KeyFrames.begin(), KeyFrames.end(), frame);
  if (it == KeyFrames.end()) return;
  KeyFrames.erase(it);
  for (size_t i = 0; i < KeyFrames.size(); ++i) KeyFrames[i]->Index = static_cast<int32_t>(i);
  frame->Owner = nullptr;
  MarkKeyFramesChanged();
  // Evaluate rebuilds segments for two or more key frames only, so old indices would otherwise
  // stay behind.
  if (KeyFrames.size() <= 1) ResetSegments();
}

// Equal times are ordered by the previous Index, which keeps block order after a read. The change
// counter is not touched, so callers must follow with ResetSegments or a change mark.
void TKroObjectProps::SortKeyFrames() {
  std::stable_sort(KeyFrames.begin(), KeyFrames.end(), [](const TKroKeyFrame* a, const TKroKeyFrame* b) {
    return a->Time < b->Time || (a->Time == b->Time && a->Index < b->Index);
  });
  for (size_t i = 0; i < KeyFrames.size(); ++i) KeyFrames[i]->Index = static_cast<int32_t>(i);
}

// A default segment has Last -1, meaning no key frame. KeyFrameChange starts at 1 and counts up,
// so a zero here makes the next Evaluate see a change.
void TKroObjectProps::ResetSegments() {
  for (TKroSegment& s : Segments) s = TKroSegment();
  EvaluatedChange = 0;
}

// Rereads the set in place: key frames are reused by position, child sets by GUID, so pointers to
// surviving sets stay valid. A null block clears the set.
void TKroObjectProps::Read(TIniList* block, const TKroTiming& timing) {
  IniObject = block;
  SlideDuration = timing.SlideDuration;
  PrevEffectDuration = timing.PrevEffectDuration;
  NextEffectDuration = timing.NextEffectDuration;
  if (!block) {
    Clear();
    return;
  }
  ObjName = block->Key();
  Kind = ParseObjectKind(block->Value().GetText());
  // Must be settled before the key frames are read: as an AniImage they lose the Frame group.
  if (Kind == pot_StaticImage && TIniItem::GetBool(block->FindValue(u"AnimEnable"), false)) Kind = pot_AniImage;
  // Key times are about to be read unscaled, so an earlier scale no longer holds.
  TimeScale = 1;
  DeltaTime1 = TIniItem::GetFloat(block->FindValue(u"DeltaTime1"), 0);
  DeltaTime2 = TIniItem::GetFloat(block->FindValue(u"DeltaTime2"), 0);

  std::vector<TKroObjectProps*> old;
  old.swap(ChildProps);
  // As long as children come in their old order, a comparison by position is enough. At the first
  // difference all unclaimed sets move to the map. With A, B, C before and A, C, B now, A matches
  // in place and the other two are found by GUID.
  bool matching = true;
  std::unordered_multimap<std::string, TKroObjectProps*> aside;  // by GUID, once matching stopped
  size_t keyCount = 0;
  bool needSort = false;
  for (TIniObject* child = block->GetFirstObject(); child; child = block->GetNextObject(child)) {
    if (IsKind(child, u"KeyPoint")) {
      TKroKeyFrame* frame;
      if (keyCount < KeyFrames.size()) {
        frame = KeyFrames[keyCount];
      } else {
        frame = Create<TKroKeyFrame>();
        AddKeyFrame(frame);
      }
      frame->Owner = this;
      frame->Index = static_cast<int32_t>(keyCount);
      frame->Read(child);
      // Compares with the frame just read; one descending pair is enough to need a sort.
      if (keyCount > 0 && frame->Time < KeyFrames[keyCount - 1]->Time) needSort = true;
      ++keyCount;
      continue;
    }
    // Any child object other than a "KeyPoint" is a child set. One without a GUID gets a new one
    // written into its block, so the next read can find the same set; reading may thus modify the
    // block.
    TIniItem* guidItem = child->GetValue(u"GUID");
    if (guidItem->Value().IsEmpty()) {
      TGUID guid;
      CreateGuid(guid);
      guidItem->SetString(GuidToText(guid));
    }
    const TByteString guid = guidItem->GetValue();
    const size_t i = ChildProps.size();
    TKroObjectProps* props = nullptr;
    if (matching && i < old.size() && old[i] && old[i]->Guid.Compare(guid) == 0) {
      props = old[i];
      old[i] = nullptr;
    } else {
      if (matching) {
        matching = false;
        for (size_t j = i; j < old.size(); ++j)
          if (old[j]) aside.emplace(old[j]->Guid.ToStdString(), old[j]);
      }
      auto it = aside.find(guid.ToStdString());
      if (it != aside.end()) {
        props = it->second;
        aside.erase(it);
        // Clears the entry in the old list as well, because what is left there is released after
        // the loop.
        std::replace(old.begin(), old.end(), props, static_cast<TKroObjectProps*>(nullptr));
      } else {
        props = Create<TKroObjectProps>();
        props->Guid = guid;
      }
    }
    props->Parent = this;
    props->ListIndex = static_cast<int32_t>(ChildProps.size());
    ChildProps.push_back(props);
    props->Read(child, timing);
  }
  for (TKroObjectProps* p : old)
    if (p) TRefObject::Release(p);
  // Surplus frames must go before the sort, which would mix them with the ones just read.
  if (keyCount < KeyFrames.size()) ReleaseKeyFramesFrom(keyCount);
  if (needSort) SortKeyFrames();

  MarkKeyFramesChanged();
  ResetSegments();
  RecomputeModRanges();
  // Evaluate leaves Values alone when there are no key frames, so the defaults are set here.
  for (int32_t i = 0; i < kPropCount; ++i) {
    if (KeyFrames.empty())
      Values[i] = KroProps[i].Default;
    else
      KeyFrames[0]->GetValue(i, Values[i]);
  }
  // Child sets have already evaluated themselves in their own Read.
  Evaluate(0, false);
}

void TKroObjectProps::SetTiming(const TKroTiming& timing, double scale) {
  SlideDuration = timing.SlideDuration;
  PrevEffectDuration = timing.PrevEffectDuration;
  NextEffectDuration = timing.NextEffectDuration;
  // Zero, negative and tiny factors count as 1, so key times can't collapse or reverse.
  if (scale < 0.0001) scale = 1;
  TimeScale = scale;
  bool unsorted = false;
  for (size_t i = 0; i < KeyFrames.size(); ++i) {
    const float scaled = static_cast<float>(scale) * static_cast<float>(KeyFrames[i]->Time);
    // Rounds to whole units, with halves going to the even neighbour in the default rounding mode:
    // 5 at 0.5 becomes 2.
    KeyFrames[i]->Time = std::nearbyint(scaled);
    if (i > 0 && KeyFrames[i]->Time < KeyFrames[i - 1]->Time) unsorted = true;
  }
  if (unsorted) SortKeyFrames();
  ResetSegments();
  for (TKroObjectProps* child : ChildProps) child->SetTiming(timing, scale);
}

// Inverse of the time between the group's last key frame and the slide's end: 0.001 for a key at
// 4000 in a slide of 5000. Returns 0 when no time is left, which keeps the fraction at 0.
double TKroObjectProps::AfterLast(const TKroSegment& s) const {
  if (s.Last < 0) return 0;
  const double d = SlideDuration - KeyFrames[s.Last]->Time;
  return d > 0.0001 ? 1 / d : 0;
}

void TKroObjectProps::RebuildSegments() {
  for (int32_t g = 0; g < kPropGroupCount; ++g) {
    TKroSegment s;
    for (size_t i = 0; i < KeyFrames.size(); ++i) {
      if (!KeyFrames[i]->HasGroup(g)) continue;
      if (s.Last < 0) s.First = static_cast<int32_t>(i);
      s.Last = static_cast<int32_t>(i);
    }
    // The cursor starts on the first key frame; AdvanceSegment moves it from there.
    s.Prev = s.Next = s.First;
    Segments[g] = s;
  }
}

// Moves Prev and Next from where the last evaluation left them until they enclose c, then sets T
// to the fraction between them. Frames without the group are skipped. With keys at 0, 1000 and
// 3000 and c at 1500, Prev reaches the second key, Next the third, and T is 500 / 2000 = 0.25.
void TKroObjectProps::AdvanceSegment(int32_t g, double c) {
  TKroSegment& s = Segments[g];
  if (s.Last < 0) return;
  auto timeOf = [&](int32_t i) { return KeyFrames[i]->Time; };
  auto span = [&]() {
    const double d = timeOf(s.Next) - timeOf(s.Prev);
    return d > 0.0001 ? 1 / d : 0.0;
  };
  // A lone key frame has nothing to interpolate to, but its fraction still runs from the key to
  // the slide's end for the modifiers.
  if (s.First == s.Last) {
    s.Prev = s.Next = s.First;
    if (c < timeOf(s.First)) {
      s.InvSpan = s.T = 0;
    } else {
      s.InvSpan = AfterLast(s);
      s.T = (c - timeOf(s.First)) * s.InvSpan;
    }
    return;
  }
  if (c >= timeOf(s.Prev) && c >= timeOf(s.Next)) {
    if (s.Next < s.Last) {
      s.Prev = s.Next;
      for (int32_t i = s.Next + 1; i <= s.Last; ++i) {
        if (!KeyFrames[i]->HasGroup(g)) continue;
        s.Next = i;
        if (timeOf(i) > c) break;
        s.Prev = i;
      }
      // Prev meets Next when the loop ran past the last key frame; from there the fraction runs to
      // the slide's end.
      s.InvSpan = s.Prev >= s.Next ? AfterLast(s) : span();
    } else if (s.Prev != s.Next) {
      s.Prev = s.Next;
      s.InvSpan = AfterLast(s);
    }
  } else if (c >= timeOf(s.Prev)) {
    // Between Prev and Next: nothing moves.
  } else if (s.First < s.Prev) {
    s.Next = s.Prev;
    // The same search backwards. For c at 500 in the example above it goes from the third key to
    // the span 0 to 1000. If even the first key lies later, Prev and Next both end on it and T is
    // 0.
    for (int32_t i = s.Prev - 1; i >= s.First; --i) {
      if (!KeyFrames[i]->HasGroup(g)) continue;
      s.Prev = i;
      if (timeOf(i) <= c) break;
      s.Next = i;
    }
    s.InvSpan = s.Prev >= s.Next ? 0 : span();
  } else {
    s.Next = s.Prev;
    s.InvSpan = 0;
  }
  s.T = (c - timeOf(s.Prev)) * s.InvSpan;
}

float TKroObjectProps::KeyValue(int32_t keyIndex, int32_t prop) const {
  float v;
  KeyFrames[keyIndex]->GetValue(prop, v);
  return v;
}

// Without a key frame for the group the default applies, and outside a pair of key frames the
// value of Prev holds.
float TKroObjectProps::Interpolate(int32_t i, const TKroSegment& s) const {
  if (s.Last < 0) return KroProps[i].Default;
  const float a = KeyValue(s.Prev, i);
  if (s.Prev >= s.Next) return a;
  const float b = KeyValue(s.Next, i);
  const double t = s.T;
  // Frame.X and Frame.Y are weighted by the zoom in excess of full size, so that panning fits a
  // changing zoom. For zoom 200 to 400, offsets 0 to 100, a factor of 0.01 and t = 0.5, this gives
  // (0 + 300 * 0.5) / 2 = 75 where a straight line gives 50.
  if ((i == 15 || i == 16) && std::fabs(a - b) > 0.0001f) {
    const float za = KeyValue(s.Prev, 14), zb = KeyValue(s.Next, 14);
    if (std::fabs(za - zb) > 0.0001f) {
      const float d = i == 15 ? AspectX : AspectY;
      const double o = Values[14] * d - 1;
      // Zero or less means there is no excess zoom to divide by; the plain interpolation below is
      // used instead.
      if (o > 0) {
        const double a2 = (za * d - 1) * a, b2 = (zb * d - 1) * b;
        return static_cast<float>((a2 + (b2 - a2) * t) / o);
      }
    }
  }
  // Pos.X and Pos.Y follow a Bezier curve whose control points lean on the neighbouring key
  // frames; at strength 1 this is a Catmull-Rom spline. For neighbours 0 and 240 around 60 and 120
  // the control points are 80 and 90. At either end of the list the point itself stands in for the
  // missing neighbour.
  if (i == 1 || i == 2) {
    const float c = KeyFrames[s.Prev]->Smooth, bs = KeyFrames[s.Next]->Smooth;
    if (c > 0 || bs > 0) {
      const float p0 = s.Prev > 0 ? KeyValue(s.Prev - 1, i) : a;
      const float p3 = s.Next + 1 < static_cast<int32_t>(KeyFrames.size()) ? KeyValue(s.Next + 1, i) : b;
      return static_cast<float>(CubicBezierValue(a, a + c * (b - p0) / 6, b - bs * (p3 - a) / 6, b, t));
    }
  }
  return static_cast<float>(a + (b - a) * t);
}

// Starts from an empty range and widens it over all key frames, so Evaluate visits just the slots
// that some key frame uses.
void TKroObjectProps::RecomputeModRanges() {
  GroupModRange[0] = PropModRange[0] = 1;
  GroupModRange[1] = PropModRange[1] = 0;
  for (TKroKeyFrame* k : KeyFrames) {
    UnionSlotRange(GroupModRange, k->GroupMods.Range);
    UnionSlotRange(PropModRange, k->PropMods.Range);
  }
}

void TKroObjectProps::Evaluate(double time, bool recurse) {
  LastTime = time;
  const bool changed = KeyFrameChange != EvaluatedChange;
  EvaluatedChange = KeyFrameChange;
  if (KeyFrames.size() >= 2) {
    if (changed) {
      RecomputeModRanges();
      RebuildSegments();
    }
    // A negative duration is treated as 0, since std::clamp needs its lower bound not to exceed
    // the upper one.
    const double c = std::clamp(time, 0.0, static_cast<double>(std::max(SlideDuration, 0)));
    for (int32_t g = 0; g < kPropGroupCount; ++g) AdvanceSegment(g, c);
    // Time modifiers warp a group's fraction before any of its properties is read.
    for (int32_t g = GroupModRange[0]; g <= GroupModRange[1] && g < kPropGroupCount; ++g) {
      TKroSegment& s = Segments[g];
      if (s.Last < 0) continue;
      ApplyTimeChain(GetSlot(KeyFrames[s.Prev]->GroupMods, g), s.T);
    }
    // Index order matters: Interpolate reads the new Values[14] when it computes 15 and 16.
    for (int32_t i = 0; i < kPropCount; ++i) Values[i] = Interpolate(i, Segments[KroProps[i].Group]);
    // Value modifiers in index order: a lower property is seen modified, a higher one not yet.
    for (int32_t i = PropModRange[0]; i <= PropModRange[1] && i < kPropCount; ++i) {
      const TKroSegment& s = Segments[KroProps[i].Group];
      if (s.Last < 0) continue;
      TObjectFilter* chain = GetSlot(KeyFrames[s.Prev]->PropMods, i);
      if (!chain) continue;
      double v = Values[i];
      ApplyValueChain(chain, v);
      Values[i] = static_cast<float>(v);
    }
  } else if (KeyFrames.size() == 1) {
    TKroKeyFrame* k = KeyFrames[0];
    const double e = k->Time;
    // Without modifiers, or without slide time after the key, a single key frame gives constant
    // values, which are then recomputed only after a change.
    const bool timed = k->HasMods() && SlideDuration - e > 0.0001;
    if (timed || changed) {
      if (changed) RecomputeModRanges();
      // Color has no property in the table, so its segment alone tells whether the key frame
      // carries the group.
      Segments[pgColor].Last = k->HasGroup(pgColor) ? 0 : -1;
      Segments[pgColor].First = 0;
      // Modifiers act from the key frame's time on; earlier the plain values hold. With the key at
      // 1000, a slide of 5000 and time 3000 the fraction is 0.5.
      const bool beyond = timed && time > e;
      const double g = beyond ? (time - e) / (SlideDuration - e) : 0;
      for (int32_t grp = 0; grp < kPropGroupCount && beyond; ++grp) {
        if (!k->HasGroup(grp)) continue;
        Segments[grp].T = g;
        ApplyTimeChain(GetSlot(k->GroupMods, grp), Segments[grp].T);
      }
      for (int32_t i = 0; i < kPropCount; ++i) {
        if (!k->HasGroup(KroProps[i].Group)) {
          Values[i] = KroProps[i].Default;
          continue;
        }
        k->GetValue(i, Values[i]);
        if (!beyond) continue;
        if (TObjectFilter* chain = GetSlot(k->PropMods, i)) {
          double v = Values[i];
          ApplyValueChain(chain, v);
          Values[i] = static_cast<float>(v);
        }
      }
    }
  }
  if (recurse)
    for (TKroObjectProps* child : ChildProps) child->Evaluate(time, true);
}

// Two or more key frames span first to last; a single one runs to the slide's end, and none gives
// the whole slide.
double TKroObjectProps::GetKeyTimeRange(double& start, double& length) const {
  start = KeyFrames.empty() ? 0 : KeyFrames.front()->Time;
  const double end = KeyFrames.size() >= 2 ? KeyFrames.back()->Time : SlideDuration;
  length = end - start;
  return length;
}

// Sets the factors Interpolate uses for Frame.X and Frame.Y. Both return to 0.01, plain percent,
// before any early exit, and at most one is then raised: a 200 by 100 area with aspect 1 gives
// AspectX 0.02, with aspect 4 AspectY 0.02.
void TKroObjectProps::ApplyAspect(double w, double h) {
  AspectX = AspectY = 0.01f;
  if (!TIniItem::GetBool(FindKey(u"EnableAspect"), false)) return;
  const double a = TIniItem::GetFloat(FindKey(u"Aspect"), 0);
  if (a <= 0 || w <= 0 || h <= 0) return;
  if (a < w / h)
    AspectX = static_cast<float>(w / (h * a) * 0.01);
  else
    AspectY = static_cast<float>(h * a / w * 0.01);
}

// Accepts a null set and answers false for it.
bool TKroObjectProps::IsTextTransform(const TKroObjectProps* props) {
  return props && TIniItem::GetBool(props->FindKey(u"TextTransform"), false);
}

void TKroObjectProps::GetTextTransform(std::u16string& text, int64_t& baseTime) const {
  // Both outputs are reset first, so a set without a text transform yields an empty text and 0.
  text.clear();
  baseTime = 0;
  if (!IsTextTransform(this)) return;
  text = TIniItem::GetString(FindKey(u"TextParams"));
  baseTime = TIniItem::GetInt64(FindKey(u"TextBaseTime"), 0);
}

TIniItem* TKroObjectProps::FindKey(const std::u16string& key) const { return TIniList::FindValue(IniObject, key); }

// Gives null when the set has no block, for instance after Clear, so the result needs a check.
TIniItem* TKroObjectProps::GetKey(const std::u16string& key) { return IniObject ? IniObject->GetValue(key) : nullptr; }

void TKroObjectProps::ReadString(std::u16string& text, const std::u16string& key, const std::u16string& def) const {
  text = TIniList::ReadString(IniObject, key, def);
}

// ---- Slide transition state

void TKroFilter::Destroy() {
  // Gives back the two counted references before the base class finishes the destruction.
  if (Effect) TRefObject::Release(Effect);
  if (EffectResource) TRefObject::Release(EffectResource);
  Effect = nullptr;
  EffectResource = nullptr;
  TRefObject::Destroy();
}

}  // namespace qv
