/*
 * Runs user-made effects end to end in a scratch folder: where an effect's own source file lies,
 * when it is written, which pictures are copied beside it and what deleting it removes. The
 * fixture points the program folder, virtual file roots and home folders at known places, and Load
 * builds a manager over an in-memory library. Sub-slide sections are fetched from an effect,
 * changed in memory and reach the disk through Save. The last test opens a project that refers to
 * such an effect and expects its sections to come from the effect's file.
 */
#include "project/UserEffects.h"

#include <gtest/gtest.h>

#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "data/VirtFileSystem.h"
#include "legacy_import/ProjectOpen.h"
#include "project/KroProgram.h"
#include "project/KroProject.h"
#include "project/NewProject.h"
#include "project/ProjectTestUtil.h"

namespace qv {
namespace {

using qvtest::TEnvGuard;

// The store of styles and transitions in a scratch folder, its "Transitions" folder E
// holding the user library "effectuser.ini" and the effects' folders.
class UserEffectsTest : public ::testing::Test {
 protected:
  // The scratch "store" folder becomes the virtual root, which is why saved picture names are
  // expected as "%store%/Transitions/...". The file keep.txt later shows that a deletion stayed
  // inside the effect's own folder.
  void SetUp() override {
    FSavedFolder = ProgramFolder;
    SetProgramFolderForTests(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/"));
    TCommaList roots;
    roots.SplitText(Dir.U("store"));
    SetVirtualFileRoots(roots, 0);
    Dir.Write("store/Transitions/keep.txt", "k");
    Library = MakeRef<TIniFile>();
  }
  void TearDown() override {
    // The manager goes first, while the paths and the program object it worked with are still in
    // place.
    Manager = nullptr;
    // Done for every test, though one alone sets these paths, so a failed assertion there cannot
    // leak them into later tests.
    ResetEffectLibraryPaths();
    ReleaseKroProgram();
    SetVirtualFileRoots(TCommaList(), -1);
    SetProgramFolderForTests(FSavedFolder);
  }

  // The manager's data is built over the same Library object the fixture keeps, so a test can look
  // there for what the manager did or did not store.
  void Load(const std::string& library) {
    ASSERT_TRUE(Library->LoadFromText(TByteString::FromBytes(library)));
    Manager = Ref<TKROEffectManager>::Adopt(
        CreateUserStoreManager(Create<TIniEffectManagerData>(Library.Get())));
    Manager->SetEffectsFolder(E());
  }
  // Ends in a slash, so callers append names directly.
  std::u16string E() { return Dir.U("store/Transitions/"); }
  // Gives null both for an unknown name and for an effect of another class, so one ASSERT_TRUE on
  // the result covers both.
  TUserEffectProp* Effect(const char16_t* name) {
    TEffectProp* e = Manager->GetEffect(name);
    return e && e->Is<TUserEffectProp>() ? static_cast<TUserEffectProp*>(e) : nullptr;
  }
  // Pictures named by "ImageName" under the section's root, in order.
  static TIniObject* AddPicture(TIniList* section, const std::u16string& name, const std::u16string& file) {
    // The root is made for the first picture and reused afterwards, so several pictures of one
    // section share one "Container".
    TIniList* root = section->FindObject(u"Container");
    if (!root) root = Create<TIniObject>(section, u"Container", u"Root");
    auto* image = Create<TIniObject>(root, name, u"Image");
    image->WriteString(u"ImageName", file);
    return image;
  }
  // The default "-" tells a picture that is missing from one whose file name is empty: the
  // "Marker" added with an empty name reads back as "".
  static std::u16string Picture(TIniList* section, const std::u16string& name) {
    TIniList* root = section ? section->FindObject(u"Container") : nullptr;
    return TIniList::ReadString(root ? root->FindObject(name) : nullptr, u"ImageName", u"-");
  }

  // Must stay ahead of the guards below: members are initialised in declaration order, and their
  // initialisers call Dir.
  qvtest::TTestDir Dir;
  TEnvGuard Home{"HOME", Dir.Sys("home")};
  TEnvGuard Config{"XDG_CONFIG_HOME", Dir.Sys("config")};
  TEnvGuard Docs{"XDG_DOCUMENTS_DIR", std::nullopt};
  // Declared before Manager so that it is destroyed after it; the manager's data was made from
  // this object's raw pointer.
  Ref<TIniFile> Library;
  Ref<TKROEffectManager> Manager;

 private:
  std::u16string FSavedFolder;
};

// The effect's time of 3000 differs from the group's 2000, so a value taken from the wrong level
// shows. The capital S lets the tests see how names become paths.
const std::string kSwirl =
    "[Main]\nobject TheEffect:AnEffect\n  time=2000\n  object Swirl:custom\n    time=3000\n    slide_1=swirl1\n"
    "    key=checked\n    checked=1\n  end\nend\n";

TEST_F(UserEffectsTest, AnEffectKeepsItsSubSlidesInItsOwnFileWrittenOnlyBySave) {
  Load(kSwirl);
  ASSERT_TRUE(Manager->Is<TKROUserEffectManager>()) << "the installed factory makes user-effect managers";
  TUserEffectProp* swirl = Effect(u"Swirl");
  ASSERT_TRUE(swirl);
  // The name is "Swirl", but its folder and file are in lower case.
  EXPECT_EQ(swirl->SourceFileName(), E() + u"swirl/swirl.effsrc");
  EXPECT_EQ(swirl->GetTime(), 3000) << "its own time";

  // Index 0 leads through slide_1=swirl1 to the section "effect_swirl1". Passing true creates a
  // section that is missing; passing false only looks for it.
  TIniList* section = swirl->GetSlideSection(0, true);
  ASSERT_TRUE(section);
  EXPECT_TRUE(Dir.Exists("store/Transitions/swirl")) << "the folder is made at once";
  EXPECT_FALSE(Dir.Exists("store/Transitions/swirl/swirl.effsrc")) << "the file only on Save";
  ASSERT_TRUE(swirl->SourceTree());
  EXPECT_EQ(swirl->SourceTree()->FindSection(u"effect_swirl1"), section);
  EXPECT_EQ(swirl->SourceTree()->ReadString(u"Main", u"filetype", u""), u"Project file of Glimmerdeck");
  EXPECT_EQ(Library->FindSection(u"effect_swirl1"), nullptr) << "nothing in the library file";
  AddPicture(section, u"Marker", u"");
  swirl->Save();
  EXPECT_TRUE(Dir.Exists("store/Transitions/swirl/swirl.effsrc"));
  EXPECT_EQ(swirl->GetProp(u"minorversion"), u"34");

  // A renamed effect opens the file of its new name; the old name's file opens again.
  swirl->Rename(u"Twirl", u"custom");
  EXPECT_EQ(swirl->SourceFileName(), E() + u"twirl/twirl.effsrc");
  // No twirl.effsrc exists, and the sections of the old name are not carried over.
  EXPECT_EQ(swirl->GetSlideSection(0, false), nullptr);
  swirl->Rename(u"Swirl", u"custom");
  TIniList* reopened = swirl->GetSlideSection(0, false);
  ASSERT_TRUE(reopened);
  // An empty string rather than "-" proves that the saved picture came back with the section.
  EXPECT_EQ(Picture(reopened, u"Marker"), u"");
}

TEST_F(UserEffectsTest, SaveCopiesUsedPicturesBesideTheEffectAndPointsTheSlidesAtThem) {
  // Two sub-slides (section field "mode" = "11").
  Load("[Main]\nobject TheEffect:AnEffect\n  time=2000\n  object swirl:custom\n    sectionfield=mode\n    mode=11\n"
       "    slide_10=one\n    slide_01=two\n  end\nend\n");
  Dir.Write("store/Transitions/pic.jpg", "P");
  // Two names differing only in case, with different contents: a copy that mixed them up would
  // show. This needs a case-sensitive file system.
  Dir.Write("store/Transitions/A.jpg", "upper");
  Dir.Write("store/Transitions/a.jpg", "lower");
  Dir.Write("store/Transitions/swirl/kept.jpg", "K");
  TUserEffectProp* swirl = Effect(u"swirl");
  ASSERT_TRUE(swirl);
  // Each slide key has its 1 at the position of its sub-slide: slide_10 gives index 0 the section
  // "effect_one", slide_01 gives index 1 "effect_two".
  TIniList* one = swirl->GetSlideSection(0, true);
  TIniList* two = swirl->GetSlideSection(1, true);
  ASSERT_TRUE(one && two && one != two);
  AddPicture(one, u"p1", E() + u"pic.jpg");
  AddPicture(one, u"big", E() + u"A.jpg");
  AddPicture(two, u"p2", E() + u"pic.jpg");
  AddPicture(two, u"small", E() + u"a.jpg");
  AddPicture(two, u"kept", u"%store%/Transitions/swirl/kept.jpg");

  swirl->Save();
  // pic.jpg once for both sub-slides; A.jpg and a.jpg are two files.
  EXPECT_EQ(swirl->CopiedFiles, 3);
  EXPECT_EQ(Dir.Read("store/Transitions/swirl/pic.jpg"), "P");
  EXPECT_EQ(Dir.Read("store/Transitions/swirl/A.jpg"), "upper");
  EXPECT_EQ(Dir.Read("store/Transitions/swirl/a.jpg"), "lower");
  EXPECT_EQ(Dir.Read("store/Transitions/swirl/kept.jpg"), "K") << "a picture in place is not copied over itself";
  // Save rewrites the names in the live sections too, not just in the file it writes.
  EXPECT_EQ(Picture(one, u"p1"), u"%store%/Transitions/swirl/pic.jpg");
  EXPECT_EQ(Picture(one, u"big"), u"%store%/Transitions/swirl/A.jpg");
  EXPECT_EQ(Picture(two, u"p2"), u"%store%/Transitions/swirl/pic.jpg");
  EXPECT_EQ(Picture(two, u"small"), u"%store%/Transitions/swirl/a.jpg");
  EXPECT_EQ(Picture(two, u"kept"), u"%store%/Transitions/swirl/kept.jpg");

  // Read into a fresh object, so the check sees the disk and not the effect's tree in memory.
  auto saved = MakeRef<TIniFile>();
  ASSERT_TRUE(saved->LoadFromFile(E() + u"swirl/swirl.effsrc"));
  EXPECT_EQ(Picture(saved->FindSection(u"effect_two"), u"small"), u"%store%/Transitions/swirl/a.jpg");

  // CopiedFiles counts one Save, not a running total: it falls from 3 to 0 here.
  swirl->Save();
  EXPECT_EQ(swirl->CopiedFiles, 0) << "everything is in place now";
}

TEST_F(UserEffectsTest, DeletingAnEffectRemovesItsFolderKnownOrNot) {
  Load(kSwirl);
  Dir.Write("store/Transitions/swirl/swirl.effsrc", "x");
  Dir.Write("store/Transitions/ghost/ghost.effsrc", "x");
  // Found although the library spells it "Swirl": the lookup ignores case.
  EXPECT_TRUE(Manager->DeleteEffect(Effect(u"swirl")));
  EXPECT_LT(Manager->IndexOfName(u"swirl"), 0);
  EXPECT_FALSE(Dir.Exists("store/Transitions/swirl"));

  auto ghost = Ref<TIniObject>::Adopt(Create<TIniObject>(nullptr, u"Ghost", u"custom"));
  Ref<TEffectProp> unknown = Ref<TEffectProp>::Adopt(Manager->CreateEffectProp(ghost.Get()));
  // The result tells whether the library held the effect; the folder is removed either way.
  EXPECT_FALSE(Manager->DeleteEffect(unknown.Get())) << "the library had no such effect";
  EXPECT_FALSE(Dir.Exists("store/Transitions/ghost"));
  EXPECT_TRUE(Dir.Exists("store/Transitions/keep.txt"));
}

// Names from library and project files never lead out of the effect's own folder.
TEST_F(UserEffectsTest, NamesThatAreNotOnePathComponentAreNeverPaths) {
  Load(kSwirl);
  Dir.Write("store/keep.txt", "k");
  Dir.Write("store/Transitions/a/b/b.effsrc", "x");
  // Taken as paths, ".." would name the store folder, "." and the empty name "Transitions" itself,
  // and "a/b" the nested folder made above.
  for (const char16_t* name : {u"..", u".", u"", u"a/b", u"..\\..", u"../Transitions"}) {
    SCOPED_TRACE(UnicodeToUTF8(name));
    auto object = Ref<TIniObject>::Adopt(Create<TIniObject>(nullptr, name, u"custom"));
    // With a slide key present, the null section below must be due to the name and not to a
    // missing key.
    object->WriteString(u"slide_1", u"x");
    Ref<TEffectProp> effect = Ref<TEffectProp>::Adopt(Manager->CreateEffectProp(object.Get()));
    auto* user = static_cast<TUserEffectProp*>(effect.Get());
    EXPECT_EQ(user->SourceFileName(), u"");
    EXPECT_EQ(user->GetSlideSection(0, true), nullptr);
    // Save and DeleteEffect run for their side effects alone; the checks after the loop show that
    // no file was lost.
    user->Save();
    Manager->DeleteEffect(effect.Get());
  }
  EXPECT_TRUE(Dir.Exists("store/keep.txt"));
  EXPECT_TRUE(Dir.Exists("store/Transitions/keep.txt"));
  EXPECT_TRUE(Dir.Exists("store/Transitions/a/b/b.effsrc"));
  // The explicit length keeps the embedded null character; without it the string would end after
  // "a".
  EXPECT_FALSE(IsSinglePathComponent(std::u16string(u"a\0b", 3)));
  EXPECT_TRUE(IsSinglePathComponent(u"swirl..1"));
}

TEST_F(UserEffectsTest, FileNameKeysHashAlikeAcrossCaseButStayTwoFiles) {
  auto list = MakeRef<THashFileList>(251);
  // Equal hashes do not make equal names: the lookup still compares the exact spelling.
  EXPECT_EQ(list->HashOf(u"Photo.JPG"), list->HashOf(u"photo.jpg"));
  list->Add(u"Photo.JPG");
  EXPECT_TRUE(list->Exists(u"Photo.JPG"));
  EXPECT_FALSE(list->Exists(u"photo.jpg"));
}

// A project whose copy of a user effect is older takes the effect's sub-slides from the
// effect's own file when it opens.
TEST_F(UserEffectsTest, OpeningAProjectBringsInTheUserEffectsSubSlides) {
  const std::string library =
      "[Main]\nobject TheEffect:AnEffect\n  time=2000\n  object swirl:custom\n    revision=2\n    slide_1=swirl1\n"
      "    key=checked\n    checked=1\n  end\nend\n";
  // The library is needed on disk as well, since opening the project is given its path and not the
  // object in memory.
  Dir.Write("store/Transitions/effectuser.ini", library);
  Load(library);
  TUserEffectProp* swirl = Effect(u"swirl");
  ASSERT_TRUE(swirl);
  AddPicture(swirl->GetSlideSection(0, true), u"Marker", u"spiral.png");
  swirl->Save();
  Manager = nullptr;

  Ref<TKroProject> project = Ref<TKroProject>::Adopt(CreateOneClipProject(nullptr, 3000));
  // The project's own copy has revision 1 against the library's 2 and names swirl1 without holding
  // a section for it, so the section found after opening must have been brought in.
  TIniObject* own = Create<TIniObject>(project->EffectManager()->GetEffectsRoot(), u"swirl", u"custom");
  own->WriteString(u"revision", u"1");
  own->WriteString(u"slide_1", u"swirl1");
  project->Tree()->FindSection(u"Slide1")->FindObject(u"TheEffect")->WriteString(u"ref", u"swirl");
  const std::u16string file = Dir.U("show.kro");
  ASSERT_TRUE(project->Tree()->SaveToFile(file));

  // The second path lies in a folder that was never made, so the user library is the only one to
  // be found.
  SetEffectLibraryPaths({E() + u"effectuser.ini", Dir.U("nostore/effectstore.ini")});
  bool isNewer = false, wasConverted = false;
  Ref<TIniFile> opened = Ref<TIniFile>::Adopt(
      OpenKroProjectFile(file, GetKroProgram()->ButtonsFolderSlash, u"12.00", false, isNewer, wasConverted, true));
  ASSERT_TRUE(opened);
  EXPECT_EQ(Picture(opened->FindSection(u"effect_swirl1"), u"Marker"), u"spiral.png");
  EXPECT_EQ(opened->ReadString(u"Main", u"filetype", u""), u"Project file of Glimmerdeck");
}

}  // namespace
}  // namespace qv
