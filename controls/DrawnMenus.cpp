/*
 * Keeps trees of menu items, measures and paints them, and runs them as popups in a nested message
 * loop. TrackPopupMenu opens the first level and pumps messages until the tracker is done. Mouse
 * and keys reach the tracker from the popup windows and from the owner's events; it opens and
 * closes levels and records one result through Finish. Each level is laid out once when it opens,
 * and painting and hit tests both use that layout, so box indices have the same meaning in both.
 * Item ids come from a shared bit set and return to it when the item dies.
 */
#include "controls/DrawnMenus.h"

#include <algorithm>
#include <utility>

#include "controls/ControlStyles.h"
#include "controls/DrawFrameForm.h"
#include "controls/StylesStore.h"
#include "core/Exceptions.h"
#include "core/Screen.h"
#include "core/Timers.h"
#include "core/SysUtils.h"
#include "imaging/Image.h"
#include "platform/NativeWindows.h"
#include "shell/Application.h"
#include "shell/DrawForms.h"
#include "shell/Forms.h"
#include "text/FontServices.h"
#include "text/TextElement.h"

namespace qv {

// Counts tracking loops in progress, not open levels: a menu with two sub-menus showing still
// counts as one.
int32_t OpenPopupCount = 0;

namespace {

// One bit per id, set while an item holds it.
TBitSet* gIds = nullptr;
constexpr int32_t kMaxMenuIds = 65536;  // ids are 16-bit
constexpr int32_t kSubmenuDelay = 400;  // ms the mouse rests on an item before it acts

TBitSet* Ids() {
  if (!gIds) {
    gIds = Create<TBitSet>(256);
    gIds->SetBit(0, true);  // 0 is never handed out
  }
  return gIds;
}

// Hands out a free id and marks it as taken. When the set is full it doubles, from 256 to 512 and
// so on; at 65536 it throws, since a larger id would not fit in 16 bits.
int32_t TakeId() {
  TBitSet* ids = Ids();
  int32_t id = ids->FindBit(false, 0, ids->Size());
  if (id >= ids->Size()) {
    if (ids->Size() >= kMaxMenuIds) throw TCommonException("Too many menu items");
    ids->SetSize(ids->Size() * 2);
  }
  ids->SetBit(id, true);
  return id;
}

void GiveBackId(int32_t id) {
  // The set may already be gone when a late item is destroyed after FinalizeDrawnMenus, and id 0
  // must stay reserved.
  if (gIds && id > 0 && id < gIds->Size()) gIds->SetBit(id, false);
}

// Drops the marks of the access keys: "Save && &Exit" gives "Save & Exit". A lone ampersand at the
// end disappears.
std::u16string WithoutAmpersands(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == u'&') {
      out += u'&';  // "&&" shows one
      ++i;
    }
  }
  return out;
}

// Empty text gives null, which TextWidth counts as 0 and DrawText skips.
Ref<TTextElement> TextOf(const std::u16string& text, const TFontParams& font) {
  if (text.empty()) return nullptr;
  return Ref<TTextElement>::Adopt(CreateImageTextElement(text, 1, static_cast<int32_t>(text.size()), font, 0));
}

int32_t TextWidth(const std::u16string& text, const TFontParams& font) {
  Ref<TTextElement> e = TextOf(text, font);
  return e ? e->GetTextWidth() : 0;
}

int32_t FontHeight(const TFontParams& font) {
  TFontMetrics m;
  GetFontMetricsOrDefault(m, font);
  // Rows need some height even when the metrics report none.
  return m.Height > 0 ? m.Height : 16;
}

TFontParams FontIn(const TMenuTheme* theme, TFColorA color, TFColorA back, bool bold) {
  TFontParams f = theme->Font;
  f.Color = FColorAToFColor(color);
  f.Color2 = FColorAToFColor(back);
  f.SingleColor = true;
  if (bold) f.Style |= fsBold;
  return f;
}

void DrawText(TDevDrawSurface* s, const std::u16string& text, const TFontParams& font, int32_t x, int32_t y,
              const TRect& clip) {
  if (Ref<TTextElement> e = TextOf(text, font)) s->DrawTextElement(e.Get(), x, y, clip);
}

// Disabled items count as selectable here: they can be highlighted, and it is Pick that refuses to
// act on them.
bool Selectable(const TMenuItemBox& box) { return !box.Item->IsSeparator(); }

TMenuTheme* gDefaultTheme = nullptr;

