#include <gtest/gtest.h>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "imaging/Imaging.h"
#include "playback/Playback.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qv::LeakReportDisabled = true;
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitPlayback();
  int rc = RUN_ALL_TESTS();
  qv::FinalizePlayback();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}
