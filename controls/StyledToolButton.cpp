/*
 * Sizes, draws and tracks a tool button whose measures come from a style object and whose look
 * follows from its enabled, hover, press and down states. A change of state goes through
 * UpdateLook, which swaps the style state and drops the cached box image; the next paint makes it
 * again at the current size. The caption is a child made on first request, and its change events
 * lead back to the sizing and layout code. One hit shape decides whether a point is on the button,
 * and its x then separates the main part from the drop-down part.
 */
#include "controls/StyledToolButton.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "controls/FrameCaption.h"
#include "controls/StylesStore.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"

namespace qv {

namespace {
// In the default rounding mode a half goes to the even neighbour: 7.5 gives 8, but 2.5 gives 2.
int32_t RoundTo(double v) { return static_cast<int32_t>(std::nearbyint(v)); }
}  // namespace

// ---- TSpeedButtonStyle ----------------------------------------------------------------

void TSpeedButtonStyle::Destroy() {
  for (TImage*& icon : FIcons) DropRef(icon);
  TCustomStyle::Destroy();
}

void TSpeedButtonStyle::Load() {
  TIniList* section = Item ? Item->Section : nullptr;
  const double s = Scale;
  auto measure = [&](const char16_t* key, int32_t def) {
    const int32_t v = TIniItem::GetInteger(TIniList::FindValue(section, key), def);
    return std::max(0, RoundTo(v * s));
  };
  DefaultWidth = measure(u"def_w", 32);
  DefaultHeight = measure(u"def_h", 32);
  DropWidth = measure(u"drop_w", 16);
  // The margins are read in the order left, top, right, bottom, and scaled after parsing so that
  // the defaults scale too. "4,,6" gives 4, 5, 6, 5 at scale 1; the untouched default of 5 becomes
  // 8 at scale 1.5.
  float margins[4] = {5, 5, 5, 5};
  const std::string list = UnicodeToUTF8(TIniList::ReadString(section, u"content_marg", u""));
  size_t at = 0;
  // A position equal to the size is still valid and yields an empty last entry, as in "4,"; one
  // past it means the text is used up and the remaining margins keep their defaults.
  for (int i = 0; i < 4 && at <= list.size() && !list.empty(); ++i) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string part = list.substr(at, comma - at);
    char* end = nullptr;
    const double v = std::strtod(part.c_str(), &end);
    // A missing or unreadable entry keeps its default; a negative one is no margin.
    if (end != part.c_str() && std::isfinite(v)) margins[i] = float(std::max(0.0, v));
    at = comma + 1;
  }
  for (int i = 0; i < 4; ++i) Margins[i] = RoundTo(margins[i] * s);
}

TImage* TSpeedButtonStyle::GetDropIcon(int32_t index) {
  if (index < 0 || index > 1 || !Store || DropWidth <= 0 || DefaultHeight <= 0) return nullptr;
  // The icon is rendered on first use and kept. A failed render leaves the slot null, so the next
  // call tries again.
  TImage*& icon = FIcons[index];
  if (!icon)
    icon = Store->GetIconImage(index == 0 ? u"DropDown" : u"DropDownSep", DropWidth, DefaultHeight,
                               Store->RampColor(1.0f));
  return icon;
}

// ---- TStyledSpeedButton ---------------------------------------------------------------

// Only moves, the press and the release move the hover.
TStyledSpeedButton::TStyledSpeedButton(TDrawFrame* frame) : TFrameSpeedButton(frame) {
  StyleKind = u"spdbtn";
  PressRules = prHoverOnMoves;
  // The style is set before the two calls below, because sizing and drawing read their measures
  // from it.
  Style = StyleAtScale<TSpeedButtonStyle>(StyleItem(), ScaleOf(this)).Detach();
  ApplySizeRule();
  UpdateLook();
}

void TStyledSpeedButton::Destroy() {
  DropRef(BoxImage);
  DropRef(HitImage);
  DropRef(Style);
  TFrameSpeedButton::Destroy();
}

int32_t TStyledSpeedButton::DropPart() const { return DropDown && Style ? Style->DropWidth : 0; }

TSize TStyledSpeedButton::DefaultSize() const {
  if (!Style) return TSize{0, 0};
  return TSize{Style->DefaultWidth + DropPart(), Style->DefaultHeight};
}

TSize TStyledSpeedButton::SizeForContent(int32_t width, int32_t height) const {
  const int32_t* m = Style ? Style->Margins : nullptr;
  if (!m) return TSize{width, height};
  return TSize{width + m[0] + m[2] + DropPart(), height + m[1] + m[3]};
}

