#include <gtest/gtest.h>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"

int main(int argc, char** argv) {
  // As in the program: no leak report file from a test run.
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  qv::InitCore();
  qv::InitData();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}
