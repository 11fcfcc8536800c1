/*
 * Runs one drag at a time for the whole program. StartDrag makes the payload and subscribes the
 * manager to the source control, whose mouse moves then go through UpdateTarget to the helper
 * under the pointer and whose button release, key or destruction leads to EndDrag. Helpers and
 * root controls are held without references, so both are removed when their control is destroyed.
 * The payload reports image changes back to the manager, which creates, feeds or drops the
 * floating form. The last part makes drop targets for form windows.
 */
#include "controls/DragDropManager.h"

#include <algorithm>

#include "controls/DragForm.h"
#include "controls/FormServices.h"
#include "controls/FrameControl.h"
#include "imaging/Image.h"

namespace qv {

namespace pf = qv::platform;

// ---- Payload --------------------------------------------------------------------------

void TDragDropData::SetImage(TRefObject* image, TPoint position) {
  // The position is stored even when the image stays the same, but OnChanged fires only for a
  // different image, so a new position alone does not move the floating form.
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
  // OnChanged is not called here. EndDrag therefore clears the image through SetImage before it
  // frees the payload, which is what takes the floating form away.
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
  // Construction only subscribes to the control; the helper gets no drops until RegisterHelper is
  // called for it.
  if (Control) Control->GetEvents()->Subscribe(fnDestroyed, this);
}

void TDragDropHelper::HandleEvent(TObject* sender, int32_t value, int64_t) {
  if (value != fnDestroyed || sender != Control) return;
  // The control goes: nothing is dropped on it any more.
  if (Manager) Manager->UnregisterHelper(this);
  // Manager stays set, so Destroy unregisters a second time, which finds nothing to erase.
  Control = nullptr;
}

void TDragDropHelper::Destroy() {
  if (Manager) Manager->UnregisterHelper(this);
  Manager = nullptr;
  TEventHandler::Destroy();
}

// ---- Manager --------------------------------------------------------------------------

namespace {
// Shared by StartDrag and EndDrag, so that what is subscribed on the source is also what gets
// unsubscribed.
constexpr int32_t kSourceEvents[] = {fnDestroyed, fnKeyBubble, fnMouse, fnFocusChanged};
}

TDragDropData* TDragDropManager::StartDrag(TFrameControl* source, TFrameMouseData* mouse,
                                           TDragMoveEvent onDragOver, TDragEndEvent onEnd) {
  if (Data) EndDrag(Data->Source, true);
  Data = Create<TDragDropDataEx>();
  // Bound before the payload is handed out, so the first SetImage by the caller already brings up
  // the floating form.
  Data->OnChanged = TDragDataChanged::Bind<&TDragDropManager::UpdateDragImage>(this);
  Data->Source = source;
  if (source) source->GetEvents()->SubscribeMany(kSourceEvents, 4, this);
  // Both records are made once and reused by later drags; Destroy frees them.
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
  // Ending a drag runs foreign callbacks that may release the manager; this reference keeps its
  // fields valid until the handler returns.
  Ref<TDragDropManager> keep(this);
  switch (value) {
    case fnMouse: {
      auto* mouse = NotifyObject<TFrameMouseData>(param);
      if (!mouse || !Data || control != Data->Source) return;
      // A release drops only after at least one move; without one it was a plain click and ends as
      // cancelled. A further press during the drag also cancels it.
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
      // Destruction can come from a root, from the drag source or from a control that is both, so
      // the two checks are independent.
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
      // Moves the focused root to the front and keeps the order of the others: with A, B, C and
      // the focus going to C the list becomes C, A, B. FindTarget searches in this order.
      if (root != Roots.end()) std::rotate(Roots.begin(), root, root + 1);
      break;
    }
    default: break;
  }
}

// The first match wins: roots by latest focus, then helpers in the order of registration. Where
// controls of one root overlap, registration order decides, not which one lies on top. A helper
// that refuses the payload lets the search go on.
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
  // A helper may end the drag from inside DragOver, which frees the manager's reference; this one
  // keeps the payload alive for the rest of the call.
  Ref<TDragDropData> data(Data);
  TDragDropHelper* found = FindTarget(mouse);
  int32_t effect = 0;
  if (found && found == Target) {
    effect = found->DragOver(Data, mouse, dhOver);
  } else {
    if (TDragDropHelper* old = Target) {
      // Cleared before the leave call, so that an EndDrag made from inside it does not send Drop
      // to the helper being left.
      Target = nullptr;
      old->DragOver(Data, mouse, dhLeave);
    }
    Target = found;
    if (found) effect = found->DragOver(Data, mouse, dhEnter);
  }
  if (!Data) return;  // a helper ended the drag
  if (DragForm && StartMouse) {
    // The image keeps its offset from the pointer. With ImagePos.x 100, a start at 120 and the
    // mouse now at 150, the left edge is 130; MoveTo wants the centre, so a form 40 wide goes to
    // 150.
    const int32_t x = Data->ImagePos.x + mouse->ScreenPos.x - StartMouse->ScreenPos.x;
    const int32_t y = Data->ImagePos.y + mouse->ScreenPos.y - StartMouse->ScreenPos.y;
    DragForm->MoveTo(x + DragForm->Size.cx / 2, y + DragForm->Size.cy / 2);
  }
  Moved = true;
  // Called for each tracked move, also over no target, where the control is nil and the effect 0.
  if (OnDragOver) OnDragOver(Target ? Target->Control : nullptr, Data, mouse, effect);
  if (LastMouse) LastMouse->CopyFrom(*mouse);
}

void TDragDropManager::EndDrag(TFrameControl* /*control*/, bool cancelled) {
  if (!Data) return;
  // Every end path runs once: a handler that ends the drag again finds it over.
  TDragDropData* data = Data;
  // The state is moved to locals and the fields cleared before any callback runs, so a handler can
  // start a new drag without this call overwriting it.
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
  // Drop is called for a cancelled drag as well; the helper has to look at the flag. The control
  // is read afterwards, so it is nil if it was destroyed during the drop.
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
    // The form takes over one reference, and the payload must keep its own.
    TRefObject::AddRef(data->Image);
    DragForm->SetImage(data->Image);
    DragForm->MoveToPoint(TPoint{data->ImagePos.x + DragForm->Size.cx / 2, data->ImagePos.y + DragForm->Size.cy / 2},
                          true);
  } else if (TDragForm* form = DragForm) {
    DragForm = nullptr;
    TRefObject::Free(form);
  }
}

// A root stays listed after its last helper leaves, until it is destroyed or the manager goes.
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

// Clearing Target as well keeps a running drag from calling a helper that is gone.
void TDragDropManager::UnregisterHelper(TDragDropHelper* helper) {
  std::erase(Helpers, helper);
  if (Target == helper) Target = nullptr;
}

void TDragDropManager::Destroy() {
  // The drag ends while the helpers are still registered, so the current target hears of the
  // cancel. Then each helper's Manager is cleared, so that one destroyed later does not call back
  // into a freed manager.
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

// ---- Drop targets of forms -----------------------------------------------------------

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

void InitDragDrop() { DropTargetFactory = WinDropTargetFactory; }

// The manager goes first because releasing its floating form puts the window back in the pool,
// which FinalizeDragForms then empties.
void FinalizeDragDrop() {
  if (TDragDropManager* m = gManager) {
    gManager = nullptr;
    TRefObject::Free(m);
  }
  FinalizeDragForms();
  DropTargetFactory = nullptr;
}

}  // namespace qv
