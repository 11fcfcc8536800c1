/*
 * Builds the parts of a colour picker: swatches, a grid of preset cells, a new and old pair,
 * numeric and hex edits, and a screen pipette. Swatches and grid cells keep the plain colour and
 * convert only the copy they display; a registry repeats that conversion for its swatches when
 * colour management is switched. User input travels upwards as fnContentChanged, after which the
 * listener reads the colour from the sender. In the edits panel the RGB, HSV, hex and alpha fields
 * work on one Color, while update counters and remembered texts keep the code's own writes from
 * coming back as input.
 */
#include "controls/ColorControls.h"

#include <algorithm>
#include <cmath>

#include "controls/ColorPage.h"
#include "controls/ControlStyles.h"
#include "controls/DragForm.h"
#include "controls/EditBox.h"
#include "controls/FrameBorder.h"
#include "controls/FrameCaption.h"
#include "controls/FrameEditText.h"
#include "controls/FramePanel.h"
#include "controls/MediaControls.h"
#include "controls/OptionsList.h"
#include "controls/SpinEdit.h"
#include "core/ByteString.h"
#include "core/ColorText.h"
#include "core/Screen.h"
#include "core/SysUtils.h"
#include "data/Translate.h"
#include "imaging/Bitmap.h"
#include "imaging/ColorProfile.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"
#include "shell/Cursors.h"

namespace qv {

namespace {

template <class T, class... A>
T* AddChild(TFrameControl* parent, A&&... args) {
  T* c = Create<T>(parent->CreateChildFrame(), std::forward<A>(args)...);
  TRefObject::Release(c);  // the parent's tree holds it
  return c;
}

// The text is set after creation and the caption is then sized to it, because the layouts here
// read Label->Width and similar fields directly instead of measuring again.
TFrameCaption* AddCaption(TFrameControl* parent, const std::u16string& text) {
  TFrameCaption* c = CreateFrameCaption(parent->CreateChildFrame(), u"");
  TRefObject::Release(c);
  c->SetText(text);
  c->SetSize(c->GetPreferredWidth(), c->GetPreferredHeight(c->GetPreferredWidth()));
  return c;
}

TFrameEdit* AddEdit(TFrameControl* parent) {
  TFrameEdit* e = CreateFrameEdit(parent->CreateChildFrame());
  TRefObject::Release(e);
  return e;
}

}  // namespace

// ---- Registry ---------------------------------------------------------------------------

void TFrameColorPanelReg::Destroy() {
  // The swatches can outlive the registry, as in TFrameColorList::Destroy, which frees it first.
  // Clearing their back pointers keeps their own Destroy from calling Remove on a dead object.
  for (TFrameColorPanel* p : Panels) p->Reg = nullptr;
  Panels.clear();
  TRefObject::Destroy();
}

// Null and repeated panels are ignored, so a panel is listed once and gets one ApplyColor per
// switch.
void TFrameColorPanelReg::Add(TFrameColorPanel* panel) {
  if (panel && std::find(Panels.begin(), Panels.end(), panel) == Panels.end()) Panels.push_back(panel);
}

void TFrameColorPanelReg::Remove(TFrameColorPanel* panel) { std::erase(Panels, panel); }

// The flag is stored before the loop because ApplyColor reads it back through Reg. Swatches
// registered later pick it up in their constructor.
void TFrameColorPanelReg::SetColorManaged(bool flag) {
  ColorManaged = flag;
  for (TFrameColorPanel* p : Panels) p->ApplyColor();
}

// ---- Swatch -----------------------------------------------------------------------------

TFrameColorPanel::TFrameColorPanel(TDrawFrame* frame, TFrameColorPanelReg* reg) : TFrameControl(frame), Reg(reg) {
  // The checkerboard is created before the colour panel so that it lies beneath it and shows
  // through a colour whose alpha is below 255.
  Checker = CreateFrameImage(CreateChildFrame(), u"");
  TRefObject::Release(Checker);
  Checker->HitThreshold = 0;
  ColorPanel = CreateFramePanel(CreateChildFrame(), u"");
  TRefObject::Release(ColorPanel);
  ColorPanel->HitTestMode = phClick;
  ColorPanel->GetEvents()->Subscribe(fnClick, this);
  // Registration waits until ColorPanel exists, since the registry may call ApplyColor, which
  // writes to that panel.
  if (Reg) Reg->Add(this);
  ApplyColor();
}

void TFrameColorPanel::Destroy() {
  // Leaves the registry before anything else goes, so a later SetColorManaged cannot reach this
  // swatch.
  if (Reg) Reg->Remove(this);
  Reg = nullptr;
  if (ColorPanel && ColorPanel->Events) ColorPanel->Events->UnsubscribeAll(this);
  TFrameControl::Destroy();
}

// Turns a click on the inner panel into a click of the swatch itself. The recent-colour list and
// TColorSamplePanel compare the sender with the swatch, not with its inner panel.
void TFrameColorPanel::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (sender == ColorPanel && value == fnClick) Click();
}

// Draws a new checkerboard for each size and stretches both layers over the whole control. An
// empty size drops the bitmap instead of creating one without pixels.
void TFrameColorPanel::Resized() {
  if (Width > 0 && Height > 0) {
    const int32_t n = SquareSize();
    const uint32_t other = 0xFF000000u | GetStyles()->DefaultFill;
    auto* bitmap = Create<TDirectBitmap>(Width, Height, pfA8R8G8B8);
    for (int32_t y = 0; y < Height; ++y) {
      uint32_t* row = bitmap->Row32(y);
      // The parity of column plus row of the square picks the colour. With n = 8, pixel (9, 0) is
      // in square (1, 0), sum 1, and gets the style's fill; pixel (9, 9) has sum 2 and is white.
      for (int32_t x = 0; x < Width; ++x) row[x] = ((x / n + y / n) & 1) ? other : 0xFFFFFFFFu;
    }
    Checker->SetBitmap(bitmap, true, 0);
  } else {
    Checker->SetBitmap(nullptr, false, 0);
  }
  Checker->SetBounds(TRect{0, 0, Width, Height});
  ColorPanel->SetBounds(TRect{0, 0, Width, Height});
  TFrameControl::Resized();
}

