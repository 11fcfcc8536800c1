/*
 * Hooks a drawn form in two places, its events and its surface's paint callback, so that a menu
 * bar is painted over the form's own picture and answers the mouse and keyboard. Every main item
 * is mirrored by a native item in one bar menu, whose changes cause a repaint. LayoutBar computes
 * the entries afresh for painting, hit tests and key lookups, so an entry number counts visible
 * entries and holds only for the current layout. Input ends in OpenEntry, which sets Tracking,
 * runs the popups in a loop and clicks the chosen item last. Teardown gives the hooks back before
 * the menus are freed.
 */
#include "controls/WinMenuServices.h"

#include <algorithm>
#include <utility>

#include "controls/ControlStyles.h"
#include "controls/ExplorerMenu.h"
#include "shell/DrawForms.h"
#include "shell/Forms.h"
#include "text/FontServices.h"
#include "text/TextElement.h"

namespace qv {

namespace {

// Pixels added on both sides of a caption; LayoutBar adds it twice to the text width.
constexpr int32_t kEntryPadding = 8;
// Function key codes are consecutive, so F10 lies 9 above F1.
constexpr uint16_t kVkF10 = platform::VK_F1 + 9;
// The factory found at installation; it still serves windows that do not belong to a drawn form.
TMenuServicesFactory gPreviousFactory = nullptr;
bool gInstalled = false;

std::u16string WithoutAmpersands(std::u16string text) {
  std::erase(text, u'&');
  return text;
}

// Null for an empty text, so callers test the result before measuring or drawing. Adopt takes over
// the reference of the new element.
Ref<TTextElement> TextOf(const std::u16string& text, const TFontParams& font) {
  if (text.empty()) return nullptr;
  return Ref<TTextElement>::Adopt(CreateImageTextElement(text, 1, static_cast<int32_t>(text.size()), font, 0));
}

// The click of items built from descriptions: the description announces the command.
void DescriptionClick(void*, TZkMenuItem* item) {
  // BuildFromDesc stores the description in the menu's Data and keeps item i of the menu in step
  // with entry i of the description, so the position in the menu is the number of the command.
  if (!item || item->Submenu || !item->Parent) return;
  auto* desc = dynamic_cast<TMenuDesc*>(item->Parent->Data);
  const int32_t index = item->Parent->IndexOf(item);
  if (desc && index >= 0) desc->RunCommand(index);
}

}  // namespace

// Input of the form that concerns its bar: a press on an entry, Alt and the letter
// after an entry's "&", and the keyboard mode of the bar: F10, or Alt pressed and
// released with no other key between, selects the first entry; arrows move along the
// bar, Down, Up or Enter open the selected entry, a letter the entry it marks, and
// Escape, Alt, F10 or a click leave the mode.
class TMenuBarInput : public TEventHandler {
  QV_CLASS(TMenuBarInput, TEventHandler)
 public:
  explicit TMenuBarInput(TWinMenuServices* services) : Services(services) {}
  TWinMenuServices* Services;
  bool AltAlone = false;  // Alt is down and no other key went down since
  bool Focused = false;   // the bar has the keyboard

