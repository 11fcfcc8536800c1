#include <gtest/gtest.h>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "project/Project.h"

int main(int argc, char** argv) {
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  qv::InitCore();
  qv::InitData();
  qv::InitProject();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeProject();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}
