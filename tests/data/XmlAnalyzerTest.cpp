// The XML analyzer: loading documents into element trees, checked against xmllint,
// and its answers to malformed and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Streams.h"
#include "core/UString.h"
#include "data/XmlAnalyzer.h"

using namespace qv;

namespace {

// The path also goes between single quotes into the xmllint command line, so it must not hold a
// single quote itself.
const std::string kPreset = std::string(QV_FIXTURES_DIR) + "/xml/preset.xml";

// Opens in binary mode so that the loader sees the exact bytes. A file that can't be opened gives
// an empty string, which the first preset test checks for.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Collects standard output in blocks until the pipe ends. The exit status is dropped, so a command
// that can't run shows up as an empty result.
std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The root is kept on failure too, so that a test can look at the nodes made before the error.
struct Loaded {
  uint8_t Code;
  Ref<TXMLElement> Root;
};

// The root element is a holder made here, not part of the document: the document's top-level nodes
// become its children. The stream goes away on return while the tree lives on.
Loaded Load(const std::string& bytes) {
  Ref<TStringStream> stream = MakeRef<TStringStream>(bytes);
  Ref<TXMLElement> root = Ref<TXMLElement>::Adopt(NewXMLElement(u"root"));
  uint8_t code = LoadXMLStream(stream.Get(), root.Get());
  return {code, root};
}

// Writes a byte-order mark and then two bytes for each UTF-16 unit. U+00E9 becomes E9 00 in
// little-endian order and 00 E9 in big-endian order; a surrogate pair simply passes as two units.
std::string Utf16(const std::string& utf8, bool bigEndian) {
  std::u16string text = UTF8ToUnicode(utf8);
  // Neither mark holds a zero byte, so taking it from a C literal loses nothing.
  std::string s = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    char lo = char(c & 0xFF), hi = char(c >> 8);
    // The braces build a string of exactly two characters, which keeps the zero high byte that
    // every ASCII letter has.
    s += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return s;
}

// ---- Canonical XML (as xmllint --c14n writes it) of a loaded tree ----

std::u16string EscapeText(const std::u16string& s) {
  // Quotes, tabs and line feeds stay literal in text. A carriage return needs a reference, because
  // an XML parser reads a literal one as a line feed.
  std::u16string out;
  for (char16_t c : s) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'\r': out += u"&#xD;"; break;
      default: out += c;
    }
  }
  return out;
}

// Unlike in text, ">" stays, while the double quote would end the value and must be escaped. Tabs
// and line breaks become references because attribute normalization would turn literal ones into
// spaces.
std::u16string EscapeAttribute(const std::u16string& s) {
  std::u16string out;
  for (char16_t c : s) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\t': out += u"&#x9;"; break;
      case u'\n': out += u"&#xA;"; break;
      case u'\r': out += u"&#xD;"; break;
      default: out += c;
    }
  }
  return out;
}

// Appends one node and, for an element, everything below it by recursion. The special names decide
// the casts, so a node named "#comment" or "#CDATA" has to be a TXMLText.
void Canonical(TXMLElement* e, std::u16string& out) {
  const std::u16string name = e->GetName();
  if (name == u"#comment") {
    // Text holds the whole comment with its delimiters, so it goes out unchanged.
    out += static_cast<TXMLText*>(e)->Text;
    return;
  }
  if (name == u"#CDATA") {
    const std::u16string& raw = static_cast<TXMLText*>(e)->Text;
    // Canonical XML replaces a CDATA section by escaped text. The opening mark has 9 characters
    // and the closing one 3: a section around "x" is 13 long, so the cut takes 13 - 12 = 1
    // character from index 9.
    out += EscapeText(raw.substr(9, raw.size() - 12));
    return;
  }
  if (name == u"#text") {
    // GetText decodes the references and EscapeText writes back just those the canonical form
    // needs, so "&#65;" comes out as "A" but "&amp;" as itself.
    out += EscapeText(e->GetText());
    return;
  }
  std::vector<std::u16string> names;
  for (const TAttribute& a : e->Attributes) names.push_back(a.Name);
  // The canonical form orders attributes by name, while the tree keeps them in a list of its own
  // order.
  std::sort(names.begin(), names.end());
  out += u"<" + name;
  // GetAttribute gives the decoded value; the Value field in the list is raw and would be escaped
  // twice.
  for (const std::u16string& n : names) out += u" " + n + u"=\"" + EscapeAttribute(e->GetAttribute(n)) + u"\"";
  // There is no empty-tag form in canonical XML: an element without children still gets a start
  // tag and an end tag.
  out += u">";
  for (int32_t i = 0; i < e->GetChildCount(); ++i) Canonical(e->GetChild(i), out);
  out += u"</" + name + u">";
}

