/*
 * Turns the key of a text bitmap into its outlines, size and finally its pixels. The key packs
 * font, placement, style and quoted lines; a shorter key derived from it names the vector text,
 * which is read from the project file or else built from the font. The record keeps that vector
 * text with its parameters, and the bitmap store draws level 0 from them on request. Key building
 * and parsing share one field order, so they must change together.
 */
#include "text/TextImages.h"

#include <cmath>
#include <cstdlib>

#include "core/Exceptions.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "core/UnicodeTable.h"
// The INI header has parameters it does not use; this library builds with
// unused-parameter warnings on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "data/IniFile.h"
#pragma GCC diagnostic pop
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/ProjectFileAccessor.h"
#include "imaging/SysBitmap.h"

namespace qv {

const std::u16string kTextKeyPrefix = u"Text: ";
const std::u16string kVectorTextKeyPrefix = u"VectTxt2: ";
const std::u16string kGlyphCacheKeyPrefix = u"VectTextCache: ";

namespace {

// The fields after the prefix: the first n - 1 end at ":", the last runs to the end.
std::vector<std::u16string> KeyFields(const std::u16string& key, size_t prefix, size_t n) {
  std::vector<std::u16string> fields;
  // The prefix is skipped by length and not compared; a key shorter than it gives empty fields.
  size_t pos = std::min(prefix, key.size());
  while (fields.size() + 1 < n) {
    const size_t colon = key.find(u':', pos);
    if (colon == std::u16string::npos) break;
    fields.push_back(key.substr(pos, colon - pos));
    pos = colon + 1;
  }
  fields.push_back(key.substr(pos));
  // A short key is padded, so callers may index all n fields: "a:b" with n = 3 gives "a", "b" and
  // an empty one.
  fields.resize(n);
  return fields;
}

double TextToDouble(const std::u16string& text, double def) {
  const std::string s = UnicodeToUTF8(text);
  if (s.empty()) return def;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole text must be one finite number; "1.5x" and "inf" yield def.
  return (end && *end == 0 && std::isfinite(v)) ? v : def;
}

std::u16string Number(double v, int32_t decimals) { return FloatToText(v, decimals); }

bool ChangesUnderLowerCase(char16_t c) { return UnicodeLower(c) != c; }

// Opens the glyph caches the show carries for the fonts a vector text names.
class TFileAccessorCacheReader : public TRefObject {
  QV_CLASS(TFileAccessorCacheReader, TRefObject)
 public:
  explicit TFileAccessorCacheReader(TProjectFileAccessor* accessor) : Accessor(accessor) {}
  void FontNeeded(const std::u16string& fontKey) {
    // A font already in the cache is not loaded a second time.
    if (!Accessor || FontCache()->FindFont(fontKey)) return;
    TStream* s = Accessor->OpenStream(kGlyphCacheKeyPrefix + fontKey);
    if (!s) return;
    Ref<TStream> owned = Ref<TStream>::Adopt(s);
    LoadGlyphCache(owned.Get());
  }
  // A plain pointer without a reference, so the accessor must outlive the reader.
  TProjectFileAccessor* Accessor;
};

}  // namespace

TFontParams DefaultTextFont() { return MakeFontParams(u"Arial", 72, 0, TFColor(), TFColor(), false); }

std::u16string FontStyleToText(uint8_t style) { return FontStyleWords(style); }

// Words must match exactly, without spaces around them. Unknown or empty pieces are ignored, so an
// empty text gives style 0.
uint8_t FontStyleFromText(const std::u16string& text) {
  uint8_t style = 0;
  size_t pos = 0;
  for (;;) {
    const size_t comma = text.find(u',', pos);
    const std::u16string piece = text.substr(pos, comma == std::u16string::npos ? std::u16string::npos : comma - pos);
    if (piece == u"Bold") style |= fsBold;
    else if (piece == u"Italic") style |= fsItalic;
    else if (piece == u"Underline") style |= fsUnderline;
    else if (piece == u"StrikeOut") style |= fsStrikeOut;
    if (comma == std::u16string::npos) break;
    pos = comma + 1;
  }
  return style;
}

std::u16string JoinQuotedLines(const std::vector<std::u16string>& lines) {
  std::u16string out = u"\"";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += u"\r\n";
    out += lines[i];
  }
  return out + u"\"";
}

