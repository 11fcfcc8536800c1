// Decorations: a border that draws lines along chosen sides of its parent and keeps
// the parent's size, and the bevel wrapper that keeps itself and its one child control
// in step (size from its own size, following the child's size and position).
#pragma once
#include <cstdint>

#include "controls/FrameControl.h"

namespace qv {

enum : uint8_t { bsNone = 0, bsSunken = 1, bsRaised = 2, bsOwnColor = 3 };
enum : uint8_t { bsdLeft = 1, bsdTop = 2, bsdRight = 4, bsdBottom = 8 };

class TFrameBorder : public TFrameControl {
  QV_CLASS(TFrameBorder, TFrameControl)
 public:
  explicit TFrameBorder(TDrawFrame* frame);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Paint(TDrawSurface* surface) override;
  bool HitTest(int32_t, int32_t) override { return false; }

  void SetFitParent(bool fit);
  void SetSides(uint8_t sides);
  void SetStyle(uint8_t style);
  void SetWidth(int32_t width);
  void SetOwnColor(TFColorA color);

  bool FitParent = false;
  uint8_t Style = bsNone;
  uint8_t Sides = 0;
  int32_t LineWidth = 1;
  TFColorA OwnColor = 0;  // the styles' default frame until set

 private:
  void TakeParentSize();
};

class TFrameBevel : public TFrameControl {
  QV_CLASS(TFrameBevel, TFrameControl)
 public:
  TFrameBevel(TDrawFrame* frame, int32_t kind);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Resized() override;
  void ChildAdded(TFrameControl* child) override;
  bool HitTest(int32_t x, int32_t y) override;

  virtual int32_t GetKind() { return 0; }
  virtual void SetKind(int32_t /*kind*/) {}
  // The child's rectangle for an own size.
  virtual TRect ContentRect(TSize own) { return TRect{0, 0, own.cx, own.cy}; }
  // The own size for a child size.
  virtual TSize OuterSize(TSize child) { return child; }
  virtual void SetStyleFlag1(bool on) { StyleFlag1 = on; }
  virtual void SetStyleFlag2(bool on) { StyleFlag2 = on; }
  virtual TRect OwnRect() { return TRect{0, 0, Width, Height}; }

  TFrameControl* Child = nullptr;  // not counted: the child list holds it
  bool FollowSize = false;
  bool FollowPosition = false;
  int32_t Depth = 0;
  bool MouseTransparent = true;
  bool InUpdate = false;
  bool StyleFlag1 = false, StyleFlag2 = false;
  bool ChildResizing = false;
};

class TDefFrameBevel : public TFrameBevel {
  QV_CLASS(TDefFrameBevel, TFrameBevel)
 public:
  using TFrameBevel::TFrameBevel;
  int32_t GetKind() override { return Kind; }
  void SetKind(int32_t kind) override { Kind = kind; }
  int32_t Kind = 0;
};

// Installed by a module with drawn bevels; nil makes the default one.
using TFrameBevelFactory = TFrameBevel* (*)(TDrawFrame* frame, int32_t kind);
extern TFrameBevelFactory FrameBevelFactory;
TFrameBevel* CreateFrameBevel(TDrawFrame* frame, int32_t kind);

}  // namespace qv
