// What controls draw from: the per-form colour set with its display scale, the
// per-kind style objects and shared themes, and the cached box images of style states.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/ColorTypes.h"
#include "core/Geometry.h"
#include "core/RefObject.h"

namespace qv {

class TBitmap;
class TDirectBitmap;
class TDrawSurface;
class TImage;
class TStageView;
class TStyleItem;
class TStyleState;
class TStylesStore;

class TColorStyles : public TRefObject {
  QV_CLASS(TColorStyles, TRefObject)
 public:
  TColorStyles(TStylesStore* store, float scale);
  void Destroy() override;
  void Load(float scale);
  TStyleItem* GetStyleItem(const std::u16string& name);
  bool IsDark() const;

  TStylesStore* Store = nullptr;  // counted
  TStyleState* DefaultState = nullptr;
  TStyleState* TextState = nullptr;
  TStyleState* SelectionState = nullptr;
  TStyleState* InfoState = nullptr;
  TFontParams DefaultFont, TextFont, SelectionFont, AccentFontOnDialog, AccentFont;
  TFColorA DefaultFill = 0, TextFill = 0, SelectionFill = 0;
  TFColorA DefaultFrame = 0, TextFrame = 0, SelectionFrame = 0;
  TFColorA Light3D = 0, HiLight3D = 0, Shadow3D = 0, DkShadow3D = 0;
  TFColorA InfoFill = 0, DialogFill = 0, SoftTone = 0, HoverFill = 0;
  // The one colour of every separator line (group rules, header rows, splitter lines):
  // the scheme's "separator", else the mix of the selection and default fills.
  TFColorA Separator = 0;
  // The two lines of an etched divider (tool bar separators, divider rows of lists):
  // the darker line first, then the lighter one below or to its right. The scheme's
  // "divshadow" and "divlight"; a sheet without them gets the ramp positions of its
  // light or dark kind.
  TFColorA DividerShadow = 0, DividerLight = 0;
};

class TControlStyles : public TColorStyles {
  QV_CLASS(TControlStyles, TColorStyles)
 public:
  // The colour set of a form on a display of the given dpi.
  TControlStyles(TStylesStore* store, int32_t dpiX, int32_t dpiY);
  void Destroy() override;
  // A length in style units at the form's scale, rounded half to even.
  int32_t Scale(int32_t value) const;
  // A 32 x 32 checkerboard of the ramp's far end for dotted focus marks.
  TImage* GetFocusHatch();
  // Hands the object (with its reference) to the item's list for as long as this colour
  // set lives: objects that read the set must not outlive it in the shared item.
  void AddItemObject(TStyleItem* item, TRefObject* object);

  double ScaleX = 1, ScaleY = 1;

 private:
  TImage* FFocusHatch = nullptr;
  std::vector<std::pair<TStyleItem*, TRefObject*>> FItemObjects;
};

// The light scheme's colour set at 96 dpi: what a control outside a form draws with.
// Never nil; released with the cached stores (FreeStylesStores).
TControlStyles* DefaultControlStyles();
// Releases it (the next use makes it again); FreeStylesStores calls it.
void FreeDefaultControlStyles();

// The base of the style objects of styled controls: one per control kind, class and
// scale, kept in the style item's list.
class TCustomStyle : public TRefObject {
  QV_CLASS(TCustomStyle, TRefObject)
 public:
  TCustomStyle(TStyleItem* item, float scale);
  // Stores itself in the item's list when asked, then reads its values.
  void Init(bool addToItem);
  static TCustomStyle* FindInstance(const TClassInfo* cls, TStyleItem* item, float scale);
  TStyleState* GetState(const std::u16string& stateName);
  TStageView* GetBoxImage(const std::u16string& stateName, int32_t width, int32_t height);
  bool UpdateBoxImage(TStageView*& view, const std::u16string& stateName, int32_t width, int32_t height);
  virtual void Load() = 0;

