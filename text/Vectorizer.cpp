/*
 * Supplies vector text with text elements limited to outline fonts, with glyph outlines as cubic
 * paths, and with font metrics. The element's glyph IDs lead back here: GetGlyphOutline parses the
 * font key in the ID to open the same face again. Fonts are opened per call and released at its
 * end, under a lock shared by all vectorizers. Until InitVectorizer runs, the factory yields nil.
 */
#include "text/Vectorizer.h"

#include <algorithm>

namespace qv {

namespace {
TSafeCriticalSection* gVectorizerLock = nullptr;

// Holds the shared lock for a scope, so early returns also leave it. A copy would leave it twice.
struct TVectorizerGuard {
  TVectorizerGuard() { VectorizerLock()->Enter(); }
  ~TVectorizerGuard() { VectorizerLock()->Leave(); }
  TVectorizerGuard(const TVectorizerGuard&) = delete;
  TVectorizerGuard& operator=(const TVectorizerGuard&) = delete;
};

// Takes over the caller's font reference and releases it at the end of the scope; null is allowed.
struct THandle {
  TFontHandle* F;
  explicit THandle(TFontHandle* f) : F(f) {}
  ~THandle() {
    if (F) TRefObject::Release(F);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
};

TVectorizer* CreateWinVectorizer() { return Create<TWinVectorizer>(); }

std::u16string TrimLeft(const std::u16string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  return s.substr(i);
}
}  // namespace

TVectorizer* NoVectorizer() { return nullptr; }
TVectorizerFactoryFunc VectorizerFactory = &NoVectorizer;

// call_once lets several threads ask first at the same moment and still get one lock.
TSafeCriticalSection* VectorizerLock() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gVectorizerLock) gVectorizerLock = Create<TSafeCriticalSection>();
  });
  return gVectorizerLock;
}

// Reads back what MakeFontKey writes: "Face:Bold,Italic" gives the name "Face" with fsBold and
// fsItalic. Without a colon the whole key is the name and the style keeps its default. Unknown
// words are skipped, and at most four are read.
TFontParams ParseFontKey(const std::u16string& key, float size) {
  const size_t colon = key.find(u':');
  TFontParams font;
  font.Name = key.substr(0, colon);
  font.Size = size;
  if (colon == std::u16string::npos) return font;
  const size_t next = key.find(u':', colon + 1);
  const std::u16string styles = key.substr(colon + 1, next == std::u16string::npos ? std::u16string::npos : next - colon - 1);
  size_t pos = 0;
  for (int piece = 0; piece < 4 && pos <= styles.size(); ++piece) {
    const size_t comma = styles.find(u',', pos);
    const std::u16string word = TrimLeft(styles.substr(pos, comma == std::u16string::npos ? std::u16string::npos : comma - pos));
    if (word == u"Bold") font.Style |= fsBold;
    else if (word == u"Italic") font.Style |= fsItalic;
    else if (word == u"Underline") font.Style |= fsUnderline;
    else if (word == u"StrikeOut") font.Style |= fsStrikeOut;
    if (comma == std::u16string::npos) break;
    pos = comma + 1;
  }
  return font;
}

// The hook must be set before InsertText, since that call does the layout and asks it about each
// covered run. It is put back afterwards because it is bound to this vectorizer, which the element
// does not keep alive. Inside the layout, IsVectorFont takes VectorizerLock while the layout lock
// is held, so code holding VectorizerLock must not start a layout, or two threads could block each
// other.
TTextElementEx* TWinVectorizer::CreateTextElement(const TFontParams& font, const std::u16string& text, int32_t,
                                                  int32_t) {
  TWinTextElement* e = Create<TWinTextElement>(font, 0);
  const TFontRunHook saved = e->OnFontRun;
  e->OnFontRun = TFontRunHook::Bind<&TWinVectorizer::IsVectorFont>(this);
  e->InsertText(1, text, 1, int32_t(text.size()));
  e->OnFontRun = saved;
  return e;
}