  void HandleEvent(TObject*, int32_t value, int64_t param) override {
    // While a popup is tracked or the bar is hidden, input is left alone. AltAlone is dropped too,
    // so an Alt pressed before that cannot switch the keyboard mode on when it is released later.
    if (!Services || Services->Tracking || !Services->Attached) {
      AltAlone = false;
      return;
    }
    if (value == feMouse) {
      auto* m = reinterpret_cast<TMouseData*>(param);
      if (m->Kind != 1) return;
      AltAlone = false;
      // A press of whichever button ends the keyboard mode; only button 1 goes on to open an
      // entry.
      if (Focused) Leave();
      if (m->Button != 1) return;
      const int32_t entry = Services->EntryAt(m->X, m->Y);
      if (entry >= 0) Services->OpenEntry(entry, false);
      return;
    }
    if (value != feKey) return;
    auto* k = reinterpret_cast<TKeybordData*>(param);
    const uint16_t key = k->Key;
    if (k->Kind == 0) {
      // The exchange reads the flag and clears it in one step, so one Alt press toggles the mode
      // at most once.
      if (key == platform::VK_MENU && std::exchange(AltAlone, false)) {
        if (Focused)
          Leave();
        else
          Enter();
        // The record belongs to the sender of the event: with the key set to 0, whoever reads it
        // afterwards no longer finds the key that was used here.
        k->Key = 0;
      }
      return;
    }
    if (k->Kind != 1) return;
    if (key == platform::VK_MENU) {
      // Alt pressed while Ctrl or Shift is down is taken as part of a key combination and does not
      // arm the mode.
      AltAlone = !(k->Shift & (fsCtrl | fsShift));
      return;
    }
    AltAlone = false;
    if (key == kVkF10 && !(k->Shift & (fsCtrl | fsShift | fsAlt))) {
      if (Focused)
        Leave();
      else
        Enter();
      k->Key = 0;
      return;
    }
    // In the keyboard mode keys go to FocusedKey first, so a plain letter is enough there, while
    // the code below needs Alt.
    if (Focused) {
      FocusedKey(k);
      return;
    }
    if (!(k->Shift & fsAlt) || (k->Shift & (fsCtrl | fsShift))) return;
    const int32_t entry = EntryOfLetter(key);
    if (entry < 0) return;
    // Cleared before the call, because OpenEntry returns only when the menu has closed.
    k->Key = 0;
    Services->OpenEntry(entry, true);
  }

