/*
 * Receives drags from other programs for a window and answers which effect a drop would have. The
 * window layer calls DragEnter, DragOver, DragLeave and Drop on the registered target, which
 * passes them to the handlers and keeps the optional drag-image helper in step. The data object is
 * held only from entering until the leave or drop is handled, so HasFormat and GetData find
 * nothing outside that time.
 */
#include "shell/DragDrop.h"

#include <algorithm>

#include "core/Screen.h"
#include "core/UString.h"

namespace qv {

namespace pf = qv::platform;

TDropImageHelperFactory DropImageHelperFactory = nullptr;
TDropTargetFactory DropTargetFactory = nullptr;

void TDragDropTarget::Destroy() {
  Detach();
  TRefObject::Destroy();
}

int32_t ChooseEffect(uint8_t allowed, uint8_t shift) {
  // The modifiers are compared as a whole set, so Ctrl+Shift isn't taken for Ctrl. With copy and
  // move allowed (3), Ctrl gives a copy, while Ctrl+Shift finds no link bit and falls through to a
  // move.
  const uint8_t m = shift & (ssShift | ssAlt | ssCtrl);
  if (m == ssCtrl && (allowed & deCopyBit)) return deCopy;
  if ((m == ssAlt || m == (ssCtrl | ssShift)) && (allowed & deLinkBit)) return deLink;
  if (allowed & deMoveBit) return deMove;
  if (allowed & deCopyBit) return deCopy;
  return deLink;
}

uint8_t DragKeyStateToShift(uint32_t keyState) {
  uint8_t shift = 0;
  if (keyState & pf::MK_LBUTTON) shift |= ssLeft;
  if (keyState & pf::MK_RBUTTON) shift |= ssRight;
  if (keyState & pf::MK_SHIFT) shift |= ssShift;
  if (keyState & pf::MK_CONTROL) shift |= ssCtrl;
  if (keyState & pf::MK_MBUTTON) shift |= ssMiddle;
  if (keyState & pf::MK_ALT) shift |= ssAlt;
  return shift;
}

void SplitDroppedText(const std::u16string& text, std::vector<std::u16string>& lines) {
  // Without a zero, find answers npos and the minimum is the full size.
  const size_t end = std::min(text.find(u'\0'), text.size());
  size_t start = 0;
  for (size_t i = 0; i < end;) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n') {
      ++i;
      continue;
    }
    // In "a\r\n\r\nb" the first pair ends "a", the second ends an empty line, and "b" is added
    // after the loop.
    lines.push_back(text.substr(start, i - start));
    ++i;
    // The other break character right after makes one break with this one.
    if (i < end && (text[i] == u'\r' || text[i] == u'\n') && text[i] != c) ++i;
    start = i;
  }
  if (start < end || (end > 0 && (text[end - 1] == u'\r' || text[end - 1] == u'\n')))
    lines.push_back(text.substr(start, end - start));
}

TWinDragDropTarget::TWinDragDropTarget(pf::HWND window) {
  // The helper must exist before SetShowDragImage, which turns the image off without one.
  if (DropImageHelperFactory) DropHelper = DropImageHelperFactory();
  SetWindow(window);
  SetShowDragImage(true);
}

void TWinDragDropTarget::Destroy() {
  // Detaches the window first, so its registration is gone before the helper is deleted.
  TDragDropTarget::Destroy();
  delete DropHelper;
  DropHelper = nullptr;
}

void TWinDragDropTarget::SetWindow(pf::HWND window) {
  if (window == Window) return;
  if (Window) pf::RevokeDragDrop(Window);
  // Window is set again only when the registration succeeds. A nonzero Window therefore means
  // there is a registration to revoke, and a failed one can be retried with the same handle.
  Window = 0;
  if (window && pf::RegisterDragDrop(window, this)) Window = window;
}

void TWinDragDropTarget::SetShowDragImage(bool show) {
  // Without the desktop's helper there is nothing to show the image with.
  ShowDragImage = show && DropHelper;
}

bool TWinDragDropTarget::HasFormat(int32_t kind) {
  if (!DataObject) return false;
  switch (kind) {
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    case dkFiles: return DataObject->QueryGetData(pf::CF_HDROP) && DataObject->DragQueryFile(0xFFFFFFFFu, nullptr) > 0;
    case dkImage: return DataObject->QueryGetData(pf::CF_DIB);
    case dkText: return DataObject->QueryGetData(pf::CF_UNICODETEXT);
    default: return false;
  }
}

