/*
 * Animates a text glyph by glyph from a JSON rule. SetupPhase reads the "in" and "out" parts into
 * a duration, an animator and a list of split rules; Schedule then divides each phase's time
 * through RunStage until every glyph has its own window. SetTime turns a time into progress within
 * those windows and lets the phase's TGlyphAnimator, a set of key-framed values over progress 0 to
 * 1, fill the glyph's draw parameters. Glyphs must be added before SetTimeRange is called, since
 * that is what schedules them. DrawParams runs parallel to Glyphs, found by the glyph's Index.
 */
#include "text/TextTransformer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/Json.h"

namespace qv {

// Indexed by the operation number, so the order must match the go constants. Operations start at 1
// and entry 0 just fills the place. Key is the name used in JSON, and Dims says how many of x, y
// and z are read and written.
const TGlyphOpInfo GlyphOps[7] = {
    {u"", u"", 0, 0, -2147483647, 2147483647},
    {u"pan", u"Pan", 3, 0, -2147483647, 2147483647},
    {u"sz", u"Zoom", 2, 0, -2147483647, 2147483647},
    {u"rot", u"Rotate", 3, 0, -2147483647, 2147483647},
    {u"ctr", u"Center", 2, 0, -2147483647, 2147483647},
    {u"op", u"Opacity", 1, 100, 0, 100},
    {u"blr", u"Blur", 1, 100, 0, 100},
};

// Mode 3 turns both phases on, and ".eq" lets the out phase reuse the in phase's style and groups.
// Each phase takes 30 percent of the time range.
const char* const kDefaultTextRule =
    "{mod:3,in:{ord:1,effstl:\"Linear_Dissolve\",dur:30,glstl:\"Fade\",gl:{g1:{dir:0,time:100}}},"
    "out:{effstl:\".eq\",dur:30}}";

namespace {

TJSONItem* Member(TJSONItem* object, const std::u16string& name) {
  return TJSONList::ItemByName(TJSONItem::GetList(object), name);
}

double FloatOf(TJSONItem* object, const std::u16string& name, double def) {
  TJSONItem* item = Member(object, name);
  return item ? TJSONItem::GetFloat(item, def) : def;
}

// The number goes through a double and a clamp, so a huge value saturates instead of overflowing
// the conversion; one that is not finite gives the default.
int32_t IntOf(TJSONItem* object, const std::u16string& name, int32_t def) {
  TJSONItem* item = Member(object, name);
  if (!item) return def;
  const double v = TJSONItem::GetFloat(item, def);
  return std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, -2147483647.0, 2147483647.0)) : def;
}

void PutMember(TJSONItem* object, const std::u16string& name, TJSONItem* value) {
  TJSONList::PutText(TJSONItem::GetList(object), name, value);
}

// The values of a glyph at rest: zoom and opacity at 100, all else 0. Operations without a
// parameter keep them, and the last parameter of an operation blends towards them.
const float kOpDefaults[7][3] = {{0, 0, 0}, {0, 0, 0}, {100, 100, 0}, {0, 0, 0}, {0, 0, 0}, {100, 0, 0}, {0, 0, 0}};

// Both results are computed before either is stored, as each needs the old pair. A quarter turn
// takes (1, 0) to (0, 1).
void Turn(float& a, float& b, double t) {
  const double c = std::cos(t), s = std::sin(t);
  const double na = a * c - b * s, nb = a * s + b * c;
  a = static_cast<float>(na);
  b = static_cast<float>(nb);
}

}  // namespace

// ---- Glyph animator

TGlyphAnimator::TGlyphAnimator(TJSONItem* json) {
  if (json) LoadFromJson(json);
  if (ParamCount == 0) {
    AddKeyTime(0);
    AddParam(goOpacity, 0);
  }
  std::copy(&kOpDefaults[0][0], &kOpDefaults[0][0] + 21, &OpValues[0][0]);
}

void TGlyphAnimator::Clear() {
  for (auto& list : Lists) list.clear();
  ParamCount = 0;
  KeyTimes.clear();
}

// An index past the stored times counts as the end, 1, so a parameter named "pan7" with two key
// times sits at time 1.
double TGlyphAnimator::KeyTime(int32_t index) const {
  if (index >= 0 && index < static_cast<int32_t>(KeyTimes.size())) return KeyTimes[size_t(index)];
  return index > 0 ? 1.0 : 0.0;
}

int32_t TGlyphAnimator::AddKeyTime(double time) {
  KeyTimes.push_back(time);
  return static_cast<int32_t>(KeyTimes.size()) - 1;
}