void TFrameColorPanel::SetColor(TFColorA color) {
  Color = color;
  ApplyColor();
}

// Converts only what is displayed; Color stays as it was set, so reading or copying a swatch never
// hands on a converted value. Alpha bypasses the conversion. Without a registry the colour is
// shown unmanaged.
void TFrameColorPanel::ApplyColor() {
  const TFColor shown = ManagedColor(FColorAToFColor(Color), Reg && Reg->ColorManaged);
  ColorPanel->SetColor(FColorToFColorA(shown, AlphaOf(Color)));
}

// ---- Recent colours ---------------------------------------------------------------------

TFrameColorList::TFrameColorList(TDrawFrame* frame) : TFrameControl(frame) {
  Reg = Create<TFrameColorPanelReg>();
  Background = CreateFramePanel(CreateChildFrame(), u"");
  TRefObject::Release(Background);
  Background->HitTestMode = phTransparent;
  Bevel = CreateFrameBevel(CreateChildFrame(), 3);
  TRefObject::Release(Bevel);
}

void TFrameColorList::Destroy() {
  // The registry belongs to this list and goes before the base class is torn down; its Destroy
  // detaches the swatches that are still alive.
  TRefObject::Free(Reg);
  Reg = nullptr;
  TFrameControl::Destroy();
}

// Finds the clicked swatch by its address and makes it the selection before notifying, so that a
// listener calling GetSelectedColor gets the new choice.
void TFrameColorList::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (value != fnClick) return;
  for (size_t i = 0; i < Swatches.size(); ++i)
    if (Swatches[i] == sender) {
      Selected = int32_t(i);
      Notify(fnContentChanged);
      return;
    }
}

// Puts the newest colour first and drops the oldest from the back until the count fits Capacity.
// With a capacity of 0 or less, the swatch just added is removed again and the selection is empty.
void TFrameColorList::AddColor(TFColorA color) {
  auto* swatch = Create<TFrameColorPanel>(CreateChildFrame(), Reg);
  TRefObject::Release(swatch);
  swatch->SetColor(color);
  swatch->GetEvents()->Subscribe(fnClick, this);
  Swatches.insert(Swatches.begin(), swatch);
  while (int32_t(Swatches.size()) > std::max(Capacity, 0)) {
    TFrameColorPanel* last = Swatches.back();
    Swatches.pop_back();
    // A swatch that no longer has a parent is only forgotten, because DeleteChild needs its index
    // in this control's child list.
    if (last->Parent) TRefObject::Free(DeleteChild(last->Index));
  }
  Selected = 0;
  Layout();
}

void TFrameColorList::Clear() {
  for (TFrameColorPanel* s : Swatches)
    if (s->Parent) TRefObject::Free(DeleteChild(s->Index));
  Swatches.clear();
  Selected = 0;
}

void TFrameColorList::SetCapacity(int32_t n) {
  Capacity = n;
  Layout();
}

// Returns 0, a fully transparent black, when no swatch is selected, for example after Clear.
TFColorA TFrameColorList::GetSelectedColor() const {
  return Selected >= 0 && Selected < int32_t(Swatches.size()) ? Swatches[Selected]->Color : 0;
}

void TFrameColorList::Resized() {
  Layout();
  TFrameControl::Resized();
}

void TFrameColorList::Layout() {
  const int32_t b = TruncScale(this, 2);
  Background->SetBounds(TRect{b, b, Width - b, Height - b});
  Bevel->SetBounds(TRect{0, 0, Width, Height});
  const int32_t n = Capacity;
  if (n < 1) return;
  // The width left after n + 1 gaps is shared as a fraction, and rounding is applied to the cell
  // borders, not to one common width, so the row ends exactly at the margin. With Width 101, b 2
  // and n 7, c is 85 / 7 = 12.14: swatch 3 runs from round(36.43) = 36 to round(48.57) = 49 and is
  // 13 wide, swatch 0 is 12 wide, and the last one ends at 99.
  const double c = double(Width - b * (n + 1)) / n;
  for (size_t k = 0; k < Swatches.size(); ++k) {
    const int32_t i = int32_t(k);
    const int32_t x = int32_t(std::nearbyint(i * c)) + b * (i + 1);
    const int32_t w = int32_t(std::nearbyint((i + 1) * c)) - int32_t(std::nearbyint(i * c));
    Swatches[k]->SetBounds(TRect{x, b, x + w, Height - b});
  }
}

// ---- Preset grid ------------------------------------------------------------------------

const TFColorA kPresetColors[48] = {
    0xFFFF8080, 0xFFFFFF80, 0xFF80FF80, 0xFF00FF80, 0xFF80FFFF, 0xFF0080FF, 0xFFFF80C0, 0xFFFF80FF,
    0xFFFF0000, 0xFFFFFF00, 0xFF80FF00, 0xFF00FF40, 0xFF00FFFF, 0xFF0080C0, 0xFF8080C0, 0xFFFF00FF,
    0xFF804040, 0xFFFF8040, 0xFF00FF00, 0xFF008080, 0xFF004080, 0xFF8080FF, 0xFF800040, 0xFFFF0080,
    0xFF800000, 0xFFFF8000, 0xFF008000, 0xFF008040, 0xFF0000FF, 0xFF0000A0, 0xFF800080, 0xFF8000FF,
    0xFF400000, 0xFF804000, 0xFF004000, 0xFF004040, 0xFF000080, 0xFF000040, 0xFF400040, 0xFF400080,
    0xFF000000, 0xFF808000, 0xFF808040, 0xFF808080, 0xFF408080, 0xFFC0C0C0, 0xFF400040, 0xFFFFFFFF,
};

void TColorPanel::Paint(TDrawSurface* surface) {
  // Paints the converted copy, always opaque; the cell's alpha was already dropped when SetCell
  // stored it as a TFColor.
  surface->FillRectAlpha(TRect{0, 0, Width, Height}, FColorToFColorA(Shown, 255));
}

