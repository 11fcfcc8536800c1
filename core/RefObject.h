// Root object model: class information, the reference-counted root class,
// the intrusive pointer and comparable method pointers.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace qv {

class TObject;

// A tiny metaclass: name, parent, instance size and an optional factory.
struct TClassInfo {
  const char* Name;
  const TClassInfo* Parent;
  std::size_t InstanceSize;
  TObject* (*Factory)();
  bool InheritsFrom(const TClassInfo* other) const {
    for (const TClassInfo* c = this; c; c = c->Parent)
      if (c == other) return true;
    return false;
  }
};

// Declares a class's metaclass; place it first in the class body.
#define QV_CLASS(Cls, ParentCls)                                                      \
 public:                                                                             \
  static const ::qv::TClassInfo* StaticClassInfo() {                                \
    static const ::qv::TClassInfo info{#Cls, ParentCls::StaticClassInfo(), sizeof(Cls), nullptr}; \
    return &info;                                                                   \
  }                                                                                 \
  const ::qv::TClassInfo* ClassInfo() const override { return StaticClassInfo(); }   \
                                                                                    \
 private:

class TObject {
 public:
  virtual ~TObject() = default;
  static const TClassInfo* StaticClassInfo() {
    static const TClassInfo info{"TObject", nullptr, sizeof(TObject), nullptr};
    return &info;
  }
  virtual const TClassInfo* ClassInfo() const { return StaticClassInfo(); }
  const char* ClassName() const { return ClassInfo()->Name; }
  bool InheritsFrom(const TClassInfo* cls) const { return ClassInfo()->InheritsFrom(cls); }
  template <class T>
  bool Is() const { return InheritsFrom(T::StaticClassInfo()); }
};

// COM-style identifiers and results, for the few modules that ask for interfaces.
struct TGUID {
  uint32_t D1;
  uint16_t D2, D3;
  uint8_t D4[8];
  bool operator==(const TGUID&) const = default;
};
using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

extern const TGUID IID_IUnknown;

// Reference-counted root. Freeing drops one reference; the last holder runs Destroy
// (on the complete object) and returns the memory. Heap only.
class TRefObject : public TObject {
  QV_CLASS(TRefObject, TObject)
 public:
  enum : uint8_t { rfConstructed = 1, rfReferenced = 2, rfDestroying = 4 };

  TRefObject();
  TRefObject(const TRefObject&) = delete;
  TRefObject& operator=(const TRefObject&) = delete;

  // Drops one reference (BeforeDestruction always runs first). nil is ignored.
  static void Free(TRefObject* obj) {
    if (obj) obj->Unref(1);
  }
  void Free() { Unref(1); }
  static int32_t AddRef(TRefObject* obj);
  // Adds a reference only while the count is above 0: an object whose last reference
  // is already gone (being destroyed on another thread) cannot be revived.
  static bool TryAddRef(TRefObject* obj);
  // Atomic decrement; at 0 the object is freed. Must not be given nil.
  static int32_t Release(TRefObject* obj);

  virtual HRESULT QueryInterface(const TGUID& iid, void** out);
  virtual void AfterConstruction();
  virtual void BeforeDestruction() {}
  // Clean-up: overrides release their own state, then call the base.
  virtual void Destroy();

  int32_t RefCount() const { return FRefCount.load(std::memory_order_acquire); }
  uint8_t Flags() const { return FFlags; }
  const std::u16string& DebugName() const { return FDebugName; }
  static void SetDebugName(TRefObject* obj, const std::u16string& name);
  using TDebugNameHook = void (*)(TRefObject* obj, const std::u16string& name);
  static TDebugNameHook DebugNameHook;

  static void* operator new(std::size_t size);
  static void operator delete(void* p);

  // Live-object registry access (for the leak report and tests).
  static std::size_t LiveObjectCount();
  template <class F>
  static void ForEachLiveObject(F&& f);

 protected:
  // Destruction goes through Free/Release; the C++ destructor only unlinks.
  ~TRefObject() override;
  // request > 0: Free; request < 0: failed constructor; 0: drop only.
  void Unref(int request);
  void LastReferenceGone(int request);
  // Called by a Destroy that hands the object over to another owner (a thread left
  // running frees its object when it ends) as the last thing it does with it: the
  // Free in progress then touches the object no more.
  static void HandOverFromDestroy();

 private:
  static void RegisterLiveObject(TRefObject* obj);
  static void UnregisterLiveObject(TRefObject* obj);
  static void WalkLiveObjects(void (*fn)(TRefObject*, void*), void* ctx);

  std::atomic<int32_t> FRefCount;
  uint8_t FFlags = 0;
  TRefObject* FPrevLive = nullptr;
  TRefObject* FNextLive = nullptr;
  std::u16string FDebugName;
};

template <class F>
void TRefObject::ForEachLiveObject(F&& f) {
  WalkLiveObjects([](TRefObject* o, void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(o); }, &f);
}

// Creates an object and runs AfterConstruction; the caller owns the creation reference.
template <class T, class... A>
T* Create(A&&... args) {
  T* obj = new T(std::forward<A>(args)...);
  obj->AfterConstruction();
  return obj;
}

// Intrusive smart pointer over TRefObject descendants.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Shares: adds a reference.
  explicit Ref(T* p) : FPtr(p) {
    if (p) TRefObject::AddRef(p);
  }
  Ref(const Ref& o) : Ref(o.FPtr) {}
  Ref(Ref&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.Get())) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(Ref<U>&& o) noexcept : FPtr(o.Detach()) {}
  ~Ref() { Reset(); }
  Ref& operator=(const Ref& o) {
    Ref(o).Swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    Ref(std::move(o)).Swap(*this);
    return *this;
  }
  Ref& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }
  // Takes over a reference the caller holds (the creation reference, typically).
  static Ref Adopt(T* p) {
    Ref r;
    r.FPtr = p;
    return r;
  }
  void Reset() {
    if (T* p = std::exchange(FPtr, nullptr)) TRefObject::Release(p);
  }
  T* Detach() { return std::exchange(FPtr, nullptr); }
  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  T& operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  void Swap(Ref& o) noexcept { std::swap(FPtr, o.FPtr); }
  bool operator==(const Ref& o) const { return FPtr == o.FPtr; }
  bool operator==(const T* p) const { return FPtr == p; }

 private:
  T* FPtr = nullptr;
};

