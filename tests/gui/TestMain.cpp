#include <gtest/gtest.h>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "shell/Gui.h"

int main(int argc, char** argv) {
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  // A timed-out drain ends the process: it is watched from a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qv::InitCore();
  qv::InitData();
  qv::InitGui();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeGui();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}
