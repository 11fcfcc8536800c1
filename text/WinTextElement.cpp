/*
 * Lays out one line of text and answers questions about carets, widths and glyphs from the result.
 * Each insertion redoes the whole layout: the text is split into font runs, gaps are filled, runs
 * are cut and sorted into display order, and each is shaped at the pen position the previous one
 * reached. Public positions count characters from 1, while runs and arrays count from 0. Glyph
 * arrays follow display order and character arrays follow text order, with FCharToGlyph linking
 * the two.
 */
#include "text/WinTextElement.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <numeric>

#include "text/BidiOrder.h"
#include "text/FontFallback.h"
#include "text/Shaper.h"

namespace qv {

namespace {
// Whole layouts are serialised: the fallback splits one text at a time.
std::mutex gLayoutLock;

// Owns one font reference for a scope; null is allowed.
struct THandle {
  TFontHandle* F;
  explicit THandle(TFontHandle* f) : F(f) {}
  ~THandle() {
    if (F) TRefObject::Release(F);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
};
}  // namespace

// Bit 0 is the first word, so 5 gives "Bold,Underline". ParseFontKey compares these exact
// spellings, so both must change together.
std::u16string FontStyleWords(uint8_t style) {
  static const char16_t* const words[4] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  std::u16string out;
  for (int i = 0; i < 4; ++i)
    if (style & (1 << i)) {
      if (!out.empty()) out += u',';
      out += words[i];
    }
  return out;
}

std::u16string MakeFontKey(const TFontParams& font) { return font.Name + u":" + FontStyleWords(font.Style); }

TWinTextElement::TWinTextElement(const TFontParams& font, int32_t bidiMode) : TTextElementEx(font, bidiMode) {
  // Written as a negation so that NaN is replaced too.
  if (!(FFont.Size > 0)) FFont.Size = 8;
}

void TWinTextElement::Destroy() {
  FRuns.clear();
  FCaretX.clear();
  FCharExtents.clear();
  FCharToGlyph.clear();
  FGlyphs.clear();
  FGlyphAdvance.clear();
  FCharAdvance.clear();
  TTextElementEx::Destroy();
}

// Out-of-range arguments are clamped rather than refused: from "abcd", start 3 and count 9 insert
// "cd". An empty source returns without a layout.
void TWinTextElement::InsertText(int32_t pos, const std::u16string& source, int32_t sourceStart, int32_t count) {
  const int32_t sourceLength = int32_t(source.size());
  if (sourceLength == 0) return;
  sourceStart = std::clamp(sourceStart, 1, sourceLength);
  count = std::clamp(count, 0, sourceLength - sourceStart + 1);
  pos = std::clamp(pos, 1, int32_t(FText.size()) + 1);
  FText.insert(size_t(pos - 1), source, size_t(sourceStart - 1), size_t(count));
  // Both describe the text before the insertion.
  FPrefixWidths.clear();
  FSuffixWidths.clear();
  Layout();
}

// Called back for each run the splitter proposes. A refused run is not recorded; Layout later
// fills whatever remains uncovered. Runs no font covers skip the hook, since there is no covering
// font to judge.
void TWinTextElement::OnRun(const std::u16string&, int32_t start, int32_t count, const TFontParams& font, bool covered,
                            bool& accepted) {
  accepted = true;
  if (covered && OnFontRun) accepted = OnFontRun(font);
  if (!accepted) return;
  TTextRun run;
  run.Font = font;
  // No face shows these characters: they are drawn as missing glyphs of this face.
  if (!covered) run.Font.Name = u"Wingdings";
  // The splitter counts from 1, the runs from 0.
  run.Start = start - 1;
  run.Count = count;
  run.HasFont = covered;
  FRuns.push_back(run);
}

void TWinTextElement::Layout() {
  FLength = int32_t(FText.size());
  FRuns.clear();
  FGlyphCount = 0;
  FWidthInfo = TTextWidthInfo();
  FCharToGlyph.assign(size_t(FLength), 0);
  // The extra entry stands for the position after the last character.
  FCharAdvance.assign(size_t(FLength) + 1, 0);
  FCaretX.assign(size_t(FLength) + 1, 0);
  FCharExtents.assign(size_t(FLength) + 1, {0, 0});
  FGlyphs.clear();
  FGlyphAdvance.clear();
  if (FLength == 0) return;
  {
    // The hook runs inside OnRun with this lock held. It must not lay out another element, because
    // the mutex is not recursive.
    std::lock_guard<std::mutex> guard(gLayoutLock);
    if (TFontReplacer* replacer = FontReplacer()) {
      replacer->SplitText(FText, 1, FLength, FFont, TFontRunProc::Bind<&TWinTextElement::OnRun>(this));
    } else {
      // Without a replacer the whole text is offered as one run in the element's font, and the
      // hook is still asked.
      bool accepted = false;
      OnRun(FText, 1, FLength, FFont, true, accepted);
    }
  }
  // Characters no accepted run took (a hook refused every font) stay in the element's
  // own font, so every character has a run.
  std::sort(FRuns.begin(), FRuns.end(), [](const TTextRun& a, const TTextRun& b) { return a.Start < b.Start; });
  std::vector<TTextRun> complete;
  int32_t next = 0;
  for (const TTextRun& r : FRuns) {
    // Relies on the sort by Start. With 10 characters and a single run over 3 to 5, this adds 0 to
    // 2, and the step after the loop adds 6 to 9.
    if (r.Start > next) complete.push_back(TTextRun{FFont, next, r.Start - next, 0, 0, true, false});
    complete.push_back(r);
    next = r.Start + r.Count;
  }
  if (next < FLength) complete.push_back(TTextRun{FFont, next, FLength - next, 0, 0, true, false});
  // Display order: runs cut where the direction changes or the order jumps, then sorted
  // by where their ends appear.
  const TBidiOrder order = GetBidiOrder(FText, 1, FLength, FBidiMode);
  FRuns.clear();
  for (TTextRun r : complete) {
    int32_t s = r.Start;
    const int32_t end = r.Start + r.Count;
    for (int32_t k = r.Start + 1; k <= end; ++k) {
      // The test for the end comes first, because k may then be one past the last character.
      // Levels 0,0,1,1,0 with visual positions 0,1,3,2,4 are cut before characters 2 and 4, giving
      // three parts with the middle one right-to-left.
      const bool cut = k == end || (order.Levels[size_t(k)] & 1) != (order.Levels[size_t(k - 1)] & 1) ||
                       std::abs(order.Visual[size_t(k)] - order.Visual[size_t(k - 1)]) >= 2;
      if (!cut) continue;
      TTextRun part = r;
      part.Start = s;
      part.Count = k - s;
      part.RightToLeft = order.Levels[size_t(s)] & 1;
      FRuns.push_back(part);
      s = k;
    }
  }
  // Neighbours inside a part are also neighbours on screen, so the smaller position of its two
  // ends is its left edge, whichever way it reads.
  auto firstVisual = [&order](const TTextRun& r) {
    return std::min(order.Visual[size_t(r.Start)], order.Visual[size_t(r.Start + r.Count - 1)]);
  };
  std::stable_sort(FRuns.begin(), FRuns.end(),
                   [&](const TTextRun& a, const TTextRun& b) { return firstVisual(a) < firstVisual(b); });
  int32_t inkLeft = INT_MAX, inkRight = INT_MIN, pen = 0;
  for (TTextRun& run : FRuns) {
    // FGlyphCount and pen must grow only after the call: during it, FGlyphCount is the index of
    // the run's first glyph.
    ShapeRunAt(run, pen, order.Levels, inkLeft, inkRight);
    pen += run.Advance;
    FGlyphCount += run.GlyphCount;
  }
  FCharAdvance[size_t(FLength)] = -1;
  if (inkLeft > inkRight) {
    // Nothing but blanks: no ink.
    inkLeft = inkRight = 0;
  }
  FWidthInfo.InkLeft = inkLeft;
  // InkLeft + InkWidth + RightGap always equals Width. Ink from 1 to 18 with the pen at 20 gives
  // 1, 17 and 2. RightGap is negative when ink passes the final pen position.
  FWidthInfo.InkWidth = inkRight - inkLeft;
  FWidthInfo.RightGap = pen - inkRight;
  FWidthInfo.Width = pen;
}

// Shapes one run, appends its glyphs to the element's arrays and fills the entries of its
// characters. Positions in x are relative to the run; penX makes them relative to the text.
void TWinTextElement::ShapeRunAt(TTextRun& run, int32_t penX, const std::vector<uint8_t>&, int32_t& inkLeft,
                                 int32_t& inkRight) {
  THandle f(CreateFontFromParams(run.Font));
  std::vector<TShapedGlyph> glyphs;
  ShapeRun(f.F, FText, run.Start, run.Count, run.RightToLeft, glyphs);
  const int32_t m = int32_t(glyphs.size());
  // Glyph x positions and the x range of each cluster.
  std::vector<int32_t> x(size_t(m) + 1, 0);
  // Running sums, so glyph g spans x[g] to x[g + 1]: advances 5 and 7 give 0, 5, 12.
  for (int32_t g = 0; g < m; ++g) x[size_t(g + 1)] = x[size_t(g)] + glyphs[size_t(g)].Advance;
  run.GlyphCount = m;
  run.Advance = x[size_t(m)];
  for (int32_t g = 0; g < m; ++g) {
    FGlyphs.push_back(glyphs[size_t(g)].Glyph);
    FGlyphAdvance.push_back(glyphs[size_t(g)].Advance);
    TABC abc;
    // Glyphs with no black width, such as blanks, do not extend the ink.
    if (GetGlyphABCWidths(f.F, glyphs[size_t(g)].Glyph, abc) && abc.abcB > 0) {
      inkLeft = std::min(inkLeft, penX + x[size_t(g)] + abc.abcA);
      inkRight = std::max(inkRight, penX + x[size_t(g)] + abc.abcA + abc.abcB);
    }
  }
  // Each character belongs to the cluster of the largest cluster value not after it.
  std::vector<int32_t> clusters;
  for (const TShapedGlyph& g : glyphs) clusters.push_back(g.Cluster);
  std::sort(clusters.begin(), clusters.end());
  clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
  const bool rtl = run.RightToLeft || FBidiMode == bmRtlOverride;
  for (int32_t k = 0; k < run.Count; ++k) {
    const int32_t ch = run.Start + k;
    // With clusters 0, 2 and 3, character 1 falls into cluster 0, as in a ligature of the first
    // two characters. Characters before the first cluster keep the zeros set by Layout.
    auto it = std::upper_bound(clusters.begin(), clusters.end(), ch);
    if (it == clusters.begin()) continue;  // no glyph (an empty shaping result)
    const int32_t cluster = *(it - 1);
    int32_t left = INT_MAX, right = INT_MIN, first = -1;
    for (int32_t g = 0; g < m; ++g) {
      if (glyphs[size_t(g)].Cluster != cluster) continue;
      left = std::min(left, x[size_t(g)]);
      right = std::max(right, x[size_t(g + 1)]);
      // Glyphs are stored from left to right, so in right-to-left text the logically first one is
      // the last match.
      if (first < 0 || rtl) first = g;  // the logically first glyph of the cluster
    }
    const bool startsCluster = cluster == ch;
    FCharToGlyph[size_t(ch)] = FGlyphCount + first;
    // The first character carries the width of the whole cluster and the others 0, so the sum over
    // the characters stays right.
    FCharAdvance[size_t(ch)] = startsCluster ? right - left : 0;
    // The caret stands at the leading edge for the first character of a cluster and at the
    // trailing edge for the rest. A left-to-right ligature at pen 10 and 8 wide puts its two
    // characters at 10 and 18.
    FCaretX[size_t(ch)] = penX + (startsCluster ? (rtl ? right : left) : (rtl ? left : right));
    const int32_t nextCluster = (it == clusters.end()) ? run.Start + run.Count : *it;
    const bool lastOfCluster = ch + 1 >= nextCluster;
    if (lastOfCluster)
      FCharExtents[size_t(ch)] = rtl ? std::make_pair(penX + right, penX + left) : std::make_pair(penX + left, penX + right);
    // The position after the text is the trailing edge of the last character's cluster, even if
    // its run is not the rightmost.
    if (ch + 1 == FLength) FCaretX[size_t(FLength)] = penX + (rtl ? left : right);
  }
  // Characters sharing a glyph with the next one take its left value as both ends.
  for (int32_t k = run.Count - 2; k >= 0; --k) {
    // Going backwards passes the value through a whole cluster: if the last of three characters
    // has {10, 18}, the other two become {10, 10}.
    const int32_t ch = run.Start + k;
    if (FCharToGlyph[size_t(ch)] == FCharToGlyph[size_t(ch + 1)]) {
      const int32_t v = FCharExtents[size_t(ch + 1)].first;
      FCharExtents[size_t(ch)] = {v, v};
    }
  }
}

void TWinTextElement::GetFontMetrics(TFontMetrics& metrics) {
  // A height of 0 means the metrics have not been read yet.
  if (FMetrics.Height == 0) GetFontMetricsOf(FMetrics, FFont);
  metrics = FMetrics;
}

// Returns the caret positions before and after a character. For right-to-left text the first may
// be the larger. Index 0 gives the start position twice, and an index past the end is treated as
// the last character.
TCaretPos TWinTextElement::GetCharBounds(int32_t index) {
  if (FCaretX.empty()) return TCaretPos{};
  index = std::clamp(index, 0, FLength);
  if (index == 0) return TCaretPos{FCaretX[0], FCaretX[0]};
  return TCaretPos{FCaretX[size_t(index - 1)], FCaretX[size_t(index)]};
}

// Two characters with the same glyph number belong to one cluster; the first character of the text
// never continues one.
bool TWinTextElement::IsClusterContinuation(int32_t index) {
  if (index <= 1 || index > FLength) return false;
  return FCharToGlyph[size_t(index - 2)] == FCharToGlyph[size_t(index - 1)];
}

int32_t TWinTextElement::GetUnderlineThickness() {
  // The element's own font decides, even when the fallback chose other fonts for some runs.
  THandle f(CreateFontFromParams(FFont));
  TOutlineTextMetric otm;
  GetOutlineTextMetrics(f.F, otm);
  return otm.otmsUnderscoreSize;
}

int32_t TWinTextElement::GetUnderlinePosition() {
  THandle f(CreateFontFromParams(FFont));
  TOutlineTextMetric otm;
  GetOutlineTextMetrics(f.F, otm);
  return otm.otmsUnderscorePosition;
}

// Measures each piece again in its run's font instead of adding shaped advances. With runs of 4
// and 3 characters, start 3 and count 4 measure two characters of each. A range past the end stops
// at the last run.
int32_t TWinTextElement::GetRangeWidth(int32_t start, int32_t count) {
  if (start < 1 || count <= 0 || FRuns.empty()) return 0;
  // Runs in text order.
  std::vector<const TTextRun*> runs;
  // FRuns is in display order, so pointers are sorted and the runs themselves stay put.
  for (const TTextRun& r : FRuns) runs.push_back(&r);
  std::sort(runs.begin(), runs.end(), [](const TTextRun* a, const TTextRun* b) { return a->Start < b->Start; });
  size_t i = 0;
  while (i + 1 < runs.size() && runs[i]->Start + runs[i]->Count <= start - 1) ++i;
  int32_t width = 0, summed = 0;
  for (; i < runs.size() && summed < count; ++i) {
    const TTextRun& r = *runs[i];
    const int32_t from = std::max(start - 1, r.Start);
    const int32_t n = std::min(r.Start + r.Count - from, count - summed);
    if (n <= 0) continue;
    THandle f(CreateFontFromParams(r.Font));
    width += GetTextExtent(f.F, FText.data() + from, n);
    summed += n;
  }
  return width;
}

void TWinTextElement::GetWidthInfo(TTextWidthInfo& info) { info = FLength == 0 ? TTextWidthInfo() : FWidthInfo; }

TTextElement* TWinTextElement::CreateSubElement(int32_t start, int32_t count) {
  TWinTextElement* e = Create<TWinTextElement>(FFont, FBidiMode);
  // Position 0 is clamped to 1. The hook is not passed on, so the new element is laid out without
  // it.
  e->InsertText(0, FText, start, count);
  return e;
}

void TWinTextElement::GetInkRect(TRect& r, const TPoint& origin) {
  TTextElementEx::GetInkRect(r, origin);
  r.right += 1;  // as on every system since Vista
}

// Walks the runs until g is an index within one; base + g stays equal to glyphIndex. With runs of
// 3 and 5 glyphs, index 4 skips the first run, leaving g = 1 and base = 3, and X is that run's
// advance plus FGlyphAdvance[3]. An index out of range gives an empty result.
void TWinTextElement::GetGlyphInfo(int32_t glyphIndex, TGlyphInfo& info) {
  info = TGlyphInfo();
  if (glyphIndex < 0 || glyphIndex >= FGlyphCount) return;
  info.ID.Glyph = FGlyphs[size_t(glyphIndex)];
  info.ID.FontKey = MakeFontKey(FFont);
  info.ID.Size = FFont.Size;
  int32_t g = glyphIndex, base = 0;
  for (const TTextRun& run : FRuns) {
    if (g >= run.GlyphCount) {
      g -= run.GlyphCount;
      base += run.GlyphCount;
      info.X += run.Advance;
      continue;
    }
    info.ID.FontKey = MakeFontKey(run.Font);
    info.ID.Size = run.Font.Size;
    THandle f(CreateFontFromParams(run.Font));
    TTextMetric tm;
    GetTextMetrics(f.F, tm);
    info.Ascent = tm.tmAscent;
    info.Descent = tm.tmDescent;
    if (run.HasFont) {
      for (int32_t k = 0; k < g; ++k) info.X += FGlyphAdvance[size_t(base + k)];
    } else {
      // Characters no font has are measured as "L"s.
      info.X += g * GetTextExtent(f.F, u"L", 1);
    }
    TABC abc;
    if (GetGlyphABCWidths(f.F, info.ID.Glyph, abc)) {
      info.A = abc.abcA;
      info.B = abc.abcB;
      info.C = abc.abcC;
    } else {
      // Without ABC widths the shaped advance serves as B, and A and C stay 0.
      info.B = FGlyphAdvance[size_t(glyphIndex)];
    }
    break;
  }
  // This is the font's own ABC sum and can differ from the shaped advance that positions the
  // following glyphs.
  info.Advance = info.A + info.B + info.C;
  info.Height = info.Ascent + info.Descent;
}

void InitWinTextElements() {}
void FinalizeWinTextElements() {}

}  // namespace qv