// Inserting before the first later key keeps the list sorted by time, which Interpolate relies on;
// equal times keep their order of arrival. The key times must therefore be loaded first. The
// answered reference points into the vector, so it holds just until the next insertion for the
// same operation.
TGlyphAnimator::TParam& TGlyphAnimator::AddParam(int32_t op, int32_t keyIndex) {
  std::vector<TParam>& list = Lists[std::clamp(op, 1, 6)];
  const double t = KeyTime(keyIndex);
  auto at = std::find_if(list.begin(), list.end(), [&](const TParam& p) { return KeyTime(p.KeyIndex) > t; });
  TParam param;
  param.KeyIndex = keyIndex;
  ++ParamCount;
  return *list.insert(at, param);
}

void TGlyphAnimator::LoadFromJson(TJSONItem* json) {
  Clear();
  Easing = static_cast<uint8_t>(std::clamp(IntOf(json, u"sm", 0), 0, 3));
  Aspect = static_cast<float>(FloatOf(json, u"glasp", 0));
  TJSONItem* kf = Member(json, u"kf");
  if (TJSONItem::IsArray(kf)) {
    TJSONList* list = TJSONItem::GetList(kf);
    for (int32_t i = 0; i < TJSONList::GetCount(list); ++i)
      KeyTimes.push_back(TJSONItem::GetFloat(TJSONList::Get(list, i), 0));
  }
  TJSONItem* par = Member(json, u"par");
  TJSONList* members = TJSONItem::GetList(par);
  if (!TJSONItem::IsObject(par)) return;
  for (int32_t i = 0; i < TJSONList::GetCount(members); ++i) {
    TJSONItem* item = TJSONList::Get(members, i);
    if (!TJSONItem::IsObject(item)) continue;
    const std::u16string name = TJSONList::GetName(members, i).GetText();
    // Splits the name into an operation and a key index: "rot2" is a rotation at key 2, and "op"
    // without digits belongs to key 0. Names whose letters match no operation are skipped.
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= u'0' && name[digits - 1] <= u'9') --digits;
    int32_t op = 0;
    for (int32_t k = 1; k <= 6; ++k)
      if (name.compare(0, digits, GlyphOps[k].Key) == 0 && digits == std::char_traits<char16_t>::length(GlyphOps[k].Key))
        op = k;
    if (op == 0) continue;
    int64_t keyIndex = 0;
    // Stopping once the index reaches a million keeps it below ten million, so a long run of
    // digits cannot overflow.
    for (size_t c = digits; c < name.size() && keyIndex < 1000000; ++c) keyIndex = keyIndex * 10 + (name[c] - u'0');
    TParam& p = AddParam(op, static_cast<int32_t>(keyIndex));
    p.Value[0] = static_cast<float>(FloatOf(item, u"x", 0));
    if (GlyphOps[op].Dims >= 2) p.Value[1] = static_cast<float>(FloatOf(item, u"y", 0));
    if (GlyphOps[op].Dims >= 3) p.Value[2] = static_cast<float>(FloatOf(item, u"z", 0));
  }
}

bool TGlyphAnimator::LoadFromJsonText(const TByteString& text) {
  // Text that does not parse leaves the present keys and parameters untouched, because clearing
  // happens in LoadFromJson.
  Ref<TJSONItem> json = Ref<TJSONItem>::Adopt(ParseJson(text));
  if (!json) return false;
  LoadFromJson(json.Get());
  return true;
}

TJSONItem* TGlyphAnimator::SaveToJson() const {
  TJSONItem* json = NewJsonObject();
  if (Easing != 0) PutMember(json, u"sm", NewJsonInteger(Easing));
  if (Aspect > 0) PutMember(json, u"glasp", NewJsonFloat(Aspect, 5));
  TJSONItem* kf = NewJsonArray();
  for (double t : KeyTimes) TJSONList::Add(TJSONItem::GetList(kf), NewJsonFloat(t, 5));
  PutMember(json, u"kf", kf);
  TJSONItem* par = nullptr;
  for (int32_t op = 1; op <= 6; ++op) {
    for (const TParam& p : Lists[op]) {
      // "par" is made with the first parameter, so an animator without parameters writes none.
      if (!par) {
        par = NewJsonObject();
        PutMember(json, u"par", par);
      }
      // Named by the key index the parameter belongs to, as loading reads it back.
      TJSONItem* item = NewJsonObject();
      PutMember(item, u"x", NewJsonFloat(p.Value[0], 5));
      // A zero y or z is left out, since loading reads a missing one as 0.
      if (GlyphOps[op].Dims >= 2 && p.Value[1] != 0) PutMember(item, u"y", NewJsonFloat(p.Value[1], 5));
      if (GlyphOps[op].Dims >= 3 && p.Value[2] != 0) PutMember(item, u"z", NewJsonFloat(p.Value[2], 5));
      PutMember(par, std::u16string(GlyphOps[op].Key) + IntToText(p.KeyIndex), item);
    }
  }
  return json;
}

