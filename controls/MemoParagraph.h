// One paragraph of the multi-line editor: its text split into runs of one
// bidirectional class, each run laid out as a text element, the runs broken into
// visual lines when word wrap is on, and the geometry the editor asks for (caret
// rectangles, the position under a point, where visual lines start). Paints its lines
// with the part of the editor's selection that falls into it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/FrameControl.h"
#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "text/TextElement.h"

namespace qv {

struct TRunInfo {
  int32_t Level = 0;   // the splitter's class, then the resolved item (level | class << 16)
  int32_t Width = 0;   // advance width of the whole run
  int32_t Start = 0;   // 1-based index of the first character
  int32_t Length = 0;
  uint8_t Category = 0;  // Unicode category group of the first character (4: space)
};

struct TLineInfo {
  int32_t FirstChar = 1;  // 1-based
  int32_t FirstRun = 0;
  int32_t Offset = 0;  // characters of the first run that lie on earlier lines
  int32_t Length = 0;  // characters on the line
  int32_t Width = 0;
  std::vector<int32_t> RunWidths;  // one per run part, logical order
};

class TFrameMultiline : public TFrameControl {
  QV_CLASS(TFrameMultiline, TFrameControl)
 public:
  explicit TFrameMultiline(TDrawFrame* frame);

  void SetText(const std::u16string& text);
  const std::u16string& GetText() const { return FText; }
  int32_t Length() const { return int32_t(FText.size()); }
  void SetFont(const TFontParams& font);
  void SetWordWrap(bool wordWrap);
  bool GetWordWrap() const { return FWordWrap; }
  // start is 1-based (clamped to 1..length + 1); the end is exclusive.
  void SetSelection(int32_t start, int32_t count);
  int32_t SelStart() const { return FSelStart; }
  int32_t SelEnd() const { return FSelEnd; }
  std::u16string GetSelectedText() const;
  // Deletes the selected characters (returned in oldText) and inserts text there; the
  // selection collapses after the insertion.
  void ReplaceSelection(const std::u16string& text, std::u16string& oldText);

  int32_t GetLineHeight();
  // The box of the character at the 1-based position (length + 1: the end edge).
  TRect GetCaretRect(int32_t position);
  // The caret column (0..length) nearest to the screen point; lineEnd when the point
  // lies after a wrapped line's end. False (column untouched) without line records.
  bool PositionAt(TPoint screenPoint, int32_t& column, bool& lineEnd);
  bool RunAt(int32_t position, int32_t& run) const;
  // The visual line holding the character with the 0-based index; the end of the
  // text lies on the last line.
  bool LineAt(int32_t index, int32_t& line) const;
  int32_t PreviousRun(int32_t run) const { return run > 0 ? run - 1 : -1; }
  int32_t NextRun(int32_t run) const { return run + 1 < RunCount() ? run + 1 : -1; }
  bool IsRightToLeftRun(int32_t run) const;
  // Characters from the 1-based position that one wrapped line of the width holds.
  bool FitCount(int32_t position, int32_t width, int32_t& count);

  int32_t RunCount() const { return int32_t(FRuns.size()); }
  int32_t LineCount() const { return int32_t(FLines.size()); }
  const TRunInfo& Run(int32_t i) const { return FRuns[size_t(i)]; }
  const TLineInfo& Line(int32_t i) const { return FLines[size_t(i)]; }

  void Paint(TDrawSurface* surface) override;
  void Resized() override;
  void GetFont(TFontParams& font) override { font = FFont; }
  bool HitTest(int32_t, int32_t) override { return false; }
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t width) override;

 protected:
  void Destroy() override;

 private:
  struct TPart {
    int32_t Run;
    int32_t Start;   // 1-based character index in the paragraph
    int32_t Length;
    int32_t Width;
  };
  void BuildRuns();
  void BuildLines();
  // One wrap step from (run, offset): fills line and the start of the next one.
  void CutLine(int32_t run, int32_t offset, int32_t width, TLineInfo& line, int32_t& nextRun, int32_t& nextOffset);
  int32_t PartWidth(int32_t run, int32_t offset, int32_t count);
  // The line's run parts in visual order.
  void VisualParts(int32_t line, std::vector<TPart>& parts) const;
  Ref<TTextElement> LayoutPart(const TPart& part, const TFontParams& font);
  // x range of characters first..last (1-based in the part, last >= first - 1) inside
  // a laid-out part, from its left edge.
  void PartEdges(const TPart& part, TTextElement* element, int32_t first, int32_t last, int32_t& left, int32_t& right);
  // Keeps a surrogate pair together at a cut after count characters from index.
  int32_t KeepPairs(int32_t index, int32_t count, int32_t maximum) const;

  std::u16string FText;
  TFontParams FFont;
  int32_t FLaidOutWidth = -1;
  int32_t FSelStart = 1, FSelEnd = 1;
  std::vector<TRunInfo> FRuns;
  std::vector<Ref<TTextElement>> FRunLayouts;
  std::vector<TLineInfo> FLines;
  bool FWordWrap = false;
};

}  // namespace qv