void TFrameColorSamplePanelCaret::Paint(TDrawSurface* surface) {
  TImage* hatch = GetStyles()->GetFocusHatch();
  if (!hatch) return;
  // The side edges start at 1 and stop at Height - 1, so the corners belong to the top and bottom
  // edges and are not tiled twice.
  const TRect edges[4] = {{0, 0, Width, 1}, {0, Height - 1, Width, Height}, {0, 1, 1, Height - 1},
                          {Width - 1, 1, Width, Height - 1}};
  for (const TRect& r : edges) surface->TileImage(r, hatch, TPoint{0, 0});
}

TFrameColorSamplePanel::TFrameColorSamplePanel(TDrawFrame* frame) : TFrameControl(frame) {
  TabStop = true;
  // The slots start empty; SetCell creates a cell when it is first given a colour, so code that
  // walks the array must expect null.
  Cells.assign(size_t(Rows * Columns), nullptr);
}

void TFrameColorSamplePanel::AfterConstruction() {
  TFrameControl::AfterConstruction();
  const double s = ScaleXOf(this);
  // Sizes are rounded to the nearest pixel, with halves going to the even number in the default
  // rounding mode. At a scale of 1.5 a cell is 33 by 30 and the gap of 16.5 becomes 16.
  CellWidth = int32_t(std::nearbyint(22 * s));
  CellHeight = int32_t(std::nearbyint(20 * s));
  Gap = int32_t(std::nearbyint(11 * s));
  Caret = AddChild<TFrameColorSamplePanelCaret>(this);
  Layout();
}

int32_t TFrameColorSamplePanel::GetPreferredWidth() { return (CellWidth + Gap) * Columns; }
int32_t TFrameColorSamplePanel::GetPreferredHeight(int32_t) { return (CellHeight + Gap) * Rows; }

// Cells are numbered row by row. Half a gap lies before the first cell, and the whole grid is
// centred in the spare space. With 8 columns, cells 22 wide, a gap of 11 and Width 264, index 9 is
// column 1 and x = 33 + 5 + 0 = 38.
TRect TFrameColorSamplePanel::CellRect(int32_t i) const {
  const int32_t x = (i % Columns) * (Gap + CellWidth) + Gap / 2 + (Width - (CellWidth + Gap) * Columns) / 2;
  const int32_t y = (i / Columns) * (Gap + CellHeight) + Gap / 2 + (Height - (CellHeight + Gap) * Rows) / 2;
  return TRect{x, y, x + CellWidth, y + CellHeight};
}

void TFrameColorSamplePanel::Layout() {
  for (size_t i = 0; i < Cells.size(); ++i)
    if (Cells[i]) Cells[i]->SetBounds(CellRect(int32_t(i)));
  // The caret is still null if a layout runs before AfterConstruction has created it.
  if (Caret) Caret->SetBounds(CellRect(FocusIndex));
}

void TFrameColorSamplePanel::Resized() {
  Layout();
  TFrameControl::Resized();
}

void TFrameColorSamplePanel::Paint(TDrawSurface* surface) {
  // Each cell's bevel: a frame 2 px beyond it.
  const TFColorA frame = GetStyles()->Shadow3D | 0xFF000000u;
  for (size_t i = 0; i < Cells.size(); ++i) {
    if (!Cells[i]) continue;
    TRect r = CellRect(int32_t(i));
    // The line is one pixel wide and the margin two, which leaves one pixel of background around
    // the cell: a cell from 5 to 27 gets a frame from 3 to 29.
    r = TRect{r.left - 2, r.top - 2, r.right + 2, r.bottom + 2};
    surface->FillRectAlpha(TRect{r.left, r.top, r.right, r.top + 1}, frame);
    surface->FillRectAlpha(TRect{r.left, r.bottom - 1, r.right, r.bottom}, frame);
    surface->FillRectAlpha(TRect{r.left, r.top + 1, r.left + 1, r.bottom - 1}, frame);
    surface->FillRectAlpha(TRect{r.right - 1, r.top + 1, r.right, r.bottom - 1}, frame);
  }
}

void TFrameColorSamplePanel::SetCell(int32_t column, int32_t row, TFColorA color) {
  // Column and row are checked separately, since a column that is too large would still give a
  // valid index, but in the next row.
  if (column < 0 || column >= Columns || row < 0 || row >= Rows) return;
  const int32_t i = row * Columns + column;
  if (!Cells[size_t(i)]) {
    Cells[size_t(i)] = AddChild<TColorPanel>(this);
    Cells[size_t(i)]->SetBounds(CellRect(i));
    // The focus mark stays above the cells: made again after each new one.
    if (Caret) TRefObject::Free(DeleteChild(Caret->Index));
    Caret = AddChild<TFrameColorSamplePanelCaret>(this);
    Caret->SetBounds(CellRect(FocusIndex));
  }
  TColorPanel* cell = Cells[size_t(i)];
  cell->Color = FColorAToFColor(color);
  // Color keeps the given RGB for later reading, and Shown holds its converted form;
  // SetColorManaged can therefore always start again from the plain value.
  cell->Shown = ManagedColor(cell->Color, ColorManaged);
  cell->Invalidate();
}

// Reads the plain colour, not the displayed one. An empty slot gives 0, which differs from a black
// cell because cells are returned with alpha 255.
TFColorA TFrameColorSamplePanel::GetSelectedColor() const {
  if (FocusIndex < 0 || FocusIndex >= int32_t(Cells.size()) || !Cells[size_t(FocusIndex)]) return 0;
  return FColorToFColorA(Cells[size_t(FocusIndex)]->Color, 255);
}

void TFrameColorSamplePanel::SetColorManaged(bool flag) {
  ColorManaged = flag;
  for (TColorPanel* cell : Cells)
    if (cell) {
      cell->Shown = ManagedColor(cell->Color, flag);
      cell->Invalidate();
    }
}

// Moves the focus mark without notifying; callers do that when the move is also a choice. The
// clamp lets KeyEvent pass indexes outside the grid.
void TFrameColorSamplePanel::SetFocusIndex(int32_t index) {
  FocusIndex = std::clamp(index, 0, Rows * Columns - 1);
  if (Caret) {
    Caret->SetBounds(CellRect(FocusIndex));
    Caret->Invalidate();
  }
}

