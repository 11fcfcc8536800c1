// Text elements: one run of text in one font description, measured and ready to be
// drawn. Controls ask for widths, caret positions, fitting counts and rectangles through
// TTextElement; TImageTextElement answers through the text services and draws from up
// to three cached rendered images, one per colour set. Positions are 1-based; x values
// are relative to the pen position, y values to the top of the line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "core/RefObject.h"
#include "text/FontServices.h"

namespace qv {

class TImage;

struct TCaretPos {
  int32_t Left = 0;   // caret x before the character
  int32_t Right = 0;  // caret x after it
};

struct TTextWidthInfo {
  int32_t InkLeft = 0;
  int32_t InkWidth = 0;
  int32_t RightGap = 0;
  int32_t Width = 0;  // advance width, used for layout
};

// Directions a text starts in.
enum : int32_t { bmNone = 0, bmLtrEmbed = 1, bmRtlEmbed = 2, bmLtrOverride = 3, bmRtlOverride = 4 };

class TTextElement;
// (element, current count, false) -> the next smaller count to try.
using TShrinkFunc = TMethod<int32_t(TTextElement*, int32_t, bool)>;

class TTextElement : public TRefObject {
  QV_CLASS(TTextElement, TRefObject)
 public:
  TTextElement(const TFontParams& font, int32_t bidiMode);
  void Destroy() override;

  virtual void GetFontMetrics(TFontMetrics& metrics) = 0;
  virtual TCaretPos GetCharBounds(int32_t index) = 0;
  // True when the character belongs to the glyph cluster of the one before it.
  virtual bool IsClusterContinuation(int32_t index) = 0;
  virtual int32_t GetUnderlineThickness() = 0;
  virtual int32_t GetUnderlinePosition() = 0;
  // Uncached width of characters start..start+count-1.
  virtual int32_t GetRangeWidth(int32_t start, int32_t count) = 0;
  virtual void GetWidthInfo(TTextWidthInfo& info) = 0;
  // How many characters from start fit into maxWidth, shrinking through the callback.
  virtual int32_t FitCount(int32_t start, int32_t maxWidth, const TShrinkFunc& shrink);
  // A count from start (1..Length) above which no range is maxWidth or narrower, so
  // that a search for the longest fitting range need not measure longer ones; the
  // count of all the characters from start when the element cannot tell.
  virtual int32_t MaxFitCount(int32_t start, int32_t maxWidth);
  // A new element of the same class over part of the text (the caller's reference).
  virtual TTextElement* CreateSubElement(int32_t start, int32_t count) = 0;
  virtual void GetInkRect(TRect& r, const TPoint& origin);
  virtual void GetBoundsRect(TRect& r, const TPoint& origin);

  int32_t GetTextWidth();
  // Width of a range through the prefix and suffix caches.
  int32_t GetCachedRangeWidth(int32_t start, int32_t count);
  // The caret index nearest to x; false for an element without positions.
  bool CharIndexAtX(int32_t x, int32_t& index);

  int32_t Length() const { return FLength; }
  const TFontParams& Font() const { return FFont; }
  int32_t BidiMode() const { return FBidiMode; }

 protected:
  std::vector<int32_t> FPrefixWidths;
  std::vector<int32_t> FSuffixWidths;
  int32_t FBidiMode = 0;
  int32_t FLength = 0;
  TFontParams FFont;
};

class TImageTextElement : public TTextElement {
  QV_CLASS(TImageTextElement, TTextElement)
 public:
  TImageTextElement(const std::u16string& text, int32_t start, int32_t count, const TFontParams& font,
                    int32_t bidiMode);
  void Destroy() override;

  void GetFontMetrics(TFontMetrics& metrics) override;
  TCaretPos GetCharBounds(int32_t index) override;
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override;
  int32_t GetUnderlinePosition() override;
  int32_t GetRangeWidth(int32_t start, int32_t count) override;
  void GetWidthInfo(TTextWidthInfo& info) override;
  TTextElement* CreateSubElement(int32_t start, int32_t count) override;

  int32_t GetImageCount() const { return FText.empty() ? 0 : 1; }
  // The rendered image for the element's current colours (kept by the element); nil for
  // an empty text.
  TImage* GetImage(int32_t index, TPoint& offset);
  // The colours images are rendered in; the cache keeps one image per colour set.
  void SetColors(TFColor color, TFColor color2, bool singleColor);
  // A new image (the caller's) of only the characters whose ink may meet the x range
  // [left, right) of the line, in the current colours, and its offset from the pen
  // position of the whole text; its pixels there are those of GetImage. Image nil when no
  // character is there; false when the text services measure one range at a time.
  bool RenderSpan(int32_t left, int32_t right, TImage*& image, TPoint& offset);
  // The image a surface draws for the x range [left, right) of the line and its offset
  // from the pen: GetImage's, or for a text wider than kWholeImageWidth the span's, new
  // and the caller's to release (owned set), so that no image of the whole width is made.
  TImage* GetImageFor(int32_t left, int32_t right, TPoint& offset, bool& owned);
  static constexpr int32_t kWholeImageWidth = 4096;
  int32_t MaxFitCount(int32_t start, int32_t maxWidth) override;
  const std::u16string& Text() const { return FText; }
  int32_t ImageCount() const { return FImageCount; }

 private:
  void MeasureUnderline();
  // The widths of every range, measured in one pass on first use; nil when the text
  // services measure one range at a time.
  const TTextRangeWidths* Ranges();

  struct TImageEntry {
    TImage* Image = nullptr;
    TFontColor Key;
  };
  std::u16string FText;
  TImageEntry FImages[3];
  int32_t FImageCount = 0;
  TPoint FImageOffset;
  int32_t FUnderlinePosition = 0;
  int32_t FUnderlineThickness = 2147483647;
  TFontMetrics FMetrics;
  TTextWidthInfo FWidthInfo;
  bool FMetricsMeasured = false, FWidthInfoMeasured = false;
  TTextRangeWidths FRanges;
  int8_t FRangesState = 0;  // 0 not asked, 1 measured, 2 not offered
};

// Nil when no text services exist.
TTextElement* CreateImageTextElement(const std::u16string& text, int32_t start, int32_t count, const TFontParams& font,
                                     int32_t bidiMode);
void GetFontMetricsOrDefault(TFontMetrics& metrics, const TFontParams& font);

}  // namespace qv
