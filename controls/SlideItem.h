// The tile that shows one file as a thumbnail with its caption in a strip of tiles. The
// item loads nothing itself: it asks its owner for a picture of the size it needs through
// a callback, keeps pictures that are big enough, draws a drop shadow behind the picture
// and draws only while it lies in the visible part of its list.
#pragma once
#include <cstdint>
#include <string>

#include "controls/FrameControl.h"
#include "core/Events.h"
#include "core/Geometry.h"
#include "imaging/DevDrawer.h"

namespace qv {

class TControlStyles;
class TFrameCaption;
class TFrameListView;
class TFrameSlideItem;
class TImage;

// The item's margins and caption font; lives in a child frame of its item, paints nothing.
class TSlideTheme : public TFrameControl {
  QV_CLASS(TSlideTheme, TFrameControl)
 public:
  using TFrameControl::TFrameControl;
  void GetFont(TFontParams& font) override { font = Font; }
  bool HitTest(int32_t, int32_t) override { return false; }

  int32_t MarginLeft = 6, MarginTop = 8, MarginRight = 6, MarginBottom = 8;  // unscaled
  TFontParams Font;
};

using TSlideThemeFactory = TSlideTheme* (*)(TControlStyles* styles, TDrawFrame* frame);
// The default: a theme with the "txt" font and margins 6, 8, 6, 8.
TSlideTheme* CreateDefaultSlideTheme(TControlStyles* styles, TDrawFrame* frame);
extern TSlideThemeFactory SlideThemeFactory;

// (item, file name, needed size): a request for a picture, or its withdrawal.
using TSlideImageRequest = TMethod<void(TFrameSlideItem* item, const std::u16string& name, TSize size)>;

class TFrameSlideItem : public TFrameControl {
  QV_CLASS(TFrameSlideItem, TFrameControl)
 public:
  TFrameSlideItem(TDrawFrame* frame, TFrameListView* owner, TSlideThemeFactory factory);
  void AfterConstruction() override;

  void GetFont(TFontParams& font) override;
  bool HitTest(int32_t x, int32_t y) override;
  void Paint(TDrawSurface* surface) override;
  void Moved() override;
  void Resized() override;

  virtual void SetFileName(const std::u16string& name);
  virtual std::u16string GetFileName() { return FileName; }
  // Asks for a picture unless the one held fits; true when it asked.
  virtual bool RequestImage();

  void SetCaption(const std::u16string& text);
  // Takes over the caller's reference.
  void SetImage(TImage* image);
  // Keeps the image (taking over the caller's reference) only when imageSize covers the
  // picture area; false otherwise, and the caller still holds it.
  bool OfferImage(TImage* image, TSize imageSize, TSize askedSize);
  TRect GetPictureArea();
  // The fitted picture rectangle, centred and bottom-aligned in the area.
  TRect GetPictureRect();
  TRect GetCaptionRect();
  bool InView();
  void Layout();

  TSlideTheme* Theme = nullptr;  // not counted: a child
  TSlideThemeFactory ThemeFactory = nullptr;
  std::u16string Caption;
  TImage* Picture = nullptr;  // counted
  // The picture lets the background through somewhere (an alpha format alone does not
  // count: decoded and decorated pictures often carry an opaque alpha).
  bool PictureHasAlpha = false;
  TSize AskedSize{0, 0};
  TImage* Shadow = nullptr;  // counted
  TPoint ShadowOffset{0, 0};
  TSize ShadowSize{0, 0};
  std::u16string FileName;
  TFrameCaption* CaptionControl = nullptr;  // not counted: a child
  TFrameListView* Owner = nullptr;
  TDrawImageParams DrawParams;
  TSlideImageRequest OnRequest;
  TSlideImageRequest OnCancel;

 protected:
  void Destroy() override;

 private:
  int32_t CaptionHeight();
  void DropCaption();
};

// Whether any pixel of the image is not opaque; false for formats without alpha.
bool ImageHasTransparency(TImage* image);

// The fitted size of an aspect aw:ah in a box bw × bh.
TSize FitSlideSize(int32_t aw, int32_t ah, int32_t bw, int32_t bh);

// The drop shadow for a picture of w × h (the caller's reference) and its offset; nil
// for an empty size. Sizes below 1024 are kept in the shadow table.
TImage* GetSlideShadow(int32_t width, int32_t height, TPoint& offset);
// Shadows rendered so far (the table's and the uncached ones), for tests.
int32_t SlideShadowRenders();
bool SlideShadowCached(int32_t width, int32_t height);
void FinalizeSlideItems();

}  // namespace qv