 private:
  // The entry whose caption marks the letter or digit with "&"; -1 none.
  int32_t EntryOfLetter(uint16_t key) const {
    // Virtual key codes of letters and digits equal their upper-case ASCII codes, which allows the
    // direct comparison with the caption's character below.
    if (!((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))) return -1;
    std::vector<TWinMenuServices::TBarEntry> entries;
    Services->LayoutBar(entries);
    for (int32_t i = 0; i < static_cast<int32_t>(entries.size()); ++i) {
      const std::u16string& caption = entries[static_cast<size_t>(i)].Item->Caption;
      const size_t amp = caption.find(u'&');
      // Only the first "&" counts, and one at the very end marks nothing.
      if (amp == std::u16string::npos || amp + 1 >= caption.size()) continue;
      char16_t c = caption[amp + 1];
      // Folds lower case to upper case: "f" is 102, and 102 - 32 = 70 is "F".
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      if (c == key) return i;
    }
    return -1;
  }
  // The next entry from the selected one in the direction that is not disabled.
  int32_t Step(int32_t direction) const {
    std::vector<TWinMenuServices::TBarEntry> entries;
    Services->LayoutBar(entries);
    const int32_t count = static_cast<int32_t>(entries.size());
    if (count == 0) return -1;
    // With nothing selected the search starts one step before the wanted end: for 3 entries going
    // right, i = 2 and the first step gives (2 + 1 + 3) % 3 = 0.
    int32_t i = Services->SelectedEntry < 0 ? (direction > 0 ? count - 1 : 0) : Services->SelectedEntry;
    // Adding count keeps the sum from going negative: from 0 to the left with 3 entries, (0 - 1 +
    // 3) % 3 = 2. The last of the count steps returns to the start, so a single enabled entry
    // finds itself; -1 means that all are disabled.
    for (int32_t n = 0; n < count; ++n) {
      i = (i + direction + count) % count;
      if (!(entries[static_cast<size_t>(i)].Item->State & msDisabled)) return i;
    }
    return -1;
  }
  void Enter() {
    const int32_t first = Step(1);
    // A bar that is empty or has only disabled entries does not take the keyboard.
    if (first < 0) return;
    Focused = true;
    Services->SelectedEntry = first;
    Services->Redraw();
  }
  void Leave() {
    Focused = false;
    Services->SelectedEntry = -1;
    Services->Redraw();
  }
  void Open(int32_t entry) {
    // The mode ends before the menu opens, since OpenEntry clears SelectedEntry when it finishes
    // and Focused would otherwise stay on without a selection. The reference keeps the services
    // alive while the menu runs.
    Focused = false;
    Ref<TWinMenuServices> hold(Services);
    Services->OpenEntry(entry, true);
  }
  void FocusedKey(TKeybordData* k) {
    const uint16_t key = k->Key;
    switch (key) {
      case platform::VK_LEFT:
      case platform::VK_RIGHT: {
        const int32_t next = Step(key == platform::VK_RIGHT ? 1 : -1);
        // With no enabled entry left, the old selection stays.
        if (next >= 0) Services->SelectedEntry = next;
        Services->Redraw();
        k->Key = 0;
        return;
      }
      case platform::VK_DOWN:
      case platform::VK_UP:
      case platform::VK_RETURN:
      case platform::VK_SPACE:
        k->Key = 0;
        Open(Services->SelectedEntry);
        return;
      case platform::VK_ESCAPE:
        k->Key = 0;
        Leave();
        return;
      default: break;
    }
    if (const int32_t entry = EntryOfLetter(key); entry >= 0) {
      k->Key = 0;
      Open(entry);
      return;
    }
    // Any other key gives the keyboard back to the form.
    Leave();
  }
};

// ---- Building menus from descriptions ----------------------------------------------

void BuildFromDesc(TWinMenuServices* services, TZkMenu* menu, TMenuDesc* desc) {
  if (!menu) return;
  // DescriptionClick finds its description through this pointer.
  menu->Data = desc;
  // A null description counts as empty, so the menu loses all its items in the loop at the end.
  const int32_t count = desc ? desc->Count() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const TMenuItemDesc& d = desc->Items[static_cast<size_t>(i)];
    TZkMenuItem* item = menu->GetItem(i);
    if (!item) {
      item = menu->AddItem();
      // Bound only when an item is added; reused items keep the handler they have.
      item->OnClick = TZkMenuItem::TClick::FromCode(&DescriptionClick, nullptr);
    }
    uint8_t state = 0;
    // A caption of "-" makes a separator: it loses its sub-menu, shortcut and state flags, and
    // cannot be the default item.
    if (d.Caption == u"-") {
      TRefObject::Free(std::exchange(item->Submenu, nullptr));
      item->Caption.assign(1, u'-');
      item->Shortcut = TShortCut{};
    } else {
      if (d.Disabled) state |= msDisabled;
      item->Caption = d.Caption;
      if (d.Submenu && (d.Submenu->ShellMenu || !d.Submenu->Empty())) {
        item->Shortcut = TShortCut{};  // an item that opens a sub-menu shows no shortcut
        if (auto* native = dynamic_cast<TZkExplorerMenu*>(d.Submenu->ShellMenu)) {
          // The shell's menu is shown as it is; it fills itself when it opens.
          if (item->Submenu != native) {
            TRefObject::Free(std::exchange(item->Submenu, nullptr));
            // The item needs a reference of its own, as it frees its Submenu like one it created,
            // while the description goes on using the same menu.
            TRefObject::AddRef(native);
            item->Submenu = native;
          }
        } else {
          // The shell's menu must not be filled from a description, so a plain menu takes its
          // place. A plain sub-menu already there is kept and refilled.
          if (dynamic_cast<TZkExplorerMenu*>(item->Submenu)) TRefObject::Free(std::exchange(item->Submenu, nullptr));
          if (!item->Submenu) item->Submenu = Create<TZkMenu>();
          BuildFromDesc(services, item->Submenu, d.Submenu);
        }
      } else {
        // Radio and check marks are set only here, on items without a sub-menu.
        TRefObject::Free(std::exchange(item->Submenu, nullptr));
        if (d.Flags & mfRadio) state |= msRadio;
        if (d.Flags & mfChecked) state |= msChecked;
        item->Shortcut = d.Shortcut;
      }
      if (i == desc->DefaultItem) state |= msDefault;
    }
    if (state != item->State) item->State = state;
    item->Changed();
  }
  while (menu->Count() > count) menu->DeleteItem(menu->Count() - 1);
}

// ---- Main menu items ---------------------------------------------------------------

void TWinMainMenuItem::Destroy() {
  // The native item can outlive this one, for instance while OpenEntry holds it. Both callbacks
  // point to this object, so they are cleared before the item leaves the bar.
  if (TZkMenuItem* native = std::exchange(NativeItem, nullptr)) {
    native->OnClick = {};
    if (native->Submenu) native->Submenu->OnPopup = {};
    if (native->Parent)
      native->Parent->RemoveItem(native);
  }
  Services = nullptr;
  TMainMenuItem::Destroy();
}

