// Mustache-style templates: values, sections, inverted sections, comments, the
// byte-order mark and loading and saving.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/Streams.h"
#include "core/UString.h"
#include "data/MustacheTemplates.h"

using namespace qv;

namespace {

// The callbacks below get this as their context and answer from it. Asked records the queries in
// order, values in square brackets and sections in round ones, so a test can see what the parser
// wanted to know.
struct Answers {
  std::map<std::u16string, std::u16string> Values;
  std::map<std::u16string, bool> Sections;
  std::u16string Asked;
};

void GetValue(void* ctx, TMustacheParser*, const std::u16string& name, std::u16string& value) {
  auto* a = static_cast<Answers*>(ctx);
  a->Asked += u"[" + name + u"]";
  auto it = a->Values.find(name);
  // For an unknown name the value stays as the parser passed it in, which shows up as empty text
  // in the output.
  if (it != a->Values.end()) value = it->second;
}

bool IsOn(void* ctx, TMustacheParser*, const std::u16string& name) {
  auto* a = static_cast<Answers*>(ctx);
  a->Asked += u"(" + name + u")";
  auto it = a->Sections.find(name);
  return it != a->Sections.end() && it->second;
}

Ref<TMustacheParser> Parser(Answers& answers, const std::string& source) {
  Ref<TMustacheParser> p = MakeRef<TMustacheParser>();
  // Both events hold the address of answers, so it must outlive each Execute of the returned
  // parser.
  p->OnGetValue = TMustacheValueEvent::FromCode(&GetValue, &answers);
  p->OnSection = TMustacheSectionEvent::FromCode(&IsOn, &answers);
  p->Source = TByteString::FromBytes(source);
  return p;
}

std::string Expand(Answers& answers, const std::string& source) {
  Ref<TMustacheParser> p = Parser(answers, source);
  // With a start of -1 the parser finds the beginning itself, past a byte-order mark if there is
  // one.
  p->Execute(-1);
  return std::string(p->Output.View());
}

}  // namespace

