#include "core/RefObject.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace qv {

const TGUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

TRefObject::TDebugNameHook TRefObject::DebugNameHook = nullptr;

namespace {
struct TLiveRegistry {
  std::mutex Lock;
  TRefObject* First = nullptr;
  TRefObject* Last = nullptr;
  std::size_t Count = 0;
};
// Never destroyed: objects may still be released during static destruction.
TLiveRegistry& Registry() {
  static TLiveRegistry* r = new TLiveRegistry;
  return *r;
}
}  // namespace

void* TRefObject::operator new(std::size_t size) {
  void* p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  std::memset(p, 0, size);
  return p;
}

void TRefObject::operator delete(void* p) { std::free(p); }

TRefObject::TRefObject() : FRefCount(1) {
  FFlags = rfConstructed;
  RegisterLiveObject(this);
}

TRefObject::~TRefObject() { UnregisterLiveObject(this); }

int32_t TRefObject::AddRef(TRefObject* obj) {
  if (!obj) return 0;
  return obj->FRefCount.fetch_add(1, std::memory_order_acq_rel) + 1;
}

bool TRefObject::TryAddRef(TRefObject* obj) {
  if (!obj) return false;
  int32_t n = obj->FRefCount.load(std::memory_order_acquire);
  while (n > 0)
    if (obj->FRefCount.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  return false;
}

int32_t TRefObject::Release(TRefObject* obj) {
  if (!obj) return 0;  // like AddRef: a nil reference is nothing to release
  int32_t n = obj->FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) {
    // Never put the reference back first: a count seen above 0 again could be taken
    // by TryAddRef on another thread while the object is being destroyed.
    obj->BeforeDestruction();
    obj->LastReferenceGone(1);
  }
  return n;
}

HRESULT TRefObject::QueryInterface(const TGUID& iid, void** out) {
  if (out) *out = nullptr;
  if (iid == IID_IUnknown) {
    AddRef(this);
    if (out) *out = this;
    return S_OK;
  }
  return E_NOINTERFACE;
}

void TRefObject::AfterConstruction() {
  if (RefCount() > 0) FFlags |= rfReferenced;
}

void TRefObject::Destroy() { FFlags |= rfDestroying; }

void TRefObject::SetDebugName(TRefObject* obj, const std::u16string& name) {
  if (!obj || obj->FDebugName == name) return;
  if (DebugNameHook) DebugNameHook(obj, name);
  obj->FDebugName = name;
}

namespace {
// Set by HandOverFromDestroy during the innermost Destroy of this thread.
thread_local bool tHandedOver = false;
}  // namespace

void TRefObject::HandOverFromDestroy() { tHandedOver = true; }

void TRefObject::Unref(int request) {
  if (request > 0) BeforeDestruction();
  int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n < 1) LastReferenceGone(request);
}

// Only the call that took the count to 0 gets here: a holder that dropped an earlier
// reference must not look at the count again, or two threads could both free it.
void TRefObject::LastReferenceGone(int request) {
  const bool outer = tHandedOver;  // a Destroy may free other objects
  tHandedOver = false;
  Destroy();
  const bool handedOver = tHandedOver;
  tHandedOver = outer;
  // The new owner may already have freed it.
  if (handedOver) return;
  if (!FDebugName.empty()) SetDebugName(this, std::u16string());
  // FreeInstance: the memory goes only when the count is exactly 0.
  if (request != 0 && FRefCount.load(std::memory_order_acquire) == 0) delete this;
}

void TRefObject::RegisterLiveObject(TRefObject* obj) {
  TLiveRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  obj->FPrevLive = r.Last;
  obj->FNextLive = nullptr;
  if (r.Last)
    r.Last->FNextLive = obj;
  else
    r.First = obj;
  r.Last = obj;
  ++r.Count;
}

void TRefObject::UnregisterLiveObject(TRefObject* obj) {
  TLiveRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  if (obj->FPrevLive)
    obj->FPrevLive->FNextLive = obj->FNextLive;
  else if (r.First == obj)
    r.First = obj->FNextLive;
  else
    return;  // not registered
  if (obj->FNextLive)
    obj->FNextLive->FPrevLive = obj->FPrevLive;
  else
    r.Last = obj->FPrevLive;
  obj->FPrevLive = obj->FNextLive = nullptr;
  --r.Count;
}

std::size_t TRefObject::LiveObjectCount() {
  TLiveRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  return r.Count;
}

void TRefObject::WalkLiveObjects(void (*fn)(TRefObject*, void*), void* ctx) {
  TLiveRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  for (TRefObject* o = r.First; o; o = o->FNextLive) fn(o, ctx);
}

}  // namespace qv
