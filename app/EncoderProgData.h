// The converter's program context: the show engine asks it for the folders, and it
// answers with the program data's; the rest as the base context does. Its factory is
// installed last at initialisation, so it is the context in use in every mode.
#pragma once
#include "project/ProgContext.h"

namespace qv {

class TEncoderProgData : public TProgDummy {
  QV_CLASS(TEncoderProgData, TProgDummy)
 public:
  void GetCommonDataFolder(std::u16string& result) override;
  void GetUserDataFolder(std::u16string& result) override;
  void GetProgramFolder(std::u16string& result) override;
};

TProgDummy* CreateEncoderProgData();
// Installs the factory (dropping a context made by an earlier one).
void InstallEncoderProgData();

}  // namespace qv
