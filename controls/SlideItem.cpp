/*
 * Lays out and paints a thumbnail tile: a picture fitted above a caption, with a drop shadow
 * behind it. Margins, caption font and picture size give the picture rectangle, and Layout, Paint
 * and HitTest share it so that they agree on the place. Pictures arrive through SetImage or
 * OfferImage, after RequestImage has asked for them by callback. Layout makes the caption control
 * and the shadow but does nothing out of view, so moves, resizes and new pictures run it again.
 * Tiles share their shadows through one global cache, which is built on first use and lasts until
 * FinalizeSlideItems.
 */
#include "controls/SlideItem.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/ImageCache.h"
#include "codecs/SysPngLoader.h"
#include "controls/ControlStyles.h"
#include "controls/FrameCaption.h"
#include "controls/ListView.h"
#include "controls/StyledControl.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "slide_render/NineSlice.h"
#include "text/FontServices.h"

namespace qv {

void EnsureStripPictures();  // SelectionFrames.cpp

// ---- Theme -------------------------------------------------------------------------------

TSlideTheme* CreateDefaultSlideTheme(TControlStyles* styles, TDrawFrame* frame) {
  // The margins keep the defaults of TSlideTheme; styles must not be null, since the font is taken
  // from it.
  auto* theme = Create<TSlideTheme>(frame);
  theme->Font = styles->TextFont;
  return theme;
}

// Read once in the item's constructor when it gets no factory, so a change affects items created
// afterwards.
TSlideThemeFactory SlideThemeFactory = &CreateDefaultSlideTheme;

// ---- Shadows -----------------------------------------------------------------------------

namespace {

struct TShadowEntry {
  TImage* Image = nullptr;  // counted
  TPoint Offset;
};

// The table finds a shadow by its size; Images finds it by the name "width,height". Record holds
// the nine-slice source that new shadows are rendered from, and is usable once Ready is set.
struct TShadowCache {
  std::once_flag Loaded;
  T9Patch Record;
  bool Ready = false;
  TImageCache* Images = nullptr;
  std::unordered_map<uint32_t, TShadowEntry> Table;
  int32_t Renders = 0;
};
TShadowCache* gShadows = nullptr;

TShadowCache& Shadows() {
  if (!gShadows) gShadows = new TShadowCache;
  return *gShadows;
}

// Ready is set last, so a failed load leaves the cache as it was and the next shadow request tries
// again.
bool LoadShadowSource(TShadowCache& cache) {
  if (cache.Ready) return true;
  EnsureStripPictures();
  TDirectBitmap* source = LoadResourceBitmap32(u"slideshadow", &LoadPngStore);
  if (!source) return false;
  NineSliceSetImage(cache.Record, source, 30, 30, 30, 30);
  TRefObject::Free(source);
  cache.Images = Create<TImageCache>();
  cache.Ready = true;
  return true;
}

}  // namespace

// Looks in the table, then in the image cache, and renders last. A null result leaves the offset
// at 0, 0.
TImage* GetSlideShadow(int32_t width, int32_t height, TPoint& offset) {
  offset = TPoint{0, 0};
  if (width < 1 || height < 1) return nullptr;
  TShadowCache& cache = Shadows();
  const bool storable = width < 1024 && height < 1024;
  // Below 1024 both sides fit their 16 bits, so two stored sizes can't share a key: 100 × 60 gives
  // 100 * 65536 + 60 = 6553660. Larger sizes skip the table.
  const uint32_t key = (uint32_t(width) << 16) | uint32_t(height);
  if (storable) {
    auto it = cache.Table.find(key);
    if (it != cache.Table.end() && it->second.Image) {
      offset = it->second.Offset;
      // This reference goes to the caller; the table keeps its own.
      TRefObject::AddRef(it->second.Image);
      return it->second.Image;
    }
  }
  if (!LoadShadowSource(cache)) return nullptr;
  const std::string text = std::to_string(width) + "," + std::to_string(height);
  const std::u16string name(text.begin(), text.end());
  const TByteString bytes = TByteString::FromText(name);
  TImage* image = cache.Images->GetImage(bytes);
  if (!image) {
    // The shadow is 20 larger each way and starts 8 up and to the left, so it reaches 12 past the
    // right and bottom edges: for a 100 × 60 picture it is 120 × 80 and spans -8, -8 to 112, 72.
    image = NineSliceRender(width + 20, height + 20, &cache.Record, 1, 0);
    if (!image) return nullptr;
    ++cache.Renders;
    if (storable) cache.Images->PutImage(bytes, image);
  }
  offset = TPoint{-8, -8};
  if (storable) {
    // A second reference for the table, as the first one is handed to the caller;
    // FinalizeSlideItems gives the table's back.
    TRefObject::AddRef(image);
    cache.Table[key] = TShadowEntry{image, offset};
  }
  return image;
}

int32_t SlideShadowRenders() { return gShadows ? gShadows->Renders : 0; }

bool SlideShadowCached(int32_t width, int32_t height) {
  return gShadows && gShadows->Table.count((uint32_t(width) << 16) | uint32_t(height)) > 0;
}

// Drops the references held by the table before the cache itself goes. Clearing gShadows lets a
// later GetSlideShadow start afresh, with the render count back at 0.
void FinalizeSlideItems() {
  if (!gShadows) return;
  for (auto& entry : gShadows->Table) TRefObject::Free(entry.second.Image);
  NineSliceClear(gShadows->Record);
  if (gShadows->Images) TRefObject::Free(gShadows->Images);
  delete gShadows;
  gShadows = nullptr;
}

// Reads the pixels row by row and stops at the first one whose alpha is below 255, so an opaque
// picture with an alpha format costs a full scan.
bool ImageHasTransparency(TImage* image) {
  if (!image || !image->PixelFormat() || !image->PixelFormat()->HasAlpha || !image->Store()) return false;
  TBitmap* bitmap = image->Store()->GetBitmap(0, pfA8R8G8B8, nullptr);
  // Pixels that can't be read count as transparent, which makes Layout leave out the shadow.
  if (!bitmap) return true;
  std::vector<uint32_t> row(size_t(std::max(bitmap->Width(), 1)));
  for (int32_t y = 0; y < bitmap->Height(); ++y) {
    bitmap->ReadRow32(row.data(), 0, 0, y, bitmap->Width());
    for (int32_t x = 0; x < bitmap->Width(); ++x)
      if ((row[x] >> 24) != 0xFF) return true;
  }
  return false;
}

// The side with the smaller scale fills the box and the other follows. 4000 × 3000 in 120 × 100
// has scales 0.03 and 0.033, giving 120 × 90; 3000 × 4000 has 0.04 and 0.025, giving 75 × 100.
// Small pictures are scaled up too, and min keeps the rounded side inside the box.
TSize FitSlideSize(int32_t aw, int32_t ah, int32_t bw, int32_t bh) {
  if (aw <= 0 || ah <= 0) return TSize{0, 0};
  const double sx = double(bw) / aw, sy = double(bh) / ah;
  if (sy > sx) return TSize{bw, std::min(int32_t(std::nearbyint(ah * sx)), bh)};
  return TSize{std::min(int32_t(std::nearbyint(aw * sy)), bw), bh};
}

// ---- TFrameSlideItem -----------------------------------------------------------------------

TFrameSlideItem::TFrameSlideItem(TDrawFrame* frame, TFrameListView* owner, TSlideThemeFactory factory)
    : TFrameControl(frame), ThemeFactory(factory ? factory : SlideThemeFactory), Owner(owner) {
  InitDrawImageParams(DrawParams);
}

void TFrameSlideItem::AfterConstruction() {
  TFrameControl::AfterConstruction();
  if (ThemeFactory)
    if (TDrawFrame* f = CreateChildFrame()) {
      Theme = ThemeFactory(GetStyles(), f);
      // Gives up the creation reference; Theme stays as a plain pointer to the child.
      if (Theme) TRefObject::Release(Theme);
    }
}

void TFrameSlideItem::Destroy() {
  // The withdrawal goes out first, while the file name and the item are still whole. Clearing both
  // callbacks then keeps the rest of the teardown from calling the owner again.
  if (OnCancel) OnCancel(this, FileName, TSize{0, 0});
  OnCancel = TSlideImageRequest();
  OnRequest = TSlideImageRequest();
  if (Picture) ReleaseImage(Picture);
  if (Shadow) ReleaseImage(Shadow);
  ReleaseDrawImageParams(DrawParams);
  Theme = nullptr;
  CaptionControl = nullptr;
  TFrameControl::Destroy();
}

void TFrameSlideItem::GetFont(TFontParams& font) {
  if (Theme)
    font = Theme->Font;
  else
    TFrameControl::GetFont(font);
}

void TFrameSlideItem::SetFileName(const std::u16string& name) {
  FileName = name;
  // A zero AskedSize fails the keep test in RequestImage, so the next call asks for the new file
  // even if the old picture would fit. The old picture stays on show until another is set.
  AskedSize = TSize{0, 0};
}

// The control is thrown away rather than updated; Layout makes a new one with the new text, now or
// once the tile is in view.
void TFrameSlideItem::SetCaption(const std::u16string& text) {
  if (text == Caption) return;
  Caption = text;
  DropCaption();
  Invalidate();
  if (InView()) Layout();
}

void TFrameSlideItem::DropCaption() {
  // The member is cleared before the child is deleted, so nothing can reach the dying control
  // through it.
  if (TFrameCaption* caption = std::exchange(CaptionControl, nullptr))
    if (TFrameControl* parent = caption->Parent)
      if (TFrameControl* child = parent->DeleteChild(caption->Index)) TRefObject::Free(child);
}

void TFrameSlideItem::SetImage(TImage* image) {
  if (Picture) ReleaseImage(Picture);
  Picture = image;
  PictureHasAlpha = ImageHasTransparency(image);
  // The shadow goes even if the size stays the same, since the new picture may have transparency
  // and then must have none.
  if (Shadow) ReleaseImage(Shadow);
  ShadowOffset = TPoint{0, 0};
  ShadowSize = TSize{0, 0};
  Layout();
  Invalidate();
}

// Both sides must cover the area: for an area of 120 × 90 a 160 × 90 picture is taken and a 160 ×
// 80 one refused.
bool TFrameSlideItem::OfferImage(TImage* image, TSize imageSize, TSize askedSize) {
  const TRect area = GetPictureArea();
  if (!image || imageSize.cx < area.right - area.left || imageSize.cy < area.bottom - area.top) return false;
  SetImage(image);
  AskedSize = askedSize;
  Invalidate();
  return true;
}

bool TFrameSlideItem::RequestImage() {
  const TRect area = GetPictureArea();
  const int32_t aw = area.right - area.left, ah = area.bottom - area.top;
  // The held picture stays if it is within the area and no smaller than AskedSize both ways. With
  // an AskedSize of 120 × 80, a 120 × 80 picture stays in an area of 120 × 90, but is asked for
  // anew when the area shrinks to 100 × 75.
  if (Picture && AskedSize.cx > 0 && AskedSize.cy > 0 && Picture->Width() <= aw && Picture->Height() <= ah &&
      Picture->Width() >= AskedSize.cx && Picture->Height() >= AskedSize.cy)
    return false;
  // Withdraws the earlier request before making the new one; in the other order the withdrawal
  // could hit the new request for the same file.
  if (OnCancel) OnCancel(this, FileName, TSize{aw, ah});
  if (OnRequest) OnRequest(this, FileName, TSize{aw, ah});
  return true;
}

int32_t TFrameSlideItem::CaptionHeight() {
  if (!Frame) return 0;
  TFontParams font;
  GetFont(font);
  TFontMetrics metrics;
  Frame->GetFontMetrics(metrics, font);
  return metrics.Height;
}

TRect TFrameSlideItem::GetCaptionRect() {
  const int32_t ml = Theme ? Theme->MarginLeft : 6, mr = Theme ? Theme->MarginRight : 6;
  const int32_t mb = Theme ? Theme->MarginBottom : 8;
  const double f = ScaleXOf(this);
  const int32_t left = int32_t(ml * f);
  const int32_t width = Width - int32_t(ml * f) - int32_t(mr * f);
  const int32_t height = CaptionHeight();
  const int32_t top = Height - int32_t(mb * f) - height;
  return TRect{left, top, left + width, top + height};
}

// The picture gets what the margins, the caption line and a gap of 8 leave over. At scale 1, a 120
// × 140 tile with a caption height of 16 has the caption at 6, 116, 114, 132 and the area at 6, 8,
// 114, 108. Tiles too small for that get an empty area, not a negative one.
TRect TFrameSlideItem::GetPictureArea() {
  const int32_t ml = Theme ? Theme->MarginLeft : 6, mr = Theme ? Theme->MarginRight : 6;
  const int32_t mt = Theme ? Theme->MarginTop : 8, mb = Theme ? Theme->MarginBottom : 8;
  const int32_t left = Scale(ml), top = ScaleY(mt);
  const int32_t width = Width - Scale(ml) - Scale(mr);
  const int32_t height = Height - ScaleY(mt) - ScaleY(mb) - CaptionHeight() - ScaleY(8);
  return TRect{left, top, left + std::max(width, 0), top + std::max(height, 0)};
}

// Without a picture a 3:2 box stands in. In the area 6, 8, 114, 108 it is 108 × 72 and lies at 6,
// 36, 114, 108.
TRect TFrameSlideItem::GetPictureRect() {
  const TRect area = GetPictureArea();
  const int32_t aw = area.right - area.left, ah = area.bottom - area.top;
  const TSize fit = Picture ? FitSlideSize(Picture->Width(), Picture->Height(), aw, ah) : FitSlideSize(3, 2, aw, ah);
  const int32_t x = area.left + (aw - fit.cx) / 2, y = area.top + ah - fit.cy;
  return TRect{x, y, x + fit.cx, y + fit.cy};
}

// Both rectangles are in screen coordinates, and one that merely touches the edge of the viewport
// is outside. An item with no owner or viewport counts as visible.
bool TFrameSlideItem::InView() {
  if (!Owner || !Owner->Viewport) return true;
  const TPoint p = ClientToScreen();
  const TRect v = Owner->ViewportScreenRect();
  return p.x < v.right && v.left < p.x + Width && p.y < v.bottom && v.top < p.y + Height;
}

void TFrameSlideItem::Layout() {
  if (!InView()) return;
  if (!CaptionControl)
    if (TDrawFrame* f = CreateChildFrame()) {
      CaptionControl = Create<TFrameCaption>(f);
      TRefObject::Release(CaptionControl);
      TFontParams font;
      GetFont(font);
      CaptionControl->SetFont(font, 0);
      CaptionControl->SetAlignment(caCenter);
      CaptionControl->SetText(Caption);
    }
  const TRect cr = GetCaptionRect();
  if (CaptionControl) {
    // AutoSize comes first because the centring below uses the resulting height. A caption taller
    // than its rectangle starts at the top of it.
    CaptionControl->AutoSize(cr.right - cr.left);
    const int32_t rh = cr.bottom - cr.top;
    CaptionControl->SetPosition(cr.left, cr.top + std::max(0, rh - CaptionControl->Height) / 2);
  }
  const TRect pr = GetPictureRect();
  const TSize fit{pr.right - pr.left, pr.bottom - pr.top};
  // A shadow is made for one exact size, so a change in either direction drops it and the next
  // block fetches another.
  if (fit.cx != ShadowSize.cx || fit.cy != ShadowSize.cy) {
    if (Shadow) ReleaseImage(Shadow);
    ShadowOffset = TPoint{0, 0};
    ShadowSize = TSize{0, 0};
  }
  if (!Shadow) {
    // A transparent picture would let the shadow show through it. The box shown without a picture
    // does get a shadow.
    if (!(Picture && PictureHasAlpha)) {
      Shadow = GetSlideShadow(fit.cx, fit.cy, ShadowOffset);
      // Recorded on success alone; after a failure Shadow is still null and the next Layout tries
      // again.
      if (Shadow) ShadowSize = fit;
    }
  }
}

void TFrameSlideItem::Moved() {
  TFrameControl::Moved();
  Layout();
}

void TFrameSlideItem::Resized() {
  TFrameControl::Resized();
  // Asked before Layout, so a picture delivered during the call is already part of the layout.
  RequestImage();
  Layout();
}

// Without a picture the whole tile reacts to the mouse; with one, the picture rectangle and the
// caption text do, and the empty space around them does not.
bool TFrameSlideItem::HitTest(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= Width || y >= Height) return false;
  if (!Picture) return true;
  const TRect pr = GetPictureRect();
  if (x >= pr.left && x < pr.right && y >= pr.top && y < pr.bottom) return true;
  if (CaptionControl) {
    const TRect cr = GetCaptionRect();
    if (y >= cr.top && y < cr.bottom) {
      const TPoint at = CaptionControl->GetPosition();
      // The flag is lifted for this one question and put back at once. Asking at half the
      // caption's height leaves x to decide, so the full height of the caption rectangle counts.
      const bool saved = std::exchange(CaptionControl->MouseTransparent, false);
      const bool hit = CaptionControl->HitTest(x - at.x, CaptionControl->Height / 2);
      CaptionControl->MouseTransparent = saved;
      return hit;
    }
  }
  return false;
}