// Appends to lines without clearing it; both key parsers clear it beforehand.
void SplitQuotedTextLines(const std::u16string& text, std::vector<std::u16string>& lines) {
  std::u16string t = text;
  // One quote is taken off each end if present. Two quotes alone leave an empty text, which gives
  // no lines.
  if (t.size() >= 2) {
    if (t.front() == u'"') t.erase(0, 1);
    if (!t.empty() && t.back() == u'"') t.pop_back();
  }
  // Line breaks as the byte-string scanner reads them: CR LF and LF CR are one break.
  size_t pos = 0;
  // A break at the very end starts no further line: "a" followed by CR LF gives one line.
  while (pos < t.size()) {
    size_t end = pos;
    while (end < t.size() && t[end] != u'\r' && t[end] != u'\n') ++end;
    lines.push_back(t.substr(pos, end - pos));
    pos = end;
    if (pos < t.size()) {
      const char16_t c = t[pos++];
      // Only a differing second character joins the break, so LF LF is two breaks with an empty
      // line between them.
      if (pos < t.size() && (t[pos] == u'\r' || t[pos] == u'\n') && t[pos] != c) ++pos;
    }
  }
}

// Puts each run of upper-case letters between angle marks, so that keys differing in letter case
// alone, such as aBC and abc, stay different even where case is ignored. Marks already in the text
// are doubled. UnmarkCaseRuns reverses this.
std::vector<std::u16string> MarkUpperCaseRuns(const std::vector<std::u16string>& lines) {
  std::vector<std::u16string> out;
  for (const std::u16string& line : lines) {
    std::u16string m;
    bool open = false;
    for (char16_t c : line) {
      if (ChangesUnderLowerCase(c)) {
        if (!open) m += u'<';
        open = true;
        m += c;
      } else if (c == u'<') {
        // An open run is closed before the doubled mark is written, hence three characters. A run
        // therefore holds no marks itself, and the reader can end it at the first closing one.
        m += open ? u"><<" : u"<<";
        open = false;
      } else if (c == u'>') {
        m += open ? u">>>" : u">>";
        open = false;
      } else {
        if (open) m += u'>';
        open = false;
        m += c;
      }
    }
    if (open) m += u'>';
    out.push_back(m);
  }
  return out;
}

