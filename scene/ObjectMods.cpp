/*
 * Compiles a block's "fn" formula into a program and runs it to change a time or a property value.
 * LoadParams hands the parser a callback into ResolveName, which turns names into functions,
 * constants or getters on the object's properties. Apply then passes its input to the program
 * through the shared ValueVar node, so loading must come before applying. Modifiers hang in slots
 * as linked chains, newest at the head, and a chain is run from its tail. Each slot table also
 * keeps a range that bounds the slots in use.
 */
#include "scene/ObjectMods.h"

#include <algorithm>

#include "core/Exceptions.h"
#include "core/MathUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/Translate.h"
#include "scene/ObjectProps.h"

namespace qv {

// ---- Expression variables

void TTimeGetter::Evaluate(TCalcStack& stack) {
  // A missing object or a group out of range pushes 0, so one value is pushed in either case and
  // Apply's stack count stays right.
  stack.Push(Props && Group >= 0 && Group < kPropGroupCount ? Props->Segments[Group].T : 0.0);
}

void TFieldGetter::Evaluate(TCalcStack& stack) {
  stack.Push(Props && Index >= 0 && Index < kPropCount ? Props->Values[Index] : 0.0);
}

// Makes a getter for a group's time (groupOnly) or for a property, or answers nullptr when nothing
// matches. For "a.b.X" the last dot is at 3, so "a.b" picks the group and the full name then picks
// the property within it.
TCalcFunc* ResolveVariable(TKroObjectProps* props, const TByteString& text, int32_t start, int32_t length,
                           bool groupOnly) {
  if (start < 0 || length <= 0 || start + length > text.Length()) return nullptr;
  TByteString name;
  text.Copy(name, start, length, true);
  const std::u16string ident = name.GetText();
  if (groupOnly) {
    const int32_t group = FindGroup(ident, static_cast<int32_t>(ident.size()));
    return group >= 0 ? Create<TTimeGetter>(name, props, group) : nullptr;
  }
  const size_t dot = ident.rfind(u'.');
  const int32_t group = FindGroup(ident, dot == std::u16string::npos ? static_cast<int32_t>(ident.size())
                                                                     : static_cast<int32_t>(dot));
  const int32_t index = FindProperty(group, ident);
  return index >= 0 ? Create<TFieldGetter>(name, props, index) : nullptr;
}

// ---- Modifier

void TKroObjectMod::Destroy() {
  Program.Clear();
  ValueVar = nullptr;
  TObjectFilter::Destroy();
}

// An empty program, a failed run or anything but exactly one value left on the stack gives 0, not
// the unchanged input.
double TKroObjectMod::Apply(double value) {
  if (ValueVar) ValueVar->Value = value;
  Stack.Clear();
  if (Program.GetCount() == 0) return 0;
  if (!Program.Execute(Stack) || Stack.Count != 1) return 0;
  return Stack.Top;
}

TCalcFunc* TKroObjectMod::ResolveThunk(void* self, const TByteString& text, int32_t start, int32_t length) {
  return static_cast<TKroObjectMod*>(self)->ResolveName(text, start, length);
}

// The order decides which meaning wins: functions, then times, then "value", then block keys, then
// properties. With "dst" = "a.b.X" a bare "T" means the time of "a.b"; "a.b.T" names that group
// itself by dropping its last two characters.
TCalcFunc* TKroObjectMod::ResolveName(const TByteString& text, int32_t start, int32_t length) {
  if (TCalcFunc* f = FindCalcFuncIn(text, start, length)) return f;
  const uint8_t last = length > 0 ? text.ByteAt(start + length - 1) : 0;
  if (last == 'T' || last == 't') {
    if (length == 1) {
      // The modifier's own group: "dst" up to its last ".".
      const int32_t end = FindLastDot(DstText, 0, DstText.Length());
      return ResolveVariable(Resolver, DstText, 0, end, true);
    }
    if (length >= 3 && text.ByteAt(start + length - 2) == '.')
      return ResolveVariable(Resolver, text, start, length - 2, true);
  }
  TByteString name;
  text.Copy(name, start, length, true);
  if (name.CompareText(TByteString::FromBytes("value")) == 0) {
    if (!ValueVar) ValueVar = Ref<TValueGetter>::Adopt(Create<TValueGetter>());
    // The extra reference goes with the returned pointer while ValueVar keeps its own. Repeated
    // uses of "value" share this node, so one write in Apply reaches them all.
    TRefObject::AddRef(ValueVar.Get());
    return ValueVar.Get();
  }
  // The number is fixed at compile time, so a changed key takes effect only after LoadParams runs
  // again. Text that is no number counts as 0.
  if (TIniItem* item = TIniList::FindValue(Block, name.GetText()))
    return MakeNamedConst(name, item->Value().ToFloatDef(0));
  return ResolveVariable(Resolver, text, start, length, false);
}

bool TKroObjectMod::LoadParams() {
  if (GroupTarget && !TimeTarget) return true;  // "Pos." carries no expression
  // Cleared first, so that a load that fails below leaves an empty program and Apply gives 0
  // instead of running the old formula.
  Program.Clear();
  const TByteString fn = TIniItem::GetValue(TIniList::FindValue(Block, u"fn"));
  // Must be set before Compile, because ResolveName reads DstText for a bare "T".
  DstText = TIniItem::GetValue(TIniList::FindValue(Block, u"dst"));
  if (DstText.IsEmpty() || fn.IsEmpty() || fn.Length() > 256) return false;
  TExpressionParser parser;
  parser.Text = fn;
  if (!parser.Compile(0, fn.Length(), TCalcResolver::FromCode(&ResolveThunk, this))) return false;
  Program = parser.Commands;
  return true;
}

void TKroObjectMod::GetCaption(std::u16string& text) {
  const std::u16string dst = DstText.GetText();
  const size_t dot = dst.rfind(u'.');
  const std::u16string prop = dot == std::u16string::npos ? dst : dst.substr(dot + 1);
  const std::u16string name = Translate(u"Objects", u"filter_" + Caption, Caption);
  if (prop.empty() || prop == u"T" || prop == u"t") {
    text = name;
    // A preset "A#b" is looked up as key "b" in section "A", with "b" as the fallback; without "#"
    // it is shown as it stands.
    const std::u16string preset = TIniItem::GetString(TIniList::FindValue(Block, u"Preset"));
    if (preset.empty()) return;
    const size_t hash = preset.find(u'#');
    text += u": ";
    if (hash == std::u16string::npos)
      text += preset;
    else
      text += Translate(preset.substr(0, hash), preset.substr(hash + 1), preset.substr(hash + 1));
    return;
  }
  text = prop.size() > 1 ? Translate(u"Objects", u"filter_" + prop, prop) : prop;
  text += u": " + name;
}

int32_t TKroObjectMod::SetParamValue(int32_t index, const std::u16string& text) {
  int32_t r = TObjectFilter::SetParamValue(index, text);
  if (r == 0 || !Block) return r;
  // Once a parameter is edited the values no longer are the preset's, so its name goes and the
  // caption stops showing it. A change answers one more than the base class does, even if no
  // preset was there.
  if (TIniItem* preset = Block->FindValue(u"Preset")) {
    preset->Detach();
    TRefObject::Release(preset);
  }
  return r + 1;
}

int32_t TKroObjectMod::GetParamCount() { return static_cast<int32_t>(GetParams().size()); }

const TFilterParamList& TKroObjectMod::GetParams() {
  // A flag, not an emptiness test, so a block without descriptors is not parsed again.
  if (FParamsRead) return FParams;
  FParamsRead = true;
  static const char16_t* const kTypes[] = {u"String", u"Int", u"Float", u"Color", u"Combo"};
  const int32_t n = TIniItem::GetInteger(TIniList::FindValue(Block, u"pcount"), 0);
  for (int32_t i = 0; i < n && i < 1000; ++i) {
    const std::u16string info =
        TIniItem::GetString(TIniList::FindValue(Block, u"pinfo" + [](int32_t v) { const std::string d = std::to_string(v); return std::u16string(d.begin(), d.end()); }(i)));
    if (info.empty()) continue;
    std::u16string name, id, type, range;
    size_t pos = 0;
    // Splits "id:k;type:Int;range:0,10,5" into pairs; the last needs no ";". That range gives Min
    // 0, Max 10, Default 5.
    while (pos <= info.size()) {
      size_t end = info.find(u';', pos);
      if (end == std::u16string::npos) end = info.size();
      const std::u16string pair = info.substr(pos, end - pos);
      pos = end + 1;
      const size_t colon = pair.find(u':');
      if (colon == std::u16string::npos) continue;
      const std::u16string key = TrimBlanks(pair.substr(0, colon)), value = TrimBlanks(pair.substr(colon + 1));
      if (UnicodeSameText(key, u"name")) name = value;
      else if (UnicodeSameText(key, u"id")) id = value;
      else if (UnicodeSameText(key, u"type")) type = value;
      else if (UnicodeSameText(key, u"range")) range = value;
    }
    int32_t t = -1;
    // The position in kTypes becomes the TFilterParamType value, so both must keep the same order.
    for (int32_t k = 0; k < 5; ++k)
      if (UnicodeSameText(type, kTypes[k])) t = k;
    if (t < 0) continue;
    TFilterParamInfo p;
    p.Type = static_cast<TFilterParamType>(t);
    p.Display = name;
    p.Name = TByteString::FromText(id);
    if (t == fptInt || t == fptFloat) {
      p.Max = 100;
      TCommaList parts;
      parts.Split(TByteString::FromText(range), ',');
      p.Min = parts.GetFloat(0, 0);
      p.Max = parts.GetFloat(1, 100);
      p.Default = parts.GetFloat(2, 0);
    }
    FParams.push_back(std::move(p));
  }
  return FParams;
}

// ---- Chains and slots

void ApplyTimeChain(TObjectFilter* chain, double& t) {
  if (!chain) return;
  // Recursing first runs the tail, the oldest modifier, before the newer ones. A disabled one is
  // skipped but the rest still run.
  ApplyTimeChain(chain->NextFilter, t);
  if (!chain->Disabled && chain->AppliesInChain) t = chain->Apply(t);
}

void ApplyValueChain(TObjectFilter* chain, double& value) { ApplyTimeChain(chain, value); }

bool InSlotRange(int32_t index, const uint8_t range[2]) { return index >= range[0] && index <= range[1]; }

void UnionSlotRange(uint8_t range[2], const uint8_t other[2]) {
  if (other[0] > other[1]) return;
  // First above last means an empty range, which takes over the other one whole. Otherwise {2,3}
  // with {5,5} gives {2,5}, so a slot inside the range may still be empty.
  if (range[0] > range[1]) {
    range[0] = other[0];
    range[1] = other[1];
    return;
  }
  range[0] = std::min(range[0], other[0]);
  range[1] = std::max(range[1], other[1]);
}

TObjectFilter* GetSlot(const TModSlots& slots, int32_t index) {
  return index >= 0 && index < static_cast<int32_t>(slots.Heads.size()) ? slots.Heads[index] : nullptr;
}

void SetSlot(TModSlots& slots, int32_t index, TObjectFilter* modifier) {
  // The range holds bytes, hence the limit of 255. An index outside it leaves the modifier
  // unlinked.
  if (index < 0 || index > 255) return;
  if (index >= static_cast<int32_t>(slots.Heads.size())) {
    // Doubles from at least 4 until the index fits: index 9 gives 16.
    size_t size = std::max<size_t>(slots.Heads.size(), 4);
    while (size <= static_cast<size_t>(index)) size *= 2;
    slots.Heads.resize(size, nullptr);
  }
  modifier->NextFilter = slots.Heads[index];
  slots.Heads[index] = modifier;
  const uint8_t one[2] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index)};
  UnionSlotRange(slots.Range, one);
}

void ReleaseSlots(TModSlots& slots) {
  for (TObjectFilter*& head : slots.Heads) ReleaseFilter(head);
  slots.Heads.clear();
  slots.Range[0] = 1;
  slots.Range[1] = 0;
}

// Answers a position in the whole text, or the end of the stretch when it has no dot, so
// ResolveName then takes all of "dst" as the group.
int32_t FindLastDot(const TByteString& text, int32_t start, int32_t length) {
  for (int32_t i = start + length - 1; i >= start; --i)
    if (text.ByteAt(i) == '.') return i;
  return start + length;
}

void InitObjectMods() { RegisterSplineGraph(u"QSplineGraph"); }

}  // namespace qv
