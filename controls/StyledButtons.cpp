/*
 * Implements push buttons, check boxes and radio buttons drawn from style items, and installs the
 * factories that make them. A push button turns its state into a named look and keeps that look's
 * box image until the look or the size changes; its margins and default size come from a
 * TButtonStyle shared through the style item. Check boxes and radio buttons share a body that
 * places box and caption, works out the size and draws the focus mark. A changed caption reports
 * back to its owner, which applies its size rule before laying the caption out again.
 */
#include "controls/StyledButtons.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "controls/FrameCaption.h"
#include "controls/StyledThumb.h"
#include "controls/StylesStore.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "text/FontServices.h"

namespace qv {

namespace {
constexpr uint16_t kKeySpace = 32;

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundTo(double v) { return static_cast<int32_t>(std::nearbyint(v)); }


// The caller gets a counted reference to drop in its Destroy, or null when there is no hook or no
// helper. Controls without a helper show their focus cues whenever they are focused.
TFocusHelper* SubscribeFocusHelper(TFrameControl* control) {
  TFocusHelper* helper = FocusHelperHook ? FocusHelperHook(control) : nullptr;
  if (!helper) return nullptr;
  TRefObject::AddRef(helper);
  helper->Subscribe(fnContentChanged, control);
  return helper;
}

TFrameCaption* MakeCaption(TFrameControl* owner) {
  TDrawFrame* frame = owner->CreateChildFrame();
  if (!frame) return nullptr;
  auto* caption = Create<TFrameCaption>(frame);
  caption->TextFilter = CaptionTextFilter;
  caption->GetEvents()->Subscribe(fnContentChanged, owner);
  TRefObject::Release(caption);  // the owner's child list keeps it
  return caption;
}

// The dotted frame of a focused check box or radio button, round its caption's line.
bool FocusMarkRect(TFrameControl* control, TFrameCaption* caption, TFocusHelper* helper, TRect& r) {
  if (!control->Focused || !caption || caption->Text.empty() || (helper && !helper->ShowFocusCues())) return false;
  r = caption->GetBoundsRect();
  const int32_t h = caption->GetPreferredHeight(r.right - r.left);
  // One pixel outside the line: the caption paints its text's background over the line.
  r.top = (r.top + r.bottom - h) / 2 - 1;
  r.bottom = r.top + h + 2;
  r.left -= 1;
  r.right += 1;
  return true;
}

// The two side strips leave out the top and bottom rows, so no corner pixel is drawn twice. A mark
// under 2 pixels either way has no room for opposite edges and is not drawn.
void DrawFocusMark(TDrawSurface* surface, TFrameControl* control, const TRect& r) {
  TImage* hatch = control->GetStyles()->GetFocusHatch();
  if (!hatch || r.right - r.left < 2 || r.bottom - r.top < 2) return;
  const TPoint origin{0, 0};
  surface->TileImage(TRect{r.left, r.top, r.right, r.top + 1}, hatch, origin);
  surface->TileImage(TRect{r.left, r.bottom - 1, r.right, r.bottom}, hatch, origin);
  surface->TileImage(TRect{r.left, r.top + 1, r.left + 1, r.bottom - 1}, hatch, origin);
  surface->TileImage(TRect{r.right - 1, r.top + 1, r.right, r.bottom - 1}, hatch, origin);
}

void DrawCentred(TDrawSurface* surface, TImage* image, const TRect& box) {
  if (!image) return;
  const int32_t x = box.left + (box.right - box.left - image->Width()) / 2;
  const int32_t y = box.top + (box.bottom - box.top - image->Height()) / 2;
  surface->DrawImageAt(image, box, x, y);
}
}  // namespace

// ---- TButtonStyle ---------------------------------------------------------------------

TButtonStyle::TButtonStyle(TStyleItem* item) : Item(item) {
  TIniList* section = item ? item->Section : nullptr;
  BaseWidth = std::max(0, TIniItem::GetInteger(TIniList::FindValue(section, u"def_w"), 85));
  const std::string list = UnicodeToUTF8(TIniList::ReadString(section, u"content_marg", u""));
  size_t at = 0;
  // Reads up to four entries in the order left, top, right, bottom. "4,,6" sets the left margin to
  // 4 and the right to 6; the empty second entry and the absent fourth leave top and bottom alone.
  // Once the last entry is read, at is past the end and the loop stops.
  for (int i = 0; i < 4 && at <= list.size(); ++i) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string part = list.substr(at, comma - at);
    char* end = nullptr;
    const double v = std::strtod(part.c_str(), &end);
    // A missing or unreadable entry keeps its default; a negative one is no margin.
    if (end != part.c_str() && std::isfinite(v)) Margins[i] = float(std::max(0.0, v));
    at = comma + 1;
  }
}