// Blends between the parameters on either side of e in the sorted list. Up to the first key its
// value is held; after the last key the target is the resting value at time 1, which SetProgress
// must already have put into OpValues. A lone opacity of 0 at key 0 gives 25 at e = 0.25.
void TGlyphAnimator::Interpolate(int32_t op, double e) {
  const std::vector<TParam>& list = Lists[op];
  if (list.empty()) return;
  size_t k = 0;
  double fraction = 0;
  const TParam* q = nullptr;
  if (e > KeyTime(list[0].KeyIndex)) {
    while (k + 1 < list.size() && !(KeyTime(list[k].KeyIndex) <= e && e < KeyTime(list[k + 1].KeyIndex))) ++k;
    q = k + 1 < list.size() ? &list[k + 1] : nullptr;
    const double tp = KeyTime(list[k].KeyIndex), tq = q ? KeyTime(q->KeyIndex) : 1.0;
    // A parameter whose key is at the end has no span left; the test avoids dividing by zero and
    // holds its value.
    fraction = tq - tp > 0 ? (e - tp) / (tq - tp) : 0;
  }
  const TParam& p = list[k];
  float* value = OpValues[op];
  const int32_t dims = GlyphOps[op].Dims;
  if (fraction >= 1) {
    if (q) std::copy(q->Value, q->Value + 3, value);
  } else if (fraction > 0) {
    float target[3];
    std::copy(q ? q->Value : value, (q ? q->Value : value) + 3, target);
    for (int32_t c = 0; c < dims; ++c) value[c] = static_cast<float>(p.Value[c] + (target[c] - p.Value[c]) * fraction);
  } else {
    std::copy(p.Value, p.Value + 3, value);
  }
}

void TGlyphAnimator::SetProgress(double x) {
  Raw = x;
  // The negated test sends NaN to 0 as well. Curve 1 starts slowly (0.5 becomes 0.25), curve 2
  // ends slowly (0.5 becomes 0.75) and curve 3 does both (0.25 becomes 0.125).
  if (!(x > 0)) x = 0;
  else if (x >= 1) x = 1;
  else if (Easing == 1) x = x * x;
  else if (Easing == 2) x = 1 - (1 - x) * (1 - x);
  else if (Easing == 3) x = x <= 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x);
  Eased = x;
  std::copy(&kOpDefaults[0][0], &kOpDefaults[0][0] + 21, &OpValues[0][0]);
  // At either end, or without parameters, opacity alone follows the progress and the other
  // operations keep their resting values.
  if (!(Eased > 0 && Eased < 1) || ParamCount == 0) {
    OpValues[goOpacity][0] = static_cast<float>(Eased * 100);
    return;
  }
  for (int32_t op = 6; op >= 1; --op) Interpolate(op, Eased);
}

void TGlyphAnimator::ResetDrawParams(TGlyphDrawParams& p, const TFloatPoint& position, float value) {
  p = TGlyphDrawParams();
  p.Opacity = value;
  p.X = position.x;
  p.Y = position.y;
}

