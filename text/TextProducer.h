// The text producer: draws a vector text into an image at a scale — lines laid out and
// aligned, glyph outlines filled anti-aliased, underline and strike-out bars, the
// result put over a background — or renders every glyph into a bitmap of its own for
// texts animated glyph by glyph.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "core/RefObject.h"
#include "text/Paths.h"
#include "text/RectList.h"
#include "text/VectorText.h"

namespace qv {

class TImage;
class TDirectBitmap;

// Texts whose bitmap would be larger on a side are not drawn (no texture takes them,
// and damaged metrics must not allocate without bound).
constexpr int32_t kMaxTextBitmapSide = 16384;

using TTextAlign = uint8_t;
enum : TTextAlign { ta_Left = 0, ta_Center = 1, ta_Right = 2 };

// One glyph's own image.
class TTxtBmpItem : public TRefObject {
  QV_CLASS(TTxtBmpItem, TRefObject)
 public:
  void Destroy() override;
  TDirectBitmap* Bitmap = nullptr;  // held by the image
  TImage* Image = nullptr;          // owned
  TPoint Origin;                    // top-left within the text bitmap
  TFloatPoint CellTopLeft{}, CellBottomRight{};
  int32_t Line = 0, Word = 0, Glyph = 0;
};

struct TTxtBmpList {
  std::vector<Ref<TTxtBmpItem>> Items;
  int32_t Count = 0;
  void Add(TTxtBmpItem* item);  // shares the caller's reference
  void Clear();
  TTxtBmpItem* Get(int32_t index) const;
};

// (stop out): called after each drawn line (and background row); set stop to end.
using TProducerProgress = TMethod<void(bool&)>;

class TTextProducer : public TRefObject {
  QV_CLASS(TTextProducer, TRefObject)
 public:
  void Destroy() override;

  void SetVectorText(TVectorText* text, bool owns);
  TVectorText* VectorText() const { return FVectorText; }
  // The caller's image reference; nil without a vector text or for a bitmap beyond
  // kMaxTextBitmapSide.
  TImage* DrawTextEx(TFColorA color, TFColorA background, double s, bool underline, bool strikeOut,
                     TFloatPoint offset, const std::u16string& imageArg);
  TImage* DrawText(TFColorA color, TFColorA background, double s);
  void DrawGlyphBitmaps(TFColorA color, TFColorA background, double s, TFloatPoint offset, TTxtBmpList& list);
  // Puts the bitmap's pixels over the background (nothing when it equals the text colour
  // at alpha 0).
  void FillBackground(TDirectBitmap* bitmap, TFColorA color, TFColorA background);

  TFloatPoint Offset{};
  float Scale = 1;
  TRect InkBounds{};
  TRectList LineRects;
  float Spacing = 0;
  TTextAlign Align = ta_Left;
  TProducerProgress OnProgress;

 private:
  TFloatPoint MapPoint(TFloatPoint p);
  TFloatPoint MeasurePoint(TFloatPoint p);
  // Sets up the layout, the filler and a clear canvas; false when there is nothing.
  bool Prepare(TFColorA color, double s, TTextLayout& layout, int32_t& w, int32_t& h);
  TFloatPoint LineOrigin(const TTextLayout& layout, int32_t line, TFloatPoint offset, int32_t w, double s);
  bool Progress();

  TVectorText* FVectorText = nullptr;
  bool FOwnsVectorText = false;
  Ref<TRasterHelper> FFiller;
};

}  // namespace qv
