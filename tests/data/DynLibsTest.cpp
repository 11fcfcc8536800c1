/*
 * Loads a small probe library through the reference-counted wrapper and through the plain
 * functions, and asks the dynamic loader itself whether it is still mapped. That state belongs to
 * the whole process, so a test that loads the probe has to release every handle before it ends, or
 * the next residency check fails.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "core/PathMacros.h"
#include "core/Paths.h"
#include "core/UString.h"
#include "data/DynLibs.h"

using namespace qv;

namespace {

const std::u16string kProbe = UTF8ToUnicode(QV_TEST_DYNLIB);

// RTLD_NOLOAD returns a handle only when the library is already resident, and that handle adds a
// reference, so it is closed again to leave the count unchanged.
bool ProbeStillLoaded() {
  void* h = dlopen(QV_TEST_DYNLIB, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

using TAnswer = int (*)();

}  // namespace

TEST(DynLibs, LoadsResolvesAndUnloads) {
  ASSERT_FALSE(ProbeStillLoaded());
  Ref<TLib> lib = MakeRef<TLib>(kProbe);
  ASSERT_TRUE(lib->Loaded()) << lib->LastError();
  EXPECT_EQ(lib->Name, kProbe);
  EXPECT_EQ(lib->Path, kProbe);
  auto answer = reinterpret_cast<TAnswer>(lib->GetProc(u"qv_probe_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(lib->GetProc(u"qv_no_such_export"), nullptr);
  EXPECT_NE(lib->LastError().find("qv_no_such_export"), std::string::npos);

  // Holding a second reference shows the library is freed exactly once per load.
  void* extra = dlopen(QV_TEST_DYNLIB, RTLD_NOW);
  // The wrapper and extra hold one reference each. The first Unload takes the count from 2 to 1;
  // if the second closed the handle again, it would reach 0 and the residency check below would
  // fail.
  lib->Unload();
  lib->Unload();
  EXPECT_TRUE(lib->Name.empty());
  EXPECT_TRUE(lib->Path.empty());
  EXPECT_EQ(lib->Handle, nullptr);
  EXPECT_TRUE(ProbeStillLoaded());
  dlclose(extra);
  EXPECT_FALSE(ProbeStillLoaded());

  ASSERT_TRUE(lib->Load(kProbe, false));
  lib = nullptr;  // destroying unloads
  EXPECT_FALSE(ProbeStillLoaded());
}

TEST(DynLibs, MissingLibrariesAndExportsGiveNil) {
  Ref<TLib> lib = MakeRef<TLib>(u"libqv-does-not-exist.so.3");
  EXPECT_FALSE(lib->Loaded());
  EXPECT_FALSE(lib->LastError().empty());
  EXPECT_EQ(lib->GetProc(u"anything"), nullptr);
  EXPECT_EQ(TLib::GetProc(nullptr, u"anything"), nullptr);
  // A Windows library name is simply not there.
  EXPECT_FALSE(lib->Load(u"shell32.dll", false));

  // With expansion a missing file is refused before the loader is asked.
  EXPECT_FALSE(lib->Load(u"%TEMP%\\qv-missing-library.so", true));
  // Path keeps the expanded name even though the load was refused.
  EXPECT_EQ(lib->Path, ExpandPathMacros(u"%TEMP%\\qv-missing-library.so"));
  EXPECT_NE(lib->LastError().find("file not found"), std::string::npos);

  EXPECT_EQ(LoadDynLib(u"libqv-does-not-exist.so.3"), nullptr);
  EXPECT_EQ(GetDynLibProc(nullptr, u"x"), nullptr);
  FreeDynLib(nullptr);
}

TEST(DynLibs, ExpandedPathsAndPlainWrappers) {
  ASSERT_TRUE(SetPathMacro(u"QVPROBEDIR", ExtractFileDir(kProbe), true));
  TLib* lib = Create<TLib>(u"%QVPROBEDIR%\\" + ExtractFileName(kProbe), true);
  ASSERT_TRUE(lib->Loaded()) << lib->LastError();
  EXPECT_EQ(lib->Path, kProbe);
  TLibFreeAndNil(lib);
  EXPECT_EQ(lib, nullptr);
  EXPECT_FALSE(ProbeStillLoaded());

  void* h = LoadDynLib(kProbe);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(reinterpret_cast<TAnswer>(GetDynLibProc(h, u"qv_probe_answer"))(), 42);
  FreeDynLib(h);
  EXPECT_FALSE(ProbeStillLoaded());
}
