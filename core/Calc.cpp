/*
 * Compiles arithmetic text into a flat postfix command list and runs that list on a stack of
 * doubles. The parser is recursive descent with one token of lookahead: each level emits the
 * commands of its operands first and then calls ApplyOperator, which looks back at the end of the
 * list to fold constants or pick a cheaper command. Folding therefore depends on the newest
 * operand always being the tail of Commands. Compile resets the parse state before every run, and
 * the first error recorded is the one kept. Execute replays the finished list and leaves the
 * result in the stack's Top.
 */
#include "core/Calc.h"

#include <charconv>
#include <cmath>

#include "core/Geometry.h"
#include "core/MathUtils.h"

namespace qv {

// ---- Stack -------------------------------------------------------------------------

void TCalcStack::Push(double value) {
  // Top caches the uppermost value, so Values holds only the Count - 1 values below it. The old
  // Top is spilled to index Count - 1 before it is overwritten; the first push touches no array.
  if (Count >= 1) {
    if (int32_t(Values.size()) < Count) {
      size_t capacity = Values.empty() ? 8 : Values.size();
      while (capacity < size_t(Count)) capacity *= 2;
      Values.resize(capacity);
    }
    Values[size_t(Count - 1)] = Top;
  }
  Top = value;
  ++Count;
}

// Reloads Top from index Count - 2, where Push spilled it. Popping the last value leaves Top
// unchanged, and popping an empty stack returns that leftover Top while Count stays 0.
double TCalcStack::Pop() {
  double value = Top;
  if (Count > 1) Top = Values[size_t(Count - 2)];
  if (Count > 0) --Count;
  return value;
}

// y was pushed last, so it has to be popped first.
TFloatPoint TCalcStack::PopPoint() {
  double y = Pop();
  double x = Pop();
  return {float(x), float(y)};
}

// ---- Functions ---------------------------------------------------------------------

TCalcFunc::TCalcFunc(const TByteString& name, int32_t argCount, bool foldable)
    : Name(name), ArgCount(argCount), Foldable(foldable ? 1 : 0) {}

// Declines by default, which makes ParseCall emit the original function. An override that returns
// true hands over a reference in replacement, which ParseCall adopts.
bool TCalcFunc::PartialFold(TCalcStack&, TCalcFunc*& replacement) {
  replacement = nullptr;
  return false;
}

// ---- Commands ----------------------------------------------------------------------

int32_t OpcodeConsumes(int32_t opcode) {
  switch (opcode) {
    case ocLoad:
      return 0;
    case ocAdd:
    case ocSub:
    case ocMul:
    case ocDiv:
      return 2;
    case ocNeg:
    case ocAddC:
    case ocMulC:
    case ocCSub:
    case ocCDiv:
      return 1;
    default:
      // Calls encode their argument count in the opcode: ocCall + 3 consumes three values.
      // SpanStart relies on these counts matching what each command really takes.
      return opcode >= ocCall ? opcode - ocCall : 0;
  }
}

std::u16string OpcodeName(int32_t opcode) {
  // Indexed directly by opcode, so the order must follow the opcode values and every opcode below
  // ocCall needs an entry.
  static const char16_t* const kNames[] = {u"load", u"neg",  u"add",  u"sub",  u"mul",
                                           u"div",  u"addc", u"mulc", u"csub", u"cdiv"};
  if (opcode >= 0 && opcode < ocCall) return kNames[opcode];
  if (opcode >= ocCall) return u"call(" + IntToByteString(opcode - ocCall).GetText() + u")";
  return u"?";
}

// Items is spare capacity that doubles from 16; only the first Count entries are live. A reference
// into Items may dangle after this call.
int32_t TCalcCmdList::Add(int32_t opcode, double operand) {
  if (size_t(Count) >= Items.size()) Items.resize(Items.empty() ? 16 : Items.size() * 2);
  TCalcCmd& cmd = Items[size_t(Count)];
  cmd.Opcode = opcode;
  cmd.Operand = operand;
  cmd.Func = nullptr;
  return Count++;
}

int32_t TCalcCmdList::AddFunc(const Ref<TCalcFunc>& func) {
  int32_t index = Add(ocCall + func->ArgCount, 0);
  Items[size_t(index)].Func = func;
  return index;
}

bool TCalcCmdList::Delete(int32_t index) {
  if (index < 0 || index >= Count) return false;
  for (int32_t i = index; i < Count - 1; ++i) Items[size_t(i)] = std::move(Items[size_t(i + 1)]);
  --Count;
  // Resets the vacated slot so that it does not keep a function reference alive beyond the live
  // range.
  Items[size_t(Count)] = TCalcCmd();
  return true;
}

void TCalcCmdList::Clear() {
  Items.clear();
  Count = 0;
}

bool TCalcCmdList::Execute(TCalcStack& stack) const {
  if (Count == 0) return true;
  // With nothing on the stack, Top may still hold a leftover from an earlier run, so it is zeroed
  // first.
  if (stack.Count == 0) stack.Top = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const TCalcCmd& cmd = Items[size_t(i)];
    switch (cmd.Opcode) {
      case ocLoad:
        stack.Push(cmd.Operand);
        break;
      case ocNeg:
        stack.Top = -stack.Top;
        break;
      case ocAdd: {
        // Pop returns the right operand and brings the left one into Top, which is then
        // overwritten with the result. For 5 - 3, y is 3, Top becomes 5 and then 2, and Count
        // falls by one.
        double y = stack.Pop();
        stack.Top = stack.Top + y;
        break;
      }
      case ocSub: {
        double y = stack.Pop();
        stack.Top = stack.Top - y;
        break;
      }
      case ocMul: {
        double y = stack.Pop();
        stack.Top = stack.Top * y;
        break;
      }
      case ocDiv: {
        double y = stack.Pop();
        stack.Top = stack.Top / y;
        break;
      }
      case ocAddC:
        stack.Top = stack.Top + cmd.Operand;
        break;
      case ocMulC:
        stack.Top = stack.Top * cmd.Operand;
        break;
      case ocCSub:
        stack.Top = cmd.Operand - stack.Top;
        break;
      case ocCDiv:
        stack.Top = cmd.Operand / stack.Top;
        break;
      default:
        // An unknown opcode or a call without a function stops the run; the stack keeps whatever
        // the earlier commands left on it.
        if (cmd.Opcode < ocCall || !cmd.Func) return false;
        cmd.Func->Evaluate(stack);
        break;
    }
  }
  return true;
}

