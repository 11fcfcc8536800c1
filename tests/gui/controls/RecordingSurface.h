// A draw surface that keeps what it is asked to draw instead of drawing it: every fill
// with its rectangle on the target and its colour, every image and text with where it
// went. A test reads the list ("fills this rectangle with the separator colour") without
// a bitmap; painting a frame tree through it records each frame at its place.
#pragma once
#include <algorithm>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "imaging/DevDrawer.h"

namespace qv::test {

class TRecordingSurface : public TDrawSurface {
  QV_CLASS(TRecordingSurface, TDrawSurface)
 public:
  enum TKind { rkFill, rkSubpixelFill, rkTile, rkImage, rkText };
  struct TOp {
    TKind Kind = rkFill;
    // On the target: the frame's rectangle moved by the origin and cut to the clip.
    TRect Rect{};
    TFColorA Color = 0;         // fills only
    TImage* Image = nullptr;    // tiles and images; not counted
  };
  std::vector<TOp> Ops;

  // The last image drawn through DrawImageAt, with the clip and point it was given.
  TImage* Image = nullptr;
  TRect ImageClip{};
  TPoint At{};
  int Draws = 0;

  void FillRectAlpha(const TRect& rect, TFColorA color) override { Add(rkFill, rect, color, nullptr); }
  void FillRectSubpixel(float left, float top, float right, float bottom, TFColorA color) override {
    Add(rkSubpixelFill, TRect{int32_t(left), int32_t(top), int32_t(right + 0.999f), int32_t(bottom + 0.999f)}, color,
        nullptr);
  }
  void TileImage(const TRect& rect, TImage* image, TPoint) override { Add(rkTile, rect, 0, image); }
  void DrawTextElement(TTextElement*, int32_t, int32_t, const TRect& clip) override { Add(rkText, clip, 0, nullptr); }
  void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) override {
    Image = image;
    ImageClip = clip;
    At = TPoint{x, y};
    ++Draws;
    Add(rkImage, clip, 0, image);
  }
  void DrawImageParams(TImage* image, const TRect& clip, TDrawImageParams&) override {
    Add(rkImage, clip, 0, image);
  }

  // Plain and fractional fills, in the order drawn.
  std::vector<TOp> Fills() const {
    std::vector<TOp> out;
    for (const TOp& op : Ops)
      if (op.Kind == rkFill || op.Kind == rkSubpixelFill) out.push_back(op);
    return out;
  }
  // Whether some fill covered exactly the rectangle (on the target) in the colour.
  bool Filled(const TRect& rect, TFColorA color) const {
    return std::any_of(Ops.begin(), Ops.end(), [&](const TOp& op) {
      return (op.Kind == rkFill || op.Kind == rkSubpixelFill) && op.Rect == rect && op.Color == color;
    });
  }
  // The colour of the last fill over the point, 0 when none covers it.
  TFColorA FillAt(int32_t x, int32_t y) const {
    for (auto op = Ops.rbegin(); op != Ops.rend(); ++op)
      if ((op->Kind == rkFill || op->Kind == rkSubpixelFill) && x >= op->Rect.left && x < op->Rect.right &&
          y >= op->Rect.top && y < op->Rect.bottom)
        return op->Color;
    return 0;
  }
  void Clear() {
    Ops.clear();
    Image = nullptr;
    Draws = 0;
  }

 private:
  void Add(TKind kind, const TRect& rect, TFColorA color, TImage* image) {
    TRect r{rect.left + Origin.x, rect.top + Origin.y, rect.right + Origin.x, rect.bottom + Origin.y};
    r = TRect{std::max(r.left, Clip.left), std::max(r.top, Clip.top), std::min(r.right, Clip.right),
              std::min(r.bottom, Clip.bottom)};
    if (r.right <= r.left || r.bottom <= r.top) return;
    Ops.push_back(TOp{kind, r, color, image});
  }
};

}  // namespace qv::test
