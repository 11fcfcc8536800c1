/*
 * Turns the older transition settings of a project tree into a transition library in three stages.
 * The first folds flat option keys of the show and its slides into "TheEffect" objects holding
 * comma-separated strings, the second swaps the file names of custom transitions for the names of
 * imported "effect_" sections, and the third splits the strings into named keys. Each stage reads
 * what the one before it wrote, so their order and the field positions inside the strings must
 * agree. Slides have to be converted before the show, because ConvertSlideTransition still reads
 * "opt_fx_" keys of main that ConvertShowTransitions deletes.
 */
#include "legacy_import/UpgradeTransitions.h"

#include <algorithm>
#include <string>

#include "core/Paths.h"
#include "data/ValueConverters.h"
#include "legacy_import/KroUpgrade.h"
#include "legacy_import/TreeValues.h"
#include "legacy_import/UpgradeSlideObjects.h"
#include "legacy_import/UpgradeTreeUtils.h"
#include "scene/FileAccessor.h"
#include "scene/TreeUtils.h"

namespace qv {

using namespace tree_values;
using namespace upgrade_tree;

// ---------------------------------------------------------------- transitions

namespace {

std::u16string B(bool flag) { return flag ? u"1" : u"0"; }

bool Has(const std::u16string& text, char16_t c) { return text.find(c) != std::u16string::npos; }

// An older option: its text, the key then deleted.
std::u16string TakeText(TIniList* list, const std::u16string& key) {
  // GetValue has to hand back an item even for an absent key, since the result is used unchecked.
  // The text is copied out before FreeItem, which may release the item.
  TIniItem* item = list->GetValue(key);
  std::u16string text = item->GetString();
  FreeItem(item);
  return text;
}
TByteString TakeRaw(TIniList* list, const std::u16string& key) {
  TIniItem* item = list->GetValue(key);
  TByteString bytes = item->GetValue();
  FreeItem(item);
  return bytes;
}
double TakeFloat(TIniList* list, const std::u16string& key, double def) {
  TIniItem* item = list->GetValue(key);
  double value = item->GetFloat(def);
  FreeItem(item);
  return value;
}

// Flags 1..8 (index 0 unused) of a digit option.
struct TFlags {
  bool F[10] = {};
  bool operator[](int i) const { return F[i]; }
};
// A digit sets its flag wherever it stands in the text: "137" sets 1, 3 and 7. With enabled false
// all flags stay clear, which is how a switched-off show ends up with its variants at 0.
TFlags DigitFlags(const std::u16string& text, bool enabled) {
  TFlags f;
  for (int j = 1; j <= 9; ++j) f.F[j] = enabled && Has(text, static_cast<char16_t>(u'0' + j));
  return f;
}
// Letters count from "a", so "ac" sets 1 and 3 and "h" sets 8.
TFlags LetterFlags(const std::u16string& text, bool enabled) {
  TFlags f;
  for (int j = 1; j <= 8; ++j) f.F[j] = enabled && Has(text, static_cast<char16_t>(u'a' + j - 1));
  return f;
}

// The two leading digits tell whether a variant from 1..4 or from 5..8 is set; the eight after the
// comma merge j with j + 4. With r[6] alone the result is "01,01000000".
std::u16string CurlingFlags(const TFlags& r, const TFlags& q) {
  bool first = r[1] || r[2] || r[3] || r[4] || q[1] || q[2] || q[3] || q[4];
  bool second = r[5] || r[6] || r[7] || r[8] || q[5] || q[6] || q[7] || q[8];
  return B(first) + B(second) + u"," + B(q[1] || q[5]) + B(r[2] || r[6]) + B(q[2] || q[6]) + B(r[1] || r[5]) +
         B(r[3] || r[7]) + B(q[4] || q[8]) + B(r[4] || r[8]) + B(q[3] || q[7]);
}

// The leading digits stand for d or e1 and for l or e2. The nine after the comma merge d and l in
// a fixed order, with e1 or e2 in the fifth place: d[1] alone gives "10,010000000".
std::u16string HourhandFlags(const TFlags& d, const TFlags& l, bool e1, bool e2) {
  bool anyD = e1, anyL = e2;
  for (int j = 1; j <= 8; ++j) anyD = anyD || d[j], anyL = anyL || l[j];
  auto x = [&](int j) { return B(d[j] || l[j]); };
  return B(anyD) + B(anyL) + u"," + x(8) + x(1) + x(5) + x(4) + B(e1 || e2) + x(2) + x(7) + x(3) + x(6);
}

// The s flags feed the first leading digit and the t flags the second; each digit after the comma
// merges the two for one shape. With s2 alone the result is "10,010".
std::u16string ShapesFlags(bool s1, bool s2, bool s3, bool t1, bool t2, bool t3) {
  return B(s1 || s2 || s3) + B(t1 || t2 || t3) + u"," + B(s1 || t1) + B(s2 || t2) + B(s3 || t3);
}

// P1..P8 in the given order.
std::u16string Ordered(const bool (&p)[9], std::initializer_list<int> order) {
  std::u16string text;
  for (int i : order) text += B(p[i]);
  return text;
}
// Each list gives, per output digit, the index in p it is read from. For gates p[5] comes third,
// so it alone gives "00100000"; for push p[1] alone gives "0010".
const std::initializer_list<int> kGatesOrder = {1, 3, 5, 7, 2, 4, 6, 8};
const std::initializer_list<int> kPageOrder = {6, 4, 7, 2, 1, 8, 3, 5};
const std::initializer_list<int> kPushOrder = {4, 2, 1, 3};

// Writes all of p[1] to p[8], so a caller can reuse the same array without clearing it.
void PairFlags(bool (&p)[9], const TFlags& a, const TFlags& b) {
  for (int j = 1; j <= 4; ++j) p[j] = a[j], p[j + 4] = b[j];
}

std::u16string FloatText(double v) { return FloatToIniText(v); }

// The slide keys of the older per-slide parameters.
const char16_t* const kSlideEffectKeys[] = {
    u"EffectMosaicDX",     u"EffectMosaicDY",       u"EffectMosaicSC",        u"EffectBroomOffset",
    u"EffectRollVariants", u"EffectRollDiameter",   u"EffectRollUseBackColor", u"EffectRollBackColor",
    u"EffectRoll3D",       u"EffectRollCurving",    u"EffectFlipCurving",     u"EffectFlipCenter",
    u"EffectFlipSmooth",   u"EffectSwapDepth",      u"EffectSwapWidth",       u"EffectSwapMaxAngle"};

// One built-in transition: Name is both the key of its packed string and the name and type of the
// object that replaces it. Fields must follow the order in which ConvertShowTransitions joins the
// values.
struct TLibraryEntry {
  const char16_t* Name;
  const char16_t* Key;
  std::vector<const char16_t*> Fields;  // empty: the whole value is Key
  const char16_t* Group;
  int32_t StdIdx;
  // Whether the object receives its own copy of the show's "smoothline" value.
  bool Smoothline;
};

// Built once, on the first call. For hourhand the packed "10,010000000,0.2" yields action "10",
// direction "010000000" and offset "0.2".
const std::vector<TLibraryEntry>& LibraryTable() {
  static const std::vector<TLibraryEntry> table = {
      {u"dissolve", u"checked", {}, u"GroupBasic", 2, false},
      {u"hourhand", u"action,direction", {u"action", u"direction", u"offset"}, u"GroupStandart", 4, true},
      {u"shapes", u"action,direction", {u"action", u"direction", u"centerx", u"centery"}, u"GroupStandart", 5, true},
      {u"gates", u"direction", {}, u"GroupStandart", 6, true},
      {u"page", u"direction", {}, u"GroupStandart", 7, true},
      {u"mosaic", u"checked", {u"checked", u"cols", u"rows", u"appearence"}, u"GroupStandart", 8, false},
      {u"push", u"direction", {}, u"GroupStandart", 9, false},
      {u"slide", u"direction", {}, u"GroupStandart", 10, false},
      {u"curling",
       u"action,direction",
       {u"action", u"direction", u"pipe", u"radius", u"usecolor", u"color", u"usevolume", u"3dvolume"},
       u"GroupStandart",
       11,
       false},
      {u"flip", u"direction", {u"direction", u"3dvolume", u"spin_center", u"nonlinear_speed"}, u"Group3D", 12, false},
      {u"swap", u"direction", {u"direction", u"depth", u"distance", u"angle"}, u"Group3D", 13, false},
  };
  return table;
}

// The stored bytes split at ",", each field unchanged.
std::vector<TByteString> RawFields(const TByteString& value) {
  // Starting with one part means that an empty value yields one empty field and that "a,,b" yields
  // three.
  std::vector<std::string> parts(1);
  const uint8_t* bytes = value.Data();
  for (int32_t i = 0; i < value.Length(); ++i)
    if (bytes[i] == ',')
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(bytes[i]);
  std::vector<TByteString> fields;
  for (const std::string& part : parts) fields.push_back(TByteString::FromBytes(part));
  return fields;
}

// A string with fewer fields than expected gives empty values for the rest instead of reading past
// the end.
TByteString Field(const std::vector<TByteString>& f, size_t i) { return i < f.size() ? f[i] : TByteString(); }

// Lists the "custom" keys that exist below count, not the numbers up to it, so gaps are skipped
// and a huge stored count costs nothing.
std::vector<int32_t> CustomIndices(const TIniList* list, int32_t count) {
  if (count <= 0) return {};
  return IndexedKeys(list, u"custom", 0, count - 1);
}

// The caption is read from section "effect_" + name, so that section must have been imported
// before the entry is made.
TIniObject* NewCustomEntry(TIniList* effects, TIniFile* tree, const std::u16string& name, const TByteString& checked) {
  TIniObject* entry = Create<TIniObject>(effects, name, u"custom");
  entry->WriteString(u"group", u"GroupCustom");
  entry->GetValue(u"caption")->SetValue(
      TIniItem::GetValue(TIniList::FindValue(tree->FindSection(u"effect_" + name), u"CustomEffectName")));
  entry->WriteString(u"key", u"checked");
  entry->GetValue(u"checked")->SetValue(checked);
  return entry;
}

}  // namespace

// Each option is read and deleted in one go by the Take helpers, so a text needed twice must be
// kept in a local variable.
void ConvertShowTransitions(TIniList* main) {
  // Transitions count as enabled unless the option says otherwise. When they are off, the variant
  // flags become 0 while parameters such as the roll diameter are still carried over.
  bool enabled = TIniItem::GetBool(main->GetValue(u"opt_fx_enable"), true);
  DeleteKey(main, u"opt_fx_enable");
  TIniObject* e = Create<TIniObject>(main, u"TheEffect", u"AnEffect");
  e->GetValue(u"time")->SetValue(TakeRaw(main, u"opt_fx_time"));
  // Scaled by a thousandth, so 350 becomes 0.35, the same default UpgradeTransitionLibrary falls
  // back on.
  e->GetValue(u"smoothline")->SetFloat(TakeFloat(main, u"opt_fx_smoothline", 350) * 0.001);

  TFlags r = DigitFlags(TakeText(main, u"opt_fx_eff15"), enabled);
  TFlags q = DigitFlags(TakeText(main, u"opt_fx_eff16"), enabled);
  std::u16string curling = CurlingFlags(r, q) + u"," + TakeText(main, u"opt_fx_rollvariants") + u"," +
                           FloatText(TakeFloat(main, u"opt_fx_rolldiameter", 400) * 0.001) + u",";
  curling += TakeText(main, u"opt_fx_rollusebackcolor") + u"," + TakeText(main, u"opt_fx_rollbackcolor") + u",";
  curling += TakeText(main, u"opt_fx_roll3d") + u"," + TakeText(main, u"opt_fx_rollcurving");
  e->WriteString(u"curling", curling);

  std::u16string dissolve = TakeText(main, u"opt_fx_eff3");
  e->WriteString(u"dissolve", !enabled || dissolve.empty() ? u"0" : dissolve);

  // opt_fx_eff12 mixes digits and letters, and both flag sets are drawn from this one copy: "1c"
  // sets digit flag 1 and letter flag 3.
  std::u16string eff12 = TakeText(main, u"opt_fx_eff12"), eff4 = TakeText(main, u"opt_fx_eff4");
  e->WriteString(u"hourhand", HourhandFlags(DigitFlags(eff12, enabled), LetterFlags(eff12, enabled),
                                            enabled && Has(eff4, u'1'), enabled && Has(eff4, u'2')) +
                                  u"," + FloatText(TakeFloat(main, u"opt_fx_broomoffset", 20) * 0.01));

  std::u16string e5 = TakeText(main, u"opt_fx_eff5"), e6 = TakeText(main, u"opt_fx_eff6"),
                 e7 = TakeText(main, u"opt_fx_eff7");
  auto has = [&](const std::u16string& t, char16_t c) { return enabled && Has(t, c); };
  // Each text names one shape, and "1" or "2" in it picks the leading digit: "12" in opt_fx_eff5
  // with the other two empty gives "11,100".
  std::u16string shapes = ShapesFlags(has(e5, u'1'), has(e6, u'1'), has(e7, u'1'), has(e5, u'2'), has(e6, u'2'),
                                      has(e7, u'2'));
  shapes += u"," + TakeText(main, u"opt_fx_center_x") + u"," + TakeText(main, u"opt_fx_center_y");
  e->WriteString(u"shapes", shapes);

  bool p[9] = {};
  PairFlags(p, DigitFlags(TakeText(main, u"opt_fx_eff8"), enabled), DigitFlags(TakeText(main, u"opt_fx_eff9"), enabled));
  e->WriteString(u"gates", Ordered(p, kGatesOrder));
  // The flags of gates still in p are all overwritten here.
  PairFlags(p, DigitFlags(TakeText(main, u"opt_fx_eff10"), enabled),
            DigitFlags(TakeText(main, u"opt_fx_eff11"), enabled));
  e->WriteString(u"page", Ordered(p, kPageOrder));

  std::u16string mosaic = TakeText(main, u"opt_fx_eff2");
  if (!enabled || mosaic.empty()) mosaic = u"0";
  mosaic += u"," + TakeText(main, u"opt_fx_mosaic_dx") + u"," + TakeText(main, u"opt_fx_mosaic_dy") + u"," +
            TakeText(main, u"opt_fx_mosaic_sc");
  e->WriteString(u"mosaic", mosaic);

  // Only p[1] to p[4] matter to kPushOrder, so the second half is filled from an empty flag set.
  auto four = [&](const char16_t* key) {
    bool f[9] = {};
    PairFlags(f, DigitFlags(TakeText(main, key), enabled), TFlags());
    return Ordered(f, kPushOrder);
  };
  e->WriteString(u"push", four(u"opt_fx_eff13"));
  e->WriteString(u"slide", four(u"opt_fx_eff14"));
  std::u16string flip = four(u"opt_fx_eff17");
  flip += u"," + TakeText(main, u"opt_fx_flipcurving") + u"," + TakeText(main, u"opt_fx_flipcenter") + u"," +
          TakeText(main, u"opt_fx_flipsmooth");
  e->WriteString(u"flip", flip);
  std::u16string swap = four(u"opt_fx_eff18");
  swap += u"," + TakeText(main, u"opt_fx_swapdepth") + u"," + TakeText(main, u"opt_fx_swapwidth") + u"," +
          TakeText(main, u"opt_fx_swapmaxangle");
  e->WriteString(u"swap", swap);

  TByteString count = TakeRaw(main, u"opt_fx_custom_count");
  // The count is stored as it was, even where the loop below writes fewer entries; later steps go
  // through CustomIndices, which copes with missing numbers.
  e->GetValue(u"custom_count")->SetValue(count);
  std::vector<std::u16string> chosen = Split(TakeText(main, u"opt_fx_eff19"), u',');
  // Entries beyond the files and choices the show holds would all be empty: the
  // stored count is cut to those.
  int64_t bound = static_cast<int64_t>(chosen.size());
  for (int32_t k = 0; k < main->Count(); ++k) {
    TIniItem* item = main->Item(k);
    std::u16string name = item->IsValue() && !item->Is<TIniList>() ? item->GetName() : std::u16string();
    // The prefix is 13 characters long, and at most nine digits may follow so that the index fits
    // an int32_t.
    if (name.size() <= 13 || !UnicodeSameText(name.substr(0, 13), u"opt_fx_custom") || name.size() > 13 + 9) continue;
    int32_t index = TextToIntDef(name.substr(13), -1);
    if (index >= 0) bound = std::max<int64_t>(bound, static_cast<int64_t>(index) + 1);
  }
  // A count of 5 with "1,0" in opt_fx_eff19 and opt_fx_custom3 as the highest key gives a bound of
  // 4, so custom0 to custom3 are written. A negative count writes none.
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count.ToIntDef(0), bound));
  for (int32_t i = 0; i < n; ++i) {
    // An entry beyond the stored choices gets an empty flag, not "0", unless transitions are
    // switched off.
    std::u16string flag = !enabled ? u"0" : (i < static_cast<int32_t>(chosen.size()) ? chosen[static_cast<size_t>(i)] : u"");
    e->WriteString(u"custom" + IntToText(i), flag + u"," + TakeText(main, u"opt_fx_custom" + IntToText(i)));
  }
  // This option has no counterpart in the effect object, so it is dropped unread.
  DeleteKey(main, u"opt_fx_eff1");
}

