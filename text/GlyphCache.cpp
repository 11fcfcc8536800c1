/*
 * Keeps one process-wide list of glyph caches, each a font key with its outlines, and serves texts
 * that store only keys, glyph numbers, positions and sizes. CreateCachedVectorText fills the
 * caches through the vectorizer while it builds such a text; GetGlyphInfo and GetGlyphOutline look
 * the glyphs up again, the latter scaling to the wanted size. Each save routine and its loader
 * must agree field by field. InitGlyphCache has to run before a text is created or a glyph cache
 * is loaded, since both add to the cache it makes.
 */
#include "text/GlyphCache.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {
TFontCache* gFontCache = nullptr;

// Strings are a 32-bit count of UTF-16 units and the units, little-endian.
void WriteKey(TStream* s, const std::u16string& key) {
  s->WriteUInt32(uint32_t(key.size()));
  for (char16_t c : key) s->WriteWord(c);
}

// A count read from the stream must fit the bytes left (at unit bytes each); a stream
// without a known size is held to a generous fixed bound instead.
void CheckCount(TStream* s, uint32_t count, uint32_t unit) {
  const int64_t left = s->BytesLeft();
  // Worked out in 64 bits, so that a huge count cannot wrap round to a small need: 0xFFFFFFFF
  // units of 14 bytes stay about 60 billion.
  const int64_t need = int64_t(count) * unit;
  if ((left >= 0 && need > left) || (left < 0 && need > (int64_t(1) << 28)))
    throw EVectorTextStreamError("Vector text stream is truncated or damaged");
}

// Pixel values of a font: anything beyond 2^24 is damage, not a font.
int32_t ReadPixels(TStream* s) {
  const int32_t v = s->ReadInt32();
  if (v > (1 << 24) || v < -(1 << 24)) throw EVectorTextStreamError("Vector text stream holds impossible metrics");
  return v;
}

float ReadFinite(TStream* s) {
  const float v = s->ReadSingle();
  if (!std::isfinite(v)) throw EVectorTextStreamError("Vector text stream holds impossible metrics");
  return v;
}

std::u16string ReadKey(TStream* s) {
  const uint32_t n = s->ReadUInt32();
  // Checked before the string is allocated, so a damaged length cannot ask for gigabytes.
  CheckCount(s, n, 2);
  std::u16string key(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) key[i] = char16_t(s->ReadWord());
  return key;
}
}  // namespace

std::recursive_mutex& GlyphCacheLock() {
  // Recursive because CreateCachedVectorText holds the lock while it calls FindFont and AddFont,
  // which take it again; a plain mutex would deadlock there.
  static std::recursive_mutex lock;
  return lock;
}

TFontCache* FontCache() { return gFontCache; }

// Searches in order and answers the first match; the pointer is borrowed from this cache. It takes
// no lock itself, so the callers here hold GlyphCacheLock around it.
TGlyphData* TGlyphCache::FindGlyph(uint32_t glyph, int32_t* index) const {
  for (size_t i = 0; i < Glyphs.size(); ++i)
    if (Glyphs[i]->Info.ID.Glyph == glyph) {
      if (index) *index = int32_t(i);
      return Glyphs[i].Get();
    }
  if (index) *index = -1;
  return nullptr;
}

TGlyphData* TGlyphCache::AddGlyph(const TGlyphInfo& info, const TPath& path, int32_t* index) {
  Ref<TGlyphData> d = MakeRef<TGlyphData>();
  d->Info = info;
  // The owning cache already holds the key, so the copy in each glyph is dropped. Code that needs
  // the key must take it from the cache.
  d->Info.ID.FontKey.clear();
  // Copies only the entries in use; a path's array grows by doubling and usually has spare room at
  // the end.
  d->Outline.Items.assign(path.Items.begin(), path.Items.begin() + std::max(path.Count, 0));
  d->Outline.Count = path.Count;
  Glyphs.push_back(d);
  if (index) *index = int32_t(Glyphs.size()) - 1;
  return d.Get();
}

// The lock covers the search alone. A caller that goes on to use the result holds the lock itself,
// because Clear or SetKey on another thread would drop the list's reference to it.
TGlyphCache* TFontCache::FindFont(const std::u16string& key, int32_t* index) {
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  for (size_t i = 0; i < FFonts.size(); ++i)
    if (FFonts[i]->FontKey == key) {
      if (index) *index = int32_t(i);
      return FFonts[i].Get();
    }
  if (index) *index = -1;
  return nullptr;
}

int32_t TFontCache::AddFont(TGlyphCache* cache) {
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  // The list takes its own reference and does not look for an equal key. If there are two,
  // FindFont keeps answering the earlier one.
  FFonts.push_back(Ref<TGlyphCache>(cache));
  return int32_t(FFonts.size()) - 1;
}

void TFontCache::Clear() {
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  FFonts.clear();
}

void TFontCache::SetKey(const std::u16string& key) {
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  // Setting the same key again keeps the glyphs gathered so far.
  if (key == FCacheKey) return;
  FCacheKey = key;
  FFonts.clear();
}

