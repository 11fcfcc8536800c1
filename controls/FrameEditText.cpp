/*
 * Implements a single-line text editor: a store holds the text and its cached layout, while the
 * control holds caret, anchor, scrolling, blinking and input. Typing, pasting, deleting and
 * SetText end in InsertText, which replaces the current selection after asking the undo object.
 * The range functions therefore set the selection first. UpdateCaret then brings scrolling, caret
 * position and the form's input parameters in line with the new state and requests a repaint.
 * InitEditCore has to run before a context menu can open.
 */
#include "controls/FrameEditText.h"

#include <algorithm>

#include "controls/ControlStyles.h"
#include "controls/EditUndo.h"
#include "controls/FormServices.h"
#include "core/SysUtils.h"
#include "core/Timers.h"
#include "imaging/DevDrawer.h"
#include "shell/Clipboard.h"
#include "shell/Cursors.h"
#include "shell/Menus.h"
#include "text/TextElement.h"

namespace qv {

namespace {

enum : uint16_t {
  kVkBack = 0x08, kVkApps = 0x5D, kVkInsert = 0x2D, kVkDelete = 0x2E,
  kVkA = 0x41, kVkC = 0x43, kVkV = 0x56, kVkY = 0x59, kVkZ = 0x5A
};

// Of the codes up to 127, everything except digits and Latin letters separates words. The
// underscore (95) is in the set too, so "foo_bar" counts as two words.
const TAnsiCharSet& SeparatorSet() {
  static const TAnsiCharSet set = [] {
    TAnsiCharSet s;
    for (int c = 0; c <= 47; ++c) s.set(c);
    for (int c = 58; c <= 64; ++c) s.set(c);
    for (int c = 91; c <= 96; ++c) s.set(c);
    for (int c = 123; c <= 127; ++c) s.set(c);
    return s;
  }();
  return set;
}

const TAnsiCharSet& AllBytes() {
  static const TAnsiCharSet set = [] {
    TAnsiCharSet s;
    s.set();
    return s;
  }();
  return set;
}

// Flips the three colour bytes and forces the top byte to FF, so a background stored with a zero
// top byte still gives a solid caret: 0x00FFFFFF becomes 0xFF000000.
TFColorA Inverse(TFColorA c) { return ((c & 0x00FFFFFFu) ^ 0x00FFFFFFu) | 0xFF000000u; }

}  // namespace

// Cut to 32 bits. Callers subtract two readings as unsigned numbers, so a wrap of the counter
// between them does no harm.
uint32_t EditClockNow() { return static_cast<uint32_t>(TimerNow()); }

TMenuDesc* EditContextMenu = nullptr;

// ---- Words ----------------------------------------------------------------------------

bool IsWordSeparator(char16_t c) {
  // Codes above 0xFF count as word characters, including spaces and dashes from that range.
  if (c > 0xFF) return false;
  // A code the ANSI page cannot map turns into "?", a separator.
  if (c >= 0x80 && !CharInSet(c, AllBytes())) return true;
  return CharInSet(c, SeparatorSet());
}

// Skips separators to the left first and then the word before them. In "ab, cd" position 4 passes
// the blank and the comma and ends at 0.
int32_t WordStartPos(const std::u16string& text, int32_t position) {
  int32_t i = std::clamp(position, 0, static_cast<int32_t>(text.size()));
  while (i > 0 && IsWordSeparator(text[i - 1])) --i;
  while (i > 0 && !IsWordSeparator(text[i - 1])) --i;
  return i;
}

// Passes separators, one word and the separators after it, so the result is the start of the next
// word: in "ab, cd" position 0 gives 4 and position 2 gives 6.
int32_t WordEndPos(const std::u16string& text, int32_t position) {
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = std::clamp(position, 0, n);
  while (i < n && IsWordSeparator(text[i])) ++i;
  while (i < n && !IsWordSeparator(text[i])) ++i;
  while (i < n && IsWordSeparator(text[i])) ++i;
  return i;
}

// ---- Text store -----------------------------------------------------------------------

TTextStore::TTextStore(TDrawFrame* frame, const TFontParams& font) : Frame(frame), Font(font) {
  // Without a frame the metrics keep their defaults and GetLayout builds nothing, so widths and
  // caret positions come out as 0.
  if (Frame) Frame->GetFontMetrics(Metrics, Font);
}

void TTextStore::Destroy() {
  DropLayout();
  TRefObject::Destroy();
}

// The layout is built from the text and the font, so Replace and SetFont call this before they
// change either.
void TTextStore::DropLayout() {
  if (FLayout) TRefObject::Release(FLayout);
  FLayout = nullptr;
}

// Builds the layout on first use. Empty text has none, so callers must accept null. A failed
// attempt is not remembered and the next call tries again.
TTextElement* TTextStore::GetLayout() {
  if (!FLayout && Frame && !Text.empty()) {
    // Layouts count characters from 1.
    FLayout = Frame->CreateTextLayout(Text, 1, static_cast<int32_t>(Text.size()), Font, 0);
    if (FLayout) ++FLayoutCount;
  }
  return FLayout;
}

// A negative count means the characters before position: position 5 with count -2 replaces
// characters 3 and 4. Start and length are clamped to the text. Returns the position behind the
// inserted text, where the caret belongs.
int32_t TTextStore::Replace(int32_t position, int32_t count, const std::u16string& text) {
  DropLayout();
  const int32_t n = static_cast<int32_t>(Text.size());
  int32_t start = count < 0 ? position + count : position;
  int32_t len = count < 0 ? -count : count;
  start = std::clamp(start, 0, n);
  len = std::clamp(len, 0, n - start);
  Text.replace(start, len, text);
  return start + static_cast<int32_t>(text.size());
}

// Position 0 is the left edge; position p is the right edge of the p-th character. Positions past
// the end give the end of the text.
int32_t TTextStore::GetCaretX(int32_t position) {
  if (position <= 0 || Text.empty()) return 0;
  TTextElement* layout = GetLayout();
  if (!layout) return 0;
  position = std::min(position, static_cast<int32_t>(Text.size()));
  // The character before the caret position, counted from 1 like the layout's.
  return layout->GetCharBounds(position).Right;
}

int32_t TTextStore::GetTextWidth() {
  TTextElement* layout = GetLayout();
  return layout ? layout->GetTextWidth() : 0;
}

void TTextStore::SetFont(const TFontParams& font) {
  // Colours do not affect measurements, so with the same name, size and style the cached layout
  // and the metrics are kept.
  if (font.Name == Font.Name && font.Size == Font.Size && font.Style == Font.Style) {
    SetColors(font.Color, font.Color2, font.SingleColor);
    return;
  }
  DropLayout();
  Font = font;
  // Clears the old font's numbers, which would otherwise stay when there is no frame to measure
  // with.
  Metrics = TFontMetrics{};
  if (Frame) Frame->GetFontMetrics(Metrics, Font);
}

void TTextStore::SetColors(TFColor color, TFColor background, bool flag) {
  Font.Color = color;
  Font.Color2 = background;
  Font.SingleColor = flag;
  // The cast yields null for a missing layout or another kind of layout; then the colours are only
  // kept in Font, from which the next layout is built.
  if (auto* image = dynamic_cast<TImageTextElement*>(FLayout)) image->SetColors(color, background, flag);
}

void TTextStore::Draw(TDrawSurface* surface, TPoint origin, const TRect& clip) {
  if (TTextElement* layout = GetLayout()) surface->DrawTextElement(layout, origin.x, origin.y, clip);
}

// ---- Input client ---------------------------------------------------------------------

void TEditInputClient::SetSelection(TTextRange range) {
  TTextInputClient::SetSelection(range);
  // The range is stored as anchor first and caret second, the order in which the editor fills
  // Selection. The editor writes that field directly, so this call does not come back here.
  if (Editor) Editor->SetSelectionRange(TextRangeSecond(range), TextRangeFirst(range));
}

// Read-only is tested here because the editor's own ReplaceRange does not test it.
bool TEditInputClient::ReplaceRange(const std::u16string& text, int32_t start, int32_t count) {
  if (!Editor || Editor->ReadOnly) return false;
  Editor->ReplaceRange(start, count, text, nullptr);
  return true;
}

void TEditInputClient::GetRange(std::u16string& text, int32_t start, int32_t count) {
  text.clear();
  if (!Editor) return;
  const std::u16string& all = Editor->Store->Text;
  const int32_t n = static_cast<int32_t>(all.size());
  start = std::clamp(start, 0, n);
  count = std::clamp(count, 0, n - start);
  text = all.substr(start, count);
}

int32_t TEditInputClient::GetLength() { return Editor ? Editor->Length() : 0; }

// ---- Editor ---------------------------------------------------------------------------

TFrameEditText::TFrameEditText(TDrawFrame* frame) : TFrameControl(frame) {
  TFontParams font;
  GetFont(font);
  Store = Create<TTextStore>(frame, font);
  Baseline = Store->Metrics.Ascent;
  // Leaves the alpha at 0, so Paint skips the background fill, while the colour still serves for
  // the inverted caret.
  Background = GetStyles()->TextFill & 0x00FFFFFFu;
  TabStop = true;
  InputClient = Create<TEditInputClient>(this);
}

void TFrameEditText::Destroy() {
  // A tick that still arrives finds no request and does not ask for another one.
  if (BlinkRequests > 0) BlinkRequests = 0;
  if (Undo) {
    // Cleared before the release: if someone else still holds a reference, the undo object must
    // not reach a destroyed editor. The input client below gets the same treatment.
    Undo->Editor = nullptr;
    TRefObject::Release(Undo);
    Undo = nullptr;
  }
  // The form has to forget the client before it is released. The comparison leaves the client of
  // another editor in place.
  if (TFormServices* services = GetFormServices(this))
    if (services->GetTextInputClient() == InputClient) services->SetTextInputClient(nullptr);
  if (InputClient) {
    InputClient->Editor = nullptr;
    TRefObject::Release(InputClient);
    InputClient = nullptr;
  }
  if (Store) {
    TRefObject::Release(Store);
    Store = nullptr;
  }
  TFrameControl::Destroy();
}

int32_t TFrameEditText::Length() const { return static_cast<int32_t>(Store->Text.size()); }
std::u16string TFrameEditText::GetText() const { return Store->Text; }

// Runs as a normal replacement: it passes the undo object and sends ContentChanged, and it works
// on a read-only field too. The second UpdateCaret matters when the undo object refuses and
// InsertText returns early.
void TFrameEditText::SetText(const std::u16string& text) {
  ScrollOffset = 0;
  ReplaceRange(0, Length(), text, nullptr);
  UpdateCaret();
}

void TFrameEditText::SelectAll() { SetSelection(Length(), 0); }

// Reports a changed selection through ContentChanged as well, so that call does not imply new
// text. SetSelectionLength updates the view without this report, and SetSelectionRange does
// neither.
void TFrameEditText::SetSelection(int32_t caret, int32_t anchor) {
  const bool changed = SetSelectionRange(caret, anchor);
  UpdateCaret();
  if (changed) ContentChanged(nullptr);
}

void TFrameEditText::SetSelectionLength(int32_t caret, int32_t length) {
  SetSelectionRange(caret, caret + length);
  UpdateCaret();
}

// Clamps both ends, so callers may pass -1 or a position past the end. Caret may lie before or
// after Anchor. The undo object is told before the fields change and can still read the old
// selection.
bool TFrameEditText::SetSelectionRange(int32_t caret, int32_t anchor) {
  const int32_t n = Length();
  caret = std::clamp(caret, 0, n);
  anchor = std::clamp(anchor, 0, n);
  if (caret == Caret && anchor == Anchor) return false;
  if (Undo) Undo->SelectionChanged(caret, anchor);
  Caret = caret;
  Anchor = anchor;
  if (InputClient) InputClient->Selection = TextRange(Anchor, Caret);
  return true;
}

// With Shift the anchor stays and the selection grows or shrinks; without it both ends move and
// the selection collapses.
void TFrameEditText::MoveCaret(uint8_t modifiers, int32_t position) {
  if (modifiers & mbShift)
    SetSelection(std::clamp(position, 0, Length()), Anchor);
  else
    SetSelection(position, position);
}

TEditTextUndo* TFrameEditText::GetUndo() {
  // The result of Create is not used here, so this relies on the new object entering itself in
  // Undo.
  if (!Undo) Create<TStdUndo>(this);
  return Undo;
}

// The undo object is asked while the old text and selection still exist, and false cancels the
// change. Caret 2, anchor 5 and "xy" remove characters 2 to 4 and leave the caret at 4. Empty text
// deletes the selection. ReadOnly is left to the callers.
void TFrameEditText::InsertText(const std::u16string& text) {
  if (!GetUndo()->BeforeReplace(text)) return;
  const int32_t start = std::min(Caret, Anchor);
  const int32_t end = Store->Replace(start, std::abs(Anchor - Caret), text);
  Caret = Anchor = end;
  if (InputClient) InputClient->Selection = TextRange(Anchor, Caret);
  UpdateCaret();
  ContentChanged(nullptr);
}

void TFrameEditText::ReplaceRange(int32_t position, int32_t length, const std::u16string& text,
                                  std::u16string* oldText) {
  SetSelectionRange(position + length, position);
  // Must be read before InsertText, which replaces exactly this selection.
  if (oldText) *oldText = GetSelectedText();
  InsertText(text);
}

std::u16string TFrameEditText::GetSelectedText() const {
  const int32_t a = std::min(Caret, Anchor), b = std::max(Caret, Anchor);
  return Store->Text.substr(a, b - a);
}

// Does not create an undo object: without one there is nothing to run and the answer is false.
bool TFrameEditText::UndoRedo(bool redo) { return Undo && Undo->Run(redo); }

void TFrameEditText::DeleteRange(int32_t from, int32_t to) {
  SetSelectionRange(to, from);
  InsertText(u"");
}

void TFrameEditText::CopySelection() {
  // With an empty selection the clipboard keeps what it has.
  if (Clipbrd && Caret != Anchor) Clipbrd->SetText(GetSelectedText());
}

void TFrameEditText::PasteClipboard() {
  if (!Clipbrd) return;
  std::u16string text;
  Clipbrd->GetText(text);
  InsertText(text);
}

// ---- Caret, scrolling, blinking ---------------------------------------------------------

int32_t TFrameEditText::AlignmentOffset() {
  // Only text that fits is shifted; once scrolled, it starts at the left edge. With width 100, a
  // scaled unit of 1 and text of 60, the free space is 40: alignment 1 shifts by 40, other nonzero
  // values by 20.
  if (Alignment == 0 || ScrollOffset != 0) return 0;
  const int32_t c = std::max(0, (Width + Scale(1)) - Store->GetTextWidth() - 1);
  return Alignment == 1 ? c : c / 2;
}

// Finds the character edge nearest to x; a tie goes to the left. With edges at 0, 10 and 20, x =
// 14 gives 1 and x = 16 gives 2. The result can be -1 or one past the end, which SetSelectionRange
// clamps.
int32_t TFrameEditText::CaretIndexAt(int32_t x) {
  const int32_t p = x + ScrollOffset - AlignmentOffset();
  const int32_t n = Length();
  int32_t previous = 0;
  for (int32_t i = 0; i <= n; ++i) {
    const int32_t cx = Store->GetCaretX(i);
    if (cx >= p) return cx - p < p - previous ? i : i - 1;
    previous = cx;
  }
  return n + 1;
}

void TFrameEditText::UpdateCaret() {
  if (Focused) {
    const int32_t c = std::max(0, Store->GetCaretX(Caret));
    // The last column is kept for the caret. A control without a usable width gets a huge one, so
    // nothing scrolls before it has been sized.
    const int32_t e = Width <= 1 ? 134217727 : Width - 1;
    const int32_t d = Store->GetTextWidth() - e;
    if (d < 1) {
      ScrollOffset = 0;
    } else {
      // Scrolls in steps of up to 64 until the caret is in view, so not each typed character moves
      // the text. With width 101, text of 250 and the caret at its end, e is 100 and d is 150: the
      // offset goes 0, 64, 128, 150 and CaretX becomes 100.
      ScrollOffset = std::min(ScrollOffset, d);
      const int32_t s = std::min(64, e);
      while (std::min(c, d) < ScrollOffset) ScrollOffset = std::max(0, ScrollOffset - s);
      while (ScrollOffset < std::min(d, c - e)) ScrollOffset = std::min(d, ScrollOffset + s);
    }
    CaretX = c - ScrollOffset;
    // Restarts the blink period so that the caret is visible right after it moves.
    BlinkStart = EditClockNow();
    CaretVisible = true;
  } else {
    CaretVisible = false;
  }
  TFormServices* services = GetFormServices(this);
  // Active still holds the last reported state, so losing the focus is reported once and later
  // updates of an unfocused editor stay silent.
  if (services && (Focused || InputParams.Active)) {
    InputParams.Active = Focused;
    if (Focused) {
      InputParams.Position = Frame ? Frame->ToScreen(TPoint{CaretX, 0}) : TPoint{};
      GetFont(InputParams.Font);
    }
    services->SetInputParams(&InputParams);
  }
  Invalidate();
}

// Only the first request starts the ticks; Tick then renews itself. A second request must not
// start a second chain.
void TFrameEditText::AddBlinkRequest() {
  if (++BlinkRequests == 1) RequestTick();
}

void TFrameEditText::DropBlinkRequest() {
  if (BlinkRequests > 0) --BlinkRequests;
}

void TFrameEditText::Tick() {
  // No notification 2: the editor's ticks are its own blinking.
  if (BlinkRequests <= 0) return;
  ++TickNesting;
  // Visible for the first half of each period of 1000: 1200 after the start leaves 200 and shows
  // the caret, 1700 leaves 700 and hides it. A repaint is requested only when this flips.
  const bool visible = ((EditClockNow() - BlinkStart) % 1000u) < 500u;
  if (visible != CaretVisible) {
    CaretVisible = visible;
    Invalidate();
  }
  --TickNesting;
  RequestTick();
}

// ---- Control slots ----------------------------------------------------------------------

void TFrameEditText::FocusChanged() {
  TFrameControl::FocusChanged();
  if (TFormServices* services = GetFormServices(this)) {
    if (Focused)
      services->SetTextInputClient(InputClient);
    else if (services->GetTextInputClient() == InputClient)
      services->SetTextInputClient(nullptr);
  }
  // This can be called without a real change of focus. The comparison keeps the blink requests
  // balanced and stops the whole text from being selected again.
  if (Focused != LastFocus) {
    LastFocus = Focused;
    if (Focused) {
      AddBlinkRequest();
      SelectAll();
    } else {
      DropBlinkRequest();
    }
  }
  UpdateCaret();
}

void TFrameEditText::Resized() {
  // Scrolling depends on the width, so it is settled before the base class handles the new size.
  UpdateCaret();
  TFrameControl::Resized();
}

void TFrameEditText::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameControl::ConstrainSize(width, height);
  if (width < 5) width = 4;
}