// One style serves all buttons of an item. The item's list takes over the creation reference and
// the caller gets an uncounted pointer, so a button that keeps it adds its own reference.
TButtonStyle* TButtonStyle::Get(TStyleItem* item) {
  if (!item) return nullptr;
  for (TRefObject* object : item->GetStyleObjects())
    if (object->ClassInfo() == TButtonStyle::StaticClassInfo()) return static_cast<TButtonStyle*>(object);
  auto* style = Create<TButtonStyle>(item);
  item->GetStyleObjects().push_back(style);
  return style;
}

// The height is measured once and kept without its scale, so one value serves every scale: 24
// pixels measured at 1.5 are kept as 16 and give 32 at scale 2. A result of 0 is not taken as
// cached and is measured again on the next call.
double TButtonStyle::GetTextHeight(TFrameControl* control, double scaleY) {
  if (TextHeight == 0 && Item && control->Frame && scaleY > 0) {
    TStyleState* state = Item->GetState(u"def", float(scaleY));
    TFontMetrics metrics;
    if (state) control->Frame->GetFontMetrics(metrics, state->Font);
    TextHeight = metrics.Height / scaleY;
  }
  return TextHeight;
}

int32_t TButtonStyle::DefaultWidth(double scaleX) const { return RoundTo(BaseWidth * scaleX); }

int32_t TButtonStyle::DefaultHeight(TFrameControl* control, double scaleY) {
  return RoundTo(scaleY * GetTextHeight(control, scaleY)) + RoundTo((Margins[1] + Margins[3]) * scaleY);
}

// ---- TStyledButton --------------------------------------------------------------------

TStyledButton::TStyledButton(TDrawFrame* frame) : TFrameButton(frame) {
  StyleKind = u"btn";
  PressRules = prAuto;
  Style = TButtonStyle::Get(StyleItem());
  if (Style) TRefObject::AddRef(Style);
  FocusHelper = SubscribeFocusHelper(this);
  ApplySizeRule();
  UpdateLook();
}

void TStyledButton::Destroy() {
  DropRef(BoxImage);
  DropRef(HitImage);
  DropRef(Style);
  DropRef(FocusHelper);
  TFrameButton::Destroy();
}

void TStyledButton::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (sender && sender == FocusHelper) {
    if (value == fnContentChanged) UpdateLook();
    return;
  }
  TFrameButton::HandleEvent(sender, value, param);
}

// The far margin is the rounded sum of both margins less the near one, so content and margins add
// up to the size that ConstrainSize worked out. Margins of 3 and 3 at scale 1.1 in a width of 50
// give left 3 and right 3 + 50 - 7 = 46, a content 43 wide.
TRect TStyledButton::ContentRect(int32_t width, int32_t height) {
  if (!Style) return TRect{0, 0, width, height};
  const double sx = ScaleXOf(this), sy = ScaleYOf(this);
  const float* m = Style->Margins;
  TRect r;
  r.left = RoundTo(m[0] * sx);
  r.right = r.left + width - RoundTo((m[0] + m[2]) * sx);
  r.top = RoundTo(m[1] * sy);
  r.bottom = r.top + height - RoundTo((m[1] + m[3]) * sy);
  return r;
}

