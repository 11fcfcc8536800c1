/*
 * Shows a row of resizable column headings as one prepared picture, with caption controls lying on
 * top. The mouse handler turns pointer events into a hot column, a pressed column or a divider
 * drag, and each change runs Layout, which has the theme draw the picture again and moves the
 * captions. Paint then only copies the picture. Themes are kept in the style store and shared by
 * headers that use the same colour set. Listeners hear fnContentChanged when a drag changes a
 * width and fnClick when a column is clicked.
 */
#include "controls/FrameHeader.h"

#include <algorithm>
#include <cmath>

#include "controls/BitmapSurface.h"
#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/StylesStore.h"
#include "imaging/Bitmap.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"

namespace qv {

TFrameHeaderFactory FrameHeaderHook = &CreateFrameHeader;

namespace {

// The opaque mean of two colours.
TFColorA Average(TFColorA a, TFColorA b) { return AverageFColorA(a, b) | 0xFF000000u; }

// a moved toward b by t.
TFColorA Blend(TFColorA a, TFColorA b, double t) {
  // The sum is done in double, so a channel may also fall: from 200 toward 100 by 0.4 gives 160.
  const auto mix = [t](uint8_t x, uint8_t y) { return uint8_t(std::lround(x + (y - x) * t)); };
  return MakeFColorA(mix(RedOf(a), RedOf(b)), mix(GreenOf(a), GreenOf(b)), mix(BlueOf(a), BlueOf(b)), 255);
}

}  // namespace

// At 144 dpi this gives 150 × 30. The height is the one every header is held to, see
// ConstrainSize.
TSize THeaderTheme::DefaultSize(TFrameControl* control) {
  float dx = 96, dy = 96;
  if (control && control->Frame && control->Frame->Device) {
    dx = control->Frame->Device->PixelsPerInchX;
    dy = control->Frame->Device->PixelsPerInchY;
  }
  return TSize{int32_t(std::lround(100 * dx / 96)), int32_t(std::lround(20 * dy / 96))};
}

TRect THeaderTheme::ColumnTextRect(int32_t x, int32_t width, int32_t defaultHeight, bool pressed) {
  // For x 100, width 80 and height 20 this is 108, 1, 172, 18, and one more on each side when
  // pressed. A column narrower than 16 yields right < left, which Layout evens out.
  TRect r{x + 8, 1, x + width - 8, defaultHeight - 2};
  if (pressed) r = TRect{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
  return r;
}

void THeaderTheme::RenderColumn(TDrawSurface* surface, const TRect& r, bool hot, bool pressed) {
  // A theme without its own styles draws with the default ones; the store can override each of the
  // three colours by name.
  TControlStyles* styles = Styles ? Styles : DefaultControlStyles();
  TStylesStore* store = styles->Store;
  const TFColorA back = store ? store->LookColor(u"HeaderTheme", u"back", styles->DefaultFill) : styles->DefaultFill;
  const TFColorA shadow = store ? store->LookColor(u"HeaderTheme", u"shadow", styles->Shadow3D) : styles->Shadow3D;
  const TFColorA light = store ? store->LookColor(u"HeaderTheme", u"light", styles->HiLight3D) : styles->HiLight3D;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  if (pressed) {
    surface->FillRectAlpha(r, Average(shadow, light));
    surface->FillRectAlpha(TRect{r.left, r.top, r.right, r.top + 1}, shadow);
    surface->FillRectAlpha(TRect{r.left, r.top, r.left + 1, r.bottom}, shadow);
    // The light edges come last and so take the bottom left and top right corner pixels from the
    // shadow edges.
    surface->FillRectAlpha(TRect{r.left, r.bottom - 1, r.right, r.bottom}, light);
    surface->FillRectAlpha(TRect{r.right - 1, r.top, r.right, r.bottom}, light);
    return;
  }
  surface->FillRectAlpha(r, hot ? Average(light, back) : back);
  // The three bottom rows shade from the shadow toward the background.
  for (int32_t i = 0; i < 3 && i < h; ++i)
    surface->FillRectAlpha(TRect{r.left, r.bottom - 1 - i, r.right, r.bottom - i}, Blend(shadow, back, (2 + i) / 5.0));
  // The separator is a dark and a light line in the column's last two pixels; a hot or pressed
  // column has none.
  if (!hot && w >= 2) {
    surface->FillRectAlpha(TRect{r.left + w - 2, r.top + 3, r.left + w - 1, r.bottom - 4}, Average(shadow, back));
    surface->FillRectAlpha(TRect{r.left + w - 1, r.top + 3, r.left + w, r.bottom - 4}, light);
  }
}

TImage* THeaderTheme::RenderHeader(TFrameHeader* header) {
  const int32_t w = header->Width, h = DefaultSize(header).cy;
  if (w <= 0 || h <= 0) return nullptr;
  auto surface = Ref<TBitmapDrawSurface>::Adopt(Create<TBitmapDrawSurface>(w, h, 0u));
  int32_t x = 0;
  for (int32_t c = 0; c < int32_t(header->ColumnWidths.size()); ++c) {
    // While a divider is dragged the column is not drawn as pressed, and while any column is held
    // no other is drawn as hot.
    const bool pressed = c == header->PressedColumn() && !header->Resizing;
    const bool hot = c == header->HotColumn() && header->PressedColumn() < 0;
    RenderColumn(surface.Get(), TRect{x, 0, x + header->ColumnWidths[c], h}, hot, pressed);
    x += header->ColumnWidths[c];
  }
  if (x < w) RenderColumn(surface.Get(), TRect{x, 0, w, h}, false, false);
  TSysBitmap* target = surface->Bitmap();
  if (!target) return nullptr;
  // Opaque, so the picture is copied onto the form as it is, without blending.
  auto* picture = Create<TDirectBitmap>(w, h, pfR8G8B8);
  for (int32_t y = 0; y < h; ++y) std::copy(target->Row24(y), target->Row24(y) + w, picture->Row24(y));
  return ImageFromBitmap(picture, true, u"");
}

TFrameHeader::TFrameHeader(TDrawFrame* frame, THeaderTheme* theme) : TFrameControl(frame), Theme(theme) {
  // A header made without a theme gets one of its own, so the other methods use Theme unchecked.
  if (!Theme) Theme = Ref<THeaderTheme>::Adopt(Create<THeaderTheme>());
}

TFrameHeader* CreateFrameHeader(TDrawFrame* frame) {
  TControlStyles* styles = StylesOfFrame(frame);
  THeaderTheme* theme = nullptr;
  if (TStyleItem* item = styles->GetStyleItem(u"HeaderTheme")) {
    // The item is shared by every form of the store: a theme reads the colour set it
    // was made for.
    for (TRefObject* object : item->GetStyleObjects())
      if (object->ClassInfo() == THeaderTheme::StaticClassInfo() && static_cast<THeaderTheme*>(object)->Styles == styles)
        theme = static_cast<THeaderTheme*>(object);
    if (!theme) {
      theme = Create<THeaderTheme>();
      theme->Styles = styles;
      styles->AddItemObject(item, theme);
    }
  }
  auto* header = Create<TFrameHeader>(frame, theme);
  const TSize size = header->Theme->DefaultSize(header);
  header->SetSize(size.cx, size.cy);
  return header;
}

void TFrameHeader::Destroy() {
  ReleaseImage(HeaderImage);
  TFrameControl::Destroy();
}

void TFrameHeader::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameControl::ConstrainSize(width, height);
  // Whatever height is asked for, the header keeps the theme's, which is also the height of the
  // picture.
  height = Theme->DefaultSize(this).cy;
}

void TFrameHeader::SetColumns(const std::vector<int32_t>& widths) {
  ColumnWidths = widths;
  for (int32_t& w : ColumnWidths) w = std::max(0, w);
  // The hot and pressed parts are column numbers of the old set and would point at the wrong
  // columns.
  Press.Reset();
  Layout();
}

void TFrameHeader::SetColumnCaption(int32_t column, const std::u16string& text) {
  if (column < 0) return;
  // Skipped columns get null entries, which Layout passes over. The column need not exist yet: its
  // caption stays hidden until SetColumns provides it.
  if (int32_t(Captions.size()) <= column) Captions.resize(column + 1, nullptr);
  if (!Captions[column]) {
    TDrawFrame* frame = CreateChildFrame();
    if (!frame) return;
    TFrameCaption* caption = CreateFrameCaption(frame, u"");
    // Otherwise the caption would catch the mouse and the header could not track or click the
    // column beneath it.
    caption->MouseTransparent = true;
    Captions[column] = caption;
    TRefObject::Release(caption);  // the parent's reference remains
  }
  Captions[column]->SetText(text);
  Layout();
}

TFrameCaption* TFrameHeader::ColumnCaption(int32_t column) const {
  return column >= 0 && column < int32_t(Captions.size()) ? Captions[column] : nullptr;
}

void TFrameHeader::Resized() {
  TFrameControl::Resized();
  Layout();
}

void TFrameHeader::Layout() {
  ReleaseImage(HeaderImage);
  HeaderImage = Theme->RenderHeader(this);
  const int32_t h = Theme->DefaultSize(this).cy;
  for (int32_t c = 0; c < int32_t(Captions.size()); ++c) {
    TFrameCaption* caption = Captions[c];
    if (!caption) continue;
    if (c >= int32_t(ColumnWidths.size())) {
      caption->SetVisible(false);
      continue;
    }
    const bool pressed = c == PressedColumn() && !Resizing;
    TRect r = Theme->ColumnTextRect(ColumnLeft(c), ColumnWidths[c], h, pressed);
    // A column 10 wide would have its text rectangle end 6 pixels left of its start; it becomes
    // empty instead.
    r.right = std::max(r.left, r.right);
    r.bottom = std::max(r.top, r.bottom);
    caption->SetBounds(r);
    caption->SetVisible(true);
  }
  Invalidate();
}

void TFrameHeader::SetHot(int32_t column) {
  // Rendering the picture is the costly part, so it is done only when Hover answers true.
  if (Press.Hover(column)) Layout();
}

int32_t TFrameHeader::ColumnInBounds(int32_t x, int32_t y, bool& divider) const {
  // HitColumn looks at x alone, and its last divider reaches past the column's end, so the bounds
  // are checked here.
  const int32_t column = HitColumn(x, divider);
  if (x >= 0 && x < Width && y >= 0 && y < Height) return column;
  divider = false;
  return -1;
}

int32_t TFrameHeader::ColumnLeft(int32_t column) const {
  int32_t x = 0;
  for (int32_t c = 0; c < column && c < int32_t(ColumnWidths.size()); ++c) x += ColumnWidths[c];
  return x;
}

int32_t TFrameHeader::HitColumn(int32_t x, bool& divider) const {
  divider = false;
  const int32_t n = static_cast<int32_t>(ColumnWidths.size());
  int32_t left = 0;
  for (int32_t c = 0; c < n; ++c) {
    // With widths 50 and 50, x from 44 to 55 is the divider of column 0, although 50 to 55 lie in
    // column 1. From 56 to 93 is column 1 itself, and 94 to 105 is its divider.
    const int32_t right = left + ColumnWidths[c];
    // Near an edge the divider wins, whichever column's span holds x.
    if (x >= right - kHeaderDividerReach && x < right + kHeaderDividerReach) {
      divider = true;
      return c;
    }
    if (x >= left && (x < right || (c == n - 1 && x < right + kHeaderDividerReach))) return c;
    left = right;
  }
  return -1;
}

void TFrameHeader::Paint(TDrawSurface* surface) {
  if (!HeaderImage) HeaderImage = Theme->RenderHeader(this);
  if (HeaderImage) surface->DrawImageAt(HeaderImage, TRect{0, 0, Width, Height}, 0, 0);
}

void TFrameHeader::MouseEvent(TFrameMouseData* m) {
  bool divider = false;
  const int32_t column = HitColumn(m->X, divider);
  const int32_t pressed = PressedColumn();
  if (m->Kind == mkMove) {
    // The range check matters because SetColumns may replace the columns in the middle of a drag.
    if (m->Captured && Resizing && pressed >= 0 && pressed < int32_t(ColumnWidths.size())) {
      // DragOffset is the width minus the pointer's x at the press. A column 50 wide pressed at x
      // 48 gives 2, so moving to 70 makes it 72; dragging far left stops at 0.
      const int32_t width = std::max(0, m->X + DragOffset);
      if (width != ColumnWidths[pressed]) {
        ColumnWidths[pressed] = width;
        Layout();
        Notify(fnContentChanged);
      }
    } else if (!m->Captured) {
      bool unused = false;
      SetHot(ColumnInBounds(m->X, m->Y, unused));
    }
  } else if (m->Kind == mkDown && m->Button == mbtLeft && !m->Captured) {
    Press.Hover(column);
    Press.Hold(column);
    Resizing = divider && column >= 0;
    if (Resizing) DragOffset = ColumnWidths[column] - m->X;
    Layout();
  } else if (m->Kind == mkUp && m->Button == mbtLeft) {
    // A release clicks on the column it was pressed on, not on its divider and not
    // off the header.
    bool onDivider = false;
    // Worked out before the press is cleared, while the click is announced after Layout, so
    // listeners find the header already released.
    const bool click = pressed >= 0 && !Resizing && ColumnInBounds(m->X, m->Y, onDivider) == pressed && !onDivider;
    Press.Hold(kNoPart);
    Resizing = false;
    Layout();
    if (click) Notify(fnClick);
  }
  // Resizing keeps the divider cursor during a drag even when the pointer strays from the divider.
  if (divider || Resizing) m->Cursor = DividerCursor;
  TFrameControl::MouseEvent(m);
}

void TFrameHeader::MouseLeave(TDrawFrame* frame) {
  SetHot(-1);
  TFrameControl::MouseLeave(frame);
}

}  // namespace qv
