/*
 * Checks the calculator's function registry, the values of the built-in functions and the rewrites
 * that calls go through when an expression is compiled. Call runs a function directly on a stack,
 * while CompileText and RunWith go through the parser and its command list, with x as a variable
 * fed from a global. A successful lookup hands the caller a reference, which has to be adopted by
 * a Ref or released. Folding and optimisation are recognised by the number of compiled commands
 * and the name of the function left in them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/Calc.h"
#include "core/MathUtils.h"

using namespace qv;

namespace {

// Evaluates one registered function on a fresh stack. Arguments are pushed left to right, so the
// last is on top, and the function must replace them all with one result. A missing function
// yields NaN, which also fails an equality check in the caller.
double Call(const char16_t* name, std::initializer_list<double> args) {
  Ref<TCalcFunc> f = Ref<TCalcFunc>::Adopt(FindCalcFunc(name));
  EXPECT_TRUE(f) << "missing function";
  if (!f) return NAN;
  EXPECT_EQ(f->ArgCount, int32_t(args.size()));
  TCalcStack s;
  for (double a : args) s.Push(a);
  f->Evaluate(s);
  EXPECT_EQ(s.Count, 1);
  return s.Top;
}

// Evaluate receives nothing but the stack, so the value of x has to come from here. RunWith sets
// it before each execution.
double GX = 0;
class TX : public TCalcFunc {
  QV_CLASS(TX, TCalcFunc)
 public:
  TX() : TCalcFunc(TByteString::FromBytes("x"), 0, false) {}
  void Evaluate(TCalcStack& stack) override { stack.Push(GX); }
};
// Matches the single letter x at the given range of the text. The new object's reference passes to
// the caller, and null means that the name is not x.
TCalcFunc* ResolveX(const TByteString& text, int32_t start, int32_t length) {
  return length == 1 && text.ByteAt(start) == 'x' ? Create<TX>() : nullptr;
}

// Compile takes a range rather than a string, so Text has to be set first.
bool CompileText(TExpressionParser& p, const char* text) {
  p.Text = TByteString::FromBytes(text);
  return p.Compile(0, p.Text.Length(), &ResolveX);
}

double RunWith(const TExpressionParser& p, double x) {
  GX = x;
  TCalcStack s;
  EXPECT_TRUE(p.Commands.Execute(s));
  return s.Top;
}

}  // namespace

TEST(MathUtils, LookupIsCaseInsensitiveAndShared) {
  TCalcFunc* a = FindCalcFunc(u"sin");
  TCalcFunc* b = FindCalcFunc(u"SIN");
  TCalcFunc* c = FindCalcFunc(u"Sin");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
  EXPECT_EQ(a->Name.ToStdString(), "Sin");
  EXPECT_TRUE(a->Is<TMathWrapper1Ext>());
  EXPECT_EQ(FindCalcFunc(u"Sinus"), nullptr);
  EXPECT_EQ(FindCalcFunc(u"Si"), nullptr);
  // Each find adds a reference for the caller.
  int32_t refs = a->RefCount();
  // The three pointers are equal, but each lookup added its own reference, so three releases are
  // needed.
  TRefObject::Release(c);
  EXPECT_EQ(a->RefCount(), refs - 1);
  TRefObject::Release(b);
  TRefObject::Release(a);

  // Bytes 2 to 8 hold ARCTAN2. The shorter range below covers ARCTA, which must not match as a
  // mere beginning of a name.
  TByteString text = TByteString::FromBytes("3*ARCTAN2(1,2)");
  TCalcFunc* f = FindCalcFuncIn(text, 2, 7);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Name.ToStdString(), "ArcTan2");
  TRefObject::Release(f);
  EXPECT_EQ(FindCalcFuncIn(text, 2, 5), nullptr);

  // All 23 built-ins are there.
  for (const char16_t* name : {u"Pi", u"Sin", u"Cos", u"Tan", u"Cotan", u"ArcSin", u"ArcCos", u"ArcTan",
                               u"ArcTan2", u"Hypot", u"Sqrt", u"Power", u"Pow", u"Sqr", u"Abs", u"Frac",
                               u"Round", u"Trunc", u"Ceil", u"Lerp", u"Rnd", u"Min", u"Max"}) {
    TCalcFunc* g = FindCalcFunc(name);
    ASSERT_NE(g, nullptr);
    // Rnd can give a different value at each call, so folding it would freeze one result into the
    // expression.
    EXPECT_EQ(g->Foldable, std::u16string(name) == u"Rnd" ? 0 : 1);
    TRefObject::Release(g);
  }
}

TEST(MathUtils, BuiltinValues) {
  // Halves go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4.
  EXPECT_EQ(Call(u"Round", {2.5}), 2);
  EXPECT_EQ(Call(u"Round", {3.5}), 4);
  EXPECT_EQ(Call(u"Round", {-2.5}), -2);
  EXPECT_EQ(Call(u"Trunc", {-1.7}), -1);
  EXPECT_EQ(Call(u"Ceil", {1.2}), 2);
  EXPECT_EQ(Call(u"Ceil", {-1.2}), -1);
  EXPECT_EQ(Call(u"Lerp", {10, 20, 0.25}), 12.5);
  EXPECT_EQ(Call(u"Min", {1, 1}), 1);
  EXPECT_EQ(Call(u"Min", {3, 2}), 2);
  EXPECT_EQ(Call(u"Max", {3, 2}), 3);
  EXPECT_DOUBLE_EQ(Call(u"Frac", {-2.75}), -0.75);
  EXPECT_DOUBLE_EQ(Call(u"ArcTan2", {1, -1}), 3 * M_PI / 4);  // (y, x)
  EXPECT_EQ(Call(u"Hypot", {3, 4}), 5);
  EXPECT_EQ(Call(u"Power", {2, 10}), 1024);
  EXPECT_EQ(Call(u"Sqr", {-3}), 9);
  EXPECT_DOUBLE_EQ(Call(u"Cotan", {M_PI / 4}), 1);
  EXPECT_EQ(Call(u"Pi", {}), 3.141592653589793);
  // Values outside the integer range keep their rounded value instead of wrapping.
  EXPECT_EQ(Call(u"Round", {1e30}), 1e30);
  EXPECT_EQ(Call(u"Ceil", {5e9}), 5e9);
  EXPECT_EQ(Call(u"Trunc", {-1e20}), -1e20);
  EXPECT_TRUE(std::isnan(Call(u"Round", {NAN})));
  for (int i = 0; i < 1000; ++i) {
    double r = Call(u"Rnd", {});
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 1);
  }
}

TEST(MathUtils, RegisteringAndNamedConstants) {
  auto k = Ref<TMathConst>::Adopt(MakeNamedConst(TByteString::FromBytes("Answer"), 42));
  RegisterCalcFunc(k.Get());
  TCalcFunc* found = FindCalcFunc(u"ANSWER");
  EXPECT_EQ(found, k.Get());
  TRefObject::Release(found);
  TExpressionParser p;
  ASSERT_TRUE(CompileText(p, "answer/2"));
  // The constant and the division are folded while compiling, leaving one command that loads 42 /
  // 2 = 21.
  EXPECT_EQ(p.Commands.GetCount(), 1);
  EXPECT_EQ(p.Commands.Items[0].Operand, 21);
  // Nameless functions are not added.
  auto nameless = Ref<TMathConst>::Adopt(MakeNamedConst(TByteString(), 1));
  int32_t refs = nameless->RefCount();
  RegisterCalcFunc(nameless.Get());
  // An unchanged count shows that the registry took no reference.
  EXPECT_EQ(nameless->RefCount(), refs);
}

TEST(MathUtils, SplineGraph) {
  TCalcFunc* g = FindCalcFunc(u"QSplineGraph");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->ArgCount, 5);
  TRefObject::Release(g);

  // Controls (0,0) and (1,1): a straight line, y = X.
  TExpressionParser p;
  ASSERT_TRUE(CompileText(p, "QSplineGraph(x, 0, 0, 1, 1)"));
  // One command pushes x and the other evaluates the curve. The four constant controls have moved
  // into a prepared function, which therefore takes one argument instead of five.
  ASSERT_EQ(p.Commands.GetCount(), 2);
  EXPECT_EQ(p.Commands.Items[1].Func->Name.ToStdString(), "QSplineGraph-opt(0:0;1:1)");
  EXPECT_EQ(p.Commands.Items[1].Func->ArgCount, 1);
  for (int i = 0; i <= 20; ++i) EXPECT_NEAR(RunWith(p, i / 20.0), i / 20.0, 1e-6);

  // With all five arguments constant it folds to a number.
  ASSERT_TRUE(CompileText(p, "QSplineGraph(0.3, 0, 0, 1, 1)"));
  ASSERT_EQ(p.Commands.GetCount(), 1);
  EXPECT_EQ(p.Commands.Items[0].Opcode, ocLoad);
  EXPECT_NEAR(p.Commands.Items[0].Operand, 0.3, 1e-6);

  // An ease curve: the unfolded graph (variable controls) and the prepared polyline agree.
  TExpressionParser opt, full;
  ASSERT_TRUE(CompileText(opt, "QSplineGraph(x, 0.25, 0.1, 0.25, 1)"));
  EXPECT_EQ(opt.Commands.Items[1].Func->Name.ToStdString(), "QSplineGraph-opt(0.25:0.1;0.25:1)");
  // x*0 + 0.25 always comes to 0.25 here but depends on x, so it is not folded and the general
  // function with five arguments stays in use.
  ASSERT_TRUE(CompileText(full, "QSplineGraph(x, x*0 + 0.25, 0.1, 0.25, 1)"));
  EXPECT_EQ(full.Commands.Items[full.Commands.GetCount() - 1].Func->Name.ToStdString(), "QSplineGraph");
  for (int i = 0; i <= 50; ++i) {
    double x = i / 50.0;
    double a = RunWith(opt, x), b = RunWith(full, x);
    // A polyline is straight between its points and only approximates the curve, so the tolerance
    // is wider than for the straight line above.
    EXPECT_NEAR(a, b, 2e-3) << x;
    if (i == 25) {
      EXPECT_NEAR(a, 0.8024, 5e-3);  // the ease curve at one half
    }
  }
  EXPECT_EQ(RunWith(full, 0), 0);
  EXPECT_NEAR(RunWith(full, 1), 1, 1e-6);
}

// The spline graph is shared by every expression that calls it; evaluations on
// several threads must not disturb each other.
TEST(MathUtils, SplineGraphFromSeveralThreads) {
  Ref<TCalcFunc> g = Ref<TCalcFunc>::Adopt(FindCalcFunc(u"QSplineGraph"));
  ASSERT_TRUE(g);
  std::vector<std::thread> threads;
  // One element per thread, so no two threads write the same one. They are read only after the
  // joins.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        TCalcStack s;
        double x = (i % 10) / 10.0;
        // Thread 0 uses the straight line; the others an s-curve.
        for (double v : {x, t ? 0.9 : 0.0, t ? 0.0 : 0.0, t ? 0.1 : 1.0, t ? 1.0 : 1.0}) s.Push(v);
        g->Evaluate(s);
        // Only thread 0 is checked, because on a straight line the right answer is x itself. The
        // other threads evaluate a different curve, so state shared between evaluations would show
        // up here as a wrong value.
        if (t == 0 && std::fabs(s.Top - x) > 1e-5) ++bad[size_t(t)];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad[0], 0);
}

// An exponent very close to 2 counts as 2: for 2.0000001 the exponent's command disappears and x
// and Sqr remain. With 2.1 all three commands stay: x, the exponent and the power function.
TEST(MathUtils, PowerOfTwoBecomesSqr) {
  TExpressionParser p;
  ASSERT_TRUE(CompileText(p, "Power(x, 2.0000001)"));
  ASSERT_EQ(p.Commands.GetCount(), 2);
  EXPECT_EQ(p.Commands.Items[1].Func->Name.ToStdString(), "Sqr");
  EXPECT_EQ(RunWith(p, -3), 9);
  ASSERT_TRUE(CompileText(p, "pow(x, 2.1)"));
  EXPECT_EQ(p.Commands.GetCount(), 3);
}