void TStyledButton::LayoutCaption() {
  if (!Caption) return;
  const TRect r = ContentRect(Width, Height);
  Caption->SetBounds(r);
  // The caption's baseline counts from its own top, so the top margin is added to make it the
  // button's. A negative one means there is none.
  Baseline = Caption->Baseline >= 0 ? Caption->Baseline + r.top : -1;
}

// The order of the tests sets the precedence: disabled beats pressed, pressed beats hot, and the
// focused look appears only on a button at rest. Space gives the same down look as the mouse.
const char16_t* TStyledButton::LookName() {
  const TControlState state = State();
  if (state == csDisabled) return u"disabled";
  if (Pushed || SpacePressed || state == csDown) return u"down";
  // Held off the button it still looks hot.
  if (state != csDefault) return u"hot";
  if ((Focused && (!FocusHelper || FocusHelper->ShowFocusCues())) || IsActiveDefault()) return u"focused";
  return u"def";
}

void TStyledButton::UpdateLook() {
  TStyleState* state = StyleState(LookName());
  // Nothing is redone while the look and the size both still match the box image. A missing image
  // always goes on to the update.
  if (state == LookState && BoxImage && BoxImage->Width == Width && BoxImage->Height == Height) return;
  const bool fillChanged = !LookState || !state || LookState->FillColor != state->FillColor;
  // Set before the children are told of the change, because GetFont hands them this state's fill
  // colour.
  LookState = state;
  // The new image is made only when GetPaintRect or Paint next needs it, so several changes in a
  // row cost one image.
  DropRef(BoxImage);
  // The caption's text is laid on the box's fill.
  if (fillChanged) NotifyChildrenFontChanged();
  LayoutCaption();
  Invalidate();
}

void TStyledButton::RefreshStyle() {
  TButtonStyle* style = TButtonStyle::Get(StyleItem());
  if (style != Style) {
    // The new style is referenced before the old one is let go.
    if (style) TRefObject::AddRef(style);
    DropRef(Style);
    Style = style;
  }
  // Forgetting the look makes the UpdateLook inside Resized see a change and fetch the new style's
  // box, even if the button keeps its size.
  LookState = nullptr;
  DropRef(HitImage);
  ApplySizeRule();
  Resized();
}

// The box image can reach past the button's bounds, so its own rectangle is joined to the paint
// area. This may be asked for before the first Paint, which is why the image is made here too.
void TStyledButton::GetPaintRect(TRect& rect) {
  TFrameButton::GetPaintRect(rect);
  if (Width <= 0 || Height <= 0) return;
  if (!BoxImage && LookState) BoxImage = LookState->GetBoxImage(Width, Height);
  if (BoxImage) rect = RectUnion(rect, BoxImage->Rect);
}

void TStyledButton::Paint(TDrawSurface* surface) {
  // A button with no area has no box to make.
  if (Width <= 0 || Height <= 0) return;
  if (!BoxImage && LookState) BoxImage = LookState->GetBoxImage(Width, Height);
  if (BoxImage) BoxImage->Draw(surface, 0, 0);
}

// The clickable shape is the style's "hittest" box at the current size, not the bounds. Without
// that image, as on a button with no area, no point is hit.
bool TStyledButton::HitTest(int32_t x, int32_t y) { return HitImage && HitImage->HitTest(x, y); }

void TStyledButton::EnabledChanged() {
  if (!IsEnabled()) SpacePressed = false;
  TFrameButton::EnabledChanged();
  NotifyChildrenFontChanged();
  UpdateLook();
}

void TStyledButton::FocusChanged() {
  if (!Focused) {
    // Losing the focus gives up a press in progress: with SpacePressed cleared, a later release of
    // Space does not click.
    Press.Hold(kNoPart);
    SpacePressed = false;
  }
  TFrameButton::FocusChanged();
  UpdateLook();
}