// ---- Parser ------------------------------------------------------------------------

namespace {
inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
}  // namespace

// Keeps only the first error, so a later failure while unwinding cannot hide the cause. Returns
// false so that callers can fail and return in one statement.
bool TExpressionParser::Fail(int32_t code, const std::u16string& text) {
  if (ErrorCode == ceNone) {
    ErrorCode = code;
    ErrorText = text;
  }
  return false;
}

// The token is the range TokenStart to Position. TokenKind becomes -1 at the end, 0 for an unknown
// character, 1 for punctuation, 2 for a number and 3 for a name. An unknown character is not an
// error here; the parser rejects it when no rule accepts kind 0.
bool TExpressionParser::NextToken() {
  while (Position < EndPosition && Byte(Position) <= 32) ++Position;
  TokenStart = Position;
  if (Position >= EndPosition) {
    TokenKind = -1;
    return true;
  }
  uint8_t c = Byte(Position);
  switch (c) {
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '/':
      TokenKind = 1;
      ++Position;
      return true;
    default:
      break;
  }
  if (IsDigit(c)) {
    while (Position < EndPosition && IsDigit(Byte(Position))) ++Position;
    // Digits after the point are optional, so "1." is a number, but ".5" is not because a number
    // must begin with a digit.
    if (Position < EndPosition && Byte(Position) == '.') {
      ++Position;
      while (Position < EndPosition && IsDigit(Byte(Position))) ++Position;
    }
    if (Position < EndPosition && (Byte(Position) == 'e' || Byte(Position) == 'E')) {
      ++Position;
      if (Position < EndPosition && (Byte(Position) == '+' || Byte(Position) == '-')) ++Position;
      // An exponent mark commits to an exponent: "2e" and "2e+" fail instead of being read as 2
      // followed by a name.
      if (!(Position < EndPosition && IsDigit(Byte(Position)))) return Fail(ceBadExponent, std::u16string());
      while (Position < EndPosition && IsDigit(Byte(Position))) ++Position;
    }
    TokenKind = 2;
    const char* first = reinterpret_cast<const char*>(Text.Data()) + TokenStart;
    const char* last = reinterpret_cast<const char*>(Text.Data()) + Position;
    auto result = std::from_chars(first, last, FNumber, std::chars_format::general);
    // from_chars stores nothing on a range error, so without this FNumber would keep the previous
    // number.
    if (result.ec != std::errc())  // out of range: infinity or zero as the digits say
      FNumber = Text.ToFloatDef(0, TokenStart, Position - TokenStart);
    return true;
  }
  if (IsLetter(c)) {
    ++Position;
    while (Position < EndPosition) {
      uint8_t d = Byte(Position);
      if (!(IsLetter(d) || IsDigit(d) || d == '.')) break;
      ++Position;
    }
    TokenKind = 3;
    return true;
  }
  TokenKind = 0;
  ++Position;
  return true;
}