int32_t TFrameEditText::GetPreferredWidth() { return Frame ? Store->GetTextWidth() : Width; }
int32_t TFrameEditText::GetPreferredHeight(int32_t) { return Frame ? Store->Metrics.Height : 0; }

void TFrameEditText::ParentFontChanged(bool& cont) {
  TFrameControl::ParentFontChanged(cont);
  TFontParams font;
  GetFont(font);
  Store->SetFont(font);
  Baseline = Store->Metrics.Ascent;
}

void TFrameEditText::GetPaintRect(TRect& rect) {
  TFrameControl::GetPaintRect(rect);
  // Half of the caret's thickness lies left of its position, so the area grows to keep it whole at
  // both ends. With a thickness of 2 it reaches from -1 to Width + 1. Paint uses the same
  // rectangle.
  const int32_t w = Scale(1), h = w / 2;
  rect = RectUnion(rect, TRect{-h, 0, Width + (w - h), Height});
}

int32_t TFrameEditText::MouseHitTest(TFrameMouseData* mouse) {
  // Without the focus the editor does not claim the wheel.
  if (mouse->Kind == mkWheel) return Focused && HitTest(mouse->X, mouse->Y) ? 1 : 0;
  return TFrameControl::MouseHitTest(mouse);
}

void TFrameEditText::MouseEvent(TFrameMouseData* m) {
  TFrameControl::MouseEvent(m);
  if (!IsEnabled()) return;
  const uint8_t mods = MouseShiftOf(m->Bits);
  switch (m->Kind) {
    case mkDown:
      if (!Focused) {
        if (m->Button == mbtLeft && !(mods & (mbShift | mbCtrl))) {
          const int32_t at = CaretIndexAt(m->X);
          SetSelection(at, at);
          // Gaining the focus selects the whole text in FocusChanged. Moves made before the button
          // is released must not replace that selection, so dragging is off until then.
          if (!m->Captured || m->CapturedButton == m->Button) DragSuppressed = true;
        }
        SetFocus();
      } else if (m->Button == mbtLeft) {
        MoveCaret(mods, CaretIndexAt(m->X));
      }
      break;
    case mkMove:
      if (m->Captured && !DragSuppressed) SetSelection(CaretIndexAt(m->X), Anchor);
      break;
    case mkUp:
      if (m->Captured && m->Button == m->CapturedButton) {
        DragSuppressed = false;
        if (m->Button == mbtRight) ShowContextMenu(m->ScreenPos);
      }
      break;
    case mkDoubleClick:
      if (m->Button == mbtLeft) {
        // The selection includes the separators after the word: in "ab, cd" with the caret at 1 it
        // covers "ab, ". The caret ends up on the right, so dragging or Shift extends from the
        // word's start.
        const int32_t start = WordStartPos(Store->Text, Caret);
        SetSelection(start, start);
        SetSelection(WordEndPos(Store->Text, start), start);
      }
      break;
    default:
      break;
  }
  m->Cursor = 3;
}