// Space presses on key down and clicks on key up. Auto-repeated key downs only set the flag again,
// so holding the key gives one click, and a key up without a press seen here does nothing.
void TStyledButton::KeyEvent(TKeyboardData* key) {
  TFrameButton::KeyEvent(key);
  if (!IsEnabled() || key->Handled || key->Key != kKeySpace) return;
  if (key->Kind == kkKeyDown) {
    key->Handled = true;
    SpacePressed = true;
    UpdateLook();
  } else if (key->Kind == kkKeyUp && SpacePressed) {
    // A click handler may let go of the button, so it is kept alive until this method is done. The
    // pressed state is cleared first, so the handler sees the button already released.
    Ref<TFrameControl> keep(this);
    key->Handled = true;
    SpacePressed = false;
    UpdateLook();
    Click();
  }
}

void TStyledButton::GetFont(TFontParams& font) {
  GetStdControlFont(this, font);
  if (LookState) font.Color2 = FColorAToFColor(LookState->FillColor);
}

// The width is settled before the height, because the caption's height depends on the width it is
// given. The lower bound is applied before the upper one: with a default of 85 and both flags set,
// 70 is raised to 85 and 100 is cut to 85, so both flags together fix the size at the default.
void TStyledButton::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameButton::ConstrainSize(width, height);
  if (!Style) return;
  const double sx = ScaleXOf(this), sy = ScaleYOf(this);
  const float* m = Style->Margins;
  if (WidthFlags & bsfFollowCaption) width = (Caption ? Caption->GetPreferredWidth() : 0) + RoundTo((m[0] + m[2]) * sx);
  const int32_t dw = Style->DefaultWidth(sx);
  if (WidthFlags & bsfAtLeastDefault) width = std::max(width, dw);
  if (WidthFlags & bsfAtMostDefault) width = std::min(width, dw);
  if (HeightFlags & bsfFollowCaption)
    height = (Caption ? Caption->GetPreferredHeight(width) : 0) + RoundTo((m[1] + m[3]) * sy);
  if (HeightFlags & (bsfAtLeastDefault | bsfAtMostDefault)) {
    const int32_t dh = Style->DefaultHeight(this, sy);
    if (HeightFlags & bsfAtLeastDefault) height = std::max(height, dh);
    if (HeightFlags & bsfAtMostDefault) height = std::min(height, dh);
  }
}

// Starts from the caption's width whether or not bsfFollowCaption is set, unlike ConstrainSize;
// the default bounds then apply in the same order.
int32_t TStyledButton::GetPreferredWidth() {
  if (!Style) return Width;
  const double sx = ScaleXOf(this);
  int32_t w = (Caption ? Caption->GetPreferredWidth() : 0) + RoundTo((Style->Margins[0] + Style->Margins[2]) * sx);
  if (WidthFlags & bsfAtLeastDefault) w = std::max(w, Style->DefaultWidth(sx));
  if (WidthFlags & bsfAtMostDefault) w = std::min(w, Style->DefaultWidth(sx));
  return w;
}

int32_t TStyledButton::GetPreferredHeight(int32_t width) {
  if (!Style) return Height;
  const double sy = ScaleYOf(this);
  const int32_t dh = Style->DefaultHeight(this, sy);
  const uint8_t both = bsfAtLeastDefault | bsfAtMostDefault;
  // Both bounds together leave only the default height, so the caption need not be measured.
  if ((HeightFlags & both) == both) return dh;
  // Only the width of this rectangle is used: the caption is measured at the width left between
  // the margins.
  const TRect content = ContentRect(width, 0);
  int32_t h = (Caption ? Caption->GetPreferredHeight(content.right - content.left) : 0) +
              RoundTo((Style->Margins[1] + Style->Margins[3]) * sy);
  if (HeightFlags & bsfAtLeastDefault) h = std::max(h, dh);
  if (HeightFlags & bsfAtMostDefault) h = std::min(h, dh);
  return h;
}

void TStyledButton::Resized() {
  if (Width > 0 && Height > 0) {
    TStyleState::UpdateBoxImage(StyleState(u"hittest"), HitImage, Width, Height);
  } else {
    DropRef(HitImage);
  }
  // The box image no longer matches the new size, so this drops it and lays the caption out again.
  UpdateLook();
  TFrameButton::Resized();
}

void TStyledButton::CaptionChanged() {
  TFrameButton::CaptionChanged();
  ApplySizeRule();
  // The size rule may leave the size as it was, and then no Resized comes to place the caption.
  LayoutCaption();
}

