/*
 * Runs the tests between the library's four initialisers and their finalisers, which go in reverse
 * order, and returns the test result as the exit code.
 */
#include <gtest/gtest.h>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "imaging/Imaging.h"
#include "text/Text.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qv::LeakReportDisabled = true;  // as the program does
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitText();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeText();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}
