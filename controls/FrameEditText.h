// The single-line text editor: one line of UTF-16 text with a caret and a selection,
// edited with the mouse, the keyboard, the clipboard, an undo history and the form's
// input method. It has no border; the edit box places it inside its frame.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FrameControl.h"
#include "core/ColorTypes.h"
#include "text/FontServices.h"
#include "text/TextInputClient.h"

namespace qv {

class TDrawSurface;
class TEditTextUndo;
class TFrameEditText;
class TMenuDesc;

// Word rules of caret moves and word deletions.
bool IsWordSeparator(char16_t c);
// The start of the word at or before the caret position.
int32_t WordStartPos(const std::u16string& text, int32_t position);
// The caret position before the next word (the length at the end).
int32_t WordEndPos(const std::u16string& text, int32_t position);

// The editor's text and its laid-out form (kept until the text or the font changes).
class TTextStore : public TRefObject {
  QV_CLASS(TTextStore, TRefObject)
 public:
  TTextStore(TDrawFrame* frame, const TFontParams& font);
  TDrawFrame* Frame;  // not counted
  TFontParams Font;
  std::u16string Text;
  TFontMetrics Metrics;

  // Deletes |count| characters (ending at the position when count < 0) and inserts the
  // text there; answers the position after the inserted text.
  int32_t Replace(int32_t position, int32_t count, const std::u16string& text);
  int32_t GetCaretX(int32_t position);
  int32_t GetTextWidth();
  void SetFont(const TFontParams& font);
  void SetColors(TFColor color, TFColor background, bool flag);
  void Draw(TDrawSurface* surface, TPoint origin, const TRect& clip);
  // Nil without a frame or for an empty text.
  TTextElement* GetLayout();
  int32_t LayoutCount() const { return FLayoutCount; }

 protected:
  void Destroy() override;

 private:
  void DropLayout();
  TTextElement* FLayout = nullptr;
  int32_t FLayoutCount = 0;  // layouts made so far
};

class TEditInputClient : public TTextInputClient {
  QV_CLASS(TEditInputClient, TTextInputClient)
 public:
  explicit TEditInputClient(TFrameEditText* editor) : Editor(editor) {}
  TFrameEditText* Editor;  // not counted; cleared when the editor goes
  void SetSelection(TTextRange range) override;
  bool ReplaceRange(const std::u16string& text, int32_t start, int32_t count) override;
  void GetRange(std::u16string& text, int32_t start, int32_t count) override;
  int32_t GetLength() override;
};

// Handed to the form for the composition window.
struct TInputParams {
  bool Active = false;
  TPoint Position;
  TFontParams Font;
};

// Command ids of the editor's context menu.
enum : int32_t { ecUndo = 1, ecRedo = 2, ecCut = 3, ecCopy = 4, ecPaste = 5, ecDelete = 6, ecSelectAll = 7 };
// The tag under which the editor hears its menu's commands.
constexpr int32_t kEditMenuTag = 100;

// The clock of caret blinking, clicks and held-button repeats: the timer module's
// clock, as unsigned milliseconds whose differences wrap.
uint32_t EditClockNow();

class TFrameEditText : public TFrameControl {
  QV_CLASS(TFrameEditText, TFrameControl)
 public:
  explicit TFrameEditText(TDrawFrame* frame);

  TTextStore* Store = nullptr;
  int32_t Anchor = 0;
  int32_t Caret = 0;
  TEditInputClient* InputClient = nullptr;
  bool CaretVisible = false;
  bool LastFocus = false;
  uint32_t BlinkStart = 0;
  int32_t ScrollOffset = 0;
  int32_t CaretX = 0;
  TFColorA Background = 0;
  TEditTextUndo* Undo = nullptr;
  bool ReadOnly = false;
  bool DragSuppressed = false;
  TInputParams InputParams;
  int32_t BlinkRequests = 0;
  int32_t TickNesting = 0;
  uint8_t Alignment = 0;  // 0 left, 1 right, 2 centred

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void GetPaintRect(TRect& rect) override;
  void Paint(TDrawSurface* surface) override;
  int32_t MouseHitTest(TFrameMouseData* mouse) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Resized() override;
  void FocusChanged() override;
  void Tick() override;
  void KeyEvent(TKeyboardData* key) override;
  void ParentFontChanged(bool& cont) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

  std::u16string GetText() const;
  void SetText(const std::u16string& text);
  void SelectAll();
  void SetSelection(int32_t caret, int32_t anchor);
  void SetSelectionLength(int32_t caret, int32_t length);
  bool SetSelectionRange(int32_t caret, int32_t anchor);
  void MoveCaret(uint8_t modifiers, int32_t position);
  void InsertText(const std::u16string& text);
  void ReplaceRange(int32_t position, int32_t length, const std::u16string& text, std::u16string* oldText);
  std::u16string GetSelectedText() const;
  void SetReadOnly(bool flag) { ReadOnly = flag; }
  bool UndoRedo(bool redo);
  bool ShowContextMenu(TPoint screen);
  bool IsCommandEnabled(int32_t id);
  // Runs a command of the context menu; read-only editors refuse the changing ones.
  void RunCommand(int32_t id);
  TEditTextUndo* GetUndo();
  int32_t CaretIndexAt(int32_t x);
  int32_t AlignmentOffset();
  void UpdateCaret();
  int32_t Length() const;

 protected:
  void Destroy() override;

 private:
  void DeleteRange(int32_t from, int32_t to);
  void CopySelection();
  void PasteClipboard();
  void AddBlinkRequest();
  void DropBlinkRequest();
};

// nil for a frame of nil.
TFrameEditText* CreateFrameEditText(TDrawFrame* frame, const std::u16string& name);

// The shared menu description "EditContextMenu" (built by InitEditCore).
extern TMenuDesc* EditContextMenu;
// Pops a copy of EditContextMenu at the screen point over the control's form, each
// command disabled unless enabled answers true for it; the chosen command comes back to
// the control as an event with the tag. False without a form or the shared menu.
using TEditCommandEnabled = bool (*)(TFrameControl* control, int32_t id);
bool PopupEditContextMenu(TFrameControl* control, TPoint screen, int32_t tag, TEditCommandEnabled enabled);
void InitEditCore();
void FinalizeEditCore();

}  // namespace qv
