/*
 * Builds a text box out of a child editor and up to three painted parts: the box itself and one or
 * two buttons with arrows. Layout places the parts and the editor, and UpdateImages renders the
 * part images again when size, fade, press or enabled state differ; Paint only draws the images it
 * finds. Mouse, focus and editor events all end in FadePart, which starts a fade or redraws at
 * once. While a fade runs, Tick keeps asking for paints, and Paint advances the images. A repeat
 * helper, attached as a tag, sends further clicks while a button stays held.
 */
#include "controls/EditBox.h"

#include <algorithm>
#include <cmath>

#include "controls/StyledControl.h"
#include "controls/StylesStore.h"
#include "imaging/Bitmap.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/SysImage.h"
#include "text/Paths.h"

namespace qv {

namespace {

// Clears the slot as well as releasing the image, so a second call on the same slot does nothing.
void DropImage(TImage*& image) {
  if (image) TRefObject::Release(image);
  image = nullptr;
}

}  // namespace

// ---- Layout -----------------------------------------------------------------------------

void LayoutEditParts(TEditPartLayout& layout, int32_t width, int32_t height, int32_t buttonKind) {
  // Any kind outside 0 to 2 is laid out as a plain box without buttons.
  const int32_t k = buttonKind >= 0 && buttonKind <= 2 ? buttonKind : 0;
  // Starts from a fresh layout, so rectangles of a former button kind don't survive.
  layout = TEditPartLayout{};
  layout.Count = k + 1;
  layout.Parts[0].Rect = TRect{0, 0, width, height};
  layout.TextRect = TRect{5, 4, width - 5, height - 4};
  layout.FrameRect = TRect{2, 2, width - 2, height - 2};
  if (k == 0) return;
  // The button column is height - 6 wide. A box of 100 by 24 gives s = 18: the button spans x 80
  // to 98, the text ends at 77 instead of 95 and the frame at 80.
  const int32_t s = height - 6;
  const TRect button{std::max(2, width - 2 - s), 2, width - 2, height - 2};
  layout.TextRect.right -= s;
  layout.FrameRect.right -= s;
  if (k == 1) {
    layout.Parts[1].Rect = button;
    return;
  }
  // Two buttons share the column, part 2 above part 1. At height 24 each is 10 high, rows 2 to 12
  // and 12 to 22; an odd height leaves one free row between them.
  const int32_t h = (height - 4) / 2;
  layout.Parts[2].Rect = TRect{button.left, 2, button.right, 2 + h};
  layout.Parts[1].Rect = TRect{button.left, height - 2 - h, button.right, height - 2};
}

// Finds the box size for a wanted text size by a trial layout: whatever the text falls short of is
// added to the trial size. Text of 80 by 16 with kind 1 tries 90 by 24, gets 62 of text width, and
// so answers 108 by 24. The button width depends only on the height, so the extra width goes
// entirely to the text.
TSize EditOuterSize(int32_t width, int32_t height, int32_t buttonKind) {
  TEditPartLayout layout;
  LayoutEditParts(layout, width + 10, height + 8, buttonKind);
  const int32_t tw = layout.TextRect.right - layout.TextRect.left;
  const int32_t th = layout.TextRect.bottom - layout.TextRect.top;
  return TSize{width + 10 + (width - tw), height + 8 + (height - th)};
}

// The name doubles as the key by which DrawPart knows that an image is still current. A part of 18
// by 20 at fade 0.5, released and enabled, is "DefEditTh:18,20,128,FT". Rounding the fade to 256
// steps lets nearby fade values share one image.
std::u16string EditPartImageName(int32_t width, int32_t height, float fade, bool pressed, bool enabled) {
  const int32_t d = std::clamp(static_cast<int32_t>(std::lround(fade * 256.0f)), 0, 256);
  std::string name = "DefEditTh:" + std::to_string(width) + "," + std::to_string(height) + "," + std::to_string(d) +
                     "," + (pressed ? "T" : "F") + (enabled ? "T" : "F");
  return std::u16string(name.begin(), name.end());
}

// ---- Style ------------------------------------------------------------------------------

TSize TEditStyle::GetOuterSize(int32_t width, int32_t height, int32_t buttonKind) {
  return EditOuterSize(width, height, buttonKind);
}

void TEditStyle::Layout(TEditPartLayout& layout, int32_t width, int32_t height, int32_t buttonKind) {
  LayoutEditParts(layout, width, height, buttonKind);
}

// Answers whether the slot changed, which includes becoming nil for an empty size. The slot holds
// one reference: the old image is released before a new one is put in.
bool TEditStyle::DrawPart(TImage*& image, int32_t part, int32_t width, int32_t height, int32_t /*buttonKind*/, float fade,
                          bool pressed, bool enabled) {
  const std::u16string name = EditPartImageName(width, height, fade, pressed, enabled);
  if (image && image->Params().Name == name) return false;
  DropImage(image);
  if (width <= 0 || height <= 0) return true;
  // Must be the same rounding as in EditPartImageName, or an image could be drawn at another fade
  // than its name says.
  const int32_t d = std::clamp(static_cast<int32_t>(std::lround(fade * 256.0f)), 0, 256);
  TControlStyles* styles = Styles ? Styles : DefaultControlStyles();
  const TFColorA txtFrame = styles->TextFrame;
  const TFColorA txtFill = styles->TextFill;
  const TFColorA txtColor = FColorToFColorA(styles->TextFont.Color, 255);
  const TFColorA defFill = styles->DefaultFill;
  const TFColorA light = styles->Light3D;
  const TFColorA shadow = styles->Shadow3D;
  // Without a store both colours are equal and the fade has nothing to mix.
  auto hover = [&](TFColorA c) {
    const TFColorA h = styles->Store ? styles->Store->ReadColor(u"selfone", c) : c;
    return MixFColorA(c, h, d);
  };
  auto* bitmap = Create<TDirectBitmap>(width, height, pfR8G8B8);
  const TRect all{0, 0, width, height};
  if (part == 0) {
    const TFColorA border = enabled ? hover(txtFrame) : shadow;
    DrawBevelFrame(bitmap, all, border, border, all);
    FillRectClipped(bitmap, 1, 1, width - 1, height - 1, txtFill, all);
  } else {
    // The order matters: a press swaps the bevel sides and drops the hover mix, and a disabled
    // button then overrides both with a flat light edge.
    TFColorA a = hover(light), b = hover(shadow);
    if (pressed) a = shadow, b = light;
    if (!enabled) a = light, b = light;
    DrawBevelFrame(bitmap, all, a, b, all);
    FillRectClipped(bitmap, 1, 1, width - 1, height - 1, defFill, all);
    const TRect r{2, 2, width - 2, height - 2};
    const int32_t rh = r.bottom - r.top;
    // The arrow has n + 1 rows. A button 20 high has 16 rows inside, so n = 4; with less than 2
    // inside, n is negative and no arrow is drawn.
    const int32_t g = std::max(2, rh / 4);
    const int32_t n = std::min(rh - 2, g);
    const int32_t off = pressed ? 1 : 0;
    const TFColorA arrow = enabled ? txtColor : AverageFColorA(txtColor, defFill);
    for (int32_t j = 0; j <= n; ++j) {
      // Part 1 points down and part 2 up: with n = 4 the row widths are 9, 7, 5, 3, 1 for part 1
      // and the reverse for part 2. A press moves the arrow one pixel right and down.
      const int32_t m = part == 1 ? 2 * n - 2 * j + 1 : 2 * j + 1;
      const int32_t x = (r.left + r.right - m) / 2 + off;
      const int32_t y = (r.top + r.bottom - n) / 2 + off + j - (part == 2 ? 1 : 0);
      FillRectClipped(bitmap, x, y, x + m, y + 1, arrow, all);
    }
  }
  image = ImageFromBitmap(bitmap, true, name);
  return true;
}

// Nil styles give a nil style, with which the box still gets a layout but no part images. The
// callback ties the style to the styles DrawPart takes its colours from.
Ref<TEditStyle> GetEditStyle(TControlStyles* styles) {
  if (!styles) return nullptr;
  return StyleAtScale<TEditStyle>(styles->GetStyleItem(u"edit"), static_cast<float>(styles->ScaleX),
                                  [styles](TEditStyle* style) { style->Styles = styles; });
}

// ---- Edit box ---------------------------------------------------------------------------

TFrameEdit::TFrameEdit(TDrawFrame* frame) : TFrameControl(frame) {
  TControlStyles* styles = GetStyles();
  // Detach hands the reference to this field; Destroy releases it.
  Style = GetEditStyle(styles).Detach();
  // The base class's font is the fallback, kept when the "edit" item or its "def" state is absent.
  TFrameControl::GetFont(Font);
  if (TStyleItem* item = styles->GetStyleItem(u"edit"))
    if (TStyleState* state = item->GetState(u"def", static_cast<float>(styles->ScaleX))) Font = state->Font;
  // The box fills its inside itself: the text goes over that fill, not over a band of
  // the style's own background.
  Font.SingleColor = true;
  if (TDrawFrame* child = CreateChildFrame()) {
    Editor = CreateFrameEditText(child, u"");
    TRefObject::Release(Editor);  // our child list keeps it
    bool cont = true;
    Editor->ParentFontChanged(cont);
    // These three events arrive in HandleEvent; the mouse ones are how the box learns that the
    // pointer is over the text.
    Editor->GetEvents()->SubscribeMany({fnContentChanged, fnMouse, fnMouseLeave}, this);
  }
}

void TFrameEdit::Destroy() {
  for (TPartState& s : States) DropImage(s.Image);
  if (Style) TRefObject::Release(Style);
  Style = nullptr;
  TFrameControl::Destroy();
}

std::u16string TFrameEdit::GetText() const { return Editor ? Editor->GetText() : std::u16string(); }
void TFrameEdit::SetText(const std::u16string& text) {
  if (Editor) Editor->SetText(text);
}

void TFrameEdit::SetButtonKind(int32_t kind) {
  if (kind < 0 || kind > 2) kind = 0;
  if (kind == ButtonKind) return;
  // Only the inner division changes here: the outer size stays, so a button takes its room from
  // the text.
  ButtonKind = kind;
  Layout();
}

void TFrameEdit::SetAutoHeight(bool flag) {
  if (flag == AutoHeight) return;
  AutoHeight = flag;
  // Turning the flag on sizes the box at its present width; turning it off leaves the height as it
  // is.
  if (flag) AutoSize(Width);
}

void TFrameEdit::Layout() {
  if (Style)
    Style->Layout(Parts, Width, Height, ButtonKind);
  else
    LayoutEditParts(Parts, Width, Height, ButtonKind);
  if (Editor) {
    // The bounds come first, as the box's baseline is then read from the editor and moved down by
    // the top of the text area.
    Editor->SetBounds(Parts.TextRect);
    Baseline = Parts.TextRect.top + Editor->Baseline;
  }
  if (UpdateImages(false)) Invalidate();
}

// Brings the images in line with the present state and answers whether one changed. Callers that
// invalidate themselves or are already painting pass false.
bool TFrameEdit::UpdateImages(bool invalidate) {
  bool changed = false;
  const bool enabled = IsEnabled();
  for (int32_t i = 0; i < 3; ++i) {
    // Slots beyond the count belong to buttons that a smaller kind has taken away, so their images
    // are let go.
    if (i >= Parts.Count) {
      if (States[i].Image) changed = true;
      DropImage(States[i].Image);
      continue;
    }
    if (!Style) continue;
    const TRect& r = Parts.Parts[i].Rect;
    const float fade = FadeStateValue(States[i].Fade);
    const bool pressed = Press.IsDown(i);
    if (Style->DrawPart(States[i].Image, i, r.right - r.left, r.bottom - r.top, ButtonKind, fade, pressed, enabled))
      changed = true;
  }
  if (changed && invalidate) Invalidate();
  return changed;
}

bool TFrameEdit::AnyFading() const {
  for (int32_t i = 0; i < Parts.Count; ++i)
    if (States[i].Fade.Active) return true;
  return false;
}

// The box stays lit while focused or while the pointer is over its border or its text, so moving
// from one to the other doesn't make it fade out.
bool TFrameEdit::PartHot() const { return Focused || MouseInBorder || MouseInEditor; }

void TFrameEdit::FadePart(int32_t part, uint8_t target) {
  // Nothing is done when no new fade was started. FadeTime entry 1 is the time towards the lit
  // state, entry 0 the time back.
  if (!FadeStateStart(States[part].Fade, target, Parts.Parts[part].FadeTime[target ? 1 : 0])) return;
  if (States[part].Fade.Active) {
    RequestTick();
    Invalidate();
  } else {
    // The state changed without a running fade, so no tick will follow and the image has to be
    // renewed now.
    UpdateImages(true);
  }
}

void TFrameEdit::Tick() {
  TFrameControl::Tick();
  // Each tick asks for the next, so the chain ends by itself once no part is fading.
  if (AnyFading()) {
    RequestTick();
    Invalidate();
  }
}

void TFrameEdit::Paint(TDrawSurface* surface) {
  if (!surface) return;
  // The fade moves on here, not in Tick. Passing false keeps painting from asking for another
  // paint.
  if (AnyFading()) UpdateImages(false);
  for (int32_t i = 0; i < Parts.Count; ++i)
    if (TImage* image = States[i].Image) {
      const TRect& r = Parts.Parts[i].Rect;
      surface->DrawImageAt(image, r, r.left, r.top);
    }
}

int32_t TFrameEdit::MouseHitTest(TFrameMouseData* mouse) {
  // The wheel is left alone unless the box has the focus, even with the pointer over it.
  if (mouse->Kind == mkWheel && !Focused) return 0;
  return HitTest(mouse->X, mouse->Y) ? 1 : 0;
}

void TFrameEdit::MouseEvent(TFrameMouseData* m) {
  // The box itself is under the mouse unless a button part is.
  Press.Hover(0);
  if (!IsEnabled()) {
    // A box disabled during a press lets go of the button, and is redrawn only if one was held.
    if (Press.Hold(kNoPart)) UpdateImages(true);
    return;
  }
  for (int32_t i = 0; i < 3; ++i) {
    if (i >= Parts.Count) {
      // Stops a fade left over from a removed button, so that it isn't still running if the button
      // comes back.
      States[i].Fade.Active = 0;
      continue;
    }
    const bool hit = RectContains(Parts.Parts[i].Rect, m->X, m->Y);
    // Part 0 covers the whole box and is tested first, so a hit on a button replaces it as the hot
    // part.
    if (hit) Press.Hover(i);
    if (i == 0) {
      MouseInBorder = hit;
      FadePart(0, PartHot() ? 1 : 0);
    } else {
      FadePart(i, hit ? 1 : 0);
    }
  }
  // The press clicks at once (the repeat helper repeats it); the release only lets go,
  // wherever it happens.
  if (!(m->Bits & mbLeft)) Press.Hold(kNoPart);
  // The pressed look can change as the pointer moves, so the images are checked again; those whose
  // name still fits are kept.
  if (m->Kind == mkMove && Press.PressedPart >= 0) {
    UpdateImages(true);
  } else if (m->Kind == mkDown && m->Button == mbtLeft && (!m->Captured || m->CapturedButton == mbtLeft)) {
    // The part is held before Click, since the repeat helper compares the held part with the one
    // it repeats. A left press during another button's capture is ignored.
    Press.Hold(Press.HotPart);
    UpdateImages(true);
    Click();
  } else if (m->Kind == mkUp && m->Button == mbtLeft) {
    Press.Hold(kNoPart);
    UpdateImages(true);
  }
  TFrameControl::MouseEvent(m);
}

void TFrameEdit::MouseLeave(TDrawFrame* frame) {
  Press.Leave();
  // Cleared before part 0 is faded, because PartHot reads it. The frame stays lit if the focus or
  // the editor still keeps it so.
  MouseInBorder = false;
  for (int32_t i = 1; i < Parts.Count; ++i) FadePart(i, 0);
  FadePart(0, PartHot() ? 1 : 0);
  TFrameControl::MouseLeave(frame);
}

void TFrameEdit::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (Editor && sender == Editor) {
    switch (value) {
      case fnContentChanged: ContentChanged(NotifyObject<TFrameControl>(param)); return;
      case fnMouse:
        MouseInEditor = true;
        // Over the text the hot part is the box, no longer a button the pointer came from.
        Press.Hover(0);
        FadePart(0, PartHot() ? 1 : 0);
        return;
      case fnMouseLeave:
        MouseInEditor = false;
        Press.Leave();
        FadePart(0, PartHot() ? 1 : 0);
        return;
      default: break;
    }
  }
  TFrameControl::HandleEvent(sender, value, param);
}