// Shared by the popups that bring no theme of their own. It is made on first use and freed by
// FinalizeDrawnMenus, so callers must not free it.
TMenuTheme* DefaultTheme() {
  if (!gDefaultTheme) gDefaultTheme = Create<TMenuTheme>(nullptr);
  return gDefaultTheme;
}

}  // namespace

int32_t MenuIdSetSize() { return Ids()->Size(); }

// ---- Theme -------------------------------------------------------------------------

TMenuTheme::TMenuTheme(TControlStyles* styles) {
  if (!styles) styles = DefaultControlStyles();
  Font = styles->DefaultFont;
  TStylesStore* store = styles->Store;
  // The look of "[menu]"; a sheet without it draws menus in the default and selection colours.
  const auto look = [store](const char16_t* key, TFColorA def) {
    // The alpha byte is forced to 255 because the menus are painted with alpha fills, and a colour
    // without alpha would let the pixels below show through.
    return (store ? store->LookColor(u"menu", key, def) : def) | 0xFF000000u;
  };
  BarColor = look(u"bar", styles->DefaultFill);
  TextColor = look(u"text", FColorToFColorA(Font.Color, 255));
  HighlightColor = look(u"highlight", styles->SelectionFill);
  HighlightTextColor = look(u"highlighttext", FColorToFColorA(styles->SelectionFont.Color, 255));
  DisabledTextColor = look(u"disabled", store ? store->RampColor(0.5f) : styles->Shadow3D);
  FrameColor = look(u"frame", styles->DefaultFrame);
  Dark = styles->IsDark();
}

// ---- Items -------------------------------------------------------------------------

TZkMenuItem::TZkMenuItem() { Id = TakeId(); }

void TZkMenuItem::Destroy() {
  // For an item freed directly, which has to leave its menu itself. DeleteItem and the menu's own
  // Destroy clear Parent beforehand, so this part is skipped there. The listener hears of the
  // removal once the item is out of the list, whereas DeleteItem tells it before.
  if (TZkMenu* parent = std::exchange(Parent, nullptr)) {
    const int32_t i = parent->IndexOf(this);
    if (i >= 0) {
      parent->Items.erase(parent->Items.begin() + i);
      parent->ItemChanged(this, 0);
    }
  }
  // The item owns its sub-menu, so freeing an item takes the whole branch below it along.
  TRefObject::Free(std::exchange(Submenu, nullptr));
  TRefObject::Free(std::exchange(Image, nullptr));
  // The id may go to the next item created, so a stored id is good just for the life of its item.
  GiveBackId(Id);
  Id = 0;
  TRefObject::Destroy();
}

std::u16string TZkMenuItem::DisplayText() const {
  if (Shortcut.Key == 0) return Caption;
  // The tab is what LayoutPopupMenu splits at to put the shortcut in its own column.
  return Caption + u"\t" + ShortcutToText(Shortcut);
}

void TZkMenuItem::SetCaption(const std::u16string& text) {
  Caption = text;
  Changed();
}

void TZkMenuItem::SetState(uint8_t bits) {
  // Replaces the whole set of bits; to change one flag, pass the others along with it.
  State = bits;
  Changed();
}

void TZkMenuItem::SetSubmenu(TZkMenu* menu) {
  Submenu = menu;
  Changed();
}

void TZkMenuItem::SetShortcut(const TShortCut& shortcut) {
  Shortcut = shortcut;
  Changed();
}

void TZkMenuItem::SetImage(TImage* image) {
  // The item takes over the caller's reference and frees the image it held before.
  TRefObject::Free(std::exchange(Image, image));
  Changed();
}

void TZkMenuItem::Changed() {
  // An item outside a menu has nobody to tell.
  if (Parent) Parent->ItemChanged(this, 1);
}

void TZkMenuItem::Click() {
  if (OnClick) OnClick(this);
}

// ---- Menus -------------------------------------------------------------------------

void TZkMenu::Destroy() {
  // Items are unlinked before they are freed, so their Destroy does not search this list while it
  // is being emptied, and the change listener is not called for them.
  while (!Items.empty()) {
    TZkMenuItem* item = Items.back();
    Items.pop_back();
    item->Parent = nullptr;
    TRefObject::Free(item);
  }
  TRefObject::Destroy();
}

TZkMenuItem* TZkMenu::GetItem(int32_t index) const {
  return index >= 0 && index < Count() ? Items[static_cast<size_t>(index)] : nullptr;
}

// The index is clamped, so 99 in a menu of three appends. The menu owns the new item and the
// pointer returned is not counted. The listener is called while the item is still blank.
TZkMenuItem* TZkMenu::InsertItem(int32_t index) {
  index = std::clamp(index, 0, Count());
  auto* item = Create<TZkMenuItem>();
  item->Parent = this;
  Items.insert(Items.begin() + index, item);
  ItemChanged(item, 2);
  return item;
}

