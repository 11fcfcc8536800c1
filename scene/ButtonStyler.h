// Custom button pictures drawn from a style description, one style per state.
//
// "CustomBtn:" picture keys are "CustomBtn:" + state (0 normal, 1 hover, 2 pressed) + ":"
// + the description, a JSON document:
//
//   {"Name": "Round",
//    "None":    {"Border": {"Radius": 0.5, "Width": 0.1, "Color": "FF202020"},
//                "FillColor": {"FillType": 1, "Color1": "FFFFFFFF", "Color2": "FFC0C0C0",
//                              "Color3": "FF808080"}},
//    "Hot":     {...},
//    "Pressed": {...}}
//
// Radius and Width are fractions of the picture height (Radius 1 = half-round ends, the
// border is a quarter of Width times the height). FillType: 0 solid Color1; 1 vertical
// gradient Color1 -> Color2; 2 vertical Color1 -> Color3 -> Color2; 3 horizontal
// Color1 -> Color2; 4 horizontal Color1 -> Color3 -> Color2; others no fill. A colour
// is eight hex digits, two each for alpha, blue, green and red ("FF0000FF" is opaque
// red); a pair that is missing or not hex reads 0. A missing state object reads as
// empty: no border, radius 0, grey fill. "Hot" and "Pressed" take from "None" every
// value they do not change. The picture is 1200 x 400 (plus one pixel of margin around).
#pragma once
#include <cstdint>
#include <string>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "slide_render/ButtonGenerator.h"

namespace qv {

class TImage;

struct TButtonStateStyle {
  double Radius = 0.1;
  double Width = 0.05;
  TFColorA Color = 0xFF808080u;
  uint8_t FillType = 0;
  TFColorA Color1 = 0xFF808080u, Color2 = 0xFF808080u, Color3 = 0xFF808080u;
  uint8_t OverRadius = 0, OverWidth = 0, OverColor = 0, OverFill = 0, OverColor1 = 0, OverColor2 = 0,
          OverColor3 = 0;
};

// A colour text: alpha, blue, green, red, two hex digits each; bad or missing pairs read 0.
TFColorA ParseButtonColor(const std::u16string& text);

class TButtonStyler : public TButtonGenerator {
  QV_CLASS(TButtonStyler, TButtonGenerator)
 public:
  // A description that does not parse leaves the styles unchanged (false).
  bool SetStyleText(const std::u16string& text);
  TButtonStateStyle GetStateStyle(int32_t state) const;
  static TPoint GetButtonSize() { return TPoint{1200, 400}; }
  TRect GetButtonContentRect(int32_t state) const;
  // A new picture of the state (the caller's reference).
  TImage* DrawButtonState(int32_t state) const;

  bool LoadCustomButton(const std::u16string& name) override { return SetStyleText(name); }
  TRect GetInnerRect(int32_t state) override { return GetButtonContentRect(state); }

  std::u16string Name;
  TButtonStateStyle None, Hot, Pressed;
};

// Installs the styler behind the button producers' factory and the slide host's
// "CustomBtn:" pictures.
void InitButtonStyler();
void FinalizeButtonStyler();

}  // namespace qv
