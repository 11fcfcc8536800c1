// Drag and drop. Drops from other programs reach a form through its drop target
// (TDragDropTarget; TWinDragDropTarget over the window layer's drop registration).
// Drags inside the program run through the one TDragDropManager: a drag carries a
// payload and an optional image in a floating form, follows the source control's
// mouse notifications (the source holds the mouse capture while its button is down)
// and ends with a drop on a registered helper or a cancel.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "controls/DrawFrame.h"
#include "core/Events.h"
#include "core/Geometry.h"
#include "platform/DropTargets.h"

namespace qv {

class TDragForm;
class TFrameControl;
class TDragDropManager;

// ---- Drops from other programs ------------------------------------------------------

// Data kinds of HasFormat.
enum : int32_t { dkFiles = 1, dkImage = 2, dkText = 3 };
// Effect bits and indexes: bit (1 shl index).
enum : uint8_t { deCopyBit = 1, deMoveBit = 2, deLinkBit = 4 };
enum : int32_t { deCopy = 0, deMove = 1, deLink = 2 };
// Phase of a drop target.
enum : uint8_t { dpNone = 0, dpEntered = 1, dpOver = 2, dpDropped = 3 };

class TDragDropTarget;

struct TDragOverInfo {
  uint8_t Shift = 0;    // the frame tree's shift bits
  uint8_t Allowed = 0;  // effect bits the source allows
  int32_t Effect = 0;   // the chosen effect index; the handler may change it
};

using TDragOverEvent =
    TMethod<bool(TDragDropTarget* target, TPoint screen, TPoint client, TDragOverInfo& info)>;
using TDropEvent = TMethod<bool(TDragDropTarget* target, TPoint screen, TPoint client, uint8_t shift,
                                uint8_t allowed, int32_t& effect)>;
using TDragLeaveEvent = TMethod<void(TDragDropTarget* target)>;

class TDragDropTarget : public TRefObject {
  QV_CLASS(TDragDropTarget, TRefObject)
 public:
  bool ShowDragImage = false;
  uint8_t AllowedEffects = 0;  // used without an OnDragOver handler
  uint8_t Phase = dpNone;
  TDragOverEvent OnDragOver;
  TDropEvent OnDrop;
  TDragLeaveEvent OnDragLeave;

  virtual void SetShowDragImage(bool show) { ShowDragImage = show; }
  virtual void SetAllowedEffects(uint8_t bits) { AllowedEffects = bits; }
  virtual void Detach() = 0;
  virtual bool HasFormat(int32_t kind) = 0;
  // Adds the dropped text's lines, or else the dropped file names; false when neither
  // can be read.
  virtual bool GetData(std::vector<std::u16string>& list) = 0;

 protected:
  void Destroy() override;
};

// The shell's drag-image helper of a window, where the desktop offers one.
class IDropImageHelper {
 public:
  virtual ~IDropImageHelper() = default;
  virtual void DragEnter(platform::HWND window, platform::IDataObject* data, platform::POINT pt,
                         uint32_t effect) = 0;
  virtual void DragOver(platform::POINT pt, uint32_t effect) = 0;
  virtual void DragLeave() = 0;
};
// Makes the drag-image helper of a new target; unset (as on this desktop): none.
using TDropImageHelperFactory = IDropImageHelper* (*)();
extern TDropImageHelperFactory DropImageHelperFactory;

class TWinDragDropTarget : public TDragDropTarget, public platform::IDropTarget {
  QV_CLASS(TWinDragDropTarget, TDragDropTarget)
 public:
  // Registers the window and asks for the drag-image helper.
  explicit TWinDragDropTarget(platform::HWND window);

  platform::HWND Window = 0;
  IDropImageHelper* DropHelper = nullptr;  // owned
  platform::IDataObject* DataObject = nullptr;
  bool HelperEntered = false;

  void SetWindow(platform::HWND window);
  void SetShowDragImage(bool show) override;
  void Detach() override { SetWindow(0); }
  bool HasFormat(int32_t kind) override;
  bool GetData(std::vector<std::u16string>& list) override;

  void DragEnter(platform::IDataObject* data, uint32_t keyState, platform::POINT screen, uint32_t& effect) override;
  void DragOver(uint32_t keyState, platform::POINT screen, uint32_t& effect) override;
  void DragLeave() override;
  void Drop(platform::IDataObject* data, uint32_t keyState, platform::POINT screen, uint32_t& effect) override;

 protected:
  void Destroy() override;

 private:
  void Over(uint32_t keyState, platform::POINT screen, uint32_t& effect);
  void LeaveHelper();
  TPoint ClientPoint(platform::POINT screen);
};

// The effect index for the allowed bits and the shift state: Ctrl copies, Alt or
// Ctrl+Shift links, otherwise a move, else a copy, else a link.
int32_t ChooseEffect(uint8_t allowed, uint8_t shift);
// The frame tree's shift bits of a drag's key state.
uint8_t DragKeyStateToShift(uint32_t keyState);
// A dropped text's lines: CR LF and LF CR are one break, two equal break characters
// two; a trailing break leaves an empty last line; the text ends at a zero.
void SplitDroppedText(const std::u16string& text, std::vector<std::u16string>& lines);

// Makes the drop target of a form given through its form services; nil for anything
// else. The window module installs one for forms with a window; before, none is made.
using TDropTargetFactory = TDragDropTarget* (*)(TObject* services);
extern TDropTargetFactory DropTargetFactory;
TDragDropTarget* WinDropTargetFactory(TObject* services);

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

void InitDragDrop();
void FinalizeDragDrop();

}  // namespace qv
