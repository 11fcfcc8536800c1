/*
 * Splits a text into runs that a font can show, trying candidate fonts for the stretches the
 * requested one lacks. SplitText takes the lock, cuts the range where the visual order jumps and
 * hands the pieces to SplitRun, which reports covered stretches through the callback and passes
 * the rest to the next candidate. Coverage comes from the font's character map, with shaping as a
 * second opinion. Items are kept by folded face name and shared under the replacer's lock.
 * InitFontFallback has to run before FontReplacer returns an object.
 */
#include "text/FontFallback.h"

#include <algorithm>
#include <cmath>

#include "core/SysUtils.h"
#include "core/UString.h"
#include "core/UnicodeTable.h"
#include "text/BidiOrder.h"
#include "text/FontFaceInternal.h"
#include "text/Shaper.h"

namespace qv {

namespace {
TFontUnicodeChars::TFullBitSet* gFullPage = nullptr;
TFontReplacer* gReplacer = nullptr;

// Releases the font at the end of the scope, or does nothing for null. Copying is barred because
// two copies would release one reference twice.
struct THandle {
  TFontHandle* F;
  explicit THandle(TFontHandle* f) : F(f) {}
  ~THandle() {
    if (F) TRefObject::Release(F);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
};

// Reads the code point at the 1-based pos without looking past last. D83D DE00 gives 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600 and two units. A high surrogate without its low half gives 0; a
// lone low one comes back as itself.
char32_t CodePoint(const std::u16string& text, int32_t pos, int32_t last, int32_t& units) {
  const char16_t c = text[size_t(pos - 1)];
  units = 1;
  if (c >= 0xD800 && c < 0xDC00) {
    if (pos + 1 > last) return 0;
    const char16_t d = text[size_t(pos)];
    if (d < 0xDC00 || d >= 0xE000) return 0;
    units = 2;
    return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(d) - 0xDC00);
  }
  return c;
}
}  // namespace

// The upper bits choose the word and the lower five the bit in it: bit 37 is bit 5 of word 1.
bool TFontUnicodeChars::TBitSet::Contains(int32_t bit) const { return (Bits[size_t(bit >> 5)] >> (bit & 31)) & 1u; }

TFontUnicodeChars::TFullBitSet::TFullBitSet() {
  for (uint32_t& w : Bits) w = 0xFFFFFFFFu;
}

void TFontUnicodeChars::Destroy() {
  for (TBitSet* p : FPages)
    if (p) TRefObject::Release(p);
  FPages.clear();
  TRefObject::Destroy();
}

// Spreads the inclusive range over its pages: 0x41 to 0x17F sets bits 0x41 to 255 of page 0 and
// bits 0 to 0x7F of page 1. A reversed range, or one ending past 0x10FFFF, is ignored as a whole.
void TFontUnicodeChars::AddRange(char32_t first, char32_t last) {
  if (last < first || last > 0x10FFFF) return;
  for (char32_t p = first / 256; p <= last / 256; ++p) {
    const int32_t lo = p == first / 256 ? int32_t(first % 256) : 0;
    const int32_t hi = p == last / 256 ? int32_t(last % 256) : 255;
    if (FCapacity <= int32_t(p)) {
      // Doubling needs a start above zero or the loop would not end. Page 5 in an empty set takes
      // the capacity from 4 to 8.
      if (FCapacity == 0) FCapacity = 4;
      while (FCapacity <= int32_t(p)) FCapacity *= 2;
      FPages.resize(size_t(FCapacity), nullptr);
    }
    TBitSet*& page = FPages[p];
    if (page == gFullPage && page) continue;  // a full page is never modified
    if (!page) {
      // A page filled whole by one range shares the full page and takes a reference, which Destroy
      // gives back. A page completed by several ranges keeps its own bits.
      if (lo == 0 && hi == 255 && gFullPage) {
        TRefObject::AddRef(gFullPage);
        page = gFullPage;
        continue;
      }
      page = Create<TBitSet>();
    }
    for (int32_t b = lo; b <= hi; ++b) page->Set(b);
  }
}

bool TFontUnicodeChars::HasChar(char32_t codePoint) const {
  const size_t p = codePoint / 256;
  if (p >= FPages.size() || !FPages[p]) return false;
  return FPages[p]->Contains(int32_t(codePoint % 256));
}

bool IsDirectWriteAvailable() { return true; }

// Walks the character map in ascending order and joins neighbouring code points, so that AddRange
// gets ranges instead of single characters. Returns false with nothing added when the font cannot
// be made or has no mapped characters.
bool GetFontCoverage(const TFontParams& font, TFontUnicodeChars* chars) {
  if (!chars) return false;
  THandle f(CreateFontFromParams(font));
  if (!f.F) return false;
  std::lock_guard<std::recursive_mutex> guard(FontLock());
  FT_Face face = f.F->Face()->Face;
  if (!face || !face->charmap) return false;
  FT_UInt glyph = 0;
  FT_ULong cp = FT_Get_First_Char(face, &glyph);
  FT_ULong rangeStart = cp, rangeEnd = cp;
  bool any = false;
  while (glyph != 0) {
    // A gap closes the range: after 0x20 to 0x7E, the next code 0xA0 is not 0x7F, so the range is
    // stored and a new one starts at 0xA0.
    if (any && cp != rangeEnd + 1) {
      chars->AddRange(char32_t(rangeStart), char32_t(rangeEnd));
      rangeStart = cp;
    }
    if (!any) rangeStart = cp;
    rangeEnd = cp;
    any = true;
    cp = FT_Get_Next_Char(face, cp, &glyph);
  }
  // The loop stores a range when a gap follows it, so the last one is still pending here.
  if (any) chars->AddRange(char32_t(rangeStart), char32_t(rangeEnd));
  return any;
}

// Here first is a 0-based index into glyphs, while abc is filled from its start. A failing glyph
// leaves the entries before it written; a count of 0 succeeds.
bool GetGlyphABCWidths(TFontHandle* font, const uint32_t* glyphs, int32_t first, int32_t count, TABC* abc) {
  if (!font || !glyphs || !abc || count < 0) return false;
  for (int32_t i = 0; i < count; ++i)
    if (!GetGlyphABCWidths(font, glyphs[first + i], abc[i])) return false;
  return true;
}

// For "e" and U+0301 at pos 1 with last 2, the mark adds one and the result is 2. The result is at
// least 1, which keeps the loops in SplitRun moving.
int32_t ClusterLength(const std::u16string& text, int32_t pos, int32_t last) {
  if (pos >= last) return 1;
  int32_t n = 1;
  const char16_t c = text[size_t(pos - 1)];
  if (c >= 0xD800 && c < 0xDC00 && text[size_t(pos)] >= 0xDC00 && text[size_t(pos)] < 0xE000) n = 2;
  while (pos + n <= last && UnicodeCategory(text[size_t(pos + n - 1)]) == ucMark) ++n;
  return n;
}

// ---- items ----

void TFontItem::Destroy() {
  // PrepareItem puts one coverage into four slots with a reference for each, so four releases are
  // due.
  for (TFontUnicodeChars*& c : Coverage) {
    if (c) TRefObject::Release(c);
    c = nullptr;
  }
  TRefObject::Destroy();
}

// ---- candidates ----

std::vector<std::u16string> CandidateFontNames(uint16_t langId) {
  std::vector<std::u16string> names = {u"Liberation Sans", u"DejaVu Sans", u"Noto Sans"};
  // Script faces; the language of the thread moves its own faces to the front of them.
  std::vector<std::u16string> scripts = {
      u"Noto Sans Arabic",  u"Noto Sans Hebrew",   u"Noto Sans Armenian", u"Noto Sans Georgian",
      u"Noto Sans Ethiopic", u"Noto Sans Devanagari", u"Noto Sans Bengali", u"Noto Sans Tamil",
      u"Noto Sans Telugu",  u"Noto Sans Thai",     u"Noto Sans Lao",      u"Noto Sans Khmer",
      u"Noto Sans Myanmar", u"Noto Sans Sinhala",  u"Noto Sans Mongolian", u"Noto Sans CJK JP",
      u"Noto Sans CJK KR",  u"Noto Sans CJK SC",   u"Noto Sans CJK TC",   u"Noto Sans Symbols",
      u"Noto Sans Symbols2", u"Noto Sans Math",    u"Noto Color Emoji"};
  std::vector<std::u16string> first;
  // The low ten bits hold the language and the rest the sublanguage: 0x0404 splits into 0x04 and
  // 1, which puts the TC face first, while 0x0804 gives 2 and puts SC first.
  const uint16_t primary = langId & 0x3FF, sub = langId >> 10;
  if (primary == 0x04)
    first = (sub == 1 || sub == 3 || sub == 5) ? std::vector<std::u16string>{u"Noto Sans CJK TC", u"Noto Sans CJK SC"}
                                               : std::vector<std::u16string>{u"Noto Sans CJK SC", u"Noto Sans CJK TC"};
  else if (primary == 0x11)
    first = {u"Noto Sans CJK JP"};
  else if (primary == 0x12)
    first = {u"Noto Sans CJK KR"};
  names.insert(names.end(), first.begin(), first.end());
  for (const std::u16string& s : scripts)
    if (std::find(first.begin(), first.end(), s) == first.end()) names.push_back(s);
  return names;
}

// ---- replacer ----

TFontReplacer::TFontReplacer() : FLock(MakeRef<TSafeCriticalSection>()) {
  // The horizontal value is dropped: MatchSize works with font heights and needs the vertical
  // resolution.
  int32_t dx = 96;
  GetScreenDPI(dx, FDpi);
}

void TFontReplacer::Destroy() {
  // The map owns the items. FCandidates points at the same objects without references of its own,
  // so it is cleared without releasing.
  for (auto& [name, item] : FItems) TRefObject::Release(item);
  FItems.clear();
  FCandidates.clear();
  TRefObject::Destroy();
}

// Makes an item and leaves its reference with FItems. Callers look the name up first, because an
// entry under the same folded name would be overwritten.
TFontItem* TFontReplacer::CreateItem(const TFontParams& font, bool addToCandidates) {
  THandle f(CreateFontFromParams(font));
  TTextMetric tm;
  if (!f.F || !GetTextMetrics(f.F, tm)) return nullptr;
  TFontItem* item = Create<TFontItem>();
  item->Font = font;
  item->Proportional = (tm.tmPitchAndFamily & TMPF_VARIABLE_PITCH) != 0;
  FItems[FoldCase(font.Name)] = item;
  if (addToCandidates) FCandidates.push_back(item);
  return item;
}

void TFontReplacer::PrepareItem(TFontItem* item) {
  if (!item || item->Prepared) return;
  // Set before the work, so a font that fails is not tried again. Its coverage slots then stay
  // null and CountCovered reports nothing covered.
  item->Prepared = true;
  THandle f(CreateFontFromParams(item->Font));
  TTextMetric tm;
  if (!f.F || !GetTextMetrics(f.F, tm)) {
    item->DefaultChar = 63;
    item->DefaultGlyph = 3;
    return;
  }
  item->DefaultChar = tm.tmDefaultChar;
  item->DefaultGlyph = int32_t(GetGlyphIndex(f.F, tm.tmDefaultChar));
  // One coverage for all four styles: the faces of a family share their character set.
  TFontUnicodeChars* chars = Create<TFontUnicodeChars>();
  GetFontCoverage(item->Font, chars);
  for (int32_t s = 0; s < 4; ++s) {
    // The reference from Create serves the first slot; the other three need their own.
    if (s > 0) TRefObject::AddRef(chars);
    item->Coverage[s] = chars;
  }
  item->CoverageLoaded = true;
}

// The addToCandidates flag matters only when the item is made here. The returned pointer still
// belongs to the replacer.
TFontItem* TFontReplacer::GetItem(const TFontParams& font, bool addToCandidates) {
  TLockGuard guard(FLock.Get());
  TFontItem* item = nullptr;
  if (auto it = FItems.find(FoldCase(font.Name)); it != FItems.end())
    item = it->second;
  else
    item = CreateItem(font, addToCandidates);
  PrepareItem(item);
  return item;
}

void TFontReplacer::SetOnRun(const TFontRunProc& onRun) {
  TLockGuard guard(FLock.Get());
  FOnRun = onRun;
}

// Returns how many leading units of the n at the 1-based pos the face shows. The character map is
// asked first, and shaping follows only when it falls short.
int32_t TFontReplacer::CountCovered(TFontItem* item, int32_t styleIndex, const std::u16string& text, int32_t pos,
                                    int32_t n) {
  const TFontUnicodeChars* chars = item->Coverage[styleIndex & 3];
  if (!chars) return 0;
  int32_t covered = 0;
  const int32_t last = pos + n - 1;
  while (covered < n) {
    int32_t units = 1;
    const char32_t cp = CodePoint(text, pos + covered, last, units);
    if (cp == 0 && text[size_t(pos + covered - 1)] != 0) break;  // a lone high surrogate
    // Marks and joiners a face lacks are still shown with their base.
    if (!chars->HasChar(cp)) break;
    covered += units;
  }
  covered = std::min(covered, n);
  if (covered == n) return n;
  // The character map is not the whole story: a face may still show a sequence through
  // composition or its substitutions. Shape the run and, when it came out shorter than
  // the characters left, count the leading characters whose glyph is not the missing one.
  TFontParams styled = item->Font;
  styled.Style = uint8_t((styled.Style & ~3) | (styleIndex & 3));
  THandle f(CreateFontFromParams(styled));
  std::vector<TShapedGlyph> glyphs;
  if (!f.F || !ShapeRun(f.F, text, pos - 1, n, false, glyphs)) return covered;
  // With two units and none covered, a single glyph goes on to the cluster check, while two glyphs
  // settle the answer at 0.
  if (int32_t(glyphs.size()) >= n - covered) return covered;
  // A character is shown when no glyph of the cluster that holds it is the missing one
  // (the shaper merges a mark it could not place into its base's cluster).
  std::map<int32_t, bool> clusterShown;
  for (const TShapedGlyph& g : glyphs) {
    const bool ok = g.Glyph != 0 && int32_t(g.Glyph) != item->DefaultGlyph;
    auto [it, added] = clusterShown.emplace(g.Cluster, ok);
    if (!added) it->second = it->second && ok;
  }
  int32_t shown = 0;
  while (shown < n) {
    // The cluster before the first one beyond the unit is the one that holds it: with clusters at
    // 4 and 6, index 5 belongs to 4.
    auto it = clusterShown.upper_bound(pos - 1 + shown);
    if (it == clusterShown.begin() || !std::prev(it)->second) break;
    ++shown;
  }
  return shown;
}

void TFontReplacer::SetCandidateNames(std::vector<std::u16string> names) {
  TLockGuard guard(FLock.Get());
  FCandidateNames = std::move(names);
  FCandidatesLoaded = false;
}

int32_t TFontReplacer::CandidateCount() {
  TLockGuard guard(FLock.Get());
  LoadCandidates();
  return int32_t(FCandidates.size());
}

TFontItem* TFontReplacer::Candidate(int32_t i) {
  TLockGuard guard(FLock.Get());
  LoadCandidates();
  return i >= 0 && i < int32_t(FCandidates.size()) ? FCandidates[size_t(i)] : nullptr;
}

// Opens the candidate faces once, in order. A face a text already used as its own font
// is a candidate all the same, as it would have been had the list been made first.
void TFontReplacer::LoadCandidates() {
  if (FCandidatesLoaded) return;
  // Set before the loop, so names that fail to open are not tried again until SetCandidateNames
  // clears the flag.
  FCandidatesLoaded = true;
  for (const std::u16string& name : FCandidateNames) {
    TFontParams f = MakeFontParams(name, 10, 0, TFColor(), TFColor(), false);
    // Only installed faces: fontconfig would answer a substitute for a missing one.
    THandle h(CreateFontFromParams(f));
    if (!h.F || !UnicodeSameText(h.F->Family(), name)) continue;
    TFontItem* item = nullptr;
    if (auto it = FItems.find(FoldCase(name)); it != FItems.end())
      item = it->second;
    else
      item = CreateItem(f, false);
    PrepareItem(item);
    // A repeated entry would trap NextCandidate, which continues after the first occurrence: in A,
    // B, A it would go from B to A and on to B again.
    if (item && std::find(FCandidates.begin(), FCandidates.end(), item) == FCandidates.end())
      FCandidates.push_back(item);
  }
}

// Tries faces of the current pitch first, then those of the other pitch. For a proportional font
// outside the list and candidates A proportional, B fixed, C proportional, the order is A, C, B.
TFontItem* TFontReplacer::NextCandidate(TFontItem* current, const TFontParams& font, bool fromStart) {
  LoadCandidates();
  auto search = [this](size_t from, bool proportional) -> TFontItem* {
    for (size_t i = from; i < FCandidates.size(); ++i)
      if (FCandidates[i]->Proportional == proportional) return FCandidates[i];
    return nullptr;
  };
  auto positionAfter = [this](TFontItem* item) -> size_t {
    auto it = std::find(FCandidates.begin(), FCandidates.end(), item);
    return it == FCandidates.end() ? 0 : size_t(it - FCandidates.begin()) + 1;
  };
  TFontItem* next = search(fromStart ? 0 : positionAfter(current), current->Proportional);
  if (next) return next;
  auto own = FItems.find(FoldCase(font.Name));
  // Once the search has crossed to the other pitch this test fails, which ends the chain.
  if (own != FItems.end() && own->second->Proportional == current->Proportional)
    return search(positionAfter(own->second), !current->Proportional);
  return nullptr;
}

// Style and colours stay as requested; a substitute face changes the name and the size. The result
// is the callback's answer, and false without a callback.
bool TFontReplacer::EmitRun(const std::u16string& text, int32_t start, int32_t count, TFontItem* item,
                            const TFontParams& font) {
  bool accepted = false;
  if (!FOnRun || count <= 0) return accepted;
  TFontParams use = font;
  use.Name = item->Font.Name;
  if (use.Name != font.Name) {
    TFontMetrics m;
    GetFontMetricsOf(m, font);
    use.Size = float(MatchSize(item, m, font));
  }
  FOnRun(text, start, count, use, true, accepted);
  return accepted;
}

// Remembers one result per item, because each trial size opens a font. The cache holds while the
// metrics and style stay the same.
double TFontReplacer::MatchSize(TFontItem* item, const TFontMetrics& metrics, const TFontParams& font) {
  if (item->MatchedMetrics.Ascent == metrics.Ascent && item->MatchedMetrics.Descent == metrics.Descent &&
      item->MatchedMetrics.Height == metrics.Height && item->MatchedStyle == font.Style && item->MatchedSize > 0)
    return item->MatchedSize;
  auto ascentAt = [&](double size) {
    THandle f(CreateFontHandle(item->Font.Name, FDpi, float(size), font.Style));
    TTextMetric tm;
    GetTextMetrics(f.F, tm);
    return tm.tmAscent;
  };
  // Heights are negative pixels. At 96 dpi a 12 point request starts at 96 * 22 / 72, rounded to
  // 29 pixels, so the search normally begins too tall.
  int32_t n = -static_cast<int32_t>(std::nearbyint(float(FDpi) * (font.Size + 10) / 72));
  double size = 0;
  // Shrink while too tall; never down to a size of 0.
  for (;;) {
    size = -double(n) * 72 / FDpi;
    if (ascentAt(size) > metrics.Ascent && n < -1)
      ++n;
    else
      break;
  }
  // Grow until the ascent first exceeds the requested one.
  for (;;) {
    size = -double(n - 1) * 72 / FDpi;
    // The size tried is one pixel above n and is the one returned. If 12 pixels give the wanted
    // ascent of 11 and 13 pixels give 12, the result is 13 * 72 / 96 = 9.75 points.
    if (ascentAt(size) > metrics.Ascent || n <= -256) break;
    --n;
  }
  item->MatchedSize = size;
  item->MatchedMetrics = metrics;
  item->MatchedStyle = font.Style;
  return size;
}

// Alternates between stretches the item covers and stretches it lacks, in whole clusters so that
// marks stay with their base. If units 1-3 and 6 of six are covered, 1-3 are emitted, 4-5 go to
// the next candidate and 6 is emitted on the next pass. The item must not be null.
void TFontReplacer::SplitRun(const std::u16string& text, int32_t first, int32_t last, TFontItem* item,
                             const TFontParams& font, bool fromStart) {
  PrepareItem(item);
  const int32_t s = font.Style & 3;
  int32_t p = first;
  while (p <= last) {
    int32_t n = 0;
    while (p + n <= last) {
      const int32_t cl = ClusterLength(text, p + n, last);
      if (CountCovered(item, s, text, p + n, cl) != cl) break;
      n += cl;
    }
    bool accepted = true;
    if (n > 0) accepted = EmitRun(text, p, n, item, font);
    // When the callback refuses the run, n keeps its length and the same characters go to the next
    // candidate below.
    if (accepted) {
      p += n;
      n = 0;
      while (p + n <= last) {
        const int32_t cl = ClusterLength(text, p + n, last);
        if (CountCovered(item, s, text, p + n, cl) >= cl) break;
        n += cl;
      }
    }
    if (n > 0) {
      if (TFontItem* next = NextCandidate(item, font, fromStart)) {
        SplitRun(text, p, p + n - 1, next, font, false);
      } else if (FOnRun) {
        bool ignored = false;
        // No candidate is left, so the stretch is reported with the requested font and marked as
        // not covered.
        FOnRun(text, p, n, font, false, ignored);
      }
      p += n;
    }
  }
}

void TFontReplacer::SplitText(const std::u16string& text, int32_t first, int32_t count, const TFontParams& font,
                              const TFontRunProc& onRun) {
  if (text.empty() || count <= 0 || first < 1 || first > int32_t(text.size())) return;
  // With ten units, first 8 and count 9, three units remain.
  count = std::min<int32_t>(count, int32_t(text.size()) - first + 1);
  TLockGuard guard(FLock.Get());
  const TFontRunProc saved = FOnRun;
  // The callback is a member so that the recursion can reach it. The lock is held until the end,
  // and both ways out put the saved one back.
  FOnRun = onRun;
  TFontItem* own = nullptr;
  if (auto it = FItems.find(FoldCase(font.Name)); it != FItems.end())
    own = it->second;
  else
    own = CreateItem(font, false);
  PrepareItem(own);
  if (!own) {
    bool ignored = false;
    if (FOnRun) FOnRun(text, first, count, font, false, ignored);
    FOnRun = saved;
    return;
  }
  // Reordering segments: cut where the visual order jumps.
  const TBidiOrder order = GetBidiOrder(text, first, count, 0);
  int32_t segStart = 0;
  for (int32_t i = 1; i <= count; ++i) {
    // Neighbours within a run of one direction differ by 1. Values 0 1 4 3 2 5 cut into three
    // segments: 0 1, 4 3 2 and 5. The test for count comes first, as Visual is not read at that
    // index.
    if (i == count || std::abs(order.Visual[size_t(i)] - order.Visual[size_t(i - 1)]) > 1) {
      SplitRun(text, first + segStart, first + i - 1, own, font, true);
      segStart = i;
    }
  }
  FOnRun = saved;
}

TFontReplacer* FontReplacer() { return gReplacer; }

void InitFontFallback() {
  // Made before the replacer, since AddRange shares the full page only once it exists. No
  // candidate font is opened here.
  if (!gFullPage) gFullPage = Create<TFontUnicodeChars::TFullBitSet>();
  if (gReplacer) return;
  gReplacer = Create<TFontReplacer>();
  gReplacer->SetCandidateNames(CandidateFontNames(PosixLocaleToLangId(ThreadLocaleName())));
}

void FinalizeFontFallback() {
  // The coverages go with the replacer and drop their references to the full page before this file
  // drops its own.
  if (gReplacer) TRefObject::Release(gReplacer);
  gReplacer = nullptr;
  if (gFullPage) TRefObject::Release(gFullPage);
  gFullPage = nullptr;
}

}  // namespace qv
