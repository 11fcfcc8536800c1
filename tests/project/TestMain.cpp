/*
 * Runs the project tests after the core, data, imaging, media and project modules are started in
 * that order, and shuts them down in reverse before returning the result.
 */
#include <gtest/gtest.h>

#include "core/Core.h"
#include "core/LeakReport.h"
#include "data/Data.h"
#include "imaging/Imaging.h"
#include "media/Media.h"
#include "project/Project.h"

int main(int argc, char** argv) {
  qv::LeakReportDisabled = true;
  ::testing::InitGoogleTest(&argc, argv);
  qv::InitCore();
  qv::InitData();
  qv::InitImaging();
  qv::InitMedia();
  qv::InitProject();
  int rc = RUN_ALL_TESTS();
  qv::FinalizeProject();
  qv::FinalizeMedia();
  qv::FinalizeImaging();
  qv::FinalizeData();
  qv::FinalizeCore();
  return rc;
}
