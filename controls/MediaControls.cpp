/*
 * Builds and runs two picture-based controls, a button drawn from a strip of cells and a position
 * bar with a thumb. The two Create functions load a built-in picture, resize it through nine
 * slices where the form's scale asks for it, and hand it to the control, which owns it from then
 * on. The bitmap helpers return new bitmaps that the caller frees, and null stands for a picture
 * that could not be made; the controls then simply draw without it. Painting uses cached images,
 * the dimmed icon and the track, which are dropped when the strip, cell or size they were made for
 * changes.
 */
#include "controls/MediaControls.h"

#include <algorithm>
#include <cmath>

#include "controls/ControlStyles.h"
#include "controls/RoundedBars.h"
#include "controls/StylesStore.h"
#include "core/FileStreams.h"
#include "imaging/Bitmap.h"
#include "imaging/BmpLoader.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "slide_render/NineSlice.h"

namespace qv {

namespace {

constexpr int32_t kBorder = 3;

// Takes over the bitmap passed in: it is either returned as it is or freed after its pixels are
// copied, so callers must go on with the result only.
TDirectBitmap* ToArgb(TBitmap* bitmap) {
  if (!bitmap) return nullptr;
  auto* direct = dynamic_cast<TDirectBitmap*>(bitmap);
  if (direct && direct->Format() == pfA8R8G8B8) return direct;
  auto* converted = Create<TDirectBitmap>(bitmap->Width(), bitmap->Height(), pfA8R8G8B8);
  converted->CopyFrom(bitmap);
  TRefObject::Free(bitmap);
  return converted;
}

// Draws source (a part of a bitmap) through nine slices into dest of the target.
void DrawSliced(TSysBitmap* target, const TRect& dest, TBitmap* source, const TRect& part) {
  // The part is copied into a bitmap of its own, so the slices are cut from this cell alone and
  // the neighbouring cells of a strip cannot bleed into its stretched edges.
  auto* cell = Create<TDirectBitmap>(part.right - part.left, part.bottom - part.top, pfA8R8G8B8);
  cell->CopyRect(TRect{0, 0, cell->Width(), cell->Height()}, source, TPoint{part.left, part.top});
  T9Patch record;
  NineSliceSetImage(record, cell, kBorder, kBorder, kBorder, kBorder);
  NineSliceDraw(target, dest, record);
  // The record is cleared before the cell it was set from is freed.
  NineSliceClear(record);
  TRefObject::Free(cell);
}

// Frees the target after copying it, so the caller is left with one bitmap to own.
TDirectBitmap* CopyOut(TSysBitmap* target) {
  auto* result = Create<TDirectBitmap>(target->Width(), target->Height(), pfA8R8G8B8);
  result->CopyFrom(target);
  TRefObject::Free(target);
  return result;
}

// The callers here do not free the bitmap after this call; they own the image returned. Null
// passes through as null.
TImage* AsImage(TBitmap* bitmap) { return bitmap ? ImageFromBitmap(bitmap, true, u"") : nullptr; }

}  // namespace

TDirectBitmap* LoadMediaPicture(const char16_t* name) {
  TResourceStream* stream = LoadResourceStream(name);
  if (!stream) return nullptr;
  TDirectBitmap* bitmap = nullptr;
  // A picture that cannot be read counts as a missing one, and catching the exception here lets
  // the stream still be freed.
  try {
    bitmap = LoadBmpStream(stream, true);
  } catch (const std::exception&) {
    bitmap = nullptr;
  }
  TRefObject::Free(stream);
  return ToArgb(bitmap);
}

TDirectBitmap* ScaleStripCells(TBitmap* strip, int32_t cells, double scale) {
  if (!strip || cells < 1) return nullptr;
  const int32_t w = strip->Width() / cells, h = strip->Height();
  // Each cell is rounded on its own, so the new width stays an exact multiple of the cell count.
  // Five cells of 114 × 17 at 1.25 become 143 × 21 each, 715 wide; scaling the whole 570 would
  // give 713, which does not divide by 5.
  const int32_t sw = int32_t(std::lround(w * scale)), sh = int32_t(std::lround(h * scale));
  // A strip narrower than its cell count, or a scale that rounds a side to 0, gives null; the
  // strip stays the caller's.
  if (w < 1 || sw < 1 || sh < 1) return nullptr;
  TSysBitmap* target = CreateSysBitmap(sw * cells, sh, pfA8R8G8B8);
  if (!target) return nullptr;
  for (int32_t c = 0; c < cells; ++c)
    DrawSliced(target, TRect{c * sw, 0, (c + 1) * sw, sh}, strip, TRect{c * w, 0, (c + 1) * w, h});
  return CopyOut(target);
}

TDirectBitmap* NineSliceResize(TBitmap* source, int32_t width, int32_t height) {
  if (!source || width < 1 || height < 1) return nullptr;
  TSysBitmap* target = CreateSysBitmap(width, height, pfA8R8G8B8);
  if (!target) return nullptr;
  DrawSliced(target, TRect{0, 0, width, height}, source, TRect{0, 0, source->Width(), source->Height()});
  return CopyOut(target);
}

// ---- media button ----

void TFrameMediaButton::Destroy() {
  if (OwnsStrip) TRefObject::Free(Strip);
  Strip = nullptr;
  TRefObject::Free(FDimmedIcon);
  FDimmedIcon = nullptr;
  TStyledControl::Destroy();
}

void TFrameMediaButton::SetStrip(TBitmap* image, bool adopt, int32_t cells) {
  if (OwnsStrip) TRefObject::Free(Strip);
  Strip = nullptr;
  OwnsStrip = false;
  TRefObject::Free(FDimmedIcon);
  FDimmedIcon = nullptr;
  // IconCell is never negative, so -1 makes the next disabled paint build the dimmed icon anew.
  FDimmedCell = -1;
  // At least 1, because CellWidth divides by it.
  CellCount = std::max(cells, 1);
  if (image) {
    // Without adopt the caller keeps its own reference, and this extra one goes with the bitmap
    // into the adaptation.
    if (!adopt) TRefObject::AddRef(image);
    TBitmap* adapted = GetStyles()->Store->AdaptBitmap(image);
    Strip = AsImage(adapted);
    OwnsStrip = Strip != nullptr;
  }
  // The size passed does not matter when there is a strip: ConstrainSize replaces it with the size
  // of one cell.
  SetSize(Width, Height);
  Invalidate();
}

void TFrameMediaButton::SetImageIndex(int32_t index) {
  if (index == ImageIndex) return;
  ImageIndex = index;
  Invalidate();
}

void TFrameMediaButton::SetHoverOnly(bool flag) {
  if (flag == HoverOnly) return;
  HoverOnly = flag;
  Invalidate();
}

int32_t TFrameMediaButton::CellWidth() const { return Strip ? Strip->Width() / CellCount : 0; }

int32_t TFrameMediaButton::IconCell() const {
  // The first two cells are backgrounds, so icon 0 is cell 2. In a strip of five, index 2 gives
  // cell 4 and index 7 is held at 4 too. The sum is made in 64 bits so that a very large index
  // cannot overflow before it is clamped.
  const int64_t cell = int64_t(ImageIndex) + 2;
  return int32_t(std::clamp<int64_t>(cell, 0, CellCount - 1));
}

void TFrameMediaButton::ConstrainSize(int32_t& width, int32_t& height) {
  if (Strip) {
    width = CellWidth();
    height = Strip->Height();
  }
  TStyledControl::ConstrainSize(width, height);
}

void TFrameMediaButton::GetPaintRect(TRect& rect) {
  TStyledControl::GetPaintRect(rect);
  if (IsDown() && IsEnabled()) {
    // The pressed icon is drawn one pixel right and down, outside the control's own rectangle, so
    // the painted area grows by that pixel.
    rect = RectUnion(rect, TRect{0, 0, Width + 1, Height + 1});
  }
}

void TFrameMediaButton::DrawCell(TDrawSurface* surface, int32_t cell, int32_t x, int32_t y) {
  const int32_t w = CellWidth();
  // The whole strip is placed so that the wanted cell falls on x, and the rectangle cuts off the
  // rest: cell 2 of width 114 at x = 0 puts the strip at -228.
  surface->DrawImageAt(Strip, TRect{x, y, x + w, y + Strip->Height()}, x - cell * w, y);
}

void TFrameMediaButton::Paint(TDrawSurface* surface) {
  if (!Strip || CellWidth() < 1) return;
  const bool enabled = IsEnabled();
  const int32_t icon = IconCell();
  if (enabled && IsDown()) {
    DrawCell(surface, 1, 0, 0);
    const int32_t offset = NoPressOffset ? 0 : 1;
    DrawCell(surface, icon, offset, offset);
    return;
  }
  // With HoverOnly the background shows only under the pointer, while the icon is drawn either
  // way.
  if (!HoverOnly || IsHot()) DrawCell(surface, 0, 0, 0);
  if (enabled) {
    DrawCell(surface, icon, 0, 0);
    return;
  }
  // The dimmed copy is kept per cell, so repeated paints of a disabled button do not build it
  // again.
  if (FDimmedCell != icon) {
    TRefObject::Free(FDimmedIcon);
    FDimmedIcon = nullptr;
    const int32_t w = CellWidth(), h = Strip->Height();
    auto* dim = Create<TDirectBitmap>(w, h, pfA8R8G8B8);
    dim->CopyRect(TRect{0, 0, w, h}, Strip->GetBitmap(), TPoint{icon * w, 0});
    for (int32_t y = 0; y < h; ++y) {
      uint32_t* row = dim->Row32(y);
      // Only the alpha byte changes: 0xFF204060 becomes 0x7F204060.
      for (int32_t x = 0; x < w; ++x) row[x] = (row[x] & 0x00FFFFFFu) | (uint32_t(AlphaOf(row[x]) / 2) << 24);
    }
    FDimmedIcon = AsImage(dim);
    FDimmedCell = icon;
  }
  if (FDimmedIcon) surface->DrawImageAt(FDimmedIcon, TRect{0, 0, Width, Height}, 0, 0);
}

void TFrameMediaButton::MouseEvent(TFrameMouseData* m) {
  TFrameControl::MouseEvent(m);
  TrackMouse(m);
}

TFrameMediaButton* CreateMediaButton(TDrawFrame* frame, int32_t kind) {
  auto* button = Create<TFrameMediaButton>(frame);
  const bool small = kind == mkStripSmall;
  // The count has to match the picture loaded below, since nothing in the strip itself tells where
  // a cell ends.
  const int32_t cells = small ? 5 : 6;
  TDirectBitmap* strip = LoadMediaPicture(small ? u"mediastrip1" : u"mediastrip");
  const float scale = ScaleOf(button);
  if (strip && std::fabs(scale - 1.0f) > 0.0001f) {
    // Scaling makes a new bitmap, so the loaded one is freed here. If scaling fails the button is
    // still returned, without a strip, and paints nothing.
    TDirectBitmap* scaled = ScaleStripCells(strip, cells, scale);
    TRefObject::Free(strip);
    strip = scaled;
  }
  if (strip) button->SetStrip(strip, true, cells);
  return button;
}

// ---- tracker ----

void TFrameMediaTracker::Destroy() {
  if (OwnsThumb) TRefObject::Free(Thumb);
  Thumb = nullptr;
  TRefObject::Free(TrackImage);
  TrackImage = nullptr;
  TFrameControl::Destroy();
}

void TFrameMediaTracker::SetThumb(TImage* image) {
  // The tracker takes over the image it is given; the previous thumb is freed before the new one
  // is stored.
  if (OwnsThumb) TRefObject::Free(Thumb);
  Thumb = image;
  OwnsThumb = image != nullptr;
  SetSize(Width, Height);
  Invalidate();
}

int32_t TFrameMediaTracker::ThumbUnits() const {
  if (!Thumb) return 0;
  const int32_t steps = std::max(SubSteps, 1);
  const int32_t room = std::max(Width - Thumb->Width(), 0);
  // With a width of 210, a thumb of 10 and 4 substeps, position 0.333 gives 200 × 0.333 × 4 = 266
  // units, which ThumbLeft turns into 66.5 pixels.
  return int32_t(std::lround(double(room) * Position * steps));
}

float TFrameMediaTracker::ThumbLeft() const { return float(ThumbUnits()) / float(std::max(SubSteps, 1)); }

void TFrameMediaTracker::SetPosition(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  if (std::fabs(x - Position) < 0.0000001f) return;
  const int32_t before = ThumbUnits();
  Position = x;
  // The exact position is stored in any case, but listeners and the screen hear of it only when
  // the thumb visibly moves. With 200 pixels of room and whole steps, going from 0.500 to 0.501
  // stays at 100 and is silent.
  if (ThumbUnits() != before) {
    Invalidate();
    Notify(fnContentChanged);
  }
}

void TFrameMediaTracker::SetSubSteps(int32_t n) {
  SubSteps = std::max(n, 0);
  Invalidate();
}

int32_t TFrameMediaTracker::GetPreferredWidth() { return Thumb ? Thumb->Width() : Width; }

int32_t TFrameMediaTracker::GetPreferredHeight(int32_t) {
  return std::max(TrackHeight(), Thumb ? Thumb->Height() : 0);
}

void TFrameMediaTracker::ConstrainSize(int32_t& width, int32_t& height) {
  if (Thumb) {
    width = std::max(width, Thumb->Width());
    height = std::max(height, Thumb->Height());
  }
  TFrameControl::ConstrainSize(width, height);
}

void TFrameMediaTracker::Resized() {
  // The cached track was drawn for the old size; the next Paint makes a new one.
  TRefObject::Free(TrackImage);
  TrackImage = nullptr;
  TFrameControl::Resized();
}

int32_t TFrameMediaTracker::TrackHeight() {
  // Cut down to whole pixels: a scale of 1.25 gives 7, not 7.5.
  return int32_t(6 * GetStyles()->ScaleY);
}

TRect TFrameMediaTracker::TrackRect() {
  const int32_t h = TrackHeight();
  const int32_t top = (Height - h) / 2;
  int32_t left = 1, right = Width - 1;
  if (InsetTrack && Thumb) {
    const int32_t tw = Thumb->Width();
    // The inset track ends near the thumb's middle at both extremes. For a width of 200 and a
    // thumb of 11 it runs from 4 to 195, while the thumb's middle travels from 5.5 to 194.5.
    left = tw / 2 - 1;
    right = Width - (tw - tw / 2 - 2) - 1;
  }
  return TRect{left, top, right, top + h};
}

void TFrameMediaTracker::Paint(TDrawSurface* surface) {
  if (!NoTrack) {
    const TRect r = TrackRect();
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    // The rectangle also depends on InsetTrack, the thumb and the style's scale, so a size check
    // is needed besides the one in Resized.
    if (TrackImage && (TrackImage->Width() != w || TrackImage->Height() != h)) {
      TRefObject::Free(TrackImage);
      TrackImage = nullptr;
    }
    if (!TrackImage && w > 0 && h > 0) {
      TStylesStore* store = GetStyles()->Store;
      TrackImage = CreateRoundedBarImage(w, h, h / 4.0f, store->ReadColor(u"ScrollDef", store->RampColor(0.3f)));
    }
    if (TrackImage) surface->DrawImageAt(TrackImage, r, r.left, r.top);
  }
  // A disabled tracker shows its track without a thumb.
  if (!Thumb || !IsEnabled()) return;
  const TRect all{0, 0, Width, Height};
  // Below 2 substeps a unit is one whole pixel and can be used as a position directly; finer steps
  // need the drawing call that takes a fractional position.
  if (SubSteps < 2) {
    surface->DrawImageAt(Thumb, all, ThumbUnits(), 0);
  } else {
    TDrawImageParams params;
    InitDrawImageParams(params);
    params.Position = TFloatPoint{ThumbLeft(), 0};
    surface->DrawImageParams(Thumb, all, params);
    ReleaseDrawImageParams(params);
  }
}

void TFrameMediaTracker::MoveThumbTo(int32_t x) {
  const int32_t room = Width - Thumb->Width();
  // Puts the thumb's middle under the pointer: with a width of 210 and a thumb of 10, x = 105
  // gives (105 - 5) / 200 = 0.5. Without room to move, the position is 0. Thumb must be set, which
  // MouseEvent checks first.
  SetPosition(room > 0 ? (float(x) - Thumb->Width() * 0.5f) / float(room) : 0.0f);
}

void TFrameMediaTracker::MouseEvent(TFrameMouseData* m) {
  TFrameControl::MouseEvent(m);
  if (!Thumb) return;
  const bool othersHeld = (m->Bits & (mbRight | mbMiddle)) != 0;
  if (m->Kind == mkDown && m->Button == mbtLeft && !othersHeld && IsEnabled()) {
    Dragging = true;
    const float before = Position;
    MoveThumbTo(m->X);
    // SetPosition says nothing when the position stays the same, so the start of the drag is
    // reported here.
    if (Position == before) Notify(fnContentChanged);
  } else if (Dragging && m->Kind == mkMove && m->Captured && (m->Bits & mbLeft)) {
    MoveThumbTo(m->X);
  } else if (Dragging && m->Kind == mkUp) {
    // Cleared before the last move, so listeners notified by it already see the drag as over.
    Dragging = false;
    const float before = Position;
    MoveThumbTo(m->X);
    if (Position == before) Notify(fnContentChanged);
  }
}

void TFrameMediaTracker::EnabledChanged() {
  if (!IsEnabled() && Dragging) {
    // A tracker disabled in the middle of a drag ends it at once, so a later button-up is not
    // taken for its end.
    Dragging = false;
    Notify(fnContentChanged);
  }
  Invalidate();
  TFrameControl::EnabledChanged();
}

TFrameMediaTracker* CreateMediaTracker(TDrawFrame* frame, double xFactor, double yFactor) {
  auto* tracker = Create<TFrameMediaTracker>(frame);
  const int32_t percent = int32_t(std::lround(100.0 * ScaleOf(tracker)));
  // The largest picture not above the scale is taken: up to 124 percent the 100 one, 125 to 149
  // the 125 one, from 150 the 150 one. Below 100 percent the thumb keeps its size unless a factor
  // differs from 1.
  const int32_t imagePercent = percent <= 124 ? 100 : percent > 149 ? 150 : 125;
  const char16_t* name = imagePercent == 100 ? u"trackthumb100" : imagePercent == 125 ? u"trackthumb125" : u"trackthumb150";
  TDirectBitmap* thumb = LoadMediaPicture(name);
  if (thumb && (imagePercent < percent || xFactor != 1.0 || yFactor != 1.0)) {
    // Rounded first and then divided as integers, so the result is cut down: a picture 12 wide at
    // 110 percent gives 1320 / 100 = 13.
    const int32_t w = int32_t(std::lround(thumb->Width() * percent * xFactor)) / imagePercent;
    const int32_t h = int32_t(std::lround(thumb->Height() * percent * yFactor)) / imagePercent;
    TDirectBitmap* resized = NineSliceResize(thumb, w, h);
    TRefObject::Free(thumb);
    thumb = resized;
  }
  if (thumb) {
    TStylesStore::TintBitmap(thumb, tracker->GetStyles()->SelectionFill);
    tracker->SetThumb(AsImage(thumb));
  }
  return tracker;
}

}  // namespace qv