int32_t TFontCache::FontCount() {
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  return int32_t(FFonts.size());
}

// ---- cached vector text ----

int32_t TCachedVectorText::GetGlyphCount(int32_t line) {
  return line >= 0 && line < int32_t(Lines.size()) ? int32_t(Lines[size_t(line)].size()) : 0;
}

void TCachedVectorText::GetGlyphInfo(int32_t line, int32_t index, TGlyphMetrics& metrics, int32_t& x) {
  metrics = TGlyphMetrics();
  x = 0;
  if (index < 0 || index >= GetGlyphCount(line)) return;
  const TGlyphPointer& p = Lines[size_t(line)][size_t(index)];
  // The position comes from the text itself, so it is answered even when the glyph is not in the
  // cache and the metrics stay zero.
  x = p.X;
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  TGlyphCache* cache = FontCache() ? FontCache()->FindFont(p.FontKey) : nullptr;
  const TGlyphData* d = cache ? cache->FindGlyph(p.Glyph) : nullptr;
  if (!d) return;
  metrics.A = d->Info.A, metrics.B = d->Info.B, metrics.C = d->Info.C, metrics.Advance = d->Info.Advance;
  metrics.Ascent = d->Info.Ascent, metrics.Descent = d->Info.Descent, metrics.Height = d->Info.Height;
}

void TCachedVectorText::GetGlyphOutline(TPath& path, int32_t line, int32_t index) {
  path.Count = 0;
  if (index < 0 || index >= GetGlyphCount(line)) return;
  const TGlyphPointer& p = Lines[size_t(line)][size_t(index)];
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  TGlyphCache* cache = FontCache() ? FontCache()->FindFont(p.FontKey) : nullptr;
  const TGlyphData* d = cache ? cache->FindGlyph(p.Glyph) : nullptr;
  if (!d) return;
  // The outline is stored at one size and scaled to the one this text wants: stored at 12 and
  // wanted at 24 gives a factor of 2. A stored size of 0 leaves it unscaled, as does a quotient
  // that is not finite.
  float k = d->Info.ID.Size != 0 ? p.Size / d->Info.ID.Size : 1.0f;
  if (!std::isfinite(k)) k = 1.0f;
  for (int32_t i = 0; i < d->Outline.Count; ++i) {
    const TPathItem& it = d->Outline.Items[size_t(i)];
    AddPathPoint(path, it.X * k, it.Y * k, it.Kind);
  }
}

// Layout: line count, font metrics, then for each line its glyph count and glyphs. A glyph takes 4
// + 4 + 2 bytes and its key, whose length adds 4; that makes the minimum of 14 that LoadFromStream
// checks against.
void TCachedVectorText::SaveToStream(TStream* s) {
  s->WriteUInt32(uint32_t(Lines.size()));
  s->WriteInt32(FontMetrics.Ascent);
  s->WriteInt32(FontMetrics.Descent);
  s->WriteSingle(FontMetrics.UnderlinePos);
  s->WriteSingle(FontMetrics.UnderlineSize);
  s->WriteSingle(FontMetrics.StrikeOutPos);
  s->WriteSingle(FontMetrics.StrikeOutSize);
  for (const std::vector<TGlyphPointer>& line : Lines) {
    s->WriteUInt32(uint32_t(line.size()));
    for (const TGlyphPointer& p : line) {
      s->WriteInt32(p.X);
      s->WriteSingle(p.Size);
      s->WriteWord(uint16_t(p.Glyph));
      WriteKey(s, p.FontKey);
    }
  }
}

void TCachedVectorText::LoadFromStream(TStream* s, const TFontNeededProc& fontNeeded) {
  Lines.clear();
  FGlyphLines.clear();
  LineCount = 0;
  try {
    const uint32_t lineCount = s->ReadUInt32();
    TVectorFontMetrics m;
    m.Ascent = ReadPixels(s);
    m.Descent = ReadPixels(s);
    m.UnderlinePos = ReadFinite(s);
    m.UnderlineSize = ReadFinite(s);
    m.StrikeOutPos = ReadFinite(s);
    m.StrikeOutSize = ReadFinite(s);
    CheckCount(s, lineCount, 4);  // each line has at least its glyph count
    // Everything is read into locals and moved into the text only at the end, so a stream that
    // breaks off never leaves half its lines behind.
    std::vector<std::vector<TGlyphPointer>> lines(lineCount);
    for (std::vector<TGlyphPointer>& line : lines) {
      const uint32_t n = s->ReadUInt32();
      CheckCount(s, n, 14);  // x, size, glyph, key length
      line.resize(n);
      for (TGlyphPointer& p : line) {
        p.X = ReadPixels(s);
        p.Size = ReadFinite(s);
        p.Glyph = s->ReadWord();
        p.FontKey = ReadKey(s);
        // Runs once per glyph, so the same key can be reported many times, and also for glyphs of
        // a stream that later turns out to be damaged.
        if (fontNeeded) fontNeeded(p.FontKey);
      }
    }
    Lines = std::move(lines);
    LineCount = int32_t(Lines.size());
    FontMetrics = m;
  } catch (...) {
    Lines.clear();
    LineCount = 0;
    throw;
  }
}

