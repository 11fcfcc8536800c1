// The multi-line text editor: one paragraph control per line of text in a scroll box
// with a sunken border, optional word wrap, a selection that may span paragraphs, an
// undo history that merges typing and deletion runs, the clipboard with CR LF between
// paragraphs, a context menu and the form's input method. Its caret control turns keys
// and the mouse into caret moves and edits.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/FrameControl.h"
#include "controls/MemoCaret.h"
#include "text/FontServices.h"
#include "text/TextInputClient.h"

namespace qv {

class TFrameBorder;
class TFrameMemo;
class TFrameMemoCaret;
class TFrameMultiline;
class TFrameScrollBox;

// A container that never takes the mouse, so clicks on the text reach the editor.
class TTrasparent : public TFrameControl {
  QV_CLASS(TTrasparent, TFrameControl)
 public:
  using TFrameControl::TFrameControl;
  bool HitTest(int32_t, int32_t) override { return false; }
};

// The editor as the input method sees it: linear indexes count one character for
// every paragraph break.
class TTextMemoInputClient : public TTextInputClient {
  QV_CLASS(TTextMemoInputClient, TTextInputClient)
 public:
  // Becomes the memo's input client and takes the memo's selection.
  explicit TTextMemoInputClient(TFrameMemo* memo);
  TFrameMemo* Memo;  // not counted; cleared when the memo goes
  void SetSelection(TTextRange range) override;
  // Refused while the memo is read-only.
  bool ReplaceRange(const std::u16string& text, int32_t start, int32_t count) override;
  // Reads without moving the selection, so reading never ends an undo run.
  void GetRange(std::u16string& text, int32_t start, int32_t count) override;
  int32_t GetLength() override;
};

enum : uint8_t { mukNone = 0, mukTyping = 1, mukReplay = 2, mukBackDelete = 3, mukForwardDelete = 4 };

class TMemoUndo : public TRefObject {
  QV_CLASS(TMemoUndo, TRefObject)
 public:
  struct TUndoItem {
    TMemoPos First, Second;  // the replaced range's start (and its other end)
    TMemoPos Caret;          // the caret after the step
    std::u16string Text;     // what the step removed; paragraphs joined by CR
  };
  explicit TMemoUndo(TFrameMemo* memo) : Memo(memo) {}

  // Before the memo replaces its selection with the text.
  void Record(const std::u16string& text);
  void AfterReplace();
  // A selection change that is not part of an edit ends the merge run.
  void SelectionChanged();
  bool CanRun(bool redo) const;
  bool Run(bool redo);

  std::vector<TUndoItem> Steps;
  int32_t Count = 1;  // step 0 is never used
  int32_t RedoCount = 0;
  uint8_t LastKind = mukNone;
  bool Replaying = false;
  TFrameMemo* Memo;  // not counted
};

// Command ids of the context menu are those of the single-line editor.
constexpr int32_t kMemoMenuTag = 116;
// Notifications of the memo.
enum : int32_t { fnMemoFontChanged = 101, fnMemoCaretMoved = 102 };

class TFrameMemo : public TFrameControl {
  QV_CLASS(TFrameMemo, TFrameControl)
 public:
  explicit TFrameMemo(TDrawFrame* frame);

  void SetColor(TFColorA color);
  void SetFont(const TFontParams& font);
  void SetWordWrap(bool wordWrap);
  bool GetWordWrap() const { return FWordWrap; }
  void SetReadOnly(bool flag) { ReadOnly = flag; }

  // The central edit: the selection gives way to the text (CR, LF, CR LF and LF CR are
  // one break each); the caret ends after it.
  void ReplaceSelection(const std::u16string& text, std::u16string* oldText = nullptr);
  // Removes start..end (in order), answering the removed text with CR between paragraphs.
  void DeleteRange(TMemoPos start, TMemoPos end, std::u16string& removed);
  // Answers the characters inserted, a break counting one.
  int32_t InsertTextAt(TMemoPos position, const std::u16string& text);