bool TWinVectorizer::GetGlyphOutline(const TGlyphID& id, TPath& path) {
  path.Count = 0;
  const TFontParams font = ParseFontKey(id.FontKey, id.Size);
  // Declared before the handle, so the font is released while the lock is still held.
  TVectorizerGuard guard;
  THandle f(CreateFontFromParams(font));
  TPath raw;
  if (!f.F || !GetGlyphOutlinePath(f.F, id.Glyph, raw)) return true;
  // Quadratic pieces are raised to cubics; lines and cubics stay as they are.
  TFloatPoint last{};
  for (int32_t i = 0; i < raw.Count; ++i) {
    const TPathItem& it = raw.Items[size_t(i)];
    // A quadratic piece is two items, control point and end point, hence the extra step of i. Each
    // cubic control point lies two thirds of the way from an end to the quadratic one: from (0,0)
    // over (3,3) to (6,0) they are (2,2) and (4,2).
    if (it.Kind == pkQuadratic && i + 1 < raw.Count) {
      const TPathItem& end = raw.Items[size_t(i + 1)];
      const float c1x = last.x + 2.0f / 3 * (it.X - last.x), c1y = last.y + 2.0f / 3 * (it.Y - last.y);
      const float c2x = end.X + 2.0f / 3 * (it.X - end.X), c2y = end.Y + 2.0f / 3 * (it.Y - end.Y);
      AddPathPoint(path, c1x, c1y, pkCubic);
      AddPathPoint(path, c2x, c2y, pkCubic);
      AddPathPoint(path, end.X, end.Y, pkCubic);
      last = TFloatPoint{end.X, end.Y};
      ++i;
      continue;
    }
    AddPathPoint(path, it.X, it.Y, it.Kind);
    last = TFloatPoint{it.X, it.Y};
  }
  // Fit into the ABC box: not left of A, not right of A + B.
  TABC abc;
  // Shifts first, then narrows with the left edge fixed. With A = 1, B = 7 and an outline from 0.4
  // to 8, the shift by 0.6 gives 1 to 8.6, and scaling by 7 / 7.6 brings the right edge to 8. An
  // outline already inside the box is not stretched, and one without width is left alone, which
  // also avoids dividing by zero.
  if (path.Count > 0 && GetGlyphABCWidths(f.F, id.Glyph, abc)) {
    float minX = path.Items[0].X, maxX = minX;
    for (int32_t i = 0; i < path.Count; ++i) {
      minX = std::min(minX, path.Items[size_t(i)].X);
      maxX = std::max(maxX, path.Items[size_t(i)].X);
    }
    const float a = float(abc.abcA), b = float(abc.abcB);
    if (a - minX > 0 && minX < maxX) {
      const float d = a - minX;
      for (int32_t i = 0; i < path.Count; ++i) path.Items[size_t(i)].X += d;
      minX += d;
      maxX += d;
    }
    if (maxX - a - b > 0 && maxX > minX) {
      for (int32_t i = 0; i < path.Count; ++i) {
        TPathItem& it = path.Items[size_t(i)];
        it.X = minX + (it.X - minX) * (a + b - minX) / (maxX - minX);
      }
    }
  }
  return true;
}

void TWinVectorizer::GetFontMetrics(const TFontParams& font, TVectorFontMetrics& metrics) {
  metrics = TVectorFontMetrics();
  TVectorizerGuard guard;
  THandle f(CreateFontFromParams(font));
  TTextMetric tm;
  GetTextMetrics(f.F, tm);
  metrics.Ascent = tm.tmAscent;
  metrics.Descent = tm.tmDescent;
  TOutlineTextMetric otm;
  if (GetOutlineTextMetrics(f.F, otm)) {
    metrics.UnderlinePos = float(otm.otmsUnderscorePosition);
    metrics.UnderlineSize = float(otm.otmsUnderscoreSize);
    metrics.StrikeOutPos = float(otm.otmsStrikeoutPosition);
    metrics.StrikeOutSize = float(otm.otmsStrikeoutSize);
  } else {
    // Without outline metrics the lines are derived from the text metrics. Ascent 12 and descent 4
    // put the underline at -2 and the strike-out at 4, both 1 thick; negative means below the
    // baseline.
    const float a = float(tm.tmAscent), d = float(tm.tmDescent);
    metrics.UnderlinePos = -d * 0.5f;
    metrics.UnderlineSize = d * 0.25f;
    metrics.StrikeOutPos = (a - d) * 0.5f;
    metrics.StrikeOutSize = d * 0.25f;
  }
}

// Accepts TrueType fonts, and device fonts only if they are vector fonts as well. A font whose
// metrics cannot be read is refused.
bool TWinVectorizer::IsVectorFont(const TFontParams& font) {
  TVectorizerGuard guard;
  THandle f(CreateFontFromParams(font));
  TTextMetric tm;
  if (!GetTextMetrics(f.F, tm)) return false;
  return (tm.tmPitchAndFamily & TMPF_TRUETYPE) ||
         ((tm.tmPitchAndFamily & TMPF_DEVICE) && (tm.tmPitchAndFamily & TMPF_VECTOR));
}

void InitVectorizer() {
  // Creates the lock before the factory can hand out a vectorizer that needs it.
  VectorizerLock();
  VectorizerFactory = &CreateWinVectorizer;
}

void FinalizeVectorizer() {
  // Only new requests get nil from here on; the lock stays for vectorizers still in use.
  VectorizerFactory = &NoVectorizer;
}

}  // namespace qv