void TFrameEditText::KeyEvent(TKeyboardData* key) {
  TFrameControl::KeyEvent(key);
  // The base class runs first, and a key already marked as handled there is left alone.
  if (key->Handled) return;
  const uint8_t mods = key->Shift & 0x0F;
  const bool ctrl = mods & mbCtrl, shift = mods & mbShift;
  const bool selection = Caret != Anchor;
  if (key->Kind == kkKeyDown) {
    // Alt combinations pass unhandled here; Alt+Backspace does its undo on the character event
    // below.
    if (mods & mbAlt) return;
    const uint16_t vk = key->Key;
    bool handled = true;
    if (vk == kVkApps) {
      if (!Focused) handled = false;
      else if (Frame) handled = ShowContextMenu(Frame->ToScreen(TPoint{Width / 2, Height / 2}));
      else handled = false;
    } else if ((vk == kVkBack || vk == kVkDelete) && !ReadOnly) {
      if (ctrl && shift) {
      } else if (ctrl) {
        // With Ctrl a selection is removed by Delete only, and without a copy on the clipboard,
        // unlike the plain keys further down.
        if (vk == kVkBack && !selection) DeleteRange(WordStartPos(Store->Text, Caret), Caret);
        else if (vk == kVkDelete && !selection) DeleteRange(Caret, WordEndPos(Store->Text, Caret));
        else if (vk == kVkDelete) InsertText(u"");
      } else if (!selection) {
        // Without a selection Shift+Delete deletes backwards, like Backspace.
        if (vk == kVkBack || shift) {
          if (Caret > 0) DeleteRange(Caret - 1, Caret);
        } else if (Caret < Length()) {
          DeleteRange(Caret, Caret + 1);
        }
      } else {
        // Deleting a selection keeps a copy of it on the clipboard.
        CopySelection();
        InsertText(u"");
      }
    } else if (vk == kVkA && mods == mbCtrl) {
      SelectAll();
    } else if (vk == kVkZ && (mods == mbCtrl || mods == (mbCtrl | mbShift))) {
      // When there is nothing to undo or redo, the key stays unhandled.
      handled = UndoRedo(shift);
    } else if (vk == kVkY && mods == mbCtrl) {
      handled = UndoRedo(true);
    } else if ((vk == kVkInsert || vk == kVkC) && mods == mbCtrl && Clipbrd) {
      CopySelection();
    } else if (((vk == kVkV && mods == mbCtrl) || (vk == kVkInsert && mods == mbShift)) && !ReadOnly && Clipbrd) {
      PasteClipboard();
    } else if (const int32_t nav = NavigationCode(vk, mods); nav != 0 && nav != 3 && nav != 4 && nav != 9 &&
                                                              nav != 10) {
      // The target may be -1 or one past the end; SetSelectionRange clamps it. Steps start from
      // the caret even when text is selected.
      int32_t to = Caret;
      switch (nav) {
        case 1: to = Caret - 1; break;
        case 2: to = Caret + 1; break;
        case 11: to = WordStartPos(Store->Text, Caret); break;
        case 12: to = WordEndPos(Store->Text, Caret); break;
        case 5: case 7: to = 0; break;
        default: to = Length(); break;
      }
      MoveCaret(mods, to);
    } else {
      handled = RequestTypedChar(InputClient, vk, key->Shift);
    }
    if (handled) key->Handled = true;
  } else if (key->Kind == kkChar) {
    const char16_t ch = key->Key;
    if (mods == mbAlt) {
      if (ch == kVkBack) UndoRedo(false);
      // Ctrl+H produces the same character code as Backspace, so it deletes the character before
      // the caret here.
      key->Handled = true;
    } else if (ch == kVkBack && mods == mbCtrl) {
      if (!selection && Caret > 0 && !ReadOnly) DeleteRange(Caret - 1, Caret);
      key->Handled = true;
    } else if (ch >= 32 && !ReadOnly) {
      // Control characters below 32, such as Tab and Enter, are not inserted and stay unhandled.
      InsertText(std::u16string(1, ch));
      key->Handled = true;
    }
  } else if (key->Kind == kkKeyUp && key->Key == kVkBack && mods == mbAlt) {
    // The undo has already run on the character event, so the release of the key is only consumed.
    key->Handled = true;
  }
}

