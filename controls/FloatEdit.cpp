/*
 * Keeps a number in an edit box's text and changes it from three sources: mouse events of a hook
 * laid over another control, a popup menu of values, and keys bubbling up from the edit. All of
 * them arrive in TFloatEditHelper::HandleEvent, are computed from GetValue or the drag's start,
 * and end in SetValue, which formats the text. The edit's tags own the helper and the owner's
 * frame keeps the hook, so the pointers between them are uncounted and are cleared on fnDestroyed.
 */
#include "controls/FloatEdit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "controls/FormServices.h"
#include "shell/Localize.h"
#include "shell/Menus.h"

namespace qv {

namespace {

enum : uint16_t { kVkPrior = 0x21, kVkNext = 0x22, kVkUp = 0x26, kVkDown = 0x28 };
// Subscription values that tell the hook's and the menu's events from the edit's.
enum : int32_t { kHookMouse = 1001, kHookDestroyed = 1002, kValueMenuTag = 1003 };
constexpr int32_t kCursorSizeWE = 1;

// Strips control characters as well as spaces, as both are at or below u' '; other Unicode spaces
// stay.
std::u16string Trimmed(const std::u16string& text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] <= u' ') ++b;
  while (e > b && text[e - 1] <= u' ') --e;
  return text.substr(b, e - b);
}

}  // namespace

// ---- TMouseHook ---------------------------------------------------------------------

TMouseHook::TMouseHook(TDrawFrame* frame, TFrameControl* owner, const TRect& insets)
    : TFrameControl(frame), Owner(owner), Insets(insets) {
  if (!Owner) return;
  SetBounds(TRect{0, 0, Owner->Width, Owner->Height});
  Owner->GetEvents()->SubscribeMany({fnResized, fnDestroyed}, this);
}

bool TMouseHook::HitTest(int32_t x, int32_t y) {
  if (!Owner) return false;
  // The right and bottom edges are exclusive: an owner 100 wide with insets of 5 is hit from x 5
  // to 94.
  return x >= Insets.left && y >= Insets.top && x < Owner->Width - Insets.right && y < Owner->Height - Insets.bottom;
}

void TMouseHook::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (Owner && sender == Owner) {
    if (value == fnResized) SetBounds(TRect{0, 0, Owner->Width, Owner->Height});
    else if (value == fnDestroyed) Owner = nullptr;
    return;
  }
  TFrameControl::HandleEvent(sender, value, param);
}

// ---- TFloatEditHelper ---------------------------------------------------------------

TFloatEditHelper::TFloatEditHelper(TFrameEdit* edit) : Edit(edit) {
  if (!Edit) return;
  Edit->GetEvents()->SubscribeMany({fnFocusChanged, fnDestroyed, fnKeyBubble}, this);
  Edit->GetTags().push_back(this);  // the tag list takes the creation reference
  // Rewrites the initial text in the helper's number format; Flags is still 0 here, so nothing is
  // clamped yet.
  SetValue(GetValue());
}

void TFloatEditHelper::Destroy() {
  // Once the edit has reported fnDestroyed there is no tag list left to touch; before that, the
  // entry must go so that the list keeps no pointer to a dead helper.
  if (Edit) {
    auto& tags = Edit->GetTags();
    tags.erase(std::remove(tags.begin(), tags.end(), static_cast<TRefObject*>(this)), tags.end());
    Edit = nullptr;
  }
  TEventHandler::Destroy();
}

double TFloatEditHelper::Clamp(double value) const {
  // std::clamp needs its upper bound not below the lower one; with Minimum 10 and Maximum 5 every
  // value becomes 10.
  return std::clamp(value, Minimum, std::max(Minimum, Maximum));
}

void TFloatEditHelper::SetRange(double minimum, double maximum, uint8_t flags) {
  Minimum = minimum;
  Maximum = maximum;
  Flags = minimum < maximum ? flags : 0;
}

double TFloatEditHelper::GetValue() const {
  double v = 0;
  if (!Edit || !TryTextToFloat(Trimmed(Edit->GetText()), v) || !std::isfinite(v)) v = DefaultValue;
  // The default is clamped too: with a range of 1 to 10 and feClamp, an empty box and a default of
  // 0 read as 1.
  if (Flags & feClamp) v = Clamp(v);
  return v;
}

void TFloatEditHelper::SetValue(double value) {
  if (!Edit) return;
  if (!std::isfinite(value)) value = DefaultValue;
  std::u16string text;
  FloatToLocalText(text, value, Decimals, 0);
  Edit->SetText(text);
}

// With 0 to 100 and feClamp, 105 is written as 100; SetValue alone would write 105, and only the
// next GetValue would bring it down.
void TFloatEditHelper::SetValueClamped(double value) { SetValue((Flags & feClamp) ? Clamp(value) : value); }

void TFloatEditHelper::SetHook(TMouseHook* hook) {
  if (Hook) {
    Hook->GetEvents()->Unsubscribe(fnMouse, this);
    Hook->GetEvents()->Unsubscribe(fnDestroyed, this);
  }
  Hook = hook;
  // A drag begun on the old hook ends here, since that hook's button release no longer reaches the
  // helper.
  Dragging = false;
  if (Hook) {
    Hook->GetEvents()->SubscribeAs(fnMouse, kHookMouse, this);
    Hook->GetEvents()->SubscribeAs(fnDestroyed, kHookDestroyed, this);
  }
}

