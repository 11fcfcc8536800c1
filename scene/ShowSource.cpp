/*
 * Reads a show from its ini tree and answers questions about slide times, transitions, end actions
 * and slide order. The constructor reads the options, then builds the pool of random transitions
 * and the timing table, on which the later queries rely. Slide indexes start at 0 and may run past
 * the slide count, which means a further pass of the show; -1 is the lead-in and -2 the time
 * before it. Slide sections are found through a process-wide registry of slide orders, keyed by
 * project path and guarded by one lock.
 */
#include "scene/ShowSource.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "core/ColorText.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/Random.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "core/UnicodeTable.h"
#include "core/ValueUtils.h"
#include "data/IniFile.h"
#include "scene/EffectStore.h"
#include "scene/FileAccessor.h"
#include "scene/TreeUtils.h"
#include "slide_render/KroEffect.h"

namespace qv {

namespace {

// More slides than any show holds: a larger count is a damaged file, and a table
// of its size would not fit in memory.
constexpr int32_t kMaxSlides = 1 << 16;

double ParseNumber(const std::u16string& text, double def) {
  return text.empty() ? def : TByteString::FromText(text).ToFloatDef(def);
}

// "1" yes, "0" no, anything else the default.
bool YesNo(const std::u16string& text, bool def) { return text == u"1" ? true : text == u"0" ? false : def; }

// Character pos (1-based) of the text is "1"; past the end counts as not set.
uint8_t Bit(const std::u16string& text, int32_t pos) {
  return pos >= 1 && pos <= static_cast<int32_t>(text.size()) && text[size_t(pos - 1)] == u'1' ? 1 : 0;
}

// The range is cut to the list, so missing flags count as not set.
int32_t CountSet(const std::vector<uint8_t>& flags, size_t from, size_t to) {
  int32_t n = 0;
  for (size_t i = from; i < to && i < flags.size(); ++i) n += flags[i] ? 1 : 0;
  return n;
}

std::u16string ValueText(TEffectProp* entry, const std::u16string& key) {
  return TIniItem::GetString(entry->GetValueItem(key, false));
}

// Flags 0-1 from "action", then the direction flags; variants = set actions x set directions.
void ActionGrid(TKroEffect* e, TEffectProp* entry, const std::u16string& direction, int32_t directions, bool reversed) {
  const std::u16string action = entry->GetProp(u"action");
  e->Flags.push_back(Bit(action, 1));
  e->Flags.push_back(Bit(action, 2));
  // Reversed order starts with the last character: with 8 directions the first flag comes from
  // character 8.
  for (int32_t i = 0; i < directions; ++i) e->Flags.push_back(Bit(direction, reversed ? directions - i : i + 1));
  // Action "11" with two directions set gives 2 x 2 = 4 variants; an empty action or direction
  // group gives 0, which makes MakeEntryTransition return null.
  e->VariantCount = CountSet(e->Flags, 0, 2) * CountSet(e->Flags, 2, size_t(2 + directions));
}

// Characters 2, 1, 3, 4 of "direction".
void FourWay(TKroEffect* e, const std::u16string& direction) {
  for (int32_t pos : {2, 1, 3, 4}) e->Flags.push_back(Bit(direction, pos));
}

// Attaches the first enabled sub-slide. With a null entry, or with none enabled, the effect is
// still returned, with nothing attached.
TKroEffect* CustomTransition(TEffectProp* entry) {
  auto* e = Create<TKroEffect>(12);
  e->Flags.push_back(1);
  e->VariantCount = 1;
  e->Text.clear();
  const int32_t n = entry ? entry->GetSubSlideCount() : 0;
  for (int32_t i = 0; i < n; ++i)
    if (entry->IsSubSlideEnabled(i)) {
      e->Attached = entry->MakeTransitionSlide(i);
      break;
    }
  return e;
}

// Keeps only the v-th set flag among [from, to).
void KeepNthSet(std::vector<uint8_t>& flags, size_t from, size_t to, int32_t v) {
  // k counts set flags only: flags 0 1 1 0 1 with v = 1 become 0 0 1 0 0.
  int32_t k = 0;
  for (size_t i = from; i < to && i < flags.size(); ++i)
    if (flags[i]) flags[i] = (k++ == v) ? 1 : 0;
}

void ReduceToVariant(TKroEffect* e, int32_t v) {
  const int32_t kind = e->EffectKind;
  // These kinds start with the layout of ActionGrid, two action flags followed by d direction
  // flags.
  if (kind == 2 || kind == 3 || kind == 9) {
    const size_t d = kind == 2 ? 9 : kind == 3 ? 3 : 8;
    // A shorter list is left alone, since the copies below would read past its end.
    if (e->Flags.size() < 2 + d) return;
    std::vector<uint8_t> rows[2];
    for (auto& r : rows) r.assign(e->Flags.begin() + 2, e->Flags.begin() + 2 + long(d));
    int32_t k = 0;
    for (int a = 0; a < 2; ++a) {
      if (!e->Flags[size_t(a)]) continue;
      bool hit = false;
      for (size_t j = 0; j < d; ++j) {
        if (!e->Flags[2 + j]) continue;
        rows[a][j] = k == v ? 1 : 0;
        if (k == v) hit = true;
        // Pairs are numbered action by action over the set directions. With both actions set and
        // directions 1 0 1, pair 2 is the second action with the first direction, so the flags
        // become 0 1 and 1 0 0.
        ++k;
      }
      e->Flags[size_t(a)] = hit ? 1 : 0;
    }
    for (size_t j = 0; j < d; ++j) e->Flags[2 + j] = (rows[0][j] || rows[1][j]) ? 1 : 0;
  } else if (kind == 10) {
    // The two flags after the first four are options, not variants, and must survive.
    KeepNthSet(e->Flags, 0, 4, v);
  } else {
    KeepNthSet(e->Flags, 0, e->Flags.size(), v);
  }
}

// ---- Random order registry

std::mutex gOrderLock;
// Allocated once and never deleted, so no static destructor can take it away while other code
// still runs at exit. Use it only with gOrderLock held.
std::unordered_map<std::u16string, Ref<TSlideRandomList>>& OrderRegistry() {
  static auto* registry = new std::unordered_map<std::u16string, Ref<TSlideRandomList>>();
  return *registry;
}

}  // namespace

// Builds the effect for one entry, with the entry's set flags counted as its variants; the caller
// owns the result. The effect kind is not stdIndex: 2 becomes kind 1, and from 4 to 13 the kind is
// two less. Null means that there is no transition to play.
TKroEffect* MakeEntryTransition(TEffectProp* entry, int32_t stdIndex) {
  if (!entry) return nullptr;
  Ref<TKroEffect> e;
  switch (stdIndex) {
    case 0:
    case 1:
    case 3:
      return nullptr;
    case 2:
      e = Ref<TKroEffect>::Adopt(Create<TKroEffect>(1));
      e->Flags.push_back(YesNo(ValueText(entry, u"checked"), true) ? 1 : 0);
      e->VariantCount = e->Flags[0];
      break;
    case 4:
      e = Ref<TKroEffect>::Adopt(Create<TKroEffect>(2));
      ActionGrid(e.Get(), entry, entry->GetProp(u"direction"), 9, false);
      e->FloatParams.push_back(float(ParseNumber(entry->GetProp(u"offset"), 0)));
      e->SetSmoothness(ParseNumber(ValueText(entry, u"smoothline"), 0.35));
      break;
    case 5:
      e = Ref<TKroEffect>::Adopt(Create<TKroEffect>(3));
      ActionGrid(e.Get(), entry, entry->GetProp(u"direction"), 3, false);
      e->IntParams.push_back(int32_t(ParseNumber(entry->GetProp(u"centerx"), 50)));
      e->IntParams.push_back(int32_t(ParseNumber(entry->GetProp(u"centery"), 50)));
      e->SetSmoothness(ParseNumber(ValueText(entry, u"smoothline"), 0));
      break;
    case 6:
    case 7: {
      e = Ref<TKroEffect>::Adopt(Create<TKroEffect>(stdIndex == 6 ? 4 : 5));
      const std::u16string dir = entry->GetProp(u"direction");
      for (int32_t i = 1; i <= 8; ++i) e->Flags.push_back(Bit(dir, i));
      e->VariantCount = CountSet(e->Flags, 0, 8);
      e->SetSmoothness(ParseNumber(ValueText(entry, u"smoothline"), 0));
      break;
    }
    case 8:
      e = Ref<TKroEffect>::Adopt(Create<TKroEffect>(6));
      e->Flags.push_back(YesNo(ValueText(entry, u"checked"), true) ? 1 : 0);
      e->IntParams.push_back(int32_t(ParseNumber(entry->GetProp(u"cols"), 1)));
      e->IntParams.push_back(int32_t(ParseNumber(entry->GetProp(u"rows"), 1)));
      e->IntParams.push_back(int32_t(ParseNumber(entry->GetProp(u"appearence"), 0)));
      e->VariantCount = e->Flags[0];
      break;
    case 9:
    case 10:
      e = Ref<TKroEffect>::Adopt(Create<TKroEffect>(stdIndex == 9 ? 7 : 8));
      FourWay(e.Get(), entry->GetProp(u"direction"));
      e->VariantCount = CountSet(e->Flags, 0, 4);
      break;
    case 11: {
      e = Ref<TKroEffect>::Adopt(Create<TKroEffect>(9));
      // This kind takes its directions from a value item instead of a property, and in reverse
      // order. The two flags pushed next land behind the grid at positions 10 and 11, outside the
      // variant count.
      ActionGrid(e.Get(), entry, ValueText(entry, u"direction"), 8, true);
      e->Flags.push_back(entry->GetProp(u"usecolor") == u"1" ? 1 : 0);
      e->Flags.push_back(entry->GetProp(u"usevolume") == u"1" ? 1 : 0);
      e->IntParams.push_back(int32_t(ParseNumber(entry->GetProp(u"pipe"), 1)));
      const TFColorA c = AnsiTextToColor(std::string(TByteString::FromText(entry->GetProp(u"color")).View()));
      e->IntParams.push_back(int32_t(FColorToColorRef(FColorAToFColor(c))));
      e->FloatParams.push_back(float(ParseNumber(entry->GetProp(u"radius"), 0)));
      e->FloatParams.push_back(float(ParseNumber(entry->GetProp(u"3dvolume"), 0.125)));
      break;
    }
    case 12:
      e = Ref<TKroEffect>::Adopt(Create<TKroEffect>(10));
      FourWay(e.Get(), entry->GetProp(u"direction"));
      e->Flags.push_back(entry->GetProp(u"spin_center") == u"1" ? 1 : 0);
      e->Flags.push_back(entry->GetProp(u"nonlinear_speed") == u"1" ? 1 : 0);
      e->FloatParams.push_back(float(ParseNumber(entry->GetProp(u"3dvolume"), 0.5)));
      e->VariantCount = CountSet(e->Flags, 0, 4);
      break;
    case 13:
      e = Ref<TKroEffect>::Adopt(Create<TKroEffect>(11));
      FourWay(e.Get(), entry->GetProp(u"direction"));
      e->FloatParams.push_back(float(ParseNumber(entry->GetProp(u"depth"), 4.0)));
      e->FloatParams.push_back(float(ParseNumber(entry->GetProp(u"distance"), 1.0)));
      e->FloatParams.push_back(float(ParseNumber(entry->GetProp(u"angle"), 60.0)));
      e->VariantCount = CountSet(e->Flags, 0, 4);
      break;
    default:
      // Returned directly, since a custom effect has exactly one variant and needs no check.
      return CustomTransition(entry);
  }
  // Nothing is switched on, for example a direction of "00000000"; the Ref frees the effect on
  // return.
  if (e->VariantCount <= 0) return nullptr;
  return e.Detach();
}

// ---- TKroSource

TKroSource::TKroSource(TFileAccessor* accessor, TIniFile* tree, bool ownsTree)
    : FTree(tree), FOwnsTree(ownsTree ? 1 : 0), FAccessor(accessor) {
  FMain = tree ? tree->FindSection(u"Main") : nullptr;
  FTimes = tree ? tree->FindSection(u"Times") : nullptr;
  FEffects = Create<TKROEffectManager>(Create<TIniEffectManagerData>(tree));
  if (tree) {
    // Run as a screen saver, the show gets these options forced into the tree. This has to happen
    // before they are read below, so that opt_repeat is already "repeat" and RepeatMode ends up 0.
    if (LowerCase(ExtractFileExt(ExeName)) == u".scr") {
      ScreenSaver = 1;
      tree->WriteString(u"Main", u"opt_ssaver", u"1");
      tree->WriteString(u"Main", u"opt_fcp", u"0");
      tree->WriteString(u"Main", u"opt_hidecursor", u"1");
      tree->WriteString(u"Main", u"opt_scr_full", u"1");
      tree->WriteString(u"Main", u"opt_repeat", u"repeat");
    } else {
      tree->WriteString(u"Main", u"opt_ssaver", u"0");
    }
    // Looked up again because the writes above may have created the section.
    FMain = tree->FindSection(u"Main");
  }
  PauseWhenInactive = TIniList::ReadBool(FMain, u"opt_pausewheninactive", true) ? 1 : 0;
  const std::u16string repeat = TIniList::ReadString(FMain, u"opt_repeat", std::u16string());
  // Any text other than the two below leaves 0, the mode in which the last slide leads over into
  // the first.
  RepeatMode = 0;
  if (UnicodeSameText(repeat, u"close")) RepeatMode = 1;
  if (UnicodeSameText(repeat, u"stop")) RepeatMode = 2;
  FSlideCount = std::clamp(TIniItem::GetInteger(TIniList::FindValue(FTimes, u"opt_slidescount"), 0), 0, kMaxSlides);
  HiderColor = ColorRefToFColor(
      static_cast<TColorRef>(TIniItem::GetInteger(TIniList::FindValue(FMain, u"opt_scr_hidercolor"), 0)));
  UnsharpAmount = float(TIniItem::GetFloat(TIniList::FindValue(FMain, u"opt_scr_unsharpamount"), 0));
  MotionBlurFrames = TIniItem::GetInteger(TIniList::FindValue(FMain, u"opt_motion_blur_frames"), 0);
  MotionBlurFade = TIniItem::GetInteger(TIniList::FindValue(FMain, u"opt_motion_blur_fade"), 0);
  // The rows must exist before BuildTimingTable fills them, and that step also reads FEffects.
  FTable.resize(size_t(FSlideCount));
  BuildRandomTransitions();
  BuildTimingTable();
}

void TKroSource::Destroy() {
  for (TKroEffect* e : FRandom) TRefObject::Free(e);
  FRandom.clear();
  // The effect manager works on data made from the tree, so it goes before the tree.
  TRefObject::Free(FEffects);
  FEffects = nullptr;
  if (FOwnsTree) TRefObject::Free(FTree);
  FTree = nullptr;
  if (OwnsAccessor) TRefObject::Free(FAccessor);
  FAccessor = nullptr;
  TRefObject::Destroy();
}

void TKroSource::BuildRandomTransitions() {
  // Freeing the old pool first lets the method run again.
  for (TKroEffect* e : FRandom) TRefObject::Free(e);
  FRandom.clear();
  DefaultTransitionTime = ParseNumber(FEffects->GetDefaultTimeText(), 0);
  const int32_t count = FEffects->GetEffectCount();
  for (int32_t i = 0; i < count; ++i) {
    TEffectProp* effect = FEffects->GetEffectAt(i);
    if (!effect) continue;
    const int32_t state = effect->GetCheckState();
    if (state != 1 && state != 2) continue;
    if (!UnicodeSameText(effect->GetKind(), u"custom")) {
      if (TKroEffect* e = MakeEntryTransition(effect, effect->GetStdIndex())) FRandom.push_back(e);
      continue;
    }
    // A custom effect enters the pool once for each enabled sub-slide, so three enabled ones get
    // three places in the draw.
    const int32_t subs = effect->GetSubSlideCount();
    for (int32_t s = 0; s < subs; ++s) {
      if (!effect->IsSubSlideEnabled(s) || !effect->GetSubSlideItem(s)) continue;
      auto* e = Create<TKroEffect>(12);
      e->Flags.push_back(1);
      e->VariantCount = 1;
      e->Attached = effect->MakeTransitionSlide(s);
      FRandom.push_back(e);
    }
  }
  // The order is a shuffled list of pool indexes; the pool itself never moves.
  FRandomOrder.resize(FRandom.size());
  for (size_t i = 0; i < FRandomOrder.size(); ++i) FRandomOrder[i] = int32_t(i);
  if (!FRandomOrder.empty()) ShuffleIntegers(FRandomOrder.data(), int32_t(FRandomOrder.size()));
}

double TKroSource::GetTransitionDuration(int32_t index) {
  // Only a repeating show has a transition after its last slide. With 5 slides, index 5 then takes
  // the duration of slide 0.
  if (RepeatMode != 0 && index >= FSlideCount) return 0;
  if (FSlideCount < 1) return 0;
  return double(FEffects->GetSlideEffectTime(0, index % FSlideCount));
}

void TKroSource::BuildTimingTable() {
  FShowDuration = 0;
  double previousEnd = 0;
  for (int32_t i = 0; i < FSlideCount; ++i) {
    TSlideTiming& row = FTable[size_t(i)];
    // The file stores only end times, numbered from 1; each start is the end of the slide before.
    const double end = TIniItem::GetInteger(TIniList::FindValue(FTimes, u"opt_synchpos" + IntToText(i + 1)), 0);
    row.Times.InTransition = GetTransitionDuration(i);
    row.Times.OutTransition = GetTransitionDuration(i + 1);
    row.Times.Start = previousEnd;
    row.Times.End = end;
    // The transition cannot outlast its slide: start 4000, end 5000 and a transition of 2000 leave
    // 1000.
    if (end - row.Times.Start < row.Times.InTransition) row.Times.InTransition = end - row.Times.Start;
    FShowDuration = end;
    row.Name.clear();
    // End times go by position, while the section, and so the name, follows the slide order list.
    if (TIniList* section = FindSlideSection(FTree, i)) {
      row.Name = section->ReadString(u"slideid", std::u16string());
      // Without an id the name is the picture's file name without extension, or that of the
      // slide's main image.
      if (row.Name.empty()) {
        std::u16string file = section->ReadString(u"Picture", std::u16string());
        if (file.empty()) MainImageName(file, section, FTree ? FTree->FindSection(u"Tracks") : nullptr);
        row.Name = ChangeFileExt(ExtractFileName(file), std::u16string());
      }
    }
    previousEnd = end;
  }
}

// Returns the pass of the show the index falls in, or -1 before the first slide, and gives the
// times on the running show clock.
int32_t TKroSource::GetSlideTiming(int32_t index, TSlideTimes& times) {
  if (index <= -1) {
    if (index == -1) {
      // The lead-in ends at 0 and carries the first slide's transition time, as the two overlap
      // there.
      times = TSlideTimes{kLeadInStart, 0, 0, FSlideCount > 0 ? FTable[0].Times.InTransition : 0};
    } else {
      times = TSlideTimes{kBeforeLeadInStart, kLeadInStart, 0, 0};
    }
    return -1;
  }
  // A show without slides has no rows: its slides are empty spans at the end.
  if (FSlideCount < 1) {
    times = TSlideTimes{FShowDuration, FShowDuration, 0, 0};
    return 0;
  }
  int32_t pass = 0;
  double offset = 0;
  if (index >= FSlideCount) {
    // With 5 slides and a show of 30000, index 12 is pass 2, slide 2, and its times move by 60000.
    pass = index / FSlideCount;
    index -= pass * FSlideCount;
    offset = pass * FShowDuration;
  }
  times = FTable[size_t(index)].Times;
  if (offset > 0) {
    times.Start += offset;
    times.End += offset;
  }
  return pass;
}

int32_t TKroSource::SlideIndexAtTime(double time) {
  if (time < kLeadInStart) return -2;
  // Time 0 still belongs to the lead-in.
  if (time <= 0) return -1;
  // Nothing after the start: the lead-in's end, or the last slide of an empty-length show.
  if (FSlideCount < 1) return -1;
  if (!(FShowDuration > 0)) return FSlideCount - 1;
  // Scanning from -1 up would first meet the pass that holds the time: go there at once.
  const double passes = std::ceil(time / FShowDuration) - 1;
  // The largest pass for which pass * FSlideCount + i still fits in 32 bits; later times are held
  // there.
  const int32_t maxPass = (INT32_MAX - FSlideCount) / FSlideCount;
  const int32_t pass = passes < 0 ? 0 : passes > maxPass ? maxPass : int32_t(passes);
  const double offset = pass * FShowDuration;
  for (int32_t i = 0; i < FSlideCount; ++i) {
    const TSlideTimes& t = FTable[size_t(i)].Times;
    // Both ends count and the first match wins, so a time on the border goes to the earlier slide.
    // The pass agrees with this: in a show of 30000, time 30000 is still pass 0.
    if (t.Start + offset <= time && time <= t.End + offset) return pass * FSlideCount + i;
  }
  // Reached when no row holds the time, for instance after a rounding error in the offset or in a
  // held pass.
  return pass * FSlideCount + FSlideCount - 1;
}

// Picks a pool effect and one of its variants; the caller owns the returned clone. Deterministic
// mode derives both from the index, so asking again for a slide gives the same answer while pool
// order, Seed and FParity stay the same.
TKroEffect* TKroSource::PickRandom(int32_t index) {
  const int32_t n = static_cast<int32_t>(FRandom.size());
  if (n == 0) return nullptr;
  int32_t p;
  if (Deterministic) {
    // The second modulo brings negative indexes into range: -1 with 5 effects gives 4.
    p = ((index % n) + n) % n;
  } else {
    p = FPickCounter % n;
    ++FPickCounter;
    // Shuffling at the start of each round lets every effect appear once before one comes round
    // again.
    if (p == 0) ShuffleIntegers(FRandomOrder.data(), n);
  }
  TKroEffect* candidate = FRandom[size_t(FRandomOrder[size_t(p)])];
  const int32_t c = candidate->VariantCount;
  int32_t v = 0;
  if (c > 0) {
    if (Deterministic) {
      v = int32_t(uint32_t(index ^ Seed) % uint32_t(c));
      // Neighbouring slides are steered to variants of opposite parity: FParity 0, index 3 and v =
      // 2 of 4 move on to 3. An odd count can wrap to 0 and keep the parity.
      if ((FParity ^ (index & 1)) != (v & 1)) {
        if (++v == c) v = 0;
      }
    } else {
      v = RuntimeRandom(c);
      // Here FParity 1 asks for an even variant and 0 for an odd one, and it flips after each
      // pick.
      if (((v % 2) == 0) != (FParity != 0)) {
        if (++v == c) v = 0;
      }
      FParity = FParity ? 0 : 1;
    }
  }
  // The reduction overwrites flags, so it works on a copy and the pool keeps all its variants.
  TKroEffect* clone = candidate->Clone();
  ReduceToVariant(clone, v);
  return clone;
}

// Returns an effect the caller must free, or null with time 0 or an entry time of 0 for a plain
// cut.
TKroEffect* TKroSource::GetSlideTransition(int32_t index, double& time, float& smoothness) {
  time = 0;
  smoothness = 0;
  if (index < 0) return nullptr;
  if (index >= FSlideCount) {
    if (FSlideCount < 1) return nullptr;
    index %= FSlideCount;
  }
  TEffectProp* entry = FEffects->GetSlideEffect(0, index);
  if (!entry) return nullptr;
  time = ParseNumber(entry->GetProp(u"time"), 0);
  smoothness = float(ParseNumber(entry->GetProp(u"smoothline"), 0));
  const std::u16string name = entry->GetName();
  static const char16_t* const kBuiltIn[] = {u"dissolve", u"quick",  u"hourhand", u"shapes",  u"gates", u"page",
                                             u"mosaic",   u"push",   u"slide",    u"curling", u"flip",  u"swap"};
  TKroEffect* e = nullptr;
  // Both names draw from the pool; "default" also takes the show's default time, while
  // "defowntime" keeps the time of the entry.
  if (name == u"default" || name == u"defowntime") {
    e = PickRandom(index);
    if (name == u"default") time = DefaultTransitionTime;
    smoothness = e ? float(e->Smoothness) : 0;
  } else if (name == u"quick") {
    e = nullptr;
  } else {
    // The position in the list plus 2 is the index MakeEntryTransition expects, so "dissolve"
    // gives 2 and "swap" 13. A name not in the list becomes a custom transition.
    int32_t stdIdx = -1;
    for (int32_t i = 0; i < 12; ++i)
      if (name == kBuiltIn[i]) stdIdx = i + 2;
    e = stdIdx >= 0 ? MakeEntryTransition(entry, stdIdx) : CustomTransition(entry);
  }
  if (!e) {
    time = 0;
    return nullptr;
  }
  // A fourth integer after columns, rows and appearance seeds the pattern: repeatable in
  // deterministic mode, otherwise a value from 0 to 16777215.
  if (e->EffectKind == 6)
    e->IntParams.push_back(Deterministic ? (index ^ Seed) : RuntimeRandom(4096) * 4096 + RuntimeRandom(4096));
  // An effect without duration is never shown, so it is freed here.
  if (time == 0) {
    TRefObject::Free(e);
    return nullptr;
  }
  return e;
}

bool TKroSource::GetEndAction(int32_t index, double& loopDuration) {
  loopDuration = 0;
  TIniList* section = FindSlideSection(FTree, index);
  const std::u16string action = TIniList::ReadString(section, u"Pers_EndAction", u"");
  // 0 is timer, 1 pause, 2 loop, and 3 means that the slide does not decide.
  int32_t pos = 3;
  if (TIniList::FindValue(section, u"Pers_EndAction")) {
    if (UnicodeSameText(action, u"timer")) pos = 0;
    else if (UnicodeSameText(action, u"pause")) pos = 1;
    else if (UnicodeSameText(action, u"loop")) pos = 2;
  }
  // An absent or unknown action falls back to the option for the whole show: pause if it is run by
  // hand, otherwise no action.
  if (pos == 3) pos = TIniList::ReadBool(FMain, u"opt_manualshow", false) ? 1 : -1;
  if (pos == 2 && index >= 0 && index < FSlideCount) {
    const TSlideTimes& t = FTable[size_t(index)].Times;
    // The loop leaves out the opening transition: start 10000, end 16000 and a transition of 1000
    // give 5000. For an index outside the table it stays 0.
    loopDuration = t.End - t.Start - t.InTransition;
  }
  return pos == 1 || pos == 2;
}

// True only when the slide switches the option on and also names a file.
bool TKroSource::GetRunApp(int32_t index, std::u16string& fileName) {
  fileName.clear();
  TIniList* section = FindSlideSection(FTree, index);
  if (TIniList::ReadBool(section, u"Pers_RunApp", false))
    fileName = TIniList::ReadString(section, u"RunAppFN", std::u16string());
  return !fileName.empty();
}

// ---- Random slide order

TSlideRandomList* GetSlideRandomList(TIniFile* tree) {
  // Without a tree or a project path there is no list, and FindSlideSection then uses the natural
  // order.
  if (!tree) return nullptr;
  const std::u16string path = tree->ReadString(u"Main", u"ProjectFilePath", std::u16string());
  if (path.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(gOrderLock);
  Ref<TSlideRandomList>& entry = OrderRegistry()[path];
  // The first request fills in the natural order; later ones share this list, even if the slide
  // count in the tree has changed.
  if (!entry) {
    entry = MakeRef<TSlideRandomList>();
    const int32_t count = std::clamp(tree->ReadInteger(u"Times", u"opt_slidescount", 0), 0, kMaxSlides);
    entry->Items.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) entry->Items[size_t(i)] = TSlideOrderItem{i, 0};
  }
  // The registry owns the list, so the pointer is good only until ClearSlideRandomLists drops it.
  return entry.Get();
}

TIniList* FindSlideSection(TIniFile* tree, int32_t index) {
  if (!tree || index < 0) return nullptr;
  int32_t n = index;
  // This call takes gOrderLock and releases it before returning. The lock below must come after
  // it, because a std::mutex cannot be taken twice by one thread.
  if (TSlideRandomList* list = GetSlideRandomList(tree)) {
    std::lock_guard<std::mutex> lock(gOrderLock);
    // Indexes past the end are added in natural order, each pointing to itself.
    while (static_cast<int32_t>(list->Items.size()) <= index)
      list->Items.push_back(TSlideOrderItem{static_cast<int32_t>(list->Items.size()), 0});
    n = list->Items[size_t(index)].Index;
  }
  // Sections are numbered from 1: if position 0 holds Index 4, the result is "Slide5".
  return tree->FindSection(u"Slide" + IntToText(n + 1));
}

// Gives the first count items random keys and sorts them by key in ascending order; items behind
// them keep their places.
void ShuffleSlideOrder(TSlideRandomList* list, int32_t count) {
  if (!list) return;
  count = std::min<int32_t>(count, static_cast<int32_t>(list->Items.size()));
  RuntimeRandomize();
  for (int32_t i = 0; i < count; ++i) list->Items[size_t(i)].Key = RuntimeRandom(1000000);
  // Each round moves the largest key among the first k items to place k - 1: keys 7 2 5 become 5 2
  // 7, then 2 5 7.
  for (int32_t k = count; k > 1; --k) {
    int32_t best = 0;
    for (int32_t i = k - 1; i >= 1; --i)
      if (list->Items[size_t(i)].Key > list->Items[size_t(best)].Key) best = i;
    if (best != k - 1) std::swap(list->Items[size_t(best)], list->Items[size_t(k - 1)]);
  }
}

// The next request for a project starts again from the natural order.
void ClearSlideRandomLists() {
  std::lock_guard<std::mutex> lock(gOrderLock);
  OrderRegistry().clear();
}

}  // namespace qv
