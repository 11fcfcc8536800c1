#include "scene/KroSlide.h"

#include <cmath>

#include "core/Exceptions.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/ColorProfile.h"
#include "scene/SlideHost.h"
#include "scene/TreeUtils.h"

namespace qv {

namespace {

// A colour key as the project stores it: a Windows colour value (0x00BBGGRR).
TFColor ReadWinColor(const TIniList* section, const std::u16string& key) {
  uint32_t v = static_cast<uint32_t>(ReadIntKey(section, key, 0));
  return TFColor{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

}  // namespace

TKroSlide::TKroSlide(TKroSlideHost* host, int32_t loopIndex, void* producer)
    : TKroObject(nullptr, new TKroObjectProps()), Host(host), Producer(producer), LoopIndex(loopIndex) {
  if (Host) TRefObject::AddRef(Host);
  // A slide never reads the common object keys: its Pos moves it in slide units.
  PosMode = pmAbsolute;
}

void TKroSlide::Destroy() {
  TKroObjectProps* props = Props;
  TKroSlideHost* host = Host;
  Host = nullptr;
  TKroObject::Destroy();
  TRefObject::Free(props);
  TRefObject::Free(host);
}

void TKroSlide::LoadSlide(TIniList* mainSection, TIniList* slideSection, TIniList* timesSection, int32_t index,
                          double inTransition, double outTransition, bool dialog) {
  SlideIndex = index;
  int32_t count = ReadIntKey(timesSection, u"opt_slidescount", 0);
  if (!dialog) {
    SynchStart = index < 1 || index > count ? 0 : ReadIntKey(timesSection, u"opt_synchpos" + IntToText(index), 0);
    SynchEnd = index < 0 || index >= count
                   ? SynchStart
                   : ReadIntKey(timesSection, u"opt_synchpos" + IntToText(index + 1), static_cast<int32_t>(SynchStart));
  }
  InTransition = inTransition;
  OutTransition = outTransition;
  TKroTiming actual;
  actual.PrevEffectDuration = RoundEven(InTransition);
  actual.NextEffectDuration = RoundEven(OutTransition);
  actual.SlideDuration = actual.NextEffectDuration + RoundEven(SynchEnd - SynchStart);

  KeyScale = 0;
  TKroTiming recorded = actual;
  int32_t mode = ReadIntKey(slideSection, u"ScaleMode", 0);
  if (mode == 1 || mode == 2) {
    std::u16string text = TIniList::ReadString(slideSection, u"ScaleTimes", std::u16string());
    int32_t t[3] = {0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      size_t comma = text.find(u',', start);
      t[i] = TextToIntDef(TrimBlanks(text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start)), 0);
      if (comma == std::u16string::npos) break;
      start = comma + 1;
    }
    int32_t divisor = mode == 1 ? t[0] + t[2] : t[0];
    int32_t dividend = mode == 1 ? actual.SlideDuration : actual.SlideDuration - actual.NextEffectDuration;
    if (divisor != 0) {
      KeyScale = static_cast<float>(static_cast<double>(dividend) / divisor);
      recorded = TKroTiming{t[0] + t[2], t[1], t[2]};
    }
  }
  LoadBackground(mainSection, slideSection);
  if (slideSection) Name = slideSection->Key();
  TIniList* root = GetSlideRootObject(slideSection);
  if (KeyScale != 0) {
    Props->Read(root, recorded);
    Props->SetTiming(actual, KeyScale);
  } else {
    Props->Read(root, actual);
  }
  CreateChildren();
}

void TKroSlide::LoadBackground(TIniList* mainSection, TIniList* slideSection) {
  Background = TSlideBackground();
  bool own = ReadIntKey(slideSection, u"bstyle", 0) != 0;
  TIniList* s = own ? slideSection : mainSection;
  std::u16string p = own ? u"" : u"opt_";
  switch (ReadIntKey(s, p + u"bstyle", 0)) {
    case 1:
      Background.Color1 = ReadWinColor(s, p + u"bcolor");
      break;
    case 2:
      Background.FileName = TIniList::ReadString(s, p + u"bfn", std::u16string());
      if (!Background.FileName.empty()) Background.Kind = 3;
      Background.SizePercent = static_cast<float>(ReadFloatKey(s, p + u"bsize", 100));
      break;
    case 3: {
      int32_t colorStyle = ReadIntKey(s, p + u"bcolorstyle", 0);
      if (colorStyle != 1 && colorStyle != 2) break;
      Background.Kind = colorStyle == 1 ? 2 : 1;
      Background.Color1 = ReadWinColor(s, p + u"bcolor1");
      Background.Color2 = ReadWinColor(s, p + u"bcolor2");
      break;
    }
    default:
      break;
  }
  Background.DisplayColor1 = Background.Color1;
  Background.DisplayColor2 = Background.Color2;
  if (!ColorManagementOff && Host) {
    Background.DisplayColor1 = TColorProfile::ConvertColor(Host->ColorProfile, Background.Color1);
    Background.DisplayColor2 = Background.Kind == 0 || Background.Color1 == Background.Color2
                                   ? Background.DisplayColor1
                                   : TColorProfile::ConvertColor(Host->ColorProfile, Background.Color2);
  }
}

double TKroSlide::KeyPointTime(int32_t anchor) {
  switch (anchor) {
    case 0:
      return SynchStart;
    case 1:
      return SynchStart + InTransition;
    case 2:
      return SynchEnd;
    default:
      return SynchEnd + OutTransition;
  }
}

TBasis3F TKroSlide::GetParentBasis() {
  TBasis3F b;
  SetupBasis3F(b, T3DPoint{Size.x / 2, Size.y / 2, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1});
  return b;
}

void TKroSlide::SetTime(double time, bool recurse) {
  RelativeTime = time - SynchStart;
  TKroObject::SetTime(time, recurse);
}

void TKroSlide::Update(double time, bool recurse) {
  if (time == LastTime && !ForceRefresh && !HasContent()) return;
  TKroObject::Update(time, recurse);
  LastTime = time;
}

}  // namespace qv
