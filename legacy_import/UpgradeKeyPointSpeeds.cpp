/*
 * Turns the speed texts of objects (PanSpeed, RotateSpeed, ZoomSpeed) into "Speed" objects on
 * their key points, and the Colorisation text of key points into filter objects.
 * UpgradeKeyPointSpeeds gathers the speed presets, then handles the slides with the lengths of
 * their transitions, and after them the remaining sections. The old texts are removed as they are
 * converted, so a second run finds nothing to do. The preset pointers lead into the tree of
 * mods.ini, which has to stay alive throughout.
 */
#include "legacy_import/UpgradeKeyPointSpeeds.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/Paths.h"
#include "legacy_import/TreeValues.h"
#include "legacy_import/UpgradeTreeUtils.h"
#include "scene/TreeUtils.h"

namespace qv {

using namespace tree_values;
using namespace upgrade_tree;

// ---------------------------------------------------------------- key point speeds

namespace {

// The key points of an object in the order they are shown.
struct TKeyPointTimes {
  int32_t SlideLength = 0, PrevEffectLength = 0, NextEffectLength = 0;

  // Times count from the slide's start, which is also the base for a missing or unknown origin.
  // With a slide of 5000 and a next effect of 2000, "SlideEnd" and Time -500 give 6500.
  int64_t AbsoluteTime(const TIniList* key) const {
    std::u16string origin = TIniList::ReadString(key, u"Origin", u"");
    int64_t base = 0;
    if (UnicodeSameText(origin, u"PrevEffectEnd"))
      base = PrevEffectLength;
    else if (UnicodeSameText(origin, u"NextEffectBegin"))
      base = SlideLength;
    else if (UnicodeSameText(origin, u"SlideEnd"))
      base = static_cast<int64_t>(SlideLength) + NextEffectLength;
    return base + ReadInt(key, u"Time", 0);
  }
};

// An index outside the fields reads as 0, so positions computed from numbers in the text need no
// check of their own. They are 64-bit to keep those sums from overflowing.
int32_t FieldInt(const std::vector<std::u16string>& f, int64_t i) {
  return i >= 0 && i < static_cast<int64_t>(f.size()) ? TextToIntDef(f[static_cast<size_t>(i)], 0) : 0;
}
double FieldFloat(const std::vector<std::u16string>& f, int64_t i) {
  return i >= 0 && i < static_cast<int64_t>(f.size()) ? TByteString::FromText(f[static_cast<size_t>(i)]).ToFloatDef(0)
                                                      : 0;
}

// The key points must be in shown order, since from and to are positions in that order. The curve
// goes on the key point at from, and those strictly between the two have their grps reduced.
void ApplyKeyPointSpeed(const std::vector<TIniObject*>& keys, const std::vector<TIniObject*>& presets, int32_t from,
                        int32_t to, int32_t kind, const TSpeedCurve& curve) {
  // Key point numbers beyond the object's key points are ignored.
  if (from < 0 || from >= static_cast<int32_t>(keys.size())) return;
  static const char16_t* const kProps[] = {u"Pos", u"Angle", u"Scale"};
  // Runs parallel to kProps and to kKeys in ConvertKeyPointSpeedsAt; all three must keep the same
  // order.
  static const int32_t kGroups[] = {2, 8, 4};
  // Whole percentages, with x2 measured back from the end: the straight line, X1 = 0 and X2 = 1,
  // gives 0 and 0.
  int32_t x1 = RoundToInt(curve.X1 * 100), x2 = 100 - RoundToInt(curve.X2 * 100);
  std::u16string preset;
  // A difference of 1 is accepted because both sides are rounded percentages. The first match
  // wins.
  for (TIniObject* p : presets)
    if (std::abs(ReadInt(p, u"x1", 0) - x1) <= 1 && std::abs(ReadInt(p, u"x2", 0) - x2) <= 1) {
      preset = p->ReadString(u"Preset", u"");
      break;
    }
  TIniObject* first = presets.empty() ? nullptr : presets[0];
  TIniObject* speed = Create<TIniObject>(keys[static_cast<size_t>(from)], u"Speed", first ? first->GetString() : u"");
  // The first preset serves as a template for the remaining keys; the writes below replace what is
  // particular to this curve.
  if (first) speed->AddClonesOf(first);
  speed->WriteString(u"dst", std::u16string(kProps[kind]) + u".t");
  speed->GetValue(u"x1")->SetInteger(x1);
  speed->GetValue(u"x2")->SetInteger(x2);
  // The clone may have brought along the first preset's name, which would be wrong for a curve
  // that matches none.
  if (preset.empty())
    DeleteKey(speed, u"Preset");
  else
    speed->WriteString(u"Preset", preset);
  for (int32_t i = from + 1; i < to && i < static_cast<int32_t>(keys.size()); ++i) {
    TIniObject* key = keys[static_cast<size_t>(i)];
    // A missing grps counts as 255, so a pan leaves 255 - 2 = 253.
    key->GetValue(u"grps")->SetInteger(ReadInt(key, u"grps", 255) - kGroups[kind]);
  }
}

void ConvertKeyPointSpeedsAt(TIniList* list, const std::vector<TIniObject*>& presets, const TKeyPointTimes& times,
                             int32_t depth) {
  if (!list || depth > kMaxIniDepth) return;
  static const char16_t* const kKeys[] = {u"PanSpeed", u"RotateSpeed", u"ZoomSpeed"};
  for (TIniObject* o : ChildObjects(list)) {
    if (TypeIs(o, u"KeyPoint")) continue;
    std::vector<TIniObject*> keys;
    for (TIniObject* k : ChildObjects(o))
      if (TypeIs(k, u"KeyPoint")) keys.push_back(k);
    // Equal times keep their order.
    std::stable_sort(keys.begin(), keys.end(), [&](const TIniObject* a, const TIniObject* b) {
      return times.AbsoluteTime(a) < times.AbsoluteTime(b);
    });
    for (int32_t kind = 0; kind < 3; ++kind) {
      TIniItem* item = o->FindValue(kKeys[kind]);
      if (!item) continue;
      // The first field tells how many fields to pass over before the count, and groups of four
      // follow: from, to, start speed, end speed. "0;1;0;2;0.5;1" passes over none and holds one
      // group, from key point 0 to 2 with speeds 0.5 and 1.
      std::vector<std::u16string> p = Split(item->GetString(), u';');
      int64_t b = FieldInt(p, 0);
      int64_t n = FieldInt(p, b + 1);
      // A count beyond the fields present reads only zeros: stop at the fields.
      for (int64_t j = 0; j < n && b + 2 + 4 * j < static_cast<int64_t>(p.size()); ++j) {
        int32_t from = FieldInt(p, b + 2 + 4 * j), to = FieldInt(p, b + 3 + 4 * j);
        double f = FieldFloat(p, b + 4 + 4 * j), g = FieldFloat(p, b + 5 + 4 * j);
        // Speeds 0 and 1 make the straight line, which needs no Speed object.
        if (from < to && !(std::fabs(f) <= 0.000001 && std::fabs(g - 1) <= 0.000001))
          ApplyKeyPointSpeed(keys, presets, from, to, kind, MakeSpeedCurve(f, g));
      }
      FreeItem(item);
    }
    ConvertKeyPointSpeedsAt(o, presets, times, depth + 1);
  }
}

void ConvertColorisationAt(TIniList* list, int32_t depth) {
  if (!list || depth > kMaxIniDepth) return;
  for (TIniObject* o : ChildObjects(list)) {
    if (!TypeIs(o, u"KeyPoint")) {
      ConvertColorisationAt(o, depth + 1);
      continue;
    }
    TIniItem* item = o->FindValue(u"Colorisation");
    if (!item) continue;
    std::vector<std::u16string> f = Split(item->GetString(), u',');
    // "255,128,0,500" gives the colour "#FF8000" and the amount 50, as the fourth field is in
    // tenths. With any other number of fields no filter is made, but the old text is still
    // removed.
    if (f.size() == 4) {
      auto channel = [&](size_t i) { return std::clamp(TextToIntDef(f[i], 0), 0, 255); };
      static const char16_t kHex[] = u"0123456789ABCDEF";
      std::u16string colour = u"#";
      for (size_t i = 0; i < 3; ++i) {
        colour += kHex[channel(i) >> 4];
        colour += kHex[channel(i) & 15];
      }
      TIniObject* filter = Create<TIniObject>(o, u"Colorization", u"Filter");
      filter->GetValue(u"Amount")->SetInteger(RoundToInt(TextToIntDef(f[3], 0) * 0.1));
      filter->WriteString(u"Color", colour);
      filter->WriteString(u"Preset", u"Custom");
    }
    FreeItem(item);
  }
}

// ref "default": the show's transition; "quick": none; otherwise the slide's own.
int32_t TransitionLength(TIniList* slide, TIniList* showEffect) {
  TIniObject* effect = FindEffectObject(slide, false);
  std::u16string ref = TIniList::ReadString(effect, u"ref", u"");
  if (ref == u"default") return ReadInt(showEffect, u"time", 2000);
  if (ref == u"quick") return 0;
  return ReadInt(effect, u"time", 2000);
}

// Takes at most three presets, and none when the section or its object is missing; curves are then
// written without a template. The pointers stay owned by the mods tree.
std::vector<TIniObject*> SpeedPresets(const TIniFile* mods) {
  std::vector<TIniObject*> presets;
  TIniObject* speed = TIniList::FindObject(mods ? mods->FindSection(u"Speed") : nullptr, u"Speed");
  for (TIniObject* p = TIniList::GetFirstObject(speed); p && presets.size() < 3; p = speed->GetNextObject(p))
    presets.push_back(p);
  return presets;
}

}  // namespace

TSpeedCurve MakeSpeedCurve(double f, double g) {
  // The ease table: the row (start speed) gives the first control point, the column
  // (end speed) the second; row 0 with column 100 is the straight line.
  auto cut = [](double v) { return std::isfinite(v) ? std::clamp(std::trunc(v), -1.0e6, 1.0e6) : 0.0; };
  // Speeds 0.5 and 1 give row 49 and column 100, so u = 125 and v = 0, and the curve has X1 = 0.49
  // and X2 = 1. The cut above bounds the number before the cast, which would be undefined for
  // values outside int32.
  int32_t row = std::clamp(static_cast<int32_t>(cut(f * 99)), 0, 100);
  int32_t column = std::clamp(static_cast<int32_t>(cut(g * 99)) + 1, 0, 100);
  int32_t u = RoundToInt(255.0 * row / 100), v = RoundToInt(255.0 * (100 - column) / 100);
  TSpeedCurve curve;
  curve.X1 = u / 255.0;
  curve.X2 = 1 - v / 255.0;
  return curve;
}

void ConvertKeyPointSpeeds(TIniList* list, const std::vector<TIniObject*>& presets, int32_t slideLength,
                           int32_t prevEffectLength, int32_t nextEffectLength) {
  TKeyPointTimes times{slideLength, prevEffectLength, nextEffectLength};
  ConvertKeyPointSpeedsAt(list, presets, times, 0);
}

void ConvertColorisation(TIniList* list) { ConvertColorisationAt(list, 0); }

void UpgradeKeyPointSpeeds(TIniFile* tree, const std::u16string& modsFolder) {
  Ref<TIniFile> mods = MakeRef<TIniFile>();
  std::u16string modsFile = modsFolder + u"mods.ini";
  if (!modsFolder.empty() && FileExists(modsFile)) mods->LoadFromFile(modsFile);
  std::vector<TIniObject*> presets = SpeedPresets(mods.Get());
  TIniList* times = tree->GetSection(u"times");
  TIniList* showEffect = FindEffectObject(tree->FindSection(u"main"), false);

  // Carries the transition between two slides from one call to the next, which relies on the
  // slides being visited in ascending order.
  int32_t next = 0;
  ForEachSlide(tree, [&](TIniList* slide, int32_t n) {
    // The slide's end less its start: 5000 and 12000 give 7000. The 64-bit difference is clamped
    // to int32 further down.
    int64_t length = static_cast<int64_t>(ReadInt(times, u"opt_synchpos" + IntToText(n), 0)) -
                     ReadInt(times, u"opt_synchpos" + IntToText(n - 1), 0);
    // The first slide has no predecessor to take the length from, so its own transition is looked
    // up.
    int32_t prev = n > 1 ? next : TransitionLength(slide, showEffect);
    TIniList* following = tree->FindSection(u"Slide" + IntToText(n + 1));
    next = following ? TransitionLength(following, showEffect) : 0;
    TIniObject* root = GetSlideRootObject(slide);
    ConvertKeyPointSpeeds(root, presets, static_cast<int32_t>(std::clamp<int64_t>(length, INT32_MIN, INT32_MAX)), prev,
                          next);
    ConvertColorisation(root);
  });
  // Effect sections, dialogs, and the show's own sections too.
  TSectionList* sections = tree->Sections();
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i) {
    TIniList* section = sections->GetSection(i);
    // Names beginning with "slide" in any letter case are left out, so that slides are not
    // measured again with the wrong lengths.
    if (LowerCase(section->GetName()).rfind(u"slide", 0) == 0) continue;
    TIniObject* root = GetSlideRootObject(section);
    // These sections have no neighbouring transitions, so both effect lengths are 0 and
    // CustomEffTime stands for the slide's length.
    ConvertKeyPointSpeeds(root, presets, ReadInt(section, u"CustomEffTime", 2000), 0, 0);
    ConvertColorisation(root);
  }
}

}  // namespace qv