// The reverse of SizeForContent. With margins of 5 and a drop-down part of 16, content of 40 by 20
// needs 66 by 30, and that size gives back the rectangle from 5, 5 to 45, 25.
TRect TStyledSpeedButton::ContentRect(int32_t width, int32_t height) const {
  const int32_t* m = Style ? Style->Margins : nullptr;
  if (!m) return TRect{0, 0, width, height};
  TRect r;
  r.left = m[0];
  r.right = r.left + width - (m[0] + m[2]) - DropPart();
  r.top = m[1];
  r.bottom = r.top + height - (m[1] + m[3]);
  return r;
}

TFrameCaption* TStyledSpeedButton::GetCaption() {
  if (!Caption) {
    TDrawFrame* frame = CreateChildFrame();
    if (!frame) return nullptr;
    Caption = Create<TFrameCaption>(frame);
    // These events arrive in HandleEvent, which fits the button to the caption again and lays the
    // caption out.
    Caption->GetEvents()->SubscribeMany({fnContentChanged, fnChildAdded, fnChildRemoved}, this);
    TRefObject::Release(Caption);  // the button's child list keeps it
    ApplySizeRule();
    LayoutCaption();
  }
  return Caption;
}

void TStyledSpeedButton::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (sender && sender == Caption &&
      (value == fnContentChanged || value == fnChildAdded || value == fnChildRemoved)) {
    ApplySizeRule();
    LayoutCaption();
    return;
  }
  TFrameSpeedButton::HandleEvent(sender, value, param);
}

// The automatic size comes first and the style's default size is then a lower limit. Content of 10
// by 12 with margins of 5 asks for 20 by 22 and is raised to 32 by 32 under the default measures.
// The automatic height is measured at the caption's preferred width, not at the width passed in.
// With FreeSize set, both steps are skipped.
void TStyledSpeedButton::ConstrainSize(int32_t& width, int32_t& height) {
  if (!FreeSize && Style) {
    if ((AutoWidth || AutoHeight) && Caption) {
      const int32_t cw = Caption->GetPreferredWidth();
      const TSize s = SizeForContent(cw, Caption->GetPreferredHeight(cw));
      if (AutoWidth) width = s.cx;
      if (AutoHeight) height = s.cy;
    }
    const TSize d = DefaultSize();
    width = std::max(width, d.cx);
    height = std::max(height, d.cy);
  }
  TFrameSpeedButton::ConstrainSize(width, height);
}

void TStyledSpeedButton::LayoutCaption() {
  if (!Caption) {
    Baseline = -1;
    return;
  }
  const TRect r = ContentRect(Width, Height);
  Caption->SetBounds(r);
  // The caption counts its baseline from its own top, so a baseline of 12 under a top margin of 5
  // becomes 17 for the button. A value of -1 means there is none.
  Baseline = Caption->Baseline >= 0 ? Caption->Baseline + r.top : -1;
}

void TStyledSpeedButton::RelayoutParts() {
  ApplySizeRule();
  LayoutCaption();
  Invalidate();
}

// The order of the tests matters: disabled wins over down, and down wins over hover. A flat button
// gets no look at rest or when disabled, yet one that is held down still shows as down.
const char16_t* TStyledSpeedButton::LookName() {
  const TControlState state = State();
  if (state == csDisabled) return Flat ? nullptr : u"disabled";
  if (Down || state == csDown) return u"down";
  if (state != csDefault) return u"hot";
  return Flat ? nullptr : u"def";
}

void TStyledSpeedButton::UpdateLook() {
  TStyleState* state = StyleState(LookName());
  if (state == LookState) return;
  LookState = state;
  // The cached image belongs to the previous state. GetPaintRect or Paint makes the next one,
  // whichever runs first.
  DropRef(BoxImage);
  Invalidate();
  LayoutCaption();
}

void TStyledSpeedButton::DownChanged() {
  UpdateLook();
  TFrameSpeedButton::DownChanged();
}

void TStyledSpeedButton::EnsureHitImage() {
  if (Width < 1 || Height < 1) {
    DropRef(HitImage);
    return;
  }
  // The hit shape does not follow the look, so the size alone tells whether the image is still
  // good.
  if (HitImage && HitImage->Width == Width && HitImage->Height == Height) return;
  TStyleState::UpdateBoxImage(StyleState(u"hittest"), HitImage, Width, Height);
}

