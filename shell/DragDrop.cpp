#include "shell/DragDrop.h"

#include <algorithm>

#include "controls/DragForm.h"
#include "controls/FormServices.h"
#include "controls/FrameControl.h"
#include "core/UString.h"
#include "imaging/Image.h"

namespace qv {

namespace pf = qv::platform;

// ---- Drop targets ---------------------------------------------------------------------

TDropImageHelperFactory DropImageHelperFactory = nullptr;
TDropTargetFactory DropTargetFactory = nullptr;

void TDragDropTarget::Destroy() {
  Detach();
  TRefObject::Destroy();
}

int32_t ChooseEffect(uint8_t allowed, uint8_t shift) {
  const uint8_t m = shift & (mbShift | mbAlt | mbCtrl);
  if (m == mbCtrl && (allowed & deCopyBit)) return deCopy;
  if ((m == mbAlt || m == (mbCtrl | mbShift)) && (allowed & deLinkBit)) return deLink;
  if (allowed & deMoveBit) return deMove;
  if (allowed & deCopyBit) return deCopy;
  return deLink;
}

uint8_t DragKeyStateToShift(uint32_t keyState) {
  uint8_t shift = 0;
  if (keyState & pf::MK_LBUTTON) shift |= mbLeft;
  if (keyState & pf::MK_RBUTTON) shift |= mbRight;
  if (keyState & pf::MK_SHIFT) shift |= mbShift;
  if (keyState & pf::MK_CONTROL) shift |= mbCtrl;
  if (keyState & pf::MK_MBUTTON) shift |= mbMiddle;
  if (keyState & pf::MK_ALT) shift |= mbAlt;
  return shift;
}

void SplitDroppedText(const std::u16string& text, std::vector<std::u16string>& lines) {
  const size_t end = std::min(text.find(u'\0'), text.size());
  size_t start = 0;
  for (size_t i = 0; i < end;) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n') {
      ++i;
      continue;
    }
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
  if (DropImageHelperFactory) DropHelper = DropImageHelperFactory();
  SetWindow(window);
  SetShowDragImage(true);
}

void TWinDragDropTarget::Destroy() {
  TDragDropTarget::Destroy();
  delete DropHelper;
  DropHelper = nullptr;
}

void TWinDragDropTarget::SetWindow(pf::HWND window) {
  if (window == Window) return;
  if (Window) pf::RevokeDragDrop(Window);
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
    case dkFiles: return DataObject->QueryGetData(pf::CF_HDROP) && DataObject->DragQueryFile(0xFFFFFFFFu, nullptr) > 0;
    case dkImage: return DataObject->QueryGetData(pf::CF_DIB);
    case dkText: return DataObject->QueryGetData(pf::CF_UNICODETEXT);
    default: return false;
  }
}

bool TWinDragDropTarget::GetData(std::vector<std::u16string>& list) {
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
    effect = accepted && info.Effect >= 0 && info.Effect <= 2 ? 1u << info.Effect : 0;
  } else {
    const uint8_t both = allowed & AllowedEffects;
    effect = both ? 1u << ChooseEffect(both, shift) : 0;
  }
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
  DataObject = nullptr;
  LeaveHelper();
}