void TGlyphAnimator::Compute(TGlyphDrawParams& p, const TFloatPoint& position, const TFloatPoint& size) const {
  if (!(Eased > 0 && Eased < 1)) {
    ResetDrawParams(p, position, static_cast<float>(Eased));
    return;
  }
  const float s = Mirror ? -1.0f : 1.0f;
  const float hw = size.x / 2, hh = size.y / 2;
  // A pan or centre unit is one percent of half the glyph's size, so pan 200 moves a 40 wide glyph
  // by 40. With an Aspect the horizontal unit comes from the height instead: height 50 and Aspect
  // 1 make 200 units 50, whatever the glyph's width.
  const float ux = Aspect > 0 ? (size.y / Aspect) * 0.5f * 0.01f : hw * 0.01f;
  const float uy = hh * 0.01f;
  const float* pan = OpValues[goPan];
  const float* ctr = OpValues[goCenter];
  const float* zoom = OpValues[goZoom];
  const float* rot = OpValues[goRotate];
  // X and Y stand for the glyph's middle here, with the half size repeated in CenterX and CenterY,
  // whereas ResetDrawParams stores the plain position.
  p.X = pan[0] * ux * s + (position.x + hw);
  p.Y = pan[1] * uy * s + (position.y + hh);
  p.Z = pan[2] * uy;
  p.CenterX = ctr[0] * ux * s + hw;
  p.CenterY = ctr[1] * uy * s + hh;
  // The two vectors are the glyph's own x and y axes, scaled by the zoom, where 100 is 1. The
  // turns run from rot[2] down to rot[0]; turns in space do not commute, so another order gives
  // another picture.
  float ax[3] = {zoom[0] * 0.01f, 0, 0}, ay[3] = {0, zoom[1] * 0.01f, 0};
  const double k = M_PI / 180 * s;
  if (rot[2] != 0) {
    Turn(ax[2], ax[1], rot[2] * k);
    Turn(ay[2], ay[1], rot[2] * k);
  }
  if (rot[1] != 0) {
    Turn(ax[0], ax[2], rot[1] * k);
    Turn(ay[0], ay[2], rot[1] * k);
  }
  if (rot[0] != 0) {
    Turn(ax[0], ax[1], rot[0] * k);
    Turn(ay[0], ay[1], rot[0] * k);
  }
  std::copy(ax, ax + 3, p.AxisX);
  std::copy(ay, ay + 3, p.AxisY);
  p.Opacity = OpValues[goOpacity][0] * 0.01f;
  p.Blur = OpValues[goBlur][0];
}

namespace {

const char16_t* const kStyleNames[10] = {u"Fade",      u"ZoomIn",    u"ZoomOut",   u"ZoomRotate", u"SlideUp",
                                         u"SlideDown", u"SlideLeft", u"SlideRight", u"RotateX",   u"RotateY"};

}  // namespace

int32_t FindGlyphStyle(const std::u16string& name) {
  for (int32_t i = 9; i >= 0; --i)
    if (name == kStyleNames[i]) return i;
  return -1;
}

// Builds the description by setting up an animator and saving it; the caller owns the result. All
// parameters sit at key 0, so a style is a starting state that interpolation brings to rest,
// fading in at the same time through the opacity parameter already there.
TJSONItem* BuildGlyphStyle(const std::u16string& name, bool mirror, int32_t& styleIndex) {
  styleIndex = FindGlyphStyle(name);
  // No style store is installed: other names have no description.
  if (styleIndex < 0) return nullptr;
  Ref<TGlyphAnimator> a = MakeRef<TGlyphAnimator>(nullptr);  // the default fade at key 0
  auto set = [&](int32_t op, float x, float y, float z) {
    TGlyphAnimator::TParam& p = a->AddParam(op, 0);
    p.Value[0] = x;
    p.Value[1] = y;
    p.Value[2] = z;
  };
  if (styleIndex > 0) a->SetEasing(2);
  switch (styleIndex) {
    // Mirroring swaps the two zoom styles here, because the animator's Mirror flag flips pans,
    // centres and angles but not zoom.
    case 1: set(goZoom, mirror ? 200 : 0, mirror ? 200 : 0, 0); break;
    case 2: set(goZoom, mirror ? 0 : 200, mirror ? 0 : 200, 0); break;
    case 3:
      set(goZoom, 0, 0, 0);
      set(goRotate, -360, 0, 0);
      break;
    case 4: set(goPan, 0, 200, 0); break;
    case 5: set(goPan, 0, -200, 0); break;
    case 6:
      set(goPan, 200, 0, 0);
      // Measures the sideways slide by glyph height, so narrow and wide glyphs of one height
      // travel equally far.
      a->Aspect = 1;
      break;
    case 7:
      set(goPan, -200, 0, 0);
      a->Aspect = 1;
      break;
    case 8: set(goRotate, 0, 0, 90); break;
    case 9: set(goRotate, 0, 90, 0); break;
    default: break;
  }
  return a->SaveToJson();
}

// ---- Text transformer

