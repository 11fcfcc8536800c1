// Expression compiler: arithmetic text compiled once into a short stack program
// (folding constants as it goes) and evaluated cheaply, e.g. for every frame.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ByteString.h"
#include "core/RefObject.h"

namespace qv {

struct TFloatPoint;

// Evaluation stack; the top value is kept apart from the array.
class TCalcStack {
 public:
  void Push(double value);
  // Returns Top; the next value comes back out of the array. Popping the last value
  // leaves Count 0 and Top unchanged; popping an empty stack returns Top.
  double Pop();
  // Pops two values: the older one as x, the newer one as y.
  TFloatPoint PopPoint();
  void Clear() { Count = 0; }

  std::vector<double> Values;  // the values below Top; starts at 8 entries, doubles
  int32_t Count = 0;           // values held, Top included
  double Top = 0;
};

// A function an expression can call. Evaluate takes ArgCount values from the stack
// (the last argument on top) and leaves its result as the top.
class TCalcFunc : public TRefObject {
  QV_CLASS(TCalcFunc, TRefObject)
 public:
  TCalcFunc(const TByteString& name, int32_t argCount, bool foldable);
  virtual void Evaluate(TCalcStack& stack) = 0;
  // Given the trailing constant arguments (newest on top), may offer a cheaper function
  // taking fewer arguments; the replacement is a reference the caller takes over.
  virtual bool PartialFold(TCalcStack& constants, TCalcFunc*& replacement);

  TByteString Name;  // UTF-8
  int32_t ArgCount;
  uint8_t Foldable;  // may be computed at compile time when its arguments are constant
};

enum : int32_t {
  ocLoad = 0,
  ocNeg = 1,
  ocAdd = 2,
  ocSub = 3,
  ocMul = 4,
  ocDiv = 5,
  ocAddC = 6,
  ocMulC = 7,
  ocCSub = 8,
  ocCDiv = 9,
  ocCall = 10,  // + the function's argument count
};

struct TCalcCmd {
  int32_t Opcode = ocLoad;
  double Operand = 0;    // load, addc, mulc, csub, cdiv
  Ref<TCalcFunc> Func;   // call commands; owned by the command
};
using TCalcCmdArray = std::vector<TCalcCmd>;

// How many stack values an opcode consumes (each command leaves one).
int32_t OpcodeConsumes(int32_t opcode);
// "load", "neg", …; "call(n)" for calls.
std::u16string OpcodeName(int32_t opcode);

// A compiled expression.
class TCalcCmdList {
 public:
  int32_t Add(int32_t opcode, double operand = 0);
  // A call of func with opcode ocCall + its argument count; the list keeps a reference.
  int32_t AddFunc(const Ref<TCalcFunc>& func);
  bool Delete(int32_t index);
  void Clear();
  int32_t GetCount() const { return Count; }
  // Runs the program; the result is the stack's Top. An empty program returns true
  // without touching the stack.
  bool Execute(TCalcStack& stack) const;

  TCalcCmdArray Items;  // starts at 16 entries, doubles
  int32_t Count = 0;
};

// Name resolver consulted before the global function table: (text, start, length) ->
// a function reference that the parser takes over, or nil.
using TCalcResolver = TMethod<TCalcFunc*(const TByteString& text, int32_t start, int32_t length)>;

enum : int32_t {
  ceNone = 0,
  ceExpected = 1,         // ErrorText says what was expected
  ceBadExponent = 2,
  ceDivisionByZero = 3,   // division by a constant zero
  ceNotFound = 4,         // name or operator not found
};

class TExpressionParser {
 public:
  // Compiles Text from start (clamped to the text) for length bytes (clamped to the
  // end) into Commands. On failure Commands is empty and ErrorCode/ErrorText say why.
  bool Compile(int32_t start, int32_t length, TCalcResolver resolver = TCalcResolver());
  bool Compile(int32_t start, int32_t length, TCalcFunc* (*resolver)(const TByteString&, int32_t, int32_t));

  // Nesting of parentheses and calls beyond this is refused (error 1, "Expression"),
  // so hostile text cannot exhaust the stack.
  static constexpr int32_t MaxNesting = 256;

  TCalcResolver Resolver;
  int32_t TokenStart = 0;
  int32_t Position = 0;
  int32_t EndPosition = 0;
  int32_t TokenKind = -1;  // -1 end, 0 other character, 1 ( ) * + , - /, 2 number, 3 name
  TByteString Text;
  TCalcCmdList Commands;
  int32_t ErrorCode = ceNone;
  std::u16string ErrorText;

 private:
  uint8_t Byte(int32_t pos) const { return Text.ByteAt(pos); }
  bool NextToken();
  bool TokenIs(char c) const;
  bool Fail(int32_t code, const std::u16string& text);
  bool ParseExpression();
  bool ParseTerm();
  bool ParseUnary();
  bool ParsePrimary();
  bool ParseCall();
  bool ApplyOperator(char op);
  int32_t SpanStart(int32_t end) const;  // first command of the operand ending before end
  bool IsLoad(int32_t index) const;
  void EmitMulConst(double x);
  void EmitAddConst(double x);
  void EmitCSub(double x);
  double FNumber = 0;
  int32_t FDepth = 0;
};

}  // namespace qv