void TZkMenu::DeleteItem(int32_t index) {
  TZkMenuItem* item = GetItem(index);
  if (!item) return;
  // The listener is told while the item is still in the list and can look up its position. Parent
  // is cleared before the free so that the item does not try to remove itself a second time.
  ItemChanged(item, 0);
  Items.erase(Items.begin() + index);
  item->Parent = nullptr;
  TRefObject::Free(item);
}

// An item of another menu gives index -1, which DeleteItem ignores.
void TZkMenu::RemoveItem(TZkMenuItem* item) { DeleteItem(IndexOf(item)); }

TZkMenuItem* TZkMenu::Contains(TZkMenuItem* item) const { return IndexOf(item) >= 0 ? item : nullptr; }

int32_t TZkMenu::IndexOf(const TZkMenuItem* item) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (Items[static_cast<size_t>(i)] == item) return i;
  return -1;
}

// The kinds sent from here are 0 for removed, 1 for changed and 2 for inserted.
void TZkMenu::ItemChanged(TZkMenuItem* item, int32_t kind) {
  if (OnItemChanged) OnItemChanged(this, item, kind);
}

// Searches depth first, with each sub-menu looked through before the next sibling. On failure item
// is set to null, so the caller's earlier value is lost.
bool TZkMenu::FindCommand(int32_t id, TZkMenuItem*& item) {
  for (TZkMenuItem* i : Items) {
    if (i->Id == id) {
      item = i;
      return true;
    }
    if (i->Submenu && i->Submenu->FindCommand(id, item)) return true;
  }
  item = nullptr;
  return false;
}

void TZkMenu::DoPopup() {
  if (OnPopup) OnPopup(this);
}

// ---- Layout and painting -----------------------------------------------------------

void LayoutPopupMenu(TZkMenu* menu, const TMenuTheme* theme, TMenuLayout& layout) {
  // A null menu leaves an empty layout. Otherwise one pass over the items measures the texts, a
  // second stacks the boxes, and the right edges come last because the width is not known sooner.
  layout = TMenuLayout{};
  if (!menu) return;
  if (!theme) theme = DefaultTheme();
  const int32_t fontHeight = FontHeight(theme->Font);
  // A font 16 high gives rows of 24; one of 12 would give 20 and is held at 22.
  layout.ItemHeight = std::max(fontHeight + 8, 22);
  int32_t gutter = 24, captionWidth = 0, shortcutWidth = 0;
  bool anyShortcut = false;
  for (TZkMenuItem* item : menu->Items) {
    // Hidden items get no box, so a box index is not an item index; go through the box's Item.
    if (item->State & msHidden) continue;
    TMenuItemBox box;
    box.Item = item;
    if (!item->IsSeparator()) {
      const std::u16string display = item->DisplayText();
      const size_t tab = display.find(u'\t');
      box.Text = WithoutAmpersands(display.substr(0, tab));
      if (tab != std::u16string::npos) {
        box.Shortcut = display.substr(tab + 1);
        anyShortcut = true;
        shortcutWidth = std::max(shortcutWidth, TextWidth(box.Shortcut, theme->Font));
      }
      // The default item is painted bold, so it must be measured bold or its text could run past
      // the width reserved for it.
      TFontParams f = theme->Font;
      if (item->State & msDefault) f.Style |= fsBold;
      captionWidth = std::max(captionWidth, TextWidth(box.Text, f));
      // Images share one gutter, so the widest sets it: 32 pixels make it 40, while 16 leave it at
      // 24.
      if (item->Image) gutter = std::max(gutter, item->Image->Width() + 8);
    }
    layout.Boxes.push_back(std::move(box));
  }
  layout.TextX = gutter + 6;
  // Boxes start below a border of 3. Two rows of 22 with a separator of 9 between them end at 56,
  // which makes the menu 59 high.
  int32_t y = 3;
  for (TMenuItemBox& box : layout.Boxes) {
    int32_t h = layout.ItemHeight;
    if (box.Item->IsSeparator())
      h = 9;
    else if (box.Item->Image)
      h = std::max(h, box.Item->Image->Height() + 4);
    box.Rect = TRect{3, y, 0, y + h};
    y += h;
  }
  // With a gutter of 24, captions up to 100 wide and shortcuts up to 50, text starts at 30,
  // shortcuts at 162 and the width is 240. Without shortcuts it is 158, and the -1 says there is
  // no such column.
  layout.ShortcutX = anyShortcut ? layout.TextX + captionWidth + 32 : -1;
  layout.Width = (anyShortcut ? layout.ShortcutX + shortcutWidth : layout.TextX + captionWidth) + 28;
  layout.Height = y + 3;
  for (TMenuItemBox& box : layout.Boxes) box.Rect.right = layout.Width - 3;
}

