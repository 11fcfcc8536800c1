/*
 * Draws the frames that show a tile as selected or focused. TVirtualSelection holds the state and
 * can follow another control's size and place; TDrawSelection paints plain rectangles, and
 * TKroSelection paints nine-slice images. Those images come from two masks, turned once into
 * alpha-only variants in gImages, tinted in place and rendered to the frame's size. The last
 * rendering is shared by all themed frames, each holding its own reference to what it drew.
 * Without the masks TKroSelection paints through a list theme instead.
 */
#include "controls/SelectionFrames.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "controls/ControlStyles.h"
#include "controls/ListTheme.h"
#include "core/FileStreams.h"
#include "imaging/Bitmap.h"
#include "imaging/BmpLoader.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "slide_render/NineSlice.h"

namespace qv {

void RegisterStripPictureResources();  // generated from controls/pictures/*

// Safe to call before each lookup, as the registration runs only once.
void EnsureStripPictures() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterStripPictureResources(); });
}

// ---- TVirtualSelection ------------------------------------------------------------------

TVirtualSelection::TVirtualSelection(TDrawFrame* frame) : TFrameControl(frame) {}

bool TVirtualSelection::HasBorder() { return OnBorder ? OnBorder(this) : false; }

bool TVirtualSelection::MayPaint() { return OnPaint ? OnPaint(this) : true; }

void TVirtualSelection::SetSelected(bool selected) {
  if (selected != Selected) {
    Selected = selected;
    Notify(fnContentChanged);
  }
  Invalidate();
}

// The size is taken over at once, but the position only arrives with the control's next fnMoved,
// so place the frame yourself at the start.
void TVirtualSelection::Follow(TFrameControl* control) {
  if (!control) return;
  control->GetEvents()->SubscribeMany({fnResized, fnMoved}, this);
  SetSize(control->Width, control->Height);
}

void TVirtualSelection::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  // Notifications from other controls end here and do not reach the base class, whichever value
  // they carry; the frame's own events go on to it.
  if (sender && sender != this && sender->Is<TFrameControl>()) {
    auto* c = static_cast<TFrameControl*>(sender);
    if (value == fnResized) SetSize(c->Width, c->Height);
    if (value == fnMoved) SetPositionPoint(c->GetPosition());
    return;
  }
  TFrameControl::HandleEvent(sender, value, param);
}

// ---- TDrawSelection ----------------------------------------------------------------------

void TDrawSelection::SetFocusedLook(bool focused) {
  TVirtualSelection::SetFocusedLook(focused);
  Invalidate();
}

void TDrawSelection::Paint(TDrawSurface* surface) {
  if (!MayPaint()) return;
  TControlStyles* styles = GetStyles();
  TFColorA color = FocusedLook ? styles->SelectionFill : styles->Shadow3D;
  color |= 0xFF000000u;
  // The fill uses the border colour at alpha 64 of 255, about a quarter, so the tile below stays
  // visible; the border is opaque.
  if (Selected) surface->FillRectAlpha(TRect{0, 0, Width, Height}, (color & 0x00FFFFFFu) | (64u << 24));
  if (HasBorder() && Width > 0 && Height > 0) {
    surface->FillRectAlpha(TRect{0, 0, Width, 1}, color);
    if (Height > 1) surface->FillRectAlpha(TRect{0, Height - 1, Width, Height}, color);
    // The side lines leave out the first and last row, which the horizontal lines already cover.
    surface->FillRectAlpha(TRect{0, 1, 1, Height - 1}, color);
    if (Width > 1) surface->FillRectAlpha(TRect{Width - 1, 1, Width, Height - 1}, color);
  }
}

// ---- Frame images ------------------------------------------------------------------------