TEST(MustacheTemplate, Expansion) {
  Answers a;
  // The odd name "{x" is needed for the source "{{{x}}}": the tag opens at the first two braces
  // and closes at the first "}}", so the name is "{x" and the last brace stays as text, giving
  // "brace}".
  a.Values = {{u"name", u"World"}, {u"FileName", u"clip \u00E9.mp4"}, {u"x", u"<b>"}, {u"{x", u"brace"}};
  a.Sections = {{u"on", true}, {u"off", false}, {u"s", true}};
  // Sections are not nested while hidden. In the row with "shown again", the second opening tag is
  // passed over, the first {{/off}} turns the output on again, and the last one is a stray tag
  // that leaves no text. In "{{# on}}" the name asked for is " on" with its blank, which is not
  // listed and therefore off.
  struct Case {
    std::string source, expected;
  } cases[] = {
      {"Hello {{ name }}!", "Hello World!"},
      {"{{name}}{{name}}", "WorldWorld"},
      {"<video src=\"{{FileName}}\">", "<video src=\"clip \xC3\xA9.mp4\">"},
      {"{{x}}", "<b>"},  // no escaping
      {"[{{unknown}}]", "[]"},
      {"{{#on}}A{{/on}}{{^on}}B{{/on}}", "A"},
      {"{{#off}}A{{/off}}{{^off}}B{{/off}}", "B"},
      {"{{#unknown}}A{{/unknown}}", ""},  // unknown sections are off
      {"{{#on}}1{{#off}}2{{/off}}3{{/on}}4", "134"},
      {"{{#on}}open to the end", "open to the end"},
      {"{{#off}}hidden{{#off}}inner{{/off}}shown again{{/off}}", "shown again"},  // the inner closing ends the outer
      {"a{{! a comment }}b", "ab"},
      {"a{{/x}}b", "ab"},  // a stray closing tag
      {"a{{/}}b{{}}c{{  }}d", "abcd"},
      {"{{{x}}}", "brace}"},  // braces inside a tag are not special
      {"{{# on}}A{{/ on}}B", "B"},  // names after the sign are not trimmed
      {"no tags {{ unclosed", "no tags {{ unclosed"},
      {"ends in {", "ends in {"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(a, c.source), c.expected) << c.source;
}

TEST(MustacheTemplate, HiddenSectionsAreNotEvaluated) {
  Answers a;
  a.Sections = {{u"off", false}};
  EXPECT_EQ(Expand(a, "{{#off}}{{#inner}}{{value}}{{/inner}}{{/off}}"), "");
  // Only the outer section was asked about: while the output is hidden, the callbacks are called
  // neither for the inner section nor for the value.
  EXPECT_EQ(a.Asked, u"(off)");
}

TEST(MustacheTemplate, ByteOrderMark) {
  Answers a;
  a.Values = {{u"name", u"World"}};
  Ref<TMustacheParser> p = Parser(a, "\xEF\xBB\xBFHi {{name}}");
  p->Execute(-1);
  // GetResult leaves the mark out, while SaveToStream puts it back, so a saved page starts with
  // the same bytes as its source.
  EXPECT_EQ(p->GetResult(), u"Hi World");
  Ref<TStringStream> out = MakeRef<TStringStream>();
  ASSERT_TRUE(p->SaveToStream(out.Get()));
  EXPECT_EQ(out->DataString().substr(0, size_t(out->GetSize())), "\xEF\xBB\xBFHi World");
  // A start of 0 expands the mark as text.
  p->Execute(0);
  // The text appears once, so a second Execute replaces the earlier output and does not add to it.
  EXPECT_EQ(std::string(p->Output.View()), "\xEF\xBB\xBFHi World");
}

TEST(MustacheTemplate, LoadAndSaveFiles) {
  // mkdtemp writes the final name over the six X characters, so this must be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/qv-template-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/videohtml.ini", outName = std::string(dir) + "/clip.html";
  {
    FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("<video width=\"{{value_w}}\"{{#if_loop}} loop{{/if_loop}}></video>", f);
    std::fclose(f);
  }
  Answers a;
  a.Values = {{u"value_w", u"640"}};
  a.Sections = {{u"if_loop", true}};
  Ref<TMustacheParser> p = Parser(a, "");
  // Loading replaces the empty source given to Parser, while the events set there stay connected.
  ASSERT_TRUE(p->LoadFromFile(UTF8ToUnicode(in)));
  p->Execute(-1);
  EXPECT_EQ(p->GetResult(), u"<video width=\"640\" loop></video>");
  ASSERT_TRUE(p->SaveToFile(UTF8ToUnicode(outName)));
  FILE* f = std::fopen(outName.c_str(), "rb");
  ASSERT_TRUE(f);
  // The expected page has 32 characters, so one read takes it whole, and a longer file would still
  // show up as a difference.
  char buf[128] = {};
  size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "<video width=\"640\" loop></video>");
  EXPECT_FALSE(p->LoadFromFile(UTF8ToUnicode(std::string(dir) + "/missing.ini")));
  // The files have to go first, because a directory can be removed only when it is empty.
  std::remove(in.c_str());
  std::remove(outName.c_str());
  std::remove(dir);
}

// A page is saved like every file: replaced whole, never written over in place, so a
// reader that has the old page open still reads all of it, and a save that cannot be
// made leaves what is there alone.
TEST(MustacheTemplate, SaveReplacesTheOldFileWhole) {
  char dir[] = "/tmp/qv-template-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/clip.html";
  // Longer than the new page, so that writing over it in place would show in what the reader gets.
  const std::string old = "<p>the old page, longer than the new one</p>";
  {
    FILE* f = std::fopen(out.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs(old.c_str(), f);
    std::fclose(f);
  }
  auto readAll = [](FILE* f) {
    std::string s;
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    return s;
  };
  // Opened before the save and read only after it. The open handle stays with the old file even
  // when the name passes to a new one, so the full old text comes back only if the save swapped
  // the file and did not truncate it.
  FILE* reader = std::fopen(out.c_str(), "rb");
  ASSERT_TRUE(reader);
  Answers a;
  Ref<TMustacheParser> p = Parser(a, "<p>new</p>");
  p->Execute(-1);
  ASSERT_TRUE(p->SaveToFile(UTF8ToUnicode(out)));
  EXPECT_EQ(readAll(reader), old);
  std::fclose(reader);
  FILE* f = std::fopen(out.c_str(), "rb");
  ASSERT_TRUE(f);
  // Opening the name afresh reaches the new page, with nothing left over from the longer old one.
  EXPECT_EQ(readAll(f), "<p>new</p>");
  std::fclose(f);
  EXPECT_FALSE(p->SaveToFile(UTF8ToUnicode(std::string(dir))));  // a folder in the way
  // The parent folder does not exist, and the save fails instead of creating it.
  EXPECT_FALSE(p->SaveToFile(UTF8ToUnicode(std::string(dir) + "/missing/clip.html")));
  std::remove(out.c_str());
  std::remove(dir);
}
