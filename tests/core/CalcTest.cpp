/*
 * Checks the expression compiler from source text to result. CompileText parses a string with
 * ResolveXY as name resolver, then turns the command list into one line of text through Dump, so
 * the folding tests compare programs as strings. Evaluate goes further: it stores x and y in GX
 * and GY, executes the kept program and returns the top of the stack. The remaining tests cover
 * the stack, compile errors, text ranges, hand-built programs and a fixture of precomputed values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "core/Calc.h"
#include "core/Geometry.h"
#include "core/MathUtils.h"

using namespace qv;

namespace {

// A variable for the resolver: not foldable, pushes the current value.
class TVariable : public TCalcFunc {
  QV_CLASS(TVariable, TCalcFunc)
 public:
  // Keeps the pointer, not the number, so a compiled program sees whatever the variable holds when
  // it runs. The pointed-to double must outlive the program.
  TVariable(const char* name, double* value) : TCalcFunc(TByteString::FromBytes(name), 0, false), FValue(value) {}
  void Evaluate(TCalcStack& stack) override { stack.Push(*FValue); }

 private:
  double* FValue;
};

// Shared by the programs compiled through ResolveXY. Static storage keeps the pointers held by
// TVariable valid after a helper returns.
double GX = 0, GY = 0;

// Claims just the one-byte, lower-case names x and y. Returning nullptr means the name is not
// known here; if the parser does not know it either, as with "Sinus", the compile ends in
// ceNotFound.
TCalcFunc* ResolveXY(const TByteString& text, int32_t start, int32_t length) {
  if (length == 1 && (text.ByteAt(start) == 'x' || text.ByteAt(start) == 'y'))
    return Create<TVariable>(text.ByteAt(start) == 'x' ? "x" : "y", text.ByteAt(start) == 'x' ? &GX : &GY);
  return nullptr;
}

std::string Utf8(const std::u16string& s) { return TByteString::FromText(s).ToStdString(); }

// The program as text: "call(0):x mulc:6".
std::string Dump(const TCalcCmdList& list) {
  // A default stream prints six significant digits, which is why 2*pi is expected as "6.28319" in
  // the folding table.
  std::ostringstream out;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const TCalcCmd& c = list.Items[size_t(i)];
    if (i) out << ' ';
    out << Utf8(OpcodeName(c.Opcode));
    // Calls have to be tested first: the later >= ocAddC test is meant for the constant forms,
    // which print their operand, while a call prints the function name. Plain operators such as
    // add and neg print their name alone.
    if (c.Opcode >= ocCall)
      out << ':' << c.Func->Name.ToStdString();
    else if (c.Opcode == ocLoad || c.Opcode >= ocAddC)
      out << ':' << c.Operand;
  }
  return out.str();
}

struct TCompiled {
  bool Ok;
  std::string Program;
  int32_t Error;
  std::string ErrorText;
};

// Pass keep when the commands are needed afterwards, to run or count them; otherwise the parser
// dies on return and only the copied strings survive.
TCompiled CompileText(const std::string& text, TExpressionParser* keep = nullptr) {
  TExpressionParser local;
  TExpressionParser& p = keep ? *keep : local;
  p.Text = TByteString::FromBytes(text);
  bool ok = p.Compile(0, p.Text.Length(), &ResolveXY);
  return {ok, Dump(p.Commands), p.ErrorCode, Utf8(p.ErrorText)};
}

// x and y can be set after compiling because the program reads them through pointers at run time.
// The checks are EXPECT_ macros since ASSERT_ ones need a function returning void. A well-formed
// program leaves exactly one value on the stack.
double Evaluate(const std::string& text, double x, double y = 0) {
  TExpressionParser p;
  TCompiled c = CompileText(text, &p);
  EXPECT_TRUE(c.Ok) << text << ": error " << c.Error << " " << c.ErrorText;
  GX = x;
  GY = y;
  TCalcStack stack;
  EXPECT_TRUE(p.Commands.Execute(stack));
  EXPECT_EQ(stack.Count, 1) << text;
  return stack.Top;
}

}  // namespace

// Popping lowers Count but leaves the last value in Top, so a pop on an empty stack returns that
// stale value again rather than failing.
TEST(Calc, StackKeepsTopApart) {
  TCalcStack s;
  for (int i = 1; i <= 20; ++i) s.Push(i);
  EXPECT_EQ(s.Count, 20);
  EXPECT_EQ(s.Top, 20);
  EXPECT_EQ(s.Values.size(), 32u);  // 8, 16, 32
  for (int i = 20; i >= 2; --i) EXPECT_EQ(s.Pop(), i);
  EXPECT_EQ(s.Count, 1);
  EXPECT_EQ(s.Pop(), 1);
  EXPECT_EQ(s.Count, 0);
  EXPECT_EQ(s.Top, 1);  // the popped value stays
  EXPECT_EQ(s.Pop(), 1);  // popping an empty stack does not go below zero
  EXPECT_EQ(s.Count, 0);
  s.Push(3);
  s.Push(4);
  // The top value becomes y and the one below it x, so a point has to be pushed x first.
  TFloatPoint p = s.PopPoint();
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
}

// Expected programs show constants merged across neighbouring operations. "(2-x)-2" goes from
// csub:2 to csub:0, which is written as neg; "6/x*2" multiplies the numerator, giving cdiv:12;
// "x/4" turns into a multiplication by 0.25. Rnd takes no arguments yet stays a call, and Power
// becomes Sqr for exponent 2 but remains a call for 3.
TEST(Calc, ConstantFoldingAndMerging) {
  struct Case {
    const char* text;
    const char* program;
  } cases[] = {
      {"2*3+4", "load:10"},
      {"x*1", "call(0):x"},
      {"x+0", "call(0):x"},
      {"1*x", "call(0):x"},
      {"0-x", "call(0):x neg"},
      {"x*2*3", "call(0):x mulc:6"},
      {"(x+1)+2", "call(0):x addc:3"},
      {"6/x", "call(0):x cdiv:6"},
      {"x/4", "call(0):x mulc:0.25"},
      {"--x", "call(0):x"},
      {"-x", "call(0):x neg"},
      {"-2*3", "load:-6"},
      {"x*-1", "call(0):x neg"},
      {"-x*2", "call(0):x mulc:-2"},
      {"-x+5", "call(0):x csub:5"},
      {"(5-x)+2", "call(0):x csub:7"},
      {"(2-x)-2", "call(0):x neg"},
      {"6/x*2", "call(0):x cdiv:12"},
      {"2*x+3", "call(0):x mulc:2 addc:3"},
      {"x-3", "call(0):x addc:-3"},
      {"x+y", "call(0):x call(0):y add"},
      {"x-y*y", "call(0):x call(0):y call(0):y mul sub"},
      {"x/y", "call(0):x call(0):y div"},
      {"(x+y)*3", "call(0):x call(0):y add mulc:3"},
      {"3*(x+y)", "call(0):x call(0):y add mulc:3"},
      {"3-(x+y)", "call(0):x call(0):y add csub:3"},
      {"1 + 2 * 3 - 4 / 8", "load:6.5"},
      {"1.5e1 + 2E-1 + 1.", "load:16.2"},
      {"Sin(0)", "load:0"},
      {"Power(x, 2)", "call(0):x call(1):Sqr"},
      {"Pow(2, 10)", "load:1024"},
      {"Power(x, 3)", "call(0):x load:3 call(2):Power"},
      {"Rnd", "call(0):Rnd"},
      {"SIN(x)", "call(0):x call(1):Sin"},
      {"Max(x, 2)*1", "call(0):x load:2 call(2):Max"},
      {"pi*2", "load:6.28319"},
  };
  for (const Case& c : cases) {
    TCompiled r = CompileText(c.text);
    EXPECT_TRUE(r.Ok) << c.text << ": error " << r.Error << " " << r.ErrorText;
    EXPECT_EQ(r.Program, c.program) << c.text;
  }
}

// For ceExpected the error text names what was missing, and for ceNotFound it holds the unknown
// name; the other codes leave it empty. "x/(2-2)" fails at compile time because its divisor folds
// to zero, whereas 1/x with x = 0 compiles and yields infinity when run. A number needs a digit
// before the point, so ".5" is refused although "1." is accepted.
TEST(Calc, Errors) {
  struct Case {
    const char* text;
    int32_t error;
    const char* errorText;
  } cases[] = {
      {"1/0", ceDivisionByZero, ""},
      {"x/(2-2)", ceDivisionByZero, ""},
      {"1+", ceExpected, "Expression"},
      {"", ceExpected, "Expression"},
      {"(1", ceExpected, "Operator or \")\""},
      {"1 2", ceExpected, "Operator"},
      {"2e", ceBadExponent, ""},
      {"2e+", ceBadExponent, ""},
      {"Sinus(1)", ceNotFound, "Sinus"},
      {"Sin 1", ceExpected, "("},
      {"Max(1 2)", ceExpected, ","},
      {"Sin(1, 2)", ceExpected, ")"},
      {"Pi()", ceExpected, "Operator"},
      {".5", ceExpected, "Expression"},
      {"x $ y", ceExpected, "Operator"},
      {"*3", ceExpected, "Expression"},
  };
  for (const Case& c : cases) {
    TExpressionParser p;
    TCompiled r = CompileText(c.text, &p);
    EXPECT_FALSE(r.Ok) << c.text;
    EXPECT_EQ(r.Error, c.error) << c.text;
    EXPECT_EQ(r.ErrorText, c.errorText) << c.text;
    EXPECT_EQ(p.Commands.GetCount(), 0) << c.text;  // a failed compile leaves no program
  }
  // Deep nesting is refused instead of exhausting the stack.
  std::string deep(100000, '(');
  TCompiled r = CompileText(deep + "1");
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error, ceExpected);
  // Any limit on nesting has to leave room for at least these 200 levels.
  std::string fine(200, '(');
  EXPECT_EQ(Evaluate(fine + "x" + std::string(200, ')'), 3), 3);
}

TEST(Calc, CompileRangeAndDottedNames) {
  TExpressionParser p;
  p.Text = TByteString::FromBytes("junk;x*2;more");
  // The arguments are a start offset and a length: bytes 5 to 7 are "x*2", and the text on either
  // side, separators included, does not affect the result.
  ASSERT_TRUE(p.Compile(5, 3, &ResolveXY));
  EXPECT_EQ(Dump(p.Commands), "call(0):x mulc:2");
  // Ranges are clamped to the text.
  EXPECT_TRUE(p.Compile(-5, 3, &ResolveXY) == false);  // "jun" is not a name the table knows
  EXPECT_EQ(p.ErrorCode, ceNotFound);
  // The same parser is reused after a success and a failure; the dump must hold the new program
  // alone, with no commands left from earlier runs.
  p.Text = TByteString::FromBytes("x+1");
  ASSERT_TRUE(p.Compile(0, 1000, &ResolveXY));
  EXPECT_EQ(Dump(p.Commands), "call(0):x addc:1");

  // Dotted names are one name, handed to the resolver whole.
  static std::string seen;
  // The resolver gets the full text plus a range, so it cuts the name out itself. Being static,
  // seen can be written by a lambda that captures nothing. The constant 41 plus 1 then folds to
  // 42.
  p.Text = TByteString::FromBytes("obj.pos.x_1 + 1");
  ASSERT_TRUE(p.Compile(0, p.Text.Length(), [](const TByteString& text, int32_t start, int32_t length) -> TCalcFunc* {
    seen = std::string(text.View().substr(size_t(start), size_t(length)));
    return MakeNamedConst(TByteString::FromBytes("c"), 41);
  }));
  EXPECT_EQ(seen, "obj.pos.x_1");
  EXPECT_EQ(Dump(p.Commands), "load:42");  // a named constant folds
}

TEST(Calc, ExecuteAndOpcodes) {
  EXPECT_EQ(Evaluate("x*x - 3*x + 2", 5), 12);
  EXPECT_EQ(Evaluate("(x+1)/(x-1)", 3), 2);
  EXPECT_EQ(Evaluate("-x - -y", 2, 7), 5);
  EXPECT_EQ(Evaluate("y/x/2", 2, 12), 3);
  // Grouping from the right would give 2-(0.5-1) = 2.5 here, and 12/(3/2) = 8 in the next check.
  EXPECT_EQ(Evaluate("2-x-1", 0.5), 0.5);  // left-associative
  EXPECT_EQ(Evaluate("12/x/2", 3), 2);
  EXPECT_TRUE(std::isinf(Evaluate("1/x", 0)));  // a variable divisor follows float rules

  // An empty program succeeds without touching the stack.
  TCalcCmdList empty;
  TCalcStack stack;
  stack.Push(7);
  EXPECT_TRUE(empty.Execute(stack));
  EXPECT_EQ(stack.Count, 1);
  EXPECT_EQ(stack.Top, 7);

  // A hand-built program with every constant opcode.
  TCalcCmdList list;
  list.Add(ocLoad, 3);
  list.Add(ocAddC, 1);   // 4
  list.Add(ocMulC, 5);   // 20
  // In the two reversed forms the operand is the left side: 30 - 20 = 10, then 40 / 10 = 4.
  list.Add(ocCSub, 30);  // 10
  list.Add(ocCDiv, 40);  // 4
  list.Add(ocNeg);       // -4
  TCalcStack s;
  ASSERT_TRUE(list.Execute(s));
  EXPECT_EQ(s.Top, -4);
  // Six commands occupy indexes 0 to 5, so this removes the final neg. Index 5 is then past the
  // end and a second delete reports false.
  EXPECT_TRUE(list.Delete(5));
  EXPECT_FALSE(list.Delete(5));
  EXPECT_EQ(list.GetCount(), 5);
  // A command with an opcode nothing knows fails the run.
  list.Add(-3);
  TCalcStack s2;
  EXPECT_FALSE(list.Execute(s2));

  EXPECT_EQ(Utf8(OpcodeName(ocLoad)), "load");
  EXPECT_EQ(Utf8(OpcodeName(ocCDiv)), "cdiv");
  // A call opcode carries its argument count as the distance from ocCall.
  EXPECT_EQ(Utf8(OpcodeName(ocCall + 3)), "call(3)");
  EXPECT_EQ(Utf8(OpcodeName(ocCall)), "call(0)");
}

// Random expressions over x and y against the values Python's math module gives
// (tests/fixtures/calc/make_expressions.py wrote the fixture once).
TEST(Calc, RandomExpressionsMatchPython) {
  std::ifstream in(std::string(QV_FIXTURES_DIR) + "/calc/expressions.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // Fields are x, y, scale, expected value and expression, separated by tabs. The expression
    // comes last and is read to the end of the line.
    std::istringstream fields(line);
    std::string xs, ys, scales, values, text;
    std::getline(fields, xs, '\t');
    std::getline(fields, ys, '\t');
    std::getline(fields, scales, '\t');
    std::getline(fields, values, '\t');
    std::getline(fields, text);
    double want = std::stod(values), scale = std::stod(scales);
    double got = Evaluate(text, std::stod(xs), std::stod(ys));
    // The allowed error grows with the scale stored on the line, so results of very different size
    // can share one factor.
    EXPECT_NEAR(got, want, 1e-9 * scale) << text << " with x=" << xs << " y=" << ys;
    ++count;
  }
  // Without this count an empty or shortened fixture would pass unnoticed. It has to change
  // together with the number of lines in the file.
  EXPECT_EQ(count, 200);
}
