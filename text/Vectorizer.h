// Glyph outlines for vector text: lays a text out in fonts restricted to outline
// fonts, turns one glyph into a path of the rasteriser's format (cubic curves, y growing
// downwards from the baseline) and reports a font's vertical metrics and its underline
// and strike-out lines. Callers get a vectorizer from VectorizerFactory.
#pragma once
#include <cstdint>
#include <string>

#include "core/ColorTypes.h"
#include "core/RefObject.h"
#include "core/Threads.h"
#include "text/Paths.h"
#include "text/WinTextElement.h"

namespace qv {

// Positions upwards from the baseline.
struct TVectorFontMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  float UnderlinePos = 0;
  float UnderlineSize = 0;
  float StrikeOutPos = 0;
  float StrikeOutSize = 0;
};

class TVectorizer : public TRefObject {
  QV_CLASS(TVectorizer, TRefObject)
 public:
  // The caller's reference.
  virtual TTextElementEx* CreateTextElement(const TFontParams& font, const std::u16string& text, int32_t first,
                                            int32_t count) = 0;
  virtual bool GetGlyphOutline(const TGlyphID& id, TPath& path) = 0;
  virtual void GetFontMetrics(const TFontParams& font, TVectorFontMetrics& metrics) = 0;
  virtual bool IsVectorFont(const TFontParams& font) = 0;
};

// A new vectorizer (the caller's reference) or nil when vector text is not available.
using TVectorizerFactoryFunc = TVectorizer* (*)();
extern TVectorizerFactoryFunc VectorizerFactory;
// The factory before the outline module is installed: no vector text.
TVectorizer* NoVectorizer();

class TWinVectorizer : public TVectorizer {
  QV_CLASS(TWinVectorizer, TVectorizer)
 public:
  // Fallback inside the text only picks outline fonts. First and count are not used:
  // the whole text is laid out.
  TTextElementEx* CreateTextElement(const TFontParams& font, const std::u16string& text, int32_t first,
                                    int32_t count) override;
  // Always true; a glyph without contours (a space) gives an empty path.
  bool GetGlyphOutline(const TGlyphID& id, TPath& path) override;
  void GetFontMetrics(const TFontParams& font, TVectorFontMetrics& metrics) override;
  bool IsVectorFont(const TFontParams& font) override;
};

// The face name and style of a glyph's font key, at the given size.
TFontParams ParseFontKey(const std::u16string& key, float size);

// Serialises every font-system step of the vectorizers; loader threads and the main
// thread build vector text at the same time.
TSafeCriticalSection* VectorizerLock();

void InitVectorizer();
void FinalizeVectorizer();

}  // namespace qv