TTextTransformer* CreateTextTransformer(const TByteString& ruleText, double durationScale) {
  // Anything but a JSON object is dropped, and the constructor then falls back to the default
  // rule, whose durations are not scaled.
  TJSONItem* rule = ParseJson(ruleText);
  if (rule && !TJSONItem::IsObject(rule)) {
    TRefObject::Release(rule);
    rule = nullptr;
  }
  if (rule && durationScale > 0 && durationScale != 1) {
    for (const char16_t* phase : {u"in", u"out"}) {
      TJSONItem* object = Member(rule, phase);
      TJSONItem* dur = Member(object, u"dur");
      const double d = dur ? TJSONItem::GetFloat(dur, 0) : 0;
      if (d > 0) PutMember(object, u"dur", NewJsonFloat(d * durationScale, 8));
    }
  }
  return Create<TTextTransformer>(rule);
}

TTextTransformer::TTextTransformer(TJSONItem* rule) {
  // Takes over the rule's reference, which Destroy releases. Mode must be read before the phases
  // are set up, as SetupPhase tests its bits. With no glyphs yet, SetTimeRange just stores the
  // range.
  Rule = rule ? rule : ParseJson(TByteString::FromBytes(kDefaultTextRule));
  Mode = IntOf(Rule, u"mod", 0);
  SetupPhase(0);
  SetupPhase(1);
  SetTimeRange(0, 1);
}

void TTextTransformer::Destroy() {
  Glyphs.clear();
  LineRanges.clear();
  WordRanges.clear();
  for (TPhase& p : Phases) TRefObject::Free(std::exchange(p.Animator, nullptr));
  TRefObject::Release(std::exchange(Rule, nullptr));
  TRefObject::Destroy();
}

void TTextTransformer::SetupPhase(int32_t p) {
  TPhase& phase = Phases[p];
  phase = TPhase();
  // Bit 0 of the mode turns the in phase on and bit 1 the out phase. Each early return leaves the
  // phase at its defaults.
  if (!((Mode >> p) & 1)) return;
  TJSONItem* own = Member(Rule, p == 0 ? u"in" : u"out");
  TJSONItem* used = own;
  bool mirror = false, reverse = false;
  if (p == 1) {
    const std::u16string style = TJSONItem::GetString(Member(own, u"effstl"));
    // Both names borrow the in phase's style, animator and groups, so that phase must be on; the
    // duration is still the out phase's own. ".rev" reverses the order of the units, while ".eq"
    // mirrors the movement.
    if (style == u".rev" || style == u".eq") {
      if (!(Mode & 1)) return;
      used = Member(Rule, u"in");
      reverse = style == u".rev";
      mirror = style == u".eq";
    } else {
      mirror = IntOf(own, u"glrev", 0) == 0;
    }
  }
  // Durations are percentages of the whole time range, so 30 becomes 0.3. The negated test also
  // refuses NaN.
  phase.Duration = FloatOf(own, u"dur", 0) / 100;
  if (!(phase.Duration > 0)) return;
  phase.On = true;
  Ref<TJSONItem> style;
  const std::u16string styleName = TJSONItem::GetString(Member(used, u"glstl"));
  int32_t index = -1;
  if (!styleName.empty()) style = Ref<TJSONItem>::Adopt(BuildGlyphStyle(styleName, mirror, index));
  phase.StyleIndex = style ? index : -1;
  // A built-in style wins over the rule's own "ga" description, which is used when the style name
  // is empty or unknown. With neither, the animator makes its default fade.
  TJSONItem* ga = style ? style.Get() : Member(used, u"ga");
  phase.Animator = Create<TGlyphAnimator>(TJSONItem::IsObject(ga) ? ga : nullptr);
  phase.Animator->Phase = p;
  phase.Animator->Mirror = mirror;
  const int32_t ord = IntOf(used, u"ord", 0);
  for (int32_t level = 0; level <= 2; ++level) {
    // "ord" is a set of bits for glyphs, words and lines: 5 gives a line rule followed by a glyph
    // rule. A value outside 0 to 7 gives no rules, and all glyphs then share the phase's whole
    // window.
    if (ord > 7 || ord < 0 || !((ord >> level) & 1)) continue;
    TJSONItem* json = Member(used, level == 0 ? u"gl" : level == 1 ? u"wd" : u"ln");
    TAnimateRule rule;
    rule.Level = static_cast<uint8_t>(level);
    const int32_t groups = std::clamp(IntOf(json, u"gcnt", 1), 1, 1024);
    // The split level matters with several groups and cannot be finer than the rule's own level.
    // With one group the two are equal, which sends RunStage down its simpler path.
    rule.SplitLevel = static_cast<uint8_t>(groups > 1 ? std::clamp(IntOf(json, u"split", 0), level, 2) : level);
    for (int32_t i = 1; i <= groups; ++i) {
      TJSONItem* g = Member(json, u"g" + IntToText(i));
      TAnimateGroup group;
      int32_t dir = IntOf(g, u"dir", 0);
      if (dir < 0 || dir > 4) dir = 4;
      // Flipping the lowest bit swaps forward with backward and middle-out with ends-in. Direction
      // 4, all units together, has no reverse.
      if (reverse && dir < 4) dir ^= 1;
      group.Dir = static_cast<uint8_t>(dir);
      group.Time = static_cast<float>(FloatOf(g, u"time", 0) / 100);
      rule.Groups.push_back(group);
    }
    // The coarsest level runs first.
    phase.Rules.insert(phase.Rules.begin(), rule);
  }
}