// Expects the holder passed to the loader, and writes its children without the holder's own tags.
std::string CanonicalDocument(TXMLElement* root) {
  std::u16string out;
  bool afterElement = false;
  for (int32_t i = 0; i < root->GetChildCount(); ++i) {
    TXMLElement* c = root->GetChild(i);
    std::u16string name = c->GetName();
    if (name == u"#text") continue;  // outside the document element: not in the canonical form
    if (name == u"#comment") {
      // A comment before the document element is followed by a line feed and one after it is
      // preceded by one, so the output never ends in an extra line feed after the last node.
      if (afterElement) out += u"\n";
      Canonical(c, out);
      if (!afterElement) out += u"\n";
      continue;
    }
    Canonical(c, out);
    afterElement = true;
  }
  return UnicodeToUTF8(out);
}

}  // namespace

// One document in four encodings must give the same canonical bytes as xmllint gives for the file
// on disk.
TEST(XmlAnalyzer, PresetAgreesWithXmllint) {
  const std::string bytes = ReadFile(kPreset);
  ASSERT_FALSE(bytes.empty());
  const std::string expected = RunCommand("xmllint --c14n '" + kPreset + "'");
  // A missing tool fails the test instead of skipping it, so the comparison can't drop out
  // unnoticed.
  ASSERT_FALSE(expected.empty()) << "xmllint is missing (package libxml2-utils)";
  struct Variant {
    const char* name;
    std::string bytes;
  } variants[] = {
      {"UTF-8", bytes},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + bytes},
      {"UTF-16LE", Utf16(bytes, false)},
      {"UTF-16BE", Utf16(bytes, true)},
  };
  for (const Variant& v : variants) {
    Loaded l = Load(v.bytes);
    ASSERT_EQ(l.Code, 0) << v.name;
    EXPECT_EQ(CanonicalDocument(l.Root.Get()), expected) << v.name;
  }
}

// Checks single nodes and decoded values, then that a subtree can be detached and outlive its
// document.
TEST(XmlAnalyzer, PresetTreeAsTheLoaderReadsIt) {
  Loaded l = Load(ReadFile(kPreset));
  ASSERT_EQ(l.Code, 0);
  // Declaration and document type leave no node; comments are children of the root.
  TXMLElement* root = l.Root.Get();
  EXPECT_EQ(root->FindChild(u"#comment")->GetName(), u"#comment");
  EXPECT_EQ(static_cast<TXMLText*>(root->FindChild(u"#comment"))->Text, u"<!-- Quorvane preset -->");
  TXMLElement* preset = root->FindChild(u"preset");
  ASSERT_TRUE(preset);
  // The search goes on after the first match, so null here means there is a single preset element.
  EXPECT_EQ(root->FindNextChild(u"preset", preset), nullptr);
  EXPECT_EQ(preset->GetAttribute(u"name"), u"H.264 & AAC");
  EXPECT_EQ(preset->GetAttribute(u"version"), u"2");  // single quotes
  EXPECT_EQ(preset->GetAttribute(u"note"), u"<>'\" AO");
  TXMLElement* tmpl = preset->FindChild(u"template");
  ASSERT_TRUE(tmpl);
  TXMLElement* video = tmpl->FindChild(u"video");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->GetChildCount(), 0);  // an empty tag with attributes
  EXPECT_EQ(video->GetAttribute(u"width"), u"1920");
  EXPECT_EQ(tmpl->FindChild(u"audio")->GetAttribute(u"channels"), u"2");
  EXPECT_EQ(tmpl->FindChild(u"text")->GetText(), u"Fast & good AO caf\u00E9 \u65E5\u672C <tag> 'q' \"d\"");
  // The loader takes the template out of the tree and keeps it.
  ASSERT_TRUE(preset->DeleteChild(u"template", false));
  // Passing false unlinks the node without freeing it, and its reference now belongs to the
  // caller.
  EXPECT_EQ(tmpl->Parent, nullptr);
  // Adopt takes over that reference without adding another. It must happen before the root goes,
  // so that the template has an owner of its own.
  Ref<TXMLElement> kept = Ref<TXMLElement>::Adopt(tmpl);
  // Frees the rest of the tree; the template and its children must still be readable afterwards.
  l.Root = nullptr;
  EXPECT_EQ(kept->FindChild(u"video")->GetAttribute(u"height"), u"1080");
}

