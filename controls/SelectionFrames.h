// Selection frames: light controls laid over a tile (or over the rubber band while the
// user drags out a selection) that show the selected and focused look and never take
// the mouse. The plain frame fills and outlines in the scheme's colours; the themed one
// draws rounded tinted nine-slice images made from two embedded grey masks, and falls
// back to the list theme's row look when the masks cannot be read.
#pragma once
#include <cstdint>

#include "controls/FrameControl.h"
#include "core/Events.h"
#include "core/Geometry.h"

namespace qv {

class TDirectBitmap;
class TImage;
class TListTheme;
class TVirtualSelection;

using TSelectionQuery = TMethod<bool(TVirtualSelection* frame)>;

class TVirtualSelection : public TFrameControl {
  QV_CLASS(TVirtualSelection, TFrameControl)
 public:
  explicit TVirtualSelection(TDrawFrame* frame);

  bool HitTest(int32_t, int32_t) override { return false; }
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

  // The border callback's answer (false without one).
  virtual bool HasBorder();
  virtual void SetFocusedLook(bool focused) { FocusedLook = focused; }
  // On change reports a content change; always invalidates.
  void SetSelected(bool selected);
  // Whether the paint callback lets the frame paint (yes without one).
  bool MayPaint();
  // Size and place follow the control's notifications 8 and 10.
  void Follow(TFrameControl* control);

  bool Selected = false;
  bool FocusedLook = false;
  TSelectionQuery OnBorder;
  TSelectionQuery OnPaint;
};

class TDrawSelection : public TVirtualSelection {
  QV_CLASS(TDrawSelection, TVirtualSelection)
 public:
  using TVirtualSelection::TVirtualSelection;
  void Paint(TDrawSurface* surface) override;
  void SetFocusedLook(bool focused) override;
};

// The rubber band: always bordered.
class TMouseDrawSelection : public TDrawSelection {
  QV_CLASS(TMouseDrawSelection, TDrawSelection)
 public:
  using TDrawSelection::TDrawSelection;
  bool HasBorder() override { return true; }
};

class TKroSelection : public TVirtualSelection {
  QV_CLASS(TKroSelection, TVirtualSelection)
 public:
  using TVirtualSelection::TVirtualSelection;
  void Paint(TDrawSurface* surface) override;
  void SetFocusedLook(bool focused) override;

  // The variant of the table for the frame's state: 0 none, 1 border, 2 selected,
  // 3 selected and bordered.
  int32_t Variant();
  // The tint of the frame's look.
  TFColorA Tint();

  TImage* Image = nullptr;  // counted: the shared rendered image the frame drew last
  TListTheme* Theme = nullptr;  // counted; the fallback's, made on first use

 protected:
  void Destroy() override;
};

// A selection control in the parent frame, placed and sized.
using TSelectionFactory = TVirtualSelection* (*)(TDrawFrame* parent, TPoint position, TSize size);
// The factory list controls make their item frames with (the themed frame).
extern TSelectionFactory SelectionFrameFactory;
TVirtualSelection* CreateDrawSelection(TDrawFrame* parent, TPoint position, TSize size);
TVirtualSelection* CreateKroSelection(TDrawFrame* parent, TPoint position, TSize size);
TVirtualSelection* CreateMouseDrawSelection(TDrawFrame* parent, TPoint position, TSize size);

// The masks the themed frames are built from (index 0 border, 1 selected), as 32-bit
// bitmaps (the caller's reference); by default the embedded pictures. Tests replace it.
using TSelectionMaskSource = TDirectBitmap* (*)(int32_t index);
extern TSelectionMaskSource SelectionMaskSource;
TDirectBitmap* LoadSelectionMask(int32_t index);
// Whether the frame images are built (built on first use; false when a mask is missing).
bool SelectionFrameImagesReady();
// The variant's image after tinting (not counted), nil when not built; for tests.
TDirectBitmap* SelectionFrameVariant(int32_t variant);
// Frees the built images and the shared rendered image (they are built again on use).
void FinalizeSelectionFrames();

}  // namespace qv
