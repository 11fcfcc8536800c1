/*
 * Works out caret targets and turns keys, clicks and wheel steps into caret moves, selections and
 * edits of the memo. The navigator takes a paragraph and zero-based column, reads the paragraphs'
 * text, runs, wrapped lines and screen geometry, and answers a new position without changing the
 * memo. The caret control gets its input as memo events; Key and Mouse pick a target, and
 * MoveCaret hands it to the memo's input client as linear indexes. On a caret-moved event
 * Reposition places the bar, scrolls it into view and reports it to the form services. Blinking
 * runs on ticks that request their successor while the control is visible.
 */
#include "controls/MemoCaret.h"

#include <algorithm>

#include "controls/ControlStyles.h"
#include "controls/FormServices.h"
#include "controls/Memo.h"
#include "controls/MemoParagraph.h"
#include "controls/ScrollBox.h"
#include "core/UnicodeTable.h"
#include "imaging/DevDrawer.h"
#include "platform/Win32Messages.h"
#include "shell/Cursors.h"

namespace qv {

namespace {
// The two halves of a UTF-16 surrogate pair; the character moves step over both together, so they
// do not stop inside a pair.
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
}  // namespace

// A column may equal the paragraph's length, the place after its last character. An empty list has
// no valid paragraph index, hence the default position and the Count() tests after Clamp
// elsewhere.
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
  // The paragraph break counts as one step. At the start of the text the position comes back
  // unchanged, which Key takes as nothing to delete.
  if (p.Column == 0) return p.Para > 0 ? TMemoPos{p.Para - 1, Para(p.Para - 1)->Length()} : p;
  const std::u16string& t = Para(p.Para)->GetText();
  const int32_t c = p.Column;
  // With a pair at indexes 0 and 1, column 2 goes to 0; the c >= 2 test keeps the index c - 2 from
  // going below zero.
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
  // FirstChar is one-based, so a line whose FirstChar is 11 starts at column 10. Looking up Column
  // - 1 means that Home at the very start of a wrapped line goes to the start of the line before.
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
  // Runs are looked up by one-based character, so passing the column itself finds the run that
  // holds the character before the caret.
  if (!m->RunAt(p.Column, run)) return p;
  bool metWord = false;
  for (; run >= 0; --run) {
    if (run == 0) {
      p.Column = 0;
      break;
    }
    const TRunInfo& r = m->Run(run);
    // Spaces next to the caret are skipped, and the first space run after a word ends the search.
    // Adjoining runs that are not spaces are crossed as one word. From the end of "ab cd " the
    // result is column 3.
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
  // Column + 1 is the one-based character after the caret. The search begins with the run after
  // that one and wants a space run, then a run that is not space: in "ab cd" column 0 goes to 3.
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

// Finds the run holding the character before the position, as a zero-based column and a length.
// Both are zero when it answers false, as at column 0, where no character precedes.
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
  // GetCaretRect counts from one and answers in the paragraph's own coordinates; adding the
  // paragraph's screen origin makes the result comparable with mouse points.
  TRect r = m->GetCaretRect(p.Column + 1);
  const TPoint o = m->ClientToScreen();
  return TRect{r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
}

bool TMemoNavigator::PositionAtPoint(TPoint screenPoint, TMemoPos& pos, bool& lineEnd) const {
  lineEnd = false;
  if (Count() == 0) return false;
  int32_t i = 0;
  // Stops at the first paragraph whose bottom lies below the point, so a point on the bottom edge
  // belongs to the next one. Points above the text fall to the first paragraph and points below it
  // to the last.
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

// Moves vertically by hit testing, so wrapped lines and paragraph breaks need no separate
// handling. With the caret's top at 100 and a distance of 16, it takes the position at y 116 and
// the remembered x. If nothing is hit, the caret stays.
TMemoPos TMemoNavigator::LineMove(TMemoPos p, int32_t rememberedX, int32_t distance) const {
  p = Clamp(p);
  if (Count() == 0) return p;
  const TRect caret = CaretScreenRect(p);
  TMemoPos target;
  bool lineEnd = false;
  if (!PositionAtPoint(TPoint{rememberedX, caret.top + distance}, target, lineEnd)) return p;
  // A hit at a line's end steps back one column, in keeping with LineEnd, so that the caret does
  // not show at the start of the following line.
  if (lineEnd && target.Column > 0) --target.Column;
  return target;
}

TMemoPos TMemoNavigator::Target(int32_t code, TMemoPos p, int32_t rememberedX, int32_t viewportHeight) const {
  if (Count() == 0) return TMemoPos{};
  // Codes 3 and 4 move by this height, and a page move covers at least as much, so a viewport
  // height of 0 still moves one line.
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

// ---- Caret control ----------------------------------------------------------------------

namespace {
constexpr uint32_t kClickTime = 500;  // ms within which clicks count together
}  // namespace

TFrameMemoCaret::TFrameMemoCaret(TDrawFrame* frame, TFrameMemo* memo) : TFrameControl(frame), Memo(memo) {
  if (Memo) Memo->GetEvents()->SubscribeMany({fnMemoFontChanged, fnKey, fnMemoCaretMoved, fnMouse, fnFocusChanged}, this);
  // Container must exist by now, or the caret would not follow layout changes. Resize comes before
  // Reposition, which centres the bar by Width and scrolls by Height.
  if (Memo && Memo->Container) Memo->Container->GetEvents()->Subscribe(fnResized, this);
  Resize();
  Reposition();
}

void TFrameMemoCaret::Resize() {
  TFrameMultiline* first = Memo ? Memo->GetParagraph(0) : nullptr;
  SetSize(ScaleX(3), first ? first->GetLineHeight() : Height);
}

// Does nothing until the caret has a parent and the memo a paragraph. The paragraph pointer needs
// no test because the position is clamped first.
void TFrameMemoCaret::Reposition() {
  if (!Memo || Memo->ParagraphCount() == 0 || !Parent) return;
  const TMemoPos caret = Memo->Clamp(Memo->GetCaret());
  TFrameMultiline* p = Memo->GetParagraph(caret.Para);
  const TRect r = Memo->CaretContentRect(caret);
  int32_t run = 0;
  const bool rtl = p->RunAt(caret.Column + 1, run) && p->IsRightToLeftRun(run);
  // In a right-to-left run the leading edge of the next character is on its right. The control is
  // centred on x: a width of 3 puts its left at x - 1.
  const int32_t x = rtl ? r.right : r.left;
  SetPosition(x - Width / 2, r.top);
  Memo->ScrollRectIntoView(TRect{x - Width / 2, r.top, x - Width / 2 + Width, r.top + Height});
  // Key takes the x for vertical moves from this position.
  Remembered = caret;
  SendInputParams();
}

void TFrameMemoCaret::MoveCaret(TMemoPos target, bool extend) {
  if (!Memo || !Memo->InputClient) return;
  target = Memo->Clamp(target);
  TMemoPos anchor = Memo->GetAnchor();
  if (!extend) {
    anchor = target;
    Memo->SetSelection(target, target);
  }
  // Linear indexes count a break as one: with paragraphs "ab" and "cd", paragraph 1 column 1 is 4.
  // The anchor goes first and the target second, so a selection made backwards keeps its
  // direction.
  Memo->InputClient->SetSelection(TextRange(Memo->LinearIndex(anchor), Memo->LinearIndex(target)));
}

void TFrameMemoCaret::SendInputParams() {
  if (!Memo) return;
  TFormServices* services = GetFormServices(Memo);
  // Active still holds the last state sent, so the first call after focus is lost goes through to
  // report inactive, and later ones stop here until focus returns.
  if (!services || !(Memo->Focused || InputParams.Active)) return;
  InputParams.Active = Memo->Focused;
  if (Memo->Focused) {
    InputParams.Position = ClientToScreen();
    Memo->GetFont(InputParams.Font);
  }
  services->SetInputParams(&InputParams);
}

void TFrameMemoCaret::Moved() {
  // Restarting the blink at each move keeps the bar shown while the caret travels.
  BlinkStart = EditClockNow();
  BlinkVisible = true;
  Invalidate();
  TFrameControl::Moved();
}

void TFrameMemoCaret::VisibleChanged() {
  TFrameControl::VisibleChanged();
  if (GetVisible()) {
    BlinkStart = EditClockNow();
    BlinkVisible = true;
    // Tick stops asking for a successor once the control is hidden, so showing it has to start the
    // chain again.
    RequestTick();
  }
}

void TFrameMemoCaret::Tick() {
  TFrameControl::Tick();
  // The click time is also the blink half-period: 700 ms after the start gives 1, hidden; 1200 ms
  // gives 2, shown.
  const bool visible = ((EditClockNow() - BlinkStart) / kClickTime) % 2 == 0;
  if (Memo && Memo->Focused && visible != BlinkVisible) {
    BlinkVisible = visible;
    Invalidate();
    SendInputParams();
  }
  if (GetVisible()) RequestTick();
}

void TFrameMemoCaret::Paint(TDrawSurface* surface) {
  if (!surface || !BlinkVisible) return;
  const TFColorA fill = GetStyles()->TextFill;
  // Inverts the text background's colour channels and forces full opacity, so 0xFFFFFFFF gives
  // opaque black.
  const TFColorA ink = ((fill & 0x00FFFFFFu) ^ 0x00FFFFFFu) | 0xFF000000u;
  const int32_t w = Scale(1), left = (Width - w) / 2;
  surface->FillRectAlpha(TRect{left, 0, left + w, Height}, ink);
}

void TFrameMemoCaret::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (Memo && sender == Memo) {
    switch (value) {
      case fnMemoFontChanged:
        Resize();
        Reposition();
        return;
      case fnMemoCaretMoved:
        Reposition();
        return;
      case fnKey:
        Key(NotifyObject<TKeyboardData>(param));
        return;
      case fnMouse:
        Mouse(NotifyObject<TFrameMouseData>(param));
        return;
      default:
        return;
    }
  }
  if (Memo && sender == Memo->Container && value == fnResized) {
    Reposition();
    return;
  }
  TFrameControl::HandleEvent(sender, value, param);
}

void TFrameMemoCaret::Key(TKeyboardData* key) {
  using namespace platform;
  if (!key || !Memo || key->Kind != kkKeyDown || key->Handled) return;
  // Holds a reference to the memo for the whole call, since the edits below run code outside this
  // control.
  Ref<TFrameControl> keep(Memo);
  TTextMemoInputClient* client = Memo->InputClient;
  const uint8_t mods = key->Shift & 0x0F;
  const bool ctrl = mods & mbCtrl, shift = mods & mbShift;
  const uint16_t vk = key->Key;
  // Set before dispatch, so the early returns below count as handled; only the typed-character
  // branch at the end replaces it.
  key->Handled = true;
  if (const int32_t nav = NavigationCode(vk, key->Shift); nav != 0) {
    const int32_t x = Memo->Navigator.CaretScreenRect(Remembered).left;
    const int32_t viewport = Memo->Box && Memo->Box->Viewport ? Memo->Box->Viewport->Height : 0;
    MoveCaret(Memo->Navigator.Target(nav, Memo->GetCaret(), x, viewport), shift);
    return;
  }
  const bool selection = !(Memo->GetAnchor() == Memo->GetCaret());
  switch (vk) {
    case VK_BACK:
    case VK_DELETE:
      if (vk == VK_DELETE && mods == mbShift && selection) {
        Memo->RunCommand(ecCut);
        return;
      }
      // Tested before the selection is extended, so a read-only memo keeps its caret and
      // selection.
      if (Memo->ReadOnly) return;
      if (!selection) {
        const TMemoPos at = Memo->GetCaret();
        const TMemoPos target = vk == VK_BACK ? (ctrl ? Memo->Navigator.WordLeft(at) : Memo->Navigator.CharLeft(at))
                                              : (ctrl ? Memo->Navigator.WordRight(at) : Memo->Navigator.CharRight(at));
        if (target == at) return;
        // Runs of plain Backspace and Delete undo as one step.
        Memo->KeepUndoRun = !ctrl;
        // With nothing selected, the character or word is selected first and then replaced by
        // empty text. Backspace at column 0 thus selects the paragraph break and joins two
        // paragraphs.
        MoveCaret(target, true);
        Memo->KeepUndoRun = false;
      }
      if (client) client->InsertText(u"");
      Memo->ScrollCaretIntoView(Memo->GetCaret());
      return;
    case VK_RETURN:
      if (mods != 0 || !client) return;
      {
        // Read before the replacement changes the selection. CR LF is one break in linear indexes,
        // so replacing 3 to 7 leaves the caret at 4; if the edit is refused, the caret is not
        // moved.
        const int32_t start = TextRangeStart(client->Selection);
        if (client->ReplaceRange(u"\r\n", start, TextRangeLength(client->Selection)))
          MoveCaret(Memo->PositionOf(start + 1), false);
      }
      return;
    default:
      break;
  }
  if ((vk == VK_INSERT && mods == mbCtrl) || (vk == 'C' && mods == mbCtrl)) {
    Memo->CopySelection();
  } else if ((vk == VK_INSERT && mods == mbShift) || (vk == 'V' && mods == mbCtrl)) {
    Memo->RunCommand(ecPaste);
  } else if (vk == 'X' && mods == mbCtrl) {
    Memo->RunCommand(ecCut);
  } else if (vk == 'A' && mods == mbCtrl) {
    Memo->SelectAll();
  } else if (vk == 'Z' && mods == mbCtrl) {
    Memo->RunCommand(ecUndo);
  } else if ((vk == 'Z' && mods == (mbCtrl | mbShift)) || (vk == 'Y' && mods == mbCtrl)) {
    Memo->RunCommand(ecRedo);
  } else {
    key->Handled = RequestTypedChar(client, vk, key->Shift);
  }
}

bool TFrameMemoCaret::ClickPosition(TPoint screen, TMemoPos& pos) {
  const int32_t n = Memo->ParagraphCount();
  if (n == 0) return false;
  TFrameMultiline* first = Memo->GetParagraph(0);
  TFrameMultiline* last = Memo->GetParagraph(n - 1);
  // Points above or below the text go to its very start or end whatever their x, so a drag past
  // the edge selects all the way.
  if (screen.y < first->ClientToScreen().y) {
    pos = Memo->Navigator.TextStart();
    return true;
  }
  if (screen.y >= last->ClientToScreen().y + last->Height) {
    pos = Memo->Navigator.TextEnd();
    return true;
  }
  bool lineEnd = false;
  return Memo->Navigator.PositionAtPoint(screen, pos, lineEnd);
}

void TFrameMemoCaret::SelectRunAt(TPoint screen) {
  // Mouse measures a triple click from this time and point.
  LastClickTime = EditClockNow();
  HasClicked = true;
  ClickCount = 0;
  LastClickPoint = screen;
  TMemoPos pos;
  bool lineEnd = false;
  if (!Memo->Navigator.PositionAtPoint(screen, pos, lineEnd)) return;
  int32_t firstColumn = 0, count = 0;
  if (!Memo->Navigator.RunBefore(pos, firstColumn, count)) return;
  // Converts run columns to linear indexes: if the paragraph starts at 4, a run at column 2 with
  // length 3 selects 6 to 9.
  const int32_t base = Memo->LinearIndex(TMemoPos{pos.Para, 0});
  if (Memo->InputClient) Memo->InputClient->SetSelection(TextRange(base + firstColumn, base + firstColumn + count));
}

void TFrameMemoCaret::Wheel(TFrameMouseData* m) {
  TFrameScrollBox* box = Memo->Box;
  const int32_t steps = m->Wheel.StepsY != 0 ? m->Wheel.StepsY : m->Wheel.StepsX;
  if (!box || !box->Content || !box->Viewport || steps == 0) return;
  const bool horizontal = MouseShiftOf(m->Bits) == mbAlt;
  const int32_t large = horizontal ? box->HorzSteps[1] : box->VertSteps[1];
  TPoint at = box->Content->GetPosition();
  int32_t& offset = horizontal ? at.x : at.y;
  // One event moves one large step in the sign's direction, whatever the number of steps. The
  // reference writes into at, leaving the other axis alone.
  offset += steps < 0 ? -large : large;
  const int32_t view = horizontal ? box->Viewport->Width : box->Viewport->Height;
  const int32_t content = horizontal ? box->Content->Width : box->Content->Height;
  // The content's position runs from view - content up to 0: a view of 200 over content of 500
  // allows -300 to 0. Content smaller than the view is held at 0.
  offset = std::clamp(offset, std::min(view - content, 0), 0);
  box->Content->SetPosition(at.x, at.y);
}

void TFrameMemoCaret::Mouse(TFrameMouseData* m) {
  if (!m || !Memo || !Memo->IsEnabled()) return;
  Ref<TFrameControl> keep(Memo);
  if (m->Kind == mkWheel) {
    Wheel(m);
    return;
  }
  if ((m->Kind == mkDown || m->Kind == mkDoubleClick) && !Memo->Focused) Memo->SetFocus();
  if (m->Kind == mkDoubleClick && m->Button == mbtLeft) {
    SelectRunAt(m->ScreenPos);
    return;
  }
  // A move with the left button captured extends the selection from the existing anchor.
  if (m->Kind == mkMove && m->Captured && m->CapturedButton == mbtLeft) {
    TMemoPos pos;
    if (ClickPosition(m->ScreenPos, pos)) MoveCaret(pos, true);
    return;
  }
  if (m->Kind != mkDown || m->Button != mbtLeft) return;
  const uint32_t now = EditClockNow();
  // Only SelectRunAt sets HasClicked, so the 500 ms count from a double click: a press 300 ms
  // later at the same pixel selects the whole text.
  if (HasClicked && now - LastClickTime < kClickTime) {
    if (ClickCount > 0) {
      SelectRunAt(m->ScreenPos);
    } else if (m->ScreenPos.x == LastClickPoint.x && m->ScreenPos.y == LastClickPoint.y) {
      // The third click of a triple click.
      LastClickTime = now;
      ++ClickCount;
      Memo->SelectAll();
      return;
    } else {
      LastClickTime = now;
      ++ClickCount;
    }
  }
  TMemoPos pos;
  if (!ClickPosition(m->ScreenPos, pos)) return;
  // Shift alone extends the selection; with other modifiers added, the click places the caret
  // afresh.
  MoveCaret(pos, MouseShiftOf(m->Bits) == mbShift);
}

}  // namespace qv
