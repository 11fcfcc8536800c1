/*
 * Supplies one shared context object, made on the first GetProgContext call by whichever factory
 * is installed then. A factory set later takes effect only after ReleaseProgContext has dropped
 * the existing object. The base class answers with fixed values, apart from the folders it derives
 * from ProgramFolder. Access to the shared pointer is not locked.
 */
#include "project/ProgContext.h"

#include "core/Paths.h"

namespace qv {

uint8_t DarkThemeFlag = 0;

namespace {
TProgContextFactory ContextFactory = &CreateDefaultProgContext;
TProgDummy* Context = nullptr;
}  // namespace

void TProgDummy::GetButtonsFolder(std::u16string& result) {
  std::u16string folder;
  GetProgramFolder(folder);
  result = folder + u"/All/Buttons";
}

void TProgDummy::GetVersion(std::u16string& result) { result = u"12.0"; }
void TProgDummy::GetMinorVersion(std::u16string& result) { result = u"0"; }
void TProgDummy::SetupPathModifiers(TIniFile*) {}
void TProgDummy::GetCommonDataFolder(std::u16string& result) { result.clear(); }
void TProgDummy::GetUserDataFolder(std::u16string& result) { result.clear(); }
void TProgDummy::GetProgramFolder(std::u16string& result) { result = ExcludeTrailingBackslash(ProgramFolder); }

TProgDummy* CreateDefaultProgContext() { return new TProgDummy(); }

void SetProgContextFactory(TProgContextFactory factory) { ContextFactory = factory; }
TProgContextFactory GetProgContextFactory() { return ContextFactory; }

TProgDummy* GetProgContext() {
  if (!Context) Context = ContextFactory ? ContextFactory() : CreateDefaultProgContext();
  return Context;
}

void ReleaseProgContext() {
  // The pointer is cleared before the object is freed, so a GetProgContext call made during its
  // teardown cannot return the dying object.
  TProgDummy* c = Context;
  Context = nullptr;
  if (c) c->Free();
}

}  // namespace qv
