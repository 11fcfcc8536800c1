// The menu services of a drawn form: its menu bar, kept as a drawn menu built from
// the main menu items and painted by the program across the top of the window in the
// colours of the form's scheme, and popup menus built from descriptions. The module
// installs the menu services factory.
#pragma once
#include <cstdint>
#include <vector>

#include "controls/DrawnMenus.h"
#include "shell/Menus.h"

namespace qv {

class TDevDrawSurface;
class TDrawForm;
class TWinMenuServices;

class TWinMainMenuItem : public TMainMenuItem {
  QV_CLASS(TWinMainMenuItem, TMainMenuItem)
 public:
  TWinMenuServices* Services = nullptr;
  TZkMenuItem* NativeItem = nullptr;  // in the services' MainMenu, which holds it
  bool BuildPending = false;

  void Update() override;
  void SubmenuChanged() override;

 protected:
  void Destroy() override;

 private:
  friend class TWinMenuServices;
  void SubmenuPopup(TZkMenu* menu);
  void NativeClick(TZkMenuItem* item);
};

class TWinMenuServices : public TMenuServices {
  QV_CLASS(TWinMenuServices, TMenuServices)
 public:
  struct TBarEntry {
    TZkMenuItem* Item;
    TRect Rect;  // form client coordinates
  };
  // Takes over the caller's reference on the theme (nil: the light scheme's colours).
  TWinMenuServices(TDrawForm* form, TMenuTheme* theme);
  void AfterConstruction() override;

  Ref<TDrawForm> Form;
  TMenuTheme* Theme = nullptr;      // owned
  TZkMenu* MainMenu = nullptr;      // owned: the bar
  TZkMenu* PopupMenu = nullptr;     // owned: the last popup built from a description
  bool Attached = false;            // the bar shows
  int32_t SelectedEntry = -1;       // the bar entry whose popup is open
  bool Tracking = false;

  TMainMenuItem* CreateMainItem(int32_t before, const std::u16string& caption, TMenuDesc* submenu) override;
  void Popup(int32_t x, int32_t y, TMenuDesc* menu) override;
  void RebuildMainMenu() override;
  void DetachForm() override;

  // 0 while the bar is not shown.
  int32_t BarHeight() const;
  // The form's client area below the bar, in form coordinates.
  TRect ClientRect() const;
  // The visible entries left to right.
  void LayoutBar(std::vector<TBarEntry>& entries) const;
  // The visible entry at a form point (-1 none).
  int32_t EntryAt(int32_t x, int32_t y) const;
  void PaintBar(TDevDrawSurface* surface);
  // Opens the bar entry (its index among the visible entries) and tracks the menu from
  // there until it closes.
  void OpenEntry(int32_t entry, bool byKey);

 protected:
  void Destroy() override;

 private:
  friend class TMenuBarInput;
  void WrapPaint();
  // Stops taking the form's input and gives it back its own paint callback.
  void UnhookForm();
  void PaintWithBar(TDevDrawSurface* surface);
  int32_t EntryAtScreen(int32_t x, int32_t y);
  void Redraw();
  void BarChanged(TZkMenu* menu, TZkMenuItem* item, int32_t kind);
  TMethod<void(TDevDrawSurface*)> FSavedPaint;
  TEventHandler* FInput = nullptr;
  bool FClosing = false;
};

// Fills a drawn menu from a description, reusing its items.
void BuildFromDesc(TWinMenuServices* services, TZkMenu* menu, TMenuDesc* description);
// The menu services factory: the services of the drawn form that owns the window.
// styles is the form's colour set (a TControlStyles; nil for the light scheme).
TMenuServices* CreateWinMenuServices(HWND window, TObject* styles);

void InitWinMenuServices();
void FinalizeWinMenuServices();

}  // namespace qv