// ---- Context menu ---------------------------------------------------------------------

bool TFrameEditText::IsCommandEnabled(int32_t id) {
  const bool selection = Caret != Anchor;
  switch (id) {
    case ecUndo: return Undo && Undo->CanRun(false);
    case ecRedo: return Undo && Undo->CanRun(true);
    case ecCut: case ecDelete: return selection && !ReadOnly;
    case ecCopy: return selection;
    case ecPaste: {
      if (ReadOnly || !Clipbrd) return false;
      std::u16string text;
      Clipbrd->GetText(text);
      return !text.empty();
    }
    // Off when everything is selected, which includes an empty text: both ends and the length are
    // 0.
    case ecSelectAll: return !(std::min(Caret, Anchor) == 0 && std::max(Caret, Anchor) == Length());
    default: return id == 0;
  }
}

void TFrameEditText::RunCommand(int32_t id) {
  // A read-only field never changes, whichever way the change is asked for.
  if (ReadOnly && (id == ecCut || id == ecPaste || id == ecDelete)) return;
  switch (id) {
    case ecUndo: UndoRedo(false); break;
    case ecRedo: UndoRedo(true); break;
    case ecCut:
      // Without this test an empty selection would still go through the undo object and send
      // ContentChanged.
      if (Caret != Anchor) {
        CopySelection();
        InsertText(u"");
      }
      break;
    case ecCopy: CopySelection(); break;
    case ecPaste: PasteClipboard(); break;
    case ecDelete: if (Caret != Anchor) InsertText(u""); break;
    case ecSelectAll: SelectAll(); break;
    default: break;
  }
}