void TFrameColorSamplePanel::MouseEvent(TFrameMouseData* m) {
  TFrameControl::MouseEvent(m);
  if (!IsLeftPress(m)) return;
  for (int32_t i = 0; i < int32_t(Cells.size()); ++i) {
    const TRect r = CellRect(i);
    // Right and bottom borders are exclusive, and a press in a gap or on an empty slot changes
    // nothing. Pressing the focused cell again still notifies.
    if (Cells[size_t(i)] && m->X >= r.left && m->X < r.right && m->Y >= r.top && m->Y < r.bottom) {
      SetFocus();
      SetFocusIndex(i);
      Notify(fnContentChanged);
      return;
    }
  }
}

void TFrameColorSamplePanel::KeyEvent(TKeyboardData* key) {
  if (key->Kind != kkKeyDown) {
    key->Handled = true;
    return;
  }
  // Arrow keys only move the focus; the colour is chosen with Space. The index is treated as one
  // line of cells, so Left at the start of a row goes to the end of the row above. With 8 columns,
  // Up from 3 gives -5, which SetFocusIndex clamps to 0, the first cell.
  int32_t next = FocusIndex;
  switch (key->Key) {
    case 0x20:  // Space
      Notify(fnContentChanged);
      key->Handled = true;
      return;
    case 0x23: next = Rows * Columns - 1; break;  // End
    case 0x24: next = 0; break;                    // Home
    case 0x25: next -= 1; break;                   // Left
    case 0x26: next -= Columns; break;             // Up
    case 0x27: next += 1; break;                   // Right
    case 0x28: next += Columns; break;             // Down
    default: TFrameControl::KeyEvent(key); return;
  }
  SetFocusIndex(next);
  key->Handled = true;
}

// ---- New and old colour -----------------------------------------------------------------

TColorSamplePanel::TColorSamplePanel(TDrawFrame* frame, TFrameColorPanelReg* reg) : TFrameControl(frame) {
  NewCaption = AddCaption(this, Translate(u"ColorForm", u"curcolor", u"New color:"));
  OldCaption = AddCaption(this, Translate(u"ColorForm", u"oldcolor", u"Old color:"));
  Bevel = CreateFrameBevel(CreateChildFrame(), 0);
  TRefObject::Release(Bevel);
  // Both swatches are children of the bevel, so their bounds are relative to it and not to this
  // panel.
  NewSwatch = AddChild<TFrameColorPanel>(Bevel, reg);
  NewSwatch->ColorPanel->HitTestMode = phTransparent;  // the new colour ignores the mouse
  OldSwatch = AddChild<TFrameColorPanel>(Bevel, reg);
  OldSwatch->GetEvents()->Subscribe(fnClick, this);
}

int32_t TColorSamplePanel::GetPreferredWidth() {
  return std::max(NewCaption->Width, OldCaption->Width) + TruncScale(this, 10) + TruncScale(this, 28);
}

// Matches Layout: two swatches, the bevel's four inner margins, and an outer margin above and
// below. With scaled values 28, 2 and 10 that is 56 + 8 + 20 = 84.
int32_t TColorSamplePanel::GetPreferredHeight(int32_t) {
  return 2 * TruncScale(this, 28) + 4 * TruncScale(this, 2) + 2 * TruncScale(this, 10);
}

void TColorSamplePanel::Resized() {
  Layout();
  TFrameControl::Resized();
}

void TColorSamplePanel::Layout() {
  const int32_t m = TruncScale(this, 10), e = TruncScale(this, 2), sh = TruncScale(this, 28);
  const int32_t labels = std::max(NewCaption->Width, OldCaption->Width);
  // The bevel starts after the captions but keeps at least sh of width while the panel has that
  // much. With labels 60, m 10 and sh 28, a Width of 98 gives left = 70; at 80 it gives 52, and
  // the captions are pushed out over the left edge.
  const int32_t left = std::min(labels + m, std::max(Width - sh, 0));
  Bevel->SetBounds(TRect{left, m, Width, m + 2 * sh + 4 * e});
  const int32_t w = std::max(Bevel->Width - 2 * e, 0);
  NewSwatch->SetBounds(TRect{e, e, e + w, e + sh});
  OldSwatch->SetBounds(TRect{e, 3 * e + sh, e + w, 3 * e + 2 * sh});
  auto place = [&](TFrameCaption* c, TFrameColorPanel* s) {
    // The swatch's y counts from the bevel, which itself starts at m, hence the added m. The
    // caption ends m before the bevel and is centred on its swatch's height.
    c->SetPosition(left - m + 0 - c->Width, m + s->GetPosition().y + (s->Height - c->Height) / 2);
  };
  place(NewCaption, NewSwatch);
  place(OldCaption, OldSwatch);
}

// A click on the old colour takes it back as the new one, alpha included, and reports it as a
// change.
void TColorSamplePanel::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (sender == OldSwatch && value == fnClick) {
    NewSwatch->SetColor(OldSwatch->Color);
    Notify(fnContentChanged);
  }
}

void TColorSamplePanel::SetOldColor(TFColorA color) { OldSwatch->SetColor(color); }
void TColorSamplePanel::SetNewColor(TFColorA color) { NewSwatch->SetColor(color); }
TFColorA TColorSamplePanel::GetOldColor() const { return OldSwatch->Color; }
TFColorA TColorSamplePanel::GetNewColor() const { return NewSwatch->Color; }

// ---- Component edit ---------------------------------------------------------------------

TColorComponentEdit::TColorComponentEdit(TDrawFrame* frame, const std::u16string& caption, double minimum,
                                         double maximum)
    : TFrameControl(frame), Minimum(minimum), Maximum(maximum) {
  Label = AddCaption(this, caption);
  Edit = AddEdit(this);
  TSpinEditHelper* spin = GetSpinEditHelper(Edit);
  spin->SetValueKind(svkInteger);
  spin->SetRange(minimum, maximum);
  Slider = CreateMediaTracker(CreateChildFrame(), 1.0, 1.0);
  TRefObject::Release(Slider);
  Edit->Editor->GetEvents()->SubscribeMany({fnContentChanged, fnFocusChanged}, this);
  Slider->GetEvents()->Subscribe(fnContentChanged, this);
  // Comes last because SetValue writes to both the edit and the slider; the update counter keeps
  // it silent although the events are already subscribed.
  SetValue(minimum);
}

