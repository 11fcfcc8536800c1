/*
 * Records each replacement in the editor as a step, and undoes or redoes it by swapping text
 * between step and editor. The editor calls BeforeReplace and SelectionChanged ahead of the
 * change, so both still read the old caret and anchor. MergeMode carries what happened last from
 * one call to the next and decides whether an edit extends the top step.
 */
#include "controls/EditUndo.h"

#include <algorithm>
#include <cstdlib>

#include "controls/FrameEditText.h"

namespace qv {

TStdUndo::TStdUndo(TFrameEditText* editor) : TEditTextUndo(editor) {
  Steps.reserve(4);
  if (editor) {
    if (editor->Undo) TRefObject::Release(editor->Undo);
    editor->Undo = this;  // the creation reference is the editor's
  }
}

void TStdUndo::DropRedo() {
  // Dropped steps stay in the vector beyond Count until BeforeReplace overwrites their slots.
  Count -= RedoCount;
  RedoCount = 0;
}

bool TStdUndo::BeforeReplace(const std::u16string& text) {
  if (ReplayDepth > 0 || !Editor) return true;
  const int32_t caret = Editor->Caret, anchor = Editor->Anchor;
  const int32_t start = std::min(caret, anchor);
  const int32_t d = anchor - caret;
  DropRedo();
  TUndoItem* top = Count > 0 ? &Steps[Count - 1] : nullptr;
  // Typing at 5 gives Position 5, Length 1; the next character at 6 matches 5 + 1 and only raises
  // Length to 2.
  if (MergeMode == 1 && d == 0 && top && start == std::abs(top->Position) + top->Length) {
    top->Length += static_cast<int32_t>(text.size());
  } else if (MergeMode == 2 && text.empty() && top && top->Length == 0 && top->Position == -caret) {
    top->Text = Editor->GetSelectedText() + top->Text;
    top->Position += 1;
  } else {
    TUndoItem item;
    item.Text = Editor->GetSelectedText();
    item.Position = d < 0 ? -start : start;
    item.Length = static_cast<int32_t>(text.size());
    if (Count < static_cast<int32_t>(Steps.size()))
      Steps[Count] = std::move(item);
    else
      Steps.push_back(std::move(item));
    ++Count;
  }
  MergeMode = 1;
  return true;
}

void TStdUndo::SelectionChanged(int32_t newCaret, int32_t newAnchor) {
  if (ReplayDepth > 0 || !Editor) return;
  DropRedo();
  MergeMode = (newCaret - 1 == newAnchor && newCaret == Editor->Caret && newCaret == Editor->Anchor) ? 2 : 0;
}

bool TStdUndo::Run(bool redo) {
  if (ReplayDepth > 0 || !Editor) return false;
  if (redo) {
    if (RedoCount == 0) return false;
    --RedoCount;
  }
  // With three steps, undo takes index 2 and raises RedoCount to 1; redo lowers it to 0 first and
  // finds index 2 again.
  const int32_t index = Count - RedoCount - 1;
  if (index < 0) {
    if (redo) ++RedoCount;
    return false;
  }
  Ref<TRefObject> hold(this);  // a replay may replace the history
  TUndoItem& step = Steps[index];
  const int32_t at = std::abs(step.Position);
  const int32_t n = static_cast<int32_t>(step.Text.size());
  std::u16string removed;
  // While this is raised, the editor's callbacks return early, so Steps does not grow and the step
  // reference stays valid.
  ++ReplayDepth;
  Editor->ReplaceRange(at, step.Length, step.Text, &removed);
  if (step.Position < 0)
    Editor->SetSelection(at + n, at);
  else
    Editor->SetSelection(at, at + n);
  --ReplayDepth;
  // The step now holds its own inverse, so the same code serves undo and redo.
  step.Text = std::move(removed);
  step.Length = n;
  if (!redo) ++RedoCount;
  MergeMode = 0;
  return true;
}

bool TStdUndo::CanRun(bool redo) {
  if (ReplayDepth > 0) return false;
  return redo ? RedoCount > 0 : Count - RedoCount - 1 >= 0;
}

}  // namespace qv
