/*
 * Supplies the fonts, colours and row backgrounds of frame lists in two kinds: a plain theme that
 * fills rows with flat colours from the style set, and a derived one that tiles a cached gradient
 * and draws an outline. GetListTheme finds or makes the theme of a colour set and stores it with
 * the "list" style item. New themes come from ListThemeFactoryHook, a chain of creators that
 * InitListTheme extends and FinalizeListTheme takes back.
 */
#include "controls/ListTheme.h"

#include <algorithm>

#include "controls/ControlStyles.h"
#include "controls/FrameControl.h"
#include "controls/StylesStore.h"
#include "imaging/Bitmap.h"
#include "imaging/DevDrawer.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"
#include "text/FontServices.h"
#include "text/Paths.h"
#include "text/TextElement.h"

namespace qv {

// ---- TListTheme ------------------------------------------------------------------------

bool TListTheme::RowColors(bool active, bool enabled, uint32_t state, TRowColors& colors) {
  if (!Styles) return false;
  // Disabled comes before the state bits, so a disabled row looks the same whether selected or
  // not. Its border equals its background, which makes DrawItemBackground stop after the fill.
  if (!enabled) {
    colors.Font = Styles->TextFont;
    colors.Font.Color = FColorAToFColor(Styles->Light3D);
    colors.Background = FColorToFColorA(colors.Font.Color2, 255);
    colors.Border = colors.Background;
    return true;
  }
  if ((state & (lsFocused | lsSelected)) == 0) {
    // The font is filled in even though false is returned, because AdjustItemFont copies it in
    // both cases.
    colors.Font = Styles->TextFont;
    return false;
  }
  if (active) {
    colors.Font = Styles->SelectionFont;
  } else {
    colors.Font = Styles->TextFont;
    // Color2 serves as the row's background below, so an inactive list is toned down here without
    // touching the text colour.
    colors.Font.Color2 = AverageFColor(colors.Font.Color2, FColorAToFColor(Styles->Shadow3D));
  }
  TFColor back = colors.Font.Color2;
  if (!(state & lsFocused)) back = AverageFColor(back, FColorAToFColor(Styles->TextFill));
  const TFColor text = colors.Font.Color;
  // Moves a channel a quarter of the way from the background to the text: 200 towards 40 gives 200
  // - 160 * 64 / 256 = 160.
  auto toward = [](uint8_t b, uint8_t t) { return uint8_t(int32_t(b) + (int32_t(t) - int32_t(b)) * 64 / 256); };
  colors.Background = FColorToFColorA(back, 255);
  colors.Border = FColorToFColorA(MakeFColor(toward(back.r, text.r), toward(back.g, text.g), toward(back.b, text.b)), 255);
  return true;
}

bool TListTheme::AdjustItemFont(bool active, bool enabled, uint32_t state, TFontParams& font) {
  TRowColors colors;
  const bool painted = RowColors(active, enabled, state, colors);
  if (Styles) font = colors.Font;
  return painted;
}

void TListTheme::DrawItemBackground(bool active, bool enabled, uint32_t state, uint32_t prevState, uint32_t,
                                    TDrawSurface* surface, const TRect& rect) {
  TRowColors colors;
  if (!surface || !RowColors(active, enabled, state, colors)) return;
  surface->FillRectAlpha(rect, colors.Background);
  if (colors.Border == colors.Background) return;
  const int32_t l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
  if (prevState & (lsFocused | lsSelected)) {
    // Joined to the row above: no line between them.
    surface->FillRectAlpha(TRect{l, t, l + 1, b - 1}, colors.Border);
    surface->FillRectAlpha(TRect{r - 1, t, r, b - 1}, colors.Border);
  } else {
    surface->FillRectAlpha(TRect{l, t, r, t + 1}, colors.Border);
    surface->FillRectAlpha(TRect{l, t + 1, l + 1, b - 1}, colors.Border);
    surface->FillRectAlpha(TRect{r - 1, t + 1, r, b - 1}, colors.Border);
  }
  surface->FillRectAlpha(TRect{l, b - 1, r, b}, colors.Border);
}

int32_t TListTheme::ItemHeight(TFrameControl* control) {
  TFontParams font;
  if (Styles) font = Styles->TextFont;
  // Asks for an enabled row without state bits, so the height does not change when a row is
  // selected or focused.
  AdjustItemFont(false, true, 0, font);
  TFontMetrics metrics;
  if (control && control->Frame)
    control->Frame->GetFontMetrics(metrics, font);
  else
    GetFontMetricsOrDefault(metrics, font);
  // A font that reports no height is measured by its ascent and descent.
  const int32_t line = metrics.Height > 0 ? metrics.Height : metrics.Ascent + metrics.Descent;
  return Padding.top + Padding.bottom + line;
}

// ---- TMyListTheme ----------------------------------------------------------------------

void TMyListTheme::Destroy() {
  // Only the images are released; the bitmap pointers hold no reference of their own and are just
  // cleared.
  for (TImage*& image : FImages)
    if (image) TRefObject::Release(std::exchange(image, nullptr));
  std::fill(std::begin(FBitmaps), std::end(FBitmaps), nullptr);
  TListTheme::Destroy();
}

bool TMyListTheme::AdjustItemFont(bool, bool enabled, uint32_t, TFontParams& font) {
  if (enabled) return false;
  if (Styles) font.Color = FColorAToFColor(Styles->Shadow3D);
  return true;
}

TFColorA TMyListTheme::RowColor(const char16_t* key, bool focused, bool active) const {
  TControlStyles* styles = Styles ? Styles : DefaultControlStyles();
  TStylesStore* store = styles->Store;
  // The selection fill colour stands in when there is no store, and is the default passed to the
  // lookup.
  const TFColorA look = store ? store->LookColor(u"list", key, styles->SelectionFill) : styles->SelectionFill;
  uint8_t r = RedOf(look), g = GreenOf(look), b = BlueOf(look);
  uint8_t alpha = focused ? 255 : 128;
  // An inactive list shows grey at half strength: 30, 120, 210 becomes 120 in the three channels,
  // with alpha 255 / 2 = 127 for the focused row and 64 for others.
  if (!active) {
    r = g = b = uint8_t((int32_t(r) + g + b) / 3);
    alpha /= 2;
  }
  const TFColorA c = MakeFColorA(r, g, b, alpha);
  // Light artwork turned dark along the ramp; the light scheme shows it as drawn.
  return store && store->IsDark() ? TStylesStore::AdaptColor(c, store->Ramp()) : c;
}

TImage* TMyListTheme::Gradient(bool focused, bool active, int32_t height) {
  const int32_t slot = Slot(focused, active);
  // One bitmap per combination of focused and active serves rows of equal height; a row of another
  // height replaces it.
  if (FImages[slot] && FBitmaps[slot] && FBitmaps[slot]->Height() == height) return FImages[slot];
  if (FImages[slot]) TRefObject::Release(std::exchange(FImages[slot], nullptr));
  FBitmaps[slot] = nullptr;
  auto* bitmap = Create<TDirectBitmap>(64, height, pfA8R8G8B8);
  const TFColorA top = RowColor(u"seltop", focused, active);
  const TFColorA middle = RowColor(u"selmiddle", focused, active);
  const TFColorA bottom = RowColor(u"selbottom", focused, active);
  const TRect all{0, 0, 64, height};
  FillVerticalGradient(bitmap, TRect{0, 0, 64, height / 2}, all, top, middle);
  // The lower half starts at height / 2 and takes the odd line: a height of 21 is split into 10
  // and 11.
  FillVerticalGradient(bitmap, TRect{0, height / 2, 64, height}, all, middle, bottom);
  FBitmaps[slot] = bitmap;
  FImages[slot] = ImageFromBitmap(bitmap, true, u"");
  return FImages[slot];
}

void TMyListTheme::DrawItemBackground(bool active, bool enabled, uint32_t state, uint32_t prevState,
                                      uint32_t nextState, TDrawSurface* surface, const TRect& rect) {
  // Also keeps an empty rectangle from reaching Gradient, which would otherwise be asked for a
  // bitmap without lines.
  if (!surface || !enabled || rect.right <= rect.left || rect.bottom <= rect.top) return;
  const bool focused = state & lsFocused;
  const int32_t l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
  // The gradient and the horizontal lines leave out the outermost column on both sides, which
  // belongs to the side lines.
  const int32_t w = r - l - 2, h = b - t;
  if (state & lsSelected) {
    if (TImage* image = Gradient(focused, active, h))
      surface->TileImage(TRect{l + 1, t, l + 1 + w, t + h}, image, TPoint{l + 1, t});
  }
  if (!(state & (lsFocused | lsSelected))) return;
  const TFColorA outer = RowColor(u"outline", focused, active);
  const TFColorA inner = RowColor(u"innerline", focused, active);
  // The side lines lose a pixel wherever a horizontal line is drawn. A single row from 0 to 20
  // gets sides from 1 to 19, and as the horizontal lines start one column in, the four corner
  // pixels stay unpainted.
  int32_t sideTop = t, sideBottom = b;
  // A block of adjacent selected rows has one outline; the focused row keeps its own.
  if (!(prevState & lsSelected) || focused) {
    surface->FillRectAlpha(TRect{l + 1, t, l + 1 + w, t + 1}, outer);
    surface->FillRectAlpha(TRect{l + 1, t + 1, l + 2, t + 2}, inner);
    surface->FillRectAlpha(TRect{r - 2, t + 1, r - 1, t + 2}, inner);
    ++sideTop;
  }
  if (!(nextState & lsSelected) || focused) {
    surface->FillRectAlpha(TRect{l + 1, b - 1, l + 1 + w, b}, outer);
    surface->FillRectAlpha(TRect{l + 1, b - 2, l + 2, b - 1}, inner);
    surface->FillRectAlpha(TRect{r - 2, b - 2, r - 1, b - 1}, inner);
    --sideBottom;
  }
  surface->FillRectAlpha(TRect{l, sideTop, l + 1, sideBottom}, outer);
  surface->FillRectAlpha(TRect{r - 1, sideTop, r, sideBottom}, outer);
}

// ---- Theme lookup ----------------------------------------------------------------------

TListTheme* CreatePlainListTheme(TControlStyles* styles) { return Create<TListTheme>(styles); }

TListThemeCreator ListThemeFactoryHook = CreatePlainListTheme;

namespace {
TListThemeCreator PreviousCreator = nullptr;
bool ExtendedInstalled = false;

TListTheme* CreateExtendedListTheme(TControlStyles* styles) {
  // A previous creator that returns null for a dark set falls through to the gradient theme.
  if (styles->IsDark() && PreviousCreator)
    if (TListTheme* theme = PreviousCreator(styles)) return theme;
  return Create<TMyListTheme>(styles);
}
}  // namespace

void InitListTheme() {
  // A second run would store CreateExtendedListTheme as its own predecessor, and a dark colour set
  // would then recurse without end.
  if (ExtendedInstalled) return;
  ExtendedInstalled = true;
  PreviousCreator = ListThemeFactoryHook;
  ListThemeFactoryHook = CreateExtendedListTheme;
}

void FinalizeListTheme() {
  if (!ExtendedInstalled) return;
  ExtendedInstalled = false;
  // A creator put in front later is left in place. It may still call CreateExtendedListTheme,
  // which therefore tests PreviousCreator for null.
  if (ListThemeFactoryHook == CreateExtendedListTheme) ListThemeFactoryHook = PreviousCreator;
  PreviousCreator = nullptr;
}

TListTheme* GetListTheme(TControlStyles* styles) {
  if (!styles) return nullptr;
  TStyleItem* item = styles->GetStyleItem(u"list");
  if (!item) return nullptr;
  // The store and its items outlive a form's colour set, so a theme is found by the
  // set it was made for; another form's theme would read a freed set.
  for (TRefObject* object : item->GetStyleObjects())
    if (object && object->Is<TListTheme>() && static_cast<TListTheme*>(object)->Styles == styles)
      return static_cast<TListTheme*>(object);
  TListTheme* theme = ListThemeFactoryHook ? ListThemeFactoryHook(styles) : nullptr;
  if (!theme) return nullptr;
  // The theme is attached to the item so that the loop above finds it on the next call. A null
  // from the factory is not remembered, so the factory is asked again.
  styles->AddItemObject(item, theme);
  return theme;
}

}  // namespace qv