  int32_t ParagraphCount() const { return int32_t(FParas.size()); }
  // Nil out of range.
  TFrameMultiline* GetParagraph(int32_t index);
  // The paragraph whose vertical span holds the screen point (the last below them all).
  int32_t ParagraphAt(TPoint screenPoint);
  void InsertParagraph(int32_t index, const std::u16string& text);
  const std::vector<TFrameMultiline*>& Paragraphs() const { return FParas; }

  std::u16string GetSelectedText();
  // The whole text, paragraphs joined by CR LF.
  std::u16string GetText();
  // Replaces the whole text (undoable).
  void SetText(const std::u16string& text);
  void SetSelection(TMemoPos anchor, TMemoPos caret);
  void SelectAll();
  TMemoPos GetAnchor() const { return FAnchor; }
  TMemoPos GetCaret() const { return FCaret; }

  int32_t LinearIndex(TMemoPos p) const;
  TMemoPos PositionOf(int32_t index) const;
  int32_t TextLength() const;
  std::u16string TextBetween(TMemoPos a, TMemoPos b, const char16_t* separator = u"\r\n") const;
  TMemoPos Clamp(TMemoPos p) const;

  void BeginUpdate();
  void EndUpdate();
  void ScrollCaretIntoView(TMemoPos position);
  // Brings the rectangle (in the scroll box's content coordinates) into view with the
  // unscaled inner margin.
  void ScrollRectIntoView(const TRect& rect);
  // The rectangle of the caret at the position in the scroll box's content coordinates.
  TRect CaretContentRect(TMemoPos position);
  void Layout();

  bool ShowContextMenu(TPoint screen);
  bool IsCommandEnabled(int32_t id);
  // Runs a context-menu command; a read-only memo refuses those that change the text.
  void RunCommand(int32_t id);
  bool Undo(bool redo);
  void CopySelection();
  // Inserts the clipboard's text unless read-only.
  void PasteClipboard();
  // Deletes the selection unless read-only.
  void DeleteSelection();

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Paint(TDrawSurface*) override {}
  int32_t MouseHitTest(TFrameMouseData* mouse) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void Resized() override;
  void FocusChanged() override;
  void ContentChanged(TFrameControl* child) override;
  void KeyEvent(TKeyboardData* key) override;
  void KeyEventBubble(TKeyboardData* key) override;
  void GetFont(TFontParams& font) override { font = FFont; }

  TTextMemoInputClient* InputClient = nullptr;  // counted
  TMemoUndo* UndoHistory = nullptr;             // counted
  TFrameMemoCaret* Caret = nullptr;             // the child list holds it
  TFrameScrollBox* Box = nullptr;               // the child list holds it
  TTrasparent* Container = nullptr;             // the box holds it
  TFrameBorder* Border = nullptr;               // the child list holds it
  TMemoNavigator Navigator{&FParas};
  int32_t MarginX = 5, MarginY = 5;  // unscaled
  bool ReadOnly = false;
  // Set around the selection changes that belong to an edit (the caret placed after
  // it, the one character plain Backspace and Delete select): they keep the undo run.
  bool KeepUndoRun = false;

 protected:
  void Destroy() override;

 private:
  TFrameMultiline* NewParagraph(const std::u16string& text);
  void RemoveParagraph(int32_t index);
  void ApplySelectionToParagraphs();
  void RequestLayout();

  std::vector<TFrameMultiline*> FParas;  // the container's child list holds them
  TMemoPos FAnchor, FCaret;
  TFontParams FFont;
  bool FWordWrap = false;
  int32_t FLock = 0;
  bool FLayoutPending = false;
  bool FScrollRequest = false;
  int32_t FInLayout = 0;
  bool FLayoutAgain = false;
};

TFrameMemo* CreateFrameMemo(TDrawFrame* frame, const std::u16string& name);

}  // namespace qv
