// The text object of a slide: lines of text (with macros) rendered through the text
// producer at the largest size its key frames show them, tinted at draw time with the
// colour of its state (normal, hover, click). When the three state colours are equal the
// text is rendered in that colour; otherwise it is rendered white so one picture serves
// every state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "scene/KroImage.h"

namespace qv {

class TMTParser;
class TTextTransformer;
struct TTextParams;
struct TVectorTextStore;

class TKroText : public TKroImage {
  QV_CLASS(TKroText, TKroImage)
 public:
  using TKroImage::TKroImage;
  void Destroy() override;

  void InitDefaults() override;
  void ReadKeys(TKroObjectProps* props) override;
  void Load(TKroObjectProps* props, bool reread) override;
  void Prepare(bool recurse) override;
  void AcquireImage() override;
  void DrawContent(T3DDrawer* drawer) override;
  TBitmap* GetColorLookup() override { return nullptr; }
  void GetColorGrade(TColorGradeParams& params, T3DDrawer* drawer) override { TKroObject::GetColorGrade(params, drawer); }
  void MaxSizeChanged() override { RequestRerender(); }
  void ComputeScaleFactors(const TFloatPoint& parent) override;
  float ShadowReferenceSize() override;
  float ShadowBlurScale() override;
  bool ShadowsInBackground() override { return false; }
  float GetContentOpacity() override;
  bool GetIndexedMedia(int32_t&, std::u16string&, TPoint&) override { return false; }
  void Preload(T3DDrawer* drawer) override;
  void CommitState(bool recurse) override;
  // Within the object, a rendered text is hit only on its lines, not between them.
  bool HitTest(const TFloatPoint& screen, TFloatPoint& local) override;
  // Animated glyph by glyph, the text casts one shadow per glyph.
  bool ShadowTextFlag() override;

  void SetTextColor(TFColor value);
  void SetTextColorHover(TFColor value);
  void SetTextColorClick(TFColor value);
  void SetFontName(const std::u16string& value);
  void SetFontStyle(uint8_t value);
  void SetTextAlign(uint8_t value);
  void SetLineSpacing(int32_t value);
  void SetRasterize(bool value);
  void SetIsComment(bool value);
  void SetState(uint8_t value);
  void RequestRerender();
  TFloatPoint MeasureText();

  bool IsButtonCaption() const;
  bool ColorsEqual() const;
  // The colour the text is rendered in: the state colour when all three are equal,
  // opaque white otherwise.
  uint32_t RenderColor() const;
  TFColor DisplayColorOfState() const;
  // The parameters and expanded lines of the next rendering.
  void BuildTextParams();
  // The text cache key of the expanded lines and parameters.
  std::u16string BuildKey();
  // Raster scale for a text of width x height whose key frames reach scale maxScale (per
  // cent) inside a parent reserving parentHeight pixels, halved until the picture stays
  // within 30000 pixels a side and ten million pixels.
  static double RasterScaleFor(double maxScale, double parentHeight, double width, double height);
  // The glyph animation's progress at the slide's last update time: the share of the
  // object's key time range gone by; -1 when the range is empty.
  double GlyphProgress();
  // The progress lies within the transformer's range.
  bool GlyphAnimationActive();

  std::u16string RawText;
  std::vector<std::u16string> Lines;
  std::vector<std::u16string> ExpandedLines;
  TMTParser* Parser = nullptr;  // owned
  TFColor TextColor{255, 255, 255}, TextColorHover{255, 255, 255}, TextColorClick{255, 255, 255};
  TFColor DisplayColor[3] = {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}};
  uint8_t State = 0;
  std::u16string FontName = u"Arial";
  uint8_t FontStyle = 0;
  uint8_t TextAlign = 1;
  int32_t LineSpacing = 0;
  bool Rasterize = false;
  std::u16string RasterizedGUID;
  bool IsComment = false;
  TTextParams* Params = nullptr;       // owned: those of the current picture
  TVectorTextStore* Record = nullptr;  // owned: the vector text of the last measured key
  TFloatPoint SubPixelOffset;
  TFloatPoint PrevTextSize;
  double RasterScale = 1;
  float FontHeight = 0;
  TFloatRect TextBounds;
  TFloatPoint DrawOffset;
  bool ColorsChanged = false;
  double LastSetTime = 0;
  // Made when a picture is taken over while the text animates glyph by glyph; its glyphs
  // are those of the picture's store, in order.
  TTextTransformer* Transformer = nullptr;  // owned
  std::vector<TImage*> GlyphImages;         // counted, one per glyph
  bool GlyphAnimWasActive = false;          // at the last CommitState
  std::u16string TextKey;                   // of the current picture

 protected:
  std::u16string ShadowPictureName() const override;

 private:
  std::u16string MetadataValue(const std::u16string& token, const std::u16string& fileName);
  void ResolveMacro(const std::u16string& token, int32_t picture, std::u16string& value);
  void Render();
  void TakeOver(TImage* picture, double sizeRatio);
  void MakeTransformer();
  void DropTransformer();
  void DrawGlyphs(T3DDrawer* drawer);
  void UpdateDisplayColors();
  void ColorChanged(TFColor& field, TFColor value);
};

}  // namespace qv
