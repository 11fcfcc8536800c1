#include "controls/MemoCaret.h"

#include <algorithm>

#include "controls/MemoLayout.h"
#include "core/UnicodeTable.h"

namespace qv {

namespace {
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
}  // namespace

TMemoPos TMemoNavigator::Clamp(TMemoPos p) const {
  if (Count() == 0) return TMemoPos{};
  p.Para = std::clamp(p.Para, 0, Count() - 1);
  p.Column = std::clamp(p.Column, 0, Para(p.Para)->Length());
  return p;
}

TMemoPos TMemoNavigator::TextEnd() const {
  if (Count() == 0) return TMemoPos{};
  return TMemoPos{Count() - 1, Para(Count() - 1)->Length()};
}

TMemoPos TMemoNavigator::CharLeft(TMemoPos p) const {
  p = Clamp(p);
  if (Count() == 0) return p;
  if (p.Column == 0) return p.Para > 0 ? TMemoPos{p.Para - 1, Para(p.Para - 1)->Length()} : p;
  const std::u16string& t = Para(p.Para)->GetText();
  const int32_t c = p.Column;
  p.Column -= c >= 2 && IsHigh(t[size_t(c - 2)]) && IsLow(t[size_t(c - 1)]) ? 2 : 1;
  return p;
}

TMemoPos TMemoNavigator::CharRight(TMemoPos p) const {
  p = Clamp(p);
  if (Count() == 0) return p;
  const std::u16string& t = Para(p.Para)->GetText();
  const int32_t n = int32_t(t.size()), c = p.Column;
  if (c == n) return p.Para + 1 < Count() ? TMemoPos{p.Para + 1, 0} : p;
  p.Column += c + 1 < n && IsHigh(t[size_t(c)]) && IsLow(t[size_t(c + 1)]) ? 2 : 1;
  return p;
}

TMemoPos TMemoNavigator::LineStart(TMemoPos p) const {
  p = Clamp(p);
  if (Count() == 0 || p.Column == 0) return p;
  int32_t line = 0;
  TFrameMultiline* m = Para(p.Para);
  p.Column = m->LineAt(p.Column - 1, line) ? m->Line(line).FirstChar - 1 : 0;
  return p;
}

TMemoPos TMemoNavigator::LineEnd(TMemoPos p) const {
  p = Clamp(p);
  if (Count() == 0) return p;
  TFrameMultiline* m = Para(p.Para);
  const int32_t n = m->Length();
  if (p.Column == n) return p;
  int32_t line = 0;
  // The line of the second character after the caret: at the last position of a
  // wrapped line End does not stay put but goes on to the next line's end.
  if (m->LineAt(std::min(p.Column + 1, n), line) && line + 1 < m->LineCount())
    p.Column = m->Line(line + 1).FirstChar - 2;
  else
    p.Column = n;
  return p;
}

TMemoPos TMemoNavigator::WordLeft(TMemoPos p) const {
  p = Clamp(p);
  if (Count() == 0) return p;
  if (p.Column == 0) return CharLeft(p);
  TFrameMultiline* m = Para(p.Para);
  int32_t run = 0;
  if (!m->RunAt(p.Column, run)) return p;
  bool metWord = false;
  for (; run >= 0; --run) {
    if (run == 0) {
      p.Column = 0;
      break;
    }
    const TRunInfo& r = m->Run(run);
    if (r.Category == ucSpace) {
      if (metWord) break;
      continue;
    }
    metWord = true;
    p.Column = r.Start - 1;
  }
  return p;
}

TMemoPos TMemoNavigator::WordRight(TMemoPos p) const {
  p = Clamp(p);
  if (Count() == 0) return p;
  TFrameMultiline* m = Para(p.Para);
  const int32_t n = m->Length();
  if (p.Column == n) return CharRight(p);
  int32_t run = 0;
  if (!m->RunAt(p.Column + 1, run)) return p;
  bool metSpace = false;
  for (int32_t r = run + 1; r < m->RunCount(); ++r) {
    if (m->Run(r).Category == ucSpace) {
      metSpace = true;
    } else if (metSpace) {
      p.Column = m->Run(r).Start - 1;
      return p;
    }
  }
  // Ends after a space run, or no space run follows: the paragraph's end either way.
  p.Column = n;
  return p;
}

bool TMemoNavigator::RunBefore(TMemoPos p, int32_t& firstColumn, int32_t& count) const {
  firstColumn = count = 0;
  if (Count() == 0) return false;
  p = Clamp(p);
  TFrameMultiline* m = Para(p.Para);
  int32_t run = 0;
  if (p.Column < 1 || !m->RunAt(p.Column, run)) return false;
  firstColumn = m->Run(run).Start - 1;
  count = m->Run(run).Length;
  return true;
}

TRect TMemoNavigator::CaretScreenRect(TMemoPos p) const {
  p = Clamp(p);
  if (Count() == 0) return TRect{};
  TFrameMultiline* m = Para(p.Para);
  TRect r = m->GetCaretRect(p.Column + 1);
  const TPoint o = m->ClientToScreen();
  return TRect{r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
}

bool TMemoNavigator::PositionAtPoint(TPoint screenPoint, TMemoPos& pos, bool& lineEnd) const {
  lineEnd = false;
  if (Count() == 0) return false;
  int32_t i = 0;
  while (i + 1 < Count()) {
    TFrameMultiline* m = Para(i);
    if (screenPoint.y < m->ClientToScreen().y + m->Height) break;
    ++i;
  }
  TFrameMultiline* m = Para(i);
  int32_t column = 0;
  if (m->Length() == 0) {
    pos = TMemoPos{i, 0};
    return true;
  }
  if (!m->PositionAt(screenPoint, column, lineEnd)) return false;
  pos = TMemoPos{i, column};
  return true;
}

TMemoPos TMemoNavigator::LineMove(TMemoPos p, int32_t rememberedX, int32_t distance) const {
  p = Clamp(p);
  if (Count() == 0) return p;
  const TRect caret = CaretScreenRect(p);
  TMemoPos target;
  bool lineEnd = false;
  if (!PositionAtPoint(TPoint{rememberedX, caret.top + distance}, target, lineEnd)) return p;
  if (lineEnd && target.Column > 0) --target.Column;
  return target;
}

TMemoPos TMemoNavigator::Target(int32_t code, TMemoPos p, int32_t rememberedX, int32_t viewportHeight) const {
  if (Count() == 0) return TMemoPos{};
  const int32_t h = Para(Clamp(p).Para)->GetLineHeight();
  switch (code) {
    case 1: return CharLeft(p);
    case 2: return CharRight(p);
    case 3: return LineMove(p, rememberedX, -h);
    case 4: return LineMove(p, rememberedX, h);
    case 5: return LineStart(p);
    case 6: return LineEnd(p);
    case 7: return TextStart();
    case 8: return TextEnd();
    case 9: return LineMove(p, rememberedX, -std::max(viewportHeight, h));
    case 10: return LineMove(p, rememberedX, std::max(viewportHeight, h));
    case 11: return WordLeft(p);
    case 12: return WordRight(p);
    default: return Clamp(p);
  }
}

}  // namespace qv
