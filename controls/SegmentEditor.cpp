/*
 * Draws a strip with two handles and a position marker and turns mouse drags on them into values
 * between 0 and Length. ValueToX and XToValue convert between values and pixels, and PartRect
 * builds the rectangles that both drawing and hit testing use, so the two agree. The setters clamp
 * a value and mark the strip dirty; Paint then has GetRendering redraw the cached bitmap and its
 * image, but only when they are out of date. A drag runs from OnDragStarted through OnChanged for
 * its moves to OnDragEnded, with DragPart holding the grabbed part in between.
 */
#include "controls/SegmentEditor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "codecs/SysPngLoader.h"
#include "controls/ControlStyles.h"
#include "controls/StylesStore.h"
#include "imaging/Bitmap.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysImage.h"

namespace qv {

void RegisterSegmentPictureResources();  // generated from controls/pictures/seg*.png, folderopen.png

namespace {

const char16_t* const kMarkNames[5] = {u"segmarker", u"segstart", u"segend", u"segtrack", u"segsegment"};

// A copy of the bitmap at the size, bilinear; the source when the size is its own.
TDirectBitmap* ResizedCopy(TBitmap* source, int32_t width, int32_t height) {
  if (!source || width < 1 || height < 1) return nullptr;
  auto* out = Create<TDirectBitmap>(width, height, pfA8R8G8B8);
  // An equal size is copied without the filter. The result is still a new bitmap, so callers free
  // it and the source separately.
  if (source->Width() == width && source->Height() == height) {
    out->CopyRect(TRect{0, 0, width, height}, source, TPoint{0, 0});
    return out;
  }
  if (!ResizeBitmap(out, source)) {
    TRefObject::Free(out);
    return nullptr;
  }
  return out;
}

// Straight-alpha ARGB source over an opaque target, the source stretched into the
// rectangle (clipped to the target).
void DrawStretched(TDirectBitmap* target, TBitmap* source, const TRect& rect) {
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (!target || !source || w < 1 || h < 1) return;
  TDirectBitmap* sized = ResizedCopy(source, w, h);
  // The scaled copy lives only for this call. Clipping is done per pixel below, so a rectangle
  // reaching past the target's edges does no harm.
  if (!sized) return;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t ty = rect.top + y;
    if (ty < 0 || ty >= target->Height()) continue;
    const uint32_t* s = sized->Row32(y);
    uint32_t* t = target->Row32(ty);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t tx = rect.left + x;
      if (tx < 0 || tx >= target->Width()) continue;
      const uint32_t a = s[x] >> 24;
      if (a == 0) continue;
      // The result is forced opaque, which the next blend onto the same target relies on. Adding
      // 127 before dividing by 255 rounds to the nearest value: source 200 at alpha 128 over 100
      // gives (25600 + 12700 + 127) / 255 = 150.
      uint32_t out = 0xFF000000u;
      for (int32_t shift = 0; shift <= 16; shift += 8) {
        const uint32_t sc = (s[x] >> shift) & 0xFF, tc = (t[tx] >> shift) & 0xFF;
        out |= ((sc * a + tc * (255 - a) + 127) / 255) << shift;
      }
      t[tx] = out;
    }
  }
  TRefObject::Free(sized);
}

}  // namespace

TDirectBitmap* LoadSegmentPicture(const std::u16string& name) {
  static std::once_flag once;
  // Registration has to come before the lookup and runs once, however many pictures are loaded.
  std::call_once(once, [] { RegisterSegmentPictureResources(); });
  return LoadResourceBitmap32(name, &LoadPngStore);
}

TFrameSegmentEditor::TFrameSegmentEditor(TDrawFrame* frame, TSize size) : TFrameControl(frame) {
  TControlStyles* styles = GetStyles();
  for (int32_t i = 0; i < 5; ++i) {
    TDirectBitmap* picture = LoadSegmentPicture(kMarkNames[i]);
    // A missing picture leaves its mark nil. MarkWidth and MarkHeight then count it as 0 and
    // DrawStretched skips it, so the strip still works without it.
    if (!picture) continue;
    // The floor of 1 matters because ResizedCopy returns nil for sizes below 1. The unscaled
    // picture is freed right after; only the scaled copy is kept.
    TBitmap* mark = ResizedCopy(picture, std::max(1, Scale(picture->Width())), std::max(1, ScaleY(picture->Height())));
    TRefObject::Free(picture);
    // Only the two handles go through the style store; the bitmap it returns takes the place of
    // the scaled one in Marks.
    if (mark && (i == smStart || i == smEnd)) mark = styles->Store->AdaptBitmap(mark);
    Marks[i] = mark;
  }
  Background = styles->DefaultFill;
  SetSize(size.cx, size.cy);
}