TMenuDesc* TFloatEditHelper::BuildValueMenu() {
  TMenuDesc* menu = Create<TMenuDesc>(u"FloatEditValues");
  double last = -std::numeric_limits<double>::infinity();
  // The order of the list makes the result ascending: 0, 0, 100 gives "0" and "100", and a default
  // below the minimum is left out.
  for (double v : {Minimum, DefaultValue, Maximum}) {
    const double r = std::nearbyint(v);
    // 2147483647 stands for "no bound"; values beyond 64-bit integers are no choice either.
    if (!std::isfinite(r) || std::fabs(r) == 2147483647.0 || std::fabs(r) >= 9.2e18 || r <= last) continue;
    last = r;
    const std::string number = std::to_string(static_cast<long long>(r));
    menu->Add(std::u16string(number.begin(), number.end()), number);
  }
  // The choice comes back to HandleEvent under this tag, where the command text is parsed into the
  // value.
  menu->AddHandler(this, false, kValueMenuTag);
  return menu;
}

void TFloatEditHelper::HookMouse(TFrameMouseData* m) {
  if (!m || !Edit || !Edit->IsEnabled()) return;
  m->Cursor = kCursorSizeWE;
  switch (m->Kind) {
    case mkDown:
      // A left press while another button holds the capture starts no drag and ends a running one.
      if (m->Button == mbtLeft && (!m->Captured || m->CapturedButton == mbtLeft)) {
        DragStart = m->ScreenPos;
        DragStartValue = GetValue();
        Dragging = true;
        break;
      }
      Dragging = false;
      if (m->Button == mbtMiddle) {
        SetValue(DefaultValue);
      } else if (m->Button == mbtRight) {
        TFormServices* services = Services ? Services : GetFormServices(Hook);
        PopupMenuAt(services, BuildValueMenu(), m->ScreenPos.x, m->ScreenPos.y, true);
      }
      break;
    case mkMove:
      if (!Dragging) break;
      // Without the left button's capture the release may never arrive, so the drag stops instead
      // of following a free mouse.
      if (!m->Captured || m->CapturedButton != mbtLeft) {
        Dragging = false;
        break;
      }
      {
        // Counting from the drag's start rather than from the text keeps rounding to Decimals from
        // adding up. From 40 at x 200, a move to x 215 gives 55.
        double v = DragStartValue + (static_cast<double>(m->ScreenPos.x) - DragStart.x);
        // With a maximum of 100 and a start of 95 at x 200, x 230 gives 125, held at 100; going
        // back to x 229 then gives 99 at once.
        if ((Flags & feRangeActive) && (v < Minimum || v > Maximum)) {
          // Restart from the bound so that moving back changes the value at once.
          v = v < Minimum ? Minimum : Maximum;
          DragStart = m->ScreenPos;
          DragStartValue = v;
        }
        SetValue(v);
      }
      break;
    case mkUp:
      Dragging = false;
      // Reading the value back applies feClamp, which the moves themselves do not check.
      SetValue(GetValue());
      break;
    case mkDoubleClick:
      Dragging = false;
      SetValue(DefaultValue);
      break;
    default: break;
  }
}

void TFloatEditHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  // These values are handled first because their senders are the hook or the menu, which the test
  // for the edit below would turn away.
  switch (value) {
    case kHookMouse: HookMouse(NotifyObject<TFrameMouseData>(param)); return;
    case kHookDestroyed:
      // The news of a hook that was already replaced must not clear the present one.
      if (sender == Hook) {
        Hook = nullptr;
        Dragging = false;
      }
      return;
    case kValueMenuTag:
      if (auto* menu = dynamic_cast<TMenuDesc*>(sender)) {
        double v = 0;
        const std::string command = menu->SelectedCommand();
        if (TryTextToFloat(std::u16string(command.begin(), command.end()), v)) SetValue(v);
      }
      return;
    default: break;
  }
  if (!Edit || sender != Edit) return;
  switch (value) {
    case fnDestroyed: Edit = nullptr; break;
    // Runs on gaining and on losing the focus, so text that is no number turns into the default
    // either way.
    case fnFocusChanged: SetValue(GetValue()); break;
    case fnKeyBubble: {
      auto* key = NotifyObject<TKeyboardData>(param);
      if (!key || key->Handled || key->Kind != kkKeyDown || !Edit->IsEnabled()) break;
      double step = 0;
      switch (key->Key) {
        case kVkPrior: step = LargeStep; break;
        case kVkNext: step = -LargeStep; break;
        case kVkUp: step = SmallStep; break;
        case kVkDown: step = -SmallStep; break;
        // Leaving here keeps Handled unset, so other keys remain open to further handlers.
        default: return;
      }
      SetValueClamped(GetValue() + step);
      key->Handled = true;
      break;
    }
    default: break;
  }
}

TFloatEditHelper* AttachFloatEditHelper(TFrameEdit* edit, TFrameControl* owner, int32_t x, int32_t y, bool create) {
  if (!edit) return nullptr;
  auto* helper = static_cast<TFloatEditHelper*>(edit->FindTag(TFloatEditHelper::StaticClassInfo()));
  if (!helper) {
    if (!create) return nullptr;
    // The constructor hands the creation reference to the edit's tags, so the pointer returned
    // here carries none for the caller.
    helper = Create<TFloatEditHelper>(edit);
  }
  // Without an owner, a helper that already exists keeps its present drag area.
  if (owner) {
    auto* hook = Create<TMouseHook>(owner->CreateChildFrame(), owner, TRect{x, y, x, y});
    helper->SetHook(hook);
    TRefObject::Release(hook);  // the owner's frame keeps it
  }
  return helper;
}

}  // namespace qv