// The layout must have been made with the same theme, as its widths come from that font. A hot
// index of -1 lights no row.
void PaintPopupMenu(TDevDrawSurface* s, const TMenuLayout& layout, const TMenuTheme* theme, int32_t hot) {
  if (!theme) theme = DefaultTheme();
  const TRect whole{0, 0, layout.Width, layout.Height};
  // The frame is what remains of this fill after the bar colour covers the area one pixel further
  // in.
  s->FillRectAlpha(whole, theme->FrameColor);
  s->FillRectAlpha(TRect{1, 1, layout.Width - 1, layout.Height - 1}, theme->BarColor);
  for (int32_t i = 0; i < static_cast<int32_t>(layout.Boxes.size()); ++i) {
    const TMenuItemBox& box = layout.Boxes[static_cast<size_t>(i)];
    const TRect& r = box.Rect;
    TZkMenuItem* item = box.Item;
    if (item->IsSeparator()) {
      const int32_t mid = (r.top + r.bottom) / 2;
      s->FillRectAlpha(TRect{r.left + 4, mid, r.right - 4, mid + 1}, theme->FrameColor);
      continue;
    }
    const bool disabled = item->State & msDisabled;
    const bool lit = i == hot;
    TFColorA back = theme->BarColor;
    if (lit) {
      back = theme->HighlightColor;
      s->FillRectAlpha(r, back);
    }
    // Disabled wins over lit, so a highlighted item that cannot be chosen still looks disabled.
    const TFColorA ink = disabled ? theme->DisabledTextColor : lit ? theme->HighlightTextColor : theme->TextColor;
    const TFontParams font = FontIn(theme, ink, back, item->State & msDefault);
    const int32_t textY = r.top + (r.bottom - r.top - FontHeight(font)) / 2;
    DrawText(s, box.Text, font, layout.TextX, textY, r);
    if (!box.Shortcut.empty() && layout.ShortcutX >= 0)
      DrawText(s, box.Shortcut, FontIn(theme, ink, back, false), layout.ShortcutX, textY, r);
    const int32_t cy = (r.top + r.bottom) / 2;
    // With TextX 30 and a box starting at 3 this is 3 + 21 / 2 = 13.
    const int32_t gx = r.left + (layout.TextX - 6 - r.left) / 2;  // centre of the gutter
    // An image takes the place of the check or radio mark, as they share the gutter.
    if (item->Image) {
      s->DrawImageAt(item->Image, r, gx - item->Image->Width() / 2, cy - item->Image->Height() / 2);
    } else if ((item->State & msChecked) && (item->State & msRadio)) {
      // A round dot, seven pixels across.
      static const int32_t half[7] = {1, 2, 3, 3, 3, 2, 1};
      for (int32_t row = 0; row < 7; ++row)
        s->FillRectAlpha(TRect{gx - half[row], cy - 3 + row, gx + half[row] + 1, cy - 2 + row}, ink);
    } else if (item->State & msChecked) {
      // A tick: a short stroke down to the right, then a long one up.
      for (int32_t k = 0; k < 3; ++k) s->FillRectAlpha(TRect{gx - 4 + k, cy + k - 1, gx - 2 + k, cy + k + 1}, ink);
      for (int32_t k = 0; k < 6; ++k) s->FillRectAlpha(TRect{gx - 1 + k, cy + 1 - k, gx + 1 + k, cy + 3 - k}, ink);
    }
    if (item->Submenu) {
      // The arrow is four one-pixel columns with heights of 7, 5, 3 and 1, narrowing to the right.
      const int32_t ax = r.right - 12;
      for (int32_t k = 0; k < 4; ++k) s->FillRectAlpha(TRect{ax + k, cy - 3 + k, ax + k + 1, cy + 4 - k}, ink);
    }
  }
}

// ---- Popup forms and tracking ------------------------------------------------------

class TMenuTracker;