bool TWinDragDropTarget::GetData(std::vector<std::u16string>& list) {
  // Text wins when the source offers both text and files.
  if (HasFormat(dkText)) {
    std::string text;
    if (!DataObject->GetText(text)) return false;
    SplitDroppedText(UTF8ToUnicode(text), list);
    return true;
  }
  if (HasFormat(dkFiles)) {
    const uint32_t count = DataObject->DragQueryFile(0xFFFFFFFFu, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
      // Each name whole: a Linux path has no length limit a buffer could cut it to.
      std::string name;
      if (DataObject->DragQueryFile(i, &name) > 0) list.push_back(UTF8ToUnicode(name));
    }
    return true;
  }
  return false;
}

TPoint TWinDragDropTarget::ClientPoint(pf::POINT screen) {
  pf::POINT p = screen;
  if (Window) pf::ScreenToClient(Window, p);
  return TPoint{p.x, p.y};
}

void TWinDragDropTarget::Over(uint32_t keyState, pf::POINT screen, uint32_t& effect) {
  const uint8_t allowed = static_cast<uint8_t>(effect & 7);
  const uint8_t shift = DragKeyStateToShift(keyState);
  if (OnDragOver) {
    TDragOverInfo info;
    info.Shift = shift;
    info.Allowed = allowed;
    info.Effect = ChooseEffect(allowed, shift);
    Ref<TDragDropTarget> keep(this);
    const bool accepted = OnDragOver(this, TPoint{screen.x, screen.y}, ClientPoint(screen), info);
    // The index becomes its bit, so deMove (1) gives 2. A refusal, or an index outside 0 to 2 set
    // by the handler, gives 0, meaning no drop.
    effect = accepted && info.Effect >= 0 && info.Effect <= 2 ? 1u << info.Effect : 0;
  } else {
    const uint8_t both = allowed & AllowedEffects;
    // ChooseEffect answers a link even when no bit is set, so an empty overlap has to be caught
    // here.
    effect = both ? 1u << ChooseEffect(both, shift) : 0;
  }
  // HelperEntered records what the helper was last told. While it agrees with ShowDragImage only
  // moves are passed on; when they differ, because a drag began or the setting changed during it,
  // the helper is entered or left once.
  if (ShowDragImage == HelperEntered) {
    if (HelperEntered) DropHelper->DragOver(screen, effect);
  } else {
    HelperEntered = ShowDragImage;
    if (HelperEntered)
      DropHelper->DragEnter(Window, DataObject, screen, effect);
    else if (DropHelper)
      DropHelper->DragLeave();
  }
}

void TWinDragDropTarget::LeaveHelper() {
  if (!HelperEntered) return;
  HelperEntered = false;
  DropHelper->DragLeave();
}

void TWinDragDropTarget::DragEnter(pf::IDataObject* data, uint32_t keyState, pf::POINT screen, uint32_t& effect) {
  DataObject = data;
  Phase = dpEntered;
  Over(keyState, screen, effect);
}

void TWinDragDropTarget::DragOver(uint32_t keyState, pf::POINT screen, uint32_t& effect) {
  Phase = dpOver;
  Over(keyState, screen, effect);
}

void TWinDragDropTarget::DragLeave() {
  Phase = dpNone;
  Ref<TDragDropTarget> keep(this);
  if (OnDragLeave) OnDragLeave(this);
  // Cleared only after the handler, which may still want to read the data.
  DataObject = nullptr;
  LeaveHelper();
}

void TWinDragDropTarget::Drop(pf::IDataObject* data, uint32_t keyState, pf::POINT screen, uint32_t& effect) {
  Phase = dpDropped;
  DataObject = data;
  // Keeps the target alive to the end of the method even if the handler releases it.
  Ref<TDragDropTarget> keep(this);
  if (OnDrop) {
    const uint8_t allowed = static_cast<uint8_t>(effect & 7);
    const uint8_t shift = DragKeyStateToShift(keyState);
    int32_t index = ChooseEffect(allowed, shift);
    const bool accepted = OnDrop(this, TPoint{screen.x, screen.y}, ClientPoint(screen), shift, allowed, index);
    effect = accepted && index >= 0 && index <= 2 ? 1u << index : 0;
  } else {
    effect = 0;
  }
  DataObject = nullptr;
  LeaveHelper();
}

}  // namespace qv
