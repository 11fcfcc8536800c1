/*
 * Checks how INI text turns into a tree, starting from a single line and ending with whole files
 * on disk. The tests climb in layers: ScanIniLine fills a parameter block for one line, short
 * texts are parsed and written back, DecodeTextStream turns raw bytes into UTF-8, and the fixture
 * files are loaded, saved and loaded again. Many expectations compare the text that Written
 * returns, so a change in the writer can fail these tests as well as a change in the reader. The
 * tests build their own trees and streams and can run in any order.
 */
#include <cstring>
#include <gtest/gtest.h>

#include "data/IniFile.h"
#include "data/IniParser.h"
#include "IniTestUtil.h"

namespace qv {
namespace {

using namespace initest;

// ---- One line at a time

struct LineCase {
  // Measured with strlen below, so a row cannot hold a zero byte.
  const char* Text;
  int32_t Kind;
  const char* Name;
  // Not compared for ilSection and ilEnd rows; the "" there is just a filler.
  const char* Value;
};

// The first "=" splits a line: "  key  =  val=ue;x  " gives the name "key" and the value
// "val=ue;x", and a ";" inside a value starts no comment. An object line splits at its last colon,
// so "a:b : T" is the name "a:b" with the type "T". A keyword followed by "=" is an ordinary key,
// and a "[" without "]" is dropped, leaving plain text.
TEST(IniRead, ScanIniLineKinds) {
  const LineCase cases[] = {
      {"", ilNameless, "", ""},
      {" \t\f ", ilNameless, "", ""},
      {"  key  =  val=ue;x  ", ilValue, "key", "val=ue;x"},
      {"key=", ilValue, "key", ""},
      {"key =   ", ilValue, "key", ""},
      {"; comment  ", ilNameless, "", "; comment"},
      {"  =x = y", ilNameless, "", "=x = y"},
      {"[ Main ]junk", ilSection, "Main", ""},
      {"[]", ilSection, "", ""},
      {"[  ]", ilSection, "", ""},
      {"[ a]b]", ilSection, "a", ""},
      {"[abc  ", ilNameless, "", "abc"},
      {"object Slide:TSlide", ilObject, "Slide", "TSlide"},
      {"object  a:b : T ", ilObject, "a:b", "T"},
      {"Object NoType  ", ilObject, "NoType", ""},
      {"OBJECT", ilObject, "", ""},
      {"oBjEcT :TText", ilObject, "", "TText"},
      {"\tobject\tX : T ", ilObject, "X", "T"},
      {"objects=3", ilValue, "objects", "3"},
      {"object = 3", ilValue, "object", "3"},
      {"object=3", ilValue, "object", "3"},
      {"objectX", ilNameless, "", "objectX"},
      {"object_1", ilNameless, "", "object_1"},
      {"end", ilEnd, "", ""},
      {"  END of block", ilEnd, "", ""},
      {"end;", ilEnd, "", ""},
      {"end = 1", ilValue, "end", "1"},
      {"ending", ilNameless, "", "ending"},
      {"bare text  ", ilNameless, "", "bare text"},
      {"a\x01" "b=c", ilValue, "a\x01" "b", "c"},
  };
  for (const LineCase& c : cases) {
    TIniParserParams params;
    params.Reset(Bytes(c.Text));
    int32_t kind = ScanIniLine(params);
    EXPECT_EQ(kind, c.Kind) << c.Text;
    std::string_view text = params.Text.View();
    // substr throws when its start lies past the end of the text, so the scanner has to leave a
    // start within the text even where the name is empty.
    EXPECT_EQ(text.substr(params.NameStart, params.NameLength), c.Name) << c.Text;
    if (c.Kind != ilEnd && c.Kind != ilSection) {
      EXPECT_EQ(text.substr(params.ValueStart, params.ValueLength), c.Value) << c.Text;
    }
    // No row holds a line break, so the scan has to use up the whole text, including what it
    // ignores, such as "junk" after "]" or "of block" after END.
    EXPECT_EQ(params.LineEnd, leEndOfText) << c.Text;
    EXPECT_EQ(params.Position, static_cast<int32_t>(std::strlen(c.Text))) << c.Text;
  }
}

// Two different break characters side by side count as one break, two equal ones as two. In
// "a\n\rb" the next line starts at 3, in "a\r\rb" at 2, where an empty line follows.
TEST(IniRead, LineEndsAndIndent) {
  struct {
    const char* Text;
    int32_t LineEnd;
    int32_t Next;
  } cases[] = {
      {"a\r\nb", leCrLf, 3}, {"a\n\rb", leLfCr, 3}, {"a\rb", leCr, 2},
      {"a\nb", leLf, 2},     {"a\r\rb", leCr, 2},   {"a\n\nb", leLf, 2},
  };
  for (auto& c : cases) {
    TIniParserParams params;
    params.Reset(Bytes(c.Text));
    ScanIniLine(params);
    EXPECT_EQ(params.LineEnd, c.LineEnd) << c.Text;
    EXPECT_EQ(params.Position, c.Next) << c.Text;
  }
  TIniParserParams params;
  params.Reset(Bytes("\t  x=1"));
  ScanIniLine(params);
  // Indent counts characters and does not expand tabs: one tab and two spaces make 3.
  EXPECT_EQ(params.Indent, 3);
}

// ---- Whole texts: each row is read and written back in the writer's form.

struct TextCase {
  const char* Name;
  const char* Text;
  // Has to be a stable form too, because the loop parses it and expects the same text back.
  const char* Written;
};

// In "two blocks deep" the header [H] closes B alone, so y=2 lands in A, the following "end"
// closes A, and z=3 belongs to the file. In "lone CRs and LFs" the first CR after c=3 ends that
// line and the second ends an empty one, which gives one blank line at the end.
TEST(IniRead, TreesOfTexts) {
  const TextCase cases[] = {
      {"LF CR pairs are one break each", "a=1\n\rb=2\n\r\n\rc=3", "a=1\r\nb=2\r\n\r\nc=3\r\n"},
      {"lone CRs and LFs", "a=1\rb=2\n\nc=3\r\r", "a=1\r\nb=2\r\n\r\nc=3\r\n\r\n"},
      {"[ without ]", "[abc\r\nk=v\r\n", "abc\r\nk=v\r\n"},
      {"keyword rules",
       "objects=1\r\nObject=2\r\nend = 3\r\nOBJECT  Name : Type \r\n  endx=4\r\n  End\r\n",
       "objects=1\r\nObject=2\r\nend=3\r\nobject Name:Type\r\n  endx=4\r\nend\r\n"},
      {"a repeated header merges into the first section",
       "[Main]\r\na=1\r\n[Other]\r\nb=2\r\n[MAIN]\r\nc=3\r\n", "[Main]\r\na=1\r\nc=3\r\n[Other]\r\nb=2\r\n"},
      {"empty brackets never merge", "[]\r\na=1\r\n[ ]\r\nb=2\r\n", "[]\r\na=1\r\n[]\r\nb=2\r\n"},
      {"a header inside an unclosed block ends it and is dropped",
       "[S]\r\nobject O:T\r\n  v=1\r\n[Lost]\r\nw=2\r\n", "[S]\r\nobject O:T\r\n  v=1\r\nend\r\nw=2\r\n"},
      {"a header two blocks deep ends only the innermost",
       "object A\r\nobject B\r\nx=1\r\n[H]\r\ny=2\r\nend\r\nz=3\r\n",
       "object A\r\n  object B\r\n    x=1\r\n  end\r\n  y=2\r\nend\r\nz=3\r\n"},
      {"a stray end stays as text", "end\r\n[S]\r\n  end  \r\n", "end\r\n[S]\r\nend\r\n"},
      {"an object without end runs to the end of the text", "object O\r\nv=1", "object O\r\n  v=1\r\nend\r\n"},
      {"blanks and blank lines", "  \r\n\t a = 1 \t\r\n\r\n", "\r\na=1\r\n\r\n"},
      {"comments keep their sign", " ;x\r\n=y\r\n", ";x\r\n=y\r\n"},
      {"empty text", "", ""},
  };
  for (const TextCase& c : cases) {
    Ref<TIniFile> file = Parse(c.Text);
    std::string written = Written(file.Get());
    EXPECT_EQ(written, c.Written) << c.Name;
    EXPECT_EQ(Written(Parse(written).Get()), written) << c.Name << " (read again)";
  }
}

// [main] joins [Main] because section names ignore case, so the tree has three sections: Main, B
// and the nameless one. Both spellings of the key stay in Main, hence its count of 2, and a read
// finds the later one, with the value 1.
TEST(IniRead, DuplicateKeysAndSectionsAsTheTreeHoldsThem) {
  Ref<TIniFile> file = Parse("[Main]\r\nDarkMode=0\r\n[B]\r\n[main]\r\ndarkmode=1\r\n[]\r\nx=1\r\n");
  ASSERT_EQ(file->Sections()->Count(), 3);
  EXPECT_EQ(file->ReadInteger(u"Main", u"DarkMode", -1), 1);
  EXPECT_EQ(file->FindSection(u"Main")->Count(), 2);
  // The nameless section cannot be reached by name: "" is the file's own items.
  EXPECT_EQ(file->FindSection(u""), file.Get());
  // The file has no x among its own items, so the default comes back.
  EXPECT_EQ(file->ReadInteger(u"", u"x", -1), -1);
  // Index 2, not 3: the repeated header made no entry of its own.
  EXPECT_EQ(file->Sections()->GetSection(2)->ReadString(u"x", u""), u"1");
}

TEST(IniRead, ReadFromStreamStopsAtAHeaderAndHonoursTheLimit) {
  Ref<TStringStream> stream = MakeRef<TStringStream>(std::string("XXa=1\r\nobject O\r\nend\r\nend\r\nb=2\r\n"));
  // Reading starts at the stream's position, so the two X characters never reach the parser.
  stream->SetPosition(2);
  // A list without a parent is enough here; being an object, it is written with "object" and "end"
  // around its items.
  Ref<TIniObject> list = MakeRef<TIniObject>(nullptr, u"", u"");
  EXPECT_TRUE(list->ReadFromStream(stream.Get(), 1000));  // a stray end stops the reading
  // The first "end" closes O and the second has no block to close, so b=2 is not read.
  EXPECT_EQ(Written(list.Get()), "object\r\n  a=1\r\n  object O\r\n  end\r\nend\r\n");
  stream->SetPosition(2);
  EXPECT_TRUE(list->ReadFromStream(stream.Get(), 5));  // "a=1\r\n"
  // The list held two items before this call. A count of 1 shows that reading replaces the old
  // items and does not add to them.
  EXPECT_EQ(list->Count(), 1);
  Ref<TStringStream> sections = MakeRef<TStringStream>(std::string("a=1\r\n[S]\r\nb=2\r\n"));
  EXPECT_TRUE(list->ReadFromStream(sections.Get(), 1000));
  // The header ends the reading without making it a failure: a=1 is kept, and [S] and b=2 stay
  // out.
  EXPECT_EQ(list->Count(), 1);
  EXPECT_FALSE(list->ReadFromStream(nullptr, 10));
}

// ---- Decoding

TEST(IniRead, DecodeTextStreamByMark) {
  struct {
    // A std::string, so that the UTF-16 row can carry zero bytes; that row passes its length
    // explicitly.
    std::string Bytes;
    int32_t Result;
    // Bytes that are not valid UTF-8 are read one by one as ANSI: in the overlong row C0 becomes
    // C3 80 and 80 becomes the euro sign, E2 82 AC. In the UTF-16 row the surrogates D83D DE00
    // join into the single four-byte sequence F0 9F 98 80.
    std::string Utf8;
  } cases[] = {
      {"\xEF\xBB\xBF[Main]\r\nDarkMode=1\r\n", dtUtf8, "[Main]\r\nDarkMode=1\r\n"},
      {"[Main]\r\nDarkMode=1\r\n", dtAnsi, "[Main]\r\nDarkMode=1\r\n"},
      {std::string("\xFF\xFE" "a\0=\0\xE9\0\x3D\xD8\x00\xDE" "x", 12), dtUtf16LE, "a=\xC3\xA9\xF0\x9F\x98\x80"},
      {"Name=Caf\xE9", dtAnsi, "Name=Caf\xC3\xA9"},
      {"Name=Caf\xC3\xA9", dtUtf8NoMark, "Name=Caf\xC3\xA9"},
      {"Name=\xC3(", dtAnsi, "Name=\xC3\x83("},          // broken UTF-8: ANSI
      {"Name=\xC0\x80", dtAnsi, "Name=\xC3\x80\xE2\x82\xAC"},  // overlong form: ANSI
      {"Name=\xE2\x82", dtAnsi, "Name=\xC3\xA2\xE2\x80\x9A"},  // cut at the end: ANSI
      {"\xEF\xBB\xBF", dtUtf8, ""},
      {"", dtAnsi, ""},
      {"\xEF\xBB", dtAnsi, "\xC3\xAF\xC2\xBB"},
  };
  for (auto& c : cases) {
    Ref<TStringStream> stream = MakeRef<TStringStream>(c.Bytes);
    TBytes out;
    EXPECT_EQ(DecodeTextStream(out, stream.Get(), 0), c.Result) << c.Bytes;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.Utf8) << c.Bytes;
  }
  // The expected size is the stream's whole size: decoding works from the start only.
  Ref<TStringStream> stream = MakeRef<TStringStream>(std::string("\xEF\xBB\xBF" "abc"));
  // From here 5 of the 6 bytes remain, fewer than the size asked for.
  stream->SetPosition(1);
  TBytes out;
  EXPECT_EQ(DecodeTextStream(out, stream.Get(), 0), dtFailed);
  EXPECT_TRUE(out.empty());
}

// A stream that claims a size but fails to deliver it.
class ShortStream : public TStringStream {
  QV_CLASS(ShortStream, TStringStream)
 public:
  using TStringStream::TStringStream;
  // The 13 bytes used below are announced as 23, so a read of the announced size comes up short.
  int64_t GetSize() override { return TStringStream::GetSize() + 10; }
};

// Reports a normal size but throws on Read, to show that LoadFromStream turns the exception into a
// false result.
class ThrowingStream : public TStringStream {
  QV_CLASS(ThrowingStream, TStringStream)
 public:
  using TStringStream::TStringStream;
  int32_t Read(void*, int32_t, int32_t, int32_t) override { throw EStreamReadError("read failed"); }
};

// A failed load does not bring the old contents back. The tree is filled from a parsed text before
// the failing loads whose count is checked, so that an empty result means something.
TEST(IniRead, LoadFailuresLeaveAnEmptyTree) {
  Ref<TIniFile> file = Parse("[Old]\r\nk=v\r\n");
  Ref<ShortStream> truncated = MakeRef<ShortStream>(std::string("\xEF\xBB\xBF[A]\r\nx=1\r\n"));
  EXPECT_FALSE(file->LoadFromStream(truncated.Get()));
  EXPECT_EQ(file->Count(), 0);
  EXPECT_EQ(file->Sections()->Count(), 0);

  file = Parse("[Old]\r\n");
  Ref<ThrowingStream> throwing = MakeRef<ThrowingStream>(std::string("abc"));
  EXPECT_FALSE(file->LoadFromStream(throwing.Get()));
  EXPECT_EQ(file->Count(), 0);
  EXPECT_FALSE(file->LoadFromStream(nullptr));

  file = Parse("[Old]\r\n");
  EXPECT_FALSE(file->LoadFromFile(u"/nonexistent/folder/settings.ini"));
  EXPECT_EQ(file->Count(), 0);
}

// A bare "object" line opens a block inside the one before it, so 100000 of them ask for 100000
// levels. The load has to give up with false and leave no partial tree.
TEST(IniRead, NestingBeyondTheLimitFailsInsteadOfOverflowingTheStack) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "object\n";
  Ref<TIniFile> file = Parse("[Old]\r\n");
  EXPECT_FALSE(file->LoadFromText(Bytes(deep)));
  EXPECT_EQ(file->Count(), 0);

