// Slides of the oldest project files (minor versions below 10): flat keys per slide
// (comment lines, groups, numbered pictures, texts, links and buttons placed in screen
// pixels) become the nested objects of the later format in the same section. Also the
// older comment settings, the measuring of texts that sizes the new objects, and the
// background size of a slide or of the show.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Geometry.h"

namespace qv {

class TIniFile;
class TIniList;
class TIniObject;

// The older comment settings; the leading fields are what text measuring needs.
struct TTextCommentParams {
  std::u16string FontName = u"Arial";
  float FontSize = 18;
  uint8_t FontStyle = 0;
  std::vector<std::u16string> Lines;
  int32_t LineSpacing = 0;
  int32_t Align = 1;  // 0 left, 1 centre, 2 right
  float ShadowSize = 0;
  int32_t ShadowSpreadIndex = 0;
  TFColor ShadowColor;
  double ShadowOpacity = 100;
  bool ShadowEnabled = true;
  double ShadowAngle = 45;
  double ShadowDistance = 0;
  TFColor TextColor;
  bool SimpleBlur = false;
};

// Pixels: the widest line, all lines with their spacing, one line.
struct TTextExtent {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t LineHeight = 0;
};

// One group of a slide: left, top, right, bottom in pixels.
struct TGroupRect {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Laid out at twice the size and halved. A line holding line breaks counts as the
// lines it breaks into. The line height is that of "Wg"; (0, 0) without lines.
TTextExtent MeasureCommentText(const TTextCommentParams& params);
TTextExtent MeasureCaretText(int32_t fontSize, const std::u16string& caretText, const std::u16string& fontName,
                             uint8_t style, int32_t align);
// "r,g,b" of a colour stored as a Windows colour integer.
std::u16string ColorRefText(int32_t colorRef);
// 0 "Left-Top" … 8 "Center"; every other name (also "Top") 1.
int32_t CommentPositionIndex(const std::u16string& name);

// The show's ("opt_" keys of [main]) or a slide's own comment settings into params;
// the show's also give the offset and the default text and write the "Comment_" keys
// into [main].
void ReadCommentParams(TIniList* section, TTextCommentParams& params, int32_t& positionIndex, double& offset,
                       TSize screen, bool personal, std::u16string& defaultText);
// The comment object of parent (made when there is none) with its key point.
TIniObject* WriteTextComment(TIniList* parent, int32_t positionIndex, double offset, double heightScale,
                             double aspect, const TTextCommentParams& params, bool writeStyle, bool keepText,
                             const std::u16string& name);
// The background picture's size in per cent of the screen ("bsize" of the slide or
// "opt_bsize" of the show).
void WriteBackgroundSize(TIniList* section, TSize screen, const std::u16string& projectFileName, bool personal);

struct TOlderSlideParams {
  TSize Screen;
  bool Snap = false;  // the show did not run full screen: centres on whole pixels
  TTextCommentParams ShowComment;
  int32_t PositionIndex = 1;
  double Offset = 0;
  std::u16string DefaultText;
  std::u16string ProjectFileName;
  bool WaitAtEnd = false;
  bool FixZeroTime = false;
};
void ConvertOlderSlide(TIniList* slide, const TOlderSlideParams& p);

// ---- The numbered objects of an older slide (key prefix "object" + n + "_")
void WriteCommonObjectKeys(const TIniList* slide, TIniObject* object, const std::u16string& prefix);
void WriteObjectGeometry(const TIniList* slide, TIniObject* object, const std::u16string& prefix,
                         const std::vector<TGroupRect>& groups, TSize screen, TSize objectSize, bool insideButton,
                         bool snap, bool useSize);
void ConvertPicture(const TIniList* slide, TIniObject* object, const std::u16string& prefix,
                    const std::vector<TGroupRect>& groups, TSize screen, bool snap);
void ConvertText(const TIniList* slide, TIniObject* object, const std::u16string& prefix,
                 const std::vector<TGroupRect>& groups, TSize screen, bool hyperlink, bool buttonText, bool snap);
void ConvertButton(const TIniList* slide, TIniObject* object, const std::u16string& prefix,
                   const std::vector<TGroupRect>& groups, TSize screen, bool snap);

// ---- The upgrade of shows older than minor version 10
void UpgradeToVersion10(TIniFile* tree, const std::u16string& projectFileName, TSize screen);
void UpgradeShowOptions(TIniFile* tree);
void ConvertSlideTiming(TIniFile* tree);
void ApplyScreenPercent(TIniFile* tree);
std::u16string MapNavigationButton(const std::u16string& caption);

}  // namespace qv