void TFrameEdit::FocusChanged() {
  TFrameControl::FocusChanged();
  // The box itself takes no keys: focus given to it (a dialog focusing its first
  // field) goes on to the editor, so typing reaches the text at once.
  if (Focused && !FocusedChild && Editor && Editor->Parent == this) SetFocusedChild(Editor);
  // PartHot counts the focus, so the frame lights up or goes dark with it, wherever the mouse is.
  FadePart(0, PartHot() ? 1 : 0);
}

void TFrameEdit::EnabledChanged() {
  TFrameControl::EnabledChanged();
  if (Editor) Editor->SetReadOnly(!IsEnabled());
  // GetFont answers another colour for a disabled box, so the children have to ask again. Layout
  // then renews the images, whose names hold the enabled state.
  NotifyChildrenFontChanged();
  Layout();
}

// Only the copy handed out is recoloured; the stored font keeps its colour for when the box is
// enabled again.
void TFrameEdit::GetFont(TFontParams& font) {
  font = Font;
  if (!IsEnabled()) {
    font.Color = FColorAToFColor(GetStyles()->Shadow3D);
  }
}

void TFrameEdit::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameControl::ConstrainSize(width, height);
  // Comes after the base class, so the height is worked out from the width already constrained and
  // replaces the one asked for.
  if (AutoHeight) height = GetPreferredHeight(width);
}