// Effect_Class picks the transition and Effect_Type its variant; both are rewritten into the same
// string layouts the show uses, through the same flag builders.
void ConvertSlideTransition(TIniList* slide, TIniList* main) {
  TIniObject* e = Create<TIniObject>(slide, u"TheEffect", u"AnEffect");
  bool personal = ReadBool(slide, u"Pers_Effect", false);
  DeleteKey(slide, u"Pers_Effect");
  // Without personal settings the slide just follows the show, and its other older keys stay where
  // they are.
  if (!personal) {
    e->WriteString(u"EffectClass", u"default");
    return;
  }
  // A slide without its own value takes the show's, which is why main must still hold
  // opt_fx_smoothline at this point.
  double smooth = ReadBool(slide, u"EffectUseSmoothline", false) ? ReadFloat(slide, u"EffectSmoothline", 350)
                                                                : ReadFloat(main, u"opt_fx_smoothline", 350);
  e->GetValue(u"EffectSmoothline")->SetFloat(smooth * 0.001);
  RawCopy(e, u"EffectTime", slide->FindValue(u"EffectTime"));
  for (const char16_t* key : {u"EffectUseSmoothline", u"EffectSmoothline", u"EffectTime"}) DeleteKey(slide, key);

  std::u16string classText = slide->ReadString(u"Effect_Class", u"");
  std::u16string typeText = slide->ReadString(u"Effect_Type", u"");
  // Text that is not a number becomes 0. A letter variant therefore leaves t at 0, which matches
  // no numbered variant, and is recognised through letter instead.
  int32_t c = TextToIntDef(classText, 0), t = TextToIntDef(typeText, 0);
  char16_t letter = typeText.size() == 1 ? typeText[0] : 0;
  auto key = [&](const char16_t* name) { return slide->ReadString(name, u""); };
  std::u16string effectClass, params;
  bool p[9] = {};
  // Sets one half of p, at most one flag in it; the other half keeps its initial false.
  auto typeFlags = [&](bool on, int offset) {
    for (int j = 1; j <= 4; ++j) p[j + offset] = on && t == j;
  };
  // For a custom transition the type is an index into the show's list, so the file name is fetched
  // from main's opt_fx_custom key of that number. ImportCustomTransitions later replaces it with a
  // section name.
  if (classText == u"18") {
    effectClass = u"custom";
    params = TIniList::ReadString(main, u"opt_fx_custom" + typeText, u"");
    for (const char16_t* k : {u"CoverMode", u"TransparentBg", u"CustomEffBg"}) RawCopy(e, k, slide->FindValue(k));
  } else if (c == -1) {
    effectClass = u"defowntime";
  } else if (c == 0) {
    effectClass = u"quick";
  } else if (c == 1) {
    effectClass = u"mosaic";
    params = u"1," + key(u"EffectMosaicDX") + u"," + key(u"EffectMosaicDY") + u"," + key(u"EffectMosaicSC");
  } else if (c == 2) {
    effectClass = u"dissolve";
    params = u"1";
  } else if (c == 3 || c == 11) {
    // Class 3 only knows types 1 and 2, passed as e1 and e2; class 11 takes a digit 1..8 or a
    // letter a..h. Class 11 with type "c" gives "01,000000010".
    effectClass = u"hourhand";
    TFlags d, l;
    for (int j = 1; j <= 8; ++j) {
      d.F[j] = c == 11 && t == j;
      l.F[j] = c == 11 && letter == u'a' + j - 1;
    }
    params = HourhandFlags(d, l, c == 3 && t == 1, c == 3 && t == 2) + u"," +
             FloatText(ReadFloat(slide, u"EffectBroomOffset", 20) * 0.01);
  } else if (c >= 4 && c <= 6) {
    // The class chooses the shape and the type the leading digit, so class 5 with type 2 starts
    // with "01,010".
    effectClass = u"shapes";
    params = B(t == 1) + B(t == 2) + u"," + B(c == 4) + B(c == 5) + B(c == 6) + u"," + key(u"EffectCenterX") + u"," +
             key(u"EffectCenterY");
  } else if (c == 7 || c == 8) {
    effectClass = u"gates";
    typeFlags(c == 7, 0);
    typeFlags(c == 8, 4);
    params = Ordered(p, kGatesOrder);
  } else if (c == 9 || c == 10) {
    // Class 10 fills the upper half of p: type 2 sets p[6], which comes first in kPageOrder and
    // gives "10000000".
    effectClass = u"page";
    typeFlags(c == 9, 0);
    typeFlags(c == 10, 4);
    params = Ordered(p, kPageOrder);
  } else if (c == 12 || c == 13 || c == 16 || c == 17) {
    effectClass = c == 12 ? u"push" : c == 13 ? u"slide" : c == 16 ? u"flip" : u"swap";
    typeFlags(true, 0);
    params = Ordered(p, kPushOrder);
    if (c == 16) params += u"," + key(u"EffectFlipCurving") + u"," + key(u"EffectFlipCenter") + u"," + key(u"EffectFlipSmooth");
    if (c == 17) params += u"," + key(u"EffectSwapDepth") + u"," + key(u"EffectSwapWidth") + u"," + key(u"EffectSwapMaxAngle");
  } else if (c == 14 || c == 15) {
    effectClass = u"curling";
    // Class 14 fills r and class 15 fills q, so class 15 with type 5 starts with "01,10000000".
    TFlags r, q;
    for (int j = 1; j <= 8; ++j) r.F[j] = c == 14 && t == j, q.F[j] = c == 15 && t == j;
    params = CurlingFlags(r, q) + u"," + key(u"EffectRollVariants") + u"," +
             FloatText(ReadFloat(slide, u"EffectRollDiameter", 400) * 0.001) + u"," + key(u"EffectRollUseBackColor") +
             u"," + key(u"EffectRollBackColor") + u"," + key(u"EffectRoll3D") + u"," + key(u"EffectRollCurving");
  } else {
    // A class this program never wrote: the show's own transition.
    effectClass = u"default";
  }
  e->WriteString(u"EffectClass", effectClass);
  // The classes default, quick and defowntime carry no parameters and get no key.
  if (!params.empty()) e->WriteString(u"EffectParams", params);
  // Deleted only now, because the branches above read these keys while building params.
  for (const char16_t* k : kSlideEffectKeys) DeleteKey(slide, k);
  for (const char16_t* k : {u"EffectCenterX", u"EffectCenterY", u"CoverMode", u"TransparentBg", u"CustomEffBg",
                            u"Effect_Class", u"Effect_Type"})
    DeleteKey(slide, k);
}

