// The playback engine's handle on its host's drawing surface: the slide drawer on the
// host's 3D screen, the rectangle of the screen the show is drawn into, and the state
// bits that the screen's device-loss events and the host's redraw requests leave for
// the engine's next pass.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/Geometry.h"
#include "core/RefObject.h"
#include "core/Threads.h"

namespace qv {

class T3DDrawer;
class T3DScreen;
class TDrawItem;
class TKroDrawController;
class TScreenEvent;
struct TScreenView;

// State bits of TKroDrawController::GetState.
enum : int32_t { dsReinited = 1, dsLost = 2, dsRedraw = 4, dsReady = 8 };

// Freeing it clears its owner's screen and messenger links.
class TDeviceKilledMessenger2 : public TRefObject {
  QV_CLASS(TDeviceKilledMessenger2, TRefObject)
 public:
  explicit TDeviceKilledMessenger2(TKroDrawController* owner) : Owner(owner) {}
  void Destroy() override;
  TKroDrawController* Owner = nullptr;  // not counted
};

class TKroDrawController : public TRefObject {
  QV_CLASS(TKroDrawController, TRefObject)
 public:
  explicit TKroDrawController(T3DScreen* screen);
  void Destroy() override;

  // Makes the drawer on first use (listening to the screen's events from then on) and
  // always makes its shaders again.
  void InitDrawer();
  TRect GetRect();
  void SetRect(const TRect& rect);
  void RequestRedraw() { FRedraw.store(true); }
  // Bit 8 ready, 4 redraw, 2 lost, 1 (re)initialised; the one-shot flags are reset.
  int32_t GetState();
  // False without a drawer.
  bool Draw(TDrawItem* item, const TScreenView& view);
  void RndLost(T3DScreen* sender, int32_t code, int32_t value);

  T3DScreen* Screen() const { return FScreen; }
  T3DDrawer* Drawer() const { return FDrawer; }

 private:
  friend class TDeviceKilledMessenger2;
  T3DScreen* FScreen = nullptr;  // counted
  T3DDrawer* FDrawer = nullptr;  // owned
  TDeviceKilledMessenger2* FMessenger = nullptr;
  // Written by the screen's event handler, the viewer and the engine on different
  // threads: atomic, not guarded by the lock.
  std::atomic<bool> FRedraw{false};
  std::atomic<bool> FLost{false};
  std::atomic<bool> FInited{false};
  TRect FRect{0, 0, 0, 0};
  Ref<TCriticalSection> FLock;
  TScreenEvent* FListener = nullptr;  // owned
};

}  // namespace qv