// Code 0 means loaded, 1 that no readable text was found, 2 malformed markup and 3 no root
// element. A stray end tag at the top level ends reading with success, so whatever follows it is
// not checked.
TEST(XmlAnalyzer, ResultCodes) {
  struct Case {
    const char* name;
    std::string text;
    int code;
  } cases[] = {
      {"empty tag", "<a/>", 0},
      {"blanks around", " \r\n<a b='1' c=\"2\" />\n", 0},
      {"nested", "<a><b><c/></b></a>", 0},
      {"text after the top level ends", "<a/></x> trailing <", 0},
      {"mismatched close", "<a></b>", 2},
      {"crossed", "<a><b></a></b>", 2},
      {"left open", "<a><b></b>", 2},
      {"left open after an empty tag", "<a><a/>", 2},
      {"left open inside a comment", "<a><!-- never closed", 2},
      {"attribute without =", "<a x></a>", 2},
      {"attribute without = before others", "<a x y='1'/>", 2},
      {"attribute without quote", "<a x=1></a>", 2},
      {"attribute at the end", "<a x=", 2},
      {"unterminated value", "<a x='1></a>", 2},
      {"no text", "", 1},
      {"ANSI text", "<a>caf\xE9</a>", 1},
      {"binary", "\x01\x02\x03\x04<a/>", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.text).Code, c.code) << c.name;

  Ref<TStringStream> s = MakeRef<TStringStream>("<a/>");
  // The stream is valid here, so the missing root alone accounts for the 3.
  EXPECT_EQ(LoadXMLStream(s.Get(), nullptr), 3);
  Ref<TXMLElement> root = Ref<TXMLElement>::Adopt(NewXMLElement(u"root"));
  // No stream counts the same as a stream without text.
  EXPECT_EQ(LoadXMLStream(nullptr, root.Get()), 1);
}

// The end tag of "a" arrives while "c" is still open, which gives code 2. By then all three
// elements are linked into the tree, and they stay there.
TEST(XmlAnalyzer, PartialChildrenStayOnFailure) {
  Loaded l = Load("<a><b x='1'/><c></a>");
  EXPECT_EQ(l.Code, 2);
  TXMLElement* a = l.Root->FindChild(u"a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->FindChild(u"b")->GetAttribute(u"x"), u"1");
  EXPECT_TRUE(a->FindChild(u"c"));
}

TEST(XmlAnalyzer, NestingDepthIsCapped) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  // The holder doesn't count: exactly kMaxDepth nested document elements load, and one more fails.
  EXPECT_EQ(Load(nested(TAnalyzer::kMaxDepth)).Code, 0);
  EXPECT_EQ(Load(nested(TAnalyzer::kMaxDepth + 1)).Code, 2);
  // Far deeper input fails instead of exhausting the stack.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<e>";
  // The unclosed tags alone would give 2 as well; what matters is that the call returns at all.
  EXPECT_EQ(Load(deep).Code, 2);
}

