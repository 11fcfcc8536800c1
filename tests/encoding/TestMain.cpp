#include <gtest/gtest.h>

#include "codecs/Codecs.h"
#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "encoding/ProgramData.h"
#include "imaging/Imaging.h"
#include "shell/Gui.h"

int main(int argc, char** argv) {
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitCodecs();
  qv::InitGui();
  qv::InitProgramData();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeProgramData();
  qv::FinalizeGui();
  qv::FinalizeCodecs();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}