// Measures by putting the sample text into the live edit and restoring the old text. The counter
// hides both changes from HandleEvent, and FLastText stays valid because the same text returns.
int32_t TColorComponentEdit::EditWidth() {
  // Every component edit is as wide as "360 " needs.
  const std::u16string text = Edit->GetText();
  ++UpdateCount;
  Edit->SetText(u"360 ");
  const int32_t w = Edit->GetPreferredWidth();
  Edit->SetText(text);
  --UpdateCount;
  return w;
}

int32_t TColorComponentEdit::NaturalLabelWidth() { return Label->GetPreferredWidth(); }

void TColorComponentEdit::SetLabelWidth(int32_t width) {
  LabelWidth = width;
  Layout();
}

int32_t TColorComponentEdit::GetPreferredHeight(int32_t) {
  return std::max({Edit->GetPreferredHeight(Edit->Width), Label->Height, Slider->GetPreferredHeight(0)});
}

void TColorComponentEdit::Resized() {
  Layout();
  TFrameControl::Resized();
}

void TColorComponentEdit::Layout() {
  const int32_t m = TruncScale(this, 10);
  const int32_t ew = EditWidth(), eh = Edit->GetPreferredHeight(ew);
  // LabelWidth is the x of the edit, margin included; 0 means the control's own caption decides.
  // The caption is aligned to the right, against the edit, so rows given the same width line up.
  const int32_t x = LabelWidth > 0 ? LabelWidth : Label->Width + m;
  Edit->SetBounds(TRect{x, (Height - eh) / 2, x + ew, (Height - eh) / 2 + eh});
  Label->SetPosition(x - m - Label->Width, (Height - Label->Height) / 2);
  const int32_t sx = x + ew + m, sh = Slider->GetPreferredHeight(0);
  // The slider takes the remaining width but never less than one pixel, even when the edit already
  // fills the control.
  Slider->SetBounds(TRect{sx, (Height - sh) / 2, std::max(Width, sx + 1), (Height - sh) / 2 + sh});
}

// Maps Value to the slider's 0 to 1 scale: hue 90 of 360 gives 0.25. The clamp puts a hue of -1 at
// the left end, and an empty range avoids the division. The counter stops the move from being read
// back as a new value.
void TColorComponentEdit::ShowSlider() {
  const double range = Maximum - Minimum;
  ++UpdateCount;
  Slider->SetPosition(range > 0 ? float(std::clamp((Value - Minimum) / range, 0.0, 1.0)) : 1.0f);
  --UpdateCount;
}

// Keeps Value exactly as given, neither rounded nor clamped, while the text shows the nearest
// whole number. Nothing is notified, so owners can call it freely while refreshing.
void TColorComponentEdit::SetValue(double value) {
  Value = value;
  ++UpdateCount;
  Edit->SetText(IntToText(int32_t(std::nearbyint(value))));
  FLastText = Edit->GetText();
  --UpdateCount;
  ShowSlider();
}

void TColorComponentEdit::ValueFromEdit() {
  // A text outside the range stays in the edit until it is left, but only the clamped
  // value goes on.
  int32_t n = 0;
  // Text that is not a number leaves the last Value in force. With a range of 0 to 255, typing 300
  // gives a Value of 255.
  if (!ParseInt32(Edit->GetText(), n)) return;
  Value = std::clamp(double(n), Minimum, Maximum);
}

void TColorComponentEdit::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  // Events caused by this control's own writes end here; without this check the edit and the
  // slider would keep answering each other.
  if (UpdateCount > 0) return;
  if (sender == Edit->Editor && value == fnFocusChanged) {
    if (Edit->Editor->Focused) Edit->Editor->SelectAll();
    return;
  }
  if (sender == Edit->Editor && value == fnContentChanged) {
    const std::u16string text = Edit->GetText();
    if (text == FLastText) return;  // a selection change
    FLastText = text;
    ValueFromEdit();
    ShowSlider();
    Notify(fnContentChanged);
  } else if (sender == Slider && value == fnContentChanged) {
    Value = Slider->Position * (Maximum - Minimum) + Minimum;
    ++UpdateCount;
    Edit->SetText(IntToText(int32_t(std::nearbyint(Value))));
    FLastText = Edit->GetText();
    --UpdateCount;
    // Reading the text back makes Value agree with what is displayed. At position 0.5 of 0 to 255
    // the slider gives 127.5, the edit shows 128, and 128 becomes the Value.
    ValueFromEdit();  // the slider's value is whole, as the edit shows it
    Notify(fnContentChanged);
  }
}

// ---- Edits panel ------------------------------------------------------------------------

TFrameColorPanel_Edits::TFrameColorPanel_Edits(TDrawFrame* frame) : TFrameControl(frame) {
  Margin = TruncScale(this, 10);
  auto add = [this](const char16_t* key, const char16_t* def, double max) {
    auto* e = AddChild<TColorComponentEdit>(this, Translate(u"ColorForm", key, def), 0.0, max);
    e->GetEvents()->Subscribe(fnContentChanged, this);
    return e;
  };
  Red = add(u"red", u"R:", 255);
  Green = add(u"green", u"G:", 255);
  Blue = add(u"blue", u"B:", 255);
  Hue = add(u"hue", u"H:", 360);
  Hue->SetName(u"edit_hue");
  Saturation = add(u"saturation", u"S:", 100);
  Brightness = add(u"brightness", u"B:", 100);
  HexLabel = AddCaption(this, Translate(u"ColorForm", u"hex", u"#:"));
  HexEdit = AddEdit(this);
  HexEdit->Editor->GetEvents()->SubscribeMany({fnContentChanged, fnFocusChanged}, this);
  // Needs the six component edits and the hex edit to exist, as it writes to them all.
  SetColor(Color);
}