TEST(XmlAnalyzer, MarkupForms) {
  // The processing instruction and the document type leave no node. The ">" inside the document
  // type's entity and comment must not end it early, or the text after it would not be just "t".
  Loaded l = Load(
      "<r><!----><!-- a -- b --><![CDATA[x]]y]]><?pi data?>"
      "<!DOCTYPE x [<!ENTITY e 'v'><!-- > -->]>t<!1weird>&amp;"
      "< lone<z\t/></r>");
  ASSERT_EQ(l.Code, 0);
  TXMLElement* r = l.Root->FindChild(u"r");
  ASSERT_TRUE(r);
  std::vector<std::u16string> seen;
  for (int32_t i = 0; i < r->GetChildCount(); ++i) {
    TXMLElement* c = r->GetChild(i);
    // Elements are no TXMLText, so they are listed by name with nothing after the colon.
    auto* t = dynamic_cast<TXMLText*>(c);
    seen.push_back(c->GetName() + u":" + (t ? t->Text : u""));
  }
  // Text is compared raw, so "&amp;" stays undecoded. The unknown "<!" form becomes two text
  // nodes, the mark itself and then what follows it.
  std::vector<std::u16string> expected = {
      u"#comment:<!---->", u"#comment:<!-- a -- b -->", u"#CDATA:<![CDATA[x]]y]]>",
      u"#text:t", u"#text:<!", u"#text:1weird>&amp;",
  };
  // "< " starts nothing: the "<" alone ends the element's content there.
  ASSERT_GE(seen.size(), expected.size());
  // Nodes after the sixth, if there are any, are left out of the comparison.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << i;
}

namespace {

// Records where its children start and refuses one attribute name.
class TRecordingElement : public TNamedXMLElement {
  QV_CLASS(TRecordingElement, TNamedXMLElement)
 public:
  // The vector isn't owned and must outlive every element made from this one.
  explicit TRecordingElement(const std::u16string& name, std::vector<int64_t>* positions)
      : TNamedXMLElement(name), FPositions(positions) {}
  TXMLElement* CreateChild(const std::u16string& name) override {
    // Children are of the same class and share the vector, so starts at any depth land in one
    // list. A null child makes the load fail with code 2.
    return name == u"refused" ? nullptr : Create<TRecordingElement>(name, FPositions);
  }
  void SetSourcePos(int64_t position) override { FPositions->push_back(position); }
  bool AcceptAttribute(const std::u16string& name, const std::u16string&) override { return name != u"bad"; }
  // Turns true once a "stop" element has its first child; elements of other names are read to
  // their end.
  bool StopLoading() override { return GetName() == u"stop" && GetChildCount() >= 1; }

 private:
  std::vector<int64_t>* FPositions;
};

// Appends to positions without clearing it, so a caller that compares the list has to start with
// an empty one. The child count is stored on failure too.
uint8_t LoadRecording(const std::string& text, std::vector<int64_t>& positions,
                      const std::u16string& rootName = u"root", int32_t* childCount = nullptr) {
  Ref<TStringStream> stream = MakeRef<TStringStream>(text);
  Ref<TXMLElement> root = Ref<TXMLElement>::Adopt(Create<TRecordingElement>(rootName, &positions));
  uint8_t code = LoadXMLStream(stream.Get(), root.Get());
  if (childCount) *childCount = root->GetChildCount();
  return code;
}

}  // namespace

