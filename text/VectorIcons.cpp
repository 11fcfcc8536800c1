/*
 * Reads an icon description into a pool of path layers and draws them into a new image at a
 * requested size. Load must succeed before Render has layers to draw; Render works out one fitting
 * scale, then sets the scale, offset and colour for each layer before filling its path. The filler
 * calls back into the icon to map points, so those members are shared state that changes from
 * layer to layer during a render.
 */
#include "text/VectorIcons.h"

#include <cmath>

#include "core/ByteString.h"
#include "core/ColorText.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "imaging/Bitmap.h"
#include "imaging/SysImage.h"

namespace qv {

namespace {

// Two comma-separated numbers; a missing or unreadable one takes its default.
TFloatPoint ReadPair(const TIniList* list, const std::u16string& key, float def) {
  TCommaList parts;
  TIniItem::SplitValue(TIniList::FindValue(list, key), parts);
  return TFloatPoint{float(parts.GetFloat(0, def)), float(parts.GetFloat(1, def))};
}

}  // namespace

TVectorIcon::TVectorIcon() : Filler(MakeRef<TRasterHelper>()) {}

void TVectorIcon::Destroy() {
  Layers.clear();
  Filler = nullptr;
  TRefObject::Destroy();
}

bool TVectorIcon::Load(const TIniObject* icon) {
  // Cleared before the checks, so a failed load leaves no layers from the previous icon in use,
  // while the pooled objects stay.
  LayerCount = 0;
  for (auto& layer : Layers) layer->Path.Count = 0;
  DesignSize = ReadPair(icon, u"size", 1);
  ColorText = TIniList::ReadString(icon, u"color", u"");
  // Written as a negated comparison so that NaN is rejected along with zero and negative sizes,
  // which Render divides by.
  if (!icon || !(DesignSize.x > 0) || !(DesignSize.y > 0)) return false;
  for (TIniObject* child = icon->GetFirstObject(); child; child = icon->GetNextObject(child)) {
    if (!UnicodeSameText(child->GetString(), u"vl")) continue;
    const std::u16string pathText = child->ReadString(u"path", u"");
    if (pathText.empty()) continue;
    if (LayerCount == int32_t(Layers.size())) {
      Ref<TIconLayer> layer = MakeRef<TIconLayer>();
      layer->Index = LayerCount;
      Layers.push_back(layer);
    }
    TIconLayer* layer = Layers[LayerCount].Get();
    ++LayerCount;
    layer->Path.Count = 0;
    if (ParsePathText(pathText, layer->Path, true) != 0) {
      layer->Path.Count = 0;
      // Gives the slot back, so the next child reuses this layer object and the used layers stay
      // contiguous from 0.
      --LayerCount;
      continue;
    }
    layer->Pen = float(TIniItem::GetFloat(child->FindValue(u"pen"), 1));
    layer->ColorText = child->ReadString(u"color", u"");
    layer->Pos = ReadPair(child, u"pos", 0);
    layer->Scale = ReadPair(child, u"scale", 1);
  }
  return LayerCount > 0;
}

TFColorA TVectorIcon::Resolve(const std::u16string& text, TFColorA def) const {
  // An installed resolver takes over completely and also receives empty text.
  if (ResolveColor) return ResolveColor(text, def);
  if (text.empty()) return def;
  return ParseColorText(TByteString::FromText(text), def);
}

// Scales and offsets first, then turns within the unturned size: with width 20, height 10 and one
// turn, (0, 0) becomes (10, 0), the top right of the 10 x 20 target.
TFloatPoint TVectorIcon::MapLayerPoint(TFloatPoint p) {
  const float x = p.x * ScaleXY.x + Translate.x;
  const float y = p.y * ScaleXY.y + Translate.y;
  switch (FQuarterTurns) {
    case 1: return TFloatPoint{FHeight - y, x};
    case 2: return TFloatPoint{FWidth - x, FHeight - y};
    case 3: return TFloatPoint{y, FWidth - x};
    default: return TFloatPoint{x, y};
  }
}

TImage* TVectorIcon::Render(int32_t width, int32_t height, TFColorA defaultColor, int32_t rotation) {
  if (!(DesignSize.x > 0) || !(DesignSize.y > 0)) return nullptr;
  // The smaller ratio fits both sides: a 10 x 5 design in 24 x 24 gives 2.4, hence 24 x 12.
  const float s = std::min(float(width) / DesignSize.x, float(height) / DesignSize.y);
  const float w = std::round(DesignSize.x * s), h = std::round(DesignSize.y * s);
  if (!(w >= 1 && h >= 1) || w > 32767 || h > 32767) return nullptr;
  // Any whole number of degrees, negative ones included, names a quarter turn 0..3.
  FQuarterTurns = ((((rotation + 360) / 90) % 4) + 4) % 4;
  FWidth = w;
  FHeight = h;
  const TFColorA base = Resolve(ColorText, defaultColor);
  const bool turned = FQuarterTurns == 1 || FQuarterTurns == 3;
  Filler->CreateTarget(int32_t(turned ? h : w), int32_t(turned ? w : h), base & 0x00FFFFFFu);
  if (!Filler->Target()) return nullptr;
  Filler->MapPoint = TMethod<TFloatPoint(TFloatPoint)>::Bind<&TVectorIcon::MapLayerPoint>(this);
  for (int32_t i = 0; i < LayerCount; ++i) {
    TIconLayer* layer = Layers[i].Get();
    // MapLayerPoint reads both values, so they must be set before FillPath.
    ScaleXY = TFloatPoint{layer->Scale.x * s, layer->Scale.y * s};
    Translate = TFloatPoint{layer->Pos.x * s, layer->Pos.y * s};
    Filler->Color = Resolve(layer->ColorText, defaultColor);
    Filler->FillPath(layer->Path, false);
  }
  Filler->MapPoint = {};
  return ImageFromBitmap(Filler->DetachBitmap(), true, u"");
}

}  // namespace qv
