// The undo history of the single-line editor: every change of its text is a step;
// consecutive typing and consecutive Backspaces merge into one step each.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefObject.h"

namespace qv {

class TFrameEditText;

class TEditTextUndo : public TRefObject {
  QV_CLASS(TEditTextUndo, TRefObject)
 public:
  explicit TEditTextUndo(TFrameEditText* editor) : Editor(editor) {}
  TFrameEditText* Editor;  // not counted
  // The editor is about to replace its selection with the text; true lets it go on.
  virtual bool BeforeReplace(const std::u16string& text) = 0;
  // The editor's selection is about to change.
  virtual void SelectionChanged(int32_t newCaret, int32_t newAnchor) = 0;
  virtual bool Run(bool redo) = 0;
  virtual bool CanRun(bool redo) = 0;
};

struct TUndoItem {
  int32_t Position = 0;  // negated when the caret stood at the range's right end
  int32_t Length = 0;    // characters the step put in
  std::u16string Text;   // characters the step took out
};

class TStdUndo : public TEditTextUndo {
  QV_CLASS(TStdUndo, TEditTextUndo)
 public:
  // Becomes the editor's history, releasing the one it had.
  explicit TStdUndo(TFrameEditText* editor);
  bool BeforeReplace(const std::u16string& text) override;
  void SelectionChanged(int32_t newCaret, int32_t newAnchor) override;
  bool Run(bool redo) override;
  bool CanRun(bool redo) override;

  std::vector<TUndoItem> Steps;
  int32_t Count = 0;
  int32_t RedoCount = 0;
  uint8_t MergeMode = 0;  // 0 none, 1 after an edit, 2 after a one-character backward selection
  int32_t ReplayDepth = 0;

 private:
  void DropRedo();
};

}  // namespace qv
