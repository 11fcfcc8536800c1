/*
 * Checks how file names stored in a project are found again after the show has moved to another
 * folder or system, and how dotted-down object paths, slide times and small text patterns are
 * read. The tests build real files in a scratch folder, because most of the path functions choose
 * their result by testing which candidate exists. Project text is parsed in memory through Ini and
 * then handed to the function under test. Current folder, path modifiers and program context are
 * process-wide, so the tests that change them have to restore them.
 */
#include <gtest/gtest.h>

#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/SysUtils.h"
#include "data/IniFile.h"
#include "legacy_import/ProjectPaths.h"
#include "legacy_import/TemplatePaths.h"
#include "project/ObjectFilesScanner.h"
#include "project/ProgContext.h"
#include "scene/FileAccessor.h"

using namespace qv;
using qvtest::TTestDir;

namespace {

// A failed parse is recorded as a test failure but does not stop the test, since the ASSERT macros
// cannot be used in a function that returns a value.
Ref<TIniFile> Ini(const std::string& text) {
  Ref<TIniFile> f = MakeRef<TIniFile>();
  EXPECT_TRUE(f->LoadFromText(TByteString::FromBytes(text)));
  return f;
}

// Gives an existing scratch path the backslashes of a Windows project, so that a case can show
// such a name still reaching the file.
std::u16string Back(std::u16string s) {
  for (char16_t& c : s)
    if (c == u'/') c = u'\\';
  return s;
}

}  // namespace

TEST(ProjectPaths, NormalizeSlashesGivesForwardSlashes) {
  EXPECT_EQ(NormalizeSlashes(u"C:\\Shows/a.jpg"), u"C:/Shows/a.jpg");
  EXPECT_EQ(NormalizeSlashes(u"/home/u/a.jpg"), u"/home/u/a.jpg");
  EXPECT_EQ(NormalizeSlashes(u""), u"");
}