TGlyphTransform& TTextTransformer::AddGlyph(const TFloatPoint& size, const TFloatPoint& position, int32_t lineIndex,
                                            int32_t wordIndex) {
  TGlyphTransform g;
  g.Index = GlyphCount();
  g.Size = size;
  g.Position = position;
  lineIndex = std::max(lineIndex, 0);
  wordIndex = std::max(wordIndex, 0);
  g.WordIndex = wordIndex;
  g.LineIndex = lineIndex;
  // The counts within word and line look at the previous glyph alone, so glyphs must be added in
  // reading order.
  if (!Glyphs.empty()) {
    const TGlyphTransform& prev = Glyphs.back();
    g.IndexInWord = prev.WordIndex == wordIndex ? prev.IndexInWord + 1 : 0;
    g.IndexInLine = prev.LineIndex == lineIndex ? prev.IndexInLine + 1 : 0;
  }
  // A range is (first glyph, count), and count 0 marks a unit not yet seen. An index that jumps
  // ahead leaves such empty ranges between, which RunStage passes over.
  auto include = [&](std::vector<std::pair<int32_t, int32_t>>& ranges, int32_t i) {
    if (static_cast<size_t>(i) >= ranges.size()) ranges.resize(size_t(i) + 1, {0, 0});
    auto& r = ranges[size_t(i)];
    if (r.second == 0) r = {g.Index, 1};
    else {
      const int32_t first = std::min(r.first, g.Index), last = std::max(r.first + r.second - 1, g.Index);
      r = {first, last - first + 1};
    }
  };
  include(LineRanges, lineIndex);
  include(WordRanges, wordIndex);
  Glyphs.push_back(g);
  DrawParams.emplace_back();
  TGlyphAnimator::ResetDrawParams(DrawParams.back(), position, 1);
  // The reference holds until the next AddGlyph, which may move the vector.
  return Glyphs.back();
}

void TTextTransformer::SetTimeRange(double start, double end) {
  StartTime = start;
  EndTime = end;
  Schedule();
}

void TTextTransformer::SetWindow(TGlyphTransform& g, const TTimeWindow& w, int32_t phase) {
  TTimeWindow& window = g.Windows[phase];
  window = w;
  window.InvLength = w.Start < w.End ? 1 / (w.End - w.Start) : 0;
  // Progress -1 cannot occur in a real window, so the first UpdateGlyph sees a change. A phase
  // without a window counts as an in phase finished (1) or an out phase not begun (0), so it does
  // not hold back the other.
  g.Progress[phase] = window.HasLength() ? -1 : 1 - phase;
  TGlyphAnimator::ResetDrawParams(DrawParams[size_t(g.Index)], g.Position, 0);
}

void TTextTransformer::Schedule() {
  if (Glyphs.empty()) return;
  const double length = EndTime - StartTime;
  for (int32_t p = 0; p < 2; ++p) {
    const TPhase& phase = Phases[p];
    if (phase.On) {
      TTimeWindow w;
      if (p == 0) {
        // The in phase takes the head of the range and the out phase its tail: for 0 to 10 with
        // both at 0.3, 0 to 3 and 7 to 10.
        w.Start = StartTime;
        w.End = StartTime + length * phase.Duration;
      } else {
        w.End = EndTime;
        w.Start = EndTime - length * phase.Duration;
      }
      RunStage(p, 0, 0, GlyphCount(), w);
    } else {
      for (TGlyphTransform& g : Glyphs) SetWindow(g, TTimeWindow{}, p);
    }
  }
  // A glyph that no phase animates is shown as it finally stands (fully visible) rather
  // than left invisible until a time that never recomputes it.
  for (TGlyphTransform& g : Glyphs)
    if (!g.Windows[0].HasLength() && !g.Windows[1].HasLength())
      TGlyphAnimator::ResetDrawParams(DrawParams[size_t(g.Index)], g.Position, 1);
  // Makes the next SetTime recompute the glyphs even if the time is the same as before.
  TimeUnset = true;
}