// newName is assigned only once the file has been found, so a false result leaves the caller's
// text as it was.
bool ImportCustomEffect(TIniFile* tree, const std::u16string& fileName, const std::u16string& projectFileName,
                        std::u16string& newName) {
  if (fileName.empty()) return false;
  std::u16string path = ApplyPathModifiers(fileName);
  // A project moved to another folder may still have the file next to it, so the bare file name is
  // tried there.
  if (!FileExists(path)) path = IncludeTrailingBackslash(ExtractFileDir(projectFileName)) + ExtractFileName(path);
  if (!FileExists(path)) return false;
  Ref<TIniFile> source = MakeRef<TIniFile>();
  source->LoadFromFile(path);
  newName = NewGuidText();
  TIniList* s = tree->GetSection(u"effect_" + newName);
  TIniList* em = source->GetSection(u"main");
  // The first slide of the source becomes the section. Size and background are kept in the
  // source's main section, so they are copied over afterwards and win over equal keys of the
  // slide.
  s->Assign(source->FindSection(u"slide1"));
  RawCopy(s, u"opt_scr_width", em->FindValue(u"opt_scr_width"));
  RawCopy(s, u"opt_scr_height", em->FindValue(u"opt_scr_height"));
  if (ReadInt(s, u"CustomEffBg", 0) != 0)
    s->GetValue(u"bstyle")->SetInteger(4);
  else
    RawCopy(s, u"bstyle", em->FindValue(u"opt_bstyle"));
  // With colour style 1 the background colour is taken from opt_bname, otherwise from opt_bcolor1.
  RawCopy(s, u"bcolor", em->FindValue(ReadInt(em, u"opt_bcolorStyle", 0) == 1 ? u"opt_bname" : u"opt_bcolor1"));
  for (const char16_t* k : {u"bcolor1", u"bcolor2", u"bfn", u"bsize", u"bcolorStyle"})
    RawCopy(s, k, em->FindValue(u"opt_" + std::u16string(k)));
  s->GetValue(u"CustomEffTime")->SetInteger(ReadInt(em, u"opt_synchpos1", 2000));
  RawCopy(s, u"CustomEffectName", em->FindValue(u"CustomEffectName"));
  ReorderCropFields(s);
  ConvertCommentTexts(s);
  MakeSlideRoot(s);
  return true;
}

