// The compact progress bar of the progress window and the task list: two nine-slice
// pictures (filled and empty part) rendered per size and shared by every bar of one style
// sheet, a sub-pixel edge between them, and a centred text white over the filled part and
// black over the rest.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "controls/FrameControl.h"
#include "core/ColorTypes.h"
#include "slide_render/NineSlice.h"

namespace qv {

class TControlStyles;
class TIniList;
class TImage;
class TTextElement;

class TSmallProgressTheme : public TRefObject {
  QV_CLASS(TSmallProgressTheme, TRefObject)
 public:
  struct TEntry {
    int32_t Number = 0;
    TImage* Fill = nullptr;
    TImage* Empty = nullptr;
    int32_t Count = 0;
  };

  // Reads the two built-in pictures; a missing one leaves its part undrawn.
  // The pictures named by the look's "fill" and "empty" (built-in resources), the
  // built-in bar without a look.
  explicit TSmallProgressTheme(TIniList* look = nullptr);
  // The theme kept by the styles' "SmallProgressTheme" item (the item's reference).
  static TSmallProgressTheme* Get(TControlStyles* styles);

  // The entry of the size (rendered when it has no images), its count raised; -1 below 1 × 1.
  int32_t Acquire(int32_t width, int32_t height);
  // Lowers the entry's count and releases its images at 0.
  void Release(int32_t entry);

  std::vector<TEntry> Entries;
  std::unordered_map<std::string, int32_t> Index;  // "width,height" → entry
  T9PatchList FillSlices, EmptySlices;
  TFColor TextColorRest = MakeFColor(0, 0, 0);
  TFColor TextColorFill = MakeFColor(255, 255, 255);
  int32_t InsetLeft = 1, InsetRight = 1;

 protected:
  void Destroy() override;
};

class TFrameSmallProgress : public TFrameControl {
  QV_CLASS(TFrameSmallProgress, TFrameControl)
 public:
  TFrameSmallProgress(TDrawFrame* frame, TSmallProgressTheme* theme);

  void Paint(TDrawSurface* surface) override;
  void Resized() override;
  void ParentFontChanged(bool& cont) override;
  bool HitTest(int32_t x, int32_t y) override;

  void SetPercent(float percent);
  void SetCaption(const std::u16string& caption);
  void SetWholePercent(bool whole);
  void SetPerMille(bool perMille);
  // Rebuilds the text layouts (the font or the value changed).
  void RebuildText();
  // The text shown: the caption, else the value.
  std::u16string GetText() const;
  // The filled length in eighths of a pixel.
  int32_t FilledLength() const;
  TImage* FillImage() const;
  TImage* EmptyImage() const;

  Ref<TSmallProgressTheme> Theme;
  int32_t Entry = -1;
  TImage* EdgeImage = nullptr;
  int32_t EdgeLength = -1;  // the filled length EdgeImage was made for
  float Percent = 0;
  int32_t Tenths = 0;
  bool PerMille = false;
  TTextElement* TextLayout = nullptr;      // in TextColorRest
  TTextElement* FillTextLayout = nullptr;  // in TextColorFill
  TTextElement* EdgeTextLayout = nullptr;  // in the mix for the edge column
  int32_t EdgeTextEighths = 0;
  std::u16string Text;
  std::u16string Caption;
  bool NoHitTest = false;
  bool WholePercent = false;

 protected:
  void Destroy() override;


 private:
  void DropEdge();
  void FreeLayouts();
  TTextElement* MakeLayout(TFColor color);
};

// A bar with the theme of the styles owning the frame; the text is built.
TFrameSmallProgress* CreateSmallProgress(TDrawFrame* frame);

}  // namespace qv