bool TExpressionParser::TokenIs(char c) const { return TokenKind == 1 && Byte(TokenStart) == uint8_t(c); }

bool TExpressionParser::ParseExpression() {
  if (!ParseTerm()) return false;
  while (TokenIs('+') || TokenIs('-')) {
    // The operator must be saved before NextToken moves TokenStart. Applying it inside the loop
    // makes the operators left-associative: 8-3-2 becomes 5-2, then 3.
    char op = char(Byte(TokenStart));
    if (!NextToken() || !ParseTerm() || !ApplyOperator(op)) return false;
  }
  return true;
}

bool TExpressionParser::ParseTerm() {
  if (!ParseUnary()) return false;
  while (TokenIs('*') || TokenIs('/')) {
    char op = char(Byte(TokenStart));
    if (!NextToken() || !ParseUnary() || !ApplyOperator(op)) return false;
  }
  return true;
}

bool TExpressionParser::ParseUnary() {
  // Signs are counted in a loop, not by recursion, so a long run of them uses no nesting depth.
  // Only an odd number of minuses negates: --5 stays 5.
  int32_t negations = 0;
  while (TokenIs('+') || TokenIs('-')) {
    if (TokenIs('-')) ++negations;
    if (!NextToken()) return false;
  }
  if (TokenIs('(')) {
    // Parentheses and calls share this depth limit, which bounds the recursion. A failure leaves
    // FDepth raised; Compile resets it.
    if (++FDepth > MaxNesting) return Fail(ceExpected, u"Expression");
    if (!NextToken() || !ParseExpression()) return false;
    if (!TokenIs(')')) return Fail(ceExpected, u"Operator or \")\"");
    --FDepth;
    if (!NextToken()) return false;
  } else if (!ParsePrimary()) {
    return false;
  }
  if (negations & 1) return ApplyOperator('~');
  return true;
}

bool TExpressionParser::ParsePrimary() {
  if (TokenKind == 2) {
    Commands.Add(ocLoad, FNumber);
    return NextToken();
  }
  if (TokenKind == 3) return ParseCall();
  return Fail(ceExpected, u"Expression");
}

bool TExpressionParser::ParseCall() {
  // The name's range is saved now because NextToken overwrites it. The resolver is asked first, so
  // its functions take precedence over those of FindCalcFuncIn.
  const int32_t nameStart = TokenStart, nameLength = Position - TokenStart;
  TCalcFunc* found = nullptr;
  if (Resolver) found = Resolver(Text, nameStart, nameLength);
  if (!found) found = FindCalcFuncIn(Text, nameStart, nameLength);
  if (!found || found->ArgCount < 0) {
    // The lookup returns an owned reference, so it is released here on rejection and adopted by
    // the Ref otherwise.
    if (found) TRefObject::Release(found);
    return Fail(ceNotFound, Text.GetText(nameStart, nameLength));
  }
  auto fn = Ref<TCalcFunc>::Adopt(found);
  if (!NextToken()) return false;
  const int32_t argc = fn->ArgCount;
  // A function without arguments is written without parentheses; a "(" after it is left over and
  // ends in an error.
  if (argc > 0) {
    if (!TokenIs('(')) return Fail(ceExpected, u"(");
    if (++FDepth > MaxNesting) return Fail(ceExpected, u"Expression");
    if (!NextToken()) return false;
    for (int32_t i = 0; i < argc; ++i) {
      if (i > 0) {
        if (!TokenIs(',')) return Fail(ceExpected, u",");
        if (!NextToken()) return false;
      }
      if (!ParseExpression()) return false;
    }
    if (!TokenIs(')')) return Fail(ceExpected, u")");
    --FDepth;
    if (!NextToken()) return false;
  }

  // Counts constant arguments from the last one backwards. An argument whose code ends in a load
  // consists of that load alone, so for f(x, 2, 3) the count is 2.
  int32_t constants = 0;
  if (fn->Foldable)
    while (constants < argc && IsLoad(Commands.Count - 1 - constants)) ++constants;
  // Evaluates the call now and replaces its loads with one load of the result. A foldable function
  // with no arguments also takes this path, with an empty scratch stack.
  if (fn->Foldable && constants == argc) {
    TCalcStack scratch;
    for (int32_t i = Commands.Count - argc; i < Commands.Count; ++i) scratch.Push(Commands.Items[size_t(i)].Operand);
    fn->Evaluate(scratch);
    for (int32_t i = 0; i < argc; ++i) Commands.Delete(Commands.Count - 1);
    Commands.Add(ocLoad, scratch.Top);
    return true;
  }
  if (constants >= 1) {
    TCalcStack scratch;
    for (int32_t i = Commands.Count - constants; i < Commands.Count; ++i)
      scratch.Push(Commands.Items[size_t(i)].Operand);
    TCalcFunc* replacement = nullptr;
    if (fn->PartialFold(scratch, replacement) && replacement) {
      auto rep = Ref<TCalcFunc>::Adopt(replacement);
      // The replacement must already contain the trailing constants it no longer takes. Going from
      // three arguments to one drops two loads; a drop that is negative or larger than constants
      // would remove real operands, so the original call is emitted instead.
      int32_t drop = argc - rep->ArgCount;
      if (drop >= 0 && drop <= constants) {
        for (int32_t i = 0; i < drop; ++i) Commands.Delete(Commands.Count - 1);
        Commands.AddFunc(rep);
        return true;
      }
    }
  }
  Commands.AddFunc(fn);
  return true;
}