void TWinMainMenuItem::Update() {
  if (!NativeItem) return;
  if (NativeItem->Caption != Caption) NativeItem->SetCaption(Caption);
  // Only the disabled and hidden bits are taken from this item; the other state bits of the native
  // item pass through.
  uint8_t state = NativeItem->State & ~(msDisabled | msHidden);
  if (Disabled) state |= msDisabled;
  if (Hidden) state |= msHidden;
  if (state != NativeItem->State) NativeItem->SetState(state);
}

void TWinMainMenuItem::SubmenuChanged() {
  if (!NativeItem) return;
  if (Submenu && !Submenu->Empty()) {
    // An existing native sub-menu is only marked here and refilled by SubmenuPopup when it next
    // opens, so several changes in a row cost one rebuild. The first time there is none, so it is
    // filled at once and nothing stays pending.
    BuildPending = NativeItem->Submenu != nullptr;
    if (!NativeItem->Submenu) {
      auto* sub = Create<TZkMenu>();
      sub->OnPopup = TZkMenu::TMenuEvent::Bind<&TWinMainMenuItem::SubmenuPopup>(this);
      BuildFromDesc(Services, sub, Submenu);
      NativeItem->SetSubmenu(sub);
    }
    return;
  }
  // The item lets go of the sub-menu before Changed reports it, and the menu is freed last, so a
  // listener does not meet a freed pointer.
  TZkMenu* old = std::exchange(NativeItem->Submenu, nullptr);
  NativeItem->Changed();
  TRefObject::Free(old);
  BuildPending = false;
}

void TWinMainMenuItem::SubmenuPopup(TZkMenu* menu) {
  Ref<TWinMainMenuItem> hold(this);
  // Click comes first, so that changes it makes to the description already show in the popup now
  // opening. It may also release this item or replace its sub-menu, hence the reference above and
  // the checks below.
  Click();
  if (BuildPending && Submenu && NativeItem && NativeItem->Submenu == menu) {
    BuildFromDesc(Services, menu, Submenu);
    BuildPending = false;
  }
}

void TWinMainMenuItem::NativeClick(TZkMenuItem*) { Click(); }

// ---- Services ----------------------------------------------------------------------

TWinMenuServices::TWinMenuServices(TDrawForm* form, TMenuTheme* theme) : Form(form), Theme(theme) {}

void TWinMenuServices::AfterConstruction() {
  TMenuServices::AfterConstruction();
  if (!Theme) Theme = Create<TMenuTheme>(nullptr);
  MainMenu = Create<TZkMenu>();
  MainMenu->OnItemChanged = TZkMenu::TItemEvent::Bind<&TWinMenuServices::BarChanged>(this);
  FInput = Create<TMenuBarInput>(this);
  if (Form) Form->Events->SubscribeMany({feMouse, feKey}, FInput);
  WrapPaint();
  // Until this is set, PaintWithBar passes straight through to the form's own painting and
  // BarChanged ignores changes.
  Attached = true;
  Redraw();
}

void TWinMenuServices::Destroy() {
  // Nothing below may draw the bar or take the paint callback again.
  FClosing = true;
  Attached = false;
  if (MainMenu) MainMenu->OnItemChanged = {};
  // An input handler still referenced elsewhere finds a null pointer and does nothing.
  if (auto* input = static_cast<TMenuBarInput*>(FInput)) input->Services = nullptr;
  UnhookForm();
  TRefObject::Free(std::exchange(FInput, nullptr));
  TMenuServices::Destroy();
  TRefObject::Free(std::exchange(PopupMenu, nullptr));
  TRefObject::Free(std::exchange(MainMenu, nullptr));
  // The form's own callback is back by now, so this paints the window without the bar. Redraw
  // would return at once because of FClosing.
  if (Form && Form->Visible) Form->Repaint();
  Form = nullptr;
  TRefObject::Free(std::exchange(Theme, nullptr));
}

void TWinMenuServices::UnhookForm() {
  Attached = false;
  if (!Form) return;
  if (FInput && Form->Events) Form->Events->UnsubscribeAll(FInput);
  // A callback that someone else has set since is not overwritten.
  if (Form->Surface && Form->Surface->PaintCallback.Data() == this) Form->Surface->PaintCallback = FSavedPaint;
  FSavedPaint = {};
}

