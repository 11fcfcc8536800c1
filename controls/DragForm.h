// The picture that follows the mouse during a drag inside the program: a small popup
// form centred on a point, taken from a pool of such forms so repeated drags reuse
// their windows. Windows here have no per-pixel alpha: the form shows the image over
// its own colour.
#pragma once
#include <cstdint>

#include "core/Geometry.h"
#include "core/RefObject.h"

namespace qv {

class TFormServices;

class TDragForm : public TRefObject {
  QV_CLASS(TDragForm, TRefObject)
 public:
  // Takes over the caller's reference on the image (nil allowed).
  explicit TDragForm(TRefObject* image);

  TFormServices* Window = nullptr;
  TRefObject* PendingImage = nullptr;  // owned until a window takes it
  TPoint Pos;                          // the window's centre on the screen
  TSize Size;                          // of the current image; (0, 0) without one

  // Takes over the caller's reference on the image.
  void SetImage(TRefObject* image);
  // Keeps the shown or hidden state.
  void MoveTo(int32_t x, int32_t y);
  void MoveToPoint(TPoint point, bool show);
  void Show();
  bool IsShown();

 protected:
  void Destroy() override;

 private:
  void ApplyImage();
  void EnsureWindow();
  void Reposition();
};

// How many windows wait in the pool (for tests).
int32_t DragWindowPoolCount();
// Releases the pooled windows.
void FinalizeDragForms();

}  // namespace qv
