#include "controls/ColorDlgHelper.h"

#include <algorithm>

#include "controls/FormServices.h"
#include "imaging/DevDrawer.h"

namespace qv {

TColorDialogHook ColorDialogHook = nullptr;

TColorDlgHelper::TColorDlgHelper(TDrawFrame* frame, TFrameControl* control) : TFrameControl(frame), Control(control) {
  if (Control) Control->GetEvents()->SubscribeMany({fnResized, fnClick}, this);
  FitControl();
}

void TColorDlgHelper::Destroy() {
  if (Control && Control->Events) Control->Events->UnsubscribeAll(this);
  Control = nullptr;
  TFrameControl::Destroy();
}

void TColorDlgHelper::FitControl() {
  if (Control) SetBounds(TRect{0, 0, Control->Width, Control->Height});
}

void TColorDlgHelper::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  TFrameControl::HandleEvent(sender, value, param);
  if (sender != Control || !Control) return;
  if (value == fnResized) FitControl();
  if (value == fnClick) RunDialog();
}

void TColorDlgHelper::RunDialog() {
  if (!ColorDialogHook || State == 1) return;
  TFColorA color = GetColor();
  State = 1;
  DialogServices = GetFormServices(Control);
  const bool accepted = ColorDialogHook(DialogServices, color, AlphaEditing);
  DialogServices = nullptr;
  State = accepted ? 2 : 0;
  if (accepted) {
    Empty = false;
    SetColor(color);
  }
}

TFColorA TColorDlgHelper::GetColor() const {
  if (Mixed) return MixedColor;
  return AlphaEditing ? Color : (Color | 0xFF000000u);
}

void TColorDlgHelper::SetColor(TFColorA color) {
  Color = AlphaEditing ? color : (color | 0xFF000000u);
  Mixed = false;
  Invalidate();
  if (Control) {
    Control->Invalidate();
    Control->Notify(fnContentChanged, NotifyParam(this));
  }
  Notify(fnContentChanged);
}

void TColorDlgHelper::SetEmpty(bool flag) {
  if (flag == Empty) return;
  Empty = flag;
  Invalidate();
}

void TColorDlgHelper::SetMixed(bool flag) {
  if (flag == Mixed) return;
  Mixed = flag;
  Invalidate();
}

void TColorDlgHelper::Paint(TDrawSurface* surface) {
  if (Empty || Mixed) return;
  // The swatch sits inside the control's border, a quarter of the height in from it.
  const int32_t inset = std::max(3, Height / 4);
  const TRect r{inset, inset, Width - inset, Height - inset};
  if (r.right > r.left && r.bottom > r.top) surface->FillRectAlpha(r, GetColor());
}

TColorDlgHelper* GetColorDlgHelper(TFrameControl* control) {
  if (!control) return nullptr;
  for (TFrameControl* c : control->Children)
    if (c->Is<TColorDlgHelper>()) return static_cast<TColorDlgHelper*>(c);
  TColorDlgHelper* helper = Create<TColorDlgHelper>(control->CreateChildFrame(), control);
  TRefObject::Release(helper);  // the control's tree holds it
  return helper;
}

}  // namespace qv