void TWinDragDropTarget::Drop(pf::IDataObject* data, uint32_t keyState, pf::POINT screen, uint32_t& effect) {
  Phase = dpDropped;
  DataObject = data;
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

TDragDropTarget* WinDropTargetFactory(TObject* services) {
  if (!services || !services->Is<TFormServices>()) return nullptr;
  const pf::HWND window = static_cast<TFormServices*>(services)->GetWindowHandle();
  if (!window) return nullptr;
  auto* target = Create<TWinDragDropTarget>(window);
  if (!target->Window) {
    // The window has a target already, or is gone.
    TRefObject::Free(target);
    return nullptr;
  }
  return target;
}

// ---- Payload --------------------------------------------------------------------------

void TDragDropData::SetImage(TRefObject* image, TPoint position) {
  ImagePos = position;
  if (image == Image) {
    // The same image again: the caller's extra reference is not kept.
    if (image) TRefObject::Free(image);
    return;
  }
  TRefObject* old = Image;
  Image = image;
  if (old) TRefObject::Free(old);
  if (OnChanged) OnChanged(this);
}

void TDragDropData::Destroy() {
  for (TRefObject* item : Items)
    if (item) TRefObject::Free(item);
  Items.clear();
  if (TRefObject* image = Image) {
    Image = nullptr;
    TRefObject::Free(image);
  }
  TRefObject::Destroy();
}

void TMouseDataEx::CopyFrom(const TFrameMouseData& other) {
  Assign(other);
  X = other.X;
  Y = other.Y;
  ScreenPos = other.ScreenPos;
  Cursor = other.Cursor;
}

// ---- Helpers --------------------------------------------------------------------------

TDragDropHelper::TDragDropHelper(TFrameControl* control, TDragDropManager* manager)
    : Control(control), Manager(manager) {
  if (Control) Control->GetEvents()->Subscribe(fnDestroyed, this);
}

void TDragDropHelper::HandleEvent(TObject* sender, int32_t value, int64_t) {
  if (value != fnDestroyed || sender != Control) return;
  // The control goes: nothing is dropped on it any more.
  if (Manager) Manager->UnregisterHelper(this);
  Control = nullptr;
}

void TDragDropHelper::Destroy() {
  if (Manager) Manager->UnregisterHelper(this);
  Manager = nullptr;
  TEventHandler::Destroy();
}

// ---- Manager --------------------------------------------------------------------------

namespace {
constexpr int32_t kSourceEvents[] = {fnDestroyed, fnKeyBubble, fnMouse, fnFocusChanged};
}

TDragDropData* TDragDropManager::StartDrag(TFrameControl* source, TFrameMouseData* mouse,
                                           TDragMoveEvent onDragOver, TDragEndEvent onEnd) {
  if (Data) EndDrag(Data->Source, true);
  Data = Create<TDragDropDataEx>();
  Data->OnChanged = TDragDataChanged::Bind<&TDragDropManager::UpdateDragImage>(this);
  Data->Source = source;
  if (source) source->GetEvents()->SubscribeMany(kSourceEvents, 4, this);
  if (!StartMouse) StartMouse = Create<TMouseDataEx>();
  if (!LastMouse) LastMouse = Create<TMouseDataEx>();
  if (mouse) {
    StartMouse->CopyFrom(*mouse);
    LastMouse->CopyFrom(*mouse);
  }
  OnEnd = onEnd;
  OnDragOver = onDragOver;
  Moved = false;
  return Data;
}

void TDragDropManager::HandleEvent(TObject* sender, int32_t value, int64_t param) {
  if (!sender || !sender->Is<TFrameControl>()) return;
  auto* control = static_cast<TFrameControl*>(sender);
  Ref<TDragDropManager> keep(this);
  switch (value) {
    case fnMouse: {
      auto* mouse = NotifyObject<TFrameMouseData>(param);
      if (!mouse || !Data || control != Data->Source) return;
      if (mouse->Kind == mkMove)
        UpdateTarget(control, mouse);
      else if (mouse->Kind == mkDown || mouse->Kind == mkDoubleClick)
        EndDrag(control, true);
      else if (mouse->Kind == mkUp)
        EndDrag(control, !Moved);
      if (LastMouse) LastMouse->CopyFrom(*mouse);
      break;
    }
    case fnKeyBubble: {
      auto* key = NotifyObject<TKeyboardData>(param);
      if (!key || !Data || control != Data->Source) return;
      if (key->Kind == kkKeyDown && key->Key == 27) {
        EndDrag(control, true);
        key->Handled = true;
      }
      break;
    }
    case fnDestroyed: {
      const auto root = std::find(Roots.begin(), Roots.end(), control);
      if (root != Roots.end()) {
        Roots.erase(root);
        control->GetEvents()->UnsubscribeAll(this);
      }
      // A source that goes cancels its drag, a root one too.
      if (Data && control == Data->Source) EndDrag(control, true);
      break;
    }
    case fnFocusChanged: {
      const auto root = std::find(Roots.begin(), Roots.end(), control);
      if (root != Roots.end()) std::rotate(Roots.begin(), root, root + 1);
      break;
    }
    default: break;
  }
}

TDragDropHelper* TDragDropManager::FindTarget(TFrameMouseData* mouse) {
  for (TFrameControl* root : Roots)
    for (TDragDropHelper* h : Helpers) {
      TFrameControl* c = h->Control;
      if (!c || RootControlOf(c) != root || !c->GetVisible()) continue;
      const TPoint p = c->ScreenToClient(mouse->ScreenPos.x, mouse->ScreenPos.y);
      if (c->HitTest(p.x, p.y) && h->Accepts(Data, mouse)) return h;
    }
  return nullptr;
}

void TDragDropManager::UpdateTarget(TFrameControl* /*control*/, TFrameMouseData* mouse) {
  if (!Data || !mouse) return;
  Ref<TDragDropData> data(Data);
  TDragDropHelper* found = FindTarget(mouse);
  int32_t effect = 0;
  if (found && found == Target) {
    effect = found->DragOver(Data, mouse, dhOver);
  } else {
    if (TDragDropHelper* old = Target) {
      Target = nullptr;
      old->DragOver(Data, mouse, dhLeave);
    }
    Target = found;
    if (found) effect = found->DragOver(Data, mouse, dhEnter);
  }
  if (!Data) return;  // a helper ended the drag
  if (DragForm && StartMouse) {
    const int32_t x = Data->ImagePos.x + mouse->ScreenPos.x - StartMouse->ScreenPos.x;
    const int32_t y = Data->ImagePos.y + mouse->ScreenPos.y - StartMouse->ScreenPos.y;
    DragForm->MoveTo(x + DragForm->Size.cx / 2, y + DragForm->Size.cy / 2);
  }
  Moved = true;
  if (OnDragOver) OnDragOver(Target ? Target->Control : nullptr, Data, mouse, effect);
  if (LastMouse) LastMouse->CopyFrom(*mouse);
}

void TDragDropManager::EndDrag(TFrameControl* /*control*/, bool cancelled) {
  if (!Data) return;
  // Every end path runs once: a handler that ends the drag again finds it over.
  TDragDropData* data = Data;
  TDragDropHelper* target = Target;
  const TDragEndEvent onEnd = OnEnd;
  Data = nullptr;
  Target = nullptr;
  OnEnd = TDragEndEvent();
  Ref<TDragDropManager> keep(this);
  // The source's subscriptions go (the control named is the source in every caller).
  if (TFrameControl* source = data->Source; source && source->Events)
    for (int32_t id : kSourceEvents) source->Events->Unsubscribe(id, this);
  TFrameControl* result = nullptr;
  if (target) {
    target->Drop(data, LastMouse, cancelled);
    result = target->Control;
  }
  if (onEnd) onEnd(result, data, LastMouse, cancelled);
  data->SetImage(nullptr, TPoint{});
  TRefObject::Free(data);
}

void TDragDropManager::UpdateDragImage(TDragDropData* data) {
  if (data->Image) {
    if (!DragForm) DragForm = Create<TDragForm>(nullptr);
    TRefObject::AddRef(data->Image);
    DragForm->SetImage(data->Image);
    DragForm->MoveToPoint(TPoint{data->ImagePos.x + DragForm->Size.cx / 2, data->ImagePos.y + DragForm->Size.cy / 2},
                          true);
  } else if (TDragForm* form = DragForm) {
    DragForm = nullptr;
    TRefObject::Free(form);
  }
}

void TDragDropManager::AddRoot(TFrameControl* root) {
  if (!root || std::find(Roots.begin(), Roots.end(), root) != Roots.end()) return;
  Roots.push_back(root);
  root->GetEvents()->SubscribeMany({fnDestroyed, fnFocusChanged}, this);
}

void TDragDropManager::RegisterHelper(TDragDropHelper* helper) {
  if (!helper || std::find(Helpers.begin(), Helpers.end(), helper) != Helpers.end()) return;
  Helpers.push_back(helper);
  if (helper->Control) AddRoot(RootControlOf(helper->Control));
}

void TDragDropManager::UnregisterHelper(TDragDropHelper* helper) {
  std::erase(Helpers, helper);
  if (Target == helper) Target = nullptr;
}

void TDragDropManager::Destroy() {
  if (Data) EndDrag(Data->Source, true);
  for (TDragDropHelper* h : Helpers) h->Manager = nullptr;
  Helpers.clear();
  for (TFrameControl* root : Roots)
    if (root->Events) root->Events->UnsubscribeAll(this);
  Roots.clear();
  if (StartMouse) TRefObject::Free(StartMouse);
  if (LastMouse) TRefObject::Free(LastMouse);
  StartMouse = LastMouse = nullptr;
  if (DragForm) TRefObject::Free(DragForm);
  DragForm = nullptr;
  TEventHandler::Destroy();
}

TDragDropManagerFactory DragDropManagerFactory = nullptr;

namespace {
TDragDropManager* gManager = nullptr;
}

TDragDropManager* GetDragDropManager() {
  if (!gManager) gManager = DragDropManagerFactory ? DragDropManagerFactory() : Create<TDragDropManager>();
  return gManager;
}

TDragDropData* BeginControlDrag(TFrameControl* source, TFrameMouseData* mouse, TDragMoveEvent onDragOver,
                                TDragEndEvent onEnd) {
  return GetDragDropManager()->StartDragFrom(source, mouse, onDragOver, onEnd);
}

void InitDragDrop() { DropTargetFactory = WinDropTargetFactory; }

void FinalizeDragDrop() {
  if (TDragDropManager* m = gManager) {
    gManager = nullptr;
    TRefObject::Free(m);
  }
  FinalizeDragForms();
  DropTargetFactory = nullptr;
}

}  // namespace qv
