/*
 * Tests the making of projects: an empty one with its default header and effects, and a one-clip
 * project built from a transition tree or from none. The fixture redirects the program folder, the
 * home folders and the effect store, so the store files a test writes decide which effects are
 * found. The scaling tests follow key-point times from the source tree into the slide section, and
 * the last test saves a project and opens it again through the regular project opening.
 */
#include "project/NewProject.h"

#include <gtest/gtest.h>

#include "core/Paths.h"
#include "core/SysUtils.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "legacy_import/ProjectOpen.h"
#include "project/IniUndo.h"
#include "project/KroProgram.h"
#include "project/KroProject.h"
#include "project/KroUndo.h"
#include "project/ProjectTestUtil.h"
#include "project/Slides.h"
#include "scene/EffectStore.h"
#include "data/VirtFileSystem.h"
#include "scene/FileAccessor.h"

namespace qv {
namespace {

using qvtest::TEnvGuard;

// The installed program folder (its English.ini), HOME and the XDG folders in the
// scratch folder, and the store of styles and transitions in a scratch folder.
class NewProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is a global shared by the whole test program, so the former value is kept for
    // TearDown to put back.
    FSavedFolder = ProgramFolder;
    SetProgramFolderForTests(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/"));
    TCommaList roots;
    roots.SplitText(Dir.U("store"), '|');
    SetVirtualFileRoots(roots, 0);
  }
  void TearDown() override {
    // The program object goes first, while the folder, the store roots and the environment still
    // point to the test's places. The fixture's members are destroyed only after TearDown.
    ReleaseKroProgram();
    SetVirtualFileRoots(TCommaList(), -1);
    SetProgramFolderForTests(FSavedFolder);
  }

  // A missing key reads as "-", which keeps it apart from a key that is present with an empty
  // value, as AspectRatio is expected to be.
  std::u16string Main(TKroProject* p, const char16_t* key) { return p->Tree()->ReadString(u"Main", key, u"-"); }
  // The effects of the project's library that are checked.
  std::vector<std::u16string> Checked(TKroProject* p) {
    std::vector<std::u16string> names;
    TKROEffectManager* m = p->EffectManager();
    for (int32_t i = 0; i < m->GetEffectCount(); ++i)
      if (TEffectProp* e = m->GetEffectAt(i); e && e->GetCheckState() == 2) names.push_back(e->GetName());
    // Names come in the manager's order, so comparisons against this list also check the order of
    // the effects.
    return names;
  }

  // Declared ahead of the guards because their initialisers use it. Members are built in order of
  // declaration and destroyed in reverse, so the environment is restored before the scratch folder
  // object goes.
  qvtest::TTestDir Dir;
  TEnvGuard Home{"HOME", Dir.Sys("home")};
  TEnvGuard Config{"XDG_CONFIG_HOME", Dir.Sys("config")};
  TEnvGuard Docs{"XDG_DOCUMENTS_DIR", std::nullopt};

