// Drops from other programs, in the OLE vocabulary the shell is written against: a
// window registers a drop target, and what SDL reports as one drop (a begin, the
// dropped files and texts, a complete) reaches that target as enter, over and drop
// (or leave when it refuses) at the pointer's position. SDL reports no movement while
// a drag passes over a window, so the whole sequence runs when the drop completes.
#pragma once
#include <cstdint>
#include <string>

#include "platform/Win32Messages.h"

namespace qv::platform {

constexpr uint32_t DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2, DROPEFFECT_LINK = 4;
// The key state of a drag: the mouse-key flags plus Alt.
constexpr uint32_t MK_ALT = 0x20;
constexpr uint16_t CF_DIB = 8, CF_UNICODETEXT = 13, CF_HDROP = 15;

// What was dropped; valid until the target's Drop or DragLeave returns.
class IDataObject {
 public:
  virtual ~IDataObject() = default;
  // CF_HDROP: at least one file; CF_UNICODETEXT: a text; CF_DIB never.
  virtual bool QueryGetData(uint16_t format) = 0;
  // index 0xFFFFFFFF: the number of files. Otherwise the length of the file's name in
  // bytes, the whole UTF-8 name in name when it is given (0 for a bad index).
  virtual uint32_t DragQueryFile(uint32_t index, std::string* name) = 0;
  // The dropped texts as one UTF-8 text, one line each; false without any.
  virtual bool GetText(std::string& text) = 0;
};

// effect: in, the effects the source allows; out, the one the target takes (0 refuses).
class IDropTarget {
 public:
  virtual ~IDropTarget() = default;
  virtual void DragEnter(IDataObject* data, uint32_t keyState, POINT screen, uint32_t& effect) = 0;
  virtual void DragOver(uint32_t keyState, POINT screen, uint32_t& effect) = 0;
  virtual void DragLeave() = 0;
  virtual void Drop(IDataObject* data, uint32_t keyState, POINT screen, uint32_t& effect) = 0;
};

// False for a bad window or one that has a target already. The target is not counted:
// its owner revokes it before it goes; a destroyed window loses its registration.
bool RegisterDragDrop(HWND window, IDropTarget* target);
bool RevokeDragDrop(HWND window);

}  // namespace qv::platform
