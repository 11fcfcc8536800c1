/*
 * Follows reference-counted objects from creation to the return of their memory, and checks class
 * information, the Ref pointer and TMethod callbacks. The probe classes append to one shared event
 * list from their hooks, so a test can compare the order in which the stages of destruction ran.
 * The list outlives a test, so tests that read it clear it first. An object from Create starts
 * with one reference, and the test has to give back that one and those it adds.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/RefObject.h"

using namespace qv;

namespace {

std::vector<std::string> gEvents;

class TProbe : public TRefObject {
  QV_CLASS(TProbe, TRefObject)
 public:
  void BeforeDestruction() override { gEvents.push_back("before"); }
  // Kind is called before the base Destroy, while the object is still whole, so the virtual call
  // reaches the most derived class.
  void Destroy() override {
    gEvents.push_back(std::string("destroy:") + Kind());
    TRefObject::Destroy();
  }
  virtual const char* Kind() const { return "probe"; }
  // Out of line, so the compiler pairs this delete with this new.
  [[gnu::noinline]] static void* operator new(std::size_t size) { return TRefObject::operator new(size); }
  // Runs after the destructors, so "release" marks the moment the memory itself goes back.
  static void operator delete(void* p) {
    gEvents.push_back("release");
    TRefObject::operator delete(p);
  }
};

class TDerivedProbe : public TProbe {
  QV_CLASS(TDerivedProbe, TProbe)
 public:
  const char* Kind() const override { return "derived"; }
};

struct TThrowingMember {
  explicit TThrowingMember(bool fail) {
    if (fail) throw std::runtime_error("ctor failed");
  }
};

// Members are built in the order of declaration, so FBuffer already owns memory when FMember
// throws, and unwinding has to free it.
class TFailing : public TRefObject {
  QV_CLASS(TFailing, TRefObject)
 public:
  explicit TFailing(bool fail) : FBuffer(new char[64]), FMember(fail) {}
  std::unique_ptr<char[]> FBuffer;
  TThrowingMember FMember;
};

}  // namespace

TEST(RefObject, FreeRunsBeforeDestructionThenDestroyThenRelease) {
  gEvents.clear();
  TProbe* p = Create<TProbe>();
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_TRUE(p->Flags() & TRefObject::rfReferenced);
  p->Free();
  EXPECT_EQ(gEvents, (std::vector<std::string>{"before", "destroy:probe", "release"}));
}

// Free announces the end even when it only lowers the count from 2 to 1. The last Release
// announces it again, so "before" appears twice for one object and a BeforeDestruction override
// must bear being called more than once.
TEST(RefObject, FreeWithTwoReferencesOnlyDropsOne) {
  gEvents.clear();
  TProbe* p = Create<TProbe>();
  EXPECT_EQ(TRefObject::AddRef(p), 2);
  p->Free();
  EXPECT_EQ(gEvents, (std::vector<std::string>{"before"}));
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_EQ(TRefObject::Release(p), 0);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"before", "before", "destroy:probe", "release"}));
}

TEST(RefObject, ReleaseFromThreeReturnsTwo) {
  gEvents.clear();
  TProbe* p = Create<TProbe>();
  TRefObject::AddRef(p);
  TRefObject::AddRef(p);
  EXPECT_EQ(TRefObject::Release(p), 2);
  // Unlike Free above, a Release that leaves references behind runs no hook.
  EXPECT_TRUE(gEvents.empty());
  TRefObject::Release(p);
  TRefObject::Release(p);
  EXPECT_EQ(gEvents.back(), "release");
}

TEST(RefObject, VirtualCallsInsideDestroyReachMostDerived) {
  gEvents.clear();
  TRefObject::Free(Create<TDerivedProbe>());
  // Entry 0 is "before", so the Destroy event is entry 1.
  EXPECT_EQ(gEvents[1], "destroy:derived");
}

TEST(RefObject, AddRefOfNilIsZeroAndFreeOfNilIgnored) {
  EXPECT_EQ(TRefObject::AddRef(nullptr), 0);
  TRefObject::Free(nullptr);
}

TEST(RefObject, QueryInterfaceUnknownInterface) {
  TProbe* p = Create<TProbe>();
  // Starts as a non-null dummy, so the check below proves that a failed query writes null.
  void* out = reinterpret_cast<void*>(0x1);
  TGUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(p->QueryInterface(other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // A successful query adds a reference, which is why both Release and Free are needed at the end.
  EXPECT_EQ(p->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, p);
  EXPECT_EQ(p->RefCount(), 2);
  TRefObject::Release(p);
  p->Free();
}

TEST(RefObject, ThrowingConstructorLeavesRegistryAsItWas) {
  // The count covers the live objects of the whole program, so it is compared with its value at
  // the start and not with zero.
  std::size_t before = TRefObject::LiveObjectCount();
  EXPECT_THROW(Create<TFailing>(true), std::runtime_error);
  EXPECT_EQ(TRefObject::LiveObjectCount(), before);
  TFailing* ok = Create<TFailing>(false);
  EXPECT_EQ(TRefObject::LiveObjectCount(), before + 1);
  ok->Free();
  EXPECT_EQ(TRefObject::LiveObjectCount(), before);
}

TEST(RefObject, ClassInfo) {
  TDerivedProbe* p = Create<TDerivedProbe>();
  EXPECT_STREQ(p->ClassName(), "TDerivedProbe");
  EXPECT_TRUE(p->Is<TProbe>());
  EXPECT_TRUE(p->Is<TRefObject>());
  EXPECT_FALSE(p->Is<TFailing>());
  EXPECT_EQ(TDerivedProbe::StaticClassInfo()->InstanceSize, sizeof(TDerivedProbe));
  EXPECT_STREQ(TDerivedProbe::StaticClassInfo()->Parent->Name, "TProbe");
  p->Free();
}

TEST(RefObject, RefPointerAdoptsAndShares) {
  gEvents.clear();
  {
    Ref<TProbe> a = MakeRef<TProbe>();
    EXPECT_EQ(a->RefCount(), 1);
    Ref<TProbe> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    // Converting to a Ref of the base class shares the same count. Leaving the block drops all
    // three references, and the last one releases the object.
    Ref<TRefObject> base = b;
    EXPECT_EQ(a->RefCount(), 3);
  }
  EXPECT_EQ(gEvents.back(), "release");
}

namespace {
struct TTarget {
  int Sum = 0;
  void Add(int v) { Sum += v; }
  void Sub(int v) { Sum -= v; }
};
int gFree = 0;
void FreeAdd(int v) { gFree += v; }
}  // namespace

TEST(Method, CallsAndComparesCodeAndData) {
  TTarget t1, t2;
  auto m1 = TMethod<void(int)>::Bind<&TTarget::Add>(&t1);
  // Bound separately from m1 to show that equality depends on the object and the function
  // together: m2 differs in the object, m3 in the function.
  auto m1b = TMethod<void(int)>::Bind<&TTarget::Add>(&t1);
  auto m2 = TMethod<void(int)>::Bind<&TTarget::Add>(&t2);
  auto m3 = TMethod<void(int)>::Bind<&TTarget::Sub>(&t1);
  m1(5);
  m3(2);
  EXPECT_EQ(t1.Sum, 3);
  EXPECT_TRUE(m1 == m1b);
  EXPECT_FALSE(m1 == m2);
  EXPECT_FALSE(m1 == m3);
  auto f = TMethod<void(int)>::Function<&FreeAdd>();
  f(7);
  EXPECT_EQ(gFree, 7);
  EXPECT_FALSE(TMethod<void(int)>().Assigned());
}

TEST(RefObject, NilReferencesAreNothingToCountOrRelease) {
  EXPECT_EQ(TRefObject::AddRef(nullptr), 0);
  EXPECT_EQ(TRefObject::Release(nullptr), 0);
}

namespace {
// Tries to take a reference on itself while its last one is going.
class TRevivalProbe : public TRefObject {
  QV_CLASS(TRevivalProbe, TRefObject)
 public:
  // Runs when the count has already reached zero but the object still exists, the one moment at
  // which a late reference can be tried and must be refused.
  void Destroy() override {
    RevivedInDestroy = TRefObject::TryAddRef(this);
    TRefObject::Destroy();
  }
  // Starts as true, so the test also fails if Destroy never runs.
  static inline bool RevivedInDestroy = true;
};
}  // namespace

TEST(RefObject, TryAddRefTakesALiveObjectButNeverOneWhoseCountReachedZero) {
  // Made with plain new, and still 2 after one TryAddRef, so the count starts at 1 without Create.
  // Two releases are therefore due.
  auto* probe = new TRevivalProbe();
  EXPECT_TRUE(TRefObject::TryAddRef(probe));
  EXPECT_EQ(probe->RefCount(), 2);
  TRefObject::Release(probe);
  TRefObject::Release(probe);
  EXPECT_FALSE(TRevivalProbe::RevivedInDestroy);
  EXPECT_FALSE(TRefObject::TryAddRef(nullptr));
}