// One open level of a popup: a drawn form that never takes the focus, made as an
// override-redirect window so the window manager leaves it where it is put.
class TMenuPopupForm : public TDrawForm {
  QV_CLASS(TMenuPopupForm, TDrawForm)
 public:
  TMenuPopupForm(TMenuTracker* tracker, TZkMenu* menu) : TDrawForm(false), Tracker(tracker), Menu(menu) {
    BorderStyle = 4;
    FormStyle = 4;
  }
  // Cleared by CloseFrom before the window goes, so input and paints that still arrive find no
  // tracker. The handlers test for that.
  TMenuTracker* Tracker;
  TZkMenu* Menu;  // not counted: the tracker's caller holds it
  TMenuLayout Layout;
  // Index into the layout's boxes, -1 for none.
  int32_t Hot = -1;
  // This form's position in the tracker's Levels; the next one up is its sub-menu.
  int32_t Level = 0;
  int32_t InEvent = 0;  // input of this window being handled

  void PaintSurface(TDevDrawSurface* surface) override;
  void MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) override;
  uint16_t KeyEvent(uint8_t shift, uint16_t key, uint8_t kind) override;
  // Refuses a close that comes from outside. Levels go through CloseFrom, which keeps the
  // tracker's list in step.
  void CloseQuery(int32_t& action) override { action = caNone; }
  int32_t BoxAt(int32_t x, int32_t y) const {
    for (int32_t i = 0; i < static_cast<int32_t>(Layout.Boxes.size()); ++i) {
      const TRect& r = Layout.Boxes[static_cast<size_t>(i)].Rect;
      if (RectContains(r, x, y)) return i;
    }
    return -1;
  }
  void SetHot(int32_t hot) {
    // Mouse moves within one box come here again and again, and this spares their repaints.
    if (hot == Hot) return;
    Hot = hot;
    Repaint();
  }
};

// The state of one run of TrackPopupMenu. Levels holds the first menu at index 0 and the open
// sub-menus above it, so the last entry is the deepest and is the one that gets the keys.
class TMenuTracker : public TEventHandler {
  QV_CLASS(TMenuTracker, TEventHandler)
 public:
  TPopupRequest Request;
  std::vector<TMenuPopupForm*> Levels;
  bool Done = false;
  TPopupResult Result;

  // The item the mouse rests on, acted on once it has rested there kSubmenuDelay ms:
  // its sub-menu opens, or the deeper levels of a plain item close.
  TMenuPopupForm* HoverForm = nullptr;
  // Has a meaning just while HoverForm is set.
  int32_t HoverBox = -1;
  int32_t HoverSince = 0;
  // The owner form had the activation while the menu was open: losing it means the
  // user went to another window, of this program or not, and the menu closes.
  bool OwnerWasActive = false;

  bool OpenLevel(TZkMenu* menu, int32_t x, int32_t y, bool selectFirst);
  void CloseFrom(size_t level);
  // Runs between passes of the loop: the hover delay and the owner's activation.
  void Tick();
  // The first call wins and later ones are ignored. Nothing is closed here: the loop in
  // TrackPopupMenu sees Done and its cleanup closes the windows, so this can be called from a
  // popup's own input.
  void Finish(TZkMenuItem* chosen, int32_t switchTo, int32_t entry) {
    if (Done) return;
    Done = true;
    Result.Chosen = chosen;
    Result.Switch = switchTo;
    Result.HitEntry = entry;
  }
  // A box of a level was picked by mouse or key.
  void Pick(TMenuPopupForm* form, int32_t box, bool byKey);
  void Key(uint16_t key);
  void PopupMouse(TMenuPopupForm* form, int32_t x, int32_t y, uint8_t kind);
  // Input that reaches the owner form while the menu is open.
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

 protected:
  void Destroy() override {
    CloseFrom(0);
    TEventHandler::Destroy();
  }
};

void TMenuPopupForm::PaintSurface(TDevDrawSurface* surface) {
  PaintPopupMenu(surface, Layout, Tracker ? Tracker->Request.Theme : nullptr, Hot);
}

void TMenuPopupForm::MouseEvent(uint8_t shift, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  // The count tells CloseFrom that this window is still on the call stack and must not be freed at
  // once. A guard object lowers it, so it also comes down when a handler throws.
  ++InEvent;
  struct TLower {
    int32_t& Count;
    ~TLower() { --Count; }
  } lower{InEvent};
  TDrawForm::MouseEvent(shift, x, y, button, kind);
  if (Tracker && button <= 1) Tracker->PopupMouse(this, x, y, kind);
}

uint16_t TMenuPopupForm::KeyEvent(uint8_t, uint16_t key, uint8_t kind) {
  ++InEvent;
  struct TLower {
    int32_t& Count;
    ~TLower() { --Count; }
  } lower{InEvent};
  if (Tracker && kind == 1) Tracker->Key(key);
  return 0;
}

