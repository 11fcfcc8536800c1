// Generated masks and relief maps ("PresetedMask:" names): a soft-edged rounded rectangle
// and ellipse (grey, white inside) and three normal maps (dome, wave, ripple), as 24-bit
// images.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"
#include "slide_render/KeyFields.h"

namespace qv {

class TImage;

extern const std::u16string kMaskKeyPrefix;  // "PresetedMask:"
// Sides beyond this are refused: a name is outside input and must not ask for gigabytes.
constexpr int32_t kMaxMaskSide = 8192;

enum : uint8_t { mkRoundRect = 0, mkEllipse = 1, mkDome = 2, mkWave = 3, mkRipple = 4 };

struct TPresetMaskParams {
  uint8_t Kind = 0;
  float Softness = 0;
  float Amount = 0;
  float Phase = 0;
  bool ZeroStart = false;
  float Angle = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Direction = 0;
};

std::u16string BuildMaskKey(const TPresetMaskParams& params);
// Fields that do not parse take their defaults; missing trailing fields keep their values.
void ParseMaskKey(TPresetMaskParams& params, const std::u16string& key);

// The grey value of the soft edge at a distance from the centre.
uint8_t MaskPixel(double dist, double radius, double soft);

class TMaskGenerator : public TRefObject {
  QV_CLASS(TMaskGenerator, TRefObject)
 public:
  // The image (the caller's reference) named BuildMaskKey(params); nil when a side is
  // below 1 or above kMaxMaskSide.
  TImage* Generate(const TPresetMaskParams& params);

  TGenProgress Progress;
};

}  // namespace qv