TEST(ProjectPaths, ResolveMediaPathTriesStoredBesideAndRelative) {
  TTestDir d;
  d.Write("New/show.kro", "x");
  d.Write("New/img/a.jpg", "x");
  d.Write("New/b.jpg", "x");
  d.Write("here/c.jpg", "x");
  std::u16string project = d.U("New/show.kro");
  struct Case {
    const char* name;
    std::u16string stored, folder, want;
  } cases[] = {
      // Saved as D:\Old\show.kro and opened from the new folder.
      {"windows relative", u"D:\\Old\\img\\a.jpg", u"D:\\Old\\", d.U("New/img/a.jpg")},
      {"windows forward slashes", u"D:/Old/img/a.jpg", u"D:\\Old\\", d.U("New/img/a.jpg")},
      {"linux relative", u"/old/place/img/a.jpg", u"/old/place/", d.U("New/img/a.jpg")},
      {"beside the project", u"C:\\x\\y\\b.jpg", u"D:\\Old\\", d.U("New/b.jpg")},
      {"stored path exists", Back(d.U("here/c.jpg")), u"D:\\Old\\", d.U("here/c.jpg")},
      {"found nowhere", u"D:\\Old\\img\\zz.jpg", u"D:\\Old\\", u"D:/Old/img/zz.jpg"},
      {"no common part", u"E:\\img\\q.jpg", u"D:\\Old\\", u"E:/img/q.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveMediaPath(c.stored, project, c.folder), c.want) << c.name;
}

TEST(ProjectPaths, ResolveMediaPathKeepsAnExistingRelativeName) {
  TTestDir d;
  d.Write("rel/r.jpg", "x");
  // The current folder belongs to the whole process and the relative name is resolved against it,
  // so the old one is kept and set again at the end.
  std::u16string old = GetCurrentFolder();
  ASSERT_TRUE(SetCurrentFolder(d.U()));
  EXPECT_EQ(ResolveMediaPath(u"rel\\r.jpg", u"/nowhere/p.kro", u"/nowhere/"), u"rel/r.jpg");
  SetCurrentFolder(old);
}

TEST(ProjectPaths, RelocateDrivePathMovesOnlyMissingAbsolutePaths) {
  TTestDir d;
  d.Write("p/a.jpg", "x");
  d.Write("elsewhere/e.jpg", "x");
  // The folder is passed with its closing slash, as the file name is looked for directly behind
  // it.
  std::u16string folder = d.U("p") + u"/";
  struct Case {
    const char* name;
    std::u16string path, want;
  } cases[] = {
      {"drive path", u"C:\\Shows\\a.jpg", d.U("p/a.jpg")},
      {"drive path, forward slashes", u"C:/Shows/a.jpg", d.U("p/a.jpg")},
      {"linux path", u"/gone/a.jpg", d.U("p/a.jpg")},
      {"network path", u"\\\\srv\\share\\a.jpg", u"\\\\srv\\share\\a.jpg"},
      {"relative", u"img\\a.jpg", u"img\\a.jpg"},
      {"existing file", d.U("elsewhere/e.jpg"), d.U("elsewhere/e.jpg")},
      {"not in the folder either", u"C:\\Shows\\zz.jpg", u"C:\\Shows\\zz.jpg"},
      {"too short", u"C:\\", u"C:\\"},
      {"text value", u"12.5", u"12.5"},
  };
  // Only the last part of the path is looked for in the folder: C:\Shows\a.jpg becomes p/a.jpg
  // because that file exists there. When nothing is moved the text must come back exactly as it
  // was, backslashes included, because the function also meets values that are not paths, such as
  // 12.5.
  for (const Case& c : cases) EXPECT_EQ(RelocateDrivePath(c.path, folder), c.want) << c.name;
}

TEST(ProjectPaths, RelocateProjectPathsRewritesValuesButNotKeyPoints) {
  TTestDir d;
  d.Write("show/a.jpg", "x");
  d.Write("show/m.mp3", "x");
  std::string text =
      "[main]\nminorversion=34\nmusic=C:\\Old\\m.mp3\n"
      "[Slide1]\nobject Image1:Image\n  ImageName=C:\\Old\\a.jpg\n  Other=img\\a.jpg\n"
      "  object KeyPoint1:KeyPoint\n    Path=C:\\Old\\a.jpg\n  end\nend\n";
  d.Write("show/show.kro", text);
  Ref<TIniFile> p = Ini(text);
  // Both music and ImageName name files that exist beside show.kro, so they are rewritten in the
  // tree. Other is relative and stays. The Path inside the key point names the same file as
  // ImageName and still stays, so the nesting decides there and not the value.
  RelocateProjectPaths(p.Get(), d.U("show/show.kro"));
  EXPECT_EQ(p->ReadString(u"main", u"music", u""), d.U("show/m.mp3"));
  TIniItem* image = FindObjectPathValue(p->FindSection(u"Slide1"), u"Image1:ImageName", false);
  EXPECT_EQ(TIniItem::GetString(image), d.U("show/a.jpg"));
  EXPECT_EQ(TIniItem::GetString(FindObjectPathValue(p->FindSection(u"Slide1"), u"Image1:Other", false)),
            u"img\\a.jpg");
  EXPECT_EQ(TIniItem::GetString(FindObjectPathValue(p->FindSection(u"Slide1"), u"Image1:KeyPoint1:Path", false)),
            u"C:\\Old\\a.jpg");

  // Minor version 9 or lower, or a project file that does not exist: untouched.
  for (auto [minor, file] : {std::pair<int, std::string>{9, "show/show.kro"}, {34, "show/missing.kro"}}) {
    // Relocation changes the tree in place, so each round parses the text afresh.
    Ref<TIniFile> q = Ini(text);
    q->WriteInteger(u"main", u"minorversion", minor);
    RelocateProjectPaths(q.Get(), d.U(file));
    EXPECT_EQ(q->ReadString(u"main", u"music", u""), u"C:\\Old\\m.mp3") << minor;
  }
  // A null tree must be accepted without a crash.
  RelocateProjectPaths(nullptr, d.U("show/show.kro"));
}

// Slide 0 starts at 0 without an entry of its own. A value that is no number, a missing entry and
// a null file all give 0 as well.
TEST(ProjectPaths, ReadSlideStartTime) {
  Ref<TIniFile> p = Ini("[Times]\nopt_synchpos1=4000\nopt_synchpos2=x\n");
  EXPECT_EQ(ReadSlideStartTime(0, p.Get()), 0);
  EXPECT_EQ(ReadSlideStartTime(1, p.Get()), 4000);
  EXPECT_EQ(ReadSlideStartTime(2, p.Get()), 0);
  EXPECT_EQ(ReadSlideStartTime(3, p.Get()), 0);
  EXPECT_EQ(ReadSlideStartTime(1, nullptr), 0);
}

TEST(TemplatePaths, FindObjectPathValueWalksDuplicateNames) {
  Ref<TIniFile> f = Ini(
      "[S]\nobject Obj:Image\n  object Other:KeyPoint\n    Position=1\n  end\nend\n"
      "object obj:Image\n  object KEY:KeyPoint\n    Position=2\n  end\nend\n");
  TIniList* s = f->FindSection(u"S");
  // The first Obj has no child named Key, so the search must go on to the second object of that
  // name, where Position is 2. Stopping at the first match would find nothing. Names compare
  // without regard to case.
  EXPECT_EQ(TIniItem::GetString(FindObjectPathValue(s, u"Obj:Key:Position", false)), u"2");
  EXPECT_EQ(TIniItem::GetString(FindObjectPathValue(s, u"OBJ:other:position", false)), u"1");
  EXPECT_EQ(FindObjectPathValue(s, u"", false), s);
  EXPECT_EQ(FindObjectPathValue(nullptr, u"a", true), nullptr);
  EXPECT_EQ(FindObjectPathValue(s, u"Missing:Key", false), nullptr);
  // With create, a missing object leaves the whole remaining path as the key.
  TIniItem* made = FindObjectPathValue(s, u"Missing:Key", true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Parent(), s);
  EXPECT_EQ(made->GetName(), u"Missing:Key");
  // Obj and Other both exist, so only the last part, Size, is created, and it lands inside Other.
  TIniItem* inner = FindObjectPathValue(s, u"Obj:Other:Size", true);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Parent()->GetName(), u"Other");
}

TEST(TemplatePaths, SynchPosHelpers) {
  Ref<TIniFile> f = Ini("[T]\nopt_synchpos1=1000\nopt_synchpos2=3000\nopt_synchpos3=2500\nopt_synchpos5=9\n");
  TIniList* t = f->FindSection(u"T");
  // Counting stops at the first gap: entries 1, 2 and 3 are present and 4 is missing, so entry 5
  // is not counted. The values play no part, as 2500 after 3000 still counts.
  EXPECT_EQ(CountSynchPos(t), 3);
  Ref<TIniFile> g = Ini("[T]\nopt_synchpos1=1\nopt_synchpos2=2\nopt_synchpos4=4\n");
  EXPECT_EQ(CountSynchPos(g->FindSection(u"T")), 2);
  EXPECT_EQ(CountSynchPos(nullptr), 0);
  EXPECT_EQ(ReadSynchPos(t, 2), 3000);
  EXPECT_EQ(ReadSynchPos(t, 4), 0);
  EXPECT_EQ(ReadSynchPosDelta(t, 1), 1000);
  // Entry 2 less entry 1 is 3000 - 1000 = 2000, while entry 1 is measured from 0.
  EXPECT_EQ(ReadSynchPosDelta(t, 2), 2000);
  EXPECT_EQ(ReadSynchPosDelta(t, 3), 0);  // a later start that is smaller
}

TEST(TemplatePaths, ReplaceDoubleHashAndBareNames) {
  struct Case {
    std::u16string text, want;
  } cases[] = {
      {u"##", u"7"},        {u"a ## b ## c", u"a 7 b ## c"}, {u"a ### b", u"a ### b"},
      {u"a # b ## c", u"a # b ## c"}, {u"none", u"none"},     {u"end##", u"end7"},
  };
  // Only the first run of # signs matters, and it is replaced only if it is exactly two long. That
  // is why "a # b ## c" stays whole, and why two values need two calls, as in the next check.
  for (const Case& c : cases) EXPECT_EQ(ReplaceDoubleHash(c.text, u"7"), c.want);
  EXPECT_EQ(ReplaceDoubleHash(ReplaceDoubleHash(u"## of ##", u"1"), u"2"), u"1 of 2");
  // A backslash or a colon makes a name not bare, and so does empty text. A forward slash does not
  // count.
  EXPECT_FALSE(IsBareName(u""));
  EXPECT_FALSE(IsBareName(u"\\a.jpg"));
  EXPECT_FALSE(IsBareName(u"C:a"));
  EXPECT_TRUE(IsBareName(u"a.jpg"));
  EXPECT_TRUE(IsBareName(u"/a.jpg"));
}

namespace {
// The context reads this at every call, so a test can change the common folder by assignment
// without installing another factory.
std::u16string TestCommonFolder;
class TCommonFolderContext : public TProgDummy {
 public:
  void GetCommonDataFolder(std::u16string& result) override { result = TestCommonFolder; }
};
TProgDummy* CreateCommonFolderContext() { return new TCommonFolderContext(); }
}  // namespace

// Object file names reach the show's path macros and the program's common folder.
TEST(ProjectPaths, ObjectFileNamesUseModifiersAndTheCommonFolder) {
  TTestDir d;
  d.Write("media/a.png", "x");
  d.Write("show/pics/b.png", "x");
  TPathModifiersList modifiers;
  modifiers.Add(u"%media%", d.U("media"), false);
  ReplaceModifiers(modifiers);
  // The file exists only below the folder that %media% stands for, so the answer is true only
  // while that modifier is in the list. Replacing the list with an empty one also keeps it from
  // reaching later tests.
  EXPECT_TRUE(IsConvertibleImage(u"%media%/a.png", false));
  EXPECT_FALSE(IsConvertibleImage(u"%other%/a.png", false));
  ReplaceModifiers(TPathModifiersList());
  EXPECT_FALSE(IsConvertibleImage(u"%media%/a.png", false));

  TProgContextFactory saved = GetProgContextFactory();
  // A context that already exists would go on answering, so it is released before the factory is
  // changed.
  ReleaseProgContext();
  SetProgContextFactory(&CreateCommonFolderContext);
  TestCommonFolder = d.U("Common");
  // A file of the common folder that the show carries along below its own folder.
  EXPECT_EQ(ResolveObjectFileName(d.U("Common/pics/b.png"), d.U("show/show.kro"), false), d.U("show/pics/b.png"));
  TestCommonFolder.clear();
  ReleaseProgContext();
  EXPECT_EQ(ResolveObjectFileName(d.U("Common/pics/b.png"), d.U("show/show.kro"), false), d.U("Common/pics/b.png"));
  SetProgContextFactory(saved);
}
