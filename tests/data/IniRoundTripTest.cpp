// Saving what was loaded and loading it again gives the same tree: save, load and
// save once more gives the same bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "IniTestUtil.h"
#include "core/Streams.h"
#include "data/IniFile.h"

namespace qv {
namespace {

using namespace initest;

// The bytes a file save writes for the tree read from text.
std::string SavedForm(std::string_view text) {
  Ref<TStringStream> in = MakeRef<TStringStream>();
  in->WriteAnsiString(std::string(text));
  in->SetPosition(0);
  Ref<TIniFile> file = MakeRef<TIniFile>();
  if (!file->LoadFromStream(in.Get())) return std::string();
  Ref<TStringStream> out = MakeRef<TStringStream>();
  if (!file->SaveToStream(out.Get(), true)) return std::string();
  return out->DataString().substr(0, out->GetSize());
}

// Once saved, the text is stable.
void ExpectStable(std::string_view text, const std::string& label) {
  std::string first = SavedForm(text);
  if (first.empty()) return;  // not loadable (nesting too deep): nothing to compare
  EXPECT_EQ(SavedForm(first), first) << label;
}

TEST(IniRoundTrip, TextThatLooksLikeOtherLinesReadsBackAsTheSameItem) {
  // Each line in the three places it may stand: a file's own items, a section, and
  // inside an object block followed by a key that must stay in that block.
  const char* lines[] = {"[abc",        "[end",     "[ Object",       "[",           "[ object X:T", "[a=b",
                         "[[x",         "[;c",      "[=d",            "[End of it",  "[objects",     "[END",
                         "end",         "  [end  ", "[object",        "[k = v ; x",  "; comment",    "=equals",
                         "object a:b:", "object a :b:", "object a: b:", "object a::", "[\t end",  "[\xC3\xA9=\x01", "end = value"};
  for (const char* line : lines) {
    std::string l = line;
    ExpectStable(l + "\r\nk=1\r\n", "file: " + l);
    ExpectStable("[S]\r\n" + l + "\r\nk=1\r\n", "section: " + l);
    ExpectStable("object O:T\r\n  " + l + "\r\n  k=1\r\nend\r\nafter=2\r\n", "object: " + l);
  }
  // The tree itself is kept: the unclosed "[end" stays text inside the block.
  Ref<TIniFile> once = Parse("object O:T\r\n  [end\r\n  k=1\r\nend\r\nafter=2\r\n");
  Ref<TIniFile> twice = Parse(Written(once.Get()));
  TIniObject* obj = twice->GetFirstObject();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->Count(), 2);
  EXPECT_EQ(obj->ReadString(u"k", u""), u"1");
  EXPECT_EQ(twice->ReadString(u"", u"after", u""), u"2");
  EXPECT_EQ(twice->Count(), 2);
  EXPECT_EQ(Written(twice.Get()), "object O:T\r\n  [end\r\n  k=1\r\nend\r\nafter=2\r\n");
  // A stray "end" outside any block keeps its bare form.
  EXPECT_EQ(Written(Parse("end\r\n[S]\r\nend\r\n").Get()), "end\r\n[S]\r\nend\r\n");
}

TEST(IniRoundTrip, TheProjectsIniFilesAreStable) {
  for (const char* name : {"settings.ini", "ansi-cp1252.ini", "project.kro", "settings-utf16le.ini",
                           "settings-lf.ini", "messy.kro", "settings-nobom.ini", "messy-saved.kro",
                           // found by the INI fuzz target: an object name with blanks before its last ":"
                           "fuzz-object-name-colon.ini"}) {
    std::string bytes = ReadBytes(Fixture(name));
    ASSERT_FALSE(bytes.empty()) << name;
    ASSERT_FALSE(SavedForm(bytes).empty()) << name;
    ExpectStable(bytes, name);
  }
  ExpectStable(ReadBytes(std::string(QV_SOURCE_DIR) + "/resources/videofilters.ini"), "videofilters.ini");
}

// A corpus of random texts built from the pieces the reader gives meaning to.
TEST(IniRoundTrip, ARandomCorpusIsStable) {
  const char* pieces[] = {"[",  "]",  "object", "Object", "end", "END", "=", ";", ":", " ",      "\t", "a",
                          "b c", "x=y", "[[",    "\xC3\xA9", "\x01", "0", "_", "objects", "ends", "\\", "\"", "k"};
  const char* breaks[] = {"\r\n", "\n", "\r", "\n\r", "\r\n\r\n"};
  std::mt19937 random(20261212);
  for (int doc = 0; doc < 3000; ++doc) {
    std::string text;
    int lineCount = 1 + static_cast<int>(random() % 12);
    for (int l = 0; l < lineCount; ++l) {
      int pieceCount = static_cast<int>(random() % 6);
      for (int p = 0; p < pieceCount; ++p) text += pieces[random() % std::size(pieces)];
      text += breaks[random() % std::size(breaks)];
    }
    ExpectStable(text, "document " + std::to_string(doc));
    if (::testing::Test::HasFailure()) break;  // one failing document says enough
  }
}

}  // namespace
}  // namespace qv
