/*
 * Loads the colours and fonts of a style store at one scale, and builds and caches the themes,
 * styles and box images made from them. TControlStyles adds the factors for a form's resolution
 * and removes its themes from the shared style items when it is destroyed. A generator hands out
 * one view per size, and a view renders its bitmap on first use. Generators do not hold references
 * to their views, but each view holds its generator, so a view can unlink itself at the end. The
 * pixel helpers at the bottom write straight into 24- and 32-bit bitmaps.
 */
#include "controls/ControlStyles.h"

#include <algorithm>
#include <cmath>

#include "controls/StylesStore.h"
#include "imaging/Bitmap.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"
#include "text/Paths.h"

namespace qv {

// ---- TColorStyles --------------------------------------------------------------------

TColorStyles::TColorStyles(TStylesStore* store, float scale) : Store(store) {
  // The reference is held until Destroy, because the style items used through this set belong to
  // the store.
  if (Store) TRefObject::AddRef(Store);
  Load(scale);
}

void TColorStyles::Destroy() {
  if (Store) TRefObject::Release(Store);
  Store = nullptr;
  TRefObject::Destroy();
}

bool TColorStyles::IsDark() const { return Store && Store->IsDark(); }

TStyleItem* TColorStyles::GetStyleItem(const std::u16string& name) { return Store ? Store->GetItem(name) : nullptr; }

// Can run again with another scale, as each field is simply overwritten. The plain states come
// first, since the mixed colours below are computed from the fields they fill. Without a store
// nothing is loaded.
void TColorStyles::Load(float scale) {
  if (!Store) return;
  DefaultState = Store->GetState(u"default", u"def", scale);
  TextState = Store->GetState(u"txt", u"def", scale);
  SelectionState = Store->GetState(u"txt", u"sel", scale);
  InfoState = Store->GetState(u"default", u"info", scale);
  DefaultFont = DefaultState->Font;
  TextFont = TextState->Font;
  SelectionFont = SelectionState->Font;
  DefaultFill = DefaultState->FillColor;
  TextFill = TextState->FillColor;
  SelectionFill = SelectionState->FillColor;
  DefaultFrame = DefaultState->FrameColor;
  TextFrame = TextState->FrameColor;
  SelectionFrame = SelectionState->FrameColor;
  InfoFill = InfoState->FillColor;
  DialogFill = Store->GetState(u"default", u"dlg", scale)->FillColor;
  // Needs SelectionFill and DefaultFrame, so it has to stay below their assignments.
  const TFColor accent = MixFColor(FColorAToFColor(SelectionFill), FColorAToFColor(DefaultFrame), 96);
  AccentFontOnDialog = DefaultFont;
  AccentFontOnDialog.Color = accent;
  AccentFontOnDialog.Color2 = FColorAToFColor(DialogFill);
  AccentFont = DefaultFont;
  AccentFont.Color = accent;
  // Dark and light schemes go opposite ways along the ramp for SoftTone, and only the light one
  // mixes its hover colour from the selection and default fills.
  if (Store->IsDark()) {
    SoftTone = Store->RampColor(-0.2f);
    HoverFill = Store->RampColor(0.5f);
  } else {
    SoftTone = Store->RampColor(0.2f);
    HoverFill = MixFColorA(SelectionFill, DefaultFill, 96);
  }
  Light3D = Store->ReadColor(u"3DLight", DefaultFrame);
  HiLight3D = Store->ReadColor(u"3DHiLight", DefaultFrame);
  Shadow3D = Store->ReadColor(u"3DShadow", DefaultFrame);
  DkShadow3D = Store->ReadColor(u"3DDkShadow", DefaultFrame);
  // The OR sets the alpha byte to 255 whichever colour was found: 0x40112233 becomes 0xFF112233.
  Separator = Store->LookColor(u"", u"separator", AverageFColorA(SelectionFill, DefaultFill)) | 0xFF000000u;
  const bool dark = Store->IsDark();
  DividerShadow = Store->ReadColor(u"divshadow", Store->RampColor(dark ? -0.2f : 0.4f));
  DividerLight = Store->ReadColor(u"divlight", Store->RampColor(dark ? 0.5f : -0.1f));
}

// ---- TControlStyles ------------------------------------------------------------------

TControlStyles::TControlStyles(TStylesStore* store, int32_t dpiX, int32_t dpiY) : TColorStyles(store, 0) {
  // The base constructor has already loaded at scale 0, before the factors were known, so Load
  // runs a second time with the real one. A resolution of 0 or less counts as 96; 144 gives 1.5.
  ScaleX = (dpiX > 0 ? dpiX : 96) / 96.0;
  ScaleY = (dpiY > 0 ? dpiY : 96) / 96.0;
  Load(float(ScaleX));
}

// Takes this set's objects out of the shared items before the base class releases the store. A
// theme left there would keep a pointer to a dead set, and GetTheme could match it to a later set
// at the same address.
void TControlStyles::Destroy() {
  // The items belong to the store, which this set still holds.
  for (auto& [item, object] : FItemObjects) {
    std::vector<TRefObject*>& objects = item->GetStyleObjects();
    auto at = std::find(objects.begin(), objects.end(), object);
    // An object no longer in the list is not released, because the reference released here is the
    // one that belonged to the list entry.
    if (at == objects.end()) continue;
    objects.erase(at);
    TRefObject::Release(object);
  }
  FItemObjects.clear();
  if (FFocusHatch) TRefObject::Release(FFocusHatch);
  FFocusHatch = nullptr;
  TColorStyles::Destroy();
}

// The caller's reference passes to the item's list; none is added here. FItemObjects only notes
// what Destroy has to take out again. With a null argument nothing is taken over.
void TControlStyles::AddItemObject(TStyleItem* item, TRefObject* object) {
  if (!item || !object) return;
  item->GetStyleObjects().push_back(object);
  FItemObjects.emplace_back(item, object);
}

// Uses the horizontal factor only. In the default rounding mode halves go to the even number: at
// 1.5, a value of 3 gives 4.5 and so 4, while 5 gives 7.5 and so 8.
int32_t TControlStyles::Scale(int32_t value) const { return int32_t(std::nearbyint(value * ScaleX)); }

// Built on first use and owned by this set, so callers borrow it. Without a store the result is
// null.
TImage* TControlStyles::GetFocusHatch() {
  if (!FFocusHatch && Store) {
    auto* bitmap = Create<TDirectBitmap>(32, 32, pfA8R8G8B8);
    const TFColorA ink = Store->RampColor(1.0f);
    for (int32_t r = 0; r < 32; ++r) {
      uint32_t* row = bitmap->Row32(r);
      // Ink goes where row and column are both even or both odd, which makes a one-pixel
      // checkerboard. Its even size lets copies placed side by side continue the pattern.
      for (int32_t c = 0; c < 32; ++c) row[c] = (c % 2 == r % 2) ? ink : 0;
    }
    FFocusHatch = ImageFromBitmap(bitmap, true, u"");
  }
  return FFocusHatch;
}

namespace {
TControlStyles* gDefaultStyles = nullptr;
}  // namespace

// Creates one shared set on first use and lends it out without adding a reference.
TControlStyles* DefaultControlStyles() {
  if (!gDefaultStyles) gDefaultStyles = Create<TControlStyles>(GetStylesStore(ssLightScheme), 96, 96);
  return gDefaultStyles;
}

// Pointers obtained earlier from DefaultControlStyles may be dead after this call. A later call
// there builds a new set.
void FreeDefaultControlStyles() {
  if (gDefaultStyles) TRefObject::Release(gDefaultStyles);
  gDefaultStyles = nullptr;
}

// ---- TCustomStyle --------------------------------------------------------------------

TCustomStyle::TCustomStyle(TStyleItem* item, float scale)
    : Item(item), Store(item ? item->Store : nullptr), Scale(scale) {}

// The item's list gets a reference of its own, apart from the caller's. It is not noted in any
// TControlStyles, so destroying a colour set does not remove this style.
void TCustomStyle::Init(bool addToItem) {
  if (addToItem && Item) {
    TRefObject::AddRef(this);
    Item->GetStyleObjects().push_back(this);
  }
  Load();
}

// Only the exact class matches, not a descendant. Scales are compared as floats without tolerance,
// so a caller has to compute the scale the same way each time to find its instance. The result is
// borrowed.
TCustomStyle* TCustomStyle::FindInstance(const TClassInfo* cls, TStyleItem* item, float scale) {
  if (!cls || !item || !cls->InheritsFrom(TCustomStyle::StaticClassInfo())) return nullptr;
  for (TRefObject* object : item->GetStyleObjects())
    if (object->ClassInfo() == cls) {
      auto* style = static_cast<TCustomStyle*>(object);
      if (style->Scale == scale) return style;
    }
  return nullptr;
}

TStyleState* TCustomStyle::GetState(const std::u16string& stateName) {
  return Item ? Item->GetState(stateName, Scale) : nullptr;
}

TStageView* TCustomStyle::GetBoxImage(const std::u16string& stateName, int32_t width, int32_t height) {
  TStyleState* state = GetState(stateName);
  return state ? state->GetBoxImage(width, height) : nullptr;
}

// A null state is passed on rather than handled here, unlike in GetBoxImage, so the view is still
// given to the static method.
bool TCustomStyle::UpdateBoxImage(TStageView*& view, const std::u16string& stateName, int32_t width, int32_t height) {
  return TStyleState::UpdateBoxImage(GetState(stateName), view, width, height);
}

// ---- TFrameControlTheme --------------------------------------------------------------

void TFrameControlTheme::Init(TControlStyles* styles, TStyleItem* item) {
  // No reference is taken on either object. The colour set removes its themes in its own Destroy,
  // which keeps these pointers from outliving it.
  Styles = styles;
  Item = item;
}

TFrameControlTheme* TFrameControlTheme::GetTheme(TControlStyles* styles, const std::u16string& itemName,
                                                 const TClassInfo* cls, TFactory factory) {
  // Looks for an existing theme first and calls the factory only when there is none. The class
  // check up front is what makes the static_cast in the loop valid.
  if (!cls || !factory || !cls->InheritsFrom(StaticClassInfo())) return nullptr;
  if (!styles) return nullptr;
  TStyleItem* item = styles->GetStyleItem(itemName);
  if (!item) return nullptr;
  // Every form of a store shares the item, so the colour set is part of the key.
  for (TRefObject* object : item->GetStyleObjects())
    if (object && object->ClassInfo() == cls && static_cast<TFrameControlTheme*>(object)->Styles == styles)
      return static_cast<TFrameControlTheme*>(object);
  TFrameControlTheme* theme = factory();
  if (!theme) return nullptr;
  if (theme->ClassInfo() != cls) {
    // It would never be found again and a new one made on every call.
    TRefObject::Release(theme);
    return nullptr;
  }
  // Init fills in Styles, which the search above compares, so without it the theme would not be
  // found again. AddItemObject then takes over the factory's reference, and the caller only
  // borrows the theme.
  theme->Init(styles, item);
  styles->AddItemObject(item, theme);
  return theme;
}

// ---- Views ---------------------------------------------------------------------------

TStageView* TStageGenerator::GetView(int32_t width, int32_t height) {
  // Sizes 30 by 20 and 20 by 30 share a bucket, so both sides are compared below. The sum is
  // unsigned so that the remainder cannot be negative and index outside the array.
  const int32_t bucket = int32_t((uint32_t(width) + uint32_t(height)) % kBuckets);
  for (TStageView* view = FBuckets[bucket]; view; view = view->Next)
    if (view->Width == width && view->Height == height) {
      // A cached view gets an extra reference, while a new one comes with the reference from its
      // creation. Either way the caller has one to release.
      TRefObject::AddRef(view);
      return view;
    }
  TStageView* view = CreateView(width, height);
  if (!view) return nullptr;
  view->Next = FBuckets[bucket];
  FBuckets[bucket] = view;
  return view;
}

TStageView::TStageView(TStageGenerator* generator, int32_t width, int32_t height)
    : Generator(generator), Width(width), Height(height), Rect{0, 0, width, height} {
  // Keeps the generator, and with it the bucket array, alive as long as any view is linked there.
  if (Generator) TRefObject::AddRef(Generator);
}

void TStageView::Destroy() {
  if (FImage) TRefObject::Release(FImage);
  FImage = nullptr;
  if (Generator) {
    // Has to give the same bucket as GetView, so Width and Height must not change during the life
    // of the view.
    const int32_t bucket = int32_t((uint32_t(Width) + uint32_t(Height)) % TStageGenerator::kBuckets);
    for (TStageView** link = &Generator->FBuckets[bucket]; *link; link = &(*link)->Next)
      if (*link == this) {
        *link = Next;
        break;
      }
    // Comes after the unlinking, because this may be the last reference and the bucket is part of
    // the generator.
    TRefObject::Release(Generator);
    Generator = nullptr;
  }
  TRefObject::Destroy();
}

TImage* TStageView::GetImage() {
  if (!FRendered && Generator) {
    // Set before rendering, so a generator that returns no bitmap is asked once and not on every
    // call.
    FRendered = true;
    if (TBitmap* bitmap = Generator->RenderBitmap(Width, Height)) FImage = ImageFromBitmap(bitmap, true, u"");
  }
  return FImage;
}

// The right and bottom edges lie outside: in a rectangle from 0 to 10, x = 10 misses. A
// rectangular view is answered without rendering; any other may render its image here for the
// first time.
bool TStageView::HitTest(int32_t x, int32_t y) {
  if (x < Rect.left || y < Rect.top || x >= Rect.right || y >= Rect.bottom) return false;
  if (RectOnly) return true;
  TImage* image = GetImage();
  TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
  if (!bitmap) return false;
  const int32_t px = x - Rect.left, py = y - Rect.top;
  if (!bitmap->Format() || !bitmap->Format()->HasAlpha) return true;
  uint32_t pixel = 0;
  bitmap->ReadRow32(&pixel, 0, px, py, 1);
  // Half-covered pixels decide the edge: an alpha of 128 is a hit and 127 a miss, so the cut-off
  // corners of a rounded box let the point through.
  return AlphaOf(pixel) >= 128;
}

void TStageView::Draw(TDrawSurface* surface, int32_t x, int32_t y) {
  TImage* image = GetImage();
  if (!surface || !image) return;
  const int32_t left = x - Rect.left, top = y - Rect.top;
  surface->DrawImageAt(image, TRect{left, top, left + Width, top + Height}, left, top);
}

// ---- Boxes ---------------------------------------------------------------------------

TBoxGenerator::TBoxGenerator(float scale, TFColorA fill, TFColorA frameColor, float frame, float radius)
    : TStageGenerator(scale), Fill(fill), FrameColor(frameColor), Frame(frame), Radius(radius) {}

TStageView* TBoxGenerator::CreateView(int32_t width, int32_t height) {
  auto* view = Create<TStageView>(this, width, height);
  // Square corners leave nothing to test per pixel, so the bounds alone decide a hit.
  view->RectOnly = Radius == 0;
  return view;
}

TBitmap* TBoxGenerator::RenderBitmap(int32_t w, int32_t h) {
  // An empty size, or a fill and frame that are both fully transparent, gives no bitmap. The view
  // then draws nothing.
  if (w < 1 || h < 1 || (AlphaOf(Fill) == 0 && AlphaOf(FrameColor) == 0)) return nullptr;
  const float s = Scale;
  // The frame is tested before scaling, so a width of 1 takes this path at any scale and is
  // rounded to whole pixels below. At 1.5 it becomes 2 pixels.
  if (Radius < 0.00001f && Frame - std::floor(Frame) < 0.01f) {
    // Whole-pixel frames keep exact edges.
    TDirectBitmap* bitmap = CreateBoxBitmap(w, h, AlphaOf(Fill) < 255);
    BlendFillRect(bitmap, TRect{0, 0, w, h}, Fill);
    // A frame wider than the box covers it; the bound keeps the count an int.
    const int32_t t = int32_t(std::nearbyint(std::min(Frame * s, float(std::max(w, h)))));
    if (t > 0) FrameRectBlend(bitmap, TRect{0, 0, w, h}, t, t, FrameColor);
    return bitmap;
  }
  Ref<TRasterHelper> filler = MakeRef<TRasterHelper>();
  filler->CreateTarget(w, h, 0);
  // The path is moved in by half the frame, so a stroke centred on it stays inside the bitmap. For
  // a width of 20 and a frame of 3, it runs from 1.5 to 18.5 and the stroke covers 0 to 3 and 17
  // to 20.
  const float frame = Frame * s, e = frame / 2;
  const float bw = float(w) - 2 * e, bh = float(h) - 2 * e;
  TPath path;
  if (Radius > 0) {
    // The radius is limited to half the height of the inset path: a height of 20 with a frame of 2
    // allows at most 9. The lower bound covers frames thicker than the box is high.
    const float r = std::max(0.0f, std::min(Radius * s, (float(h) - frame) / 2));
    AddRoundRectToPath(path, e, e, bw, bh, r);
    filler->Color = Fill;
    filler->FillPath(path, false);
    if (Frame > 0) {
      filler->Color = FrameColor;
      filler->StrokePath(path, frame, true);
    }
  } else {
    AddRectToPath(path, e, e, bw, bh);
    filler->Color = Fill;
    filler->FillPath(path, false);
    if (Frame > 0) {
      TPath ring;
      AddFrameToPath(ring, e, e, bw, bh, e);
      filler->Color = FrameColor;
      filler->FillPath(ring, false);
    }
  }
  return filler->DetachBitmap();
}

// ---- Pixel helpers -------------------------------------------------------------------

TDirectBitmap* CreateBoxBitmap(int32_t width, int32_t height, bool translucent) {
  // Negative sizes become 0. An opaque box gets a 24-bit bitmap without alpha.
  return Create<TDirectBitmap>(std::max(width, 0), std::max(height, 0), translucent ? pfA8r8g8b8 : pfR8G8B8);
}

// Blends over what is there, and only in the two formats CreateBoxBitmap makes; other bitmaps stay
// untouched. The rectangle is clipped, so one outside the bitmap or turned inside out changes
// nothing.
void BlendFillRect(TBitmap* bitmap, const TRect& rect, TFColorA color) {
  auto* direct = dynamic_cast<TDirectBitmap*>(bitmap);
  const uint32_t alpha = AlphaOf(color);
  if (!direct || alpha == 0) return;
  const bool is24 = direct->Format() == pfR8G8B8, is32 = direct->Format() == pfA8r8g8b8;
  if (!is24 && !is32) return;
  const int32_t left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  const int32_t right = std::min(rect.right, direct->Width()), bottom = std::min(rect.bottom, direct->Height());
  const TFColorA pm = PremultiplyFColorA(color);
  for (int32_t y = top; y < bottom; ++y)
    for (int32_t x = left; x < right; ++x) {
      if (is24) {
        TFColor& p = direct->Row24(y)[x];
        if (alpha == 255) {
          p = FColorAToFColor(color);
        } else {
          // The new colour is already multiplied by its alpha, so only the old pixel is weighted:
          // at alpha 128 an old 200 adds 200 * 127 / 256 = 99. Dividing by 256 rounds down, which
          // keeps the sum within a byte.
          p.b = uint8_t(BlueOf(pm) + p.b * (255 - alpha) / 256);
          p.g = uint8_t(GreenOf(pm) + p.g * (255 - alpha) / 256);
          p.r = uint8_t(RedOf(pm) + p.r * (255 - alpha) / 256);
        }
      } else {
        uint32_t& p = direct->Row32(y)[x];
        if (alpha == 255 || AlphaOf(p) == 0) {
          p = pm;
        } else {
          uint32_t out = 0;
          // All four bytes go through the same formula, alpha included, because the stored pixel
          // is premultiplied too.
          for (int shift = 0; shift < 32; shift += 8)
            out |= ((((pm >> shift) & 0xFF) + ((p >> shift) & 0xFF) * (255 - alpha) / 256) & 0xFF) << shift;
          p = out;
        }
      }
    }
}

// The top and bottom strips take the corners and the sides fill the rows between. While the frame
// is at most half the rectangle, no pixel is painted twice, which would show in a translucent
// colour.
void FrameRectBlend(TBitmap* bitmap, const TRect& rect, int32_t horizontal, int32_t vertical, TFColorA color) {
  BlendFillRect(bitmap, TRect{rect.left, rect.top, rect.right, rect.top + vertical}, color);
  BlendFillRect(bitmap, TRect{rect.left, rect.top + vertical, rect.left + horizontal, rect.bottom - vertical}, color);
  BlendFillRect(bitmap, TRect{rect.right - horizontal, rect.top + vertical, rect.right, rect.bottom - vertical}, color);
  BlendFillRect(bitmap, TRect{rect.left, rect.bottom - vertical, rect.right, rect.bottom}, color);
}

namespace {

// An opaque fill of any 24- or 32-bit direct bitmap, clipped.
void PlainFill(TBitmap* bitmap, TRect r, TFColorA color) {
  auto* direct = dynamic_cast<TDirectBitmap*>(bitmap);
  if (!direct || !direct->Format()) return;
  r = TRect{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, direct->Width()),
            std::min(r.bottom, direct->Height())};
  const int32_t bits = direct->Format()->BitsPerPixel;
  // Replaces pixels instead of blending, so the colour has to be in the form the bitmap stores. In
  // 24-bit bitmaps the alpha is dropped.
  const TFColorA stored = direct->Format()->Premultiplied ? PremultiplyFColorA(color) : color;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      if (bits == 24)
        direct->Row24(y)[x] = FColorAToFColor(color);
      else if (bits == 32)
        direct->Row32(y)[x] = stored;
    }
}

}  // namespace