void TFrameColorPanel_Edits::Resized() {
  Layout();
  TFrameControl::Resized();
}

// Zero means not measured yet. Layout computes both preferred sizes, and ShowAlpha resets them
// because the alpha field changes the last row.
int32_t TFrameColorPanel_Edits::GetPreferredWidth() {
  if (!PrefWidth) Layout();
  return PrefWidth;
}

int32_t TFrameColorPanel_Edits::GetPreferredHeight(int32_t) {
  if (!PrefHeight) Layout();
  return PrefHeight;
}

void TFrameColorPanel_Edits::Layout() {
  const int32_t m = Margin;
  TColorComponentEdit* rows[6] = {Red, Green, Blue, Hue, Saturation, Brightness};
  // All component labels take the width of the red label.
  const int32_t labelWidth = Red->NaturalLabelWidth() + m;
  int32_t y = 0, minWidth = 0;
  for (int32_t i = 0; i < 6; ++i) {
    TColorComponentEdit* e = rows[i];
    // Set directly because SetLabelWidth would lay the row out at once, with its old bounds.
    e->LabelWidth = labelWidth;
    const int32_t h = e->GetPreferredHeight(0);
    e->SetBounds(TRect{0, y, std::max(Width, 1), y + h});
    // Room for a slider that can be aimed at a value.
    minWidth = std::max(minWidth, e->LabelWidth + e->EditWidth() + 2 * m + TruncScale(this, 100));
    y += h + m;
    // An extra margin separates the RGB rows from the HSV rows. With rows 20 high and m 10 they
    // start at 0, 30, 60, 100, 130 and 160, and the hex row follows at 200.
    if (i == 2) y += m;
  }
  y += m;
  const int32_t hexWidth = std::max(TruncScale(this, 75), HexEdit->GetPreferredWidth());
  const int32_t eh = HexEdit->GetPreferredHeight(hexWidth);
  const int32_t hexX = labelWidth;
  HexEdit->SetBounds(TRect{hexX, y, hexX + hexWidth, y + eh});
  HexLabel->SetPosition(hexX - m - HexLabel->Width, y + (eh - HexLabel->Height) / 2);
  int32_t right = hexX + hexWidth;
  if (AlphaEdit) {
    const int32_t ax = right + m + AlphaLabel->Width + m, aw = Red->EditWidth();
    AlphaLabel->SetPosition(right + m, y + (eh - AlphaLabel->Height) / 2);
    AlphaEdit->SetBounds(TRect{ax, y, ax + aw, y + eh});
    right = ax + aw;
  }
  PrefWidth = std::max(minWidth, right);
  PrefHeight = y + eh;
}

void TFrameColorPanel_Edits::ShowAlpha(bool flag) {
  // Asking for the current state does nothing, so the field is never created or deleted twice.
  if (flag == (AlphaEdit != nullptr)) return;
  if (flag) {
    AlphaLabel = AddCaption(this, Translate(u"ColorForm", u"alpha", u"A:"));
    AlphaEdit = AddEdit(this);
    TSpinEditHelper* spin = GetSpinEditHelper(AlphaEdit);
    spin->SetValueKind(svkInteger);
    spin->SetRange(0, 255);
    // The field starts with the alpha of Color, and its text is remembered, so the first event
    // with the same text does not count as an edit.
    ++UpdateCount;
    AlphaEdit->SetText(IntToText(AlphaOf(Color)));
    FLastAlpha = AlphaEdit->GetText();
    --UpdateCount;
    AlphaEdit->Editor->GetEvents()->SubscribeMany({fnContentChanged, fnFocusChanged}, this);
  } else {
    AlphaEdit->Editor->GetEvents()->UnsubscribeAll(this);
    TRefObject::Free(DeleteChild(AlphaEdit->Index));
    TRefObject::Free(DeleteChild(AlphaLabel->Index));
    AlphaEdit = nullptr;
    AlphaLabel = nullptr;
    // Without the field the colour is opaque, in line with GetAlpha, which then returns 255. The
    // earlier alpha is not kept for the next time the field is shown.
    Color |= 0xFF000000u;
  }
  PrefWidth = PrefHeight = 0;
  Layout();
}

// Reads the live text, so a value still being typed counts. Text that is not a number falls back
// to the alpha stored in Color, and 300 counts as 255.
int32_t TFrameColorPanel_Edits::GetAlpha() const {
  if (!AlphaEdit) return 255;
  int32_t n = 255;
  if (!ParseInt32(AlphaEdit->GetText(), n)) n = AlphaOf(Color);
  return std::clamp(n, 0, 255);
}

// Sets the alpha without notifying. While the field is hidden the argument is ignored and the
// colour stays opaque.
void TFrameColorPanel_Edits::SetAlpha(int32_t alpha) {
  alpha = std::clamp(alpha, 0, 255);
  Color = (Color & 0xFFFFFFu) | (uint32_t(AlphaEdit ? alpha : 255) << 24);
  if (!AlphaEdit) return;
  ++UpdateCount;
  AlphaEdit->SetText(IntToText(alpha));
  FLastAlpha = AlphaEdit->GetText();
  --UpdateCount;
}

std::u16string TFrameColorPanel_Edits::HexText(TFColorA color) {
  // Alpha is forced to 255 so that it cannot influence the text. The first character is cut off
  // because the label shows the sign, and the readers of this field put "#" back before parsing.
  return ColorToText(color | 0xFF000000u, cfHex, false).GetText().substr(1);
}

void TFrameColorPanel_Edits::ShowRGB() {
  ++UpdateCount;
  Red->SetValue(RedOf(Color));
  Green->SetValue(GreenOf(Color));
  Blue->SetValue(BlueOf(Color));
  --UpdateCount;
}

// Saturation and brightness go from 0..1 to percent. For 0xFF804040 the brightness is 128 / 255,
// so Value is about 50.2 while the edit shows 50; FromHSVEdits then calculates with the finer
// value.
void TFrameColorPanel_Edits::ShowHSVOf() {
  double h, s, v;
  RGBToHSV(FColorAToFColor(Color), h, s, v);
  ++UpdateCount;
  Hue->SetValue(h);  // a grey shows -1
  Saturation->SetValue(s * 100);
  Brightness->SetValue(v * 100);
  --UpdateCount;
}