TEST(XmlAnalyzer, ElementHooks) {
  std::vector<int64_t> positions;
  EXPECT_EQ(LoadRecording("<r><a/>\n<b x='1'/></r>", positions), 0);
  // "r" starts at 0 and "a" at 3; its four characters and the line feed take 3 to 7, so "b" starts
  // at 8. The holder gets no position.
  EXPECT_EQ(positions, (std::vector<int64_t>{0, 3, 8}));
  positions.clear();
  // Positions count characters, not bytes, and go on across buffer refills.
  std::string filler(70000, ' ');
  EXPECT_EQ(LoadRecording("<r>\xC3\xA9\xC3\xA9" + filler + "<a/></r>", positions), 0);
  // Three characters of tag and two accented letters make 5, so the child starts at 70005. Counted
  // in bytes it would be 70007.
  EXPECT_EQ(positions, (std::vector<int64_t>{0, int64_t(5 + filler.size())}));
  // From here on the list just grows, since only the result codes are checked.
  EXPECT_EQ(LoadRecording("<r><refused/></r>", positions), 2);
  EXPECT_EQ(LoadRecording("<r good='1'/>", positions), 0);
  EXPECT_EQ(LoadRecording("<r bad='1'/>", positions), 2);
  // StopLoading ends the element's content with success: the rest is not read.
  int32_t children = 0;
  // The holder itself is named "stop" here, so reading ends after its first child.
  EXPECT_EQ(LoadRecording("<a/><b/>", positions, u"stop", &children), 0);
  EXPECT_EQ(children, 1);
  // Inside a document, stopping early leaves the end tag unmatched.
  EXPECT_EQ(LoadRecording("<stop><a/><b/></stop>", positions), 2);
}

TEST(XmlAnalyzer, LargeTokensAndProgress) {
  // A text node and a comment far larger than the first buffer.
  std::string big(200000, 'x');
  std::string doc = "<a>" + big + "<!--" + big + "--></a>";
  Ref<TStringStream> stream = MakeRef<TStringStream>(doc);
  Ref<TXMLElement> root = Ref<TXMLElement>::Adopt(NewXMLElement(u"root"));
  // Starting at -1 lets a first report at position 0 pass the check below.
  int64_t last = -1, calls = 0;
  // The callback captures nothing and reaches its counters through the context pointer, so this
  // object must live until the load returns.
  struct Sink {
    int64_t* last;
    int64_t* calls;
  } sink{&last, &calls};
  auto onProgress = [](void* ctx, TStream*, int64_t position, int64_t size) {
    auto* s = static_cast<Sink*>(ctx);
    EXPECT_GE(position, *s->last);
    EXPECT_GT(size, 0);
    *s->last = position;
    ++*s->calls;
  };
  ASSERT_EQ(LoadXMLStream(stream.Get(), root.Get(), TReadProgressEvent::FromCode(onProgress, &sink)), 0);
  TXMLElement* a = root->FindChild(u"a");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->GetChildCount(), 2);
  EXPECT_EQ(static_cast<TXMLText*>(a->GetChild(0))->Text.size(), big.size());
  // The comment keeps its delimiters, 4 characters in front and 3 behind, hence 7 more than the
  // content.
  EXPECT_EQ(static_cast<TXMLText*>(a->GetChild(1))->Text.size(), big.size() + 7);
  EXPECT_GT(calls, 1);
  // The last report has to reach the end of the input, not stop at the last full buffer.
  EXPECT_EQ(last, int64_t(doc.size()));
}

TEST(XmlAnalyzer, PresetsLoadOnSeveralThreads) {
  const std::string bytes = ReadFile(kPreset);
  // Computed on this thread before the others start, and only read by them.
  const std::string expected = CanonicalDocument(Load(bytes).Root.Get());
  std::vector<std::thread> threads;
  // Each thread counts in its own slot of a vector that never grows, so no lock is needed; the
  // slots are read after the joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Threads 0 and 2 load UTF-8, thread 1 little-endian and thread 3 big-endian UTF-16, so
        // different decoders run side by side.
        Loaded l = Load(t % 2 ? Utf16(bytes, t == 3) : bytes);
        if (l.Code != 0 || CanonicalDocument(l.Root.Get()) != expected) ++failures[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}
