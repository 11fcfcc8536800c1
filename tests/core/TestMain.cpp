#include <gtest/gtest.h>

#include "core/Core.h"
#include "core/LeakReport.h"

int main(int argc, char** argv) {
  // As in the program: no leak report file from a test run.
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  qv::InitCore();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeCore();
  return rc;
}
