/*
 * Picks, sizes and caches the themed picture of a button for its current state. SetTheme finds a
 * producer through the host and takes the base width and caption colours from it;
 * UpdateButtonWidth then widens that base to suit the caption. AcquireImage turns theme, state,
 * width and recolouring into a picture key, unless StatePictures already holds the state. Changes
 * of theme, colour, width or state mark Rebuild, and AcquireImage clears it. Preload visits the
 * states to fill the cache and ends in state 0.
 */
#include "scene/KroButton.h"

#include <algorithm>
#include <cmath>

#include "core/Streams.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/Image.h"
#include "scene/FileAccessor.h"
#include "scene/KroText.h"
#include "scene/SlideHost.h"
#include "slide_render/ButtonGenerator.h"
#include "slide_render/Drawer3D.h"

namespace qv {

void TKroButton::Destroy() {
  for (TImage*& p : StatePictures) {
    if (p) TRefObject::Release(p);
    p = nullptr;
  }
  TKroImage::Destroy();
}

void TKroButton::InitDefaults() {
  TKroImage::InitDefaults();
  State = 0;
  BtnOpacity = TxtOpacity = 100;
}

TKroText* TKroButton::Caption() { return Children.empty() ? nullptr : dynamic_cast<TKroText*>(Children[0]); }

float TKroButton::GetContentOpacity() { return GetOpacity() * BtnOpacity / 100; }

void TKroButton::SetRecolor(int32_t& field, int32_t value) {
  if (field == value) return;
  field = value;
  Rebuild = true;
  ContentChanged = 1;
}

void TKroButton::ReadKeys(TKroObjectProps* props) {
  // The picture is dropped before SetTheme because ApplyButtonTheme takes the theme's own
  // BtnOffset and minimum width only while Picture is null.
  DropPicture();
  ContentChanged = 1;
  const TIniList* b = props ? props->IniObject : nullptr;
  SetTheme(TIniList::ReadString(b, u"Theme", u""));
  BtnOpacity = static_cast<float>(ReadFloatKey(b, u"BtnOpacity", 100));
  TxtOpacity = static_cast<float>(ReadFloatKey(b, u"TxtOpacity", 100));
  SetRecolor(Hue, ReadIntKey(b, u"Hue", 0));
  SetRecolor(Saturation, ReadIntKey(b, u"Saturation", 0));
  SetRecolor(Lightness, ReadIntKey(b, u"Lightness", 0));
  TKroImage::ReadKeys(props);
  // The minimum width of a theme applied above serves as the default here.
  BtnMinWidth = static_cast<float>(ReadFloatKey(b, u"BtnMinWidth", BtnMinWidth));
  BtnOffsetX = static_cast<float>(ReadFloatKey(b, u"BtnOffsetX", 100));
  SetMipLodBias(0);
}

void TKroButton::SetTheme(const std::u16string& name) {
  // An empty current Theme is not treated as unchanged, so the first call reaches ApplyButtonTheme
  // even with an empty name.
  if (!Theme.empty() && UnicodeSameText(Theme, name)) return;
  Theme = name;
  ApplyButtonTheme();
}

void TKroButton::ApplyButtonTheme() {
  TKroSlideHost* host = GetHost();
  if (!host || !host->ButtonProducers) return;
  TButtonProducer* producer = nullptr;
  if (Theme.rfind(kCustomButtonPrefix, 0) == 0) {
    producer = host->GetButtonProducer(Theme);
    if (producer && !producer->Loaded) producer->LoadCustom(Theme.substr(kCustomButtonPrefix.size()), host->Accessor);
  } else {
    TFileAccessor* accessor = host->Accessor;
    auto open = [&](const std::u16string& name) -> TStream* {
      return accessor && IsPlainThemeName(name) ? accessor->OpenStream(host->ButtonsPath + name + u"/" + kBtnIniFileName)
                                                : nullptr;
    };
    TStream* stream = open(Theme);
    // A theme that cannot be opened is replaced by the default one in Theme itself, so later
    // picture keys name the default too.
    if (!stream) {
      Theme = kDefaultButtonTheme;
      stream = open(Theme);
    }
    if (!stream) return;
    producer = host->GetButtonProducer(Theme);
    // A producer already loaded is not loaded again; the stream is released here whether or not it
    // was needed.
    if (producer && !producer->Loaded) producer->LoadFromStream(stream, Theme);
    TRefObject::Release(stream);
  }
  if (!producer || !producer->Loaded) return;
  ButtonWidth = BaseWidth = producer->Ini.Width;
  SetFiltering(producer->Ini.Filtering);
  TKroText* caption = Caption();
  if (!Picture) {
    BtnOffsetX = 100;
    if (caption && caption->Props && !caption->Props->KeyFrames.empty()) {
      TKroKeyFrame* k = caption->Props->KeyFrames[0];
      // BtnOffset 30 gives a scale of 70, stored as values 4 and 5 of the caption's first key
      // frame; UpdateButtonWidth reads value 4 back.
      const float scale = 100 - producer->Ini.BtnOffset;
      float current = 0;
      k->GetValue(4, current);
      if (current != scale) {
        k->SetValue(4, scale);
        k->SetValue(5, scale);
      }
    }
    BtnMinWidth = producer->Ini.BtnMinWidth;
  }
  if (caption) {
    caption->SetTextColor(producer->Ini.Color);
    caption->SetTextColorHover(producer->Ini.Color);
    caption->SetTextColorClick(producer->Ini.Color);
  }
  Rebuild = true;
  ContentChanged = 1;
  DropPicture();
}

void TKroButton::UpdateButtonWidth(double aspect) {
  TKroText* caption = Caption();
  const int32_t base = BaseWidth;
  if (!caption || base == 0) return;
  float scaleX = 100;
  if (caption->Props && !caption->Props->KeyFrames.empty()) caption->Props->KeyFrames[0]->GetValue(4, scaleX);
  const double m = 100 - scaleX;
  const double b = base;
  const int32_t min = static_cast<int32_t>(std::nearbyint(b * BtnMinWidth / 100));
  const double margin = std::nearbyint(b * m / 100);
  // With base 200, scale 70, BtnOffsetX 100 and aspect 3, margin is 60 and wide is 200 + 140 * 3 =
  // 620.
  const double wide = b * BtnOffsetX / 100 + (b - margin) * aspect;
  // A caption of absurd proportions must not ask for an absurd picture.
  const int32_t w = static_cast<int32_t>(std::nearbyint(std::clamp(wide, 0.0, double(kMaxButtonWidth))));
  const int32_t width = std::max({w, min, base});
  ButtonWidth = width;
  if (!Picture || Picture->Width() != width) Rebuild = true;
}

void TKroButton::AcquireImage() {
  if (TKroText* caption = Caption()) {
    const TFloatPoint size = caption->Picture ? caption->GetSize() : caption->MeasureText();
    if (size.y > 0) UpdateButtonWidth(size.x / size.y);
  }
  if (Picture && !Rebuild) return;
  TImage* cached = State < StatePictures.size() ? StatePictures[State] : nullptr;
  TImage* picture = nullptr;
  if (cached) {
    // Picture and StatePictures each hold their own reference, so dropping one leaves the other
    // valid.
    TRefObject::AddRef(cached);
    picture = cached;
  } else {
    TKroSlideHost* host = GetHost();
    TProjectFileAccessor* accessor = host && host->Accessor ? host->Accessor : GetDefaultAccessor();
    if (accessor && !Theme.empty())
      picture = accessor->GetImageHandle(BuildButtonKey(Theme, State, ButtonWidth, Hue, Saturation, Lightness));
    ShadowRebuild = true;
  }
  DropPicture();
  Picture = picture;
  ContentChanged = 1;
  if (Picture) {
    PictureSize = TPoint{Picture->Width(), Picture->Height()};
    SetSize(static_cast<float>(Picture->Width()), static_cast<float>(Picture->Height()));
  }
  DrawnSize = Size;
  // Cleared even when no picture came: the null Picture is enough to make the next call try again.
  Rebuild = false;
}

void TKroButton::SetButtonState(uint8_t state) {
  if (state == State) return;
  State = state;
  Rebuild = true;
  Changed = 1;
  AcquireImage();
}

void TKroButton::SetTime(double time, bool recurse) {
  LastSetTime = time;
  TKroImage::SetTime(time, recurse);
}

void TKroButton::ComputeScaleFactors(const TFloatPoint& parent) {
  // Both factors follow the parent's height: the button keeps its own aspect.
  const double k = Size.y > 0 ? parent.y / Size.y : 0;
  // A scale of 50 with Size.y 100 in a parent 200 high gives 50 * 2 * 0.01 = 1.
  ScaleFactorX = GetScaleX() * k * 0.01;
  ScaleFactorY = GetScaleY() * k * 0.01;
}

void TKroButton::Prepare(bool recurse) {
  const TFloatPoint parent = GetParentSize();
  // A 300 by 100 button in an 800 by 600 parent has the larger aspect (3 against 1.33) and gets
  // fmCover; a square one gets fmPlaceInto.
  if (Size.y > 0 && parent.y > 0)
    FitMode = Size.x / Size.y <= parent.x / parent.y ? fmPlaceInto : fmCover;
  TKroImage::Prepare(recurse);
}

void TKroButton::Preload(T3DDrawer* drawer) {
  for (uint8_t s : {uint8_t(1), uint8_t(2)}) {
    SetButtonState(s);
    if (Picture && !StatePictures[s]) {
      TRefObject::AddRef(Picture);
      StatePictures[s] = Picture;
    }
    if (Picture && drawer && drawer->IsReady()) drawer->PreloadImage(Picture);
  }
  // Returning to state 0 acquires the normal picture before the base class preloads it and its
  // shadow.
  SetButtonState(0);
  TKroImage::Preload(drawer);
  if (Picture && !StatePictures[0]) {
    TRefObject::AddRef(Picture);
    StatePictures[0] = Picture;
  }
}

void InitKroButton() { TObjectFactoryLink<TKroButton, pot_Button>::Install(); }

void FinalizeKroButton() { TObjectFactoryLink<TKroButton, pot_Button>::Remove(); }

}  // namespace qv