void TFrameSegmentEditor::Destroy() {
  for (TBitmap*& mark : Marks) {
    TRefObject::Free(mark);
    mark = nullptr;
  }
  // The image made from the bitmap is released before the bitmap itself, as in GetRendering.
  TRefObject::Free(FRenderingImage);
  FRenderingImage = nullptr;
  TRefObject::Free(Rendering);
  Rendering = nullptr;
  TFrameControl::Destroy();
}

int32_t TFrameSegmentEditor::MarkWidth(int32_t i) const { return Marks[i] ? Marks[i]->Width() : 0; }
int32_t TFrameSegmentEditor::MarkHeight(int32_t i) const { return Marks[i] ? Marks[i]->Height() : 0; }

// Value 0 lies one start handle's width from the left edge and Length one end handle's width from
// the right, so both handles fit at the extremes. With a width of 220, handles of 10 and Length
// 10000, value 5000 gives 10 + 200 * 0.5 = 110.
int32_t TFrameSegmentEditor::ValueToX(int32_t value) {
  const double l = MarkWidth(smStart), r = MarkWidth(smEnd);
  const double x = std::nearbyint(l + (Width - l - r) * (static_cast<double>(value) / Length));
  // The division is in doubles, so a Length of 0 gives infinity or NaN instead of a trap, and both
  // end up as 0 here. The upper limit below keeps the cast within int32_t.
  if (!std::isfinite(x) || x < 0) return 0;
  return static_cast<int32_t>(std::min(x, 2147483647.0));
}

// The inverse of ValueToX: x 110 in a strip 220 wide with handles of 10 gives 10000 * (100 / 200)
// = 5000. An x beyond the track's right end gives more than Length, so callers clamp the result.
int32_t TFrameSegmentEditor::XToValue(int32_t x) {
  const double l = MarkWidth(smStart), r = MarkWidth(smEnd);
  const double v = std::nearbyint(Length * ((x - l) / (Width - l - r)));
  if (!std::isfinite(v) || v < 0) return 0;
  return static_cast<int32_t>(std::min(v, 2147483647.0));
}

// Three rows from the top: the position marker, then the track with the segment on it, then the
// two handles. The start handle ends at its value's x and the end handle begins at its own, so
// they do not overlap even when the segment is empty.
TRect TFrameSegmentEditor::PartRect(int32_t part) {
  const int32_t w0 = MarkWidth(smPosition), h0 = MarkHeight(smPosition), h3 = MarkHeight(smTrack);
  switch (part) {
    case sdPosition: {
      const int32_t x = ValueToX(Position) - w0 / 2;
      return TRect{x, 0, x + w0, h0};
    }
    case sdStart: {
      const int32_t right = ValueToX(SegmentStart);
      return TRect{right - MarkWidth(smStart), h0 + h3, right, h0 + h3 + MarkHeight(smStart)};
    }
    case sdEnd: {
      const int32_t left = ValueToX(SegmentEnd);
      return TRect{left, h0 + h3, left + MarkWidth(smEnd), h0 + h3 + MarkHeight(smEnd)};
    }
    case sdSegment: return TRect{ValueToX(SegmentStart), h0, ValueToX(SegmentEnd), h0 + h3};
    // The track cannot be dragged and has no sd constant, so it is asked for with an index outside
    // that range.
    case smTrack + 100: return TRect{MarkWidth(smStart), h0, Width - MarkWidth(smEnd), h0 + h3};
    default: return TRect{};
  }
}

// Only flags the rendering as stale; the drawing itself waits for GetRendering.
void TFrameSegmentEditor::Changed() {
  Dirty = true;
  Invalidate();
}

// Set this before the segment and the position, because their setters clamp to the Length in force
// at the time of the call.
void TFrameSegmentEditor::SetLength(int32_t value) {
  Length = value;
  Changed();
}

// The start stops at the current end: with a segment of 1000 to 5000, asking for 6000 gives 5000.
// To move a segment right past its old end, set the end first. The inner max keeps the bounds of
// std::clamp in order when Length is negative.
void TFrameSegmentEditor::SetSegmentStart(int32_t value) {
  SegmentStart = std::min(SegmentEnd, std::clamp(value, 0, std::max(Length, 0)));
  Changed();
}

// The mirror of SetSegmentStart: the end cannot go below the current start, so set the start first
// when moving a segment left past it.
void TFrameSegmentEditor::SetSegmentEnd(int32_t value) {
  SegmentEnd = std::max(SegmentStart, std::clamp(value, 0, std::max(Length, 0)));
  Changed();
}

void TFrameSegmentEditor::SetPlayPosition(int32_t value) {
  Position = std::clamp(value, 0, std::max(Length, 0));
  Changed();
}

void TFrameSegmentEditor::EnabledChanged() {
  Changed();
  TFrameControl::EnabledChanged();
}