// Works in two ways: a project that is itself an effect gets one library entry for its own first
// slide, while an ordinary project has the files it refers to imported and its references renamed.
void ImportCustomTransitions(TIniFile* tree, const std::u16string& projectFileName, bool asEffectSource) {
  TIniList* main = tree->GetSection(u"main");
  TIniObject* e = FindEffectObject(main, false);
  if (!e) return;
  if (asEffectSource) {
    // One identifier names the entry, its "slide_1" value and the section renamed below; the three
    // must match for the entry to lead to its slide.
    std::u16string g = NewGuidText();
    TIniObject* y = Create<TIniObject>(e, g, u"custom");
    y->WriteString(u"caption", main->ReadString(u"CustomEffectName", u""));
    y->WriteString(u"group", u"GroupCustom");
    y->WriteString(u"key", u"checked");
    y->WriteString(u"slide_1", g);
    y->WriteString(u"checked", u"1");
    TIniList* s1 = tree->FindSection(u"Slide1");
    if (ReadInt(s1, u"CustomEffBg", 0) != 0)
      y->GetValue(u"bstyle")->SetInteger(4);
    else
      RawCopy(y, u"bstyle", main->FindValue(u"opt_bstyle"));
    RawCopy(y, u"bcolor", main->FindValue(ReadInt(main, u"opt_bcolorStyle", 0) == 1 ? u"opt_bname" : u"opt_bcolor1"));
    for (const char16_t* k : {u"bcolor1", u"bcolor2", u"bfn", u"bsize", u"bcolorStyle"})
      RawCopy(y, k, main->FindValue(u"opt_" + std::u16string(k)));
    // Without a first slide the entry remains, but there is no section to fill or rename.
    if (!s1) return;
    RawCopy(y, u"TransparentBg", s1->FindValue(u"TransparentBg"));
    RawCopy(y, u"CustomEffBg", s1->FindValue(u"CustomEffBg"));
    RawCopy(s1, u"opt_scr_width", main->FindValue(u"opt_scr_width"));
    RawCopy(s1, u"opt_scr_height", main->FindValue(u"opt_scr_height"));
    s1->GetValue(u"CustomEffTime")->SetInteger(ReadInt(main, u"opt_synchpos1", 2000));
    // The section is renamed, not copied, so it is no longer found as "Slide1" afterwards.
    s1->SetName(u"effect_" + g);
    return;
  }
  // Parallel lists from file name to new section name, so that slides using a file from the show's
  // list share its section instead of importing it again.
  std::vector<std::u16string> oldNames, newNames;
  // The indices are gathered before the loop starts, so items can be freed inside it.
  for (int32_t i : CustomIndices(e, ReadInt(e, u"custom_count", 0))) {
    TIniItem* item = e->FindValue(u"custom" + IntToText(i));
    std::vector<std::u16string> f = Split(item->GetString(), u',');
    std::u16string name = f.size() > 1 ? f[1] : std::u16string(), newName;
    if (ImportCustomEffect(tree, name, projectFileName, newName)) {
      oldNames.push_back(name);
      newNames.push_back(newName);
      // The chosen flag in front is kept and only the name changes: "1,name" becomes "1," and the
      // new identifier.
      item->SetString(f[0] + u"," + newName);
    } else {
      // A transition whose file cannot be found leaves the show's list; its number becomes a gap.
      FreeItem(item);
    }
  }
  ForEachSlide(tree, [&](TIniList* slide, int32_t) {
    TIniObject* se = FindEffectObject(slide, false);
    if (!se || !UnicodeSameText(se->ReadString(u"EffectClass", u""), u"custom")) return;
    std::u16string p = se->ReadString(u"EffectParams", u""), newName;
    for (size_t i = 0; i < oldNames.size(); ++i)
      if (oldNames[i] == p) {
        se->WriteString(u"EffectParams", newNames[i]);
        return;
      }
    // The slide names a file outside the imported ones, so it is tried here. If that fails the
    // slide falls back to dissolve, whose leftover parameters the library step discards.
    if (ImportCustomEffect(tree, p, projectFileName, newName))
      se->WriteString(u"EffectParams", newName);
    else
      se->WriteString(u"EffectClass", u"dissolve");
  });
}

