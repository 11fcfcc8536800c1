// Per-glyph text animation. A glyph animator turns a progress between 0 and 1 into the
// drawing parameters of one glyph (offset, zoom, rotation, pivot, opacity, blur) from key
// frames of parameter values with an easing curve. The text transformer reads a small
// JSON rule that says when each glyph animates: it gives every glyph a time window per
// phase (in, out), word after word, line after line or all at once, and fills one set of
// drawing parameters per glyph for the current time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "core/Geometry.h"
#include "core/RefObject.h"

namespace qv {

class TJSONItem;

struct TGlyphDrawParams {
  float Opacity = 0;
  float X = 0, Y = 0, Z = 0;
  float CenterX = 0, CenterY = 0;
  float AxisX[3] = {1, 0, 0};
  float AxisY[3] = {0, 1, 0};
  float Blur = 0;
};

enum TGlyphOp : int32_t { goPan = 1, goZoom = 2, goRotate = 3, goCenter = 4, goOpacity = 5, goBlur = 6 };

struct TGlyphOpInfo {
  const char16_t* Key;
  const char16_t* Caption;
  int32_t Dims;
  int32_t DefaultValue;
  int32_t MinValue, MaxValue;
};
// Index = operation (index 0 unused).
extern const TGlyphOpInfo GlyphOps[7];

class TGlyphAnimator : public TRefObject {
  QV_CLASS(TGlyphAnimator, TRefObject)
 public:
  struct TParam {
    int32_t KeyIndex = 0;
    float Value[3] = {0, 0, 0};
  };
  // Without a description (or one without parameters) the animator fades in.
  explicit TGlyphAnimator(TJSONItem* json = nullptr);

  // Clears the animator first.
  void LoadFromJson(TJSONItem* json);
  // False when the text does not parse.
  bool LoadFromJsonText(const TByteString& text);
  // A new JSON object (the caller's reference).
  TJSONItem* SaveToJson() const;
  void Clear();
  // A parameter of the operation at a key index, kept in key-time order.
  TParam& AddParam(int32_t op, int32_t keyIndex);
  int32_t AddKeyTime(double time);
  double KeyTime(int32_t index) const;
  void SetEasing(uint8_t mode) { Easing = mode; }
  void SetProgress(double x);
  void Compute(TGlyphDrawParams& p, const TFloatPoint& position, const TFloatPoint& size) const;
  static void ResetDrawParams(TGlyphDrawParams& p, const TFloatPoint& position, float value);

  std::vector<TParam> Lists[7];
  float OpValues[7][3] = {};
  int32_t ParamCount = 0;
  double Eased = 0, Raw = 0;
  uint8_t Easing = 0;
  std::vector<double> KeyTimes;
  int32_t Phase = 0;
  bool Mirror = false;
  float Aspect = 0;

 private:
  void Interpolate(int32_t op, double e);
};

// 0..9 for the built-in styles ("Fade", "ZoomIn", ...), -1 for any other name.
int32_t FindGlyphStyle(const std::u16string& name);
// The description of a built-in style (the caller's reference), nil for other names.
TJSONItem* BuildGlyphStyle(const std::u16string& name, bool mirror, int32_t& styleIndex);

struct TTimeWindow {
  double Start = 0, End = 0, InvLength = 0;
  bool HasLength() const { return Start < End; }
};

struct TGlyphTransform {
  int32_t Index = 0;
  TFloatPoint Size, Position;
  int32_t WordIndex = 0, IndexInWord = 0, LineIndex = 0, IndexInLine = 0;
  TTimeWindow Windows[2];
  double Progress[2] = {1, 0};
};

struct TAnimateGroup {
  uint8_t Dir = 0;
  float Time = 0;
};

struct TAnimateRule {
  uint8_t Level = 0;
  uint8_t SplitLevel = 0;
  std::vector<TAnimateGroup> Groups;
};

class TTextTransformer : public TRefObject {
  QV_CLASS(TTextTransformer, TRefObject)
 public:
  // Takes over the rule; nil takes the built-in default rule.
  explicit TTextTransformer(TJSONItem* rule);
  void Destroy() override;

  TGlyphTransform& AddGlyph(const TFloatPoint& size, const TFloatPoint& position, int32_t lineIndex,
                            int32_t wordIndex);
  void FinishGlyphs() { Schedule(); }
  void SetTimeRange(double start, double end);
  bool IsActive(double t) const { return StartTime <= t && t <= EndTime; }
  void SetTime(double t);
  int32_t GlyphCount() const { return static_cast<int32_t>(Glyphs.size()); }

  struct TPhase {
    double Duration = 0;
    bool On = false;
    std::vector<TAnimateRule> Rules;  // outermost stage first
    TGlyphAnimator* Animator = nullptr;  // owned
    int32_t StyleIndex = -1;
  };

  std::vector<TGlyphTransform> Glyphs;
  std::vector<TGlyphDrawParams> DrawParams;  // one per glyph, in the order added
  std::vector<std::pair<int32_t, int32_t>> LineRanges, WordRanges;  // first, count
  TJSONItem* Rule = nullptr;  // owned
  double StartTime = 0, EndTime = 1, Time = 0;
  int32_t Mode = 0;
  TPhase Phases[2];
  // Set until the first SetTime.
  bool TimeUnset = true;

 private:
  void SetupPhase(int32_t p);
  void Schedule();
  void RunStage(int32_t phase, size_t stage, int32_t first, int32_t count, const TTimeWindow& w);
  void SetWindow(TGlyphTransform& g, const TTimeWindow& w, int32_t phase);
  void UnitsOf(int32_t level, int32_t first, int32_t count, int32_t& f, int32_t& n) const;
  void UnitRange(int32_t level, int32_t unit, int32_t& first, int32_t& count) const;
  void UpdateGlyph(TGlyphTransform& g, double t);
};

// The rule's text as stored with a text object; a positive DurationScale other than 1
// stretches both phases. Text that does not parse gives the default rule.
TTextTransformer* CreateTextTransformer(const TByteString& ruleText, double durationScale);
extern const char* const kDefaultTextRule;

}  // namespace qv
