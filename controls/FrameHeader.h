// A column header with columns resized by dragging their dividers, drawn as one picture
// by its theme; the system installs its creation hook but builds no header itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/FrameControl.h"
#include "controls/PressTracker.h"

namespace qv {

class TControlStyles;
class TFrameCaption;
class TFrameHeader;
class TImage;

class THeaderTheme : public TRefObject {
  QV_CLASS(THeaderTheme, TRefObject)
 public:
  // 100 × 20 at 96 dpi, scaled by the device's pixels per inch (96 without a frame).
  virtual TSize DefaultSize(TFrameControl* control);
  // Where a column's caption goes; moved one pixel right and down while pressed.
  virtual TRect ColumnTextRect(int32_t x, int32_t width, int32_t defaultHeight, bool pressed);
  virtual void RenderColumn(TDrawSurface* surface, const TRect& rect, bool hot, bool pressed);
  // The whole header as one picture (the caller's reference): every column in its state,
  // then the area after the last column drawn as an empty column. Nil for an empty size.
  virtual TImage* RenderHeader(TFrameHeader* header);

  TControlStyles* Styles = nullptr;  // not counted: the form's styles outlive its controls
};

enum : int32_t { kHeaderDividerReach = 6 };

class TFrameHeader : public TFrameControl {
  QV_CLASS(TFrameHeader, TFrameControl)
 public:
  TFrameHeader(TDrawFrame* frame, THeaderTheme* theme);

  void ConstrainSize(int32_t& width, int32_t& height) override;
  void Paint(TDrawSurface* surface) override;
  void MouseEvent(TFrameMouseData* mouse) override;
  void MouseLeave(TDrawFrame* frame) override;
  void Resized() override;

  void SetColumns(const std::vector<int32_t>& widths);
  // The caption control of the column, made on first use; it lets the mouse through.
  void SetColumnCaption(int32_t column, const std::u16string& text);
  TFrameCaption* ColumnCaption(int32_t column) const;
  // Renders the header picture again and puts each caption into its column's text
  // rectangle; captions of columns that no longer exist are hidden.
  void Layout();
  // The column under x (−1 past the columns); divider tells whether x is within reach of
  // that column's right edge.
  int32_t HitColumn(int32_t x, bool& divider) const;
  int32_t ColumnLeft(int32_t column) const;

  Ref<THeaderTheme> Theme;
  std::vector<int32_t> ColumnWidths;
  std::vector<TFrameCaption*> Captions;  // child controls, owned by the frame tree
  TImage* HeaderImage = nullptr;          // counted
  // The columns are the parts: the hot column follows the pointer inside the bounds,
  // the pressed one is where the left press began (−1 none).
  int32_t PressedColumn() const { return Press.PressedPart; }
  int32_t HotColumn() const { return Press.HotPart; }
  TPressTracker Press;
  bool Resizing = false;
  int32_t DragOffset = 0;
  int32_t DividerCursor = 1;

 protected:
  void Destroy() override;

 private:
  void SetHot(int32_t column);
  // The column under a point inside the bounds, −1 outside them.
  int32_t ColumnInBounds(int32_t x, int32_t y, bool& divider) const;
};

TFrameHeader* CreateFrameHeader(TDrawFrame* frame);
using TFrameHeaderFactory = TFrameHeader* (*)(TDrawFrame* frame);
extern TFrameHeaderFactory FrameHeaderHook;

}  // namespace qv