TCachedVectorText* CreateCachedVectorText(const TFontParams& requested, const std::vector<std::u16string>& lines) {
  Ref<TVectorizer> v = Ref<TVectorizer>::Adopt(VectorizerFactory ? VectorizerFactory() : nullptr);
  if (!v) return nullptr;
  TFontParams font = requested;
  if (!v->IsVectorFont(font)) font.Name = u"Arial";
  TCachedVectorText* t = Create<TCachedVectorText>();
  t->LineCount = int32_t(lines.size());
  t->Lines.resize(lines.size());
  v->GetFontMetrics(font, t->FontMetrics);
  // Held over the whole loop, so that no other thread can add the same font or glyph between a
  // failed search and the add that follows it.
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  for (size_t i = 0; i < lines.size(); ++i) {
    Ref<TTextElementEx> e =
        Ref<TTextElementEx>::Adopt(v->CreateTextElement(font, lines[i], 1, int32_t(lines[i].size())));
    for (int32_t g = 0; g < e->GetGlyphCount(); ++g) {
      TGlyphInfo info;
      e->GetGlyphInfo(g, info);
      TGlyphCache* cache = FontCache()->FindFont(info.ID.FontKey);
      if (!cache) {
        Ref<TGlyphCache> made = MakeRef<TGlyphCache>();
        made->FontKey = info.ID.FontKey;
        FontCache()->AddFont(made.Get());
        cache = made.Get();
      }
      // The outline is fetched only the first time a glyph is met under its key. A later use at
      // another size shares it, and the pointer stored below keeps the size that use wants.
      if (!cache->FindGlyph(info.ID.Glyph)) {
        TPath path;
        v->GetGlyphOutline(info.ID, path);
        cache->AddGlyph(info, path);
      }
      t->Lines[i].push_back(TGlyphPointer{info.ID.Glyph, info.ID.FontKey, info.X, info.ID.Size});
    }
  }
  return t;
}

TGlyphCache* LoadGlyphCache(TStream* s) {
  Ref<TGlyphCache> cache = MakeRef<TGlyphCache>();
  const uint32_t count = s->ReadUInt32();
  cache->FontKey = ReadKey(s);
  CheckCount(s, count, 34);  // the fixed part of each glyph
  for (uint32_t g = 0; g < count; ++g) {
    TGlyphInfo info;
    info.ID.Glyph = s->ReadWord();
    info.A = ReadPixels(s);
    info.B = ReadPixels(s);
    info.C = ReadPixels(s);
    // Advance and height are not in the stream and are rebuilt from their parts. ReadPixels limits
    // each part to 2^24, so a sum of three stays near 50 million and fits 32 bits.
    info.Advance = info.A + info.B + info.C;
    info.Ascent = ReadPixels(s);
    info.Descent = ReadPixels(s);
    info.Height = info.Ascent + info.Descent;
    info.ID.Size = ReadFinite(s);
    const uint32_t items = s->ReadUInt32();
    CheckCount(s, items, 12);
    TPath path;
    for (uint32_t i = 0; i < items; ++i) {
      const float x = ReadFinite(s), y = ReadFinite(s);
      AddPathPoint(path, x, y, int32_t(s->ReadUInt32()));
    }
    cache->AddGlyph(info, path);
  }
  // Reached only when all glyphs were read; an exception before this leaves the font cache as it
  // was. The returned pointer is borrowed, as the font cache holds the reference.
  FontCache()->AddFont(cache.Get());
  return cache.Get();
}

void SaveGlyphCache(TStream* s, TGlyphCache* cache) {
  // Keeps glyphs from being added under the lock between writing the count and writing the glyphs.
  std::lock_guard<std::recursive_mutex> guard(GlyphCacheLock());
  s->WriteUInt32(uint32_t(cache->Glyphs.size()));
  WriteKey(s, cache->FontKey);
  for (const Ref<TGlyphData>& d : cache->Glyphs) {
    s->WriteWord(uint16_t(d->Info.ID.Glyph));
    s->WriteInt32(d->Info.A);
    s->WriteInt32(d->Info.B);
    s->WriteInt32(d->Info.C);
    s->WriteInt32(d->Info.Ascent);
    s->WriteInt32(d->Info.Descent);
    s->WriteSingle(d->Info.ID.Size);
    s->WriteUInt32(uint32_t(d->Outline.Count));
    for (int32_t i = 0; i < d->Outline.Count; ++i) {
      const TPathItem& it = d->Outline.Items[size_t(i)];
      s->WriteSingle(it.X);
      s->WriteSingle(it.Y);
      s->WriteUInt32(uint32_t(it.Kind));
    }
  }
}

void InitGlyphCache() {
  if (!gFontCache) gFontCache = Create<TFontCache>();
}

void FinalizeGlyphCache() {
  if (gFontCache) TRefObject::Release(gFontCache);
  // With the pointer cleared a second call does nothing, and texts still alive answer zero metrics
  // and empty outlines.
  gFontCache = nullptr;
}

}  // namespace qv
