/*
 * Edits multi-line text that is kept as a list of paragraph controls, with the anchor and caret
 * stored as paragraph and column. Typing, pasting, deleting, SetText and undo all end in
 * ReplaceSelection, which records the change, deletes the selected range, inserts the new text,
 * moves the caret and asks for a layout. The input client and the memo mirror each other's
 * selection, the client in linear indexes where each paragraph break counts as one. BeginUpdate
 * and EndUpdate hold the layout back until a change is complete, since paragraphs and positions do
 * not agree in between.
 */
#include "controls/Memo.h"

#include <algorithm>

#include "controls/ControlStyles.h"
#include "controls/FormServices.h"
#include "controls/FrameBorder.h"
#include "controls/FramePanel.h"
#include "controls/MemoParagraph.h"
#include "controls/ScrollBox.h"
#include "shell/Clipboard.h"
#include "shell/Menus.h"

namespace qv {

namespace {

// Strict order: equal positions are not before each other, so an empty selection is never swapped.
bool Before(TMemoPos a, TMemoPos b) { return a.Para < b.Para || (a.Para == b.Para && a.Column < b.Column); }

// Pieces of a text between its breaks; CR, LF, CR LF and LF CR are one break each.
std::vector<std::u16string> SplitAtBreaks(const std::u16string& text) {
  // Starts with one piece, so an empty text gives one empty piece and the callers can rely on
  // pieces[0].
  std::vector<std::u16string> pieces(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      const char16_t other = c == u'\r' ? u'\n' : u'\r';
      // Only the opposite character is joined to a break. "a", CR, LF, LF, "b" gives "a", "" and
      // "b": the first two make one break and the second LF another.
      if (i + 1 < text.size() && text[i + 1] == other) ++i;
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

}  // namespace

// ---- Input client -----------------------------------------------------------------------

TTextMemoInputClient::TTextMemoInputClient(TFrameMemo* memo) : Memo(memo) {
  if (!memo) return;
  memo->InputClient = this;
  // Starts from the memo's present selection, so the first comparison of ranges on either side is
  // already meaningful.
  Selection = TextRange(memo->LinearIndex(memo->GetAnchor()), memo->LinearIndex(memo->GetCaret()));
}

void TTextMemoInputClient::SetSelection(TTextRange range) {
  // Stops the two sides from calling each other for ever, as each passes a changed selection to
  // the other.
  if (TextRangeEquals(range, Selection)) return;
  // The base class takes the range before the memo is told, so the memo finds its client up to
  // date and does not send the range back.
  TTextInputClient::SetSelection(range);
  if (Memo) Memo->SetSelection(Memo->PositionOf(TextRangeFirst(range)), Memo->PositionOf(TextRangeSecond(range)));
}

bool TTextMemoInputClient::ReplaceRange(const std::u16string& text, int32_t start, int32_t count) {
  if (!Memo || Memo->ReadOnly) return false;
  const int32_t n = Memo->TextLength();
  // A range outside the text is cut to fit: with a length of 10, start 8 and count 5 leave 2
  // characters, and a start past the end appends.
  start = std::clamp(start, 0, n);
  count = std::clamp(count, 0, n - start);
  // The same span keeps its direction: flipping it would end an undo run.
  if (TextRangeStart(Selection) != start || TextRangeEnd(Selection) != start + count)
    SetSelection(TextRange(start, start + count));
  Memo->ReplaceSelection(text);
  return true;
}

void TTextMemoInputClient::GetRange(std::u16string& text, int32_t start, int32_t count) {
  text.clear();
  if (!Memo || count <= 0) return;
  // PositionOf holds indexes within the text, so a range reaching past the end returns just what
  // is there.
  text = Memo->TextBetween(Memo->PositionOf(start), Memo->PositionOf(start + count));
}

int32_t TTextMemoInputClient::GetLength() { return Memo ? Memo->TextLength() : 0; }

// ---- Undo history -----------------------------------------------------------------------

void TMemoUndo::Record(const std::u16string& text) {
  // Must be called before the text changes, because the selection and the text about to be removed
  // are read from the memo. Replacements made by undo itself are not recorded.
  if (Replaying || !Memo) return;
  const TMemoPos anchor = Memo->GetAnchor(), caret = Memo->GetCaret();
  // The default also covers deleting a larger selection, which is kept as a replacement by an
  // empty text.
  uint8_t kind = mukTyping;
  if (text.empty() && !(anchor == caret)) {
    // One character (a surrogate pair counts as one) before or after the anchor.
    if (Memo->Navigator.CharLeft(anchor) == caret)
      kind = mukBackDelete;
    else if (Memo->Navigator.CharRight(anchor) == caret)
      kind = mukForwardDelete;
  }
  const bool deleting = kind == mukBackDelete || kind == mukForwardDelete;
  const bool lastDeleting = LastKind == mukBackDelete || LastKind == mukForwardDelete;
  // A run of edits shares one step. A new step starts after a selection change or a replay, and
  // when typing turns into single deletions or back; Backspace and forward deletion may follow
  // each other within one step.
  const bool fresh = LastKind == mukNone || LastKind == mukReplay || (LastKind == mukTyping && kind != mukTyping) ||
                     (lastDeleting && !deleting);
  const TMemoPos start = Before(caret, anchor) ? caret : anchor;
  const TMemoPos end = Before(caret, anchor) ? anchor : caret;
  if (fresh) {
    // Steps also keeps the undone entries behind Count, so its size says nothing about how many
    // steps can be undone.
    if (size_t(Count) >= Steps.size()) Steps.resize(std::max<size_t>(4, Steps.size() * 2));
    // The earlier end first: undo replays from it, whichever way the selection was made.
    Steps[size_t(Count)] = TUndoItem{start, end, caret, u""};
    ++Count;
    // A new step overwrites the first undone entry, and the ones behind it no longer fit the text,
    // so redo ends here.
    RedoCount = 0;
  }
  TUndoItem& step = Steps[size_t(Count - 1)];
  // Kept with CR between paragraphs, as the paragraphs' own removal gives it.
  const std::u16string selected = Memo->TextBetween(start, end, u"\r");
  if (kind == mukTyping) {
    // Further typing in the run has an empty selection and must not wipe the text that the first
    // keystroke replaced.
    if (!selected.empty()) step.Text = selected;
  } else if (kind == mukBackDelete) {
    step.First = step.Second = caret;
    // Backspace removes text in front of what is already saved: in "abc" from the end, "c" and
    // then "b" make "bc", with the step's position moving left to column 1.
    step.Text = selected + step.Text;
  } else {
    step.First = step.Second = anchor;
    // Forward deletion stays in place and takes the text that follows: from column 1 of "abc", "b"
    // and then "c" make "bc".
    step.Text += selected;
  }
  LastKind = kind;
}

void TMemoUndo::AfterReplace() {
  if (Replaying || !Memo || Count < 2) return;
  // Text inserted by the step lies between First and this caret, and that is the range undo will
  // replace.
  Steps[size_t(Count - 1)].Caret = Memo->GetCaret();
}

void TMemoUndo::SelectionChanged() {
  // A caret moved by anything but the edit itself ends the run, so typing at another place becomes
  // a step of its own.
  if (!Replaying) LastKind = mukNone;
}

// The entry at index 0 is never replayed: undo stops when Count is 1, and redo works from Count
// upward.
bool TMemoUndo::CanRun(bool redo) const { return !Replaying && (redo ? RedoCount > 0 : Count >= 2); }

bool TMemoUndo::Run(bool redo) {
  if (!Memo || !CanRun(redo)) return false;
  const size_t index = size_t(redo ? Count : Count - 1);
  // Keeps Record from adding or resizing steps while the replacement runs, which also keeps the
  // reference to the step below valid.
  Replaying = true;
  LastKind = mukReplay;
  TUndoItem& step = Steps[index];
  const TMemoPos oldCaret = step.Caret;
  Memo->SetSelection(step.First, step.Caret);
  std::u16string replaced;
  Memo->ReplaceSelection(step.Text, &replaced);
  // The step now holds what was just removed and serves the opposite direction. After typing "xy"
  // into an empty memo it has Caret 2 and no text; undo leaves "xy" with Caret 0, and redo swaps
  // them back.
  step.Text = replaced;
  step.Caret = Memo->GetCaret();
  step.Second = oldCaret;
  if (redo) {
    ++Count;
    --RedoCount;
  } else {
    --Count;
    ++RedoCount;
  }
  Replaying = false;
  return true;
}

// ---- Memo ---------------------------------------------------------------------------------

TFrameMemo::TFrameMemo(TDrawFrame* frame) : TFrameControl(frame) {
  TControlStyles* styles = GetStyles();
  FFont = styles->TextFont;
  TabStop = true;
  Box = CreateFrameScrollBox(TFrameControl::CreateChildFrame(), u"");
  if (Box) {
    // The parent's child list keeps the control, so the reference from its creation is given back;
    // Container, Border and Caret are handled the same way.
    TRefObject::Release(Box);
    // The viewport also changes size when a scroll bar comes or goes, without the memo being
    // resized; HandleEvent then wraps the text again.
    if (Box->Viewport) Box->Viewport->GetEvents()->Subscribe(fnResized, this);
    if (TDrawFrame* f = Box->CreateChildFrame()) {
      Container = Create<TTrasparent>(f);
      TRefObject::Release(Container);
    }
  }
  if (TDrawFrame* f = TFrameControl::CreateChildFrame()) {
    Border = Create<TFrameBorder>(f);
    TRefObject::Release(Border);
    Border->SetSides(bsdLeft | bsdTop | bsdRight | bsdBottom);
    Border->SetStyle(bsSunken);
    Border->SetWidth(1);
  }
  // Comes after Container, or the paragraph would be made directly in the memo and not move with
  // the scrolled content.
  FParas.push_back(NewParagraph(u""));
  if (TDrawFrame* f = Box ? Box->CreateChildFrame() : nullptr) {
    Caret = Create<TFrameMemoCaret>(f, this);
    TRefObject::Release(Caret);
    Caret->SetVisible(false);
  }
  UndoHistory = Create<TMemoUndo>(this);
  SetColor(styles->TextFill | 0xFF000000u);
  // The pointer is not needed here: the constructor stores the client in InputClient, and Destroy
  // releases that reference.
  Create<TTextMemoInputClient>(this);
}

void TFrameMemo::Destroy() {
  // The service may already hold another control's client, which must stay.
  if (TFormServices* services = GetFormServices(this))
    if (services->GetTextInputClient() == InputClient) services->SetTextInputClient(nullptr);
  if (InputClient) {
    // Others may still hold the client; without a memo its methods do nothing or answer as if the
    // text were empty. The undo history is cut off likewise.
    InputClient->Memo = nullptr;
    TRefObject::Release(InputClient);
    InputClient = nullptr;
  }
  if (UndoHistory) {
    UndoHistory->Memo = nullptr;
    TRefObject::Release(UndoHistory);
    UndoHistory = nullptr;
  }
  // Drops the pointers only, since the paragraphs belong to their parent's child list.
  FParas.clear();
  TFrameControl::Destroy();
}

// Makes a paragraph with the memo's font and wrapping but does not enter it in FParas; the caller
// decides its place.
TFrameMultiline* TFrameMemo::NewParagraph(const std::u16string& text) {
  TDrawFrame* frame = Container ? Container->CreateChildFrame() : TFrameControl::CreateChildFrame();
  auto* p = Create<TFrameMultiline>(frame);
  TRefObject::Release(p);  // the parent's child list keeps it
  p->SetFont(FFont);
  p->SetWordWrap(FWordWrap);
  p->SetText(text);
  return p;
}

void TFrameMemo::RemoveParagraph(int32_t index) {
  TFrameMultiline* p = FParas[size_t(index)];
  // The list entry goes first, so FParas never holds a paragraph that has been freed. The index
  // must be valid, and the selection is left for the caller to correct.
  FParas.erase(FParas.begin() + index);
  if (p->Parent)
    if (TFrameControl* gone = p->Parent->DeleteChild(p->Index)) TRefObject::Release(gone);
}

void TFrameMemo::SetColor(TFColorA color) {
  if (Box && Box->Viewport) Box->Viewport->SetColor(color);
}

void TFrameMemo::SetFont(const TFontParams& font) {
  FFont = font;
  for (TFrameMultiline* p : FParas) p->SetFont(font);
  // Set before the layout is asked for, because the layout is what acts on it, after the caret's
  // new place is known.
  FScrollRequest = true;
  ContentChanged(nullptr);
  Notify(fnMemoFontChanged);
}

void TFrameMemo::SetWordWrap(bool wordWrap) {
  if (wordWrap == FWordWrap) return;
  FWordWrap = wordWrap;
  for (TFrameMultiline* p : FParas) p->SetWordWrap(wordWrap);
  ContentChanged(nullptr);
}

// ---- Positions ------------------------------------------------------------------------------

TMemoPos TFrameMemo::Clamp(TMemoPos p) const {
  if (FParas.empty()) return TMemoPos{};
  p.Para = std::clamp(p.Para, 0, ParagraphCount() - 1);
  p.Column = std::clamp(p.Column, 0, FParas[size_t(p.Para)]->Length());
  return p;
}

int32_t TFrameMemo::LinearIndex(TMemoPos p) const {
  p = Clamp(p);
  int32_t index = 0;
  // The 1 stands for the paragraph break. With "ab" and "cde", paragraph 1 column 2 is 2 + 1 + 2 =
  // 5.
  for (int32_t i = 0; i < p.Para; ++i) index += FParas[size_t(i)]->Length() + 1;
  return index + p.Column;
}

TMemoPos TFrameMemo::PositionOf(int32_t index) const {
  if (FParas.empty() || index <= 0) return TMemoPos{};
  int32_t start = 0;
  for (int32_t i = 0; i < ParagraphCount(); ++i) {
    const int32_t n = FParas[size_t(i)]->Length();
    // An index at a paragraph's end stays in that paragraph: with "ab" and "cde", 2 is the end of
    // "ab" and 3 the start of "cde". The last paragraph takes any larger index and holds it at its
    // end.
    if (index <= start + n || i + 1 == ParagraphCount()) return TMemoPos{i, std::min(index - start, n)};
    start += n + 1;
  }
  return TMemoPos{};
}

int32_t TFrameMemo::TextLength() const {
  int32_t n = 0;
  for (TFrameMultiline* p : FParas) n += p->Length() + 1;
  // There is one break fewer than there are paragraphs, and an empty list gives 0.
  return std::max(0, n - 1);
}

std::u16string TFrameMemo::TextBetween(TMemoPos a, TMemoPos b, const char16_t* separator) const {
  a = Clamp(a);
  b = Clamp(b);
  // The ends may come in either order, so callers can pass anchor and caret as they are.
  if (Before(b, a)) std::swap(a, b);
  std::u16string out;
  for (int32_t i = a.Para; i <= b.Para && i < ParagraphCount(); ++i) {
    const std::u16string& t = FParas[size_t(i)]->GetText();
    const int32_t from = i == a.Para ? a.Column : 0;
    const int32_t to = i == b.Para ? b.Column : int32_t(t.size());
    if (i > a.Para) out += separator;
    out += t.substr(size_t(from), size_t(std::max(0, to - from)));
  }
  return out;
}

TFrameMultiline* TFrameMemo::GetParagraph(int32_t index) {
  // An empty list is refilled with one empty paragraph before the index is checked.
  if (FParas.empty()) FParas.push_back(NewParagraph(u""));
  return index >= 0 && index < ParagraphCount() ? FParas[size_t(index)] : nullptr;
}

int32_t TFrameMemo::ParagraphAt(TPoint screenPoint) {
  for (int32_t i = 0; i < ParagraphCount(); ++i) {
    TFrameMultiline* p = FParas[size_t(i)];
    // Only the height counts, so a point above the text gives the first paragraph and one below it
    // the last. An empty list gives -1.
    if (screenPoint.y < p->ClientToScreen().y + p->Height) return i;
  }
  return ParagraphCount() - 1;
}

void TFrameMemo::InsertParagraph(int32_t index, const std::u16string& text) {
  if (index < 0 || index > ParagraphCount()) return;
  BeginUpdate();
  FParas.insert(FParas.begin() + index, NewParagraph(text));
  // Positions in the paragraph now standing at index, or behind it, move along with their text:
  // inserting at 0 takes a caret from paragraph 0 to 1.
  if (FAnchor.Para >= index) ++FAnchor.Para;
  if (FCaret.Para >= index) ++FCaret.Para;
  SetSelection(FAnchor, FCaret);
  ContentChanged(nullptr);
  EndUpdate();
}

// ---- Selection ------------------------------------------------------------------------------

void TFrameMemo::ApplySelectionToParagraphs() {
  const TMemoPos start = Before(FCaret, FAnchor) ? FCaret : FAnchor;
  const TMemoPos end = Before(FCaret, FAnchor) ? FAnchor : FCaret;
  for (int32_t i = 0; i < ParagraphCount(); ++i) {
    TFrameMultiline* p = FParas[size_t(i)];
    if (i < start.Para || i > end.Para) {
      // Clears what an earlier selection may have left in a paragraph outside the range.
      p->SetSelection(1, 0);
      continue;
    }
    const int32_t from = i == start.Para ? start.Column : 0;
    const int32_t to = i == end.Para ? end.Column : p->Length();
    // Paragraphs count characters from 1 and take a length. For "ab" and "cde" selected from
    // column 1 of the first to column 2 of the second, they get (2, 1) and (1, 2).
    p->SetSelection(from + 1, to - from);
  }
}

void TFrameMemo::SetSelection(TMemoPos anchor, TMemoPos caret) {
  anchor = Clamp(anchor);
  caret = Clamp(caret);
  const bool changed = !(anchor == FAnchor) || !(caret == FCaret);
  FAnchor = anchor;
  FCaret = caret;
  // Done even when the positions are the same, because the paragraphs behind them may be new or
  // have other text.
  ApplySelectionToParagraphs();
  if (Focused) Notify(fnMemoCaretMoved);
  if (!changed) return;
  // ReplaceSelection sets KeepUndoRun while it moves the caret itself, so that typing on stays in
  // one undo step.
  if (UndoHistory && !KeepUndoRun) UndoHistory->SelectionChanged();
  const TTextRange range = TextRange(LinearIndex(FAnchor), LinearIndex(FCaret));
  // Calls the base class version on purpose: the client's own one would set the memo's selection
  // again.
  if (InputClient && !TextRangeEquals(range, InputClient->Selection)) InputClient->TTextInputClient::SetSelection(range);
}

void TFrameMemo::SelectAll() {
  // Goes through the client, whose SetSelection then sets the memo's own: the anchor at the start
  // and the caret at the end.
  if (InputClient) InputClient->SetSelection(TextRange(0, InputClient->GetLength()));
}

std::u16string TFrameMemo::GetSelectedText() { return TextBetween(FAnchor, FCaret); }

std::u16string TFrameMemo::GetText() { return TextBetween(TMemoPos{}, Navigator.TextEnd()); }

void TFrameMemo::SetText(const std::u16string& text) {
  BeginUpdate();
  SetSelection(TMemoPos{}, Navigator.TextEnd());
  // The old text goes through the undo history like any other replacement.
  ReplaceSelection(text);
  EndUpdate();
}

// ---- Editing --------------------------------------------------------------------------------

void TFrameMemo::DeleteRange(TMemoPos start, TMemoPos end, std::u16string& removed) {
  removed.clear();
  start = Clamp(start);
  end = Clamp(end);
  if (Before(end, start)) std::swap(start, end);
  if (start == end) return;
  TFrameMultiline* first = FParas[size_t(start.Para)];
  // A copy, since it is still needed after the first paragraph's text has been set.
  const std::u16string head = first->GetText();
  if (start.Para == end.Para) {
    removed = head.substr(size_t(start.Column), size_t(end.Column - start.Column));
    first->SetText(head.substr(0, size_t(start.Column)) + head.substr(size_t(end.Column)));
    return;
  }
  removed = head.substr(size_t(start.Column));
  for (int32_t i = start.Para + 1; i < end.Para; ++i) removed += u"\r" + FParas[size_t(i)]->GetText();
  const std::u16string& last = FParas[size_t(end.Para)]->GetText();
  removed += u"\r" + last.substr(0, size_t(end.Column));
  // The first paragraph takes over the rest of the last one. Deleting from column 1 of "abc" over
  // "de" to column 2 of "fgh" leaves "ah" and returns "bc", "de" and "fg" with CR between them.
  first->SetText(head.substr(0, size_t(start.Column)) + last.substr(size_t(end.Column)));
  // From the back, so that the indexes still to be removed stay valid. It has to follow the join
  // above, which reads the last paragraph's text.
  for (int32_t i = end.Para; i > start.Para; --i) RemoveParagraph(i);
}

int32_t TFrameMemo::InsertTextAt(TMemoPos position, const std::u16string& text) {
  position = Clamp(position);
  if (FParas.empty()) return 0;
  const std::vector<std::u16string> pieces = SplitAtBreaks(text);
  TFrameMultiline* p = FParas[size_t(position.Para)];
  const std::u16string t = p->GetText();
  // The text behind the insertion point ends up behind the last inserted piece, possibly in
  // another paragraph.
  const std::u16string tail = t.substr(size_t(position.Column));
  int32_t count = 0;
  for (const std::u16string& piece : pieces) count += int32_t(piece.size());
  // Counts in linear indexes, not in characters of the text passed in: "x", CR, LF, "y" has four
  // characters but advances by 3.
  count += int32_t(pieces.size()) - 1;
  if (pieces.size() == 1) {
    p->SetText(t.substr(0, size_t(position.Column)) + pieces[0] + tail);
    return count;
  }
  p->SetText(t.substr(0, size_t(position.Column)) + pieces[0]);
  for (size_t k = 1; k < pieces.size(); ++k) {
    const bool lastPiece = k + 1 == pieces.size();
    FParas.insert(FParas.begin() + position.Para + int32_t(k), NewParagraph(lastPiece ? pieces[k] + tail : pieces[k]));
  }
  return count;
}

// Does not look at ReadOnly, so a program can fill a read-only memo; the methods acting for the
// user check it before they come here.
void TFrameMemo::ReplaceSelection(const std::u16string& text, std::u16string* oldText) {
  const TMemoPos start = Before(FCaret, FAnchor) ? FCaret : FAnchor;
  const TMemoPos end = Before(FCaret, FAnchor) ? FAnchor : FCaret;
  if (UndoHistory) UndoHistory->Record(text);
  std::u16string removed;
  // Holds the layout back until the new caret is set, as the old one may point to paragraphs that
  // are gone.
  BeginUpdate();
  DeleteRange(start, end, removed);
  const int32_t count = InsertTextAt(start, text);
  // Nothing before start has changed, so its linear index still holds, and adding the inserted
  // length gives the end of the new text.
  const int32_t index = LinearIndex(start) + count;
  const TMemoPos at = PositionOf(index);
  KeepUndoRun = true;
  // The client's numbers may not move (an empty replacement) while the positions did.
  SetSelection(at, at);
  KeepUndoRun = false;
  if (UndoHistory) UndoHistory->AfterReplace();
  FScrollRequest = true;
  ContentChanged(nullptr);
  EndUpdate();
  if (oldText) *oldText = removed;
}

void TFrameMemo::CopySelection() {
  if (Clipbrd && !(FAnchor == FCaret)) Clipbrd->SetText(GetSelectedText());
}

void TFrameMemo::PasteClipboard() {
  if (ReadOnly || !Clipbrd) return;
  std::u16string text;
  Clipbrd->GetText(text);
  ReplaceSelection(text);
}

void TFrameMemo::DeleteSelection() {
  // Nothing selected means nothing to do, and no empty step enters the undo history.
  if (!ReadOnly && !(FAnchor == FCaret)) ReplaceSelection(u"");
}

bool TFrameMemo::Undo(bool redo) {
  if (ReadOnly || !UndoHistory) return false;
  return UndoHistory->Run(redo);
}

// ---- Layout and scrolling ---------------------------------------------------------------------

void TFrameMemo::BeginUpdate() { ++FLock; }

void TFrameMemo::EndUpdate() {
  // Only the outermost call lays out, once, however many requests came in between. A call without
  // a matching BeginUpdate changes nothing.
  if (FLock > 0 && --FLock == 0 && FLayoutPending) {
    FLayoutPending = false;
    Layout();
  }
}

void TFrameMemo::RequestLayout() {
  if (FLock > 0) {
    FLayoutPending = true;
    return;
  }
  Layout();
}

void TFrameMemo::ContentChanged(TFrameControl* child) {
  // A null child stands for a change of the memo's own text; reports from real children go to the
  // base class.
  if (child) {
    TFrameControl::ContentChanged(child);
    return;
  }
  RequestLayout();
}

void TFrameMemo::Layout() {
  if (!Box || !Container || !Box->Viewport || !Box->Content) return;
  // Resizing the content can change the viewport, which calls back into here. The nested call only
  // leaves a mark, and the loop below makes another pass.
  if (FInLayout) {
    FLayoutAgain = true;
    return;
  }
  ++FInLayout;
  // Listeners notified during or after the layout may release the memo.
  Ref<TFrameControl> keep(this);
  TControlStyles* styles = GetStyles();
  const int32_t mx = int32_t(MarginX * styles->ScaleX);
  const int32_t my = int32_t(MarginY * styles->ScaleY);
  // A scroll bar that comes or goes changes the viewport: wrap again for the new width.
  for (int pass = 0; pass < 4; ++pass) {
    FLayoutAgain = false;
    // The margins are taken off both sides: a viewport of 300 with margins of 4 wraps at 292.
    const int32_t wrapWidth = std::max(0, Box->Viewport->Width - 2 * mx);
    int32_t y = 0, widest = 0;
    for (TFrameMultiline* p : FParas) {
      p->SetPosition(0, y);
      if (FWordWrap && wrapWidth < 1)
        p->SetSize(0, p->GetLineHeight());  // no room yet: wrapping one character a line is no use
      else
        p->AutoSize(FWordWrap ? wrapWidth : kPreferredSize);
      y += p->Height;
      widest = std::max(widest, p->Width);
    }
    Container->SetBounds(TRect{mx, my, mx + widest, my + y});
    Box->Content->SetSize(widest + 2 * mx, y + 2 * my);
    if (!FParas.empty()) Box->SetScrollSteps(FParas[0]->GetLineHeight(), Box->VertSteps[1]);
    if (!FLayoutAgain) break;
  }
  // Waits for the last pass, because the caret's place depends on the final paragraph positions.
  if (Caret) Caret->Reposition();
  if (FScrollRequest) {
    FScrollRequest = false;
    ScrollCaretIntoView(FCaret);
  }
  // Lowered before the notification, so a listener that changes the memo gets a real layout and
  // not just a mark.
  --FInLayout;
  Notify(fnContentChanged);
}

TRect TFrameMemo::CaretContentRect(TMemoPos position) {
  position = Clamp(position);
  if (FParas.empty() || !Container) return TRect{};
  TFrameMultiline* p = FParas[size_t(position.Para)];
  // The paragraph counts from 1, so column 0 is asked for as 1. Its rectangle is then moved by the
  // paragraph's place in the container and the container's place in the content.
  TRect r = p->GetCaretRect(position.Column + 1);
  const TPoint at = p->GetPosition(), c = Container->GetPosition();
  RectOffset(r, TPoint{at.x + c.x, at.y + c.y});
  return r;
}

void TFrameMemo::ScrollCaretIntoView(TMemoPos position) { ScrollRectIntoView(CaretContentRect(position)); }

void TFrameMemo::ScrollRectIntoView(const TRect& r) {
  if (!Box || !Box->Content || !Box->Viewport) return;
  const TPoint offset = Box->Content->GetPosition();
  int32_t px = offset.x, py = offset.y;
  const int32_t vw = Box->Viewport->Width, vh = Box->Viewport->Height;
  // The content is moved by a negative offset, so the visible part is the negated offset plus the
  // viewport's size: at -50 with a height of 100 it is 50 to 150.
  const TRect v{-px, -py, -px + vw, -py + vh};
  if (r.left >= v.left && r.top >= v.top && r.right <= v.right && r.bottom <= v.bottom) return;
  const int32_t mx = MarginX, my = MarginY;
  // Shows the rectangle's bottom with some room below. For a height of 100, a bottom of 176 and a
  // margin of 4, the offset is 100 - 176 - 8 = -84, so 84 to 184 is visible.
  if (r.bottom > v.bottom) py = vh - r.bottom - 2 * my;
  // Comes after the bottom test, so for a rectangle taller than the viewport the top wins; the
  // left side wins in the same way.
  if (r.top < v.top) py = my - r.top;
  if (r.right > v.right) px = vw - r.right - 2 * mx;
  if (r.left < v.left) px = mx - r.left;
  const int32_t rx = Box->Content->Width - vw, ry = Box->Content->Height - vh;
  // If no more than the margin would be hidden, the content goes right back to its start.
  if (px >= -mx) px = 0;
  if (py > -my || py == -2 * my) py = 0;
  if (px == mx + 1 - rx) px = -rx;
  // Content smaller than the viewport, or a direction without a scroll bar, stays at 0.
  if (rx < 0 || !(Box->ScrollBars & sbmHorizontal)) px = 0;
  if (ry < 0 || !(Box->ScrollBars & sbmVertical)) py = 0;
  Box->Content->SetPosition(px, py);
  Box->Layout();
}

// ---- Control slots ----------------------------------------------------------------------------

void TFrameMemo::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (value == kMemoMenuTag)
    if (auto* menu = dynamic_cast<TMenuDesc*>(sender)) {
      RunCommand(menu->SelectedId());
      return;
    }
  if (value == fnResized && Box && sender == Box->Viewport) {
    RequestLayout();
    // While an update is open the paragraphs have not been laid out for the new width, so
    // scrolling now would aim at old places.
    if (FLock == 0) ScrollCaretIntoView(FCaret);
    return;
  }
  TFrameControl::HandleEvent(sender, value, param);
}

int32_t TFrameMemo::MouseHitTest(TFrameMouseData* mouse) {
  // The wheel is taken only with the focus, so that turning it over an unfocused memo can scroll
  // what lies around it.
  if (mouse->Kind == mkWheel) return Focused && HitTest(mouse->X, mouse->Y) ? 1 : 0;
  return TFrameControl::MouseHitTest(mouse);
}

void TFrameMemo::MouseEvent(TFrameMouseData* m) {
  // Handlers called by the base class may release the memo, which is still used below; KeyEvent
  // holds itself for the same reason.
  Ref<TFrameControl> keep(this);
  TFrameControl::MouseEvent(m);
  if (!IsEnabled()) return;
  m->Cursor = 3;
  if (m->Kind == mkUp && m->Button == mbtRight) ShowContextMenu(m->ScreenPos);
}

void TFrameMemo::Resized() {
  if (Box) Box->SetSize(Width, Height);
  if (Border) Border->SetSize(Width, Height);
  TFrameControl::Resized();
}

void TFrameMemo::FocusChanged() {
  TFrameControl::FocusChanged();
  if (Caret) {
    Caret->SetVisible(Focused);
    // Starts the blinking anew from the moment the focus changes.
    Caret->BlinkStart = EditClockNow();
  }
  // The positions stay, but the paragraphs' selection is set again and, with the focus gained, the
  // caret notification goes out.
  SetSelection(FAnchor, FCaret);
  if (TFormServices* services = GetFormServices(this)) {
    if (Focused)
      services->SetTextInputClient(InputClient);
    else if (services->GetTextInputClient() == InputClient)
      services->SetTextInputClient(nullptr);
  }
  if (Caret) Caret->SendInputParams();
  Invalidate();
}

void TFrameMemo::KeyEvent(TKeyboardData* key) {
  Ref<TFrameControl> keep(this);
  TFrameControl::KeyEvent(key);  // the caret control takes the key-down events
  if (key->Handled || key->Kind != kkChar || key->Key < 32) return;
  // Ctrl alone makes a shortcut, but Ctrl with Alt is how AltGr arrives, and the characters typed
  // with it are wanted.
  if ((key->Shift & (mbCtrl | mbAlt)) == mbCtrl) return;
  if (!ReadOnly) ReplaceSelection(std::u16string(1, char16_t(key->Key)));
  // Also set in a read-only memo, so that the character is not offered to anyone else.
  key->Handled = true;
}

void TFrameMemo::KeyEventBubble(TKeyboardData* key) {
  if (key->Kind == kkKeyDown && key->Key == 0x5D && !key->Handled && Caret) {
    // A menu opened by key has no pointer position to go by, so it appears just below the caret.
    const TPoint corner = Caret->ClientToScreen();
    if (ShowContextMenu(TPoint{corner.x, corner.y + Caret->Height})) key->Handled = true;
  }
  TFrameControl::KeyEventBubble(key);
}

// ---- Context menu ------------------------------------------------------------------------------

bool TFrameMemo::IsCommandEnabled(int32_t id) {
  const bool selection = !(FAnchor == FCaret);
  switch (id) {
    case ecUndo: return !ReadOnly && UndoHistory && UndoHistory->CanRun(false);
    case ecRedo: return !ReadOnly && UndoHistory && UndoHistory->CanRun(true);
    case ecCut: case ecDelete: return selection && !ReadOnly;
    case ecCopy: return selection;
    case ecPaste: {
      if (ReadOnly || !Clipbrd) return false;
      std::u16string text;
      // The text itself is fetched, so that pasting is offered only when it would insert
      // something.
      Clipbrd->GetText(text);
      return !text.empty();
    }
    // One empty paragraph is an empty memo; two empty ones already hold a break that can be
    // selected.
    case ecSelectAll: return !(ParagraphCount() == 0 || (ParagraphCount() == 1 && FParas[0]->Length() == 0));
    default: return false;
  }
}

void TFrameMemo::RunCommand(int32_t id) {
  // A read-only memo (a log, a text view) copies and selects but never changes,
  // whichever way the change is asked for.
  switch (id) {
    case ecUndo: Undo(false); break;
    case ecRedo: Undo(true); break;
    case ecCut:
      // Copies before deleting. In a read-only memo DeleteSelection does nothing, so cutting there
      // only copies.
      CopySelection();
      DeleteSelection();
      break;
    case ecCopy: CopySelection(); break;
    case ecPaste: PasteClipboard(); break;
    case ecDelete: DeleteSelection(); break;
    case ecSelectAll: SelectAll(); break;
    default: return;
  }
  // Copying and selecting all leave the view where the user has scrolled it; the other commands
  // bring the caret into sight.
  if (id != ecCopy && id != ecSelectAll) ScrollCaretIntoView(FCaret);
}

bool TFrameMemo::ShowContextMenu(TPoint screen) {
  // The chosen command comes back later through HandleEvent under the same tag. The cast holds
  // because the control handed to the menu is this memo.
  return PopupEditContextMenu(this, screen, kMemoMenuTag, [](TFrameControl* control, int32_t id) {
    return static_cast<TFrameMemo*>(control)->IsCommandEnabled(id);
  });
}

TFrameMemo* CreateFrameMemo(TDrawFrame* frame, const std::u16string& name) {
  if (!frame) return nullptr;
  // Unlike the memo's inner controls, this one keeps the reference from its creation, which passes
  // to the caller.
  TFrameMemo* memo = Create<TFrameMemo>(frame);
  memo->SetName(name);
  return memo;
}

}  // namespace qv
