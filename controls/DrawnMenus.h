// Menus drawn by the program: a tree of menu objects with items that carry captions
// with their shortcut text, radio and check marks, a default mark, a 32-bit picture
// and a command id from the process-wide id set. A popup menu is a drawn form of its
// own, an override-redirect window above its owner, tracked in a loop of its own
// until a choice is made or the menu is dismissed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "core/RefObject.h"
#include "shell/KeyNames.h"

namespace qv {

class TControlStyles;
class TDevDrawSurface;
class TImage;
class TZkForm;
class TZkMenu;

// State bits of an item.
enum : uint8_t { msDefault = 1, msRadio = 2, msChecked = 4, msHidden = 8, msDisabled = 16 };

// The colours and font of drawn menus, taken once from a form's colour set.
class TMenuTheme : public TRefObject {
  QV_CLASS(TMenuTheme, TRefObject)
 public:
  // nil styles: the light scheme's.
  explicit TMenuTheme(TControlStyles* styles);

  TFontParams Font;
  TFColorA BarColor = 0;           // the bar and the popup background
  TFColorA TextColor = 0;
  TFColorA HighlightTextColor = 0;
  TFColorA HighlightColor = 0;
  TFColorA DisabledTextColor = 0;
  TFColorA FrameColor = 0;
  bool Dark = false;
};

class TZkMenuItem : public TRefObject {
  QV_CLASS(TZkMenuItem, TRefObject)
 public:
  using TClick = TMethod<void(TZkMenuItem* item)>;
  // Takes the first free id of the process-wide set.
  TZkMenuItem();

  uint8_t State = 0;
  TZkMenu* Parent = nullptr;   // not counted
  TZkMenu* Submenu = nullptr;  // owned
  std::u16string Caption;      // "-" makes a separator
  TImage* Image = nullptr;     // owned
  int32_t Id = 0;
  TClick OnClick;
  TShortCut Shortcut;

  // The caption, and a tab and the shortcut text when the shortcut has a key.
  std::u16string DisplayText() const;
  bool IsSeparator() const { return Caption == u"-"; }
  void SetCaption(const std::u16string& text);
  void SetState(uint8_t bits);
  // Does not release a previous sub-menu (callers release it first).
  void SetSubmenu(TZkMenu* menu);
  void SetShortcut(const TShortCut& shortcut);
  // Takes over the caller's reference.
  void SetImage(TImage* image);
  virtual void Changed();
  virtual void Click();

 protected:
  void Destroy() override;
};

class TZkMenu : public TRefObject {
  QV_CLASS(TZkMenu, TRefObject)
 public:
  using TMenuEvent = TMethod<void(TZkMenu* menu)>;
  // kind: 0 removed, 1 changed, 2 inserted.
  using TItemEvent = TMethod<void(TZkMenu* menu, TZkMenuItem* item, int32_t kind)>;

  std::vector<TZkMenuItem*> Items;  // one reference each, in display order
  TObject* Data = nullptr;          // what the menu was built from (not counted)
  TMenuEvent OnPopup;
  TItemEvent OnItemChanged;

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  TZkMenuItem* GetItem(int32_t index) const;
  TZkMenuItem* AddItem() { return InsertItem(Count()); }
  TZkMenuItem* InsertItem(int32_t index);
  void DeleteItem(int32_t index);
  void RemoveItem(TZkMenuItem* item);
  TZkMenuItem* Contains(TZkMenuItem* item) const;
  int32_t IndexOf(const TZkMenuItem* item) const;
  virtual void ItemChanged(TZkMenuItem* item, int32_t kind);
  // The item of the id here or in a sub-menu.
  virtual bool FindCommand(int32_t id, TZkMenuItem*& item);
  virtual void DoPopup();

 protected:
  void Destroy() override;
};

// How a popup lays out its visible items (hidden ones get no box).
struct TMenuItemBox {
  TZkMenuItem* Item = nullptr;
  TRect Rect;
  std::u16string Text;      // the caption without "&"
  std::u16string Shortcut;  // the text after the tab
};
struct TMenuLayout {
  std::vector<TMenuItemBox> Boxes;
  int32_t Width = 0, Height = 0;
  int32_t TextX = 0;       // where captions start
  int32_t ShortcutX = -1;  // the shortcut column; -1 when no item has one
  int32_t ItemHeight = 0;
};
void LayoutPopupMenu(TZkMenu* menu, const TMenuTheme* theme, TMenuLayout& layout);
// Paints a laid-out popup at the surface's origin with the hot item highlighted.
void PaintPopupMenu(TDevDrawSurface* surface, const TMenuLayout& layout, const TMenuTheme* theme, int32_t hot);

// A popup to track: the menu at the screen point over its owner form. A menu bar that
// opened it answers which of its entries lies under a screen point (-1 none).
struct TPopupRequest {
  TZkMenu* Menu = nullptr;
  int32_t X = 0, Y = 0;
  bool SelectFirst = false;
  TZkForm* Owner = nullptr;
  TMenuTheme* Theme = nullptr;
  TMethod<int32_t(int32_t x, int32_t y)> BarHit;
  int32_t CurrentEntry = -1;
};
// Switch: 0 stay, -1 / 1 the bar entry to the left / right (arrow keys), 2 the entry
// HitEntry (pointed at with the mouse).
struct TPopupResult {
  TZkMenuItem* Chosen = nullptr;
  int32_t Switch = 0;
  int32_t HitEntry = -1;
};
// Runs the popup until it closes; the chosen item is not clicked here.
TPopupResult TrackPopupMenu(const TPopupRequest& request);

// Shows the menu as a popup at the screen point over the owner form (nil: the active
// form), runs until an item is chosen or the menu is dismissed, and runs the chosen
// item's click. Answers the chosen item (nil for no choice). selectFirst highlights the
// first item at once.
TZkMenuItem* PopupMenu(TZkMenu* menu, int32_t x, int32_t y, bool selectFirst, TZkForm* owner = nullptr,
                       TMenuTheme* theme = nullptr);
// Popups being tracked (the open-popup count).
extern int32_t OpenPopupCount;
// Bits of the process-wide command id set (256 at first, doubled when full).
int32_t MenuIdSetSize();

void InitDrawnMenus();
void FinalizeDrawnMenus();

}  // namespace qv