void TWinMenuServices::DetachForm() {
  UnhookForm();
  // Our reference goes last: it may be the form's last one.
  Form = nullptr;
}

void TWinMenuServices::WrapPaint() {
  // Calling this again has no effect while our callback is in place. Without that test FSavedPaint
  // would become PaintWithBar itself, which would then call itself without end.
  if (FClosing || !Form || !Form->Surface || Form->Surface->PaintCallback.Data() == this) return;
  FSavedPaint = Form->Surface->PaintCallback;
  Form->Surface->PaintCallback = TMethod<void(TDevDrawSurface*)>::Bind<&TWinMenuServices::PaintWithBar>(this);
}

void TWinMenuServices::PaintWithBar(TDevDrawSurface* surface) {
  // The form paints first and the bar goes on top. The form's painting may leave an origin or clip
  // behind, so both are reset to the whole surface before the bar is drawn.
  if (FSavedPaint) FSavedPaint(surface);
  if (!Attached) return;
  surface->Origin = TPoint{0, 0};
  if (surface->Drawer) surface->Clip = TRect{0, 0, surface->Drawer->Size.cx, surface->Drawer->Size.cy};
  PaintBar(surface);
}

void TWinMenuServices::Redraw() {
  if (FClosing) return;
  // Takes the paint callback again if it was replaced since the last call.
  WrapPaint();
  if (Form && Form->Visible) Form->Repaint();
}

void TWinMenuServices::BarChanged(TZkMenu*, TZkMenuItem*, int32_t) {
  if (Attached) Redraw();
}

TMainMenuItem* TWinMenuServices::CreateMainItem(int32_t before, const std::u16string& caption, TMenuDesc*) {
  auto* item = Create<TWinMainMenuItem>();
  item->Services = this;
  // The bar keeps the order of the main items.
  item->NativeItem = MainMenu->InsertItem(before);
  item->NativeItem->Caption = caption;
  item->NativeItem->OnClick = TZkMenuItem::TClick::Bind<&TWinMainMenuItem::NativeClick>(item);
  return item;
}

void TWinMenuServices::Popup(int32_t x, int32_t y, TMenuDesc* menu) {
  if (!menu) return;
  // The previous popup is freed only now, not when it closes, so its items stay valid for a click
  // that is still being handled.
  TRefObject::Free(std::exchange(PopupMenu, nullptr));
  if (auto* native = dynamic_cast<TZkExplorerMenu*>(menu->ShellMenu)) {
    TRefObject::AddRef(native);
    PopupMenu = native;
  } else {
    PopupMenu = Create<TZkMenu>();
    BuildFromDesc(this, PopupMenu, menu);
  }
  // A handler may call Popup again while this menu is open and free the member; this reference
  // keeps the open menu alive.
  Ref<TZkMenu> hold(PopupMenu);
  // The qualifier is needed because the member PopupMenu hides the function of the same name.
  qv::PopupMenu(PopupMenu, x, y, false, Form.Get(), Theme);
}

int32_t TWinMenuServices::BarHeight() const {
  if (!Attached || !Theme) return 0;
  TFontMetrics m;
  GetFontMetricsOrDefault(m, Theme->Font);
  // A font height of 17 gives 23; a height of 12 gives 18, raised to 20; without a usable height
  // it is 16 + 6 = 22.
  return std::max(20, (m.Height > 0 ? m.Height : 16) + 6);
}

TRect TWinMenuServices::ClientRect() const {
  if (!Form) return TRect{};
  // The bottom is kept at or below the bar's edge: a form 10 high with a bar of 23 gives an empty
  // area from 23 to 23, not one of negative height.
  return TRect{0, BarHeight(), Form->Width(), std::max(BarHeight(), Form->Height())};
}

void TWinMenuServices::RebuildMainMenu() {
  // Measured before Attached changes, since BarHeight is 0 while the bar is hidden. Showing a bar
  // of 23 on a form 400 high changes the value from 400 to 377, and the event below fires.
  const int32_t before = Form ? Form->Height() - BarHeight() : 0;
  Attached = false;
  if (!MenuHidden) Attached = true;
  Redraw();
  const int32_t after = Form ? Form->Height() - BarHeight() : 0;
  if (OnMenuBarResize && before != after) OnMenuBarResize(this);
}

