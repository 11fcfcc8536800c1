// The process-wide glyph cache — one outline per font key and glyph, shared by all
// texts — and the vector text that holds only references into it (per line, per glyph:
// font key, glyph, pen position and wanted size). Both travel in streams, so a show can
// carry its texts already vectorised and draw them without the fonts.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/RefObject.h"
#include "core/Streams.h"
#include "text/VectorText.h"

namespace qv {

// A glyph-cache or vector-text stream whose counts or lengths do not fit its bytes.
QV_EXCEPTION(EVectorTextStreamError, EStreamReadError)

class TGlyphData : public TRefObject {
  QV_CLASS(TGlyphData, TRefObject)
 public:
  TGlyphInfo Info;  // its font key is the cache's
  TPath Outline;    // at the size of Info
};

class TGlyphCache : public TRefObject {
  QV_CLASS(TGlyphCache, TRefObject)
 public:
  TGlyphData* FindGlyph(uint32_t glyph, int32_t* index = nullptr) const;
  TGlyphData* AddGlyph(const TGlyphInfo& info, const TPath& path, int32_t* index = nullptr);
  std::vector<Ref<TGlyphData>> Glyphs;
  std::u16string FontKey;
};

class TFontCache : public TRefObject {
  QV_CLASS(TFontCache, TRefObject)
 public:
  // The first cache of the key (exact comparison), or nil.
  TGlyphCache* FindFont(const std::u16string& key, int32_t* index = nullptr);
  int32_t AddFont(TGlyphCache* cache);
  void Clear();
  // Another key (another show) empties the cache.
  void SetKey(const std::u16string& key);
  int32_t FontCount();
  const std::u16string& CacheKey() const { return FCacheKey; }

 private:
  std::vector<Ref<TGlyphCache>> FFonts;
  std::u16string FCacheKey;
};

// Guards the font cache, every glyph cache and the reads of cached vector texts.
std::recursive_mutex& GlyphCacheLock();
TFontCache* FontCache();

struct TGlyphPointer {
  uint32_t Glyph = 0;
  std::u16string FontKey;
  int32_t X = 0;
  float Size = 0;
};

// Called with each glyph pointer's font key as it is read.
using TFontNeededProc = TMethod<void(const std::u16string&)>;

class TCachedVectorText : public TVectorText {
  QV_CLASS(TCachedVectorText, TVectorText)
 public:
  void GetGlyphInfo(int32_t line, int32_t index, TGlyphMetrics& metrics, int32_t& x) override;
  void GetGlyphOutline(TPath& path, int32_t line, int32_t index) override;
  int32_t GetGlyphCount(int32_t line) override;

  void SaveToStream(TStream* stream);
  // Raises a stream error for a truncated or inconsistent stream; the text is then
  // left empty.
  void LoadFromStream(TStream* stream, const TFontNeededProc& fontNeeded);

  std::vector<std::vector<TGlyphPointer>> Lines;
};

// Nil when no vectorizer is installed. A face that is not an outline font is replaced
// by "Arial".
TCachedVectorText* CreateCachedVectorText(const TFontParams& font, const std::vector<std::u16string>& lines);

// Reads one font's glyph cache and adds it to the font cache (only when it read whole).
TGlyphCache* LoadGlyphCache(TStream* stream);
void SaveGlyphCache(TStream* stream, TGlyphCache* cache);

void InitGlyphCache();
void FinalizeGlyphCache();

}  // namespace qv