 private:
  std::u16string FSavedFolder;
};

TEST_F(NewProjectTest, ANewProjectHasTheHeaderDefaultsAndOnlyDefaultChecked) {
  // The same header is expected with the program setting off and on; in particular DefDuration
  // stays 5000 both times.
  for (bool fullDuration : {false, true}) {
    SCOPED_TRACE(fullDuration);
    GetKroProgram()->SetBool(u":Main:sav_showfullslideduration:0", fullDuration);
    auto p = MakeRef<TKroProject>();
    InitNewProject(p.Get(), true);
    TKroProgram* program = GetKroProgram();
    EXPECT_EQ(Main(p.Get(), u"filetype"), u"Project file of Glimmerdeck");
    EXPECT_EQ(Main(p.Get(), u"CreationTool"), u"Glimmerdeck Pro 12.00 Beta 1");
    EXPECT_EQ(Main(p.Get(), u"KroVersion"), u"12.00 Beta 1");
    EXPECT_EQ(Main(p.Get(), u"PathToButtons"), program->ButtonsFolder);
    EXPECT_EQ(Main(p.Get(), u"globalversion"), u"1");
    EXPECT_EQ(Main(p.Get(), u"minorversion"), u"34");
    EXPECT_EQ(Main(p.Get(), u"type"), u"save");
    EXPECT_EQ(Main(p.Get(), u"DefDuration"), u"5000");
    EXPECT_EQ(Main(p.Get(), u"opt_bcolorStyle"), u"1");
    // The same option name gives 0 through this path but 1 in Main, so the two reads must not be
    // swapped for one another.
    EXPECT_EQ(p->GetString(u"::opt_bcolorStyle:"), u"0");
    EXPECT_EQ(Main(p.Get(), u"opt_bstyle"), u"1");
    EXPECT_EQ(Main(p.Get(), u"opt_runapponexitiflastslide"), u"1");
    EXPECT_EQ(Main(p.Get(), u"opt_nav_offset"), u"1.5");
    EXPECT_EQ(Main(p.Get(), u"AspectRatio"), u"");
    EXPECT_EQ(Main(p.Get(), u"projectname"), u"New project");
    // Numbered lists are stored as a count plus keys counted from 1, so the count and the last key
    // are checked together.
    EXPECT_EQ(Main(p.Get(), u"opt_newnavbuttons_count"), u"3");
    EXPECT_EQ(Main(p.Get(), u"opt_newnavbutton3"), u"print");
    EXPECT_EQ(Main(p.Get(), u"opt_cpbuttons_def_count"), u"4");
    EXPECT_EQ(Main(p.Get(), u"opt_cpbutton_def4"), u"forward");
    EXPECT_EQ(Main(p.Get(), u"opt_global_ShadowSpreadIndex"), u"0");
    // A project without slides has no Times section at all, so code reading slide times from a new
    // project must cope with a null section.
    EXPECT_EQ(p->Tree()->FindSection(u"Times"), nullptr);
    EXPECT_EQ(p->Slides()->GetCount(), 0);
    // No store file: "dissolve" is nowhere to be had.
    EXPECT_EQ(Checked(p.Get()), std::vector<std::u16string>{u"default"});
    EXPECT_LT(p->EffectManager()->IndexOfName(u"dissolve"), 0);
  }
}

TEST_F(NewProjectTest, DefaultEffectsComeFromTheStoreFiles) {
  // The store files have to exist before the project is initialised, since the default effects are
  // looked up in them.
  Dir.Write("store/Transitions/effectstore.ini",
            "[Main]\nobject TheEffect:AnEffect\n  time=1200\n  object dissolve:dissolve\n    stdidx=2\n"
            "    caption=Dissolve\n  end\nend\n");
  Dir.Write("store/Transitions/effectuser.ini",
            "[Main]\nobject TheEffect:AnEffect\n  time=900\n  object wipe:wipe\n    stdidx=5\n  end\nend\n");
  auto p = MakeRef<TKroProject>();
  InitNewProject(p.Get(), true);
  // "wipe" is found only in the user store, and "nosuch" in neither, so that name is passed over
  // without an entry. "dissolve" is not requested here, yet it is expected among the checked
  // effects.
  AddDefaultEffects(p.Get(), {u"wipe", u"nosuch"});
  TKROEffectManager* m = p->EffectManager();
  EXPECT_EQ(Checked(p.Get()), (std::vector<std::u16string>{u"dissolve", u"wipe", u"default"}));
  EXPECT_EQ(m->GetEffect(u"dissolve")->GetProp(u"caption"), u"Dissolve");
  EXPECT_EQ(m->GetEffect(u"wipe")->GetKind(), u"wipe");
  EXPECT_EQ(m->GetEffect(u"nosuch"), nullptr);
  EXPECT_EQ(m->GetDefaultTimeText(), u"1200") << "the store's time before the user store's";
}

// A tree for a 4000 ms transition: key points from the slide's start, from the end of
// the previous transition, from the slide's end, and one nested deeper.
const char* const kTransitionTree =
    "CustomEffTime=4000\n"
    "object Container:Root\n"
    "  object Pic:Image\n"
    "    object KeyPoint1:KeyPoint\n      Origin=SlideBegin\n      Time=1001\n    end\n"
    "    object KeyPoint2:KeyPoint\n      Origin=slidebegin\n      Time=1003\n    end\n"
    "    object KeyPoint3:KeyPoint\n      Origin=PrevEffectEnd\n      Time=500\n    end\n"
    "    object KeyPoint4:KeyPoint\n      Origin=SlideEnd\n      Time=300\n    end\n"
    "    object Inner:Box\n      object KeyPoint1:KeyPoint\n        Origin=SlideBegin\n        Time=2000\n      end\n"
    "    end\n"
    "  end\n"
    "end\n";

// Walks from the section's Container down the named objects. A missing step gives null and the
// rest of the path is skipped; an empty path returns the Container itself, which a later test uses
// to reach its children.
TIniObject* KeyPoint(TIniList* section, std::initializer_list<const char16_t*> path) {
  TIniList* at = section->FindObject(u"Container");
  for (const char16_t* name : path) at = at ? at->FindObject(name) : nullptr;
  return at && at->Is<TIniObject>() ? static_cast<TIniObject*>(at) : nullptr;
}

TEST_F(NewProjectTest, AOneClipProjectScalesTheTreeToItsDuration) {
  auto file = MakeRef<TIniFile>();
  ASSERT_TRUE(file->LoadFromText(TByteString::FromBytes(std::string("[T]\n") + kTransitionTree)));
  TIniList* tree = file->FindSection(u"T");
  // The function returns a raw pointer, and Adopt takes over its reference, so the project is
  // released with p.
  Ref<TKroProject> p = Ref<TKroProject>::Adopt(CreateOneClipProject(tree, 6000));
  ASSERT_EQ(p->Slides()->GetCount(), 1);
  EXPECT_EQ(p->Slides()->GetItem(0)->GetDuration(), 6000);
  TIniList* slide = p->Tree()->FindSection(u"Slide1");
  ASSERT_TRUE(slide);
  // The factor is 6000 / 4000 = 1.5. Halves round to the even neighbour: 1001 gives 1501.5 and
  // becomes 1502, 1003 gives 1504.5 and becomes 1504. The origin matches in any letter case and
  // keeps its spelling. PrevEffectEnd turns into SlideBegin, with 500 * 1.5 = 750, while times
  // counted from SlideEnd stay as they are. Nested key points are scaled too.
  struct Case {
    std::initializer_list<const char16_t*> path;
    const char16_t* origin;
    int32_t time;
  } cases[] = {
      {{u"Pic", u"KeyPoint1"}, u"SlideBegin", 1502},  // 1501.5 to even
      {{u"Pic", u"KeyPoint2"}, u"slidebegin", 1504},  // 1504.5 to even
      {{u"Pic", u"KeyPoint3"}, u"SlideBegin", 750},
      {{u"Pic", u"KeyPoint4"}, u"SlideEnd", 300},
      {{u"Pic", u"Inner", u"KeyPoint1"}, u"SlideBegin", 3000},
  };
  for (const Case& c : cases) {
    TIniObject* k = KeyPoint(slide, c.path);
    // Stops the test on a missing key point, because the next lines dereference it.
    ASSERT_TRUE(k);
    EXPECT_EQ(k->ReadString(u"Origin", u""), c.origin);
    EXPECT_EQ(TIniItem::GetInteger(k->FindValue(u"Time"), -1), c.time);
  }
  EXPECT_EQ(TIniItem::GetInteger(KeyPoint(tree, {u"Pic", u"KeyPoint1"})->FindValue(u"Time"), -1), 1001)
      << "the caller's tree is left as it was";
  // With a single slide, the first sync position is that slide's end, so it equals the requested
  // duration.
  EXPECT_EQ(p->Tree()->ReadInteger(u"Times", u"opt_synchpos1", 0), 6000);
  // The recording undo holds the first state.
  ASSERT_TRUE(p->Undo()->Is<TKroUndo>());
  EXPECT_EQ(p->Undo()->GetStepCount(), 1);
  // The slide section must carry an undo id from the outset, not only after a first edit.
  EXPECT_FALSE(SectionUndoId(slide).IsEmpty());
  // The slide works on the very section held in the tree, not on a copy, so changes through either
  // are seen by both.
  EXPECT_EQ(p->Slides()->GetItem(0)->GetSection(), slide);
  EXPECT_EQ(Checked(p.Get()), std::vector<std::u16string>{u"default"});
}

TEST_F(NewProjectTest, KeyPointsAfterThePreviousTransitionMoveByTheOffset) {
  auto file = MakeRef<TIniFile>();
  ASSERT_TRUE(file->LoadFromText(TByteString::FromBytes(
      "[T]\nobject A:KeyPoint\n  Origin=PrevEffectEnd\n  Time=500\nend\nobject B:KeyPoint\n  Origin=SlideBegin\nend\n")));
  TIniList* tree = file->FindSection(u"T");
  // The offset is added before scaling: (500 + 100) * 2 = 1200. B, which counts from SlideBegin,
  // gets no offset, or its missing time would come out as 200 instead of 0.
  ScaleKeyPointTimes(tree, 2.0, 100);
  EXPECT_EQ(tree->FindObject(u"A")->ReadString(u"Origin", u""), u"SlideBegin");
  EXPECT_EQ(tree->FindObject(u"A")->ReadString(u"Time", u""), u"1200");
  EXPECT_EQ(tree->FindObject(u"B")->ReadString(u"Time", u""), u"0") << "a missing time reads as 0";
}

TEST_F(NewProjectTest, AOneClipProjectWithoutATreeIsATransitionSlideAndOpensAgain) {
  Ref<TKroProject> p = Ref<TKroProject>::Adopt(CreateOneClipProject(nullptr, 2500));
  ASSERT_EQ(p->Slides()->GetCount(), 1);
  EXPECT_EQ(p->Slides()->GetItem(0)->GetDuration(), 2500);
  TIniList* slide = p->Tree()->FindSection(u"Slide1");
  ASSERT_TRUE(slide);
  std::vector<std::u16string> buffers;
  // Lists the Container's children in stored order. The order matters: the object for buffer 2
  // comes before the one for buffer 1.
  for (TIniObject* o = KeyPoint(slide, {})->GetFirstObject(); o; o = KeyPoint(slide, {})->GetNextObject(o))
    buffers.push_back(o->ReadString(u"ReplaceWithEffectBuffer", u""));
  EXPECT_EQ(buffers, (std::vector<std::u16string>{u"2", u"1"}));

  // Saved, it opens through the project opening as a current project.
  const std::u16string file = Dir.U("oneclip.kro");
  ASSERT_TRUE(p->Tree()->SaveToFile(file));
  // isNewer starts as true, so the check below passes only if the opening itself sets it to false.
  bool isNewer = true, wasConverted = true;
  Ref<TIniFile> opened = Ref<TIniFile>::Adopt(
      OpenKroProjectFile(file, GetKroProgram()->ButtonsFolderSlash, u"12.00", false, isNewer, wasConverted, false));
  ASSERT_TRUE(opened);
  EXPECT_FALSE(isNewer);
  // The slide count and the end time must survive saving and opening, so the 2500 given at
  // creation is expected again as opt_synchpos1.
  EXPECT_EQ(opened->ReadInteger(u"Times", u"opt_slidescount", 0), 1);
  EXPECT_EQ(opened->ReadInteger(u"Times", u"opt_synchpos1", 0), 2500);
  EXPECT_TRUE(opened->FindSection(u"Slide1")->FindObject(u"Container"));
}

}  // namespace
}  // namespace qv
