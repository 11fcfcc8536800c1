// The parameters of one generated shadow image and its name key ("Shadow: " + fourteen
// values + ":" + source key), in both directions; the key is cached and cleared by every
// setter that changes a value it holds.
#pragma once
#include <cstdint>
#include <string>

#include "core/Geometry.h"

namespace qv {

extern const std::u16string kShadowKeyPrefix;  // "Shadow: "
extern const std::u16string kNoShadowSource;   // "N\A": the rectangle casts the shadow

struct TShadowParams {
  TFloatRect Rect;
  std::u16string SourceKey = kNoShadowSource;
  float Size = 0;
  uint8_t FillAlpha = 0;
  TFloatPoint Margin;
  int32_t SpreadIndex = 0;
  uint8_t Alpha1 = 0;
  uint8_t Alpha2 = 0;
  uint8_t GradientType = 0;
  int32_t ScaleShift = 0;
  bool TextFlag = false;
  std::u16string Key;
  std::u16string ShapeKey;
  uint8_t UseObjectAxes = 0;
  uint8_t IgnoreAlpha = 0;

  void SetRect(const TFloatRect& rect);
  void SetMargin(const TFloatPoint& margin);
  void SetSize(float value);
  void SetFillAlpha(uint8_t value);
  void SetAlpha1(uint8_t value);
  void SetAlpha2(uint8_t value);
  void SetGradientType(uint8_t value);
  void SetSpreadIndex(int32_t value);
  void SetScaleShift(int32_t value);
  void SetTextFlag(bool value);
  void ClearKey() { Key.clear(); }

  // The parameter key without the source key.
  std::u16string BuildKey() const;
  // The image name: the cached key (built when empty) + ":" + SourceKey.
  std::u16string GetKey();
  // Fills the record from an image name; fields that do not parse take their defaults,
  // missing trailing fields keep their values. Clears Key.
  void ParseKey(const std::u16string& text);
  // Scales the shape and its margins to about 40000 square pixels; clears Key.
  void ScaleToArea();

  // Equal IgnoreAlpha and equal keys (built on either side when missing).
  static bool IsEqual(TShadowParams& a, TShadowParams& b);
};

}  // namespace qv
