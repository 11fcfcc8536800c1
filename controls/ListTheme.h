// How a row of a frame list looks: the font and text colour of the row and the
// background and border behind a selected row. One theme per form colour set, kept with
// the "list" style item; the light scheme paints selected rows as a blue gradient with
// a thin outline and cut corners.
#pragma once
#include <cstdint>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "core/RefObject.h"

namespace qv {

class TControlStyles;
class TDirectBitmap;
class TDrawSurface;
class TFrameControl;
class TImage;

// Row state bits: the row is the list's focused child, the row is selected.
enum : uint32_t { lsFocused = 1, lsSelected = 2 };

class TListTheme : public TRefObject {
  QV_CLASS(TListTheme, TRefObject)
 public:
  explicit TListTheme(TControlStyles* styles) : Styles(styles) {}

  // The row's font for (list active, row enabled, state bits); true when the row is
  // drawn with a background of the theme's.
  virtual bool AdjustItemFont(bool active, bool enabled, uint32_t state, TFontParams& font);
  // The background and border of a row; prevState and nextState are the neighbours'
  // state bits (0 for a missing neighbour), which join adjacent selected rows.
  virtual void DrawItemBackground(bool active, bool enabled, uint32_t state, uint32_t prevState,
                                  uint32_t nextState, TDrawSurface* surface, const TRect& rect);
  // Padding plus the line height of a selected row's font measured on the control.
  int32_t ItemHeight(TFrameControl* control);

  // The names the list controls use.
  bool GetItemFont(bool active, bool enabled, uint32_t state, TFontParams& font) {
    return AdjustItemFont(active, enabled, state, font);
  }
  void PaintItem(bool active, bool enabled, uint32_t state, uint32_t prevState, uint32_t nextState,
                 TDrawSurface* surface, const TRect& rect) {
    DrawItemBackground(active, enabled, state, prevState, nextState, surface, rect);
  }
  int32_t GetRowHeight(TFrameControl* control) { return ItemHeight(control); }

  // Read at every call, so the theme follows the colour set it was made for.
  TControlStyles* Styles = nullptr;  // not counted: the colour set drops the theme when it goes
  TRect Padding{6, 3, 6, 3};         // not scaled

 protected:
  struct TRowColors {
    TFontParams Font;
    TFColorA Background = 0;
    TFColorA Border = 0;
  };
  bool RowColors(bool active, bool enabled, uint32_t state, TRowColors& colors);
};

class TMyListTheme : public TListTheme {
  QV_CLASS(TMyListTheme, TListTheme)
 public:
  explicit TMyListTheme(TControlStyles* styles) : TListTheme(styles) {}
  bool AdjustItemFont(bool active, bool enabled, uint32_t state, TFontParams& font) override;
  void DrawItemBackground(bool active, bool enabled, uint32_t state, uint32_t prevState, uint32_t nextState,
                          TDrawSurface* surface, const TRect& rect) override;
  // The cached gradient bitmap of (focused bit, list active), nil before first use.
  TDirectBitmap* GradientBitmap(bool focused, bool active) const { return FBitmaps[Slot(focused, active)]; }

 protected:
  void Destroy() override;

 private:
  static int32_t Slot(bool focused, bool active) { return (focused ? 1 : 0) + (active ? 2 : 0); }
  // The colour of the "[list]" look's key for a row of the state.
  TFColorA RowColor(const char16_t* key, bool focused, bool active) const;
  TImage* Gradient(bool focused, bool active, int32_t height);
  TImage* FImages[4] = {};
  TDirectBitmap* FBitmaps[4] = {};  // the images' bitmaps, not counted
};

// The list theme of the colour set, made on first use through the factory hook (not
// counted for the caller: the "list" style item holds it); nil without styles.
TListTheme* GetListTheme(TControlStyles* styles);

using TListThemeCreator = TListTheme* (*)(TControlStyles* styles);
// Makes a theme (the caller's reference); by default a plain TListTheme.
extern TListThemeCreator ListThemeFactoryHook;
TListTheme* CreatePlainListTheme(TControlStyles* styles);
// Puts the gradient theme's creator in front of the hook: dark colour sets still ask
// the previous creator first.
void InitListTheme();
void FinalizeListTheme();

}  // namespace qv
