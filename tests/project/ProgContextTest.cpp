/*
 * Checks what the default program context answers and that the shared context comes from the
 * factory installed last. GetProgContext hands back the same object until ReleaseProgContext is
 * called, so the second test releases it before its own factory is put in and again before the
 * saved factory is used. The program folder, the factory and the shared context are process-wide
 * state that each test has to put back.
 */
#include <gtest/gtest.h>

#include "core/Paths.h"
#include "project/ProgContext.h"

using namespace qv;

namespace {

class TTestContext : public TProgDummy {
  QV_CLASS(TTestContext, TProgDummy)
 public:
  void GetUserDataFolder(std::u16string& result) override { result = u"/users/me"; }
};

TProgDummy* MakeTestContext() { return new TTestContext(); }

// Saved is read when the guard is constructed, so the guard must be declared before the folder is
// changed.
struct TProgramFolderGuard {
  std::u16string Saved = ProgramFolder;
  ~TProgramFolderGuard() { SetProgramFolderForTests(Saved); }
};

}  // namespace

TEST(ProgContext, BaseContextAnswers) {
  TProgramFolderGuard guard;
  SetProgramFolderForTests(u"/opt/q/KroX/Main/");
  Ref<TProgDummy> c = Ref<TProgDummy>::Adopt(CreateDefaultProgContext());
  std::u16string text = u"x";
  c->GetButtonsFolder(text);
  EXPECT_EQ(text, u"/opt/q/KroX/Main/All/Buttons");
  c->GetProgramFolder(text);
  EXPECT_EQ(text, u"/opt/q/KroX/Main");
  c->GetVersion(text);
  EXPECT_EQ(text, u"12.0");
  c->GetMinorVersion(text);
  EXPECT_EQ(text, u"0");
  c->GetCommonDataFolder(text);
  EXPECT_EQ(text, u"");
  text = u"x";
  c->GetUserDataFolder(text);
  EXPECT_EQ(text, u"");
}

TEST(ProgContext, LastInstalledFactoryMakesTheContext) {
  TProgContextFactory saved = GetProgContextFactory();
  ReleaseProgContext();
  SetProgContextFactory(&MakeTestContext);
  TProgDummy* c = GetProgContext();
  ASSERT_TRUE(c->InheritsFrom(TTestContext::StaticClassInfo()));
  EXPECT_EQ(GetProgContext(), c);
  std::u16string user;
  c->GetUserDataFolder(user);
  EXPECT_EQ(user, u"/users/me");
  ReleaseProgContext();
  SetProgContextFactory(saved);
  EXPECT_FALSE(GetProgContext()->InheritsFrom(TTestContext::StaticClassInfo()));
  ReleaseProgContext();
}