bool TExpressionParser::IsLoad(int32_t index) const {
  return index >= 0 && index < Commands.Count && Commands.Items[size_t(index)].Opcode == ocLoad;
}

// Walks back from end until the commands seen yield exactly one value, and returns where that
// operand starts. For two loads followed by a multiply, need goes 1, 2, 1, 0, and the first load
// is the start.
int32_t TExpressionParser::SpanStart(int32_t end) const {
  int32_t need = 1;
  for (int32_t i = end - 1; i >= 0; --i) {
    need += OpcodeConsumes(Commands.Items[size_t(i)].Opcode) - 1;
    if (need <= 0) return i;
  }
  return 0;
}

// Multiplies the operand at the tail by x, merging with its last command where possible: v*2*3
// becomes one multiply by 6, and (6/v)*2 becomes 12/v.
void TExpressionParser::EmitMulConst(double x) {
  int32_t last = Commands.Count - 1;
  int32_t opcode = ocMulC;
  if (last >= 0) {
    const TCalcCmd& cmd = Commands.Items[size_t(last)];
    if (cmd.Opcode == ocNeg) {
      Commands.Delete(last);
      x = -x;
    } else if (cmd.Opcode == ocMulC || cmd.Opcode == ocCDiv) {
      opcode = cmd.Opcode;
      // Read the operand before Delete, since cmd refers to the slot that Delete resets.
      x = cmd.Operand * x;
      Commands.Delete(last);
    }
  }
  // Only a plain factor may vanish near 1 or turn into a negation near -1; 1/v still has to be
  // computed.
  if (opcode == ocMulC) {
    if (std::fabs(x - 1) < 1e-8) return;
    if (std::fabs(x + 1) < 1e-8) {
      Commands.Add(ocNeg);
      return;
    }
  }
  Commands.Add(opcode, x);
}

void TExpressionParser::EmitAddConst(double x) {
  int32_t last = Commands.Count - 1;
  int32_t opcode = ocAddC;
  if (last >= 0) {
    const TCalcCmd& cmd = Commands.Items[size_t(last)];
    if (cmd.Opcode == ocNeg) {
      Commands.Delete(last);
      // -v + x is the same as x - v, so the negation is absorbed. Likewise, 5 - v + 2 becomes 7 -
      // v.
      opcode = ocCSub;
    } else if (cmd.Opcode == ocAddC || cmd.Opcode == ocCSub) {
      opcode = cmd.Opcode;
      x = cmd.Operand + x;
      Commands.Delete(last);
    }
  }
  if (std::fabs(x) < 1e-8) {
    // 0 - v still has to change the sign, while adding zero needs no command.
    if (opcode == ocCSub) Commands.Add(ocNeg);
    return;
  }
  Commands.Add(opcode, x);
}

void TExpressionParser::EmitCSub(double x) {
  if (std::fabs(x) < 1e-8)
    Commands.Add(ocNeg);
  else
    Commands.Add(ocCSub, x);
}