bool TMenuTracker::OpenLevel(TZkMenu* menu, int32_t x, int32_t y, bool selectFirst) {
  if (!menu) return false;
  // The menu's handler runs before the layout is made, so items it adds or changes show up in this
  // popup.
  menu->DoPopup();
  auto* form = Create<TMenuPopupForm>(this, menu);
  LayoutPopupMenu(menu, Request.Theme, form->Layout);
  // A menu with nothing visible does not open. The form is not in Levels yet, so it can be freed
  // directly.
  if (form->Layout.Boxes.empty()) {
    form->Tracker = nullptr;
    TRefObject::Free(form);
    return false;
  }
  form->Level = static_cast<int32_t>(Levels.size());
  Levels.push_back(form);
  TRect work;
  Screen()->GetWorkArea(work);
  const int32_t w = form->Layout.Width, h = form->Layout.Height;
  // A popup too far right is shifted left: 200 wide at 1850 with a work area ending at 1920 moves
  // to 1720. One too low flips above its point: 300 high at 1000 with a bottom of 1080 moves to
  // 700. Both stop at the area's near edge.
  if (x + w > work.right) x = std::max(work.left, work.right - w);
  if (y + h > work.bottom) y = std::max(work.top, y - h);
  form->SetCaption(u"Menu");
  form->SetBounds(TRect{x, y, x + w, y + h});
  if (selectFirst)
    for (int32_t i = 0; i < static_cast<int32_t>(form->Layout.Boxes.size()); ++i)
      if (Selectable(form->Layout.Boxes[static_cast<size_t>(i)])) {
        form->Hot = i;
        break;
      }
  form->ShowOver(Request.Owner, 0, 0);
  // The popup's thin border is the menu's own frame line.
  if (form->Controller) platform::SetNativeFrameColor(form->Controller->Handle(), Request.Theme->FrameColor & 0xFFFFFFu);
  form->Repaint();
  return true;
}

void TMenuTracker::CloseFrom(size_t level) {
  // The deepest level goes first, and CloseFrom(0) closes the whole popup. The form leaves Levels
  // and loses its tracker before it is hidden, so events caused by hiding do not come back here.
  while (Levels.size() > level) {
    TMenuPopupForm* form = Levels.back();
    Levels.pop_back();
    if (form == HoverForm) HoverForm = nullptr;
    form->Tracker = nullptr;
    form->Hide();
    // A level closed from its own input goes once that message is through.
    if (form->InEvent > 0 && form->Controller && Application)
      form->Controller->PostRelease();
    else
      TRefObject::Free(form);
  }
}

void TMenuTracker::Pick(TMenuPopupForm* form, int32_t box, bool byKey) {
  // Enter with no hot item arrives here as -1 and is dropped.
  if (box < 0 || box >= static_cast<int32_t>(form->Layout.Boxes.size())) return;
  TZkMenuItem* item = form->Layout.Boxes[static_cast<size_t>(box)].Item;
  if (item->IsSeparator() || (item->State & msDisabled)) return;
  // A sub-menu opened from another row of this level must be gone first, as OpenLevel puts the new
  // form at the end of Levels.
  CloseFrom(static_cast<size_t>(form->Level) + 1);
  form->SetHot(box);
  if (item->Submenu) {
    const TRect& r = form->Layout.Boxes[static_cast<size_t>(box)].Rect;
    // The overlap of 3 sets the sub-menu against its parent's edge. Lifting it by 3 cancels the
    // top border, so its first row lines up with the row that opened it. A key also selects the
    // first item; the mouse does not.
    OpenLevel(item->Submenu, form->Bounds.right - 3, form->Bounds.top + r.top - 3, byKey);
    return;
  }
  Finish(item, 0, -1);
}

