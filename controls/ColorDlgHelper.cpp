/*
 * Adds a colour swatch to a host control and opens the colour dialog when the host is clicked.
 * GetColorDlgHelper finds or creates the helper among the host's children, and the helper follows
 * the host's resize and click events. Changes of size or colour go through RebuildSwatch, which
 * renders the image that Paint then merely draws. The dialog is called through ColorDialogHook, so
 * this code does not depend on the dialog itself.
 */
#include "controls/ColorDlgHelper.h"

#include <algorithm>
#include <cmath>

#include "controls/ColorPage.h"
#include "controls/FormServices.h"
#include "imaging/Bitmap.h"
#include "imaging/DevDrawer.h"
#include "imaging/Image.h"
#include "imaging/PixelFormat.h"
#include "imaging/SysImage.h"

namespace qv {

// Null until a dialog is installed; clicks on a host do nothing until then.
TColorDialogHook ColorDialogHook = nullptr;

TColorDlgHelper::TColorDlgHelper(TDrawFrame* frame, TFrameControl* control) : TFrameControl(frame), Control(control) {
  if (Control) Control->GetEvents()->SubscribeMany({fnResized, fnClick}, this);
  FitControl();
}

// Unsubscribes first, so the host sends no more events to a helper that is going away.
void TColorDlgHelper::Destroy() {
  if (Control && Control->Events) Control->Events->UnsubscribeAll(this);
  Control = nullptr;
  TRefObject::Free(Swatch);
  Swatch = nullptr;
  TFrameControl::Destroy();
}

// At a scale of 1, a host of 100 by 30 gives a swatch of 90 by 20 at 5, 5.
void TColorDlgHelper::FitControl() {
  if (!Control) return;
  // The control's size less the margin, centred; nothing of a control under the margin.
  const int32_t margin = TruncScale(Control, 10);
  const int32_t w = std::max(Control->Width - margin, 0), h = std::max(Control->Height - margin, 0);
  const int32_t x = (Control->Width - w) / 2, y = (Control->Height - h) / 2;
  SetBounds(TRect{x, y, x + w, y + h});
}

// The swatch image is rendered for one exact size, so a new size needs a new image.
void TColorDlgHelper::Resized() {
  RebuildSwatch();
  TFrameControl::Resized();
}

void TColorDlgHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (sender != Control || !Control) return;
  if (value == fnResized) FitControl();
  if (value == fnClick) RunDialog();
}

// State is 1 while the dialog is open, which blocks a second one, 2 while an accepted colour is
// being reported, and 0 otherwise.
void TColorDlgHelper::RunDialog() {
  if (!ColorDialogHook || State == 1 || !Control) return;
  TFormServices* services = GetFormServices(Control);
  if (!services) return;  // a control outside any form opens nothing
  TFColorA color = GetColor();
  State = 1;
  DialogServices = services;
  // Keeps the helper alive through the modal loop and the notifications, during which its host may
  // go away. Destroy clears Control, hence the new check below.
  Ref<TColorDlgHelper> keep(this);
  const bool accepted = ColorDialogHook(services, color, AlphaEditing);
  if (accepted) {
    State = 2;
    // Cleared before SetColor, because RebuildSwatch makes no image while Empty is set.
    Empty = false;
    SetColor(color);
    if (Control) Control->Notify(fnContentChanged, NotifyParam(this));
    Notify(fnContentChanged);
  }
  DialogServices = nullptr;
  State = 0;
}

TFColorA TColorDlgHelper::GetColor() const {
  if (Mixed) return MixedColor;
  return AlphaEditing ? Color : (Color | 0xFF000000u);
}

// Setting a colour ends the mixed state but leaves Empty as it is.
void TColorDlgHelper::SetColor(TFColorA color) {
  Color = AlphaEditing ? color : (color | 0xFF000000u);
  Mixed = false;
  RebuildSwatch();
}

void TColorDlgHelper::SetEmpty(bool flag) {
  if (flag == Empty) return;
  Empty = flag;
  RebuildSwatch();
}

void TColorDlgHelper::SetMixed(bool flag) {
  Mixed = flag;
  if (flag) RebuildSwatch();
}

// Drops the old image and repaints even when no new one follows, so an emptied swatch disappears
// from the screen.
void TColorDlgHelper::RebuildSwatch() {
  TRefObject::Free(Swatch);
  Swatch = nullptr;
  Invalidate();
  if (Control) Control->Invalidate();
  if (Empty || Width < 1 || Height < 1) return;
  const TFColorA color = Mixed ? MixedColor : Color;
  const TFColor rgb = ManagedColor(FColorAToFColor(color), true);
  const uint8_t alpha = AlphaOf(color);
  auto* bitmap = Create<TDirectBitmap>(Width, Height, pfA8R8G8B8);
  for (int32_t y = 0; y < Height; ++y) {
    uint32_t* row = bitmap->Row32(y);
    for (int32_t x = 0; x < Width; ++x) {
      if (Mixed) {
        row[x] = FColorToFColorA(rgb, 0);
      } else if (AlphaEditing && alpha < 255) {
        // A translucent colour over 6-px squares of white and light grey.
        const uint8_t back = ((x / 6 + y / 6) & 1) ? 204 : 255;
        // Squares alternate by the parity of their indexes: x 6, y 0 gives 1 + 0, odd, so 204; x
        // 6, y 6 gives 1 + 1, even, so 255.
        uint32_t px = MakeFColorA(back, back, back, 255);
        BlendFColorAOverPixel(reinterpret_cast<uint8_t*>(&px), FColorToFColorA(rgb, alpha));
        row[x] = px;
      } else {
        row[x] = FColorToFColorA(rgb, 255);
      }
    }
  }
  // A 1-px frame of black at a quarter opacity around the edge.
  for (int32_t y = 0; y < Height; ++y) {
    uint32_t* row = bitmap->Row32(y);
    for (int32_t x = 0; x < Width; ++x)
      if (x == 0 || y == 0 || x == Width - 1 || y == Height - 1)
        BlendFColorAOverPixel(reinterpret_cast<uint8_t*>(&row[x]), 0x40000000u);
  }
  Swatch = ImageFromBitmap(bitmap, true, u"");
}

void TColorDlgHelper::Paint(TDrawSurface* surface) {
  if (Swatch) surface->DrawImageAt(Swatch, TRect{0, 0, Width, Height}, 0, 0);
}

// Looks through the direct children first, so repeated calls for one control return the same
// helper.
TColorDlgHelper* GetColorDlgHelper(TFrameControl* control) {
  if (!control) return nullptr;
  for (TFrameControl* c : control->Children)
    if (c->Is<TColorDlgHelper>()) return static_cast<TColorDlgHelper*>(c);
  TColorDlgHelper* helper = Create<TColorDlgHelper>(control->CreateChildFrame(), control);
  TRefObject::Release(helper);  // the control's tree holds it
  return helper;
}

}  // namespace qv
