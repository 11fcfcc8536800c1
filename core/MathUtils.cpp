/*
 * Supplies the named functions and constants that expressions call, each working on a stack where
 * arguments are popped from last to first and the result replaces the first. Names hash into 16
 * buckets of linked functions; lookups walk a bucket without a lock and register the built-ins on
 * first use. The table holds one reference to each entry, and a lookup adds another for its
 * caller. Two functions can also swap themselves for a cheaper one when their trailing arguments
 * are constant.
 */
#include "core/MathUtils.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "core/CurveFlatten.h"
#include "core/Random.h"

namespace qv {

// ---- Function classes ----------------------------------------------------------------

void TMathConst::Evaluate(TCalcStack& stack) { stack.Push(Value); }

void TMathWrapper0::Evaluate(TCalcStack& stack) { stack.Push(Fn()); }

void TMathWrapper1::Evaluate(TCalcStack& stack) { stack.Top = Fn(stack.Top); }

void TMathWrapper2::Evaluate(TCalcStack& stack) {
  double y = stack.Pop();
  stack.Top = Fn(stack.Top, y);
}

// The last argument lies on top, so Lerp(10, 20, 0.25) pops z = 0.25 and y = 20, finds 10 in Top
// and leaves 12.5.
void TMathWrapper3::Evaluate(TCalcStack& stack) {
  double z = stack.Pop();
  double y = stack.Pop();
  stack.Top = Fn(stack.Top, y, z);
}

void TPowerOptFunc::Evaluate(TCalcStack& stack) {
  double e = stack.Pop();
  stack.Top = std::pow(stack.Top, e);
}

bool TPowerOptFunc::PartialFold(TCalcStack& constants, TCalcFunc*& replacement) {
  replacement = nullptr;
  // Only the exponent, the last argument, has to be constant. The negated comparison also turns
  // away a NaN exponent. On success the caller receives the reference that FindCalcFunc added.
  if (constants.Count < 1 || !(std::fabs(constants.Top - 2) < 1e-6)) return false;
  replacement = FindCalcFunc(u"Sqr");
  return replacement != nullptr;
}

namespace {
Ref<TCubicBezier> NewSplineCurve(TFloatPoint c1, TFloatPoint c2) {
  return Ref<TCubicBezier>::Adopt(Create<TCubicBezier>(TFloatPoint{0, 0}, c1, c2, TFloatPoint{1, 1}));
}
}  // namespace

TQSplineGraph::TQSplineGraph(const TByteString& name) : TMathFunc(name, 5, true) {}
TQSplineGraph::~TQSplineGraph() = default;

void TQSplineGraph::Destroy() {
  Curve = nullptr;
  TMathFunc::Destroy();
}

void TQSplineGraph::Evaluate(TCalcStack& stack) {
  TFloatPoint c2 = stack.PopPoint();
  TFloatPoint c1 = stack.PopPoint();
  // All evaluations share one curve, so the lock must cover both setting its control points and
  // solving; otherwise another thread could change them in between.
  std::lock_guard<std::mutex> lock(FLock);
  if (!Curve) Curve = NewSplineCurve(c1, c2);
  Curve->P[1] = c1;
  Curve->P[2] = c2;
  stack.Top = Curve->Solve(0, 1, stack.Top, 1e-6);
}

// Needs the four control values as constants; X may still vary. The curve is built once here and
// handed to a new one-argument function, whose name lists the controls as x1:y1;x2:y2. That
// function is no TMathFunc and so never enters the table.
bool TQSplineGraph::PartialFold(TCalcStack& constants, TCalcFunc*& replacement) {
  replacement = nullptr;
  if (constants.Count < 4) return false;
  TFloatPoint c2 = constants.PopPoint();
  TFloatPoint c1 = constants.PopPoint();
  Ref<TCubicBezier> curve = NewSplineCurve(c1, c2);
  curve->Build(0, 1, 1e-6);
  TByteStringBuilder name;
  name.InsertBytes(-1, "QSplineGraph-opt(");
  name.InsertFloat(-1, c1.x, 5);
  name.AppendByte(':');
  name.InsertFloat(-1, c1.y, 5);
  name.AppendByte(';');
  name.InsertFloat(-1, c2.x, 5);
  name.AppendByte(':');
  name.InsertFloat(-1, c2.y, 5);
  name.AppendByte(')');
  replacement = Create<TQSplineGraph_opt>(name.Extract(), std::move(curve));
  return true;
}

TQSplineGraph_opt::TQSplineGraph_opt(const TByteString& name, Ref<TCubicBezier> curve)
    : TCalcFunc(name, 1, true), Curve(std::move(curve)) {}
TQSplineGraph_opt::~TQSplineGraph_opt() = default;

void TQSplineGraph_opt::Destroy() {
  Curve = nullptr;
  TCalcFunc::Destroy();
}

void TQSplineGraph_opt::Evaluate(TCalcStack& stack) { stack.Top = Curve->Evaluate(stack.Top); }

// ---- Built-in functions ----------------------------------------------------------------

namespace {

// Integer conversions of values outside the integer range (or NaN) are undefined in
// C++: such values keep their rounded floating-point value instead.
constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63

// In the default rounding mode 2.5 gives 2 and 3.5 gives 4. The upper bound is strict because 2^63
// itself does not fit, and the negated test lets NaN return before the cast. The trip through an
// integer also turns -0.0, as from -0.3, into 0.
double RoundHalfEven(double x) {
  double r = std::nearbyint(x);
  if (!(r >= -kInt64Limit && r < kInt64Limit)) return r;
  return double(int64_t(r));
}
double TruncTo64(double x) {
  double r = std::trunc(x);
  if (!(r >= -kInt64Limit && r < kInt64Limit)) return r;
  return double(int64_t(r));
}
double CeilTo32(double x) {
  double r = std::ceil(x);
  // Here the upper bound is inclusive, since a double holds 2147483647 exactly.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return r;
  return double(int32_t(r));
}
// The sign is kept: -2.75 gives -0.75.
double Frac(double x) { return x - std::trunc(x); }
double Cotan(double x) { return 1 / std::tan(x); }
double Sqr(double x) { return x * x; }
double Abs(double x) { return std::fabs(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double ArcSin(double x) { return std::asin(x); }
double ArcCos(double x) { return std::acos(x); }
double ArcTan(double x) { return std::atan(x); }
double Sqrt(double x) { return std::sqrt(x); }
double ArcTan2(double y, double x) { return std::atan2(y, x); }
double Hypot(double a, double b) { return std::hypot(a, b); }
double Lerp(double a, double b, double t) { return (b - a) * t + a; }
// Comparisons with NaN are false, so if either argument is NaN, Min returns b and Max returns a.
double Min(double a, double b) { return a < b ? a : b; }
double Max(double a, double b) { return a <= b ? b : a; }
double Rnd() { return RuntimeRandom(2147483647) / 2147483646.0; }

constexpr int kBuckets = 16;
std::atomic<TMathFunc*> GBuckets[kBuckets];
std::atomic<bool> GBuiltinsRegistered{false};
std::recursive_mutex GRegisterLock;

uint32_t BucketOf(uint32_t hash) { return hash % kBuckets; }

// Pushes func at the head of its bucket. The table's reference is taken before other threads can
// see the entry, and the release exchange makes Next visible along with it. A failed exchange
// reloads old, so Next is set again on each try. A function has a single Next and may therefore be
// in the table only once.
void Insert(TMathFunc* func) {
  TRefObject::AddRef(func);
  std::atomic<TMathFunc*>& head = GBuckets[BucketOf(func->Name.HashNoCase())];
  TMathFunc* old = head.load(std::memory_order_acquire);
  do {
    func->Next = old;
  } while (!head.compare_exchange_weak(old, func, std::memory_order_release, std::memory_order_acquire) &&
           (std::this_thread::yield(), true));
}

TByteString B(const char* s) { return TByteString::FromBytes(s); }

template <class T, class... A>
void AddBuiltin(A&&... args) {
  T* f = Create<T>(std::forward<A>(args)...);
  Insert(f);
  // Drops the creation reference, leaving the table as the only owner.
  TRefObject::Release(f);
}

void EnsureBuiltins() {
  if (GBuiltinsRegistered.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> lock(GRegisterLock);
  // Another thread may have finished while this one waited for the lock. The flag is set last, so
  // whoever reads true also sees every built-in.
  if (GBuiltinsRegistered.load(std::memory_order_relaxed)) return;
  AddBuiltin<TMathConst>(B("Pi"), 3.141592653589793);
  AddBuiltin<TMathWrapper1Ext>(B("Sin"), &Sin, true);
  AddBuiltin<TMathWrapper1Ext>(B("Cos"), &Cos, true);
  AddBuiltin<TMathWrapper1Ext>(B("Tan"), &Tan, true);
  AddBuiltin<TMathWrapper1Ext>(B("Cotan"), &Cotan, true);
  AddBuiltin<TMathWrapper1Ext>(B("ArcSin"), &ArcSin, true);
  AddBuiltin<TMathWrapper1Ext>(B("ArcCos"), &ArcCos, true);
  AddBuiltin<TMathWrapper1Ext>(B("ArcTan"), &ArcTan, true);
  AddBuiltin<TMathWrapper2Ext>(B("ArcTan2"), &ArcTan2, true);
  AddBuiltin<TMathWrapper2Ext>(B("Hypot"), &Hypot, true);
  AddBuiltin<TMathWrapper1Ext>(B("Sqrt"), &Sqrt, true);
  AddBuiltin<TPowerOptFunc>(B("Power"));
  AddBuiltin<TPowerOptFunc>(B("Pow"));
  AddBuiltin<TMathWrapper1>(B("Sqr"), &Sqr, true);
  AddBuiltin<TMathWrapper1>(B("Abs"), &Abs, true);
  AddBuiltin<TMathWrapper1Ext>(B("Frac"), &Frac, true);
  AddBuiltin<TMathWrapper1>(B("Round"), &RoundHalfEven, true);
  AddBuiltin<TMathWrapper1>(B("Trunc"), &TruncTo64, true);
  AddBuiltin<TMathWrapper1>(B("Ceil"), &CeilTo32, true);
  AddBuiltin<TMathWrapper3>(B("Lerp"), &Lerp, true);
  // Not foldable, as each evaluation has to draw a new number.
  AddBuiltin<TMathWrapper0>(B("Rnd"), &Rnd, false);
  AddBuiltin<TMathWrapper2>(B("Min"), &Min, true);
  AddBuiltin<TMathWrapper2>(B("Max"), &Max, true);
  GBuiltinsRegistered.store(true, std::memory_order_release);
}

}  // namespace

TCalcFunc* FindCalcFunc(const std::u16string& name) {
  EnsureBuiltins();
  // HashWideText must agree with HashNoCase for the same name in any case, or the wrong bucket is
  // searched. The newest entry comes first, so a later registration hides an earlier one of the
  // same name.
  for (TMathFunc* f = GBuckets[BucketOf(HashWideText(name))].load(std::memory_order_acquire); f; f = f->Next)
    if (f->Name.CompareWideText(name) == 0) {
      TRefObject::AddRef(f);
      return f;
    }
  return nullptr;
}

TCalcFunc* FindCalcFuncIn(const TByteString& text, int32_t start, int32_t length) {
  EnsureBuiltins();
  for (TMathFunc* f = GBuckets[BucketOf(text.HashNoCase(start, length))].load(std::memory_order_acquire); f;
       f = f->Next)
    if (f->Name.CompareText(text, start, length) == 0) {
      TRefObject::AddRef(f);
      return f;
    }
  return nullptr;
}

void RegisterCalcFunc(TMathFunc* func) {
  // Built-ins go in first, so that func ends up ahead of a built-in with the same name.
  EnsureBuiltins();
  if (!func || func->Name.IsEmpty()) return;
  std::lock_guard<std::recursive_mutex> lock(GRegisterLock);
  Insert(func);
}

void RegisterSplineGraph(const std::u16string& name) {
  TQSplineGraph* g = Create<TQSplineGraph>(TByteString::FromText(name));
  RegisterCalcFunc(g);
  TRefObject::Release(g);
}

TMathConst* MakeNamedConst(const TByteString& name, double value) { return Create<TMathConst>(name, value); }

void InitMathUtils() { RegisterSplineGraph(u"QSplineGraph"); }

// Must not run beside lookups, which walk the chains without this lock. Next is read before the
// release, which may destroy the function. Clearing the flag lets a later lookup register the
// built-ins again, but the spline graph returns only through InitMathUtils or RegisterSplineGraph.
void FinalizeMathUtils() {
  std::lock_guard<std::recursive_mutex> lock(GRegisterLock);
  for (auto& bucket : GBuckets) {
    TMathFunc* f = bucket.exchange(nullptr);
    while (f) {
      TMathFunc* next = f->Next;
      f->Next = nullptr;
      TRefObject::Release(f);
      f = next;
    }
  }
  GBuiltinsRegistered.store(false);
}

}  // namespace qv
