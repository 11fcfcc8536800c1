// The JSON text parser: its reports to a builder, its relaxations and every one of
// its error messages.
#include <gtest/gtest.h>

#include <string>

#include "core/UString.h"
#include "data/JsonParser.h"

using namespace qv;

namespace {

// Writes the reports as one line: {name / }  [name / ]  name=text:kind
class TRecordingBuilder : public TCustomJSONBuilder {
  QV_CLASS(TRecordingBuilder, TCustomJSONBuilder)
 public:
  std::string Log;
  int32_t BeginContainer(const TByteString& name, bool isObject) override {
    Log += (isObject ? "{" : "[") + name.ToStdString() + " ";
    return 0;
  }
  void EndContainer() override { Log += "} "; }
  void AddValue(const TByteString& name, const TByteString& text, uint8_t kind) override {
    Log += name.ToStdString() + "=" + text.ToStdString() + ":" + std::to_string(kind) + " ";
  }
};

struct Result {
  bool Ok;
  std::string Log;
  std::u16string Error;
};

Result Parse(const std::string& text) {
  Ref<TRecordingBuilder> b = MakeRef<TRecordingBuilder>();
  TJSONParser p;
  p.Init(TByteString::FromBytes(text));
  bool ok = p.Parse(b.Get());
  return {ok, b->Log, p.ErrorText};
}

std::string Message(const std::u16string& s) { return UnicodeToUTF8(s); }

}  // namespace

TEST(JsonParser, ReportsValuesAndContainers) {
  struct Case {
    std::string input, log;
  } cases[] = {
      {"[1,2,]", "[ =1:3 =2:3 } "},
      {"{}", "{ } "},
      {" [ ] ", "[ } "},
      {"{name: 1}", "{ name=1:3 } "},
      {"{\"a b\":\"x\", $c_9: null}", "{ a b=x:2 $c_9=:0 } "},
      {"{a:1,}", "{ a=1:3 } "},
      {"[TRUE, False, Null, true]", "[ =1:1 =0:1 =:0 =1:1 } "},
      // Numbers exactly as written; a fraction point or an exponent makes a float.
      {"[+5, -0, 007, 5., .5, 1e5, +1.50E3, 2e-3]", "[ =+5:3 =-0:3 =007:3 =5.:4 =.5:4 =1e5:4 =+1.50E3:4 =2e-3:4 } "},
      {"{o:{a:[{}]}}", "{ {o [a { } } } } "},
      // Only the first value is read.
      {"{} and more words", "{ } "},
      {"5 6", "=5:3 "},
      {"\"top\"", "=top:2 "},
      // Every byte up to 0x20 is white space.
      {std::string("\x01[\x7f") + "1]", ""},
      // Raw control characters and line breaks stay inside strings.
      {"[\"a\nb\"]", "[ =a\nb:2 } "},
  };
  for (const Case& c : cases) {
    Result r = Parse(c.input);
    if (c.log.empty()) {
      EXPECT_FALSE(r.Ok) << c.input;
      continue;
    }
    EXPECT_TRUE(r.Ok) << c.input << " : " << Message(r.Error);
    EXPECT_EQ(r.Log, c.log) << c.input;
    EXPECT_TRUE(r.Error.empty());
  }
}

TEST(JsonParser, StringEscapes) {
  struct Case {
    std::string body, decoded;
  } cases[] = {
      {R"(\q)", "q"},
      {R"(\"\\\/)", "\"\\/"},
      {R"(\0\a\b\e\f\n\r\t\v)", std::string("\0\a\b\x1B\f\n\r\t\v", 9)},
      {R"(\u0041)", "A"},
      {R"(\u00e9\u00C9)", "\xC3\xA9\xC3\x89"},
      {R"(\u00G1)", std::string("\x01", 1)},  // a non-digit counts as 0
      {R"(x\u41)", "x41"},                       // fewer than four bytes follow
      {R"(\u20AC)", "\xE2\x82\xAC"},
      // Each escape alone: a surrogate pair stays two three-byte sequences.
      {R"(\uD83D\uDE00)", "\xED\xA0\xBD\xED\xB8\x80"},
      {"plain \xC3\xA9", "plain \xC3\xA9"},
  };
  for (const Case& c : cases) {
    Result r = Parse("\"" + c.body + "\"");
    ASSERT_TRUE(r.Ok) << c.body;
    EXPECT_EQ(r.Log, "=" + c.decoded + ":2 ") << c.body;
  }
}

