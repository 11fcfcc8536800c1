#include "project/KroUndo.h"

#include "core/Events.h"
#include "project/IniUndo.h"

namespace qv {

void TAbstractKroUndo::Destroy() {
  if (TEvents* hub = std::exchange(Hub, nullptr)) {
    hub->Notify(0, 0);
    hub->Free();
  }
  OnChange = TChangeCallback();
  TRefObject::Destroy();
}

int32_t TAbstractKroUndo::GetStepCount() { return Store ? Store->StepCount() : 0; }

int32_t TAbstractKroUndo::SnapshotAndNotify() {
  Snapshot();
  NotifyHub(1);
  return Store ? Store->CurrentStep() : -1;
}

bool TAbstractKroUndo::NotifyHub(int32_t eventId) { return Hub && Hub->Notify(eventId, 0); }

void TAbstractKroUndo::ReportChange(bool modified) {
  if (OnChange) OnChange(this, modified);
}

}  // namespace qv