void TMenuTracker::Key(uint16_t key) {
  if (Levels.empty() || Done) return;
  TMenuPopupForm* form = Levels.back();
  const auto& boxes = form->Layout.Boxes;
  const int32_t count = static_cast<int32_t>(boxes.size());
  switch (key) {
    case platform::VK_ESCAPE:
      // Escape backs out one level at a time and ends the menu at the first, while Alt below ends
      // it from whatever level is open.
      if (Levels.size() > 1)
        CloseFrom(Levels.size() - 1);
      else
        Finish(nullptr, 0, -1);
      return;
    case platform::VK_MENU: Finish(nullptr, 0, -1); return;
    case platform::VK_UP:
    case platform::VK_DOWN: {
      // Moving up adds count - 1 modulo count. With five boxes, up from 0 gives 4. With nothing
      // hot, down starts from 4 and reaches 0, and up starts from 0 and reaches 4.
      const int32_t step = key == platform::VK_DOWN ? 1 : count - 1;
      int32_t i = form->Hot < 0 ? (key == platform::VK_DOWN ? count - 1 : 0) : form->Hot;
      // Separators are passed over, and the bound ends the search in a menu that has nothing else.
      for (int32_t n = 0; n < count; ++n) {
        i = (i + step) % count;
        if (Selectable(boxes[static_cast<size_t>(i)])) break;
      }
      form->SetHot(i);
      return;
    }
    case platform::VK_RETURN:
    case platform::VK_SPACE: Pick(form, form->Hot, true); return;
    case platform::VK_RIGHT:
      if (form->Hot >= 0 && boxes[static_cast<size_t>(form->Hot)].Item->Submenu)
        Pick(form, form->Hot, true);
      else if (Request.BarHit)
        Finish(nullptr, 1, -1);
      return;
    case platform::VK_LEFT:
      if (Levels.size() > 1)
        CloseFrom(Levels.size() - 1);
      else if (Request.BarHit)
        Finish(nullptr, -1, -1);
      return;
    default: break;
  }
  // A letter after "&" picks its item.
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
    // Captions are searched and not the boxes' texts, whose ampersands are already removed. The
    // letter is raised to upper case because the key codes of letters match the capitals; the
    // first match is picked.
    for (int32_t i = 0; i < count; ++i) {
      const std::u16string& caption = boxes[static_cast<size_t>(i)].Item->Caption;
      const size_t amp = caption.find(u'&');
      if (amp == std::u16string::npos || amp + 1 >= caption.size()) continue;
      char16_t c = caption[amp + 1];
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      if (c == key) {
        Pick(form, i, true);
        return;
      }
    }
  }
}

void TMenuTracker::PopupMouse(TMenuPopupForm* form, int32_t x, int32_t y, uint8_t kind) {
  if (Done) return;
  const int32_t box = form->BoxAt(x, y);
  const bool usable = box >= 0 && Selectable(form->Layout.Boxes[static_cast<size_t>(box)]);
  if (kind == 0) {
    if (!usable) return;
    // The highlight follows at once, while opening or closing a sub-menu waits for Tick. Further
    // moves inside the same box do not restart the wait.
    form->SetHot(box);
    // Resting on an item of this level: what another level was waiting for is dropped.
    if (HoverForm != form || HoverBox != box) {
      HoverForm = form;
      HoverBox = box;
      HoverSince = TimerNow();
    }
    return;
  }
  // A button event settles the matter itself, so a pending hover must not act after it.
  HoverForm = nullptr;
  if (!usable) return;
  TZkMenuItem* item = form->Layout.Boxes[static_cast<size_t>(box)].Item;
  // A press opens a sub-menu; the release over a plain item chooses it.
  if (kind == 1 && item->Submenu) Pick(form, box, false);
  if (kind == 2 && !item->Submenu) Pick(form, box, false);
}

void TMenuTracker::Tick() {
  if (Done) return;
  if (Request.Owner) {
    // Losing the activation counts only after the owner has had it, so a menu over an inactive
    // form is not closed on the first pass.
    if (Request.Owner->Active)
      OwnerWasActive = true;
    else if (OwnerWasActive) {
      Finish(nullptr, 0, -1);
      return;
    }
  }
  if (!HoverForm || TimerNow() - HoverSince < kSubmenuDelay) return;
  // Taken out of the field first, so one rest acts once.
  TMenuPopupForm* form = std::exchange(HoverForm, nullptr);
  if (HoverBox < 0 || HoverBox >= static_cast<int32_t>(form->Layout.Boxes.size())) return;
  TZkMenuItem* item = form->Layout.Boxes[static_cast<size_t>(HoverBox)].Item;
  const size_t next = static_cast<size_t>(form->Level) + 1;
  if (item->Submenu && !(item->State & msDisabled)) {
    if (Levels.size() > next && Levels[next]->Menu == item->Submenu) return;  // open already
    Pick(form, HoverBox, false);
  } else {
    CloseFrom(next);
  }
}

