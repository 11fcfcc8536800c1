/*
 * Links draw devices and renderers both ways: a renderer joins its device's list when constructed
 * and leaves it in Destroy, while a dying device clears the renderers' back pointers, so either
 * may go first. Changed bounds reach the renderers as back buffer resizes. Direct3D counts as
 * unavailable until a hook is installed.
 */
#include "render3d/Dev3DCore.h"

#include <algorithm>

namespace qv {

namespace {
bool NoDirect3D() { return false; }
}  // namespace

TDirect3DAvailableHook Direct3DAvailable = NoDirect3D;
TEngineFactoryHook EngineFactory = nullptr;
TCompileShaderSourceHook CompileShaderSource = nullptr;

void InitDev3DCore() { Direct3DAvailable = NoDirect3D; }

void TDrawDevice::Destroy() {
  for (TRefObject* listener : Listeners) TRefObject::Free(listener);
  Listeners.clear();
  // A renderer that outlives its device no longer touches it.
  for (T3DRenderer* r : Renderers) r->Device = nullptr;
  Renderers.clear();
  TRefObject::Destroy();
}

void TDrawDevice::SetBounds(const TRect& rect, const TPoint& origin, bool flag) {
  // Two empty rectangles count as equal whatever their coordinates, so moving an empty one resizes
  // nothing.
  bool same = rect == Bounds || (IsRectEmpty(rect) && IsRectEmpty(Bounds));
  if (same && origin == Origin && flag == Flag) return;
  Bounds = rect;
  Origin = origin;
  Flag = flag;
  // A renderer may leave the list while resizing; walk a copy.
  std::vector<T3DRenderer*> renderers = Renderers;
  for (T3DRenderer* r : renderers) r->ResizeBackBuffer();
}

TRect TDrawDevice::GetScreenRect() const {
  return TRect{Origin.x, Origin.y, Origin.x + RectWidth(Bounds), Origin.y + RectHeight(Bounds)};
}

T3DRenderer::T3DRenderer(TDrawDevice* device) : Device(device) {
  if (Device) Device->Renderers.push_back(this);
}

void T3DRenderer::Destroy() {
  // Device is already null if the device went first; its list must not be touched then.
  if (Device) {
    auto& list = Device->Renderers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    Device = nullptr;
  }
  TRefObject::Destroy();
}

}  // namespace qv
