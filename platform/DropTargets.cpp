// SDL's drop events collected per window into one drop for the window's target.
#include "platform/DropTargets.h"

#include <SDL2/SDL.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/NativeWindows.h"
#include "platform/NativeWindowsInternal.h"

namespace qv::platform {

namespace {

class TDropData : public IDataObject {
 public:
  std::vector<std::string> Files;
  std::vector<std::string> Texts;

  bool QueryGetData(uint16_t format) override {
    if (format == CF_HDROP) return !Files.empty();
    if (format == CF_UNICODETEXT) return !Texts.empty();
    return false;
  }
  uint32_t DragQueryFile(uint32_t index, std::string* name) override {
    if (index == 0xFFFFFFFFu) return static_cast<uint32_t>(Files.size());
    if (index >= Files.size()) return 0;
    if (name) *name = Files[index];
    return static_cast<uint32_t>(Files[index].size());
  }
  bool GetText(std::string& text) override {
    text.clear();
    for (size_t i = 0; i < Texts.size(); ++i) {
      if (i) text += '\n';
      text += Texts[i];
    }
    return !Texts.empty();
  }
};

struct TDropState {
  std::mutex Lock;
  std::map<HWND, IDropTarget*> Targets;
  std::map<uint32_t, TDropData> Pending;  // by SDL window id
};

TDropState& DState() {
  static TDropState* s = new TDropState;
  return *s;
}

IDropTarget* TargetOf(HWND window) {
  TDropState& s = DState();
  std::lock_guard<std::mutex> g(s.Lock);
  auto it = s.Targets.find(window);
  if (it == s.Targets.end()) return nullptr;
  if (!IsWindow(window)) {
    s.Targets.erase(it);
    return nullptr;
  }
  return it->second;
}

uint32_t DragKeyState() {
  const SDL_Keymod mod = SDL_GetModState();
  const uint32_t buttons = SDL_GetMouseState(nullptr, nullptr);
  uint32_t keys = 0;
  if (buttons & SDL_BUTTON_LMASK) keys |= MK_LBUTTON;
  if (buttons & SDL_BUTTON_RMASK) keys |= MK_RBUTTON;
  if (buttons & SDL_BUTTON_MMASK) keys |= MK_MBUTTON;
  if (mod & KMOD_SHIFT) keys |= MK_SHIFT;
  if (mod & KMOD_CTRL) keys |= MK_CONTROL;
  if (mod & KMOD_ALT) keys |= MK_ALT;
  return keys;
}

// The drop as the target sees it: enter and over, then the drop when the last over
// took an effect, else a leave.
void Deliver(uint32_t windowId, TDropData& data) {
  const HWND window = WindowOfNative(SDL_GetWindowFromID(windowId));
  IDropTarget* target = window ? TargetOf(window) : nullptr;
  if (!target || (data.Files.empty() && data.Texts.empty())) return;
  POINT pt;
  SDL_GetGlobalMouseState(&pt.x, &pt.y);
  const uint32_t keys = DragKeyState();
  // Another program's drop may be copied, moved or linked.
  constexpr uint32_t kAllowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  uint32_t effect = kAllowed;
  target->DragEnter(&data, keys, pt, effect);
  // The target may have revoked itself while it answered.
  if (TargetOf(window) != target) return;
  effect = kAllowed;
  target->DragOver(keys, pt, effect);
  if (TargetOf(window) != target) return;
  if ((effect & kAllowed) == 0) {
    target->DragLeave();
    return;
  }
  effect = kAllowed;
  target->Drop(&data, keys, pt, effect);
}

}  // namespace

bool RegisterDragDrop(HWND window, IDropTarget* target) {
  if (!target || !IsWindow(window)) return false;
  TDropState& s = DState();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.Targets.emplace(window, target).second;
}

bool RevokeDragDrop(HWND window) {
  TDropState& s = DState();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.Targets.erase(window) > 0;
}

namespace native {

bool HandleDropEvent(const SDL_Event& ev) {
  TDropState& s = DState();
  const uint32_t id = ev.drop.windowID;
  switch (ev.type) {
    case SDL_DROPBEGIN: {
      std::lock_guard<std::mutex> g(s.Lock);
      s.Pending[id] = TDropData{};
      return true;
    }
    case SDL_DROPFILE:
    case SDL_DROPTEXT: {
      // The event's text is ours to free, kept or not.
      if (ev.drop.file) {
        std::lock_guard<std::mutex> g(s.Lock);
        TDropData& d = s.Pending[id];
        (ev.type == SDL_DROPFILE ? d.Files : d.Texts).emplace_back(ev.drop.file);
        SDL_free(ev.drop.file);
      }
      return true;
    }
    case SDL_DROPCOMPLETE: {
      TDropData data;
      {
        std::lock_guard<std::mutex> g(s.Lock);
        auto it = s.Pending.find(id);
        if (it == s.Pending.end()) return true;
        data = std::move(it->second);
        s.Pending.erase(it);
      }
      // Outside the lock: the target may run a loop that takes the next drop.
      Deliver(id, data);
      return true;
    }
    default: return false;
  }
}

}  // namespace native

}  // namespace qv::platform
