// The functions and constants expressions can call: wrapper classes that turn plain
// numeric functions into calculator functions, the process-wide table of named
// functions, and the spline graph (a timing curve read as y for a given x).
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "core/ByteString.h"
#include "core/Calc.h"

namespace qv {

class TCubicBezier;

// A function of the global table; Next links its bucket.
class TMathFunc : public TCalcFunc {
  QV_CLASS(TMathFunc, TCalcFunc)
 public:
  using TCalcFunc::TCalcFunc;
  TMathFunc* Next = nullptr;
};

// Pushes Value; no arguments.
class TMathConst : public TMathFunc {
  QV_CLASS(TMathConst, TMathFunc)
 public:
  TMathConst(const TByteString& name, double value) : TMathFunc(name, 0, true), Value(value) {}
  void Evaluate(TCalcStack& stack) override;
  double Value;
};

class TMathWrapper0 : public TMathFunc {
  QV_CLASS(TMathWrapper0, TMathFunc)
 public:
  using TFn = double (*)();
  TMathWrapper0(const TByteString& name, TFn fn, bool foldable) : TMathFunc(name, 0, foldable), Fn(fn) {}
  void Evaluate(TCalcStack& stack) override;
  TFn Fn;
};

// top = Fn(top)
class TMathWrapper1 : public TMathFunc {
  QV_CLASS(TMathWrapper1, TMathFunc)
 public:
  using TFn = double (*)(double);
  TMathWrapper1(const TByteString& name, TFn fn, bool foldable) : TMathFunc(name, 1, foldable), Fn(fn) {}
  void Evaluate(TCalcStack& stack) override;
  TFn Fn;
};
class TMathWrapper1Ext : public TMathWrapper1 {
  QV_CLASS(TMathWrapper1Ext, TMathWrapper1)
 public:
  using TMathWrapper1::TMathWrapper1;
};

// y = pop; top = Fn(top, y)
class TMathWrapper2 : public TMathFunc {
  QV_CLASS(TMathWrapper2, TMathFunc)
 public:
  using TFn = double (*)(double, double);
  TMathWrapper2(const TByteString& name, TFn fn, bool foldable) : TMathFunc(name, 2, foldable), Fn(fn) {}
  void Evaluate(TCalcStack& stack) override;
  TFn Fn;
};
class TMathWrapper2Ext : public TMathWrapper2 {
  QV_CLASS(TMathWrapper2Ext, TMathWrapper2)
 public:
  using TMathWrapper2::TMathWrapper2;
};

// z = pop; y = pop; top = Fn(top, y, z)
class TMathWrapper3 : public TMathFunc {
  QV_CLASS(TMathWrapper3, TMathFunc)
 public:
  using TFn = double (*)(double, double, double);
  TMathWrapper3(const TByteString& name, TFn fn, bool foldable) : TMathFunc(name, 3, foldable), Fn(fn) {}
  void Evaluate(TCalcStack& stack) override;
  TFn Fn;
};

// Power(base, exponent); a constant exponent of 2 is replaced by "Sqr".
class TPowerOptFunc : public TMathFunc {
  QV_CLASS(TPowerOptFunc, TMathFunc)
 public:
  explicit TPowerOptFunc(const TByteString& name) : TMathFunc(name, 2, true) {}
  void Evaluate(TCalcStack& stack) override;
  bool PartialFold(TCalcStack& constants, TCalcFunc*& replacement) override;
};

// Spline graph (X, x1, y1, x2, y2): y at X of the cubic Bezier (0,0), (x1,y1),
// (x2,y2), (1,1). With constant controls it is replaced by a prepared polyline.
class TQSplineGraph : public TMathFunc {
  QV_CLASS(TQSplineGraph, TMathFunc)
 public:
  explicit TQSplineGraph(const TByteString& name);
  ~TQSplineGraph() override;
  void Destroy() override;
  void Evaluate(TCalcStack& stack) override;
  bool PartialFold(TCalcStack& constants, TCalcFunc*& replacement) override;
  Ref<TCubicBezier> Curve;  // created on first use

 private:
  std::mutex FLock;  // the shared curve is re-aimed for every evaluation
};

// A spline graph with fixed controls, flattened once; one argument.
class TQSplineGraph_opt : public TCalcFunc {
  QV_CLASS(TQSplineGraph_opt, TCalcFunc)
 public:
  TQSplineGraph_opt(const TByteString& name, Ref<TCubicBezier> curve);
  ~TQSplineGraph_opt() override;
  void Destroy() override;
  void Evaluate(TCalcStack& stack) override;
  Ref<TCubicBezier> Curve;
};

// The registered function of that name (case-insensitive) with one more reference
// for the caller, or nil. The built-ins are registered on first use.
TCalcFunc* FindCalcFunc(const std::u16string& name);
TCalcFunc* FindCalcFuncIn(const TByteString& text, int32_t start, int32_t length);
// Adds func at the head of its bucket; the table keeps its own reference. A function
// without a name is not added.
void RegisterCalcFunc(TMathFunc* func);
void RegisterSplineGraph(const std::u16string& name);
// A named constant for resolvers (creation reference for the caller).
TMathConst* MakeNamedConst(const TByteString& name, double value);

// Registers the spline graph "QSplineGraph" (and with it the built-ins).
void InitMathUtils();
// Releases every registered function and empties the table.
void FinalizeMathUtils();

}  // namespace qv