void TWinMenuServices::LayoutBar(std::vector<TBarEntry>& entries) const {
  entries.clear();
  if (!MainMenu || !Theme) return;
  const int32_t height = BarHeight();
  int32_t x = 0;
  for (TZkMenuItem* item : MainMenu->Items) {
    // Hidden items take no number, so an entry index can differ from the item's index in MainMenu.
    if (item->State & msHidden) continue;
    Ref<TTextElement> text = TextOf(WithoutAmpersands(item->Caption), Theme->Font);
    int32_t w = text ? text->GetTextWidth() : 0;
    if (text) {
      // The ink of the first and last characters may reach beyond the advance.
      TRect ink;
      text->GetInkRect(ink, TPoint{0, 0});
      // With an advance of 38 and ink from -2 to 41, the width becomes max(38, 41 + 2) = 43, and
      // 59 with the padding.
      if (ink.right > ink.left) w = std::max(w, ink.right - std::min(ink.left, 0));
    }
    w += 2 * kEntryPadding;
    entries.push_back({item, TRect{x, 0, x + w, height}});
    x += w;
  }
}

int32_t TWinMenuServices::EntryAt(int32_t x, int32_t y) const {
  if (!Attached || y < 0 || y >= BarHeight()) return -1;
  std::vector<TBarEntry> entries;
  LayoutBar(entries);
  for (int32_t i = 0; i < static_cast<int32_t>(entries.size()); ++i) {
    const TRect& r = entries[static_cast<size_t>(i)].Rect;
    // The right edge is excluded, so a point on the border of two entries belongs to the right one
    // only.
    if (x >= r.left && x < r.right) return i;
  }
  return -1;
}

// Popup tracking calls this through BarHit to learn which bar entry lies under a screen point.
int32_t TWinMenuServices::EntryAtScreen(int32_t x, int32_t y) {
  if (!Form) return -1;
  const TPoint origin = Form->ClientToScreen(TPoint{0, 0});
  return EntryAt(x - origin.x, y - origin.y);
}

void TWinMenuServices::PaintBar(TDevDrawSurface* s) {
  if (!Attached || !Form || !Theme) return;
  const int32_t height = BarHeight();
  std::vector<TBarEntry> entries;
  LayoutBar(entries);
  // The bar's own background: the free space right of the last entry has its colour.
  s->FillRectAlpha(TRect{0, 0, 0x3FFFFFFF, height}, Theme->BarColor);
  for (int32_t i = 0; i < static_cast<int32_t>(entries.size()); ++i) {
    const TBarEntry& e = entries[static_cast<size_t>(i)];
    const bool selected = i == SelectedEntry;
    const bool disabled = e.Item->State & msDisabled;
    TFColorA back = Theme->BarColor;
    TFColorA ink = disabled ? Theme->DisabledTextColor : Theme->TextColor;
    // The highlight colours win over the disabled ones.
    if (selected) {
      back = Theme->HighlightColor;
      ink = Theme->HighlightTextColor;
      s->FillRectAlpha(e.Rect, back);
    }
    TFontParams font = Theme->Font;
    font.Color = FColorAToFColor(ink);
    font.Color2 = FColorAToFColor(back);
    font.SingleColor = true;
    Ref<TTextElement> text = TextOf(WithoutAmpersands(e.Item->Caption), font);
    if (!text) continue;
    TFontMetrics m;
    GetFontMetricsOrDefault(m, font);
    const int32_t w = e.Rect.right - e.Rect.left, h = e.Rect.bottom - e.Rect.top;
    // Centres the text in the entry: width 59 and text 38 give an offset of (59 - 38) / 2 = 10.
    s->DrawTextElement(text.Get(), e.Rect.left + (w - text->GetTextWidth()) / 2, e.Rect.top + (h - m.Height) / 2,
                       e.Rect);
  }
}

