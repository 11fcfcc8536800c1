// Small controls of media previews: an image button cut from a strip of equally wide
// cells (background, pressed background, then one cell per icon) and a position bar
// with a draggable thumb. Their pictures are built-in 32-bit BMP files scaled to the
// form's DPI.
#pragma once
#include <cstdint>

#include "controls/StyledControl.h"

namespace qv {

class TBitmap;
class TDirectBitmap;
class TImage;

enum : int32_t { mkStripSmall = 1, mkStripLarge = 2 };

// A built-in picture by resource name ("mediastrip1", "mediastrip", "trackthumb100",
// "trackthumb125", "trackthumb150") as a new A8R8G8B8 bitmap; nil when missing or
// unreadable.
TDirectBitmap* LoadMediaPicture(const char16_t* name);
// Each of the cells of the strip drawn through nine slices with 3-pixel borders into a
// cell of round(w × scale) × round(h × scale) of a new A8R8G8B8 bitmap.
TDirectBitmap* ScaleStripCells(TBitmap* strip, int32_t cells, double scale);
// The bitmap resized through nine slices with 3-pixel borders; a new A8R8G8B8 bitmap.
TDirectBitmap* NineSliceResize(TBitmap* source, int32_t width, int32_t height);

// Drawn pressed while held with the pointer over it (IsDown); a double click's second
// press does not press it again.
class TFrameMediaButton : public TStyledControl {
  QV_CLASS(TFrameMediaButton, TStyledControl)
 public:
  explicit TFrameMediaButton(TDrawFrame* frame) : TStyledControl(frame, nullptr, prPlainDown) {}

  // Releases an owned strip; the new one (referenced once more unless adopted) is
  // adapted to the colour scheme and owned.
  void SetStrip(TBitmap* image, bool adopt, int32_t cells);
  void SetImageIndex(int32_t index);
  void SetHoverOnly(bool flag);
  int32_t CellWidth() const;
  // The cell drawn as the icon, within the strip.
  int32_t IconCell() const;

  void ConstrainSize(int32_t& width, int32_t& height) override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;

  TImage* Strip = nullptr;  // owned
  int32_t CellCount = 1;
  bool OwnsStrip = false;
  int32_t ImageIndex = 0;
  bool HoverOnly = false;
  bool NoPressOffset = false;

 protected:
  void Destroy() override;
  // The whole cell is the button.
  bool PressHit(TFrameMouseData* m) override { return m->X >= 0 && m->Y >= 0 && m->X < Width && m->Y < Height; }

 private:
  void DrawCell(TDrawSurface* surface, int32_t cell, int32_t x, int32_t y);
  TImage* FDimmedIcon = nullptr;  // the icon cell with halved alpha
  int32_t FDimmedCell = -1;
};

// The button with the strip of the kind (1: five cells of 114 × 17, else six of
// 308 × 20), scaled to the form's horizontal scale.
TFrameMediaButton* CreateMediaButton(TDrawFrame* frame, int32_t kind);

class TFrameMediaTracker : public TFrameControl {
  QV_CLASS(TFrameMediaTracker, TFrameControl)
 public:
  explicit TFrameMediaTracker(TDrawFrame* frame) : TFrameControl(frame) {}

  void SetThumb(TImage* image);
  void SetPosition(float x);
  void SetSubSteps(int32_t n);
  // The thumb's offset in sub-units of 1 / max(SubSteps, 1) pixel.
  int32_t ThumbUnits() const;
  float ThumbLeft() const;

  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void EnabledChanged() override;

  TImage* Thumb = nullptr;  // owned
  bool OwnsThumb = false;
  float Position = 0;
  bool Dragging = false;
  int32_t SubSteps = 0;
  TImage* TrackImage = nullptr;
  bool NoTrack = false;
  bool InsetTrack = false;

 protected:
  void Destroy() override;

 private:
  void MoveThumbTo(int32_t x);
  int32_t TrackHeight();
  TRect TrackRect();
};

// The tracker with the thumb for the form's scale, resized by the factors.
TFrameMediaTracker* CreateMediaTracker(TDrawFrame* frame, double xFactor, double yFactor);

}  // namespace qv