std::u16string UnmarkCaseRuns(const std::u16string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    // Doubled marks are tested before single ones. This is unambiguous because a run opens just
    // before an upper-case letter and so cannot begin with a mark.
    if (c == u'<' && i + 1 < text.size() && text[i + 1] == u'<') {
      out += u'<';
      i += 2;
    } else if (c == u'>' && i + 1 < text.size() && text[i + 1] == u'>') {
      out += u'>';
      i += 2;
    } else if (c == u'<') {
      ++i;
      while (i < text.size() && text[i] != u'>') out += text[i++];
      // A run without a closing mark takes the rest of the text.
      if (i < text.size()) ++i;  // the closing mark
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::u16string BuildTextCacheKey(const std::vector<std::u16string>& markedLines, const TTextParams& p, bool perGlyph) {
  // These are the ten fields ParseTextImageKey reads, in its order. The lines come last because
  // the last field alone may contain colons.
  return kTextKeyPrefix + p.FontName + u":" + Number(p.Scale, 6) + u":" + Number(p.OffsetX, 6) + u":" +
         Number(p.OffsetY, 6) + u":" + FontStyleToText(p.Style) + u":" + IntToText(p.Align) + u":" +
         Number(p.Factor, 6) + u":" + Number(p.Spacing, 2) + u":" + (perGlyph ? u"1" : u"0") + u":" +
         JoinQuotedLines(markedLines);
}

void ParseTextImageKey(const std::u16string& key, std::vector<std::u16string>& lines, TTextParams& params,
                       bool& perGlyph) {
  const TTextParams defaults;
  params = defaults;
  perGlyph = false;
  lines.clear();
  const std::vector<std::u16string> f = KeyFields(key, kTextKeyPrefix.size(), 10);
  // Missing or unreadable numbers fall back to defaults, so a truncated key still fills every
  // parameter.
  params.FontName = f[0];
  params.Scale = TextToDouble(f[1], defaults.Scale);
  params.OffsetX = float(TextToDouble(f[2], defaults.OffsetX));
  params.OffsetY = float(TextToDouble(f[3], defaults.OffsetY));
  params.Style = FontStyleFromText(f[4]);
  params.Align = TTextAlign(TextToIntDef(f[5], defaults.Align));
  params.Factor = TextToDouble(f[6], 1.0);
  params.Spacing = TextToIntDef(f[7], defaults.Spacing);
  perGlyph = f[8] == u"1";
  SplitQuotedTextLines(f[9], lines);
}

std::u16string MakeVectorTextKey(const std::u16string& textKey) {
  const std::vector<std::u16string> f = KeyFields(textKey, kTextKeyPrefix.size(), 10);
  // Font name, style and lines are kept. Texts that differ in scale, offset, alignment or spacing
  // thus share one vector text.
  return kVectorTextKeyPrefix + f[0] + u":" + f[4] + u":" + f[9];
}

std::u16string VectorTextStreamName(const std::u16string& vectorKey) { return EncodeIniValue(vectorKey).GetText(); }

void ParseVectorTextKey(const std::u16string& key, std::vector<std::u16string>& lines, TFontParams& font) {
  // The key carries just name and style; size and colours stay those of the default font.
  font = DefaultTextFont();
  lines.clear();
  const std::vector<std::u16string> f = KeyFields(key, kVectorTextKeyPrefix.size(), 3);
  font.Name = f[0];
  font.Style = FontStyleFromText(f[1]);
  SplitQuotedTextLines(f[2], lines);
}

TSize BuildVectorTextStore(const std::u16string& key, TProjectFileAccessor* accessor, Ref<TVectorText>& vectorText,
                           TTextParams& params, bool& perGlyph) {
  // Cleared first, so a failed build leaves no vector text behind and returns a zero size.
  vectorText = nullptr;
  std::vector<std::u16string> lines;
  ParseTextImageKey(UnmarkCaseRuns(key), lines, params, perGlyph);
  // Made from the key with its case marks still in, so the stream name keeps them. They are
  // removed separately wherever the fields are parsed.
  const std::u16string v = MakeVectorTextKey(key);
  Ref<TStream> stream;
  if (accessor) stream = Ref<TStream>::Adopt(accessor->OpenStream(VectorTextStreamName(v)));
  if (!stream) {
    TFontParams font;
    std::vector<std::u16string> vectorLines;
    ParseVectorTextKey(UnmarkCaseRuns(v), vectorLines, font);
    Ref<TCachedVectorText> made = Ref<TCachedVectorText>::Adopt(CreateCachedVectorText(font, vectorLines));
    if (!made) return TSize{};
    // A freshly built text is saved to memory and read back, so both sources go through the same
    // loading code below.
    stream = MakeRef<TMemoryStream>();
    made->SaveToStream(stream.Get());
    // Writing leaves the position at the end; without the rewind the load would find no data.
    stream->SetPosition(0);
  }
  Ref<TCachedVectorText> text = MakeRef<TCachedVectorText>();
  Ref<TFileAccessorCacheReader> reader = MakeRef<TFileAccessorCacheReader>(accessor);
  // While loading, the text can ask for a font by key, and the reader then looks for its glyph
  // cache in the project file. The local reference keeps the reader alive during the call.
  text->LoadFromStream(stream.Get(), TFontNeededProc::Bind<&TFileAccessorCacheReader::FontNeeded>(reader.Get()));
  const TFloatPoint size = text->GetBitmapSize(params.Scale, float(params.Spacing));
  vectorText = text;
  // Sizes beyond any bitmap are held at the largest text bitmap plus one, which the
  // producer refuses to draw.
  auto side = [](float v) {
    const double limit = kMaxTextBitmapSide + 1;
    // 12.2 becomes 13. A NaN fails the comparison and takes the limit, as a negative size does, so
    // the cast stays in range.
    return int32_t(v >= 0 ? std::min(std::ceil(double(v)), limit) : limit);
  };
  return TSize{side(size.x), side(size.y)};
}

void LoadTextRecord(TVectorTextStore& store, const std::u16string& key, TProjectFileAccessor* accessor) {
  store.Clear();
  store.Key = key;
  store.Size = BuildVectorTextStore(key, accessor, store.VectorText, store.Params, store.PerGlyph);
}

bool TextRecordHasKey(const TVectorTextStore& store, const std::u16string& key) {
  // The key is stored even when building fails, so a match also requires the vector text.
  return store.VectorText && store.Key == key;
}

TFloatRect GetTextImageBounds(TVectorTextStore& store, double s) {
  if (!store.VectorText) return TFloatRect{};
  // A scale of 0 selects the record's own scale.
  return store.VectorText->GetBounds(s == 0 ? store.Params.Scale : s, float(store.Params.Spacing));
}

float GetTextLineHeight(const TVectorTextStore& store) {
  return store.VectorText ? store.VectorText->GetLineHeight(store.Params.Scale) : 0;
}

// ---- the bitmap store ----

TTextBitmapStore::TTextBitmapStore(const std::u16string& name, const TSize& size, TPixelFormat* format,
                                   const TLevelChooser& chooser, TVectorText* vectorText, const TTextParams& params,
                                   bool perGlyph)
    : TSysBitmapStore(name, size, format, chooser) {
  Text.Key = name;
  // Takes over the caller's reference instead of adding one.
  Text.VectorText = Ref<TVectorText>::Adopt(vectorText);
  Text.Params = params;
  Text.PerGlyph = perGlyph;
  Text.Size = size;
}

void TTextBitmapStore::Destroy() {
  GlyphItems.Clear();
  // Gives back the references LoadLevel added.
  for (TImage*& image : GlyphImages) ReleaseImage(image);
  GlyphImages.clear();
  Text.Clear();
  TSysBitmapStore::Destroy();
}

void TTextBitmapStore::LoadLevel(TLevelLoad& result, int32_t level) {
  // Preset to a result without a bitmap, which the early return below reports for other levels or
  // a missing vector text.
  result = TLevelLoad{nullptr, false, level};
  if (level != 0 || !Text.VectorText) return;
  Ref<TTextProducer> producer = MakeRef<TTextProducer>();
  producer->SetVectorText(Text.VectorText.Get(), false);
  producer->Align = Text.Params.Align;
  producer->Spacing = float(Text.Params.Spacing);
  // Text and background share their colour channels and differ in alpha alone.
  const TFColorA white = 0xFFFFFFFFu, clear = 0x00FFFFFFu;
  const TFloatPoint offset{Text.Params.OffsetX, Text.Params.OffsetY};
  TBitmap* bitmap = nullptr;
  if (Text.PerGlyph) {
    // Results of an earlier load are dropped first, so their references are returned and the two
    // lists stay in step.
    GlyphItems.Clear();
    for (TImage*& image : GlyphImages) ReleaseImage(image);
    GlyphImages.clear();
    producer->DrawGlyphBitmaps(white, clear, Text.Params.Scale, offset, GlyphItems);
    for (int32_t i = 0; i < GlyphItems.Count; ++i) {
      TImage* image = GlyphItems.Get(i)->Image;
      if (image) TRefObject::AddRef(image);
      // Glyphs without an image are stored as null, so index i means the same glyph in both lists.
      GlyphImages.push_back(image);
    }
    // The glyph images carry the text here, but the level counts as loaded only with a bitmap, so
    // a small fixed-size one is supplied.
    bitmap = CreateSysDirectBitmap(8, 8, pfA8R8G8B8);
  } else {
    TImage* image = producer->DrawTextEx(white, clear, Text.Params.Scale, (Text.Params.Style & fsUnderline) != 0,
                                         (Text.Params.Style & fsStrikeOut) != 0, offset, u"txtbitmapstore");
    // Cloned because the image is released on the next line, while the bitmap goes on in the
    // result.
    if (image && image->GetBitmap()) bitmap = image->GetBitmap()->Clone();
    ReleaseImage(image);
  }
  // Attached after drawing, when the producer has placed the lines. The wrapper shares the
  // rectangle vector, which therefore outlives the producer.
  AddTag(this, Create<TRectListWrapper>(producer->LineRects));
  result = TLevelLoad{bitmap, bitmap != nullptr, 0};
}

}  // namespace qv