void TWinMenuServices::OpenEntry(int32_t entry, bool byKey) {
  // Only one menu runs at a time; a nested call returns at once.
  if (Tracking || !Form) return;
  Ref<TWinMenuServices> hold(this);
  Tracking = true;
  TZkMenuItem* chosen = nullptr;
  Ref<TZkMenuItem> keep;
  // Restores the state on every way out, an exception included. It is declared after hold, so it
  // is destroyed first and S is still alive then.
  struct TEnd {
    TWinMenuServices* S;
    ~TEnd() {
      S->Tracking = false;
      S->SelectedEntry = -1;
      S->Redraw();
    }
  } end{this};
  // Each round opens one popup; the limit ends the loop even if popups keep asking to switch. The
  // layout is taken anew every time, as the items may have changed meanwhile.
  for (int32_t guard = 0; entry >= 0 && guard < 1000; ++guard) {
    if (!Form) break;  // the window went while a popup was open
    std::vector<TBarEntry> entries;
    LayoutBar(entries);
    if (entry >= static_cast<int32_t>(entries.size())) break;
    TZkMenuItem* native = entries[static_cast<size_t>(entry)].Item;
    if (native->State & msDisabled) break;
    // The entries hold plain pointers, so this keeps the item alive if a click or the popup
    // removes it from the bar.
    Ref<TZkMenuItem> nativeHold(native);
    if (!native->Submenu) {
      native->Click();
      break;
    }
    SelectedEntry = entry;
    Redraw();
    const TRect& r = entries[static_cast<size_t>(entry)].Rect;
    TPopupRequest request;
    request.Menu = native->Submenu;
    const TPoint at = Form->ClientToScreen(TPoint{r.left, r.bottom});
    request.X = at.x;
    request.Y = at.y;
    request.SelectFirst = byKey;
    request.Owner = Form.Get();
    request.Theme = Theme;
    request.BarHit = TMethod<int32_t(int32_t, int32_t)>::Bind<&TWinMenuServices::EntryAtScreen>(this);
    request.CurrentEntry = entry;
    const TPopupResult result = TrackPopupMenu(request);
    if (result.Chosen) {
      // The click comes after the loop, when the popup's menu may have been refilled or freed.
      keep = Ref<TZkMenuItem>(result.Chosen);
      chosen = result.Chosen;
      break;
    }
    const int32_t count = static_cast<int32_t>(entries.size());
    if (result.Switch == 1 || result.Switch == -1) {
      // The next entry that can open, in the arrow's direction.
      int32_t next = entry;
      for (int32_t n = 0; n < count; ++n) {
        // Wraps at both ends: from entry 2 of 3, a switch of 1 leads to 0. If no other entry is
        // enabled, the circle ends at the same entry.
        next = (next + result.Switch + count) % count;
        if (!(entries[static_cast<size_t>(next)].Item->State & msDisabled)) break;
      }
      entry = next;
    } else if (result.Switch == 2) {
      entry = result.HitEntry;
      // The mouse chose this entry, so its popup opens without a selected first item.
      byKey = false;
    } else {
      break;
    }
  }
  // The bar is back to its resting state before the click, so the command can open another menu,
  // which Tracking would otherwise block.
  SelectedEntry = -1;
  Redraw();
  Tracking = false;
  if (chosen) chosen->Click();
}

// ---- Factory -----------------------------------------------------------------------

TMenuServices* CreateWinMenuServices(HWND window, TObject* styles) {
  auto* form = dynamic_cast<TDrawForm*>(FindFormByHandle(window));
  if (!form) return gPreviousFactory ? gPreviousFactory(window, styles) : nullptr;
  auto* theme = Create<TMenuTheme>(dynamic_cast<TControlStyles*>(styles));
  // The services take over the new theme's reference and free it in Destroy.
  return Create<TWinMenuServices>(form, theme);
}

void InitWinMenuServices() {
  // A second installation would save this factory as its own predecessor, and a window without a
  // drawn form would then make it call itself without end.
  if (gInstalled) return;
  gPreviousFactory = MenuServicesFactory;
  MenuServicesFactory = CreateWinMenuServices;
  gInstalled = true;
}

void FinalizeWinMenuServices() {
  if (!gInstalled) return;
  // Put back only if our factory is still the current one, so that one installed later stays.
  if (MenuServicesFactory == CreateWinMenuServices) MenuServicesFactory = gPreviousFactory;
  gPreviousFactory = nullptr;
  gInstalled = false;
}

}  // namespace qv