int32_t TStyledSpeedButton::PartAt(int32_t x, int32_t y) {
  EnsureHitImage();
  if (!HitImage || !HitImage->HitTest(x, y)) return sbpNone;
  // In a button 48 wide with a drop-down part of 16, x from 32 on belongs to the drop-down part.
  if (DropDown && Style && x >= Width - Style->DropWidth) return sbpDropDown;
  return sbpMain;
}

void TStyledSpeedButton::MouseEvent(TFrameMouseData* m) {
  Ref<TFrameControl> keep(this);
  TFrameSpeedButton::MouseEvent(m);
  if (!IsEnabled()) {
    ResetPress();
    UpdateLook();
    return;
  }
  // A press on the drop-down part drops down instead of pressing.
  if (IsLeftPress(m) && DropDown && PartAt(m->X, m->Y) == sbpDropDown) {
    // Returning before TrackMouse keeps this press out of the press tracking, so it does not begin
    // a press that would end in MainClick.
    Press.Hover(0);
    DropDownClick();
    return;
  }
  // The hover is read before TrackMouse changes it, so that the two values can be compared below.
  const bool hot = IsHot();
  TrackMouse(m);
  // The drop-down separator shows only under the pointer.
  if (m->Kind == mkMove && IsHot() != hot) Invalidate();
}

void TStyledSpeedButton::Released(bool over) {
  if (over) MainClick();
}

void TStyledSpeedButton::EnabledChanged() {
  TFrameSpeedButton::EnabledChanged();
  NotifyChildrenFontChanged();
  UpdateLook();
}

void TStyledSpeedButton::MouseLeave(TDrawFrame* frame) {
  // Tested before the base class handles the leave, while the hover still tells whether the
  // separator was showing.
  if (IsHot()) Invalidate();
  TFrameSpeedButton::MouseLeave(frame);
}

void TStyledSpeedButton::GetFont(TFontParams& font) { GetStdControlFont(this, font); }

void TStyledSpeedButton::Resized() {
  // Both images were made for the old size; each is made again when a hit test or a paint needs
  // it.
  DropRef(HitImage);
  DropRef(BoxImage);
  LayoutCaption();
  Invalidate();
  TFrameSpeedButton::Resized();
}

void TStyledSpeedButton::GetPaintRect(TRect& rect) {
  TFrameSpeedButton::GetPaintRect(rect);
  if (Width <= 0 || Height <= 0) return;
  if (!BoxImage && LookState) BoxImage = LookState->GetBoxImage(Width, Height);
  if (BoxImage) rect = RectUnion(rect, BoxImage->Rect);
  if (DropDown && Style)
    if (TImage* icon = Style->GetDropIcon(0)) {
      // The icon is centred in the drop-down part: for a button 48 wide, a part of 16 and an icon
      // of 10, x is 32 + 3 = 35. The icon's height comes from the style's default height, so it is
      // centred vertically as well in a taller button.
      const int32_t x = Width - Style->DropWidth + (Style->DropWidth - icon->Width()) / 2;
      const int32_t y = (Height - icon->Height()) / 2;
      rect = RectUnion(rect, TRect{x, y, x + icon->Width(), y + icon->Height()});
    }
}

void TStyledSpeedButton::Paint(TDrawSurface* surface) {
  if (Width <= 0 || Height <= 0) return;
  if (!BoxImage && LookState) BoxImage = LookState->GetBoxImage(Width, Height);
  if (BoxImage) BoxImage->Draw(surface, 0, 0);
  if (!DropDown || !Style) return;
  const TRect all{0, 0, Width, Height};
  for (int32_t index : {0, 1}) {
    if (index == 1 && !IsHot()) break;
    TImage* icon = Style->GetDropIcon(index);
    if (!icon) continue;
    const int32_t x = Width - Style->DropWidth + (Style->DropWidth - icon->Width()) / 2;
    const int32_t y = (Height - icon->Height()) / 2;
    surface->DrawImageAt(icon, all, x, y);
  }
}

// ---- Factory --------------------------------------------------------------------------

namespace {
TFrameSpeedButton* MakeStyledSpeedButton(TDrawFrame* parent, const std::u16string& name) {
  if (!parent) return nullptr;
  auto* button = Create<TStyledSpeedButton>(parent);
  button->SetName(name);
  return button;
}
}  // namespace

void InitStyledToolButton() { SpeedButtonFactory = &MakeStyledSpeedButton; }
void FinalizeStyledToolButton() {
  // The hook is cleared only while it still holds this factory, so one installed later stays in
  // place.
  if (SpeedButtonFactory == &MakeStyledSpeedButton) SpeedButtonFactory = nullptr;
}

}  // namespace qv