  std::string fine;
  // The deepest nesting tested as valid. No "end" lines are needed, since the end of the text
  // closes the open blocks.
  for (int i = 0; i < kMaxIniDepth - 1; ++i) fine += "object\n";
  EXPECT_TRUE(file->LoadFromText(Bytes(fine + "v=1\n")));
  TIniList* list = file.Get();
  // Goes down one block per step, the same number as were opened, and so arrives at the innermost
  // one, which holds v.
  for (int i = 0; i < kMaxIniDepth - 1; ++i) list = list->GetFirstObject();
  EXPECT_EQ(list->ReadString(u"v", u""), u"1");
}

// ---- The fixture corpus

std::string WithoutMark(const std::string& bytes) {
  // A text shorter than three bytes compares as unequal and comes back whole.
  return bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
}

// The four settings files differ in encoding, mark or line breaks but share one expected file, so
// they must give the same tree. messy-saved.kro is its own expected form, which shows that a saved
// file does not change when it is saved again.
TEST(IniRead, CorpusReadsIntoTheExpectedTreeAndSavesInTheWritersForm) {
  struct {
    const char* File;
    const char* Expected;  // the writer's form of its tree
  } corpus[] = {
      {"settings.ini", "settings.ini"},
      {"settings-nobom.ini", "settings.ini"},
      {"settings-lf.ini", "settings.ini"},
      {"settings-utf16le.ini", "settings.ini"},
      {"project.kro", "project.kro"},
      {"messy.kro", "messy-saved.kro"},
      {"messy-saved.kro", "messy-saved.kro"},
  };
  TScratchDir dir;
  for (auto& c : corpus) {
    Ref<TIniFile> file = MakeRef<TIniFile>();
    ASSERT_TRUE(file->LoadFromFile(UTF8ToUnicode(Fixture(c.File)))) << c.File;
    const std::string expected = ReadBytes(Fixture(c.Expected));
    // SaveToFile writes a mark and Written does not. The expected file must therefore start with
    // one: it is compared without it here and byte for byte with it after the save.
    ASSERT_EQ(expected.compare(0, 3, "\xEF\xBB\xBF"), 0);
    EXPECT_EQ(Written(file.Get()), WithoutMark(expected)) << c.File;
    ASSERT_TRUE(file->SaveToFile(dir.U(c.File))) << c.File;
    EXPECT_EQ(ReadBytes(dir.Sys(c.File)), expected) << c.File;
    // Reading the saved file gives the same tree again.
    Ref<TIniFile> again = MakeRef<TIniFile>();
    ASSERT_TRUE(again->LoadFromFile(dir.U(c.File)));
    EXPECT_EQ(Written(again.Get()), Written(file.Get())) << c.File;
  }
}