bool TExpressionParser::ApplyOperator(char op) {
  const int32_t n = Commands.Count;
  if (op == '~') {
    // A load at the tail is the whole operand, so its value can be negated in place.
    if (IsLoad(n - 1))
      Commands.Items[size_t(n - 1)].Operand = -Commands.Items[size_t(n - 1)].Operand;
    else
      Commands.Add(ocNeg);
    return true;
  }
  // The right operand runs from rightStart to n, and the left one ends just before it. Both
  // constants are copied here because the branches below delete their loads.
  const int32_t rightStart = SpanStart(n);
  const bool rightConst = IsLoad(n - 1);
  const bool leftConst = IsLoad(rightStart - 1);
  const double r = rightConst ? Commands.Items[size_t(n - 1)].Operand : 0;
  const double l = leftConst ? Commands.Items[size_t(rightStart - 1)].Operand : 0;
  auto foldBoth = [&](double value) {
    Commands.Delete(n - 1);
    Commands.Items[size_t(rightStart - 1)].Operand = value;
  };
  switch (op) {
    case '*':
      if (rightConst && leftConst) {
        foldBoth(l * r);
      } else if (rightConst) {
        Commands.Delete(n - 1);
        EmitMulConst(r);
      } else if (leftConst) {
        // Removing the left load shifts the right operand's commands down by one, so it remains
        // the tail that EmitMulConst works on.
        Commands.Delete(rightStart - 1);
        EmitMulConst(l);
      } else {
        Commands.Add(ocMul);
      }
      return true;
    case '+':
      if (rightConst && leftConst) {
        foldBoth(l + r);
      } else if (rightConst) {
        Commands.Delete(n - 1);
        EmitAddConst(r);
      } else if (leftConst) {
        Commands.Delete(rightStart - 1);
        EmitAddConst(l);
      } else {
        Commands.Add(ocAdd);
      }
      return true;
    case '-':
      if (rightConst && leftConst) {
        foldBoth(l - r);
      } else if (rightConst) {
        Commands.Delete(n - 1);
        EmitAddConst(-r);
      } else if (leftConst) {
        Commands.Delete(rightStart - 1);
        EmitCSub(l);
      } else {
        Commands.Add(ocSub);
      }
      return true;
    case '/':
      // Checked before folding, so 0/0 is reported too. A divisor that is not constant is not
      // checked here and is divided by in Execute.
      if (rightConst && r == 0) return Fail(ceDivisionByZero, std::u16string());
      if (rightConst && leftConst) {
        foldBoth(l / r);
      } else if (rightConst) {
        Commands.Delete(n - 1);
        EmitMulConst(1 / r);
      } else if (leftConst) {
        Commands.Delete(rightStart - 1);
        Commands.Add(ocCDiv, l);
      } else {
        Commands.Add(ocDiv);
      }
      return true;
    default:
      return Fail(ceNotFound, u"unknown operator " + std::u16string(1, char16_t(uint8_t(op))));
  }
}

bool TExpressionParser::Compile(int32_t start, int32_t length, TCalcResolver resolver) {
  Commands.Clear();
  Resolver = resolver;
  const int32_t textLength = Text.Length();
  if (start < 0) start = 0;
  if (start > textLength) start = textLength;
  if (length < 0) length = 0;
  // Comparing with the remaining length avoids overflow in start + length when the count is very
  // large.
  EndPosition = length > textLength - start ? textLength : start + length;
  Position = start;
  TokenStart = start;
  TokenKind = -1;
  ErrorCode = ceNone;
  ErrorText.clear();
  FDepth = 0;
  // Input left after a complete expression is an error, so "2 3" fails. Empty input fails as well,
  // because ParsePrimary finds no operand.
  bool ok = NextToken() && ParseExpression() && (TokenKind == -1 || Fail(ceExpected, u"Operator"));
  // No partly built list survives a failure.
  if (!ok) Commands.Clear();
  return ok;
}

bool TExpressionParser::Compile(int32_t start, int32_t length,
                                TCalcFunc* (*resolver)(const TByteString&, int32_t, int32_t)) {
  TCalcResolver method;
  // The plain function pointer itself travels as the data argument and is cast back in the lambda,
  // so nothing has to be allocated or kept alive. A null resolver leaves method
  // default-constructed.
  if (resolver) method = TCalcResolver::FromCode(
                    [](void* data, const TByteString& text, int32_t s, int32_t n) {
                      return reinterpret_cast<TCalcFunc* (*)(const TByteString&, int32_t, int32_t)>(data)(text, s, n);
                    },
                    reinterpret_cast<void*>(resolver));
  return Compile(start, length, method);
}

}  // namespace qv