void TStyledButton::SetWidthFlags(uint8_t flags) {
  TFrameButton::SetWidthFlags(flags);
  ApplySizeRule();
}

void TStyledButton::SetHeightFlags(uint8_t flags) {
  TFrameButton::SetHeightFlags(flags);
  ApplySizeRule();
}

// ---- TCheckBoxStyle -------------------------------------------------------------------

void TCheckBoxStyle::Destroy() {
  for (auto& row : FIcons)
    for (TImage*& icon : row) DropRef(icon);
  TCustomStyle::Destroy();
}

// At scale 1.25 the box side is 16.25, rounded to 16, and the gap 7.5, rounded to 8.
void TCheckBoxStyle::Load() {
  const int32_t side = RoundTo(13 * double(Scale));
  Box = TRect{0, 0, side, side};
  Gap = RoundTo(6 * double(Scale));
}

const char16_t* TCheckBoxStyle::IconName(uint8_t state) const {
  switch (state) {
    case cbGrey: return u"CheckNet";
    case cbChecked: return u"Check";
    default: return u"CheckBox";
  }
}

TImage* TCheckBoxStyle::GetIcon(bool enabled, uint8_t state) {
  // The state indexes the icon table, so values above cbChecked must not get through.
  if (state > cbChecked || !Store) return nullptr;
  // A reference into the table, so the icon fetched below is stored there for the next call. The
  // table keeps the icon until Destroy and callers do not release it; a null result is asked for
  // again next time.
  TImage*& icon = FIcons[enabled ? 1 : 0][state];
  if (!icon)
    icon = Store->GetIconImage(IconName(state), Box.right - Box.left, Box.bottom - Box.top,
                               Store->RampColor(enabled ? 1.0f : 0.5f));
  return icon;
}

// ---- TMarkCaptionBody -------------------------------------------------------------------

void TMarkCaptionBody::Init(TCheckBoxStyle* style) {
  // Takes over the reference the caller detached; Drop gives it back.
  Style = style;
  FocusHelper = SubscribeFocusHelper(Owner);
}

void TMarkCaptionBody::Drop() {
  DropRef(Style);
  DropRef(FocusHelper);
}

// Reading right to left, the box sits at the right edge: a box of 13 in a control 100 wide runs
// from 87 to 100.
TRect TMarkCaptionBody::BoxRect() const {
  if (!Style) return TRect{0, 0, 0, 0};
  TRect r = Style->Box;
  if (Owner->RightToLeft) {
    const int32_t w = r.right - r.left;
    r.left = Owner->Width - w;
    r.right = Owner->Width;
  }
  return r;
}

// With a box of 13, a gap of 6 and a caption 80 wide and 16 high, the caption runs from 19 to 99
// across and from -1 to 15 down, reaching above the control's top. Right to left in a width of 100
// it runs from 1 to 81. A control too narrow for it cuts the caption at its far edge.
TRect TMarkCaptionBody::CaptionRect() const {
  const TRect box = BoxRect();
  const int32_t gap = Style ? Style->Gap : 0;
  const int32_t cw = Caption ? Caption->GetPreferredWidth() : 0;
  TRect r{0, box.top, 0, box.bottom};
  // A line taller than the box keeps its ascenders and descenders: the caption grows
  // about the box's middle instead of clipping them.
  const int32_t ch = Caption ? Caption->GetPreferredHeight(cw) : 0;
  if (ch > box.bottom - box.top) {
    r.top = box.top - (ch - (box.bottom - box.top)) / 2;
    r.bottom = r.top + ch;
  }
  if (!Owner->RightToLeft) {
    r.left = box.right + gap;
    r.right = std::min(Owner->Width, r.left + cw);
  } else {
    r.right = box.left - gap;
    r.left = std::max(0, r.right - cw);
  }
  return r;
}

bool TMarkCaptionBody::MakeCaption() {
  if (Caption) return false;
  // Without qv:: the name would find this member function, which takes no argument.
  Caption = qv::MakeCaption(Owner);
  return true;
}