TEST(JsonParser, ErrorMessages) {
  struct Case {
    std::string input;
    std::u16string message;
  } cases[] = {
      {"", u"Wait for Value"},
      {"   \t\r\n", u"Wait for Value"},
      {"[1,", u"Wait for Value or \"]\""},
      {"[", u"Wait for Value or \"]\""},
      {"{", u"Wait for Ident or \"}\""},
      {"{a:1,", u"Wait for Ident or \"}\""},
      {"{\"abc", u"Wait Ident"},
      {"{\"ab\\", u"Wait Ident"},
      {"{1:2}", u"Wait for Ident"},
      {"{-:2}", u"Wait for Ident"},
      {"[}", u"Wait for Ident"},
      {"{a 1}", u"Wait for \":\""},
      {"{a", u"Wait for \":\""},
      {"{a:", u"Wait for Value"},
      {"[1 2]", u"Wait for \",\" or \"]\""},
      {"[1", u"Wait for \",\" or \"]\""},
      {"{a:1 b:2}", u"Wait for \",\" or \"}\""},
      {"{a:1", u"Wait for \",\" or \"}\""},
      {"\"abc\\", u"Wait for Escaped Char"},
      {"[\"abc", u"Unterminated String"},
      {"\"abc\\\"", u"Unterminated String"},
      {"-", u"Wait for Number"},
      {".", u"Wait for Number"},
      {"+.", u"Wait for Number"},
      {"[-e5]", u"Wait for Number"},
      {"1e", u"Wait for Exponent"},
      {"1e+", u"Wait for Exponent"},
      {"[1.5E-x]", u"Wait for Exponent"},
      {"nul", u"Invaliv Value"},
      {"nullx", u"Invaliv Value"},
      {"[Infinity]", u"Invaliv Value"},
      {"{a:undefined}", u"Invaliv Value"},
  };
  for (const Case& c : cases) {
    Result r = Parse(c.input);
    EXPECT_FALSE(r.Ok) << c.input;
    EXPECT_EQ(Message(r.Error), Message(c.message)) << c.input;
  }
  // The string reader asks for a quote itself.
  TJSONParser p;
  p.Init(TByteString::FromBytes("  x"));
  TByteString s;
  EXPECT_FALSE(p.ReadString(s));
  EXPECT_EQ(Message(p.ErrorText), "Wait for String");
  // No builder: false.
  EXPECT_FALSE(p.Parse(nullptr));
}

TEST(JsonParser, ReportsBeforeTheErrorReachTheBuilder) {
  Result r = Parse("{a:1,b:[true,}");
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Log, "{ a=1:3 [b =1:1 ");
}

TEST(JsonParser, NestingDepthIsCapped) {
  const int deep = TJSONParser::kMaxDepth;
  Result ok = Parse(std::string(deep, '[') + std::string(deep, ']'));
  EXPECT_TRUE(ok.Ok) << Message(ok.Error);
  Result tooDeep = Parse(std::string(deep + 1, '[') + std::string(deep + 1, ']'));
  EXPECT_FALSE(tooDeep.Ok);
  EXPECT_EQ(Message(tooDeep.Error), "Nesting Too Deep");
  // Far deeper input fails the same way instead of exhausting the stack.
  Result huge = Parse(std::string(1000000, '['));
  EXPECT_FALSE(huge.Ok);
}