void TFrameSegmentEditor::Resized() {
  Dirty = true;
  TFrameControl::Resized();
}

TDirectBitmap* TFrameSegmentEditor::GetRendering() {
  if (Width < 1 || Height < 1) return nullptr;
  // The bitmap is reused between redraws and replaced only when the control's size has changed.
  if (Rendering && (Rendering->Width() != Width || Rendering->Height() != Height)) {
    TRefObject::Free(FRenderingImage);
    FRenderingImage = nullptr;
    TRefObject::Free(Rendering);
    Rendering = nullptr;
  }
  if (Rendering && !Dirty) return Rendering;
  if (!Rendering) Rendering = Create<TDirectBitmap>(Width, Height, pfA8R8G8B8);
  // The opaque background comes first because DrawStretched blends over an opaque target. Later
  // parts cover earlier ones, and a disabled strip shows the bare track.
  Rendering->FillRect(TRect{0, 0, Width, Height}, 0xFF000000u | Background);
  DrawStretched(Rendering, Marks[smTrack], PartRect(smTrack + 100));
  if (IsEnabled()) {
    DrawStretched(Rendering, Marks[smSegment], PartRect(sdSegment));
    DrawStretched(Rendering, Marks[smPosition], PartRect(sdPosition));
    DrawStretched(Rendering, Marks[smStart], PartRect(sdStart));
    DrawStretched(Rendering, Marks[smEnd], PartRect(sdEnd));
  }
  Dirty = false;
  TRefObject::Free(FRenderingImage);
  FRenderingImage = ImageFromBitmap(Rendering, false, u"");
  return Rendering;
}

void TFrameSegmentEditor::Paint(TDrawSurface* surface) {
  // GetRendering also creates FRenderingImage, so it has to be called before that field is tested.
  if (!surface || !GetRendering() || !FRenderingImage) return;
  surface->DrawImageAt(FRenderingImage, TRect{0, 0, Width, Height}, 0, 0);
}

void TFrameSegmentEditor::EndDrag() {
  const bool dragged = DragPart != sdNone;
  // The part is cleared before the callback, so a handler that ends the drag again does not cause
  // a second report.
  DragPart = sdNone;
  if (dragged && OnDragEnded) OnDragEnded(this);
}

void TFrameSegmentEditor::MouseEvent(TFrameMouseData* m) {
  TFrameControl::MouseEvent(m);
  if (!m || !IsEnabled()) return;
  if (m->Kind == mkDown) {
    if (m->Button != mbtLeft) return;
    // Closes a drag that is still open, so its OnDragEnded comes before the next OnDragStarted.
    EndDrag();
    static const int32_t kOrder[4] = {sdPosition, sdStart, sdEnd, sdSegment};
    for (int32_t part : kOrder) {
      const TRect r = PartRect(part);
      if (m->X >= r.left && m->X < r.right && m->Y >= r.top && m->Y < r.bottom) {
        DragPart = part;
        // The length is taken once at the grab and kept for the whole drag, so the segment cannot
        // shrink step by step.
        if (part == sdSegment) KeptLength = SegmentEnd - SegmentStart;
        // Distance from the part's left edge to the mouse, so that the part does not jump to the
        // pointer on the first move.
        GrabOffset = m->X - r.left;
        if (OnDragStarted) OnDragStarted(m);
        break;
      }
    }
    return;
  }
  if (m->Kind == mkUp || (m->Kind == mkMove && m->Button == mbtLeft)) {
    EndDrag();
    return;
  }
  if (m->Kind != mkMove || DragPart == sdNone) return;
  switch (DragPart) {
    case sdPosition: SetPlayPosition(XToValue(m->X - GrabOffset / 2)); break;
    case sdStart:
      SetSegmentStart(XToValue(m->X + GrabOffset));
      SetPlayPosition(SegmentStart);
      break;
    case sdEnd:
      SetSegmentEnd(XToValue(m->X - GrabOffset));
      SetPlayPosition(SegmentEnd);
      break;
    case sdSegment: {
      // The segment is pushed back whole at the right end: with Length 10000 and a kept length of
      // 4000, a start of 8000 gives an end of 10000 and a start of 6000. The fields are written
      // directly because each setter would limit one end by the other's old value.
      const int32_t start = std::clamp(XToValue(m->X - GrabOffset), 0, std::max(Length, 0));
      SegmentEnd = std::min(start + KeptLength, Length);
      SegmentStart = SegmentEnd - KeptLength;
      Position = SegmentStart;
      break;
    }
    default: break;
  }
  // The segment case has not gone through a setter, so the strip is marked here. OnChanged is
  // raised only for drags; the setters do not call it.
  Changed();
  if (OnChanged) OnChanged(this);
}

}  // namespace qv
