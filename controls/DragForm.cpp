/*
 * Shows the drag picture in a popup window borrowed from a pool. The image waits in PendingImage
 * until a window exists, then passes to it, while Pos and Size stay in the form and give the
 * window's bounds. The window is acquired on the first request to show and returns to the pool,
 * hidden, when the form is destroyed.
 */
#include "controls/DragForm.h"

#include <vector>

#include "controls/FormServices.h"
#include "imaging/Image.h"

namespace qv {

namespace {

std::vector<TFormServices*>* gPool = nullptr;  // idle windows, each one reference

// The caller's reference, or nil without a form factory.
TFormServices* AcquireDragWindow() {
  if (gPool && !gPool->empty()) {
    TFormServices* w = gPool->back();
    gPool->pop_back();
    return w;
  }
  // A drag window draws in software.
  const bool saved = NewFormsAccelerated;
  // The setting is global and read when a form is created, so it is put back on both the normal
  // and the exception path.
  NewFormsAccelerated = false;
  TFormServices* w = nullptr;
  try {
    w = CreateFormServices(fkDragImage, false);
  } catch (...) {
    NewFormsAccelerated = saved;
    throw;
  }
  NewFormsAccelerated = saved;
  return w;
}

// The caller's reference moves into the pool and its pointer is cleared; the window is only
// hidden.
void ReleaseDragWindow(TFormServices*& window) {
  if (!window) return;
  if (!gPool) gPool = new std::vector<TFormServices*>;
  gPool->push_back(window);
  if (IsFormShown(window)) window->EndModal(1);
  window = nullptr;
}

TSize ImageSize(TRefObject* image) {
  if (image && image->Is<TImage>()) {
    auto* i = static_cast<TImage*>(image);
    return TSize{i->Width(), i->Height()};
  }
  return TSize{};
}

}  // namespace

TDragForm::TDragForm(TRefObject* image) : PendingImage(image) {}

void TDragForm::Destroy() {
  ReleaseDragWindow(Window);
  if (TRefObject* image = PendingImage) {
    PendingImage = nullptr;
    TRefObject::Free(image);
  }
  TRefObject::Destroy();
}

void TDragForm::SetImage(TRefObject* image) {
  if (TRefObject* old = PendingImage) {
    PendingImage = nullptr;
    TRefObject::Free(old);
  }
  PendingImage = image;
  ApplyImage();
}

void TDragForm::ApplyImage() {
  if (!PendingImage) {
    Size = TSize{};
    if (IsFormShown(Window)) Window->EndModal(1);
    return;
  }
  Size = ImageSize(PendingImage);
  if (!Window) return;
  TRefObject* image = PendingImage;
  // The window owns the image from here on. Running ApplyImage again without a new image would
  // take the empty field for no image and reset Size, which is why EnsureWindow returns early once
  // a window exists.
  PendingImage = nullptr;
  Window->SetWindowImage(image, true, 256);
  if (IsFormShown(Window)) Reposition();
}

void TDragForm::EnsureWindow() {
  if (Window) return;
  Window = AcquireDragWindow();
  if (Window) ApplyImage();
}

void TDragForm::Reposition() {
  if (!Window) return;
  TRect wanted;
  // Centre 100 and width 41 give left 80 and right 121: the odd pixel falls on the right.
  wanted.left = Pos.x - Size.cx / 2;
  wanted.top = Pos.y - Size.cy / 2;
  wanted.right = wanted.left + Size.cx;
  wanted.bottom = wanted.top + Size.cy;
  TRect current;
  GetFormBounds(Window, current);
  // Two empty rectangles count as equal wherever they lie, which saves a pointless SetBounds.
  const auto empty = [](const TRect& r) { return r.right <= r.left || r.bottom <= r.top; };
  if (current == wanted || (empty(current) && empty(wanted))) return;
  Window->SetBounds(wanted);
}

void TDragForm::MoveToPoint(TPoint point, bool show) {
  Pos = point;
  if (show) {
    EnsureWindow();
    Reposition();
    // Without an image the size is zero and the window stays hidden, though Pos is kept.
    if (Window && !IsFormShown(Window) && Size.cx > 0 && Size.cy > 0) Window->ShowPopup(nullptr);
  } else if (IsFormShown(Window)) {
    Window->EndModal(1);
  }
}

void TDragForm::MoveTo(int32_t x, int32_t y) { MoveToPoint(TPoint{x, y}, IsShown()); }

void TDragForm::Show() {
  if (!IsShown()) MoveToPoint(Pos, true);
}

bool TDragForm::IsShown() { return Window && IsFormShown(Window); }

int32_t DragWindowPoolCount() { return gPool ? static_cast<int32_t>(gPool->size()) : 0; }

// Windows still held by a live form are not in the pool and are not released here.
void FinalizeDragForms() {
  if (!gPool) return;
  for (TFormServices* w : *gPool) TRefObject::Free(w);
  delete gPool;
  gPool = nullptr;
}

}  // namespace qv
