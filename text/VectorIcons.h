// Vector icons: small interface symbols (arrows, check marks, drop-down marks)
// described in the control style sheet as layered paths, rendered at any pixel size
// and in quarter turns through the path filler.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "core/RefObject.h"
#include "text/Paths.h"

namespace qv {

class TImage;
class TIniObject;

class TIconLayer : public TRefObject {
  QV_CLASS(TIconLayer, TRefObject)
 public:
  int32_t Index = 0;
  TFloatPoint Pos{0, 0};
  TFloatPoint Scale{1, 1};
  TPath Path;
  float Pen = 1;
  std::u16string ColorText;
};

// Resolves a colour text with the caller's default colour.
using TIconColorResolver = TMethod<TFColorA(const std::u16string& text, TFColorA def)>;

class TVectorIcon : public TRefObject {
  QV_CLASS(TVectorIcon, TRefObject)
 public:
  TVectorIcon();
  void Destroy() override;

  // Reads an object of type "vi"; true when at least one layer was read. The layer
  // objects of earlier loads are reused.
  bool Load(const TIniObject* icon);
  // A new image of the icon fitted into width x height, keeping its proportions,
  // turned clockwise by rotation (multiples of 90 degrees); nil when the fitted size
  // rounds to nothing.
  TImage* Render(int32_t width, int32_t height, TFColorA defaultColor, int32_t rotation);

  Ref<TRasterHelper> Filler;
  std::vector<Ref<TIconLayer>> Layers;  // the pool
  int32_t LayerCount = 0;
  TFloatPoint DesignSize{1, 1};
  TFloatPoint Translate{0, 0};
  TFloatPoint ScaleXY{1, 1};
  std::u16string ColorText;
  TIconColorResolver ResolveColor;

 private:
  TFColorA Resolve(const std::u16string& text, TFColorA def) const;
  TFloatPoint MapLayerPoint(TFloatPoint p);

  int32_t FQuarterTurns = 0;
  float FWidth = 0, FHeight = 0;
};

}  // namespace qv