void TFrameSlideItem::Paint(TDrawSurface* surface) {
  if (!InView()) {
    surface->FillRectAlpha(TRect{0, 0, Width, Height}, 0xFFFFFFFFu);
    return;
  }
  const TRect area = GetPictureArea();
  const int32_t aw = area.right - area.left, ah = area.bottom - area.top;
  const TRect pr = GetPictureRect();
  const int32_t fw = pr.right - pr.left, fh = pr.bottom - pr.top;
  const TRect clip{0, 0, Width, Height};
  // Drawn first so that the picture covers its middle.
  if (Shadow)
    surface->DrawImageAt(Shadow, clip, area.left + (aw - fw) / 2 + ShadowOffset.x,
                         area.top + ah - fh + ShadowOffset.y);
  if (Picture) {
    const int32_t pw = Picture->Width(), ph = Picture->Height();
    // A picture that matches the area in width or height is drawn unscaled. Otherwise 240 × 150 in
    // an area of 120 × 100 gets the factor min(0.5, 0.67) = 0.5, becomes 120 × 75 and starts 25
    // below the area's top.
    if (pw != aw && ph != ah && pw > 0 && ph > 0) {
      const double g = std::min(double(aw) / pw, double(ah) / ph);
      SetDrawImageTransform(DrawParams, TFloatPoint{float(g), 0}, TFloatPoint{0, float(g)});
      DrawParams.Position = TFloatPoint{float((aw - pw * g) * 0.5 + area.left), float(area.top + (ah - ph * g))};
      surface->DrawImageParams(Picture, clip, DrawParams);
    } else {
      surface->DrawImageAt(Picture, clip, area.left + (aw - pw) / 2, area.top + ah - ph);
    }
    return;
  }
  TControlStyles* styles = GetStyles();
  surface->FillRectAlpha(TRect{area.left + (aw - fw) / 2, area.top + ah - fh, area.left + (aw - fw) / 2 + fw,
                               area.top + ah},
                         styles->DkShadow3D);
}

}  // namespace qv