void TMenuTracker::HandleEvent(TObject*, int32_t value, int64_t param) {
  if (Done) return;
  if (value == feKey) {
    auto* k = reinterpret_cast<TKeybordData*>(param);
    if (k->Kind == 1) Key(k->Key);
    // The event's data belongs to the sender, so a zero key written here tells it the key is used
    // up. That happens for releases too.
    k->Key = 0;  // the menu has the keyboard while it is open
    return;
  }
  if (value != feMouse || !Request.Owner) return;
  auto* m = reinterpret_cast<TMouseData*>(param);
  // Releases over the owner are ignored, so letting go of the button that opened the menu does not
  // end it.
  if (m->Kind != 0 && m->Kind != 1) return;
  // The event carries client coordinates of the owner, while the bar's hit test is given screen
  // ones.
  const TPoint p = Request.Owner->ClientToScreen(TPoint{m->X, m->Y});
  const int32_t entry = Request.BarHit ? Request.BarHit(p.x, p.y) : -1;
  if (m->Kind == 0) {
    // Moving onto another entry of the bar opens that one instead.
    if (entry >= 0 && entry != Request.CurrentEntry) Finish(nullptr, 2, entry);
    return;
  }
  if (entry >= 0 && entry == Request.CurrentEntry)
    Finish(nullptr, 0, -1);  // a press on the open entry closes it
  else
    Finish(nullptr, entry >= 0 ? 2 : 0, entry);
}

TPopupResult TrackPopupMenu(const TPopupRequest& request) {
  TPopupResult none;
  if (!request.Menu || !Application) return none;
  auto tracker = MakeRef<TMenuTracker>();
  tracker->Request = request;
  // The theme, the menu and the owner are held for the whole run, because handlers called from the
  // loop may drop their own references to them.
  Ref<TMenuTheme> theme(request.Theme ? request.Theme : DefaultTheme());
  tracker->Request.Theme = theme.Get();
  Ref<TZkMenu> menu(request.Menu);
  Ref<TZkForm> owner(request.Owner);
  if (owner) owner->Events->SubscribeMany({feKey, feMouse}, tracker.Get());
  // The owner's input is the menu's while it is open; its frame sees none of it.
  Ref<TDrawFrameForm> frameOwner(dynamic_cast<TDrawFrameForm*>(owner.Get()));
  if (frameOwner) ++frameOwner->MenuLoops;
  ++OpenPopupCount;
  // Undoes the counts, the open levels and the subscription on each way out, including the early
  // return below and an exception. It is declared after the references, so it runs before they are
  // given up.
  struct TEnd {
    TMenuTracker* Tracker;
    TDrawFrameForm* FrameOwner;
    ~TEnd() {
      --OpenPopupCount;
      if (FrameOwner) --FrameOwner->MenuLoops;
      Tracker->CloseFrom(0);
      if (Tracker->Request.Owner) Tracker->Request.Owner->Events->UnsubscribeAll(Tracker);
    }
  } end{tracker.Get(), frameOwner.Get()};
  if (!tracker->OpenLevel(request.Menu, request.X, request.Y, request.SelectFirst)) return none;
  Ref<TApplication> app(Application);
  tracker->OwnerWasActive = owner && owner->Active;
  // Also ends when the application object is terminated or replaced during the loop.
  while (!tracker->Done && !app->Terminated() && app == Application) {
    // Waits just when no message was handled, and for 10 ms at the most, so Tick keeps measuring
    // the hover delay while the user is idle.
    if (app->ProcessMessages(0, 0) == 0) platform::WaitMessageTimeout(10);
    tracker->Tick();
  }
  return tracker->Result;
}

TZkMenuItem* PopupMenu(TZkMenu* menu, int32_t x, int32_t y, bool selectFirst, TZkForm* owner, TMenuTheme* theme) {
  // Without an owner the active form is taken, and failing that the first form in the list. Popup
  // windows are passed over, since they belong to a menu and can vanish with it.
  if (!owner)
    for (TZkForm* f = FormList; f; f = f->Next)
      if (f->Active && !f->Is<TMenuPopupForm>()) owner = f;
  if (!owner)
    for (TZkForm* f = FormList; f && !owner; f = f->Next)
      if (!f->Is<TMenuPopupForm>()) owner = f;
  TPopupRequest request;
  request.Menu = menu;
  request.X = x;
  request.Y = y;
  request.SelectFirst = selectFirst;
  request.Owner = owner;
  request.Theme = theme;
  Ref<TZkMenu> hold(menu);
  const TPopupResult result = TrackPopupMenu(request);
  // Holds the item through Click, whose handler may delete it or rebuild the menu. Tracking is
  // over by then, so the handler can open another popup or a dialog.
  Ref<TZkMenuItem> chosen(result.Chosen);
  if (chosen) chosen->Click();
  return chosen.Get();
}

void InitDrawnMenus() { Ids(); }

// Both globals are emptied as they are freed, so an item destroyed later finds no id set and skips
// giving its id back.
void FinalizeDrawnMenus() {
  TRefObject::Free(std::exchange(gDefaultTheme, nullptr));
  TRefObject::Free(std::exchange(gIds, nullptr));
}

}  // namespace qv