TEST(IniRead, CorpusTreesHoldWhatTheFilesSay) {
  Ref<TIniFile> settings = MakeRef<TIniFile>();
  ASSERT_TRUE(settings->LoadFromFile(UTF8ToUnicode(Fixture("settings-utf16le.ini"))));
  // An empty section name addresses the items that stand before the first header.
  EXPECT_EQ(settings->ReadInteger(u"", u"Version", 0), 3);
  EXPECT_TRUE(settings->ReadBool(u"main", u"darkmode", false));
  EXPECT_EQ(settings->ReadString(u"Main", u"Language", u""), u"Fran\u00e7ais");
  EXPECT_EQ(settings->ReadString(u"Main", u"Formula", u""), u"a=b;c");
  // A key that is present with an empty value gives "", not the default.
  EXPECT_EQ(settings->ReadString(u"Main", u"Empty", u"def"), u"");
  EXPECT_EQ(settings->ReadString(u"Recent", u"File2", u""), u"\u00dcn\u00efc\u00f6d\u00e9 \u65e5\u672c\u8a9e \U0001F600");

  Ref<TIniFile> project = MakeRef<TIniFile>();
  ASSERT_TRUE(project->LoadFromFile(UTF8ToUnicode(Fixture("project.kro"))));
  TIniObject* slide = project->FindSection(u"Project")->FindObjectOfType(u"Slide", u"tslide");
  ASSERT_NE(slide, nullptr);
  EXPECT_EQ(TIniItem::GetString(project->ResolvePath(u"Project:Slide:Background:Color", u':', false)), u"#102030");
  // The second object of the slide; the first is passed over.
  TIniObject* text = slide->GetNextObject(slide->GetFirstObject());
  ASSERT_NE(text, nullptr);
  // An object keeps its type as its value.
  EXPECT_EQ(text->Value().View(), "TText");
  // The reader leaves backslashes alone: the value holds a backslash and an "n", not a line break.
  EXPECT_EQ(text->ReadString(u"Text", u""), u"Hello\\nWorld \\\\ end");

  Ref<TIniFile> ansi = MakeRef<TIniFile>();
  ASSERT_TRUE(ansi->LoadFromFile(UTF8ToUnicode(Fixture("ansi-cp1252.ini"))));
  // The euro sign exists in Windows-1252 but not in Latin-1, so this value tells the two decodings
  // apart.
  EXPECT_EQ(ansi->ReadString(u"Main", u"Name", u""), u"Caf\u00e9 \u20ac na\u00efve");
}

}  // namespace
}  // namespace qv
