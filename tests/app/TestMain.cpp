#include <gtest/gtest.h>

#include "app/App.h"
#include "core/Core.h"
#include "core/LeakReport.h"

int main(int argc, char** argv) {
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  qv::InitCore();
  qv::InitApp();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeApp();
  qv::FinalizeCore();
  return rc;
}
