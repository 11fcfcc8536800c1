// Software image drawing under a scale or an affine transform with bilinear filtering:
// the block-based affine drawer into 24-bit targets, the bilinear stretch of one
// rectangle onto another, and the transformed draw into 32-bit targets. Source
// positions are 16.16 fixed point; pixels are mapped by their centres.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Geometry.h"
#include "core/RefObject.h"

namespace qv {

class TSysBitmap;

// v × 65536 − 0.5, rounded half to even.
int32_t FloatToFixed16(float v);

// The bilinear sample at 16.16 (x, y) of a 24- or 32-bit bitmap into out (3 or 4 bytes).
// Unguarded: the four neighbours must exist. Guarded: false when the position lies
// outside (left of −0.5 included); edges clamp.
void SampleBilinear(TSysBitmap* source, int32_t x, int32_t y, uint8_t* out);
bool SampleBilinearGuarded(TSysBitmap* source, int32_t x, int32_t y, uint8_t* out);

// Affine matrix: target = translation + (sx + 0.5) × AxisX + (sy + 0.5) × AxisY.
struct TAffineMatrix {
  float Tx = 0, Ty = 0;
  float AxX = 1, AxY = 0;
  float AyX = 0, AyY = 1;
};

class TAffineDrawer;
// Fills one block entry of the target.
using TSpanFiller = void (*)(TAffineDrawer* drawer, const struct TMarkerEntry& entry, TSysBitmap* target);

struct TMarkerEntry {
  TRect Rect;            // the block's pixels, clipped
  int32_t SrcX = 0, SrcY = 0;  // 16.16 source position of the top-left pixel
  uint8_t Kind = 0;      // 0 none, 1 edge, 2 inner, 3 inner opaque
};
using TMarkerLine = std::vector<TMarkerEntry>;

class TAffineDrawer : public TRefObject {
  QV_CLASS(TAffineDrawer, TRefObject)
 public:
  TAffineDrawer(int32_t blockWidth, int32_t blockHeight);

  // Chooses the fillers and the inner areas; false when the source cannot be drawn.
  virtual bool Prepare() = 0;
  // Fills every listed block into an R8G8B8 target.
  virtual void DrawSpans(TSysBitmap* target);
  // Lists the blocks of the transformed source rectangle within the clip.
  void Draw(const TRect& clip, TFloatPoint position, TFloatPoint axisX, TFloatPoint axisY);

  int32_t BlockWidth, BlockHeight;
  std::vector<TMarkerLine> MarkerLines;
  int32_t StepX[2] = {0, 0};    // 16.16 source step per target pixel (x, y)
  int32_t StepY[2] = {0, 0};    // per target row
  TSpanFiller EdgeFiller = nullptr, InnerFiller = nullptr, OpaqueFiller = nullptr;
  uint8_t Opacity = 255;
  int32_t SourceWidth = 0, SourceHeight = 0;
  TRect InnerArea, OpaqueArea;  // in source pixels; empty when none

 protected:
  bool FHaveMatrix = false;
  bool FInvertible = false;
  TFloatPoint FPos, FAxisX, FAxisY;
  double FInv[4] = {1, 0, 0, 1};  // inverse of the axes
};

class TImageDrawer : public TAffineDrawer {
  QV_CLASS(TImageDrawer, TAffineDrawer)
 public:
  using TAffineDrawer::TAffineDrawer;
  // With owns the drawer takes over the caller's reference.
  virtual void SetImage(TSysBitmap* bitmap, bool owns);
  TSysBitmap* SourceBitmap = nullptr;
  bool OwnsSource = false;

 protected:
  void Destroy() override;
};

class TBilinearDrawer : public TImageDrawer {
  QV_CLASS(TBilinearDrawer, TImageDrawer)
 public:
  TBilinearDrawer(int32_t blockWidth = 8, int32_t blockHeight = 8) : TImageDrawer(blockWidth, blockHeight) {}
  bool Prepare() override;
};

// Bilinear stretch of the source rectangle onto the destination rectangle (the part
// inside the destination bitmap). 4-byte and 3-byte pixels respectively.
void StretchBilinear32(TSysBitmap* dest, const TRect& destRect, TSysBitmap* source, const TRect& sourceRect);
void StretchBilinear24(TSysBitmap* dest, const TRect& destRect, TSysBitmap* source, const TRect& sourceRect);

// The inverse and the target quad of a source of width × height under a matrix
// (target = translation + sx × AxisX + sy × AxisY, sx, sy continuous).
struct TImageTransform {
  int32_t Width = 0, Height = 0;
  double Inv[6] = {};  // source = (Inv[0] + Inv[2]·x + Inv[4]·y, Inv[1] + Inv[3]·x + Inv[5]·y)
  TFloatPoint Corners[4];
  TRect Bounds;
};
// False when the matrix cannot be inverted (or the size is empty).
bool SetupImageTransform(TImageTransform& transform, int32_t width, int32_t height, const TAffineMatrix& matrix);
// Draws a 32-bit (straight or premultiplied alpha, or opaque) or 24-bit source into a
// 32-bit target, leaving premultiplied colour. Opacity below 1 draws nothing.
void DrawImageTransformed(TImageTransform& transform, TSysBitmap* target, TSysBitmap* source, const TRect& clip,
                          int32_t opacity);

}  // namespace qv
