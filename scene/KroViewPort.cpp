/*
 * Shows one child through the shape of another. The viewport looks up its stencil and content at
 * each DrawTo, and DrawContent hands them to DrawMaskedOn with the mode, displacement and channel
 * strengths that ReadKeys took from the settings. The stencil loads, reads, prepares and draws
 * with the host's NoColorConversion flag raised. Both children copy their parent's size when their
 * keys are read, so the viewport has to have its size by then.
 */
#include "scene/KroViewPort.h"

#include "data/IniFile.h"
#include "data/ValueConverters.h"
#include "scene/DrawerCalls.h"
#include "scene/KroSlide.h"
#include "scene/SlideHost.h"

namespace qv {

namespace {

// Runs op with the host's colour conversion off, putting the previous state back after
// (also when op throws).
template <class F>
void WithoutColorConversion(TKroSlideHost* host, F op) {
  if (!host) {
    op();
    return;
  }
  struct TRestore {
    TKroSlideHost* Host;
    uint8_t Saved;
    // Puts back the saved value rather than 0, so calls can nest: an inner call saves 1 and
    // restores 1, and the outer op goes on with conversion off.
    ~TRestore() { Host->NoColorConversion = Saved; }
  } restore{host, host->NoColorConversion};
  host->NoColorConversion = 1;
  op();
}

}  // namespace

// ---- Viewport

void TKroViewPort::DrawTo(T3DDrawer* drawer) {
  // The pointers are not counted, so they are looked up for each draw rather than kept from the
  // last; of several children of one kind the last wins.
  Stencil = nullptr;
  Content = nullptr;
  for (TKroObject* child : Children) {
    if (auto* s = dynamic_cast<TKroMaskStencil*>(child)) Stencil = s;
    if (auto* c = dynamic_cast<TKroMaskContent*>(child)) Content = c;
  }
  if (!Stencil || !Content) return;
  TKroSlideHost* host = GetHost();
  FallbackContent = !Content->Children.empty() || !host ? nullptr : host->FallbackContent;
  const TFloatPoint size = GetSize();
  const bool shown = VisibleInTime && size.x > 0 && size.y > 0 && IsFacingVisible() && !Hidden;
  if (shown) {
    try {
      DrawContent(drawer);
    } catch (const std::exception&) {
      // One object that fails to draw must not take the rest of the slide with it.
    }
    // Reached after a draw that threw as well; only an object that fails the test above commits
    // with true.
    CommitState(false);
  } else {
    CommitState(true);
  }
}

void TKroViewPort::DrawContent(T3DDrawer* drawer) {
  if (!Stencil || !Content) return;
  TKroSlide* slide = GetSlide();
  const double h = slide ? slide->Size.y : 0;
  // Strengths are thousandths of the slide height on both axes: 100 on a slide 1080 high gives
  // 108. Without a slide the height is 0 and so is the displacement.
  const TFloatPoint vector{static_cast<float>(h * Displacement.x * 0.001),
                           static_cast<float>(h * Displacement.y * 0.001)};
  DrawMaskedOn(drawer, Stencil, Content, FallbackContent, GetOpacity(), MaskMode, vector, ChannelStrength);
}

void TKroViewPort::ReadKeys(TKroObjectProps* props) {
  const TIniList* b = props ? props->IniObject : nullptr;
  MaskMode = ReadIntKey(b, u"MaskMode", 0);
  float d;
  // MaskMode must be read first because it picks the key; mode 2 reads none and stays at 100.
  switch (MaskMode) {
    case 2: d = 100; break;
    case 3: d = static_cast<float>(ReadFloatKey(b, u"MaskGradW", 100)); break;
    default: d = static_cast<float>(ReadFloatKey(b, u"DispStrength", 100)); break;
  }
  Displacement = TFloatPoint{d, d};
  ChannelStrength = T3DPoint{static_cast<float>(ReadFloatKey(b, u"DispStrengthr", 100) * 0.01),
                             static_cast<float>(ReadFloatKey(b, u"DispStrengthg", 100) * 0.01),
                             static_cast<float>(ReadFloatKey(b, u"DispStrengthb", 100) * 0.01)};
  const TPoint size = ReadIntPair(TIniList::FindValue(b, u"Size"),
                                  TPoint{static_cast<int32_t>(Size.x), static_cast<int32_t>(Size.y)});
  TKroSlideHost* host = GetHost();
  TKroSlide* slide = GetSlide();
  // A viewport of the show's screen size covers the slide, whatever the output size.
  if (host && slide && host->ScreenWidth > 0 && host->ScreenHeight > 0 && size.x == host->ScreenWidth &&
      size.y == host->ScreenHeight)
    SetSize(slide->Size.x, slide->Size.y);
  else
    SetSize(static_cast<float>(size.x), static_cast<float>(size.y));
  if (props) TKroObject::ReadKeys(props);
}

// ---- Stencil

TKroSlideHost* TKroMaskStencil::GetHost() {
  // The flag is separate from the pointer because null is an answer too; whatever the first call
  // finds is kept from then on.
  if (!FHostAsked) {
    FHost = TKroObject::GetHost();
    FHostAsked = true;
  }
  return FHost;
}

void TKroMaskStencil::DrawTo(T3DDrawer* drawer) {
  WithoutColorConversion(GetHost(), [&] { TKroObject::DrawTo(drawer); });
}

void TKroMaskStencil::Prepare(bool recurse) {
  WithoutColorConversion(GetHost(), [&] { TKroObject::Prepare(recurse); });
}

void TKroMaskStencil::Preload(T3DDrawer* drawer) {
  WithoutColorConversion(GetHost(), [&] { TKroObject::Preload(drawer); });
}

void TKroMaskStencil::Load(TKroObjectProps* props, bool reread) {
  WithoutColorConversion(GetHost(), [&] { TKroObject::Load(props, reread); });
}

void TKroMaskStencil::ReadKeys(TKroObjectProps* props) {
  WithoutColorConversion(GetHost(), [&] {
    if (props) TKroObject::ReadKeys(props);
  });
  // Comes after the base read, so the parent's size replaces one taken from the stencil's own
  // keys.
  if (Parent) Size = Parent->GetSize();
  TranspForClick = ReadBoolKey(props ? props->IniObject : nullptr, u"TranspForClick", true);
}

// ---- Content

void TKroMaskContent::ReadKeys(TKroObjectProps* props) {
  if (props) TKroObject::ReadKeys(props);
  if (Parent) Size = Parent->GetSize();
  TranspForClick = ReadBoolKey(props ? props->IniObject : nullptr, u"TranspForClick", true);
}

void InitKroViewPort() {
  TObjectFactoryLink<TKroViewPort, pot_MaskRoot>::Install();
  TObjectFactoryLink<TKroMaskStencil, pot_MaskStencil>::Install();
  TObjectFactoryLink<TKroMaskContent, pot_MaskContent>::Install();
}

void FinalizeKroViewPort() {
  // Removed in the reverse order of InitKroViewPort.
  TObjectFactoryLink<TKroMaskContent, pot_MaskContent>::Remove();
  TObjectFactoryLink<TKroMaskStencil, pot_MaskStencil>::Remove();
  TObjectFactoryLink<TKroViewPort, pot_MaskRoot>::Remove();
}

}  // namespace qv
