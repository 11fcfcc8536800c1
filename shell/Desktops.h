// Desktop-switch notification: hooks told on the main thread when the system
// switches desktops. The system event does not exist on this platform, so the
// hooks are kept but never told.
#pragma once
#include "shell/Application.h"

namespace qv {

class TDesktopChangeHook : public TRefObject {
  QV_CLASS(TDesktopChangeHook, TRefObject)
 public:
  // The first hook tries to install the system event hook; a failure leaves it
  // uninstalled and a later hook tries again.
  TDesktopChangeHook();
  TDesktopChangeHook* Next = nullptr;
  TNotifyEvent Callback;

 protected:
  void Destroy() override;
};

// True once the system event hook is installed.
bool DesktopSwitchHookInstalled();

void InitDesktops();
void FinalizeDesktops();

}  // namespace qv
