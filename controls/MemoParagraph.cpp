/*
 * Turns the paragraph's text into measured runs, cuts those into lines, and answers geometry
 * questions from the stored records. A change of text or font goes through BuildRuns and then
 * BuildLines, since cutting needs the run widths; a change of wrap mode or width needs BuildLines
 * alone. CutLine makes one wrap step and serves both the stored lines and the trial cuts of
 * FitCount. Painting, caret rectangles and hit testing share VisualParts, which clips runs to a
 * line and orders them from left to right, and LayoutPart, which lays out one such part. Character
 * positions are 1-based, string indexes and caret columns 0-based.
 */
#include "controls/MemoParagraph.h"

#include <algorithm>

#include "controls/BidiText.h"
#include "controls/ControlStyles.h"
#include "controls/DrawFrame.h"
#include "core/UnicodeTable.h"
#include "imaging/DevDrawer.h"

namespace qv {

namespace {

// Unpacks the word BuildRuns stores after resolving: the level in the low 16 bits, the class above
// them.
TBidiItem ItemOf(const TRunInfo& run) { return TBidiItem{uint16_t(run.Level & 0xFFFF), uint8_t(run.Level >> 16)}; }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Collects the splitter's callbacks as run records. The splitter reports 0-based bounds with an
// exclusive end, so 5..8 becomes Start 6, Length 3.
struct TSplitSink {
  std::vector<TRunInfo>* Runs;
  const std::u16string* Text;
  static void Add(void* data, uint8_t cls, int32_t runStart, int32_t runEnd) {
    auto* self = static_cast<TSplitSink*>(data);
    TRunInfo r;
    // Holds the bare class only until BuildRuns has resolved the levels and packs both into this
    // field.
    r.Level = cls;
    r.Start = runStart + 1;
    r.Length = runEnd - runStart;
    r.Category = UnicodeCategory((*self->Text)[size_t(runStart)]);
    self->Runs->push_back(r);
  }
};

}  // namespace

TFrameMultiline::TFrameMultiline(TDrawFrame* frame) : TFrameControl(frame) {
  FFont = StylesOfFrame(frame)->TextFont;
}

void TFrameMultiline::Destroy() {
  FRunLayouts.clear();
  FLines.clear();
  TFrameControl::Destroy();
}

void TFrameMultiline::SetText(const std::u16string& text) {
  FText = text;
  // Collapses the selection to its old start, or to the end of the new text if that is shorter;
  // FText must already be replaced for Length() to be the new one.
  FSelStart = FSelEnd = std::min(FSelStart, Length() + 1);
  BuildRuns();
  BuildLines();
  Invalidate();
}

void TFrameMultiline::SetFont(const TFontParams& font) {
  FFont = font;
  // Run widths depend on the font, so the runs are measured again before the lines are cut.
  BuildRuns();
  BuildLines();
  Invalidate();
}

void TFrameMultiline::SetWordWrap(bool wordWrap) {
  if (wordWrap == FWordWrap) return;
  FWordWrap = wordWrap;
  BuildLines();
  Invalidate();
}

void TFrameMultiline::SetSelection(int32_t start, int32_t count) {
  const int32_t n = Length();
  start = std::clamp(start, 1, n + 1);
  FSelStart = start;
  // Added in 64 bits so that a huge count cannot overflow before the cut to n + 1. A negative
  // count leaves the end before the start, which is why readers take the minimum and maximum of
  // the two.
  FSelEnd = int32_t(std::min<int64_t>(int64_t(start) + count, n + 1));
  Invalidate();
}

std::u16string TFrameMultiline::GetSelectedText() const {
  const int32_t lo = std::clamp(std::min(FSelStart, FSelEnd), 1, Length() + 1);
  const int32_t hi = std::clamp(std::max(FSelStart, FSelEnd), 1, Length() + 1);
  return FText.substr(size_t(lo - 1), size_t(hi - lo));
}

void TFrameMultiline::ReplaceSelection(const std::u16string& text, std::u16string& oldText) {
  const int32_t lo = std::clamp(std::min(FSelStart, FSelEnd), 1, Length() + 1);
  // Must be read before the erase, which also takes its length from it. With "hello" and selection
  // 2..4, "el" is returned, inserting "a" gives "halo", and both ends of the selection become 3.
  oldText = GetSelectedText();
  FText.erase(size_t(lo - 1), oldText.size());
  FText.insert(size_t(lo - 1), text);
  FSelStart = FSelEnd = lo + int32_t(text.size());
  BuildRuns();
  BuildLines();
  Invalidate();
}

int32_t TFrameMultiline::GetLineHeight() {
  TFontMetrics m;
  if (Frame)
    Frame->GetFontMetrics(m, FFont);
  else
    GetFontMetricsOrDefault(m, FFont);
  return m.Height;
}

// ---- Runs and lines -----------------------------------------------------------------

void TFrameMultiline::BuildRuns() {
  FRunLayouts.clear();
  FRuns.clear();
  FRuns.reserve(4);
  TSplitSink sink{&FRuns, &FText};
  BidiSplitRuns(FText, Length(), 0, TBidiRunCallback::FromCode(&TSplitSink::Add, &sink));
  if (FRuns.empty()) return;
  // One item per run: the runs are of one class each.
  std::vector<TBidiItem> items(FRuns.size());
  // At this point Level still carries the class the splitter reported.
  for (size_t i = 0; i < FRuns.size(); ++i) items[i].Class = uint8_t(FRuns[i].Level);
  BidiResolveLevels(items.data(), int32_t(items.size()), 0, int32_t(items.size()), bpmLeftToRight);
  for (size_t i = 0; i < FRuns.size(); ++i) {
    TRunInfo& r = FRuns[i];
    // From here on the field has the packed form that ItemOf reads.
    r.Level = int32_t(items[i].Level) | int32_t(items[i].Class) << 16;
    Ref<TTextElement> e;
    if (Frame) e = Ref<TTextElement>::Adopt(Frame->CreateTextLayout(FText, r.Start, r.Length, FFont, BidiLineMode(items[i])));
    r.Width = e ? e->GetTextWidth() : 0;
    // Pushed even when null, so that a run and its layout keep the same index.
    FRunLayouts.push_back(e);
  }
}

// Width of count characters after the first offset ones of a run. The whole run uses its stored
// width; a shorter piece is measured on the run's layout, whose character index is 1-based, hence
// offset + 1.
int32_t TFrameMultiline::PartWidth(int32_t run, int32_t offset, int32_t count) {
  if (count <= 0) return 0;
  const TRunInfo& r = FRuns[size_t(run)];
  if (offset == 0 && count >= r.Length) return r.Width;
  TTextElement* e = FRunLayouts[size_t(run)].Get();
  return e ? e->GetCachedRangeWidth(offset + 1, count) : 0;
}

int32_t TFrameMultiline::KeepPairs(int32_t index, int32_t count, int32_t maximum) const {
  // index: 1-based first character; a cut between the halves of a pair would leave
  // both lines with a broken character.
  const int32_t last = index + count - 1;  // 1-based last character taken
  // FText[last] is the character after the cut, as last is 1-based. If the cut after three
  // characters falls behind a high surrogate, the count becomes 2 and the pair moves to the next
  // line; a count of 1 grows to 2 instead, so that the line is not left empty.
  if (count > 0 && last < Length() && IsHighSurrogate(FText[size_t(last - 1)]) && IsLowSurrogate(FText[size_t(last)]))
    return count > 1 ? count - 1 : std::min(count + 1, maximum);
  return count;
}

// Adds up runs until one passes the width, then ends the line in one of three ways: at the end of
// the text, after the last space run met, or inside the overflowing run. The next start lies
// beyond (run, offset) in each case, which the loops in BuildLines and GetPreferredHeight rely on
// to finish.
void TFrameMultiline::CutLine(int32_t run, int32_t offset, int32_t width, TLineInfo& line, int32_t& nextRun,
                              int32_t& nextOffset) {
  const int32_t runCount = RunCount();
  line.FirstRun = run;
  line.Offset = offset;
  line.FirstChar = FRuns[size_t(run)].Start + offset;
  line.RunWidths.clear();
  int32_t sum = 0, breakRun = -1, widthBeforeBreak = 0, overflow = -1;
  std::vector<int32_t> widths;
  for (int32_t i = run; i < runCount; ++i) {
    const TRunInfo& r = FRuns[size_t(i)];
    const int32_t from = i == run ? offset : 0;
    const int32_t w = PartWidth(i, from, r.Length - from);
    // Checked before the overflow test, so a space run that itself passes the width still serves
    // as the break and stays on this line. The width before the break leaves the space out.
    if (r.Category == ucSpace) {
      breakRun = i + 1;
      widthBeforeBreak = sum;
    }
    widths.push_back(w);
    if (int64_t(sum) + w > width) {
      overflow = i;
      break;
    }
    sum += w;
  }
  if (overflow < 0) {
    line.Width = sum;
    line.RunWidths = std::move(widths);
    nextRun = runCount;
    nextOffset = 0;
  } else if (breakRun >= 0) {
    // With width 100 and runs of 60, a space of 5 and 50, the third run overflows at 115: the line
    // keeps the first two runs, its Width is 60, and the next line starts at the third run.
    line.Width = widthBeforeBreak;
    widths.resize(size_t(breakRun - run));
    line.RunWidths = std::move(widths);
    nextRun = breakRun;
    nextOffset = 0;
  } else {
    // No space run to break at, so the overflowing run is cut by characters in the room left by
    // the runs before it.
    const TRunInfo& r = FRuns[size_t(overflow)];
    const int32_t from = overflow == run ? offset : 0;
    const int32_t available = width - sum;
    const int32_t rest = r.Length - from;
    TTextElement* e = FRunLayouts[size_t(overflow)].Get();
    int32_t count = 0;
    if (e && available > 0) {
      // Longer parts are known not to fit without being measured.
      count = std::min(rest, e->MaxFitCount(from + 1, available));
      while (count > 0 && e->GetCachedRangeWidth(from + 1, count) > available) --count;
    }
    count = KeepPairs(r.Start + from, count, rest);
    line.Width = width;
    // Not even one character fits at the start of the line. One is taken anyway, or a whole
    // surrogate pair, because an empty line would make the wrap loop repeat the same step forever.
    if (count == 0 && overflow == run) {
      count = KeepPairs(r.Start + from, 1, rest);
      line.Width = 0;
    }
    // The last entry is the full width of the overflowing run; it is replaced by the width of the
    // piece kept, or dropped when nothing of that run is kept and the line ends with the run
    // before.
    widths.pop_back();
    if (count > 0) widths.push_back(PartWidth(overflow, from, count));
    if (count == 0) line.Width = sum;
    line.RunWidths = std::move(widths);
    if (from + count >= r.Length) {
      nextRun = overflow + 1;
      nextOffset = 0;
    } else {
      nextRun = overflow;
      nextOffset = from + count;
    }
  }
  // The length comes from where the next line starts, so lines follow each other without gaps and
  // spaces at a break are counted. A next run starting at 7 with offset 3 gives the exclusive end
  // 10.
  const int32_t end = nextRun >= runCount ? Length() + 1 : FRuns[size_t(nextRun)].Start + nextOffset;
  line.Length = end - line.FirstChar;
}

void TFrameMultiline::BuildLines() {
  FLines.clear();
  // Recorded before the early return, so that Resized does not rebuild again for a width already
  // handled.
  FLaidOutWidth = Width;
  if (FRuns.empty() || Width < 1) return;
  if (!FWordWrap) {
    // Without wrapping a single line takes all runs; its FirstChar, FirstRun and Offset keep their
    // defaults, which describe the start of the text.
    TLineInfo line;
    line.Length = Length();
    for (const TRunInfo& r : FRuns) {
      line.RunWidths.push_back(r.Width);
      line.Width += r.Width;
    }
    FLines.push_back(std::move(line));
    return;
  }
  int32_t run = 0, offset = 0;
  while (run < RunCount()) {
    TLineInfo line;
    int32_t nextRun = 0, nextOffset = 0;
    CutLine(run, offset, Width, line, nextRun, nextOffset);
    FLines.push_back(std::move(line));
    run = nextRun;
    offset = nextOffset;
  }
}

void TFrameMultiline::Resized() {
  TFrameControl::Resized();
  if (Width != FLaidOutWidth) {
    BuildLines();
    Invalidate();
  }
}

bool TFrameMultiline::FitCount(int32_t position, int32_t width, int32_t& count) {
  count = 0;
  int32_t run = 0;
  if (position < 1 || position > Length() || !RunAt(position, run)) return false;
  TLineInfo line;
  int32_t nextRun = 0, nextOffset = 0;
  // A trial cut into a local record; the stored lines stay as they are. A negative width counts as
  // 0 and still yields at least one character.
  CutLine(run, position - FRuns[size_t(run)].Start, std::max(width, 0), line, nextRun, nextOffset);
  count = line.Length;
  return true;
}

bool TFrameMultiline::RunAt(int32_t position, int32_t& run) const {
  run = -1;
  if (position < 1 || FRuns.empty()) return false;
  // Finds the first run starting after the position and steps back one. With starts 1, 6 and 7,
  // position 6 gives run 1. The position after the last character gives the last run.
  auto it = std::upper_bound(FRuns.begin(), FRuns.end(), position,
                             [](int32_t p, const TRunInfo& r) { return p < r.Start; });
  run = int32_t(it - FRuns.begin()) - 1;
  return run >= 0;
}

bool TFrameMultiline::LineAt(int32_t index, int32_t& line) const {
  line = -1;
  if (index < 0 || index > Length() || FLines.empty()) return false;
  // The 0-based index is compared as a 1-based position: with lines starting at 1 and 7, index 6
  // is on the second line.
  auto it = std::upper_bound(FLines.begin(), FLines.end(), index + 1,
                             [](int32_t p, const TLineInfo& l) { return p < l.FirstChar; });
  line = std::max(int32_t(it - FLines.begin()) - 1, 0);
  return true;
}

bool TFrameMultiline::IsRightToLeftRun(int32_t run) const {
  if (run < 0 || run >= RunCount()) return false;
  return BidiLineMode(ItemOf(FRuns[size_t(run)])) == 4;
}

// ---- Geometry -----------------------------------------------------------------------

void TFrameMultiline::VisualParts(int32_t line, std::vector<TPart>& parts) const {
  parts.clear();
  const TLineInfo& l = FLines[size_t(line)];
  const int32_t lineEnd = l.FirstChar + l.Length;  // exclusive
  for (size_t j = 0; j < l.RunWidths.size(); ++j) {
    const int32_t ri = l.FirstRun + int32_t(j);
    const TRunInfo& r = FRuns[size_t(ri)];
    // The first and last runs of a line may be shared with its neighbours, so their bounds are
    // clipped to the line. RunWidths already holds the clipped widths.
    const int32_t start = std::max(r.Start, l.FirstChar);
    const int32_t end = std::min(r.Start + r.Length, lineEnd);
    parts.push_back(TPart{ri, start, std::max(end - start, 0), l.RunWidths[j]});
  }
  std::vector<uint8_t> levels(parts.size());
  for (size_t j = 0; j < parts.size(); ++j) levels[j] = uint8_t(ItemOf(FRuns[size_t(parts[j].Run)]).Level);
  std::vector<int32_t> map;
  BidiReorderLevels(levels.data(), 0, int32_t(levels.size()), map);
  std::vector<TPart> ordered;
  ordered.reserve(parts.size());
  // The map lists logical part indexes in the order they appear from the left.
  for (int32_t k : map) ordered.push_back(parts[size_t(k)]);
  parts.swap(ordered);
}

// Lays out just the clipped part, so character indexes and x values count from the part's own
// start rather than from the run's. The result is empty without a frame or for a part without
// characters.
Ref<TTextElement> TFrameMultiline::LayoutPart(const TPart& part, const TFontParams& font) {
  if (!Frame || part.Length <= 0) return {};
  return Ref<TTextElement>::Adopt(
      Frame->CreateTextLayout(FText, part.Start, part.Length, font, BidiLineMode(ItemOf(FRuns[size_t(part.Run)]))));
}

void TFrameMultiline::PartEdges(const TPart& part, TTextElement* element, int32_t first, int32_t last, int32_t& left,
                                int32_t& right) {
  // Logical edges from the element's prefix widths; a right-to-left part is mirrored.
  const int32_t a = first <= 1 ? 0 : element->GetCharBounds(first - 1).Right;
  const int32_t b = last < 1 ? 0 : element->GetCharBounds(last).Right;
  if (IsRightToLeftRun(part.Run)) {
    const int32_t w = element->GetTextWidth();
    left = w - std::max(a, b);
    right = w - std::min(a, b);
  } else {
    left = std::min(a, b);
    right = std::max(a, b);
  }
}

TRect TFrameMultiline::GetCaretRect(int32_t position) {
  TRect empty{0, 0, 0, 0};
  int32_t run = 0;
  if (position < 1 || position > Length() + 1 || !RunAt(position, run) || FLines.empty()) return empty;
  int32_t line = 0;
  for (int32_t i = 0; i < LineCount(); ++i)
    if (FLines[size_t(i)].FirstChar <= position) line = i;
  const int32_t h = GetLineHeight();
  TRect rect{0, line * h, 0, (line + 1) * h};
  std::vector<TPart> parts;
  VisualParts(line, parts);
  int32_t x = 0;
  bool found = false;
  for (const TPart& part : parts) {
    if (part.Run == run && position >= part.Start && position <= part.Start + part.Length) {
      Ref<TTextElement> e = LayoutPart(part, FFont);
      int32_t left = 0, right = 0;
      if (e) {
        const int32_t index = position - part.Start + 1;  // 1-based in the part
        if (index > part.Length)
          PartEdges(part, e.Get(), index, index - 1, left, right);  // both at the end edge
        else
          PartEdges(part, e.Get(), index, index, left, right);
      }
      rect.left = x + left;
      rect.right = x + right;
      found = true;
      break;
    }
    x += part.Width;
  }
  if (!found) rect.left = rect.right = x;
  // A space kept at a break can lie beyond the width; clamping holds the caret at the edge of the
  // control.
  if (FWordWrap) {
    rect.left = std::clamp(rect.left, 0, std::max(Width, 0));
    rect.right = std::clamp(rect.right, 0, std::max(Width, 0));
  }
  return rect;
}

bool TFrameMultiline::PositionAt(TPoint screenPoint, int32_t& column, bool& lineEnd) {
  lineEnd = false;
  if (FLines.empty()) return false;
  const TPoint p = ScreenToClientPoint(screenPoint);
  const int32_t h = std::max(GetLineHeight(), 1);
  const int32_t y = std::clamp(p.y, 0, std::max(Height - 1, 0));
  const int32_t line = std::clamp(y / h, 0, LineCount() - 1);
  std::vector<TPart> parts;
  VisualParts(line, parts);
  if (parts.empty()) return false;
  // The part containing x, else the one whose nearer edge is closest.
  int32_t x = 0, best = -1, bestX = 0;
  int64_t bestDistance = INT64_MAX;
  for (size_t j = 0; j < parts.size(); ++j) {
    const int32_t x0 = x, x1 = x + parts[j].Width;
    int64_t d = 0;
    if (p.x < x0) d = int64_t(x0) - p.x;
    else if (p.x >= x1) d = int64_t(p.x) - x1 + (j + 1 < parts.size() ? 1 : 0);
    if (d < bestDistance) {
      bestDistance = d;
      best = int32_t(j);
      bestX = x0;
    }
    x = x1;
  }
  const TPart& part = parts[size_t(best)];
  int32_t index = 0;
  if (Ref<TTextElement> e = LayoutPart(part, FFont)) {
    int32_t local = p.x - bestX;
    // Characters of a right-to-left part count from its right edge, so x is mirrored before the
    // lookup.
    if (IsRightToLeftRun(part.Run)) local = e->GetTextWidth() - local;
    if (!e->CharIndexAtX(local, index)) index = 0;
  }
  // The part's 1-based start less one is the number of characters before it, to which the index
  // inside the part is added.
  column = part.Start - 1 + index;
  lineEnd = best == int32_t(parts.size()) - 1 && p.x >= bestX + part.Width && column != Length();
  return true;
}

int32_t TFrameMultiline::GetPreferredWidth() {
  int64_t sum = 0;
  for (const TRunInfo& r : FRuns) sum += r.Width;
  return int32_t(std::min<int64_t>(sum, INT32_MAX));
}

int32_t TFrameMultiline::GetPreferredHeight(int32_t width) {
  const int32_t h = GetLineHeight();
  if (!FWordWrap) return h;
  // The stored lines were cut for this very width; any other width is counted by trial cuts below.
  // An empty paragraph still takes one line height.
  if (width == Width && Width >= 1) return h * std::max(LineCount(), 1);
  int32_t lines = 0, position = 1, count = 0;
  while (position <= Length() && FitCount(position, width, count) && count > 0) {
    position += count;
    ++lines;
  }
  return h * std::max(lines, 1);
}

// ---- Painting -----------------------------------------------------------------------

void TFrameMultiline::Paint(TDrawSurface* surface) {
  if (!surface || FLines.empty()) return;
  TControlStyles* styles = GetStyles();
  // Only the colours differ from FFont, so the selected text is laid out with the same font
  // settings as the rest.
  TFontParams selFont = FFont;
  selFont.Color = styles->SelectionFont.Color;
  selFont.Color2 = styles->SelectionFont.Color2;
  const TFColorA selFill = styles->SelectionFill;
  const int32_t lo = std::min(FSelStart, FSelEnd), hi = std::max(FSelStart, FSelEnd);
  const int32_t h = GetLineHeight();
  std::vector<TPart> parts;
  for (int32_t n = 0; n < LineCount(); ++n) {
    VisualParts(n, parts);
    const int32_t top = n * h, bottom = top + h;
    int32_t x = 0;
    for (const TPart& part : parts) {
      Ref<TTextElement> e = LayoutPart(part, FFont);
      if (e) {
        // The selection clipped to this part, with s1 exclusive. For a part starting at 6 and
        // selection 8..10, PartEdges receives characters 3..4.
        const int32_t s0 = std::max(lo, part.Start), s1 = std::min(hi, part.Start + part.Length);
        if (s0 >= s1) {
          surface->DrawTextElement(e.Get(), x, top, TRect{x, top, x + part.Width, bottom});
        } else {
          int32_t left = 0, right = 0;
          PartEdges(part, e.Get(), s0 - part.Start + 1, s1 - part.Start, left, right);
          // The whole element is drawn from the same origin each time and only the clip changes,
          // so glyphs keep their places: left of the selection, right of it, then the fill and the
          // selection-coloured copy on top.
          surface->DrawTextElement(e.Get(), x, top, TRect{x, top, x + left, bottom});
          surface->DrawTextElement(e.Get(), x, top, TRect{x + right, top, x + part.Width, bottom});
          const TRect selRect{x + left, top, x + right, bottom};
          if (selFill) surface->FillRectAlpha(selRect, selFill);
          if (Ref<TTextElement> sel = LayoutPart(part, selFont)) surface->DrawTextElement(sel.Get(), x, top, selRect);
        }
      }
      x += part.Width;
    }
  }
}

}  // namespace qv