namespace {

// State shared by all themed frames. Variants hold the shape in their alpha and the current tint
// in their colour, with Tints and Tinted recording which tint that is. Rendered is the one
// finished image, and RenderedKey says for which tint, size and variant it was made.
struct TFrameImages {
  // Set by the first build even if it fails, so missing masks are not looked for at each paint.
  bool Tried = false;
  bool Ready = false;
  TDirectBitmap* Variants[6] = {};  // owned; 0 stays nil
  TFColorA Tints[6] = {};
  bool Tinted[6] = {};
  T9Patch Records[6];
  TImage* Rendered = nullptr;  // owned reference
  std::string RenderedKey;
};
TFrameImages gImages;

// Keeps only the alpha, scaled by factor / 256 and rounded down, with the colour left black for
// the tint: alpha 255 at factor 200 becomes 199. The mask is left untouched and the result is a
// new bitmap.
TDirectBitmap* ScaledAlpha(TDirectBitmap* mask, int32_t factor) {
  auto* out = Create<TDirectBitmap>(mask->Width(), mask->Height(), pfA8R8G8B8);
  for (int32_t y = 0; y < mask->Height(); ++y) {
    const uint32_t* src = mask->Row32(y);
    uint32_t* dst = out->Row32(y);
    for (int32_t x = 0; x < mask->Width(); ++x) dst[x] = ((((src[x] >> 24) * uint32_t(factor)) / 256) << 24);
  }
  return out;
}

// Black with alpha 765 - (r + g + b), kept in a byte.
TDirectBitmap* AlphaOfMask(TDirectBitmap* mask) {
  auto* out = Create<TDirectBitmap>(mask->Width(), mask->Height(), pfA8R8G8B8);
  for (int32_t y = 0; y < mask->Height(); ++y) {
    const uint32_t* src = mask->Row32(y);
    uint32_t* dst = out->Row32(y);
    for (int32_t x = 0; x < mask->Width(); ++x) {
      const uint32_t p = src[x];
      const int32_t sum = int32_t((p >> 16) & 0xFF) + int32_t((p >> 8) & 0xFF) + int32_t(p & 0xFF);
      // White becomes transparent and darker greys more solid: grey 200 gives 765 - 600 = 165, and
      // from grey 170 downwards the result is a full 255.
      dst[x] = uint32_t(std::clamp(765 - sum, 0, 255)) << 24;
    }
  }
  return out;
}

bool BuildFrameImages() {
  // The first outcome holds until FinalizeSelectionFrames resets the state, so a replaced
  // SelectionMaskSource has no effect on images already built.
  if (gImages.Tried) return gImages.Ready;
  gImages.Tried = true;
  TDirectBitmap* masks[2] = {SelectionMaskSource ? SelectionMaskSource(0) : nullptr,
                             SelectionMaskSource ? SelectionMaskSource(1) : nullptr};
  if (masks[0] && masks[1]) {
    TDirectBitmap* m1 = AlphaOfMask(masks[0]);
    TDirectBitmap* m2 = AlphaOfMask(masks[1]);
    // Variant 1 is the border mask; 2, 3 and 4 are the selected mask at 200/256, full and 100/256
    // strength. Variant 3 takes over m2 itself, the others are new bitmaps.
    gImages.Variants[1] = m1;
    gImages.Variants[2] = ScaledAlpha(m2, 200);
    gImages.Variants[3] = m2;
    gImages.Variants[4] = ScaledAlpha(m2, 100);
    // Variant 5 takes, pixel by pixel, the stronger alpha of the border and the weak selected
    // variant, so the border stays visible on top of the fill.
    TDirectBitmap* v5 = Create<TDirectBitmap>(m1->Width(), m1->Height(), pfA8R8G8B8);
    for (int32_t y = 0; y < m1->Height() && y < v5->Height(); ++y)
      for (int32_t x = 0; x < m1->Width(); ++x)
        v5->Row32(y)[x] = std::max(m1->Row32(y)[x] >> 24, gImages.Variants[4]->Row32(y)[x] >> 24) << 24;
    gImages.Variants[5] = v5;
    // Each record keeps 3 pixels on every side as the fixed edge of the nine-slice; the tint step
    // has to pass the same margins.
    for (int32_t v = 1; v < 6; ++v) NineSliceSetImage(gImages.Records[v], gImages.Variants[v], 3, 3, 3, 3);
    gImages.Ready = true;
  }
  // The variants hold their own pixels, so the source masks are released on success and also when
  // only one of them was found.
  for (TDirectBitmap* m : masks) TRefObject::Free(m);
  return gImages.Ready;
}

// Expects built images and a variant from 1 to 5, since variant 0 has no bitmap. The alpha is kept
// and only the colour replaced, so a variant can be tinted again any number of times without
// losing its shape.
void TintVariant(int32_t variant, TFColorA tint) {
  if (gImages.Tinted[variant] && gImages.Tints[variant] == tint) return;
  TDirectBitmap* b = gImages.Variants[variant];
  const uint32_t rgb = tint & 0x00FFFFFFu;
  for (int32_t y = 0; y < b->Height(); ++y) {
    uint32_t* row = b->Row32(y);
    for (int32_t x = 0; x < b->Width(); ++x) row[x] = (row[x] & 0xFF000000u) | rgb;
  }
  gImages.Tints[variant] = tint;
  gImages.Tinted[variant] = true;
  // The pixels were changed in place, so the record is set again from the bitmap.
  NineSliceSetImage(gImages.Records[variant], b, 3, 3, 3, 3);
}

}  // namespace