// The height is always the box's, even under a taller caption. The width changes only with
// autoWidth: a caption of 80, a gap of 6 and a box of 13 make 99.
void TMarkCaptionBody::SizeRule(bool autoWidth, int32_t& width, int32_t& height) const {
  if (!Style) return;
  height = Style->Box.bottom - Style->Box.top;
  if (autoWidth) width = (Caption ? Caption->GetPreferredWidth() : 0) + Style->Gap + (Style->Box.right - Style->Box.left);
}

int32_t TMarkCaptionBody::PreferredWidth() const {
  int32_t w = Owner->Width, h = Owner->Height;
  SizeRule(true, w, h);
  return w;
}

int32_t TMarkCaptionBody::PreferredHeight() const {
  return Style ? Style->Box.bottom - Style->Box.top : Owner->Height;
}

int32_t TMarkCaptionBody::ChangeOf(TObject* sender, int32_t value) const {
  // A null sender has to be turned away first, as it would match a caption or focus helper that
  // does not exist.
  if (!sender || value != fnContentChanged) return mcNone;
  if (sender == Caption) return mcCaption;
  if (sender == FocusHelper) return mcFocusCues;
  return mcNone;
}

// The mark lies one pixel outside the caption and may pass the control's edge, so the paint area
// has to include it. PaintFocusMark works from the same rectangle.
void TMarkCaptionBody::AddFocusMark(TRect& rect) const {
  TRect mark;
  if (FocusMarkRect(Owner, Caption, FocusHelper, mark)) rect = RectUnion(rect, mark);
}

void TMarkCaptionBody::PaintFocusMark(TDrawSurface* surface) const {
  TRect mark;
  if (FocusMarkRect(Owner, Caption, FocusHelper, mark)) DrawFocusMark(surface, Owner, mark);
}

// ---- TStyledCheckBox ------------------------------------------------------------------

TStyledCheckBox::TStyledCheckBox(TDrawFrame* frame) : TFrameCheckBox(frame), Body(this) {
  StyleKind = u"checkbox";
  PressRules = prAuto;
  // The style's reference passes to Body, which drops it in Destroy.
  Body.Init(StyleAtScale<TCheckBoxStyle>(StyleItem(), ScaleOf(this)).Detach());
  SetSize(Width, Height);
}

void TStyledCheckBox::Destroy() {
  Body.Drop();
  TFrameCheckBox::Destroy();
}

int32_t TStyledCheckBox::PartAt(int32_t x, int32_t y) const {
  const TRect box = BoxRect();
  if (RectContains(box, x, y)) return cbpBox;
  if (!Body.Caption) return cbpNone;
  const TRect caption = Body.Caption->GetBoundsRect();
  if (RectContains(caption, x, y)) return cbpCaption;
  // The band is the gap between box and caption, as high as both together, so a click there still
  // counts. With the box at 0 to 13 and the caption from 19, x = 15 falls in it. Right to left the
  // caption lies on the other side, so the edges swap.
  const TRect band{RightToLeft ? caption.right : box.right, std::min(box.top, caption.top),
                   RightToLeft ? box.left : caption.left, std::max(box.bottom, caption.bottom)};
  return RectContains(band, x, y) ? cbpBand : cbpNone;
}

TFrameCaption* TStyledCheckBox::GetCaption() {
  if (Body.MakeCaption()) LayoutCaption();
  return Body.Caption;
}

void TStyledCheckBox::LayoutCaption() {
  if (Body.Caption) Body.Caption->SetBounds(CaptionRect());
}

void TStyledCheckBox::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameCheckBox::ConstrainSize(width, height);
  Body.SizeRule(AutoWidth, width, height);
}

void TStyledCheckBox::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  switch (Body.ChangeOf(sender, value)) {
    case TMarkCaptionBody::mcCaption:
      // Asking for the same size again lets ConstrainSize measure the changed caption.
      SetSize(Width, Height);
      LayoutCaption();
      Invalidate();
      return;
    case TMarkCaptionBody::mcFocusCues: Invalidate(); return;
    default: TFrameCheckBox::HandleEvent(sender, value, param);
  }
}