// Expects the names in the packed strings to be section names already, so it has to follow
// ImportCustomTransitions.
void UpgradeTransitionLibrary(TIniFile* tree) {
  TIniObject* e = FindEffectObject(tree->FindSection(u"main"), false);
  if (!e) return;
  double smooth = ReadFloat(e, u"smoothline", 0.35);
  DeleteKey(e, u"smoothline");
  for (const TLibraryEntry& entry : LibraryTable()) {
    // The packed string goes before the object is created, since the object takes over its name.
    TIniItem* old = e->FindValue(entry.Name);
    TByteString value = TIniItem::GetValue(old);
    FreeItem(old);
    TIniObject* o = Create<TIniObject>(e, entry.Name, entry.Name);
    o->WriteString(u"caption", entry.Name);
    o->WriteString(u"group", entry.Group);
    o->WriteString(u"key", entry.Key);
    o->GetValue(u"stdidx")->SetInteger(entry.StdIdx);
    if (entry.Fields.empty()) {
      o->GetValue(entry.Key)->SetValue(value);
    } else {
      std::vector<TByteString> f = RawFields(value);
      // Fields are matched by position: shapes "10,010,50,50" gives action "10", direction "010"
      // and 50 for both centres.
      for (size_t i = 0; i < entry.Fields.size(); ++i) o->GetValue(entry.Fields[i])->SetValue(Field(f, i));
    }
    if (entry.Smoothline) o->GetValue(u"smoothline")->SetFloat(smooth);
  }
  for (int32_t i : CustomIndices(e, ReadInt(e, u"custom_count", 0))) {
    TIniItem* item = e->FindValue(u"custom" + IntToText(i));
    // Field 0 is the chosen flag and field 1 the section name, which also becomes the name of the
    // library entry.
    std::vector<TByteString> f = RawFields(item->GetValue());
    std::u16string w = Field(f, 1).GetText();
    TIniObject* entry = NewCustomEntry(e, tree, w, Field(f, 0));
    entry->WriteString(u"slide_1", w);
    FreeItem(item);
  }
  ForEachSlide(tree, [&](TIniList* slide, int32_t) {
    TIniObject* se = FindEffectObject(slide, false);
    if (!se) return;
    RawCopy(se, u"time", se->FindValue(u"EffectTime"));
    RawCopy(se, u"smoothline", se->FindValue(u"EffectSmoothline"));
    std::u16string cls = se->ReadString(u"EffectClass", u"");
    // The class name serves as the reference to the library object of the same name; custom
    // transitions overwrite it further down.
    RawCopy(se, u"ref", se->FindValue(u"EffectClass"));
    std::vector<TByteString> f = RawFields(TIniItem::GetValue(se->FindValue(u"EffectParams")));
    auto is = [&](const char16_t* name) { return UnicodeSameText(cls, name); };
    // These take no parameters. The empty branch is needed because the last one would treat them
    // as custom, even dissolve, whose table entry has no Fields.
    if (is(u"default") || is(u"defowntime") || is(u"quick") || is(u"dissolve")) {
    } else if (is(u"gates") || is(u"page") || is(u"push") || is(u"slide")) {
      se->GetValue(u"direction")->SetValue(Field(f, 0));
    } else if (is(u"mosaic")) {
      // Field 0 is the flag for being chosen, which matters only in the library, so the slide
      // starts at field 1.
      se->GetValue(u"cols")->SetValue(Field(f, 1));
      se->GetValue(u"rows")->SetValue(Field(f, 2));
      se->GetValue(u"appearence")->SetValue(Field(f, 3));
    } else {
      bool standard = false;
      // Covers hourhand, shapes, curling, flip and swap, whose slide keys get the same names as in
      // the library.
      for (const TLibraryEntry& entry : LibraryTable())
        if (is(entry.Name) && !entry.Fields.empty()) {
          standard = true;
          for (size_t i = 0; i < entry.Fields.size(); ++i) se->GetValue(entry.Fields[i])->SetValue(Field(f, i));
        }
      if (!standard) {
        // A custom transition: the slide refers to its library entry.
        std::u16string name = Field(f, 0).GetText();
        se->GetValue(u"ref")->SetValue(Field(f, 0));
        // A transition imported for a slide alone is not in the library yet. It is added with "0"
        // so that the show itself does not count it as chosen.
        if (!e->FindObject(name)) NewCustomEntry(e, tree, name, TByteString::FromBytes("0"));
      }
    }
    for (const char16_t* k : {u"EffectTime", u"EffectSmoothline", u"EffectClass", u"EffectParams"}) DeleteKey(se, k);
  });
}

}  // namespace qv