  TStyleItem* Item = nullptr;     // not counted: the item holds the style
  TStylesStore* Store = nullptr;  // not counted
  float Scale = 0;
};

// The base of the shared themes of composite controls, one per item, class and colour set.
class TFrameControlTheme : public TRefObject {
  QV_CLASS(TFrameControlTheme, TRefObject)
 public:
  using TFactory = TFrameControlTheme* (*)();
  virtual void Init(TControlStyles* styles, TStyleItem* item);
  // The item's theme of the class made for this colour set, made through the factory on
  // first use (not counted for the caller: the item holds it until the set goes). Nil
  // when the factory makes no object of exactly that class.
  static TFrameControlTheme* GetTheme(TControlStyles* styles, const std::u16string& itemName, const TClassInfo* cls,
                                      TFactory factory);

  TControlStyles* Styles = nullptr;  // not counted
  TStyleItem* Item = nullptr;
};

// Makes and caches the images of one look at any size.
class TStageGenerator : public TRefObject {
  QV_CLASS(TStageGenerator, TRefObject)
 public:
  static constexpr int32_t kBuckets = 64;
  explicit TStageGenerator(float scale) : Scale(scale) {}
  // The cached view of the size, or a new one (the caller's reference).
  TStageView* GetView(int32_t width, int32_t height);
  virtual TStageView* CreateView(int32_t width, int32_t height) = 0;
  virtual TBitmap* RenderBitmap(int32_t width, int32_t height) = 0;

  float Scale = 0;

 private:
  friend class TStageView;
  TStageView* FBuckets[kBuckets] = {};
};

class TBoxGenerator : public TStageGenerator {
  QV_CLASS(TBoxGenerator, TStageGenerator)
 public:
  TBoxGenerator(float scale, TFColorA fill, TFColorA frameColor, float frame, float radius);
  TStageView* CreateView(int32_t width, int32_t height) override;
  TBitmap* RenderBitmap(int32_t width, int32_t height) override;

  TFColorA Fill = 0;
  TFColorA FrameColor = 0;
  float Frame = 0;
  float Radius = 0;
};

class TStageView : public TRefObject {
  QV_CLASS(TStageView, TRefObject)
 public:
  TStageView(TStageGenerator* generator, int32_t width, int32_t height);
  void Destroy() override;
  // Rendered on first use; nil when the look draws nothing.
  TImage* GetImage();
  bool HitTest(int32_t x, int32_t y);
  // Draws the image with the view's rectangle placed at the point.
  void Draw(TDrawSurface* surface, int32_t x, int32_t y);

  TStageGenerator* Generator = nullptr;  // counted
  TStageView* Next = nullptr;
  int32_t Width = 0, Height = 0;
  TRect Rect{};
  bool RectOnly = false;

 private:
  TImage* FImage = nullptr;
  bool FRendered = false;
};

// ---- Pixel helpers -------------------------------------------------------------------

// Premultiplied 32-bit when translucent, else 24-bit.
TDirectBitmap* CreateBoxBitmap(int32_t width, int32_t height, bool translucent);
void BlendFillRect(TBitmap* bitmap, const TRect& rect, TFColorA color);
void FrameRectBlend(TBitmap* bitmap, const TRect& rect, int32_t horizontal, int32_t vertical, TFColorA color);
// A triangle of one-pixel rows, size high and about size / 2 wide, with its tip to the
// right (rows growing from x) or to the left (rows growing from the right edge).
void DrawArrowGlyph(TBitmap* bitmap, int32_t x, int32_t y, int32_t size, TFColorA color, bool pointingRight);
// Two-line raised or sunken frame over the whole bitmap, the rest in the face colour.
void Draw3DFrame(TBitmap* bitmap, TFColorA outerTopLeft, TFColorA innerTopLeft, TFColorA outerBottomRight,
                 TFColorA innerBottomRight, TFColorA face);

}  // namespace qv