void TStyledCheckBox::StateChanged() {
  Invalidate();
  TFrameCheckBox::StateChanged();
}

int32_t TStyledCheckBox::MouseHitTest(TFrameMouseData* m) {
  if (m->Kind == mkWheel && !WheelHit) return 0;
  return PartAt(m->X, m->Y);
}

void TStyledCheckBox::Released(bool over) {
  // Toggling may run handlers that let go of the check box. A release away from it changes
  // nothing.
  Ref<TFrameControl> keep(this);
  if (over) Toggle();
}

void TStyledCheckBox::GetPaintRect(TRect& rect) {
  TFrameCheckBox::GetPaintRect(rect);
  rect = RectUnion(rect, BoxRect());
  Body.AddFocusMark(rect);
}

void TStyledCheckBox::Paint(TDrawSurface* surface) {
  TCheckBoxStyle* style = Body.Style;
  if (!style) return;
  const TRect box = BoxRect();
  const bool enabled = IsEnabled();
  // The unchecked icon is the frame and is drawn in every state; the icon of a checked or grey
  // state goes on top of it.
  DrawCentred(surface, style->GetIcon(enabled, cbUnchecked), box);
  if (State != cbUnchecked) DrawCentred(surface, style->GetIcon(enabled, State), box);
  Body.PaintFocusMark(surface);
}

// ---- TStyledRadioButton ---------------------------------------------------------------

TStyledRadioButton::TStyledRadioButton(TDrawFrame* frame) : TFrameRadioButton(frame), Body(this) {
  StyleKind = u"radiobtn";
  Body.Init(StyleAtScale<TRadioButtonStyle>(StyleItem(), ScaleOf(this)).Detach());
  if (TDrawFrame* markFrame = CreateChildFrame()) {
    // The mark is a child that covers the box and takes its presses itself, sharing Body's style.
    // Its fnClick comes back to HandleEvent, which focuses and clicks the radio button.
    Mark = Create<TStyledThumb>(markFrame, Body.Style);
    Mark->ClickMode = tcmOnPress;
    Mark->GetEvents()->Subscribe(fnClick, this);
    TRefObject::Release(Mark);  // the button's child list keeps it
  }
  SetSize(Width, Height);
  // Places the mark even if the call above left the size unchanged.
  LayoutCaption();
}

void TStyledRadioButton::Destroy() {
  Body.Drop();
  TFrameRadioButton::Destroy();
}

TFrameCaption* TStyledRadioButton::GetCaption() {
  if (Body.MakeCaption()) LayoutCaption();
  return Body.Caption;
}

void TStyledRadioButton::LayoutCaption() {
  if (Body.Caption) Body.Caption->SetBounds(CaptionRect());
  if (Mark) Mark->SetBounds(BoxRect());
}

void TStyledRadioButton::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameRadioButton::ConstrainSize(width, height);
  Body.SizeRule(AutoWidth, width, height);
}

void TStyledRadioButton::GetPaintRect(TRect& rect) {
  TFrameRadioButton::GetPaintRect(rect);
  Body.AddFocusMark(rect);
}

void TStyledRadioButton::Paint(TDrawSurface* surface) { Body.PaintFocusMark(surface); }

// Only the caption counts here, since the box belongs to the mark.
bool TStyledRadioButton::HitTest(int32_t x, int32_t y) {
  return Body.Caption && RectContains(Body.Caption->GetBoundsRect(), x, y);
}

void TStyledRadioButton::MouseEvent(TFrameMouseData* m) {
  Ref<TFrameControl> keep(this);
  // A press on the caption selects at once, without waiting for the release, as the mark does with
  // tcmOnPress. The reference above keeps the button alive for the base call that follows.
  if (IsEnabled() && IsLeftPress(m) && !m->Captured && HitTest(m->X, m->Y)) FocusAndClick();
  TFrameRadioButton::MouseEvent(m);
}

