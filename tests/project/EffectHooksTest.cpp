#include <gtest/gtest.h>

#include "core/FileAPI.h"
#include "core/FileTestDir.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "data/IniFile.h"
#include "legacy_import/ProjectOpen.h"
#include "project/KroAudioParser.h"
#include "project/UserEffects.h"
#include "scene/EffectStore.h"

using namespace qv;
using qvtest::TTestDir;

// The installed tree holds the store in the common folder, where the opener looks.
TEST(EffectHooks, OpenerFindsTheInstalledStore) {
  const std::u16string saved = ProgramFolder;
  SetProgramFolderForTests(UTF8ToUnicode(QV_DIST_DIR "/KroX/Main/"));
  ResetEffectLibraryPaths();
  const TEffectLibraryPaths paths = EffectLibraryPaths();
  SetProgramFolderForTests(saved);
  EXPECT_TRUE(FileExists(paths.StoreFile)) << UnicodeToUTF8(paths.StoreFile);
}

// An older project copy of a store effect takes the store's content on opening; its
// check state stays the project's, and the store file is left alone.
TEST(EffectHooks, ProjectEffectsFollowTheStore) {
  EXPECT_EQ(ProjectEffectsSyncHook, &SyncProjectEffectsWithLibrary);
  EXPECT_EQ(TransitionQueryHooks.Count, &TransitionListCount);
  TTestDir d;
  SetEffectLibraryPaths({d.U("effectuser.ini"), UTF8ToUnicode(QV_DIST_DIR "/KroX/Common/effectstore.ini")});
  auto project = MakeRef<TIniFile>();
  ASSERT_TRUE(project->LoadFromText(TByteString::FromBytes(
      "[Main]\nobject TheEffect:AnEffect\n  time=1000\n  object dissolve:dissolve\n    stdidx=2\n    key=checked\n"
      "    checked=0\n    caption=Old\n  end\nend\n[Times]\nopt_slidescount=1\nopt_synchpos1=3000\n[Slide1]\n"
      "object TheEffect:AnEffect\n  ref=dissolve\n  time=800\nend\n")));
  SyncProjectEffects(project.Get());
  TIniObject* dissolve = project->FindSection(u"Main")->FindObject(u"TheEffect")->FindObject(u"dissolve");
  ASSERT_TRUE(dissolve);
  EXPECT_EQ(dissolve->ReadString(u"caption", u""), u"Dissolve");
  EXPECT_EQ(dissolve->ReadString(u"checked", u""), u"0");
  EXPECT_FALSE(d.Exists("effectuser.ini"));
  ResetEffectLibraryPaths();

  // The soundtrack's questions about the slides' transitions.
  auto m = Ref<TKROEffectManager>::Adopt(Create<TKROEffectManager>(Create<TIniEffectManagerData>(project.Get())));
  EXPECT_EQ(TransitionQueryHooks.Count(m.Get(), 0), 1);
  EXPECT_EQ(TransitionQueryHooks.Duration(m.Get(), 0, 0), 800);
  std::vector<std::u16string> sections;
  double duration = -1;
  EXPECT_FALSE(TransitionQueryHooks.CustomObjects(m.Get(), 0, 0, sections, duration));
}
