/*
 * Turns the host's mouse notifications into a delayed popup. Moves restart a timer, and when it
 * runs out Rested shows the window at the last recorded pointer position. A press, a wheel turn or
 * a captured mouse hides the hint and blocks it until the pointer leaves or the host is hidden.
 * The popup is built on the first show, kept when hidden, and measured and placed again by each
 * ShowAt.
 */
#include "controls/HoverHint.h"

#include <algorithm>
#include <utility>

#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/FramePanel.h"
#include "controls/FormServices.h"
#include "controls/PopupForm.h"
#include "core/Screen.h"

namespace qv {

namespace {

// The hint window's parts, found again by name.
constexpr const char16_t* kFillName = u"HintFill";
constexpr const char16_t* kTextName = u"HintText";

}  // namespace

THoverHint::THoverHint(TFrameControl* host) : Host(host) {
  InitTimerRec(FTimer);
  SetTimerInterval(FTimer, kDelayMs);
  SetTimerHandler(FTimer, TTimerEvent::TOnTimer::Bind<&THoverHint::Rested>(this));
  if (host) host->GetEvents()->SubscribeMany({fnMouse, fnMouseLeave, fnVisibleChanged}, this);
}

void THoverHint::Destroy() {
  // The timer is stopped and its handler cleared first, so that Rested cannot run on a helper
  // being torn down. Hide needs Window, so it comes before the window is freed.
  StopTimer(FTimer);
  SetTimerHandler(FTimer, {});
  Hide();
  TRefObject::Free(std::exchange(Window, nullptr));
  Host = nullptr;
  TEventHandler::Destroy();
}

void THoverHint::SetText(const std::u16string& text) {
  Text = text;
  if (!Window) return;
  if (TFrameControl* caption = Window->RootControl ? Window->RootControl->FindByName(kTextName, true) : nullptr)
    static_cast<TFrameCaption*>(caption)->SetText(text);
}

bool THoverHint::IsShown() { return Window && IsFormShown(Window); }

void THoverHint::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (!Host || sender != Host) return;
  // A host that becomes invisible counts as left, since its hint would otherwise stay on screen
  // without it. This is also where the block set by a press is lifted.
  if (value == fnMouseLeave || (value == fnVisibleChanged && !Host->GetVisible())) {
    StopTimer(FTimer);
    Suppressed = false;
    Hide();
    return;
  }
  if (value != fnMouse) return;
  auto* mouse = NotifyObject<TFrameMouseData>(param);
  if (!mouse) return;
  if (mouse->Kind == mkDown || mouse->Kind == mkDoubleClick || mouse->Kind == mkWheel || mouse->Captured) {
    // The user is doing something with the control: the hint is in the way.
    StopTimer(FTimer);
    Suppressed = true;
    Hide();
    return;
  }
  // While the hint is shown, moves are ignored, so it stays where it opened instead of following
  // the pointer.
  if (mouse->Kind != mkMove || Suppressed || Text.empty() || IsShown()) return;
  // The hint waits until the pointer rests: every move starts the wait again.
  Pointer = mouse->ScreenPos;
  RestartTimer(FTimer);
  if (!IsTimerEnabled(FTimer)) SetTimerEnabled(FTimer, true);
}

void THoverHint::Rested(TTimerEvent*) {
  StopTimer(FTimer);
  // The text, the block and the host's state may have changed during the wait, so they are checked
  // again here.
  if (!Host || Suppressed || Text.empty() || !Host->GetVisible() || !Host->IsEnabled()) return;
  ShowAt(Pointer);
}

void THoverHint::EnsureWindow() {
  if (Window) return;
  Window = CreatePopupServices(0);
  TFrameControl* root = Window ? Window->RootControl : nullptr;
  if (!root) return;
  Window->SetCaption(u"Hint");
  TControlStyles* styles = root->GetStyles();
  // A frame line round the fill, the text inside it.
  TFramePanel* frame = CreateFramePanel(root->CreateChildFrame(), u"HintFrame");
  TRefObject::Release(frame);
  // The alpha byte is forced to 255 because the panel takes a colour with alpha and this one must
  // cover fully.
  frame->SetColor(styles->DefaultFrame | 0xFF000000u);
  TFramePanel* fill = CreateFramePanel(frame->CreateChildFrame(), kFillName);
  TRefObject::Release(fill);
  fill->SetColor(styles->InfoFill | 0xFF000000u);
  TFrameCaption* caption = CreateFrameCaption(fill->CreateChildFrame(), kTextName);
  TRefObject::Release(caption);
}

void THoverHint::ShowAt(TPoint screen) {
  EnsureWindow();
  TFrameControl* root = Window ? Window->RootControl : nullptr;
  TFrameControl* frame = root ? root->FindByName(u"HintFrame", true) : nullptr;
  TFrameControl* fill = frame ? frame->FindByName(kFillName, true) : nullptr;
  auto* caption = fill ? static_cast<TFrameCaption*>(fill->FindByName(kTextName, true)) : nullptr;
  // A missing window or part ends the call here, before anything is measured or shown.
  if (!caption) return;
  caption->SetText(Text);
  const int32_t padX = root->Scale(6), padY = root->Scale(3), line = std::max(root->Scale(1), 1);
  const int32_t tw = caption->GetPreferredWidth(), th = caption->GetPreferredHeight(tw);
  // The window is the text plus padding and a frame line on both sides. At scale 1, text of 100 by
  // 16 gives 114 by 24. The caption's bounds leave out the line because they are relative to the
  // fill, which is already inset by it.
  const int32_t w = tw + 2 * (padX + line), h = th + 2 * (padY + line);
  frame->SetBounds(TRect{0, 0, w, h});
  fill->SetBounds(TRect{line, line, w - line, h - line});
  caption->SetBounds(TRect{padX, padY, padX + tw, padY + th});
  // Below the pointer, clear of the cursor's picture; above it where the monitor ends,
  // and never so that the window lies under the pointer (it would take the hover).
  const int32_t below = root->Scale(20), above = root->Scale(4);
  int32_t x = screen.x, y = screen.y + below;
  TRect area{x, y, x + w, y + h};
  if (const TScreen::TMonitor* monitor = Screen()->MonitorFromRect(area)) {
    TRect m;
    monitor->GetWorkArea(m);
    // The left edge is clamped last, so a hint wider than the work area starts at its left and
    // runs over on the right.
    x = std::max(std::min(x, m.right - w), m.left);
    // With the work area ending at 1040, the pointer at 1030 and a height of 24, the bottom would
    // be 1074, so the top goes to 1030 - 4 - 24 = 1002.
    if (y + h > m.bottom) y = screen.y - above - h;
  }
  Window->SetClientSize(w, h);
  Window->SetPosition(x, y);
  // A window already on screen is only resized and moved by the calls above.
  if (!IsFormShown(Window)) Window->ShowPopup(nullptr);
}

void THoverHint::Hide() {
  if (IsShown()) Window->EndModal(1);
}

THoverHint* SetHoverHint(TFrameControl* control, const std::u16string& text) {
  if (!control) return nullptr;
  auto* hint = static_cast<THoverHint*>(control->FindTag(THoverHint::StaticClassInfo()));
  if (!hint) {
    hint = Create<THoverHint>(control);
    control->GetTags().push_back(hint);  // the tags take the creation reference
  }
  hint->SetText(text);
  return hint;
}

}  // namespace qv