void TFrameEdit::Resized() {
  Layout();
  TFrameControl::Resized();
}

int32_t TFrameEdit::GetPreferredWidth() {
  if (!Editor) return Width;
  // The editor's present height goes in because the button width follows from it.
  return EditOuterSize(Editor->GetPreferredWidth(), Editor->Height, ButtonKind).cx;
}

int32_t TFrameEdit::GetPreferredHeight(int32_t width) {
  if (!Editor) return Height;
  // Only the height is used: the editor's preferred height plus 8, for example 16 gives 24 for
  // every button kind.
  return EditOuterSize(width, Editor->GetPreferredHeight(width), ButtonKind).cy;
}

TFrameEdit* CreateFrameEdit(TDrawFrame* frame) { return frame ? Create<TFrameEdit>(frame) : nullptr; }

// ---- Repeat helper ------------------------------------------------------------------------

void TRepeatHelper::HandleEvent(TObject*, int32_t value, int64_t) {
  if (!Edit) return;
  TPressTracker& press = Edit->Press;
  const uint32_t now = EditClockNow();
  // The repeated clicks sent below come back here too, as the helper listens to fnClick; the
  // Running test keeps them from starting the delay anew. With the default 500 and 100, a press at
  // 1000 is recorded as 1400, which makes the first repeat due at 1500.
  if (value == fnClick && !Running()) {
    // The first repeat is due one delay after the press.
    press.StartRepeat(press.HotPart, now + static_cast<uint32_t>(Delay) - static_cast<uint32_t>(Interval));
    if (Running()) Edit->RequestTick();
  } else if (value == fnTick && Running()) {
    // Letting go or pressing another part ends the repeat, and with no further tick requested the
    // chain stops.
    if (press.PressedPart != press.RepeatPart) {
      press.StopRepeat();
      return;
    }
    // Ticks come every frame: the due time, not the tick's, starts the next interval;
    // after a pause off the button the count starts again from now.
    if (press.IsDown(press.RepeatPart) && press.RepeatDue(now, static_cast<uint32_t>(Interval), true))
      Edit->Notify(fnClick, 0);
    // Ticks go on while the pointer is off the held button, so the repeat can resume when it
    // returns.
    Edit->RequestTick();
  }
}

// An edit gets one helper: a second call finds it by its class and only changes the times, without
// subscribing twice.
TRepeatHelper* AttachRepeatHelper(TFrameEdit* edit, int32_t delay, int32_t interval) {
  if (!edit) return nullptr;
  auto* helper = static_cast<TRepeatHelper*>(edit->FindTag(TRepeatHelper::StaticClassInfo()));
  if (!helper) {
    helper = Create<TRepeatHelper>(edit);
    edit->GetTags().push_back(helper);
    edit->GetEvents()->SubscribeMany({fnClick, fnTick}, helper);
  }
  // Zero or negative times fall back to the defaults, also when an existing helper is adjusted.
  helper->Delay = delay > 0 ? delay : 500;
  helper->Interval = interval > 0 ? interval : 100;
  return helper;
}

}  // namespace qv
