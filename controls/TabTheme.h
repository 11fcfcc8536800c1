// What the themed tab control knows about measures and looks: the abstract tab theme
// and the default painter with fixed metrics and the 3D colours of the form's colour set.
// The class of the theme tab controls use is kept in TabControlThemeHook.
#pragma once
#include <cstdint>
#include <string>

#include "controls/ControlStyles.h"

namespace qv {

class TDrawFrame;
class TImage;

// Tab and arrow state flags.
enum : uint32_t { tfHot = 2, tfSelected = 4 };
// Where the strip lies.
enum : int32_t { tpTop = 0, tpBottom = 1 };
// Edge styles of tabs: a middle tab, the first, the last, a single tab, the first and
// the last when at the strip's edge.
enum : uint8_t { tesMiddle = 1, tesFirst = 0, tesLast = 2, tesSingle = 3, tesFirstAtEdge = 4, tesLastAtEdge = 5 };
// ClipEdges bits: the tab is cut at the left, at the right end of the visible strip.
enum : uint8_t { tceLeft = 1, tceRight = 2 };

class TFrameTabControlTheme : public TFrameControlTheme {
  QV_CLASS(TFrameTabControlTheme, TFrameControlTheme)
 public:
  virtual int32_t DefaultTabAlign() = 0;
  virtual void GetFont(TFontParams& font) = 0;
  // Milliseconds between the steps of a held arrow.
  virtual int32_t RepeatDelay() { return 120; }
  virtual bool IsAtEdge(const TRect& tab, const TRect& strip) {
    return tab.left == strip.left || tab.right == strip.right;
  }
  // Measured through the frame's device; a fixed height without one.
  virtual int32_t TabHeight(TDrawFrame* frame) = 0;
  virtual void GetContentMargins(TRect& rect, TSize size) = 0;
  virtual void GetTabOffset(uint32_t flags, int32_t& dx, int32_t& dy) = 0;
  virtual void GetPageRect(TRect& rect, TSize size, int32_t position) = 0;
  virtual void GetArrowRect(TRect& rect, TDrawFrame* frame, TSize size, int32_t index, int32_t position) = 0;
  virtual void GetTabsRect(TRect& rect, TDrawFrame* frame, TSize size, bool withArrows, int32_t position) = 0;
  virtual int32_t TabWidthForText(int32_t width) = 0;
  virtual void GetTabSpacing(int32_t& before, int32_t& after) { before = after = 0; }
  virtual void GetStateName(std::u16string& name, uint32_t flags, int32_t position) = 0;
  // The images are the caller's references; nil for an empty size.
  virtual TImage* PaintPageFrame(const std::u16string& state, int32_t stripHeight, TSize size, TPoint& offset) = 0;
  virtual TImage* PaintArrow(const std::u16string& state, int32_t index, TSize size) = 0;
  virtual TImage* PaintTab(const std::u16string& state, uint8_t style, uint8_t clipEdges, TSize size,
                           TPoint& offset) = 0;
  virtual uint8_t SingleTabStyle(int32_t /*align*/) { return tesSingle; }
};

class TSimpleTabControlTheme : public TFrameTabControlTheme {
  QV_CLASS(TSimpleTabControlTheme, TFrameTabControlTheme)
 public:
  static constexpr int32_t kCaptionMarginX = 7, kCaptionMarginY = 2, kSelectedGrowth = 2;
  static constexpr int32_t kDefaultTabHeight = 22, kArrowInset = 2, kPageStripHeight = 22;

  int32_t DefaultTabAlign() override { return 0; }
  void GetFont(TFontParams& font) override;
  int32_t TabHeight(TDrawFrame* frame) override;
  void GetContentMargins(TRect& rect, TSize size) override;
  void GetTabOffset(uint32_t flags, int32_t& dx, int32_t& dy) override;
  void GetPageRect(TRect& rect, TSize size, int32_t position) override;
  void GetArrowRect(TRect& rect, TDrawFrame* frame, TSize size, int32_t index, int32_t position) override;
  void GetTabsRect(TRect& rect, TDrawFrame* frame, TSize size, bool withArrows, int32_t position) override;
  int32_t TabWidthForText(int32_t width) override { return width + 2 * kCaptionMarginX; }
  void GetStateName(std::u16string& name, uint32_t flags, int32_t position) override;
  TImage* PaintPageFrame(const std::u16string& state, int32_t stripHeight, TSize size, TPoint& offset) override;
  TImage* PaintArrow(const std::u16string& state, int32_t index, TSize size) override;
  TImage* PaintTab(const std::u16string& state, uint8_t style, uint8_t clipEdges, TSize size,
                   TPoint& offset) override;

  static TFrameControlTheme* Make();
};

// The theme class tab controls ask for, with its maker.
struct TTabThemeHook {
  const TClassInfo* Class = nullptr;
  TFrameControlTheme::TFactory Factory = nullptr;
};
extern TTabThemeHook TabControlThemeHook;

// The hooked theme for the colour set's "tabctrl" item, shared by the tab controls of
// that colour set (not counted for the caller: the item holds it); nil without styles.
TFrameTabControlTheme* GetTabControlTheme(TControlStyles* styles);

void InitTabTheme();
void FinalizeTabTheme();

}  // namespace qv
