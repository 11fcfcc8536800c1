// The undo object a project document carries. Editors mark what they changed (a
// slide, [Main], a section by name) and ask for a snapshot; the undo reports every
// recorded change to its owner through the change callback. A new project has a
// TDumbUndo, which records nothing.
#pragma once
#include <cstdint>
#include <string>

#include "core/RefObject.h"

namespace qv {

class TEvents;
class TIniUndo;

class TAbstractKroUndo : public TRefObject {
  QV_CLASS(TAbstractKroUndo, TRefObject)
 public:
  using TChangeCallback = TMethod<void(TAbstractKroUndo* undo, bool modified)>;

  // Sends event 0 to the hub and releases it.
  void Destroy() override;

  virtual int32_t GetStepCount();
  virtual void Snapshot() = 0;
  virtual void GoToStep(int32_t step) = 0;
  virtual bool Undo() { return false; }
  virtual bool Redo() { return false; }
  virtual void MarkSection(const std::u16string& name) = 0;
  virtual void MarkSlide(int32_t index) = 0;
  virtual void MarkAll() = 0;

  void MarkMain() { MainChanged = true; }
  // Snapshot, then event 1 to the hub; the store's current step (-1 without one).
  int32_t SnapshotAndNotify();
  // True when a handler took the event.
  bool NotifyHub(int32_t eventId);
  void ReportChange(bool modified);

  bool MainChanged = false;
  TIniUndo* Store = nullptr;  // nil here; owned by a recording undo
  TEvents* Hub = nullptr;     // one reference, released at clean-up
  TChangeCallback OnChange;
};

class TDumbUndo : public TAbstractKroUndo {
  QV_CLASS(TDumbUndo, TAbstractKroUndo)
 public:
  int32_t GetStepCount() override { return 0; }
  void Snapshot() override {}
  void GoToStep(int32_t) override {}
  void MarkSection(const std::u16string&) override {}
  void MarkSlide(int32_t) override {}
  void MarkAll() override {}
};

}  // namespace qv