TDirectBitmap* LoadSelectionMask(int32_t index) {
  if (index < 0 || index > 1) return nullptr;
  EnsureStripPictures();
  TResourceStream* stream = LoadResourceStream(index == 0 ? u"selframe1" : u"selframe2");
  if (!stream) return nullptr;
  TDirectBitmap* bitmap = nullptr;
  // A picture that cannot be decoded counts as missing: the exception stops here, the stream is
  // still freed, and the frames fall back to the list theme.
  try {
    bitmap = LoadBmpStream(stream, true);
  } catch (const std::exception&) {
    bitmap = nullptr;
  }
  TRefObject::Free(stream);
  // The mask code reads whole 32-bit rows, so other formats are converted first. The caller gets
  // one reference either way.
  if (!bitmap || bitmap->Format() == pfA8R8G8B8) return bitmap;
  auto* converted = Create<TDirectBitmap>(bitmap->Width(), bitmap->Height(), pfA8R8G8B8);
  converted->CopyFrom(bitmap);
  TRefObject::Free(bitmap);
  return converted;
}

TSelectionMaskSource SelectionMaskSource = &LoadSelectionMask;

bool SelectionFrameImagesReady() { return BuildFrameImages(); }

// Builds the images if needed; variant 0 and indexes out of range give nil.
TDirectBitmap* SelectionFrameVariant(int32_t variant) {
  return variant >= 0 && variant < 6 && BuildFrameImages() ? gImages.Variants[variant] : nullptr;
}

void FinalizeSelectionFrames() {
  for (int32_t v = 0; v < 6; ++v) {
    NineSliceClear(gImages.Records[v]);
    TRefObject::Free(gImages.Variants[v]);
  }
  if (gImages.Rendered) TRefObject::Free(gImages.Rendered);
  // Also clears Tried and the tint records, so the next use asks SelectionMaskSource again. Frames
  // that still hold the rendered image have their own reference to it.
  gImages = TFrameImages{};
}

// ---- TKroSelection -----------------------------------------------------------------------

int32_t TKroSelection::Variant() {
  const bool border = HasBorder();
  return Selected ? (border ? 3 : 2) : (border ? 1 : 0);
}

TFColorA TKroSelection::Tint() {
  TControlStyles* styles = GetStyles();
  return FocusedLook ? MixFColorA(styles->SelectionFill, styles->DkShadow3D, 64) : styles->Shadow3D;
}

void TKroSelection::SetFocusedLook(bool focused) {
  TVirtualSelection::SetFocusedLook(focused);
  Invalidate();
}

