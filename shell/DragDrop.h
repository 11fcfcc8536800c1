// Drops from other programs: they reach a form through its drop target
// (TDragDropTarget; TWinDragDropTarget over the window layer's drop registration), which
// chooses the effect from the modifier keys and reads the dropped text or file names.
// Drags inside the program are the frame controls' (controls/DragDropManager.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Events.h"
#include "core/Geometry.h"
#include "platform/DropTargets.h"

namespace qv {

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
// else. The controls install one for forms with a window (WinDropTargetFactory);
// before, none is made.
using TDropTargetFactory = TDragDropTarget* (*)(TObject* services);
extern TDropTargetFactory DropTargetFactory;

}  // namespace qv
