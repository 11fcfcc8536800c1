// Push buttons of a slide: a themed picture that widens with its caption (the first
// child text object), one picture per state (normal, hover, pressed), recoloured by hue,
// saturation and lightness. Pictures come from the host's button producers by key.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "scene/KroImage.h"

namespace qv {

class TKroText;

class TKroButton : public TKroImage {
  QV_CLASS(TKroButton, TKroImage)
 public:
  using TKroImage::TKroImage;
  void Destroy() override;
  void Prepare(bool recurse) override;
  void ReadKeys(TKroObjectProps* props) override;
  void SetTime(double time, bool recurse) override;
  void InitDefaults() override;
  void Preload(T3DDrawer* drawer) override;
  void AcquireImage() override;
  float GetContentOpacity() override;
  void ComputeScaleFactors(const TFloatPoint& parent) override;

  void SetTheme(const std::u16string& name);
  void SetButtonState(uint8_t state);
  // Widens the button for a caption of the given width / height.
  void UpdateButtonWidth(double aspect);
  TKroText* Caption();

  std::u16string Theme;
  int32_t ButtonWidth = 0, BaseWidth = 0;
  float BtnOpacity = 100, TxtOpacity = 100, BtnOffsetX = 100, BtnMinWidth = 0;
  int32_t Hue = 0, Saturation = 0, Lightness = 0;
  uint8_t State = 0;
  std::array<TImage*, 3> StatePictures{};  // counted
  bool Rebuild = true;
  double LastSetTime = 0;

 private:
  void ApplyButtonTheme();
  void SetRecolor(int32_t& field, int32_t value);
};

void InitKroButton();
void FinalizeKroButton();

}  // namespace qv
