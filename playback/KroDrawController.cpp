#include "playback/KroDrawController.h"

#include <utility>

#include "core/Log.h"
#include "render3d/Screen3D.h"
#include "slide_render/Drawer3D.h"

namespace qv {

void TDeviceKilledMessenger2::Destroy() {
  if (Owner) {
    Owner->FScreen = nullptr;
    Owner->FMessenger = nullptr;
  }
  TRefObject::Destroy();
}

TKroDrawController::TKroDrawController(T3DScreen* screen) : FScreen(screen) {
  if (FScreen) TRefObject::AddRef(FScreen);
  FMessenger = Create<TDeviceKilledMessenger2>(this);
  FLock = MakeRef<TCriticalSection>();
}

void TKroDrawController::Destroy() {
  FLock = nullptr;
  TRefObject::Free(std::exchange(FListener, nullptr));
  // The drawer goes while the screen it draws on is still held.
  TRefObject::Free(std::exchange(FDrawer, nullptr));
  if (FScreen) TRefObject::Release(std::exchange(FScreen, nullptr));
  if (FMessenger) TRefObject::Free(FMessenger);  // clears FMessenger
  TRefObject::Destroy();
}

void TKroDrawController::InitDrawer() {
  if (!FScreen) return;
  if (!FDrawer) {
    FDrawer = Create<T3DDrawer>(FScreen);
    TRefObject::Free(std::exchange(FListener, nullptr));
    FListener = Create<TScreenEvent>(FScreen);
    FListener->Callback = TMethod<void(T3DScreen*, int32_t, int32_t)>::Bind<&TKroDrawController::RndLost>(this);
  }
  FDrawer->CreateShaders();
  FInited.store(true);
  // A new drawer has drawn nothing yet.
  FRedraw.store(true);
}

TRect TKroDrawController::GetRect() {
  FLock->Enter();
  const TRect r = FRect;
  FLock->Leave();
  return r;
}

void TKroDrawController::SetRect(const TRect& rect) {
  FLock->Enter();
  FRect = rect;
  FLock->Leave();
}

int32_t TKroDrawController::GetState() {
  int32_t state = 0;
  if (FScreen && FScreen->IsReady()) state |= dsReady;
  // A redraw is read once; a drawer just made asks for one as well (see InitDrawer), so
  // that a pass whose picture did not change can skip its draw.
  if (FRedraw.exchange(false) && FScreen && FDrawer) state |= dsRedraw;
  if (FLost.load()) state |= dsLost;
  // Bit 1 once per (re)initialisation: after InitDrawer, and after a loss once the
  // device is usable again.
  if (FDrawer && FDrawer->Screen && FDrawer->Screen->IsReady()) {
    const bool wasLost = FLost.exchange(false);
    if (wasLost) GetGlobalLog()->Log(u"TKroDrawController.GetState: Inited, not Reinited");
    if (FInited.exchange(false) || wasLost) state |= dsReinited;
  }
  return state;
}

bool TKroDrawController::Draw(TDrawItem* item, const TScreenView& view) {
  if (!FDrawer || !FDrawer->Screen) return false;
  // Inside a paint of the host's form this only nests in the frame already begun.
  T3DScreen* screen = FDrawer->Screen;
  const bool began = screen->BeginDraw();
  const bool ok = began && FDrawer->Draw(item, view);
  screen->EndDraw(false);
  return ok;
}

void TKroDrawController::RndLost(T3DScreen*, int32_t code, int32_t) {
  if (code != 1) return;
  FLost.store(true);
  GetGlobalLog()->Log(u"TKroDrawController.RndLost");
}

}  // namespace qv
