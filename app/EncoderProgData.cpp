/*
 * Forwards folder queries to GetProgramData() on each call, caching nothing here, and installs the
 * factory that makes this context.
 */
#include "app/EncoderProgData.h"

#include "encoding/ProgramData.h"

namespace qv {

void TEncoderProgData::GetCommonDataFolder(std::u16string& result) { result = GetProgramData()->CommonFolder(); }
void TEncoderProgData::GetUserDataFolder(std::u16string& result) { result = GetProgramData()->UserDataFolder(); }
void TEncoderProgData::GetProgramFolder(std::u16string& result) { result = GetProgramData()->ProgramFolder(); }

TProgDummy* CreateEncoderProgData() { return Create<TEncoderProgData>(); }

void InstallEncoderProgData() {
  // The factory is set before the release, so a context made afterwards comes from it.
  SetProgContextFactory(&CreateEncoderProgData);
  ReleaseProgContext();
}

}  // namespace qv