void TFrameColorPanel_Edits::ShowHex() {
  ++UpdateCount;
  HexEdit->SetText(HexText(Color));
  FLastHex = HexEdit->GetText();
  --UpdateCount;
}

// The alpha of the argument is ignored: the result takes the alpha field's value, or 255 without
// the field. Use SetAlpha to change it. No notification is sent.
void TFrameColorPanel_Edits::SetColor(TFColorA color) {
  Color = (color & 0xFFFFFFu) | (uint32_t(GetAlpha()) << 24);
  ShowRGB();
  ShowHSVOf();
  ShowHex();
}

// Refreshes RGB and hex but leaves the HSV edits alone. Deriving them again from the rounded RGB
// would shift them, and a grey would lose the hue the user has set.
void TFrameColorPanel_Edits::FromHSVEdits() {
  const TFColor c = HSVColor(Hue->Value, Saturation->Value / 100, Brightness->Value / 100);
  Color = FColorToFColorA(c, AlphaOf(Color));
  ShowRGB();
  ShowHex();
}

void TFrameColorPanel_Edits::SetHSV(double hue, double saturation, double value) {
  ++UpdateCount;
  Brightness->SetValue(value * 100);
  Saturation->SetValue(saturation * 100);
  Hue->SetValue(hue);
  // The coordinates themselves, not what the edits round them to.
  Brightness->Value = value * 100;
  Saturation->Value = saturation * 100;
  Hue->Value = hue;
  --UpdateCount;
  FromHSVEdits();
}

// Returns the stored coordinates instead of deriving them from the colour, so a hue set through
// SetHSV survives zero saturation. After SetColor with a grey, the hue is -1.
void TFrameColorPanel_Edits::GetHSV(double& hue, double& saturation, double& value) const {
  hue = Hue->Value;
  saturation = Saturation->Value / 100;
  value = Brightness->Value / 100;
}

TFColorA TFrameColorPanel_Edits::GetColor() const { return (Color & 0xFFFFFFu) | (uint32_t(GetAlpha()) << 24); }

void TFrameColorPanel_Edits::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (value == fnFocusChanged) {
    if (sender == HexEdit->Editor && !HexEdit->Editor->Focused) {
      // Leaving the field writes the canonical form of what it reads as.
      const TFColorA parsed = ParseColorText(TByteString::FromText(u"#" + HexEdit->GetText()), Color);
      // Rewrites the text only if it differs from the canonical form. Color is not touched here,
      // and FLastHex is updated so that the new text does not count as typing.
      if (HexText(parsed) != HexEdit->GetText()) {
        ++UpdateCount;
        HexEdit->SetText(HexText(parsed));
        FLastHex = HexEdit->GetText();
        --UpdateCount;
      }
    } else if (AlphaEdit && sender == AlphaEdit->Editor && AlphaEdit->Editor->Focused) {
      AlphaEdit->Editor->SelectAll();
    } else if (sender == HexEdit->Editor && HexEdit->Editor->Focused) {
      HexEdit->Editor->SelectAll();
    }
    return;
  }
  // Focus events are handled above this check, so they work even during an update; content changes
  // made by the panel itself stop here.
  if (value != fnContentChanged || UpdateCount > 0) return;
  if (sender == Red || sender == Green || sender == Blue) {
    const uint32_t v = uint32_t(std::nearbyint(static_cast<TColorComponentEdit*>(sender)->Value));
    const int32_t shift = sender == Red ? 16 : sender == Green ? 8 : 0;
    // Replaces one byte of the colour. Green 0x80 in 0xFF102030 clears bits 8 to 15 to give
    // 0xFF100030, then yields 0xFF108030. The value must lie within 0 to 255, or it would spill
    // into the next channel; the edit's range ensures that.
    Color = (Color & ~(0xFFu << shift)) | (v << shift);
    ShowHSVOf();
    ShowHex();
    Notify(fnContentChanged);
  } else if (sender == Hue || sender == Saturation || sender == Brightness) {
    FromHSVEdits();
    Notify(fnContentChanged);
  } else if (sender == HexEdit->Editor) {
    const std::u16string text = HexEdit->GetText();
    // An unchanged text means that only the selection moved. The hex edit is not rewritten while
    // it is being typed in; the canonical form waits until focus leaves.
    if (text == FLastHex) return;
    FLastHex = text;
    Color = (ParseColorText(TByteString::FromText(u"#" + text), GlobalDefaultColor) & 0xFFFFFFu) |
            (uint32_t(GetAlpha()) << 24);
    ShowRGB();
    ShowHSVOf();
    Notify(fnContentChanged);
  } else if (AlphaEdit && sender == AlphaEdit->Editor) {
    const std::u16string text = AlphaEdit->GetText();
    if (text == FLastAlpha) return;
    FLastAlpha = text;
    Color = (Color & 0xFFFFFFu) | (uint32_t(GetAlpha()) << 24);
    Notify(fnContentChanged);
  }
}

// ---- Pipette ----------------------------------------------------------------------------

TFramePipette::TFramePipette(TDrawFrame* frame) : TFrameControl(frame) {
  static const int32_t kSizes[4] = {20, 25, 30, 40};
  // The display scale level picks one of four icon sizes. If the picture cannot be loaded, Icon
  // stays null: nothing is drawn and no magnifier opens, but picking still works.
  if (TDirectBitmap* b = LoadColorPicture(u"pipette" + IntToText(kSizes[ColorPictureLevel(this)])))
    Icon = ImageFromBitmap(b, true, u"");
}

void TFramePipette::Destroy() {
  CloseMagnifier();
  // The listed controls are not owned and may live on, so their subscriptions to this object must
  // end here.
  for (TFrameControl* c : Hidden)
    if (c->Events) c->Events->Unsubscribe(fnDestroyed, this);
  Hidden.clear();
  TRefObject::Free(Icon);
  Icon = nullptr;
  TRefObject::Free(BackTransform);
  BackTransform = nullptr;
  TFrameControl::Destroy();
}

