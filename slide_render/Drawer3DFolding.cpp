// The slide drawer: folding a frame into the output pass (the held fill, video and layer
// drawn only when something else touches the frame) and reading the frame back.
#include "slide_render/Drawer3D.h"

#include <cmath>

namespace qv {

// ---- folding ----

void T3DDrawer::BeginFolding(T3DSurface* frame) {
  DropHeld();
  FFoldTarget = frame;
  FClearTarget = nullptr;
  FFrameDrawn = 0;
  FFoldMissed = 0;
  FFoldSerial = frame ? frame->DrawSerial : 0;
}

bool T3DDrawer::EndFolding() {
  const bool intact = !FFoldMissed && (!FFoldTarget || Held.Empty() || FFoldTarget->DrawSerial == FFoldSerial);
  FFoldTarget = nullptr;
  FClearTarget = nullptr;
  FFrameDrawn = 0;
  FFoldMissed = 0;
  return intact;
}

bool T3DDrawer::Folding() const {
  return FFoldTarget && IsReady() && Screen->Renderer()->GetTargetSurface() == FFoldTarget;
}

void T3DDrawer::DeferClear(TFColorA color) {
  T3DSurface* s = IsReady() ? Screen->Renderer()->GetTargetSurface() : nullptr;
  // One clear waits at a time: another layer's stays with that layer.
  if (!FFoldTarget || !s || FClearTarget) {
    Screen->Clear(color, false);
    return;
  }
  FClearTarget = s;
  FClearColor = color;
  FClearSerial = s->DrawSerial;
}

void T3DDrawer::ResolveClear(bool needed) {
  if (!FClearTarget || !IsReady() || Screen->Renderer()->GetTargetSurface() != FClearTarget) return;
  if (FClearTarget->DrawSerial != FClearSerial) FFoldMissed = 1;
  FClearTarget = nullptr;
  if (needed) Screen->Clear(FClearColor, false);
}

void T3DDrawer::Touch() {
  ResolveClear(true);
  if (!Folding()) return;
  FFrameDrawn = 1;
  DrawHeld();
}

void T3DDrawer::DropHeld() {
  if (Held.Layer && FramePool) FramePool->Release(Held.Layer);
  Held = THeldFrame{};
}

void T3DDrawer::DrawHeld(bool layerToo) {
  if (Held.Empty() || !IsReady()) {
    DropHeld();
    return;
  }
  TScreenView saved;
  Screen->GetView(saved);
  if (Held.HasFill) Screen->Clear(Held.Fill, false);
  if (Held.Video) {
    Screen->SetView(Held.VideoView);
    DrawPlainVideo(Held.Video.Get(), Held.Corners, Held.TexY, Held.TexC, Held.Coef, 0xFFFFFFFF);
  }
  if (Held.Layer && layerToo) CompositeLayer(Held.Layer, Held.LayerColor, Held.LayerOffset, TColorGradeParams{});
  Screen->SetView(saved);
  if (layerToo) {
    DropHeld();
  } else {
    Held.HasFill = 0;
    Held.Video = nullptr;
  }
}

bool T3DDrawer::TexelForTexel(const T3DPoint* corners, const TFloatRect& crop, TPoint& offset) const {
  if (!IsReady()) return false;
  auto whole = [](float v) { return std::fabs(v - std::nearbyint(v)) < 1e-3f; };
  if (!whole(crop.left) || !whole(crop.top) || !whole(crop.right) || !whole(crop.bottom)) return false;
  TFloatPoint p[4];
  for (int i = 0; i < 4; ++i)
    if (!Screen->Renderer()->ProjectPoint(corners[i], p[i])) return false;
  const float w = crop.right - crop.left, h = crop.bottom - crop.top;
  const TFloatPoint want[4] = {p[0], {p[0].x + w, p[0].y}, {p[0].x, p[0].y + h}, {p[0].x + w, p[0].y + h}};
  for (int i = 0; i < 4; ++i)
    if (std::fabs(p[i].x - want[i].x) > 1e-3f || std::fabs(p[i].y - want[i].y) > 1e-3f) return false;
  if (!whole(p[0].x) || !whole(p[0].y)) return false;
  offset = TPoint{int32_t(std::lround(crop.left - p[0].x)), int32_t(std::lround(crop.top - p[0].y))};
  return true;
}

// Whether the projected quad (corners top-left, top-right, bottom-left, bottom-right)
// holds every pixel of the current target.
bool T3DDrawer::CoversTarget(const T3DPoint* corners) const {
  if (!IsReady()) return false;
  T3DSurface* s = Screen->Renderer()->GetTargetSurface();
  if (!s) return false;
  const TSize size = s->GetSize();
  TFloatPoint p[4];
  const int order[4] = {0, 1, 3, 2};
  for (int i = 0; i < 4; ++i)
    if (!Screen->Renderer()->ProjectPoint(corners[order[i]], p[i])) return false;
  const TFloatPoint box[4] = {{0, 0}, {float(size.cx), 0}, {float(size.cx), float(size.cy)}, {0, float(size.cy)}};
  // Every corner of the target on the inner side of every edge (either winding).
  double sign = 0;
  for (int i = 0; i < 4; ++i) {
    const TFloatPoint& a = p[i];
    const TFloatPoint& b = p[(i + 1) % 4];
    for (const TFloatPoint& q : box) {
      const double cross = double(b.x - a.x) * (q.y - a.y) - double(b.y - a.y) * (q.x - a.x);
      if (std::fabs(cross) < 1e-3) continue;
      if (sign == 0) sign = cross > 0 ? 1 : -1;
      if (cross * sign < 0) return false;
    }
  }
  return sign != 0;
}

// A bitmap of the back buffer's format, size and one-block rows takes the frame in one
// read (the surface decides); any other goes through the converting copy.
bool T3DDrawer::ReadBack(TBitmap* bitmap) {
  if (Offscreen != 1) return true;
  if (!Screen || !Screen->Renderer() || !bitmap) return false;
  T3DSurface* back = nullptr;
  if (!Screen->Renderer()->GetBackBuffer(back) || !back) return false;
  return back->CopyToBitmap(bitmap);
}

TImage* T3DDrawer::CaptureImage() {
  if (!IsReady() || !ImageFromBitmapHook) return nullptr;
  const TRect r = Screen->GetTargetRect();
  if (RectWidth(r) < 1 || RectHeight(r) < 1) return nullptr;
  TSysBitmap* bitmap = CreateSysBitmap(RectWidth(r), RectHeight(r), pfA8R8G8B8);
  T3DSurface* back = nullptr;
  if (!bitmap || !Screen->Renderer()->GetBackBuffer(back) || !back || !back->CopyToBitmap(bitmap)) {
    TRefObject::Free(bitmap);
    return nullptr;
  }
  return ImageFromBitmapHook(bitmap, true, u"");
}

}  // namespace qv
