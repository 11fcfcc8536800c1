// Drag and drop of the frame controls. Drags inside the program run through the one
// TDragDropManager: a drag carries a payload and an optional image in a floating form,
// follows the source control's mouse notifications (the source holds the mouse capture
// while its button is down) and ends with a drop on a registered helper or a cancel.
// Drops from other programs reach a form through the drop target (shell/DragDrop.h)
// that WinDropTargetFactory makes from the form's services.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/DrawFrame.h"
#include "core/Events.h"
#include "core/Geometry.h"
#include "shell/DragDrop.h"

namespace qv {

class TDragForm;
class TFrameControl;
class TDragDropManager;

// ---- Drags inside the program -------------------------------------------------------

class TDragDropData;
using TDragDataChanged = TMethod<void(TDragDropData* data)>;

class TDragDropData : public TRefObject {
  QV_CLASS(TDragDropData, TRefObject)
 public:
  std::vector<TRefObject*> Items;  // owned
  TFrameControl* Source = nullptr;
  TRefObject* Image = nullptr;  // owned; nil for none
  TDragDataChanged OnChanged;
  TPoint ImagePos;  // the image's top-left on the screen when the drag started

  // Takes over the caller's reference on the image.
  void SetImage(TRefObject* image, TPoint position);

 protected:
  void Destroy() override;
};

class TDragDropDataEx : public TDragDropData {
  QV_CLASS(TDragDropDataEx, TDragDropData)
};

// A copy of a frame mouse record, position included.
class TMouseDataEx : public TFrameMouseData {
  QV_CLASS(TMouseDataEx, TFrameMouseData)
 public:
  void CopyFrom(const TFrameMouseData& other);
};

// Phases of TDragDropHelper.DragOver.
enum : int32_t { dhEnter = 0, dhOver = 1, dhLeave = 2 };

// A drop handler of one control. Registered with the manager it makes the control's
// root a place to drop on; it leaves the manager when it or its control goes.
class TDragDropHelper : public TEventHandler {
  QV_CLASS(TDragDropHelper, TEventHandler)
 public:
  TDragDropHelper(TFrameControl* control, TDragDropManager* manager);

  TFrameControl* Control = nullptr;
  TDragDropManager* Manager = nullptr;

  virtual bool Accepts(TDragDropData* data, TFrameMouseData* mouse) = 0;
  // Answers the effect shown.
  virtual int32_t DragOver(TDragDropData* data, TFrameMouseData* mouse, int32_t phase) = 0;
  virtual void Drop(TDragDropData* data, TFrameMouseData* mouse, bool cancelled) = 0;
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

 protected:
  void Destroy() override;
};

using TDragEndEvent =
    TMethod<void(TFrameControl* target, TDragDropData* data, TFrameMouseData* mouse, bool cancelled)>;
using TDragMoveEvent =
    TMethod<void(TFrameControl* target, TDragDropData* data, TFrameMouseData* mouse, int32_t effect)>;

class TDragDropManager : public TEventHandler {
  QV_CLASS(TDragDropManager, TEventHandler)
 public:
  std::vector<TDragDropHelper*> Helpers;  // not counted
  TDragDropHelper* Target = nullptr;
  TDragDropData* Data = nullptr;
  TDragEndEvent OnEnd;
  TDragMoveEvent OnDragOver;
  TMouseDataEx* StartMouse = nullptr;
  TMouseDataEx* LastMouse = nullptr;
  std::vector<TFrameControl*> Roots;  // most recently focused first; not counted
  bool Moved = false;
  TDragForm* DragForm = nullptr;

  // Starts a drag from the source and answers its payload (not the caller's
  // reference) to fill. A drag still running is cancelled first.
  TDragDropData* StartDrag(TFrameControl* source, TFrameMouseData* mouse, TDragMoveEvent onDragOver,
                           TDragEndEvent onEnd);
  TDragDropData* StartDragFrom(TFrameControl* source, TFrameMouseData* mouse, TDragMoveEvent onDragOver,
                               TDragEndEvent onEnd) {
    return StartDrag(source, mouse, onDragOver, onEnd);
  }
  // Follows the drag to the mouse position over the control's tree.
  void TrackDrag(TFrameControl* control, TFrameMouseData* mouse) { UpdateTarget(control, mouse); }
  void EndDrag(TFrameControl* control, bool cancelled);
  bool IsDragging() const { return Data != nullptr; }

  void RegisterHelper(TDragDropHelper* helper);
  void UnregisterHelper(TDragDropHelper* helper);
  void HandleEvent(TObject* sender, int32_t value, int64_t param) override;

 protected:
  void Destroy() override;

 private:
  void UpdateTarget(TFrameControl* control, TFrameMouseData* mouse);
  void UpdateDragImage(TDragDropData* data);
  void AddRoot(TFrameControl* root);
  TDragDropHelper* FindTarget(TFrameMouseData* mouse);
};

// Makes the global manager on first use; unset: a plain TDragDropManager.
using TDragDropManagerFactory = TDragDropManager* (*)();
extern TDragDropManagerFactory DragDropManagerFactory;
TDragDropManager* GetDragDropManager();
TDragDropData* BeginControlDrag(TFrameControl* source, TFrameMouseData* mouse, TDragMoveEvent onDragOver,
                                TDragEndEvent onEnd);

// The drop target of a form with a window (TFormServices); nil for anything else.
TDragDropTarget* WinDropTargetFactory(TObject* services);

void InitDragDrop();
void FinalizeDragDrop();

}  // namespace qv
