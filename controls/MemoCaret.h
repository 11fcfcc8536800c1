// Caret movement over the paragraphs of the multi-line editor: each navigation key's
// target position from the current one, and the paragraph position under a screen
// point. The paragraphs are laid out one below another by their owner; this reads
// their geometry and never changes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "controls/FrameControl.h"
#include "controls/FrameEditText.h"
#include "core/Geometry.h"

namespace qv {

class TFrameMemo;
class TFrameMultiline;

struct TMemoPos {
  int32_t Para = 0;
  int32_t Column = 0;  // characters before the caret in the paragraph
  bool operator==(const TMemoPos& o) const { return Para == o.Para && Column == o.Column; }
};

class TMemoNavigator {
 public:
  // The paragraphs stay owned by the caller and must outlive the navigator's calls.
  explicit TMemoNavigator(const std::vector<TFrameMultiline*>* paragraphs) : FParas(paragraphs) {}

  // One character, two over a surrogate pair; across paragraph ends.
  TMemoPos CharLeft(TMemoPos p) const;
  TMemoPos CharRight(TMemoPos p) const;
  // The start of the visual line holding the character before the caret.
  TMemoPos LineStart(TMemoPos p) const;
  // Before the last character of a wrapped visual line (usually the space at the
  // break), else the paragraph's end.
  TMemoPos LineEnd(TMemoPos p) const;
  TMemoPos WordLeft(TMemoPos p) const;
  // With no space run after the caret's run the paragraph's end.
  TMemoPos WordRight(TMemoPos p) const;
  // The point distance px above (negative) or below the caret's line at the screen x;
  // the first and last visual lines keep the caret on them.
  TMemoPos LineMove(TMemoPos p, int32_t rememberedX, int32_t distance) const;
  TMemoPos TextStart() const { return TMemoPos{}; }
  TMemoPos TextEnd() const;
  // The target of a navigation code (1 left … 12 word right, as NavigationCode gives);
  // Up and Down move by a line height, Page Up and Page Down by the larger of the
  // viewport height and the line height. Code 0 gives the position unchanged.
  TMemoPos Target(int32_t code, TMemoPos p, int32_t rememberedX, int32_t viewportHeight) const;

  // The paragraph and column under a screen point: above the first paragraph the
  // first, below the last the last (their y is clamped to them); lineEnd when the
  // point lies after a wrapped line's end. False without paragraphs or when the
  // paragraph has no line records.
  bool PositionAtPoint(TPoint screenPoint, TMemoPos& pos, bool& lineEnd) const;
  // What a double click at the column selects: the whole run holding the character
  // before it (first column and count); false at column 0.
  bool RunBefore(TMemoPos p, int32_t& firstColumn, int32_t& count) const;
  // The caret rectangle of the position in screen coordinates (empty without lines).
  TRect CaretScreenRect(TMemoPos p) const;

 private:
  int32_t Count() const { return FParas ? int32_t(FParas->size()) : 0; }
  TFrameMultiline* Para(int32_t i) const { return (*FParas)[size_t(i)]; }
  // The position kept inside the paragraphs.
  TMemoPos Clamp(TMemoPos p) const;
  const std::vector<TFrameMultiline*>* FParas;
};

// The memo's caret: a blinking bar at the caret position that keeps the composition
// window there, and the memo's interactive work (keys, clicks, drags, the wheel), all
// edits going through the memo's input client. Blinks on EditClockNow.
class TFrameMemoCaret : public TFrameControl {
  QV_CLASS(TFrameMemoCaret, TFrameControl)
 public:
  TFrameMemoCaret(TDrawFrame* frame, TFrameMemo* memo);

  void Reposition();
  // Without extend the anchor goes to the target first.
  void MoveCaret(TMemoPos target, bool extend);
  void SendInputParams();

  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;
  void Moved() override;
  void Paint(TDrawSurface* surface) override;
  void VisibleChanged() override;
  void Tick() override;
  bool HitTest(int32_t, int32_t) override { return false; }

  TFrameMemo* Memo;  // not counted: the memo's tree holds the caret
  TMemoPos Remembered;
  uint32_t LastClickTime = 0;
  TPoint LastClickPoint{INT32_MIN, INT32_MIN};
  int32_t ClickCount = 0;
  bool HasClicked = false;
  uint32_t BlinkStart = 0;
  bool BlinkVisible = true;
  TInputParams InputParams;

 private:
  void Resize();
  void Key(TKeyboardData* key);
  void Mouse(TFrameMouseData* mouse);
  void SelectRunAt(TPoint screen);
  void Wheel(TFrameMouseData* mouse);
  // The position a click at the screen point gives; false where none is found.
  bool ClickPosition(TPoint screen, TMemoPos& pos);
};

}  // namespace qv