// Finds the words or lines a run of glyphs spans from its first and last glyph alone, so their
// indices must not fall along the text. Above level 0 the run must not be empty.
void TTextTransformer::UnitsOf(int32_t level, int32_t first, int32_t count, int32_t& f, int32_t& n) const {
  if (level == 0) {
    f = first;
    n = count;
    return;
  }
  const TGlyphTransform& a = Glyphs[size_t(first)];
  const TGlyphTransform& b = Glyphs[size_t(first + count - 1)];
  f = level == 1 ? a.WordIndex : a.LineIndex;
  n = (level == 1 ? b.WordIndex : b.LineIndex) - f + 1;
  if (n < 0) n = 0;
}

void TTextTransformer::UnitRange(int32_t level, int32_t unit, int32_t& first, int32_t& count) const {
  if (level == 0) {
    first = unit;
    count = 1;
    return;
  }
  const auto& ranges = level == 1 ? WordRanges : LineRanges;
  if (unit < 0 || static_cast<size_t>(unit) >= ranges.size()) {
    first = count = 0;
    return;
  }
  first = ranges[size_t(unit)].first;
  count = ranges[size_t(unit)].second;
}

namespace {

// The number of different starting times for n units. Directions 2 and 3 start units in pairs
// around the middle, so 5 units need 3 slots; direction 4 needs one.
int32_t Slots(uint8_t dir, int32_t n) {
  if (dir <= 1) return n;
  if (dir <= 3) return (n + 1) / 2;
  return n < 2 ? n : 1;
}

// For 5 units direction 2 gives slots 2, 1, 0, 1, 2 and direction 3 gives 0, 1, 2, 1, 0. With 4
// units the middle two share slot 0 in direction 2: 1, 0, 0, 1.
int32_t SlotOf(uint8_t dir, int32_t i, int32_t n) {
  if (dir == 0) return i;
  if (dir == 1) return n - i - 1;
  if (dir >= 4) return 0;
  const int32_t h = n / 2;
  int32_t d;
  if (n % 2) d = std::abs(i - h);
  else d = i >= h ? i - h : h - i - 1;
  return dir == 2 ? d : (n + 1) / 2 - d - 1;
}

double SlotLength(const TAnimateGroup& g, int32_t slots, double lw) {
  if (slots <= 0) return 0.000001;
  // A group time of 1 over 10 slots gives each a tenth of the window, one after another; time 2
  // doubles that, so neighbours overlap. A slot is at most the whole window, and the small minimum
  // keeps it from having no length.
  const double b = g.Time / slots;
  return std::max(b <= 1 ? b * lw : lw, 0.000001);
}

TTimeWindow SlotWindow(int32_t k, int32_t slots, double d, const TTimeWindow& w) {
  if (slots < 2) return w;
  TTimeWindow r;
  // Spaces the starts evenly so that the last slot ends exactly with the window: 4 slots of length
  // 4 in 0 to 10 start at 0, 2, 4 and 6.
  r.Start = w.Start + k * (w.End - d - w.Start) / (slots - 1);
  r.End = r.Start + d;
  return r;
}

}  // namespace