void TKroSelection::Paint(TDrawSurface* surface) {
  if (!MayPaint()) {
    surface->FillRectAlpha(TRect{0, 0, Width, Height}, 0xFFFFFFFFu);
    return;
  }
  if (BuildFrameImages()) {
    const int32_t variant = Variant();
    // Neither selected nor bordered: there is nothing to draw, and the frame gives up its hold on
    // the last image.
    if (variant == 0) {
      if (Image) ReleaseImage(Image);
      return;
    }
    const TFColorA tint = Tint();
    // Tinting has to come before the rendering below, which reads the tinted record.
    TintVariant(variant, tint);
    // Everything the rendering depends on is in the key. Two selected tiles of 120 by 40 with the
    // same tint and border state share one image, while a tile 121 wide replaces it.
    const std::string key = std::to_string(tint) + "," + std::to_string(Width) + "," + std::to_string(Height) +
                            "," + std::to_string(variant);
    if (key != gImages.RenderedKey || !gImages.Rendered) {
      if (gImages.Rendered) ReleaseImage(gImages.Rendered);
      gImages.Rendered = NineSliceRender(Width, Height, &gImages.Records[variant], 1, 0);
      // A failed rendering leaves the key empty, so the next paint tries again.
      gImages.RenderedKey = gImages.Rendered ? key : std::string();
    }
    if (Image != gImages.Rendered) {
      if (Image) ReleaseImage(Image);
      Image = gImages.Rendered;
      // The frame counts its own reference, because another frame of a different size or look may
      // replace the shared image at any time.
      if (Image) TRefObject::AddRef(Image);
    }
    if (Image) surface->DrawImageAt(Image, TRect{0, 0, Width, Height}, 0, 0);
    return;
  }
  // The theme is made at the first fallback paint and kept until Destroy; the factory hook, when
  // set, takes precedence over the plain theme.
  if (!Theme) {
    TControlStyles* styles = GetStyles();
    Theme = ListThemeFactoryHook ? ListThemeFactoryHook(styles) : CreatePlainListTheme(styles);
  }
  // The border state is passed as the theme's focus flag, and the row is drawn inset by 1 pixel at
  // the sides and 2 at top and bottom.
  if (Theme)
    Theme->PaintItem(FocusedLook, true, (Selected ? lsSelected : 0u) | (HasBorder() ? lsFocused : 0u), 0, 0, surface,
                     TRect{1, 2, Width - 1, Height - 2});
}

void TKroSelection::Destroy() {
  // Releases only this frame's reference; the shared image stays in gImages for the other frames.
  if (Image) ReleaseImage(Image);
  if (Theme) TRefObject::Free(Theme);
  Theme = nullptr;
  TVirtualSelection::Destroy();
}

// ---- Factories ---------------------------------------------------------------------------

namespace {
// Without a parent no frame is made and the result is nil, so callers have to check it.
template <class T>
TVirtualSelection* MakeSelection(TDrawFrame* parent, TPoint position, TSize size) {
  if (!parent) return nullptr;
  auto* frame = Create<T>(parent);
  frame->SetPosition(position.x, position.y);
  frame->SetSize(size.cx, size.cy);
  return frame;
}
}  // namespace

TVirtualSelection* CreateDrawSelection(TDrawFrame* parent, TPoint position, TSize size) {
  return MakeSelection<TDrawSelection>(parent, position, size);
}
TVirtualSelection* CreateKroSelection(TDrawFrame* parent, TPoint position, TSize size) {
  return MakeSelection<TKroSelection>(parent, position, size);
}
TVirtualSelection* CreateMouseDrawSelection(TDrawFrame* parent, TPoint position, TSize size) {
  return MakeSelection<TMouseDrawSelection>(parent, position, size);
}

// List controls make their frames through this pointer; any factory with the same signature, such
// as CreateDrawSelection, can be put in its place.
TSelectionFactory SelectionFrameFactory = &CreateKroSelection;

}  // namespace qv
