// Text images and their keys. A slide text is named by a key holding everything its
// image depends on (font, style, scale, offset, alignment, spacing, the per-glyph flag
// and the text); a shorter key derived from it names the text's vector outlines, which a
// show may carry ready-made. Upper-case runs are marked in keys so that stores comparing
// keys without case still keep texts apart. TTextBitmapStore renders a text into its
// image when a level is first asked for.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "imaging/SysImage.h"
#include "text/GlyphCache.h"
#include "text/TextProducer.h"

namespace qv {

class TProjectFileAccessor;

struct TTextParams {
  std::u16string FontName = u"Arial";
  uint8_t Style = 0;
  TTextAlign Align = ta_Center;
  int32_t Spacing = 0;
  uint32_t Color = 0xFFFFFFFFu;
  double Scale = 1.0;   // outlines are made at 72 points
  double Factor = 1.0;  // part of the key only
  float OffsetX = 0, OffsetY = 0;
};

extern const std::u16string kTextKeyPrefix;        // "Text: "
extern const std::u16string kVectorTextKeyPrefix;  // "VectTxt2: "
extern const std::u16string kGlyphCacheKeyPrefix;  // "VectTextCache: "
// "Arial", 72 points, no style.
TFontParams DefaultTextFont();

// The lines must already be marked (MarkUpperCaseRuns).
std::u16string BuildTextCacheKey(const std::vector<std::u16string>& markedLines, const TTextParams& params,
                                 bool perGlyph);
// Reads an unmarked key; params start from the defaults, a bad number keeps its default.
void ParseTextImageKey(const std::u16string& key, std::vector<std::u16string>& lines, TTextParams& params,
                       bool& perGlyph);
std::u16string MakeVectorTextKey(const std::u16string& textKey);
// The name a show stores the vector text under: the key in the one-line escaped form.
std::u16string VectorTextStreamName(const std::u16string& vectorKey);
void ParseVectorTextKey(const std::u16string& key, std::vector<std::u16string>& lines, TFontParams& font);

std::vector<std::u16string> MarkUpperCaseRuns(const std::vector<std::u16string>& lines);
std::u16string UnmarkCaseRuns(const std::u16string& text);
std::u16string FontStyleToText(uint8_t style);
uint8_t FontStyleFromText(const std::u16string& text);
std::u16string JoinQuotedLines(const std::vector<std::u16string>& lines);
void SplitQuotedTextLines(const std::u16string& text, std::vector<std::u16string>& lines);

// Ties a text key to its vector text.
struct TVectorTextStore {
  std::u16string Key;
  Ref<TVectorText> VectorText;
  TTextParams Params;
  bool PerGlyph = false;
  TSize Size;
  void Clear() { VectorText = nullptr; }
};

// Loads the vector text of the key: from the show's "VectTxt2:" stream when the
// accessor has one (glyph caches from its "VectTextCache:" streams), else from the
// installed fonts at 72 points. Answers the bitmap size. Raises a stream error for a
// damaged show stream.
TSize BuildVectorTextStore(const std::u16string& key, TProjectFileAccessor* accessor, Ref<TVectorText>& vectorText,
                           TTextParams& params, bool& perGlyph);
void LoadTextRecord(TVectorTextStore& store, const std::u16string& key, TProjectFileAccessor* accessor);
bool TextRecordHasKey(const TVectorTextStore& store, const std::u16string& key);
// Scale 0 means the record's own.
TFloatRect GetTextImageBounds(TVectorTextStore& store, double s);
float GetTextLineHeight(const TVectorTextStore& store);

class TTextBitmapStore : public TSysBitmapStore {
  QV_CLASS(TTextBitmapStore, TSysBitmapStore)
 public:
  // Takes over the vector text.
  TTextBitmapStore(const std::u16string& name, const TSize& size, TPixelFormat* format, const TLevelChooser& chooser,
                   TVectorText* vectorText, const TTextParams& params, bool perGlyph);
  void Destroy() override;
  // Only level 0 is made.
  void LoadLevel(TLevelLoad& result, int32_t level) override;

  TVectorTextStore Text;
  std::vector<TImage*> GlyphImages;
  TTxtBmpList GlyphItems;
};

}  // namespace qv