void TTextTransformer::RunStage(int32_t phase, size_t stage, int32_t first, int32_t count, const TTimeWindow& w) {
  if (count <= 0) return;
  const std::vector<TAnimateRule>& rules = Phases[phase].Rules;
  // Past the last rule the window is final and goes to all glyphs of the run. Until then each rule
  // narrows the window and passes it on with a smaller run.
  if (stage >= rules.size()) {
    for (int32_t i = first; i < first + count && i < GlyphCount(); ++i) SetWindow(Glyphs[size_t(i)], w, phase);
    return;
  }
  const TAnimateRule& rule = rules[stage];
  const int32_t groupCount = static_cast<int32_t>(rule.Groups.size());
  const double lw = w.End - w.Start;
  if (rule.Level == rule.SplitLevel) {
    int32_t f, n;
    UnitsOf(rule.Level, first, count, f, n);
    if (n <= 0) return;
    // Units are dealt to the groups in turn and all groups run at once: 7 units in 3 groups make 0
    // 3 6, 1 4 and 2 5. per is the largest share, 3 here, and sets the slots of the shorter groups
    // too, keeping them in step.
    const int32_t k = std::min(groupCount, n);
    const int32_t per = (n - 1) / k + 1;
    int32_t e = 0;
    for (int32_t g = 0; g < k; ++g, e = (e + 1) % groupCount) {
      const TAnimateGroup& group = rule.Groups[size_t(e)];
      const int32_t slots = Slots(group.Dir, per);
      const double d = SlotLength(group, slots, lw);
      for (int32_t i = 0; g + i * k < n; ++i) {
        int32_t uf, uc;
        UnitRange(rule.Level, f + g + i * k, uf, uc);
        RunStage(phase, stage + 1, uf, uc, SlotWindow(SlotOf(group.Dir, i, per), slots, d, w));
      }
    }
    return;
  }
  int32_t f, n;
  UnitsOf(rule.SplitLevel, first, count, f, n);
  if (n <= 0) return;
  const int32_t k = std::min(groupCount, n);
  for (int32_t g = 0; g < k; ++g) {
    // Here the groups alternate over coarser units, such as lines, and the finer units inside each
    // run their own sequence over the full window. The group follows from the unit's index in the
    // whole text, so the alternation does not restart in a nested run.
    const TAnimateGroup& group = rule.Groups[size_t((f + g) % groupCount)];
    for (int32_t u = g; u < n; u += k) {
      int32_t sf, sc;
      UnitRange(rule.SplitLevel, u + f, sf, sc);
      // A word or line can reach beyond the run being split; clipping keeps its other glyphs from
      // getting a window meant for this run.
      const int32_t a = std::max(sf, first), b = std::min(sf + sc, first + count);
      if (b <= a) continue;
      int32_t lf, m;
      UnitsOf(rule.Level, a, b - a, lf, m);
      const int32_t slots = Slots(group.Dir, m);
      const double d = SlotLength(group, slots, lw);
      for (int32_t i = 0; i < m; ++i) {
        int32_t uf, uc;
        UnitRange(rule.Level, lf + i, uf, uc);
        const int32_t c0 = std::max(uf, a), c1 = std::min(uf + uc, b);
        if (c1 > c0) RunStage(phase, stage + 1, c0, c1 - c0, SlotWindow(SlotOf(group.Dir, i, m), slots, d, w));
      }
    }
  }
}

void TTextTransformer::UpdateGlyph(TGlyphTransform& g, double t) {
  bool changed = false;
  for (int32_t p = 0; p < 2; ++p) {
    const TTimeWindow& w = g.Windows[p];
    if (!w.HasLength()) continue;
    const double v = t <= w.Start ? 0 : t >= w.End ? 1 : (t - w.Start) * w.InvLength;
    if (v != g.Progress[p]) changed = true;
    g.Progress[p] = v;
  }
  // Before, between and after its windows a glyph's progress stands still, so its draw parameters
  // stay as they are and the work is skipped.
  if (!changed) return;
  const double a = g.Progress[0], b = g.Progress[1];
  double v = 0;
  int32_t driver = 0;
  if (a > 0 && b < 1) {
    // The out phase plays the animation backwards, and the phase that leaves the glyph less
    // complete drives it: in at 1 and out at 0.25 give v = 0.75 from the out phase. On a tie the
    // in phase drives.
    v = std::min(a, 1 - b);
    driver = a > 1 - b ? 1 : 0;
  }
  TGlyphDrawParams& params = DrawParams[size_t(g.Index)];
  if (v <= 0) {
    TGlyphAnimator::ResetDrawParams(params, g.Position, 0);
    return;
  }
  if (v >= 1) {
    TGlyphAnimator::ResetDrawParams(params, g.Position, 1);
    return;
  }
  TGlyphAnimator* animator = Phases[driver].Animator ? Phases[driver].Animator : Phases[0].Animator;
  if (!animator) {
    TGlyphAnimator::ResetDrawParams(params, g.Position, static_cast<float>(v));
    return;
  }
  // The animator is shared by all glyphs of the phase and holds the values of one progress at a
  // time, so these two calls must stay together.
  animator->SetProgress(v);
  animator->Compute(params, g.Position, g.Size);
}

void TTextTransformer::SetTime(double t) {
  // Needs a range whose start is not after its end, as std::clamp requires ordered bounds. Times
  // outside the range show its first or last moment.
  t = std::clamp(t, StartTime, EndTime);
  if (!TimeUnset && t == Time) return;
  TimeUnset = false;
  Time = t;
  for (TGlyphTransform& g : Glyphs) UpdateGlyph(g, t);
}

}  // namespace qv
