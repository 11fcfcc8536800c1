// Modifiers of key frames: "Mod" blocks that bend the animation between a key frame
// and the next one of its group. A modifier names a target ("dst": a property, a
// group's time "Pos.T", or a whole group "Pos.") and an expression ("fn") compiled
// once and run for every evaluation. Modifiers share the colour filters' block
// handling ("id", "$rev", "Disable") and chaining.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "core/Calc.h"
#include "scene/ObjectFilters.h"

namespace qv {

class TKroObjectProps;

// "value" in an expression: the value being modified.
class TValueGetter : public TCalcFunc {
  QV_CLASS(TValueGetter, TCalcFunc)
 public:
  TValueGetter() : TCalcFunc(TByteString::FromBytes("value"), 0, false) {}
  void Evaluate(TCalcStack& stack) override { stack.Push(Value); }
  double Value = 0;
};

// A group's time fraction as it stands in the current evaluation.
class TTimeGetter : public TCalcFunc {
  QV_CLASS(TTimeGetter, TCalcFunc)
 public:
  TTimeGetter(const TByteString& name, TKroObjectProps* props, int32_t group)
      : TCalcFunc(name, 0, false), Props(props), Group(group) {}
  void Evaluate(TCalcStack& stack) override;
  TKroObjectProps* Props;  // not counted
  int32_t Group;
};

// A property's current value in the current evaluation.
class TFieldGetter : public TCalcFunc {
  QV_CLASS(TFieldGetter, TCalcFunc)
 public:
  TFieldGetter(const TByteString& name, TKroObjectProps* props, int32_t index)
      : TCalcFunc(name, 0, false), Props(props), Index(index) {}
  void Evaluate(TCalcStack& stack) override;
  TKroObjectProps* Props;  // not counted
  int32_t Index;
};

// Names a variable of a property set: with groupOnly a group name gives its time
// getter, otherwise a full property name gives its field getter; nil when unknown.
// The result is a creation reference for the caller.
TCalcFunc* ResolveVariable(TKroObjectProps* props, const TByteString& text, int32_t start, int32_t length,
                           bool groupOnly);

class TKroObjectMod : public TObjectFilter {
  QV_CLASS(TKroObjectMod, TObjectFilter)
 public:
  void Destroy() override;
  // Runs the expression with "value" = value; 0 when it did not compile or its run
  // did not leave exactly one value.
  double Apply(double value) override;
  bool LoadParams() override;
  int32_t GetLookupLevel() override { return llNoColor; }
  void GetCaption(std::u16string& text) override;
  int32_t SetParamValue(int32_t index, const std::u16string& text) override;
  // Descriptors from "pcount"/"pinfo<i>", read once.
  int32_t GetParamCount() override;
  const TFilterParamList& GetParams() override;

  TCalcCmdList Program;
  TCalcStack Stack;
  Ref<TValueGetter> ValueVar;
  TByteString DstText;
  int32_t GroupIndex = -1;
  TKroObjectProps* Resolver = nullptr;  // not counted
  uint8_t TimeTarget = 0;

 private:
  TCalcFunc* ResolveName(const TByteString& text, int32_t start, int32_t length);
  static TCalcFunc* ResolveThunk(void* self, const TByteString& text, int32_t start, int32_t length);
  TFilterParamList FParams;
  bool FParamsRead = false;
};

// Modifier slots of a key frame: chain heads by group or property index.
struct TModSlots {
  std::vector<TObjectFilter*> Heads;  // owned chains
  uint8_t Range[2] = {1, 0};          // low, high of the used slots (empty: low > high)
};

// Apply every enabled modifier of a chain that rewrites a value or a time, tail first
// (so the modifiers of one slot act in block order).
void ApplyTimeChain(TObjectFilter* chain, double& t);
void ApplyValueChain(TObjectFilter* chain, double& value);

bool InSlotRange(int32_t index, const uint8_t range[2]);
void UnionSlotRange(uint8_t range[2], const uint8_t other[2]);
TObjectFilter* GetSlot(const TModSlots& slots, int32_t index);
// Links the modifier in front of the slot's chain.
void SetSlot(TModSlots& slots, int32_t index, TObjectFilter* modifier);
void ReleaseSlots(TModSlots& slots);
// Position of the last "." in text[start, start + length), or start + length.
int32_t FindLastDot(const TByteString& text, int32_t start, int32_t length);

// Registers "QSplineGraph" with the expression compiler.
void InitObjectMods();

}  // namespace qv