bool TFrameEditText::ShowContextMenu(TPoint screen) {
  return PopupEditContextMenu(this, screen, kEditMenuTag, [](TFrameControl* control, int32_t id) {
    // The cast holds because PopupEditContextMenu passes on the same control it was given, here
    // this editor.
    return static_cast<TFrameEditText*>(control)->IsCommandEnabled(id);
  });
}

void TFrameEditText::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  // The tag given to AddHandler comes back as the value and tells the menu's event from others.
  if (value == kEditMenuTag)
    if (auto* menu = dynamic_cast<TMenuDesc*>(sender)) {
      RunCommand(menu->SelectedId());
      return;
    }
  TFrameControl::HandleEvent(sender, value, param);
}

// ---- Painting -------------------------------------------------------------------------

void TFrameEditText::Paint(TDrawSurface* surface) {
  // Draws the same layout at the same origin up to three times: whole, clipped to the selection in
  // its colours, and clipped to the caret in inverted colours. The shared origin makes the letters
  // line up across the clips.
  if (!Frame || !surface) return;
  const int32_t w = Scale(1), h = w / 2;
  TRect r{-h, 0, Width + (w - h), Height};
  if (AlphaOf(Background) != 0) surface->FillRectAlpha(TRect{0, 0, Width, Height}, Background);
  const int32_t a = Store->Metrics.Height != 0 ? Store->Metrics.Height : Height;
  const TPoint origin{AlignmentOffset() - ScrollOffset, 0};
  TFontParams font;
  GetFont(font);
  Store->SetColors(font.Color, font.Color2, font.SingleColor);
  Store->Draw(surface, origin, r);
  if (Focused && Caret != Anchor) {
    const int32_t x1 = Store->GetCaretX(std::min(Caret, Anchor)) + origin.x;
    const int32_t x2 = Store->GetCaretX(std::max(Caret, Anchor)) + origin.x;
    TRect sel{x1, 0, x2, a};
    if (RectIntersect(sel, r) && !RectIsEmpty(sel)) {
      const TFontParams& selFont = GetStyles()->SelectionFont;
      Store->SetColors(selFont.Color, selFont.Color2, false);
      Store->Draw(surface, origin, sel);
    }
  }
  if (Focused && CaretVisible) {
    // CaretX already has the scroll offset taken off, so only the alignment is added. Half the
    // thickness centres the caret on the character edge.
    const int32_t left = AlignmentOffset() + CaretX - w / 2;
    TRect caret{left, 0, left + w, a};
    if (RectIntersect(caret, r) && !RectIsEmpty(caret)) {
      const TFColorA inverse = Inverse(Background);
      surface->FillRectAlpha(caret, inverse);
      Store->SetColors(FColorAToFColor(Background), FColorAToFColor(inverse), false);
      Store->Draw(surface, origin, caret);
    }
  }
  // Puts the normal colours back, since the store would otherwise keep those of the last pass.
  Store->SetColors(font.Color, font.Color2, font.SingleColor);
}

