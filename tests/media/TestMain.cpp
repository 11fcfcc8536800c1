#include <gtest/gtest.h>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "imaging/Imaging.h"
#include "media/Media.h"

int main(int argc, char** argv) {
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  // Loader tests run in a fresh process, with no library loaded yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitMedia();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeMedia();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}