void TFramePipette::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  // A control that dies early leaves the list, which otherwise would make ShowHidden call into a
  // deleted object. The cast pointer is only compared, never used.
  if (value == fnDestroyed) std::erase(Hidden, static_cast<TFrameControl*>(sender));
}

void TFramePipette::AddHiddenControl(TFrameControl* control) {
  if (!control || std::find(Hidden.begin(), Hidden.end(), control) != Hidden.end()) return;
  Hidden.push_back(control);
  control->GetEvents()->Subscribe(fnDestroyed, this);
}

void TFramePipette::Resized() {
  // Created at the first resize, as the constructor does not make it; later calls only adjust its
  // bounds.
  if (!Bevel) {
    Bevel = CreateFrameBevel(CreateChildFrame(), 0);
    TRefObject::Release(Bevel);
  }
  Bevel->SetBounds(TRect{0, 0, Width, Height});
  TFrameControl::Resized();
}

void TFramePipette::Paint(TDrawSurface* surface) {
  const TFColorA frame = GetStyles()->Shadow3D | 0xFF000000u;
  surface->FillRectAlpha(TRect{0, 0, Width, 1}, frame);
  surface->FillRectAlpha(TRect{0, Height - 1, Width, Height}, frame);
  surface->FillRectAlpha(TRect{0, 1, 1, Height - 1}, frame);
  surface->FillRectAlpha(TRect{Width - 1, 1, Width, Height - 1}, frame);
  if (Icon)
    surface->DrawImageAt(Icon, TRect{0, 0, Width, Height}, (Width - Icon->Width()) / 2, (Height - Icon->Height()) / 2);
}

// Gives every listed control the same visibility; the state it had before the press is not
// remembered.
void TFramePipette::ShowHidden(bool shown) {
  for (TFrameControl* c : Hidden) c->SetVisible(shown);
}

void TFramePipette::OpenMagnifier(TPoint screen) {
  if (!Icon) return;
  if (!Magnifier) {
    Magnifier = Create<TDragForm>(nullptr);
    if (TBitmap* b = Icon->GetBitmap()) {
      // The drag form gets a copy of its own, so that freeing it leaves the pipette's icon intact.
      auto* copy = Create<TDirectBitmap>(b->Width(), b->Height(), pfA8R8G8B8);
      copy->CopyFrom(b);
      Magnifier->SetImage(ImageFromBitmap(copy, true, u""));
    }
  }
  // Beside the pointer, up and to the right, so it never covers the pixel picked.
  Magnifier->MoveToPoint(TPoint{screen.x + Icon->Width() / 2 + 1, screen.y - Icon->Height() / 2 - 1}, true);
}

void TFramePipette::CloseMagnifier() {
  if (!Magnifier) return;
  TRefObject::Free(Magnifier);
  Magnifier = nullptr;
}

// A pick lasts from the left press until a button is released, with FPicking marking the time
// between. Each press, move and release takes a colour and notifies, so listeners can follow the
// pointer live.
void TFramePipette::MouseEvent(TFrameMouseData* m) {
  TFrameControl::MouseEvent(m);
  if (IsLeftPress(m)) {
    FPicking = true;
    // The listed controls are hidden before the first capture, because PickAt reads the screen
    // itself and would otherwise pick the colour of a control lying over the target.
    ShowHidden(false);
    m->Cursor = crCross;
    OpenMagnifier(m->ScreenPos);
    PickAt(m->ScreenPos);
  } else if (FPicking && m->Kind == mkMove && (m->Bits & mbLeft)) {
    m->Cursor = crCross;
    OpenMagnifier(m->ScreenPos);
    PickAt(m->ScreenPos);
  } else if (FPicking && m->Kind == mkUp) {
    FPicking = false;
    // The last colour is taken before the hidden controls return, as they could cover the pixel
    // under the pointer.
    PickAt(m->ScreenPos);
    CloseMagnifier();
    ShowHidden(true);
  }
}

void TFramePipette::MouseLeave(TDrawFrame* frame) {
  // Only the magnifier goes. FPicking stays set, so a later move with the left button held creates
  // it again, and the release still brings the hidden controls back.
  CloseMagnifier();
  TFrameControl::MouseLeave(frame);
}

// Captures a single pixel of the screen, converts it if colour management is active, stores it in
// Picked and notifies, even if the colour is the same or the capture failed.
void TFramePipette::PickAt(TPoint p) {
  TFColor picked;  // black when the screen cannot be read
  if (TImage* image = CaptureScreenRect(TRect{p.x, p.y, p.x + 1, p.y + 1})) {
    TBitmap* bitmap = image->GetBitmap();
    // The screen capture gives 24-bit pictures; 32-bit ones are read the same way.
    const int32_t bits = bitmap && bitmap->Format() ? bitmap->Format()->BytesPerPixel * 8 : 0;
    if (bitmap && bitmap->Width() >= 1 && bitmap->Height() >= 1 && (bits == 24 || bits == 32)) {
      bitmap->ReadRow24(&picked, 0, 0, 0, 1);
      if (ColorConversionActive(ColorManaged)) {
        if (!FTransformMade) {
          // The flag is set before the attempt, so a transform that cannot be created is not tried
          // again at every mouse move; the raw screen colour is used then.
          FTransformMade = true;
          BackTransform = CreateColorTransform(GetWorkingColorProfile(), GetBuiltinColorProfile(u"sRGB"));
        }
        if (BackTransform) {
          // The transform works on bitmaps, so the colour makes a round trip through a picture of
          // one pixel.
          auto* one = Create<TDirectBitmap>(1, 1, pfA8R8G8B8);
          one->Row32(0)[0] = FColorToFColorA(picked, 255);
          BackTransform->Apply(one);
          picked = FColorAToFColor(one->Row32(0)[0]);
          TRefObject::Free(one);
        }
      }
    }
    // The bitmap was obtained from the image, so the image may go only after the pixel has been
    // read.
    TRefObject::Free(image);
  }
  Picked = picked;
  Notify(fnContentChanged);
}

}  // namespace qv