// ---- Module ---------------------------------------------------------------------------

TFrameEditText* CreateFrameEditText(TDrawFrame* frame, const std::u16string& name) {
  if (!frame) return nullptr;
  // The reference from Create passes to the caller.
  TFrameEditText* editor = Create<TFrameEditText>(frame);
  editor->SetName(name);
  return editor;
}

bool PopupEditContextMenu(TFrameControl* control, TPoint screen, int32_t tag, TEditCommandEnabled enabled) {
  TFormServices* services = GetFormServices(control);
  if (!services || !EditContextMenu) return false;
  // Works on a copy, so the disabled flags set for this control do not stay in the shared menu.
  TMenuDesc* menu = Create<TMenuDesc>(EditContextMenu->Name);
  menu->Assign(EditContextMenu);
  for (TMenuItemDesc& item : menu->Items)
    if (item.Caption != u"-") item.Disabled = item.Id < 0 || !enabled(control, item.Id);
  menu->AddHandler(control, true, tag);
  return PopupMenuAt(services, menu, screen.x, screen.y, true);
}

void InitEditCore() {
  // Repeated calls keep the existing menu.
  if (EditContextMenu) return;
  EditContextMenu = Create<TMenuDesc>(u"EditContextMenu");
  EditContextMenu->AddCommand(u"Undo", ecUndo)
      ->AddCommand(u"Redo", ecRedo)
      ->AddSeparator()
      ->AddCommand(u"Cut", ecCut)
      ->AddCommand(u"Copy", ecCopy)
      ->AddCommand(u"Paste", ecPaste)
      ->AddCommand(u"Delete", ecDelete)
      ->AddSeparator()
      ->AddCommand(u"Select All", ecSelectAll);
}

void FinalizeEditCore() {
  if (EditContextMenu) TRefObject::Release(EditContextMenu);
  // With null here later popups return false, and InitEditCore can build the menu again.
  EditContextMenu = nullptr;
}

}  // namespace qv