void DrawArrowGlyph(TBitmap* bitmap, int32_t x, int32_t y, int32_t size, TFColorA color, bool pointingRight) {
  if (!bitmap || size < 1) return;
  // Size 7 gives a width of 4 and rows of 1, 2, 3, 4, 3, 2 and 1 pixels. An even size such as 6
  // has two longest rows in the middle.
  const int32_t width = (size + 1) / 2;
  // Outer rows first, the middle row last.
  for (int32_t i = 0; i < (size + 1) / 2; ++i) {
    const int32_t length = i + 1;
    // The straight side is at x when pointing right and at x + width when pointing left, so rows
    // grow from opposite edges.
    const int32_t left = pointingRight ? x : x + width - length;
    PlainFill(bitmap, TRect{left, y + i, left + length, y + i + 1}, color);
    PlainFill(bitmap, TRect{left, y + size - 1 - i, left + length, y + size - i}, color);
  }
}

void Draw3DFrame(TBitmap* bitmap, TFColorA outerTopLeft, TFColorA innerTopLeft, TFColorA outerBottomRight,
                 TFColorA innerBottomRight, TFColorA face) {
  if (!bitmap) return;
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  // The top and left lines stop one pixel short, which leaves the top-right and bottom-left
  // corners to the bottom-right colours. The inner ring follows the same rule one pixel further
  // in.
  PlainFill(bitmap, TRect{0, 0, w - 1, 1}, outerTopLeft);
  PlainFill(bitmap, TRect{0, 0, 1, h - 1}, outerTopLeft);
  PlainFill(bitmap, TRect{1, 1, w - 2, 2}, innerTopLeft);
  PlainFill(bitmap, TRect{1, 1, 2, h - 2}, innerTopLeft);
  PlainFill(bitmap, TRect{0, h - 1, w, h}, outerBottomRight);
  PlainFill(bitmap, TRect{w - 1, 0, w, h}, outerBottomRight);
  PlainFill(bitmap, TRect{1, h - 2, w - 1, h - 1}, innerBottomRight);
  PlainFill(bitmap, TRect{w - 2, 1, w - 1, h - 1}, innerBottomRight);
  // Covers what is left inside the two rings, 6 by 6 pixels in a 10 by 10 bitmap. Below 5 pixels
  // in either direction nothing remains to fill.
  PlainFill(bitmap, TRect{2, 2, w - 2, h - 2}, face);
}

}  // namespace qv