template <class T, class... A>
Ref<T> MakeRef(A&&... args) {
  return Ref<T>::Adopt(Create<T>(std::forward<A>(args)...));
}

// A method pointer as "code and data": equality compares both, so a subscriber can
// unsubscribe with an equal value.
template <class Sig>
class TMethod;

template <class R, class... A>
class TMethod<R(A...)> {
  using TCode = R (*)(void*, A...);

 public:
  TMethod() = default;
  template <auto M, class C>
  static TMethod Bind(C* obj) {
    TMethod m;
    m.FCode = &MemberThunk<C, M>;
    m.FData = static_cast<void*>(obj);
    return m;
  }
  template <R (*F)(A...)>
  static TMethod Function() {
    TMethod m;
    m.FCode = &FunctionThunk<F>;
    return m;
  }
  // A plain function with a context pointer.
  static TMethod FromCode(R (*code)(void*, A...), void* data) {
    TMethod m;
    m.FCode = code;
    m.FData = data;
    return m;
  }
  R operator()(A... args) const { return FCode(FData, std::forward<A>(args)...); }
  explicit operator bool() const { return FCode != nullptr; }
  bool Assigned() const { return FCode != nullptr; }
  void* Data() const { return FData; }
  bool operator==(const TMethod& o) const { return FCode == o.FCode && FData == o.FData; }

 private:
  template <class C, auto M>
  static R MemberThunk(void* d, A... args) {
    return (static_cast<C*>(d)->*M)(std::forward<A>(args)...);
  }
  template <R (*F)(A...)>
  static R FunctionThunk(void*, A... args) {
    return F(std::forward<A>(args)...);
  }
  TCode FCode = nullptr;
  void* FData = nullptr;
};

}  // namespace qv