void TStyledRadioButton::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (sender && sender == Mark && value == fnClick) {
    if (IsEnabled()) FocusAndClick();
    return;
  }
  switch (Body.ChangeOf(sender, value)) {
    case TMarkCaptionBody::mcCaption:
      SetSize(Width, Height);
      LayoutCaption();
      Invalidate();
      return;
    case TMarkCaptionBody::mcFocusCues: Invalidate(); return;
    default: TFrameRadioButton::HandleEvent(sender, value, param);
  }
}

// The overlay depends on both the checked and the enabled state, so a change of either calls this.
// An unchecked button gets a null overlay.
void TStyledRadioButton::UpdateMark() {
  if (Mark) Mark->SetOverlay(Checked && Body.Style ? Body.Style->GetIcon(IsEnabled(), cbChecked) : nullptr);
}

void TStyledRadioButton::CheckedChanged() {
  UpdateMark();
  TFrameRadioButton::CheckedChanged();
}

void TStyledRadioButton::EnabledChanged() {
  TFrameRadioButton::EnabledChanged();
  UpdateMark();
}

// ---- Factories and the button drawer ---------------------------------------------------

namespace {
template <class T, class R>
R* MakeNamed(TDrawFrame* parent, const std::u16string& name) {
  if (!parent) return nullptr;
  T* control = Create<T>(parent);
  control->SetName(name);
  return control;
}

TFrameButton* MakeStyledButton(TDrawFrame* p, const std::u16string& n) {
  return MakeNamed<TStyledButton, TFrameButton>(p, n);
}
TFrameCheckBox* MakeStyledCheckBox(TDrawFrame* p, const std::u16string& n) {
  return MakeNamed<TStyledCheckBox, TFrameCheckBox>(p, n);
}
TFrameRadioButton* MakeStyledRadioButton(TDrawFrame* p, const std::u16string& n) {
  return MakeNamed<TStyledRadioButton, TFrameRadioButton>(p, n);
}

// Paints the push button's box of a state value.
class TButtonStateDrawer : public TStyleDrawer {
  QV_CLASS(TButtonStateDrawer, TStyleDrawer)
 public:
  // The styles are referenced until Destroy, so the drawer can be kept and used on its own.
  explicit TButtonStateDrawer(TControlStyles* styles) : Styles(styles) { TRefObject::AddRef(Styles); }
  void Paint(TDrawSurface* surface, int32_t state, const TRect& rect) override {
    static const char16_t* const kNames[] = {u"def", u"hot", u"down", u"disabled", u"focused"};
    const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (!surface || w <= 0 || h <= 0) return;
    TStyleItem* item = Styles->GetStyleItem(u"btn");
    // The state value is an index into kNames: 3 draws the disabled box, while values outside 0 to
    // 4 fall back to "def".
    TStyleState* s = item ? item->GetState(kNames[state >= 0 && state < 5 ? state : 0], float(Styles->ScaleX)) : nullptr;
    TStageView* view = s ? s->GetBoxImage(w, h) : nullptr;
    if (!view) return;
    view->Draw(surface, rect.left, rect.top);
    // GetBoxImage hands out a counted view, which is kept no longer than this one drawing.
    TRefObject::Release(view);
  }
  TControlStyles* Styles;

 protected:
  void Destroy() override {
    DropRef(Styles);
    TStyleDrawer::Destroy();
  }
};

TStyleDrawer* MakeButtonDrawer(TControlStyles* styles) {
  if (!styles) return nullptr;
  return Create<TButtonStateDrawer>(styles);
}
}  // namespace

void InitStyledButtons() {
  ButtonFactory = &MakeStyledButton;
  CheckBoxFactory = &MakeStyledCheckBox;
  RadioButtonFactory = &MakeStyledRadioButton;
  StyleButtonDrawerHook = &MakeButtonDrawer;
}

// Controls already made are not touched; only the hooks are cleared, so nothing more is made
// through them.
void FinalizeStyledButtons() {
  ButtonFactory = nullptr;
  CheckBoxFactory = nullptr;
  RadioButtonFactory = nullptr;
  StyleButtonDrawerHook = nullptr;
}

}  // namespace qv
